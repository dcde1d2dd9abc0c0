// The player's callsign and the callsign file "callsign.": 20 bytes, the
// callsign's characters, a NUL and filler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gamedir.hpp"

namespace core {

constexpr std::size_t callsign_size = 20;  // 19 characters and the NUL

// Whether `s` can be a callsign: it names the player's directory inside
// "history", so it has to be a name DOS can use: 1 to 19 printable ASCII
// characters, none that DOS refuses in names (blank " * + , / : ; < = > ? [ \ ] |),
// not a DOS device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
// without an extension), not ending in a dot.
bool valid_callsign(std::string_view s);

// Whether a stored callsign can be used as it is: whatever the DOS tool
// could have written (a trailing dot or blank, control bytes, the code
// page's letters 0x80-0xFF), as long as it names a directory inside
// "history" and nothing else: no "/", "\" or ":", no line break, not
// only dots and blanks, not a DOS device name. A stored callsign is never
// replaced for failing the stricter rule above, which is for new ones.
bool usable_stored_callsign(std::string_view s);

// The name of the player's directory inside "history": the callsign as DOS
// names a directory after it, trailing dots and blanks dropped.
std::string player_dir_name(std::string_view callsign);

// Whether `b` may be part of the name of a player's directory: any byte
// but NUL, a line break and what leads elsewhere ("/", "\\", ":").
bool player_dir_byte(unsigned char b);

// The stored callsign in `callsign`, or nothing when the file is missing,
// may not be written (it is read for update or not at all) or holds no
// usable callsign. Fails with callsign_unreadable, and the reason, when the
// file is there but cannot be looked at or read: such a callsign is never
// taken for none, so it is never written over.
plat::Result read_callsign(const GameDir& game, std::optional<std::string>& callsign);
// The same, with an unreadable callsign as none.
std::optional<std::string> read_callsign(const GameDir& game);

// Writes the 20-byte image of the callsign field.
plat::Result write_callsign(const GameDir& game, const std::string& callsign);

}  // namespace core
