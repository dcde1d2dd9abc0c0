#include "flaglist.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>

#include "bytes.hpp"
#include "func.hpp"

namespace core {

namespace {

constexpr std::uint64_t no_offset = UINT64_MAX;

// Ends the run with its outcome; `at` is the offset in the list of a name
// problem, turned into a line and column on the way out.
struct Stop {
  plat::Result outcome;
  std::uint64_t at = no_offset;
};

[[noreturn]] void stop(plat::Problem p, const std::string& rel = {}, const plat::Result& error = {},
                       std::uint64_t at = no_offset) {
  throw Stop{failure(p, rel, error), at};
}

constexpr int end_of_list = -1;

// The flag list, read in blocks of 64 KiB; get() hands out one byte at a time.
class ListReader {
 public:
  ListReader(plat::InputFile& file, std::string rel) : file_(file), rel_(std::move(rel)) {}

  // The next byte (0 to 255), or end_of_list.
  int get() {
    if (next_ == end_ && !refill()) return end_of_list;
    return block_[next_++];
  }
  // Steps back over the byte that get() returned last.
  void unget() { --next_; }
  // Copies bytes to `to` up to and including the first `stop`, at most `max`
  // of them, and returns how many it copied. Fewer than `max` without `stop`
  // at the end means the file ended.
  std::size_t readthrough(unsigned char stop_at, unsigned char* to, std::size_t max) {
    std::size_t n = 0;
    while (n < max && (next_ != end_ || refill())) {
      const unsigned char* from = block_.data() + next_;
      const std::size_t avail = std::min(end_ - next_, max - n);
      const void* found = std::memchr(from, stop_at, avail);
      const std::size_t take = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - from) + 1 : avail;
      std::memcpy(to + n, from, take);
      n += take;
      next_ += take;
      if (found) break;
    }
    return n;
  }
  // Skips bytes up to and including the next `stop_at`; the number skipped,
  // or 0 when the file ends first.
  std::uint64_t skipthrough(unsigned char stop_at) {
    std::uint64_t n = 0;
    while (next_ != end_ || refill()) {
      const void* found = std::memchr(block_.data() + next_, stop_at, end_ - next_);
      if (found) {
        const std::size_t take = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - block_.data()) + 1 - next_;
        next_ += take;
        return n + take;
      }
      n += end_ - next_;
      next_ = end_;
    }
    return 0;
  }
  // The offset in the file of the byte that get() returns next.
  std::uint64_t tell() const { return start_ + next_; }
  // Past the end of the list a read error only ends what is read there.
  void tolerate_errors() { tolerant_ = true; }

 private:
  plat::InputFile& file_;
  std::string rel_;
  std::array<unsigned char, 65536> block_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t start_ = 0;  // file offset of block_[0]
  bool tolerant_ = false;

  bool refill() {
    start_ += end_;
    next_ = 0;
    end_ = 0;
    plat::Result error;
    long long got = file_.read(block_.data(), block_.size(), error);
    if (got < 0) {
      if (tolerant_) return false;
      // A list cut short by a read error must not pass for a complete one.
      stop(plat::Problem::flag_list_unreadable, rel_, error);
    }
    end_ = static_cast<std::size_t>(got);
    return end_ != 0;
  }
};

// How many bytes `c` the n bytes at p hold. Counted 64 at a time into one
// byte: a loop of fixed length that compilers turn into wide compares even
// where they vectorise nothing else, as they do not with std::count or a
// loop of any length.
std::size_t count_of(const unsigned char* p, std::size_t n, unsigned char c) {
  std::size_t total = 0;
  for (; n >= 64; p += 64, n -= 64) {
    unsigned char sum = 0;
    for (std::size_t k = 0; k < 64; ++k) sum = static_cast<unsigned char>(sum + (p[k] == c));
    total += sum;
  }
  for (; n > 0; --n) total += *p++ == c;
  return total;
}

// A second reading of the list, from its start, for the places (line and
// column) and names that only matter once something is to be reported. The
// platform's input file reads forward only, so the list is opened again.
class Rescan {
 public:
  Rescan(const GameDir& game, std::string rel) : rel_(std::move(rel)) {
    plat::Result error;
    file_ = game.fs().open_input(rel_, error);
    if (!file_) stop(plat::Problem::flag_list_unreadable, rel_, error);
  }

  // The place of the byte at `offset`, at or after the current position.
  Place place_of(std::uint64_t offset) {
    while (tell() < offset && (next_ != end_ || refill()))
      consume(static_cast<std::size_t>(std::min<std::uint64_t>(end_ - next_, offset - tell())));
    return place();
  }
  Place place() const { return {line_ + 1, tell() - line_start_ + 1}; }
  std::uint64_t tell() const { return start_ + next_; }
  const std::string& rel() const { return rel_; }

  // Moves to the next `c`, leaving it to be read next; false at the end.
  bool find(unsigned char c) {
    while (next_ != end_ || refill()) {
      const void* found = std::memchr(block_.data() + next_, c, end_ - next_);
      const std::size_t upto = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - block_.data()) : end_;
      consume(upto - next_);
      if (found) return true;
    }
    return false;
  }
  int get() {
    if (next_ == end_ && !refill()) return end_of_list;
    const unsigned char b = block_[next_];
    consume(1);
    return b;
  }
  // Moves behind the next `n` bytes `c`; false when the file ends first.
  // Whole blocks with too few are passed by counting alone.
  bool skip(unsigned char c, std::uint64_t n) {
    while (n > 0) {
      if (next_ == end_ && !refill()) return false;
      const unsigned char* from = block_.data() + next_;
      const std::uint64_t here = count_of(from, end_ - next_, c);
      if (here < n) {
        consume(end_ - next_);
        n -= here;
        continue;
      }
      // The n-th is found by counting 64 bytes at a time, and then in those
      // 64 one by one.
      const unsigned char* at = from;
      const unsigned char* const end = block_.data() + end_;
      for (std::uint64_t k; end - at >= 64 && (k = count_of(at, 64, c)) < n; at += 64) n -= k;
      for (; n > 0; --n) at = static_cast<const unsigned char*>(std::memchr(at, c, end - at)) + 1;
      consume(static_cast<std::size_t>(at - from));
    }
    return true;
  }

 private:
  std::string rel_;
  std::unique_ptr<plat::InputFile> file_;
  std::array<unsigned char, 65536> block_{};
  std::size_t next_ = 0, end_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t line_ = 0;        // line feeds before the current position
  std::uint64_t line_start_ = 0;  // offset just behind the last of them

  void consume(std::size_t n) {
    const unsigned char* from = block_.data() + next_;
    const std::uint64_t feeds = count_of(from, n, '\n');
    if (feeds) {
      line_ += feeds;
      std::size_t last = n;
      while (from[last - 1] != '\n') --last;
      line_start_ = start_ + next_ + last;
    }
    next_ += n;
  }
  bool refill() {
    start_ += end_;
    next_ = end_ = 0;
    plat::Result error;
    const long long got = file_->read(block_.data(), block_.size(), error);
    if (got < 0) stop(plat::Problem::flag_list_unreadable, rel_, error);
    end_ = static_cast<std::size_t>(got);
    return end_ != 0;
  }
};

// Every name's CRC in list order, 4 bytes each, so that a name's number is
// its place here. Held in blocks so that growing never copies (a doubling
// array would need up to twice the memory for a moment).
class CrcStore {
 public:
  std::uint64_t size() const {
    return blocks_.empty() ? 0 : (blocks_.size() - 1) * per_block + static_cast<std::size_t>(next_ - blocks_.back().get());
  }
  void push(std::uint32_t crc) {
    if (next_ == end_) grow();
    *next_++ = crc;
  }
  // Calls f(crc) for every CRC, in list order.
  template <class F>
  void each(F f) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::uint32_t* p = blocks_[b].get();
      const std::uint32_t* end = b + 1 == blocks_.size() ? next_ : p + per_block;
      for (; p != end; ++p) f(*p);
    }
  }

 private:
  static constexpr std::size_t per_block = std::size_t{1} << 16;
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::uint32_t* next_ = nullptr;
  std::uint32_t* end_ = nullptr;

  void grow() {
    blocks_.emplace_back(new std::uint32_t[per_block]);  // not zeroed: every entry is written before it is read
    next_ = blocks_.back().get();
    end_ = next_ + per_block;
  }
};

// Sorts a bucket that holds a repeated CRC: a few dozen entries at most in
// a list of distinct names, where insertion is quickest; a large one (many
// names with one CRC) still takes n log n.
void sort_bucket(std::uint16_t* lo, std::uint16_t* hi) {
  if (hi - lo > 32) {
    std::sort(lo, hi);
    return;
  }
  for (std::uint16_t* i = lo + 1; i < hi; ++i) {
    const std::uint16_t v = *i;
    std::uint16_t* j = i;
    for (; j > lo && j[-1] > v; --j) *j = j[-1];
    *j = v;
  }
}

constexpr std::int32_t name_max = 31;  // bytes in a flag name; array holds them and the closing "@"

// Finds the names the game cannot tell apart. Every name's CRC is kept in
// list order, and a copy of them bucketed by their top 16 bits shows which
// CRCs repeat; only the names with one of those are read again, from the
// list, and compared.
class ClashCheck {
 public:
  ClashCheck() : bucket_(buckets, 0), repeats_(buckets / 64, 0) {}

  void add(std::uint32_t crc) { crcs_.push(crc); }

  // Finds the CRCs that more than one name has; true when there are any.
  bool narrow() {
    const std::uint64_t n = crcs_.size();
    if (n < 2) return false;
    // The copy needs only the low 16 bits of each CRC: its bucket holds the
    // rest. (Counting the buckets here rather than as names are added keeps
    // 256 KiB of counts out of the cache while the names are hashed.)
    lows_.reset(new std::uint16_t[n]);
    crcs_.each([&](std::uint32_t crc) { ++bucket_[crc >> 16]; });
    std::uint32_t start = 0;
    for (std::uint32_t& b : bucket_) start += std::exchange(b, start);
    std::uint16_t* const lows = lows_.get();
    crcs_.each([&](std::uint32_t crc) { lows[bucket_[crc >> 16]++] = static_cast<std::uint16_t>(crc); });
    // Now each bucket ends where the next begins. In one bucket two CRCs are
    // equal when their low bits are: one bit per value of those shows a
    // repeat without sorting. Only a bucket that holds one is sorted, and
    // marked for run().
    std::vector<std::uint64_t> seen(buckets / 64, 0);
    bool any = false;
    std::uint32_t from = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      std::uint16_t* const lo = lows + from;
      std::uint16_t* const hi = lows + bucket_[b];
      from = bucket_[b];
      std::uint64_t twice = 0;
      for (const std::uint16_t* p = lo; p < hi; ++p) {
        std::uint64_t& word = seen[*p >> 6];
        twice |= word >> (*p & 63);
        word |= std::uint64_t{1} << (*p & 63);
      }
      for (const std::uint16_t* p = lo; p < hi; ++p) seen[*p >> 6] = 0;
      if ((twice & 1) == 0) continue;
      sort_bucket(lo, hi);
      repeats_[b / 64] |= std::uint64_t{1} << (b % 64);
      any = true;
    }
    return any;
  }

  // Whether another name has this CRC; after narrow().
  bool repeated(std::uint32_t crc) const {
    const std::uint32_t b = crc >> 16;
    if ((repeats_[b / 64] >> (b % 64) & 1) == 0) return false;
    const std::uint16_t* const lo = lows_.get() + (b == 0 ? 0 : bucket_[b - 1]);
    const std::uint16_t* const hi = lows_.get() + bucket_[b];
    const std::uint16_t* const p = std::lower_bound(lo, hi, static_cast<std::uint16_t>(crc));
    return hi - p > 1 && p[1] == p[0];
  }

  // Reads the names with a repeated CRC again from the list and reports them.
  void run(Rescan& list, FlagReport& report) {
    std::uint64_t number = 0, index = 0;
    crcs_.each([&](std::uint32_t crc) {
      if (repeated(crc)) {
        // Names up to the end of the list: "@" opens and closes them by turns.
        if (!list.skip('@', 2 * (number - index))) changed(list);
        index = number;
        if (!list.find('@')) changed(list);
        const Place at = list.place();
        list.get();
        std::array<unsigned char, name_max + 1> name{};
        std::size_t size = 0;
        for (int c; (c = list.get()) != '@';) {
          if (c == end_of_list || size == name_max) changed(list);
          name[size++] = static_cast<unsigned char>(c);
        }
        name[size] = '@';
        if (calc(name.data(), table_) != crc) changed(list);
        ++index;
        note(crc, std::string(reinterpret_cast<const char*>(name.data()), size), at);
      }
      ++number;
    });
    report_to(report);
  }

  void use_table(const std::uint32_t* table) { table_ = table; }

 private:
  // A distinct name in a run, with how often it is listed.
  struct Held {
    std::string name;
    std::uint32_t crc;
    Place at;
    std::uint64_t count = 1;
    std::vector<std::uint64_t> lines;
    std::size_t first_of_crc;  // the first held name with this CRC
  };
  static constexpr std::size_t held_max = 4 * FlagReport::kept;
  static constexpr std::size_t buckets = std::size_t{1} << 16;

  CrcStore crcs_;
  // How many names fall in each bucket, then where each bucket ends in the copy.
  std::vector<std::uint32_t> bucket_;
  std::unique_ptr<std::uint16_t[]> lows_;  // the copy: the CRCs' low 16 bits, bucketed
  std::vector<std::uint64_t> repeats_;     // a bit per bucket that holds a repeated CRC
  const std::uint32_t* table_ = nullptr;
  std::vector<Held> held_;
  std::unordered_map<std::string, std::size_t> by_name_;           // the held names
  std::unordered_map<std::uint32_t, std::size_t> first_of_crc_;  // the first held name with each CRC
  std::uint64_t unheld_ = 0;

  // The list no longer holds what was compiled: it changed while it was read.
  [[noreturn]] static void changed(const Rescan& list) { stop(plat::Problem::flag_list_unreadable, list.rel()); }

  // Looked up by name and by CRC rather than among the held names of one
  // CRC: a list of many names with one CRC would take their number squared.
  void note(std::uint32_t crc, std::string name, Place at) {
    if (const auto it = by_name_.find(name); it != by_name_.end()) {
      Held& h = held_[it->second];
      if (h.lines.size() < FlagReport::kept_lines) h.lines.push_back(at.line);
      ++h.count;
      return;
    }
    if (held_.size() == held_max) {
      ++unheld_;
      return;
    }
    const std::size_t first = first_of_crc_.emplace(crc, held_.size()).first->second;
    by_name_.emplace(name, held_.size());
    held_.push_back({std::move(name), crc, at, 1, {}, first});
  }

  void report_to(FlagReport& report) {
    report.more += unheld_;
    auto add = [&](FlagClash c) {
      if (report.clashes.size() < FlagReport::kept) report.clashes.push_back(std::move(c));
      else ++report.more;
    };
    for (std::size_t k = 0; k < held_.size(); ++k) {
      const Held& h = held_[k];
      if (h.first_of_crc != k) {
        const Held& o = held_[h.first_of_crc];
        add({FlagClash::Kind::same_crc, h.name, o.name, h.crc, h.at, o.at, 0, {}});
      }
      if (h.count > 1) add({FlagClash::Kind::repeated, h.name, {}, h.crc, h.at, {}, h.count, h.lines});
    }
  }
};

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

// Only "A" to "Z" change, whatever the locale.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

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
    buffer = lower(static_cast<unsigned char>(c));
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
