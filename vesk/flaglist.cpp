#include "flaglist.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "ascii.hpp"
#include "bytes.hpp"
#include "clashes.hpp"
#include "func.hpp"
#include "listread.hpp"

namespace core {

namespace {

using flags::ClashCheck;
using flags::end_of_list;
using flags::ListReader;
using flags::name_max;
using flags::no_offset;
using flags::Rescan;
using flags::stop;
using flags::Stop;

// The output, gathered into blocks: one call per 12-byte record would cost
// about as much as the whole CRC.
class BlockWriter {
 public:
  explicit BlockWriter(plat::ReplaceFile& out) : out_(out) {}
  void put(const void* data, std::size_t size) {
    if (size > block_.size() - used_) flush();
    std::memcpy(block_.data() + used_, data, size);
    used_ += size;
  }
  void flush() {
    if (!out_.write(block_.data(), used_)) stop(plat::Problem::flag_output_cannot_write, out_.target(), out_.error());
    written_ += used_;
    used_ = 0;
  }
  std::uint64_t written() const { return written_ + used_; }

 private:
  plat::ReplaceFile& out_;
  std::array<unsigned char, 65536> block_{};
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

constexpr unsigned char record_tail[8] = {0xA3, 0x03, 0x10, 0xEB, 0, 0, 0, 0};
constexpr unsigned char vesk[8] = {'V', 'E', 'S', 'K', 0, 0, 0, 0};  // the header as first written
// The most records whose length the header can hold.
constexpr std::uint64_t records_max = UINT32_MAX / 12;

// The state of one run, under the names the format's description uses.
class FlagCompiler {
 public:
  FlagCompiler(const GameDir& game, FlagInputs& inputs, FlagReport* report, FlagRun how)
      : game_(game), inputs_(inputs), report_(report), how_(how), table(inputs.table) {
    if (report_) clashes_.emplace().use_table(table.data());
  }
  void run();

 private:
  const GameDir& game_;
  FlagInputs& inputs_;
  FlagReport* report_;
  FlagRun how_;
  std::optional<ClashCheck> clashes_;
  // The names to note, by their offsets in the list: the opening "@", the
  // first line end in it (no_offset for none), the closing "@".
  struct Noted {
    std::uint64_t at, line_end, close;
    bool blank_start, blank_end;
    std::string name;
  };
  std::vector<Noted> noted_;
  std::uint64_t noted_more_ = 0;
  void note_name(std::uint64_t start);
  void place_notes();
  std::uint64_t names_ = 0;
  std::optional<ListReader> in;                      // the flag list
  std::optional<plat::ReplaceFile> out;              // the flag chunk file, committed when complete
  std::optional<BlockWriter> pending;                // what goes to out
  const CrcTable& table;                             // the CRC table
  unsigned char buffer = 0;                          // the byte run() read last, lower-cased
  std::array<unsigned char, name_max + 1> array{};  // the name being read and its closing "@"
  std::int32_t i = 0;                                // the position in array while a name is read
  std::uint32_t longbuffer = 0;                      // the CRC of the current name
  std::uint32_t eof = 0;                             // the length of the data behind the header

  void process_func_or_var();
  std::uint64_t names_behind();
};

// Called with the list on the opening "@" of a name: reads the "@", the name
// and its closing "@" into array and writes the name's CRC, least
// significant byte first. The list is left just behind the closing "@".
void FlagCompiler::process_func_or_var() {
  const std::uint64_t start = in->tell();
  in->get();
  const std::size_t n = in->readthrough('@', array.data(), array.size());
  if (n == 0 || array[n - 1] != '@')
    stop(n == array.size() ? plat::Problem::flag_name_too_long : plat::Problem::flag_name_unterminated, inputs_.list_path, {},
         start);
  i = static_cast<std::int32_t>(n - 1);  // the closing "@"
  if (i == 0) stop(plat::Problem::flag_name_empty, inputs_.list_path, {}, start);
  longbuffer = calc(array.data(), table.data());
  if (names_ == records_max) stop(plat::Problem::flag_output_cannot_write, out ? out->target() : inputs_.list_path);
  if (clashes_) clashes_->add(longbuffer);
  if (report_) note_name(start);
  ++names_;
  unsigned char crc[4];
  put_le32(crc, longbuffer);
  if (pending) pending->put(crc, sizeof crc);
}

// A name that runs over a line end, or has a blank at either end, is kept
// for its warning.
void FlagCompiler::note_name(std::uint64_t start) {
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  const auto size = static_cast<std::size_t>(i);
  const unsigned char* const begin = array.data();
  const unsigned char* const end = begin + size;
  const unsigned char* cr = std::find(begin, end, static_cast<unsigned char>('\r'));
  const unsigned char* lf = std::find(begin, end, static_cast<unsigned char>('\n'));
  const unsigned char* line_end = std::min(cr, lf);
  const bool first = blank(array[0]), last = blank(array[size - 1]);
  if (line_end == end && !first && !last) return;
  if (noted_.size() == FlagReport::kept) {
    ++noted_more_;
    return;
  }
  noted_.push_back({start, line_end == end ? no_offset : start + 1 + static_cast<std::uint64_t>(line_end - begin),
                    start + 1 + size, first, last, std::string(reinterpret_cast<const char*>(begin), size)});
}

// The places of the names noted, from a reading of their own: their offsets
// rise, as a Rescan needs them.
void FlagCompiler::place_notes() {
  report_->notes_more = noted_more_;
  if (noted_.empty()) return;
  Rescan list(game_, inputs_.list_path);
  for (Noted& n : noted_) {
    FlagNameNote note;
    note.at = list.place_of(n.at);
    if (n.line_end != no_offset) note.line_end = list.place_of(n.line_end);
    note.close = list.place_of(n.close);
    note.blank_start = n.blank_start;
    note.blank_end = n.blank_end;
    note.name = std::move(n.name);
    report_->notes.push_back(std::move(note));
  }
  noted_.clear();
}

// The complete names that stand behind the end marker: "@" opens and
// closes them by turns, as if the list went on. Never an error: nothing
// here changes the output.
std::uint64_t FlagCompiler::names_behind() {
  in->tolerate_errors();
  std::uint64_t names = 0;
  while (in->skipthrough('@') != 0) {
    const std::uint64_t n = in->skipthrough('@');
    if (n == 0) break;
    if (n > 1) ++names;
  }
  return names;
}

void FlagCompiler::run() {
  in.emplace(*inputs_.list, inputs_.list_path);

  if (how_.write) {
    // Resolved for writing: a "VESK.BIN" hidden in an unlistable directory must not get a twin.
    plat::Result why;
    const std::optional<std::string> out_path = game_.resolve_for_writing("vesk.bin", why);
    if (!out_path) stop(plat::Problem::flag_output_cannot_create, game_.resolve("vesk.bin"), why);
    plat::sweep_stale_temporaries(game_.fs(), *out_path);
    out.emplace(game_.fs(), *out_path);
    if (!out->ok()) stop(plat::Problem::flag_output_cannot_create, out->target(), out->error());
    pending.emplace(*out);
    pending->put(vesk, sizeof vesk);
  }

  // The end of the file outside a name ends the list as the end marker does.
  std::uint64_t marker_at = no_offset;
  unsigned char marker = 0;
  for (int c; (c = in->get()) != end_of_list;) {
    buffer = plat::lower(static_cast<unsigned char>(c));  // only "A" to "Z", whatever the locale
    if (buffer == '@') {
      in->unget();
      process_func_or_var();
      if (pending) pending->put(record_tail, sizeof record_tail);
    } else if (buffer == 'e') {
      marker_at = in->tell() - 1;
      marker = static_cast<unsigned char>(c);
      break;
    }
  }

  if (report_) {
    report_->names = names_;
    place_notes();
    report_->table_bytes = inputs_.table_bytes;
    const std::uint64_t hidden = marker_at != no_offset ? names_behind() : 0;
    std::optional<Rescan> again;
    if (clashes_->narrow()) {
      again.emplace(game_, inputs_.list_path);
      clashes_->run(*again, *report_);
    }
    clashes_.reset();
    if (hidden) {
      if (!again) again.emplace(game_, inputs_.list_path);
      report_->early_end = true;
      report_->end_at = again->place_of(marker_at);
      report_->end_marker = marker;
      report_->hidden = hidden;
    }
  }

  if (!how_.write) return;
  // The length goes over the four zero bytes of the header, most significant
  // byte first.
  pending->flush();
  eof = static_cast<std::uint32_t>(pending->written() - 8);
  unsigned char header_length[4];
  put_be32(header_length, eof);
  if (!out->write_at(4, header_length, sizeof header_length))
    stop(plat::Problem::flag_output_cannot_write, out->target(), out->error());
  if (plat::Result o = publish(game_, *out); o.failed()) stop(plat::Problem::flag_output_cannot_write, out->target(), o);
}

plat::Result failed(plat::Problem p, const std::string& rel, const plat::Result& error) { return failure(p, rel, error); }

}  // namespace

plat::Result open_flag_inputs(const GameDir& game, FlagInputs& inputs) {
  plat::Result error;
  inputs.list_path = game.resolve("vesk.txt");
  inputs.list = game.fs().open_input(inputs.list_path, error);
  if (!inputs.list) return failed(plat::Problem::flag_list_missing, inputs.list_path, error);

  inputs.table_path = game.resolve("table.ktn");
  std::unique_ptr<plat::InputFile> t = game.fs().open_input(inputs.table_path, error);
  if (!t) return failed(plat::Problem::crc_table_missing, inputs.table_path, error);
  // A short file is fine; a read that fails would leave a zero table and
  // wrong CRCs in a file that looks complete.
  std::array<unsigned char, 1024> bytes{};
  const long long got = t->read_full(bytes.data(), bytes.size(), error);
  if (got < 0) return failed(plat::Problem::crc_table_unreadable, inputs.table_path, error);
  inputs.table_bytes = static_cast<std::size_t>(got);
  for (std::size_t k = 0; k < inputs.table.size(); ++k) inputs.table[k] = get_le32(&bytes[4 * k]);
  return {};
}

plat::Result compile_flag_list(const GameDir& game, FlagInputs& inputs, FlagReport* report, FlagRun how) {
  try {
    FlagCompiler(game, inputs, report, how).run();
  } catch (const Stop& s) {
    // The compiler's temporary file is gone; an earlier vesk.bin stays.
    plat::Result o = s.outcome;
    if (s.at != no_offset) {
      try {
        o.place = Rescan(game, inputs.list_path).place_of(s.at);
      } catch (const Stop&) {
        // No place to show; the problem itself stands.
      }
    }
    return o;
  } catch (const std::bad_alloc&) {
    plat::Result o;
    o.problem = plat::Problem::out_of_memory;
    return o;
  }
  return {};
}

}  // namespace core
