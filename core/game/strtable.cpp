/*
 * Holds a string table in memory, finds where its next entry goes, and writes it back by replacing
 * the file. load comes first, as it sets the path, bytes, count and append position the other
 * methods use. add checks no room and leaves the count alone, so a caller asks has_room or reserve
 * before it and calls set_count as well. save writes only after a change.
 */
#include "strtable.hpp"

#include <algorithm>

#include "bytes.hpp"

namespace core {

std::string table_path(const TableLayout& layout, std::string_view dir) {
  return std::string(dir) + "\\" + layout.shortname;
}

TableWalk walk_table(const TableLayout& layout, const std::vector<unsigned char>& b, std::vector<std::string>* entries) {
  TableWalk w;
  const std::size_t count_at = layout.count_offset;
  if (b.size() < count_at + 4) {
    w.fault = TableWalk::Fault::short_field;
    w.damaged = true;
    return w;
  }
  // In 64 bits: a field near the bottom of the range minus the name table's 68 would overflow.
  w.count = std::int64_t{static_cast<std::int32_t>(get_le32(&b[count_at]))} - layout.bias;
  w.append = count_at + 12;
  if (w.count < 0) {
    w.fault = TableWalk::Fault::count_negative;
    // Where the layout counts slots, a negative count is a fault but not damage; the loop below
    // then runs zero times and append stays at the first entry.
    w.damaged = !layout.counts_slots;
  }
  // Each entry ends at its zero byte, so two zeros in a row hold an empty entry. With count 2 and
  // entry bytes "a", 0, "b", 0, 0, 0, append moves on by 4 and reserve becomes 2.
  for (; w.held < w.count; ++w.held) {
    const auto from = b.begin() + static_cast<std::ptrdiff_t>(std::min(w.append, b.size()));
    const auto end = std::find(from, b.end(), 0);
    if (end == b.end()) {
      w.fault = TableWalk::Fault::count_over;
      w.damaged = true;
      return w;
    }
    const std::size_t stop = static_cast<std::size_t>(end - b.begin());
    if (entries) entries->emplace_back(reinterpret_cast<const char*>(b.data()) + w.append, stop - w.append);
    w.append = stop + 1;
  }
  while (w.append + w.reserve < b.size() && b[w.append + w.reserve] == 0) ++w.reserve;
  return w;
}

plat::Result StringTable::damaged() const {
  plat::Result o = failure(plat::Problem::damaged, path_);
  o.name = layout_.shortname;
  return o;
}

plat::Result StringTable::load(const GameDir& game) {
  path_ = game.resolve(table_path(layout_));
  plat::Result error;
  // Opened for update or not at all: a table that cannot be written back cannot take entries.
  std::unique_ptr<plat::InputFile> f;
  error = game.fs().replaceable(path_);
  if (error.ok()) f = game.fs().open_input(path_, error);
  if (!f) return failure(plat::Problem::table_missing, path_, error, layout_.shortname);

  if (f->size() > max_table_size) return damaged();
  // The extra byte shows growth: a file that was exactly max_table_size reads as one byte more and
  // is refused below.
  bytes_.resize(static_cast<std::size_t>(f->size()) + 1);
  long long got = f->read_full(bytes_.data(), bytes_.size(), error);
  if (got < 0) return failure(plat::Problem::cannot_read, path_, error);
  if (static_cast<std::uint64_t>(got) > max_table_size) return damaged();  // it grew meanwhile
  bytes_.resize(static_cast<std::size_t>(got));

  const TableWalk w = walk_table(layout_, bytes_);
  if (w.damaged) return damaged();
  // Anything below -1 becomes -1, since a very low field minus the bias would not fit in 32 bits.
  count_ = static_cast<std::int32_t>(std::max<std::int64_t>(w.count, -1));
  append_ = w.append;
  return {};
}

plat::Result StringTable::save(const GameDir& game) {
  if (!dirty_) return {};
  plat::sweep_stale_temporaries(game.fs(), path_);
  plat::ReplaceFile out(game.fs(), path_);
  if (!out.write(bytes_.data(), bytes_.size())) return failure(plat::Problem::cannot_write, path_, out.error());
  if (plat::Result o = publish(game, out); o.failed()) return o;
  // Cleared only once published, so after a failure another save tries again.
  dirty_ = false;
  return {};
}

bool StringTable::has_room(std::size_t size) const {
  // The 1 is the terminator; this check also keeps the range below inside bytes_.
  if (append_ + size + 1 > bytes_.size()) return false;
  return std::all_of(bytes_.begin() + static_cast<std::ptrdiff_t>(append_),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(append_ + size + 1),
                     [](unsigned char b) { return b == 0; });
}

std::uint64_t StringTable::reserve() const {
  std::size_t zeros = 0;
  while (append_ + zeros < bytes_.size() && bytes_[append_ + zeros] == 0) ++zeros;
  return zeros;
}

// Writes no terminator but relies on the zero already there: with append_ at 100, "abc" fills 100
// to 102, byte 103 stays zero and append_ becomes 104.
void StringTable::add(std::string_view text) {
  std::copy(text.begin(), text.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(append_));
  append_ += text.size() + 1;
  dirty_ = true;
}

void StringTable::set_count(std::int32_t entries) {
  count_ = entries;
  // Undoes the subtraction in walk_table: with a bias of 68, 5 entries are stored as 73.
  put_le32(&bytes_[layout_.count_offset], static_cast<std::uint32_t>(entries + layout_.bias));
  dirty_ = true;
}

}  // namespace core
