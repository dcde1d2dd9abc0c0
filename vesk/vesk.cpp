// vesk - the Kestrane flag-list compiler.
//
// Run in the game directory, without arguments. Reads the flag list
// "vesk.txt", in which every flag name stands between two "@" and an "e" or
// "E" outside a name (or the end of the file) ends the list, hashes each name
// with the CRC table of "table.ktn" and writes the flag chunk file
// "vesk.bin": "VESK", the big-endian length of the data, then one 12-byte
// record per name (CRC little-endian, A3 03 10 EB, four zero bytes).
//
// File names go through the DOS-name layer, so "VESK.TXT" on disk is
// "vesk.txt" and an existing "VESK.BIN" is replaced under its own spelling.
// "vesk.bin" is written to a temporary file beside it and renamed over the
// old one only when it is complete: after any error the earlier file is
// exactly as it was. Exit status 0 after a complete run, 1 after an error.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "dosname.hpp"
#include "func.hpp"
#include "replacefile.hpp"

namespace {

// An error message; the run ends with it.
struct Failure {
  std::string message;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

const char* const writefailed = "ERROR: Output file VESK.BIN could not be written. Exiting...";

// The flag list, read in blocks of 64 KiB; get() hands out one byte at a time.
class ListReader {
 public:
  explicit ListReader(File file) : file_(std::move(file)) {}

  // The next byte (0 to 255), or EOF at the end of the list.
  int get() {
    if (next_ == end_ && !refill()) return EOF;
    return block_[next_++];
  }
  // Steps back over the byte that get() returned last.
  void unget() { --next_; }
  // Copies bytes to `to` up to and including the first `stop`, at most `max`
  // of them, and returns how many it copied. Fewer than `max` without `stop`
  // at the end means the file ended.
  std::size_t readthrough(unsigned char stop, unsigned char* to, std::size_t max) {
    std::size_t n = 0;
    while (n < max && (next_ != end_ || refill())) {
      const unsigned char* from = block_.data() + next_;
      const std::size_t avail = std::min(end_ - next_, max - n);
      const void* found = std::memchr(from, stop, avail);
      const std::size_t take = found ? static_cast<const unsigned char*>(found) - from + 1 : avail;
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
  File file_;
  std::array<unsigned char, 65536> block_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t start_ = 0;  // file offset of block_[0]

  bool refill() {
    start_ += end_;
    next_ = 0;
    end_ = std::fread(block_.data(), 1, block_.size(), file_.get());
    // A list cut short by a read error must not pass for a complete one.
    if (end_ == 0 && std::ferror(file_.get()))
      throw Failure{"ERROR: Input file VESK.TXT could not be read. Exiting..."};
    return end_ != 0;
  }
};

// The output, gathered into blocks before it goes to out: one library call
// per 12-byte record would cost about as much as the whole CRC.
class BlockWriter {
 public:
  void put(const void* data, std::size_t size) {
    if (size > block_.size() - used_) flush();
    std::memcpy(block_.data() + used_, data, size);
    used_ += size;
  }
  void flush();

 private:
  std::array<unsigned char, 65536> block_{};
  std::size_t used_ = 0;
};

constexpr std::int32_t name_max = 31;  // bytes in a flag name; array holds them and the closing "@"
constexpr unsigned char record_tail[8] = {0xA3, 0x03, 0x10, 0xEB, 0, 0, 0, 0};

// ---------------------------------------------------------------------------
// Process-wide state of the one run.

std::optional<ListReader> in;              // the flag list
std::optional<dos::ReplaceFile> out;       // the flag chunk file, committed when complete
BlockWriter pending;                       // what is written to out, until flushed
std::array<std::uint32_t, 256> table{};    // the CRC table: the file's 1024 bytes as 256 entries
unsigned char buffer = 0;                  // the byte main read last, lower-cased
std::array<unsigned char, name_max + 1> array{};  // the name being read and its closing "@"
std::int32_t i = 0;                        // the position in array while a name is read
std::uint32_t longbuffer = 0;              // the CRC of the current name
std::uint32_t eof = 0;                     // the length of the data behind the header
constexpr unsigned char vesk[8] = {'V', 'E', 'S', 'K', 0, 0, 0, 0};  // the header as first written

// ---------------------------------------------------------------------------

// Only "A" to "Z" change, whatever the locale.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

void BlockWriter::flush() {
  if (!out->write(block_.data(), used_)) throw Failure{writefailed};
  used_ = 0;
}

// Reads up to 1024 bytes of "table.ktn" in one request; the bytes a short
// file does not supply stay zero. The values are used as they are, never
// checked, and the file is not read again.
void loadtable() {
  const File t(std::fopen(dos::resolve("table.ktn").c_str(), "rb"));
  if (!t) throw Failure{"ERROR: Input file TABLE.KTN not found. Exiting..."};
  std::array<unsigned char, 1024> bytes{};
  // A short file is fine; a read that fails would leave a zero table and
  // wrong CRCs in a file that looks complete.
  std::fread(bytes.data(), 1, bytes.size(), t.get());
  if (std::ferror(t.get())) throw Failure{"ERROR: Input file TABLE.KTN could not be read. Exiting..."};
  for (std::size_t k = 0; k < table.size(); ++k) {
    const unsigned char* e = &bytes[4 * k];
    table[k] = std::uint32_t{e[0]} | std::uint32_t{e[1]} << 8 | std::uint32_t{e[2]} << 16 | std::uint32_t{e[3]} << 24;
  }
}

// In the messages below N is the 0-based byte offset in "vesk.txt" of the
// name's opening "@".
Failure namefailure(const char* what, const char* where, std::uint64_t at) {
  return Failure{"ERROR: Input file VESK.TXT " + std::string(what) + " (" + where + std::to_string(at) +
                 "). Exiting..."};
}

// Called with the list on the opening "@" of a name: reads the "@", the name
// and its closing "@" into array and writes the name's CRC, least
// significant byte first. The list is left just behind the closing "@".
void process_func_or_var() {
  const std::uint64_t start = in->tell();
  in->get();
  const std::size_t n = in->readthrough('@', array.data(), array.size());
  if (n == 0 || array[n - 1] != '@') {
    if (n == array.size())
      throw namefailure("has a flag name longer than 31 bytes", "the name starts at byte ", start);
    throw namefailure("ends inside a flag name", "the name starts at byte ", start);
  }
  i = static_cast<std::int32_t>(n - 1);  // the closing "@"
  if (i == 0) throw namefailure("has an empty flag name", "at byte ", start);
  longbuffer = calc(array.data(), table.data());
  const unsigned char crc[4] = {static_cast<unsigned char>(longbuffer), static_cast<unsigned char>(longbuffer >> 8),
                                static_cast<unsigned char>(longbuffer >> 16),
                                static_cast<unsigned char>(longbuffer >> 24)};
  pending.put(crc, sizeof crc);
}

int run() {
  std::fputs("VESK.EXE by Dravenko\n\n", stdout);

  File list(std::fopen(dos::resolve("vesk.txt").c_str(), "rb"));
  if (!list) throw Failure{"ERROR: Input file VESK.TXT not found. Exiting..."};
  in.emplace(std::move(list));

  loadtable();

  out.emplace(dos::resolve("vesk.bin"));
  if (!out->ok()) throw Failure{"ERROR: Output file VESK.BIN could not be created. Exiting..."};
  pending.put(vesk, sizeof vesk);

  // The end of the file outside a name ends the list as the end marker does.
  for (int c; (c = in->get()) != EOF;) {
    buffer = lower(static_cast<unsigned char>(c));
    if (buffer == '@') {
      in->unget();
      process_func_or_var();
      pending.put(record_tail, sizeof record_tail);
    } else if (buffer == 'e') {
      break;
    }
  }

  // The length goes over the four zero bytes of the header, most significant
  // byte first; a file too long for it is not written at all.
  pending.flush();
  std::FILE* s = out->stream();
  const long end = std::ftell(s);
  if (end < 8 || static_cast<std::uint64_t>(end - 8) > UINT32_MAX || std::fseek(s, 4, SEEK_SET) != 0)
    throw Failure{writefailed};
  eof = static_cast<std::uint32_t>(end - 8);
  const unsigned char length[4] = {static_cast<unsigned char>(eof >> 24), static_cast<unsigned char>(eof >> 16),
                                   static_cast<unsigned char>(eof >> 8), static_cast<unsigned char>(eof)};
  if (!out->write(length, sizeof length)) throw Failure{writefailed};

  in.reset();
  if (!out->commit()) throw Failure{writefailed};
  out.reset();
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const Failure& failure) {
    out.reset();  // removes the temporary file; an earlier vesk.bin stays as it was
    std::printf("%s\n", failure.message.c_str());
    return 1;
  }
}
