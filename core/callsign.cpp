/*
 * Checks, reads and writes the callsign kept in a fixed 20-byte field. The reader passes what it
 * finds through the same name check that new callsigns get; the writer stores what it is handed
 * without checking it.
 */
#include "callsign.hpp"

namespace core {

bool valid_callsign(std::string_view s) {
  // A trailing dot is an empty extension to DOS: "abc." would be "abc", and "..." would be "..".
  if (s.empty() || s.size() > callsign_size - 1 || s.back() == '.') return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
    if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::optional<std::string> read_callsign(const GameDir& game) {
  const std::string rel = game.resolve("callsign.");
  if (!plat::may_write(game.root(), rel)) return std::nullopt;  // read for update, or not at all
  plat::SysError error = 0;
  std::unique_ptr<plat::InputFile> f = plat::InputFile::open(game.root(), rel, error);
  if (!f) return std::nullopt;
  char field[callsign_size];
  long long got = f->read_full(field, sizeof field, error);
  if (got < 0) return std::nullopt;
  // A file shorter than 20 bytes is accepted as long as a NUL lies within the bytes read; whatever
  // follows that NUL is ignored.
  std::string_view held(field, static_cast<std::size_t>(got));
  std::size_t nul = held.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string callsign(held.substr(0, nul));
  if (!valid_callsign(callsign)) return std::nullopt;
  return callsign;
}

Outcome write_callsign(const GameDir& game, const std::string& callsign) {
  std::optional<std::string> target = game.resolve_for_writing("callsign.");
  if (!target) return failure(Problem::cannot_write, game.resolve("callsign."));
  // The zeroed field and the 19-character limit keep the last byte NUL, which read_callsign needs:
  // "Mav" becomes 3 characters and 17 zeros.
  char field[callsign_size] = {};
  callsign.copy(field, callsign_size - 1);
  plat::ReplaceFile out(game.root(), *target);
  if (out.write(field, sizeof field) && out.commit()) return {};
  return failure(Problem::cannot_write, *target, out.error());
}

}  // namespace core
