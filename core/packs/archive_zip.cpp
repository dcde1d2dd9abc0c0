// The .zip reader of the archive readers: the program's own (zipread.hpp).
#include "unpacker.hpp"

#include "zipread.hpp"

namespace core {

// Two passes: the listing only collects the wanted entries, so a pack with too many is refused
// before the first begin; then each entry goes through begin, put and done in listed order.
plat::Result read_zip(plat::InputFile& file, Unpacker& unpacker) {
  std::vector<zip::Entry> entries;
  plat::Result failed;
  plat::Result listed = zip::list(file, [&](const zip::Entry& e) {
    std::string path, used;
    if (!Unpacker::wanted(e.name, e.kind == zip::Kind::regular, path, used)) {
      if (e.kind != zip::Kind::directory) unpacker.passed_over(e.name, e.kind == zip::Kind::regular);
      return true;
    }
    // Tested before the push: with pack_files_max entries held, the next wanted one ends the
    // listing.
    if (entries.size() >= pack_files_max) {
      failed = pack_problem(plat::Problem::pack_too_many, e.name);
      return false;
    }
    entries.push_back(e);
    return true;
  });
  // Comes before the test of `listed`, so that the callback's own refusal is returned, whatever
  // the listing makes of being stopped.
  if (failed.failed()) return failed;
  auto unreadable = [](const plat::Result& r) -> plat::Result {
    switch (r.problem) {
      case plat::Problem::zip_crc_mismatch: return pack_problem(plat::Problem::pack_unreadable, "CRC mismatch in " + r.detail);
      case plat::Problem::zip_unsupported: return pack_problem(plat::Problem::pack_unreadable, "unsupported: " + r.detail);
      case plat::Problem::zip_read_failed: return pack_problem(plat::Problem::pack_unreadable, r.detail, r);
      default: return pack_problem(plat::Problem::pack_unreadable, r.detail);
    }
  };
  if (listed.failed()) return unreadable(listed);
  for (const zip::Entry& e : entries) {
    std::string path, used;
    // The list holds only the entries, so begin's path and used name are worked out again.
    Unpacker::wanted(e.name, true, path, used);
    if (plat::Result o = unpacker.begin(path, used, e.size); o.failed()) return o;
    plat::Result r = zip::extract(file, e, unpacker.room(), [&](const unsigned char* data, std::size_t n) {
      // The callback can only answer go on or stop; `failed` keeps the reason for the zip_stopped
      // case below.
      failed = unpacker.put(data, n);
      return failed.ok();
    });
    if (r.problem == plat::Problem::zip_stopped) return failed;
    if (r.problem == plat::Problem::zip_too_large) return unpacker.too_large();
    if (r.failed()) return unreadable(r);
    if (plat::Result o = unpacker.done(); o.failed()) return o;
  }
  return {};
}

}  // namespace core
