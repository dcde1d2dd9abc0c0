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
// could have written, a name of bytes DOS allows in a directory name (the
// code page's letters 0x80-0xFF included). A stored callsign is never
// replaced for failing the stricter rule above, which is for new ones.
bool usable_stored_callsign(std::string_view s);

// The stored callsign, or nothing when the file is missing, cannot be opened
// for update, or holds no usable callsign.
std::optional<std::string> read_callsign(const GameDir& game);

// Writes the 20-byte image of the callsign field.
Outcome write_callsign(const GameDir& game, const std::string& callsign);

}  // namespace core
