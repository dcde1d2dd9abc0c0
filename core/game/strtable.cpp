#include "strtable.hpp"

#include <algorithm>

#include "bytes.hpp"

namespace core {

namespace {

constexpr std::uint64_t max_table_size = std::uint64_t{4} << 20;

}  // namespace

plat::Result StringTable::damaged() const {
  plat::Result o = failure(plat::Problem::damaged, path_);
  o.name = layout_.shortname;
  return o;
}

plat::Result StringTable::load(const GameDir& game) {
  path_ = game.resolve(layout_.dosname);
  plat::Result error;
  // Opened for update or not at all: a table that cannot be written back cannot take entries.
  std::unique_ptr<plat::InputFile> f;
  error = game.fs().replaceable(path_);
  if (error.ok()) f = game.fs().open_input(path_, error);
  if (!f) return failure(plat::Problem::table_missing, path_, error, layout_.shortname);

  // The game's tables hold kilobytes: one far larger is not a table, and
  // reading it whole would take memory without bound.
  if (f->size() > max_table_size) return damaged();
  bytes_.resize(static_cast<std::size_t>(f->size()) + 1);
  long long got = f->read_full(bytes_.data(), bytes_.size(), error);
  if (got < 0) return failure(plat::Problem::cannot_read, path_, error);
  if (static_cast<std::uint64_t>(got) > max_table_size) return damaged();  // it grew meanwhile
  bytes_.resize(static_cast<std::size_t>(got));

  const std::size_t count_at = layout_.count_offset;
  if (bytes_.size() < count_at + 4) return damaged();
  // In 64 bits: a field near the bottom of the range minus the name table's 68 would overflow.
  std::int64_t count = std::int64_t{static_cast<std::int32_t>(get_le32(&bytes_[count_at]))} - layout_.bias;
  if (count < 0 && layout_.bias == 0) return damaged();  // a negative name count is "no free slot"
  count_ = static_cast<std::int32_t>(std::max<std::int64_t>(count, -1));

  // The string-table skip: as many terminators as the count says.
  append_ = count_at + 12;
  for (std::int32_t seen = 0; seen < count_; ++seen) {
    if (append_ >= bytes_.size()) return damaged();
    auto it = std::find(bytes_.begin() + static_cast<std::ptrdiff_t>(append_), bytes_.end(), 0);
    if (it == bytes_.end()) return damaged();
    append_ = static_cast<std::size_t>(it - bytes_.begin()) + 1;
  }
  return {};
}

plat::Result StringTable::save(const GameDir& game) {
  if (!dirty_) return {};
  plat::sweep_stale_temporaries(game.fs(), path_);
  plat::ReplaceFile out(game.fs(), path_);
  if (!out.write(bytes_.data(), bytes_.size())) return failure(plat::Problem::cannot_write, path_, out.error());
  if (plat::Result o = publish(game, out); o.failed()) return o;
  dirty_ = false;
  return {};
}

bool StringTable::has_room(std::size_t size) const {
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

void StringTable::add(std::string_view text) {
  std::copy(text.begin(), text.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(append_));
  append_ += text.size() + 1;
  dirty_ = true;
}

void StringTable::set_count(std::int32_t entries) {
  count_ = entries;
  put_le32(&bytes_[layout_.count_offset], static_cast<std::uint32_t>(entries + layout_.bias));
  dirty_ = true;
}

}  // namespace core
