#include "callsign.hpp"

#include <algorithm>
#include <string>

#include "ascii.hpp"
namespace core {

namespace {

// The names DOS gives its devices: a file of that name, whatever its
// extension, is the device.
bool device_name(std::string_view s) {
  const std::string base = plat::upper(s.substr(0, s.find('.')));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

}  // namespace

bool valid_callsign(std::string_view s) {
  // A trailing dot is an empty extension to DOS: "abc." would be "abc", and "..." would be "..".
  if (s.empty() || s.size() > callsign_size - 1 || s.back() == '.' || device_name(s)) return false;
  for (unsigned char c : s) {
    // Printable ASCII only: bytes above 127 mean different letters in different code pages.
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("\"*+,/:;<=>?[\\]|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

bool player_dir_byte(unsigned char b) {
  return b != 0 && b != '\n' && b != '\r' && b != '/' && b != '\\' && b != ':';
}

std::string player_dir_name(std::string_view callsign) {
  // DOS drops trailing dots and blanks from a name: "Ace." and "Ace " are "Ace".
  std::size_t end = callsign.size();
  while (end > 0 && (callsign[end - 1] == '.' || callsign[end - 1] == ' ')) --end;
  return std::string(callsign.substr(0, end));
}

bool usable_stored_callsign(std::string_view s) {
  if (s.empty() || s.size() > callsign_size - 1) return false;
  // It names the player's directory inside "history": nothing that leads
  // elsewhere (a separator, a drive, a device), and nothing that would
  // break a line of the journal.
  if (!std::all_of(s.begin(), s.end(), [](char c) { return player_dir_byte(static_cast<unsigned char>(c)); }))
    return false;
  const std::string dir = player_dir_name(s);
  return !dir.empty() && !device_name(dir);
}

plat::Result read_callsign(const GameDir& game, std::optional<std::string>& callsign) {
  callsign.reset();
  plat::Result unsure;
  const std::string rel = game.resolve("callsign.", unsure);
  plat::Result error;
  const plat::EntryKind kind = game.fs().entry_kind(rel, error);
  if (kind == plat::EntryKind::unknown) return failure(plat::Problem::callsign_unreadable, rel, error);
  if (kind == plat::EntryKind::missing) {
    // Not there under this spelling; under another, unseen, it may be.
    if (unsure.failed()) return failure(plat::Problem::callsign_unreadable, rel, unsure);
    return {};
  }
  if (!game.fs().may_write(rel)) return {};  // read for update, or not at all
  std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error);
  if (!f) return error.kind == plat::ErrorKind::not_found ? plat::Result{} : failure(plat::Problem::callsign_unreadable, rel, error);
  char field[callsign_size];
  long long got = f->read_full(field, sizeof field, error);
  if (got < 0) return failure(plat::Problem::callsign_unreadable, rel, error);
  std::string_view held(field, static_cast<std::size_t>(got));
  std::size_t nul = held.find('\0');
  if (nul == std::string_view::npos) return {};
  std::string stored(held.substr(0, nul));
  if (usable_stored_callsign(stored)) callsign = std::move(stored);
  return {};
}

std::optional<std::string> read_callsign(const GameDir& game) {
  std::optional<std::string> callsign;
  read_callsign(game, callsign);
  return callsign;
}

plat::Result write_callsign(const GameDir& game, const std::string& callsign) {
  plat::Result why;
  std::optional<std::string> target = game.resolve_for_writing("callsign.", why);
  if (!target) return failure(plat::Problem::cannot_write, game.resolve("callsign."), why);
  char field[callsign_size] = {};
  callsign.copy(field, callsign_size - 1);
  plat::sweep_stale_temporaries(game.fs(), *target);
  plat::ReplaceFile out(game.fs(), *target);
  if (!out.write(field, sizeof field)) return failure(plat::Problem::cannot_write, *target, out.error());
  return publish(game, out);
}

}  // namespace core
