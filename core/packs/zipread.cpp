/*
 * Reads .zip archives straight from an input file, with zlib for the compressed data. list finds
 * the end record, walks the central directory it points to and hands an Entry for each record to a
 * callback. extract takes such an Entry, follows its offset to the local header and streams the
 * contents to a sink in pieces of up to 64 KiB. The two share no state beyond the Entry and the
 * source, so entries can be extracted in any order. ZIP64, split and encrypted archives are
 * refused, as is any compression method but stored (0) and deflate (8).
 */
#include "zipread.hpp"

#include <algorithm>
#include <vector>

#include <zlib.h>

namespace core::zip {

namespace {

// Signatures as u32 reads them, low byte first: 0x06054b50 stands in the file as "PK\5\6".
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
// The fixed parts of the records only; names, extra fields and comments follow them and have
// lengths of their own.
constexpr std::size_t end_size = 22, central_size = 46, local_size = 30;
constexpr std::size_t chunk = std::size_t{1} << 16;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift: as an int, a top byte of 0x80 or more shifted by 24 would
// not fit.
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Starts from a copy of `cause`, so the system's error survives while problem and detail are
// replaced.
plat::Result zip_problem(plat::Problem problem, std::string detail, const plat::Result& cause = {}) {
  plat::Result r = cause;
  r.problem = problem;
  r.detail = std::move(detail);
  return r;
}

// Exactly `size` bytes at `offset`, within the size the file had when it
// was opened; false on an error (error set) or when the file ends first
// (no error).
bool read_exactly(plat::InputFile& source, std::uint64_t offset, void* data, std::size_t size, plat::Result& error) {
  // Cleared first, so that after a false return an ok `error` can only mean that the bytes ran
  // out; read_failed relies on this.
  error = {};
  // Compared by subtraction, since offset + size could wrap round for a huge offset.
  if (offset > source.size() || size > source.size() - offset) return false;
  return source.read_full_at(offset, data, size, error) == static_cast<long long>(size);
}

plat::Result read_failed(const plat::Result& error, const char* what) {
  // A source that simply ends is a truncated archive, not a failing disk.
  if (error.ok()) return zip_problem(plat::Problem::zip_damaged, what);
  return zip_problem(plat::Problem::zip_read_failed, what, error);
}

// What an entry is, from the system that made it: Unix keeps the file type
// in the high half of the external attributes; DOS and Windows mark
// directories with attribute 0x10.
Kind kind_of(std::uint16_t made_by, std::uint32_t external, const std::string& name) {
  // A trailing slash settles it, whatever system made the entry.
  if (!name.empty() && name.back() == '/') return Kind::directory;
  const unsigned host = made_by >> 8;
  if (host == 3) {  // Unix
    // For external attributes 0x81A40000 the high half is 0100644, whose type bits are 0100000, a
    // regular file. Type 0 means none was recorded; both go on to the DOS directory bit below.
    switch ((external >> 16) & 0170000) {
      case 0: case 0100000: break;
      case 0040000: return Kind::directory;
      case 0120000: return Kind::link;
      default: return Kind::other;
    }
  }
  if (external & 0x10) return Kind::directory;
  return Kind::regular;
}

// Owns the zlib state, so that each early return in extract frees it. Not copyable, as zlib's
// state points back to its z_stream.
struct Inflater {
  z_stream zs{};
  bool ready = false;
  // Negative window bits ask for raw deflate: zip entries carry no zlib header or checksum.
  Inflater() { ready = inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

bool looks_like_zip(const unsigned char* head, std::size_t size) {
  if (size < 4) return false;
  const std::uint32_t sig = u32(head);
  // An archive without entries starts with its end record, hence the second signature.
  return sig == local_signature || sig == end_signature;
}

// Entries are visited as they are read, in directory order, so a problem further on can be
// returned after earlier entries were already visited. Local headers are not looked at here.
plat::Result list(plat::InputFile& source, const std::function<bool(const Entry&)>& visit) {
  const std::uint64_t total = source.size();
  if (total < end_size) return zip_problem(plat::Problem::zip_not_zip, "too short for a zip archive");
  // The end record is the last 22 bytes, or ends a comment of up to 64 KiB.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(total, end_size + 0xffff));
  std::vector<unsigned char> tail(tail_size);
  plat::Result error;
  if (!read_exactly(source, total - tail_size, tail.data(), tail_size, error)) return read_failed(error, "the archive ends early");
  // One past the last place the record fits, because the loop lowers `at` before using it.
  std::size_t at = tail_size - end_size + 1;
  bool found = false;
  while (at-- > 0) {
    // Searched from the back, so the last match wins. The comment length must fit in the bytes
    // left, which rules out most chance signatures inside a comment.
    if (u32(&tail[at]) == end_signature && at + end_size + u16(&tail[at + 20]) <= tail_size) {
      found = true;
      break;
    }
  }
  if (!found) return zip_problem(plat::Problem::zip_not_zip, "no end of central directory");
  const unsigned char* end = &tail[at];
  // Back to a file offset: in a file of 100000 bytes the tail is 65557 long, and a record at 65535
  // in it stands at 34443 + 65535 = 99978.
  const std::uint64_t end_at = total - tail_size + at;
  // The ZIP64 locator is 20 bytes long and stands right before the end record.
  if (at >= 20 && u32(&tail[at - 20]) == zip64_locator_signature) return zip_problem(plat::Problem::zip_unsupported, "ZIP64");
  const std::uint16_t disk = u16(end + 4), cd_disk = u16(end + 6);
  const std::uint16_t count = u16(end + 10);
  const std::uint32_t cd_size = u32(end + 12), cd_offset = u32(end + 16);
  // Fields filled with ones say that the real value is in a ZIP64 record.
  if (count == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) return zip_problem(plat::Problem::zip_unsupported, "ZIP64");
  if (disk != 0 || cd_disk != 0 || u16(end + 8) != count) return zip_problem(plat::Problem::zip_unsupported, "split archive");
  // Added in 64 bits: in 32, offset 0xfffffff0 plus size 0x20 would wrap to 0x10 and pass.
  if (std::uint64_t{cd_offset} + cd_size > end_at) return zip_problem(plat::Problem::zip_damaged, "central directory out of place");

  std::uint64_t pos = cd_offset;
  const std::uint64_t cd_end = std::uint64_t{cd_offset} + cd_size;
  unsigned char h[central_size];
  for (unsigned i = 0; i < count; ++i) {
    if (pos + central_size > cd_end) return zip_problem(plat::Problem::zip_damaged, "central directory cut short");
    if (!read_exactly(source, pos, h, central_size, error)) return read_failed(error, "the archive ends early");
    if (u32(h) != central_signature) return zip_problem(plat::Problem::zip_damaged, "central directory entry expected");
    const std::size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
    // Checked before the name is read, so that no record reaches past the directory's stated end.
    if (pos + central_size + name_len + extra_len + comment_len > cd_end)
      return zip_problem(plat::Problem::zip_damaged, "central directory cut short");
    Entry e;
    e.name.resize(name_len);
    if (name_len && !read_exactly(source, pos + central_size, e.name.data(), name_len, error))
      return read_failed(error, "the archive ends early");
    const std::uint16_t flags = u16(h + 8);
    e.method = u16(h + 10);
    e.encrypted = (flags & 1) != 0;
    e.crc = u32(h + 16);
    e.packed_size = u32(h + 20);
    e.size = u32(h + 24);
    e.header_offset = u32(h + 42);
    if (e.packed_size == 0xffffffff || e.size == 0xffffffff || e.header_offset == 0xffffffff || u16(h + 34) == 0xffff)
      return zip_problem(plat::Problem::zip_unsupported, "ZIP64");
    if (u16(h + 34) != 0) return zip_problem(plat::Problem::zip_unsupported, "split archive");
    e.kind = kind_of(u16(h + 4), u32(h + 38), e.name);
    // A visitor that has seen enough ends the walk with zip_stopped, not with success; callers
    // must tell it from a real problem.
    if (!visit(e)) return zip_problem(plat::Problem::zip_stopped, e.name);
    pos += central_size + name_len + extra_len + comment_len;
  }
  return {};
}

// The sink gets its bytes before the final size and CRC checks, so what it took counts only once
// this returns ok.
plat::Result extract(plat::InputFile& source, const Entry& entry, std::uint64_t limit,
               const std::function<bool(const unsigned char*, std::size_t)>& sink) {
  if (entry.encrypted) return zip_problem(plat::Problem::zip_unsupported, "encrypted entry " + entry.name);
  if (entry.method != 0 && entry.method != 8)
    return zip_problem(plat::Problem::zip_unsupported, "compression method " + std::to_string(entry.method) + " of " + entry.name);
  if (entry.size > limit) return zip_problem(plat::Problem::zip_too_large, entry.name);
  plat::Result error;
  unsigned char h[local_size];
  if (!read_exactly(source, entry.header_offset, h, local_size, error)) return read_failed(error, "the archive ends early");
  if (u32(h) != local_signature) return zip_problem(plat::Problem::zip_damaged, "no local header for " + entry.name);
  // The lengths come from the local header, as its extra field may differ from the directory's.
  // With a header at 100, a name of 6 and no extra field, the data starts at 136. The sizes are
  // the directory's, since a local header may leave them zero.
  const std::uint64_t data_at = entry.header_offset + local_size + u16(h + 26) + u16(h + 28);
  if (data_at + entry.packed_size > source.size()) return zip_problem(plat::Problem::zip_damaged, "the archive ends within " + entry.name);

  std::vector<unsigned char> in(chunk), out(chunk);
  std::uint64_t produced = 0;
  uLong crc = crc32(0, nullptr, 0);
  // Counts, checks and passes on one piece of output.
  auto deliver = [&](const unsigned char* data, std::size_t n) -> plat::Result {
    // Both checks come before the sink is called: with 90 of 100 stated bytes delivered, a piece
    // of 20 is refused whole.
    if (produced + n > limit) return zip_problem(plat::Problem::zip_too_large, entry.name);
    if (produced + n > entry.size) return zip_problem(plat::Problem::zip_damaged, entry.name + " holds more than its stated size");
    produced += n;
    crc = crc32(crc, data, static_cast<uInt>(n));
    if (!sink(data, n)) return zip_problem(plat::Problem::zip_stopped, entry.name);
    return {};
  };
  std::uint64_t in_at = data_at, in_left = entry.packed_size;

  if (entry.method == 0) {
    if (entry.packed_size != entry.size) return zip_problem(plat::Problem::zip_damaged, entry.name + " is stored with two sizes");
    while (in_left > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in_left, chunk));
      if (!read_exactly(source, in_at, in.data(), n, error)) return read_failed(error, "the archive ends early");
      in_at += n;
      in_left -= n;
      if (plat::Result r = deliver(in.data(), n); r.failed()) return r;
    }
  } else {
    Inflater z;
    if (!z.ready) return zip_problem(plat::Problem::zip_damaged, "inflate could not start");
    for (;;) {
      if (z.zs.avail_in == 0) {
        if (in_left == 0) return zip_problem(plat::Problem::zip_damaged, entry.name + " ends before its compressed data does");
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in_left, chunk));
        if (!read_exactly(source, in_at, in.data(), n, error)) return read_failed(error, "the archive ends early");
        in_at += n;
        in_left -= n;
        // zlib reads from `in` directly, so the buffer is refilled only once all of it is used.
        z.zs.next_in = in.data();
        z.zs.avail_in = static_cast<uInt>(n);
      }
      z.zs.next_out = out.data();
      z.zs.avail_out = static_cast<uInt>(chunk);
      const int r = inflate(&z.zs, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && !(r == Z_BUF_ERROR && z.zs.avail_in == 0))
        return zip_problem(plat::Problem::zip_damaged, entry.name + " does not inflate");
      // Delivered before the end is tested, as the call that returns Z_STREAM_END may also have
      // produced the last bytes.
      if (plat::Result d = deliver(out.data(), chunk - z.zs.avail_out); d.failed()) return d;
      if (r == Z_STREAM_END) break;
    }
  }
  // Only a shortfall can show here; deliver has already refused any excess.
  if (produced != entry.size) return zip_problem(plat::Problem::zip_damaged, entry.name + " holds less than its stated size");
  if (crc != entry.crc) return zip_problem(plat::Problem::zip_crc_mismatch, entry.name);
  return {};
}

}  // namespace core::zip
