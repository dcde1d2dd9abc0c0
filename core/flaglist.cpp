#include "flaglist.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "bytes.hpp"
#include "func.hpp"

namespace core {

namespace {

// Ends the run with its outcome.
struct Stop {
  Outcome outcome;
};

[[noreturn]] void stop(Problem p, const std::string& rel = {}, plat::Error error = {}, std::uint64_t at = 0) {
  Outcome o = failure(p, rel, error);
  o.at = at;
  throw Stop{o};
}

constexpr int end_of_list = -1;

// The flag list, read in blocks of 64 KiB; get() hands out one byte at a time.
class ListReader {
 public:
  explicit ListReader(std::unique_ptr<plat::InputFile> file) : file_(std::move(file)) {}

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
  // The offset in the file of the byte that get() returns next.
  std::uint64_t tell() const { return start_ + next_; }

 private:
  std::unique_ptr<plat::InputFile> file_;
  std::array<unsigned char, 65536> block_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t start_ = 0;  // file offset of block_[0]

  bool refill() {
    start_ += end_;
    next_ = 0;
    plat::Error error;
    long long got = file_->read(block_.data(), block_.size(), error);
    // A list cut short by a read error must not pass for a complete one.
    if (got < 0) stop(Problem::flag_list_unreadable, {}, error);
    end_ = static_cast<std::size_t>(got);
    return end_ != 0;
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
    if (!out_.write(block_.data(), used_)) stop(Problem::output_cannot_write, out_.target(), out_.error());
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

constexpr std::int32_t name_max = 31;  // bytes in a flag name; array holds them and the closing "@"
constexpr unsigned char record_tail[8] = {0xA3, 0x03, 0x10, 0xEB, 0, 0, 0, 0};
constexpr unsigned char vesk[8] = {'V', 'E', 'S', 'K', 0, 0, 0, 0};  // the header as first written

// Only "A" to "Z" change, whatever the locale.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// Finds the names the game cannot tell apart. Holds the first name met
// with each CRC, at most 31 bytes each, and further names with a CRC only
// once one clashes, so that memory grows with the distinct CRCs alone.
class ClashFinder {
 public:
  explicit ClashFinder(FlagClashes& out) : out_(out) {}
  void add(const unsigned char* name, std::size_t size, std::uint32_t crc) {
    Name n{};
    n.size = static_cast<unsigned char>(size);
    std::memcpy(n.bytes.data(), name, size);
    auto [it, fresh] = first_.try_emplace(crc, n);
    if (fresh) return;
    std::vector<Name>& others = more_[crc];
    if (it->second == n || std::find(others.begin(), others.end(), n) != others.end()) {
      report(FlagClash::Kind::listed_twice, n, n, crc);
      return;
    }
    report(FlagClash::Kind::same_crc, n, it->second, crc);
    others.push_back(n);
  }

 private:
  struct Name {
    std::array<unsigned char, name_max> bytes;
    unsigned char size;
    bool operator==(const Name& o) const { return size == o.size && std::memcmp(bytes.data(), o.bytes.data(), size) == 0; }
  };
  FlagClashes& out_;
  std::unordered_map<std::uint32_t, Name> first_;
  std::unordered_map<std::uint32_t, std::vector<Name>> more_;

  static std::string text(const Name& n) { return std::string(reinterpret_cast<const char*>(n.bytes.data()), n.size); }
  void report(FlagClash::Kind kind, const Name& name, const Name& other, std::uint32_t crc) {
    if (out_.clashes.size() < FlagClashes::kept) out_.clashes.push_back({kind, text(name), text(other), crc});
    else ++out_.more;
  }
};

// The state of one run, under the names the format's description uses.
class FlagCompiler {
 public:
  FlagCompiler(const GameDir& game, FlagClashes* clashes) : game_(game) {
    if (clashes) clashes_.emplace(*clashes);
  }
  void run();

 private:
  const GameDir& game_;
  std::optional<ClashFinder> clashes_;
  std::optional<ListReader> in;                      // the flag list
  std::optional<plat::ReplaceFile> out;              // the flag chunk file, committed when complete
  std::optional<BlockWriter> pending;                // what goes to out
  CrcTable table{};                                  // the CRC table
  unsigned char buffer = 0;                          // the byte run() read last, lower-cased
  std::array<unsigned char, name_max + 1> array{};  // the name being read and its closing "@"
  std::int32_t i = 0;                                // the position in array while a name is read
  std::uint32_t longbuffer = 0;                      // the CRC of the current name
  std::uint32_t eof = 0;                             // the length of the data behind the header

  void process_func_or_var();
};

// Called with the list on the opening "@" of a name: reads the "@", the name
// and its closing "@" into array and writes the name's CRC, least
// significant byte first. The list is left just behind the closing "@".
void FlagCompiler::process_func_or_var() {
  const std::uint64_t start = in->tell();
  in->get();
  const std::size_t n = in->readthrough('@', array.data(), array.size());
  if (n == 0 || array[n - 1] != '@')
    stop(n == array.size() ? Problem::name_too_long : Problem::name_unterminated, {}, {}, start);
  i = static_cast<std::int32_t>(n - 1);  // the closing "@"
  if (i == 0) stop(Problem::name_empty, {}, {}, start);
  longbuffer = calc(array.data(), table.data());
  if (clashes_) clashes_->add(array.data(), static_cast<std::size_t>(i), longbuffer);
  unsigned char crc[4];
  put_le32(crc, longbuffer);
  pending->put(crc, sizeof crc);
}

void FlagCompiler::run() {
  const std::string list_path = game_.resolve("vesk.txt");
  plat::Error error;
  std::unique_ptr<plat::InputFile> list = game_.fs().open_input(list_path, error);
  if (!list) stop(Problem::flag_list_missing, list_path, error);
  in.emplace(std::move(list));

  if (Outcome o = loadtable(game_, table); !o) throw Stop{o};

  // Resolved for writing: a "VESK.BIN" hidden in an unlistable directory must not get a twin.
  const std::optional<std::string> out_path = game_.resolve_for_writing("vesk.bin");
  if (!out_path) stop(Problem::output_cannot_create, game_.resolve("vesk.bin"));
  plat::sweep_stale_temporaries(game_.fs(), *out_path);
  out.emplace(game_.fs(), *out_path);
  if (!out->ok()) stop(Problem::output_cannot_create, out->target(), out->error());
  pending.emplace(*out);
  pending->put(vesk, sizeof vesk);

  // The end of the file outside a name ends the list as the end marker does.
  for (int c; (c = in->get()) != end_of_list;) {
    buffer = lower(static_cast<unsigned char>(c));
    if (buffer == '@') {
      in->unget();
      process_func_or_var();
      pending->put(record_tail, sizeof record_tail);
    } else if (buffer == 'e') {
      break;
    }
  }

  // The length goes over the four zero bytes of the header, most significant
  // byte first; a file too long for it is not written at all.
  pending->flush();
  const std::uint64_t length = pending->written() - 8;
  if (length > UINT32_MAX) stop(Problem::output_cannot_write, out->target());
  eof = static_cast<std::uint32_t>(length);
  unsigned char header_length[4];
  put_be32(header_length, eof);
  if (!out->write_at(4, header_length, sizeof header_length))
    stop(Problem::output_cannot_write, out->target(), out->error());
  if (Outcome o = publish(game_, *out); !o) stop(Problem::output_cannot_write, out->target(), o.error);
}

}  // namespace

Outcome loadtable(const GameDir& game, CrcTable& table) {
  const std::string rel = game.resolve("table.ktn");
  plat::Error error;
  std::unique_ptr<plat::InputFile> t = game.fs().open_input(rel, error);
  if (!t) return failure(Problem::crc_table_missing, rel, error);
  // A short file is fine; a read that fails would leave a zero table and
  // wrong CRCs in a file that looks complete.
  std::array<unsigned char, 1024> bytes{};
  if (t->read_full(bytes.data(), bytes.size(), error) < 0) return failure(Problem::crc_table_unreadable, rel, error);
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = get_le32(&bytes[4 * k]);
  return {};
}

Outcome compile_flag_list(const GameDir& game, FlagClashes* clashes) {
  try {
    FlagCompiler(game, clashes).run();
  } catch (const Stop& s) {
    return s.outcome;  // the compiler's temporary file is gone; an earlier vesk.bin stays
  }
  return {};
}

}  // namespace core
