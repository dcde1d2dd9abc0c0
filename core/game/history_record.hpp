// What installing one mission into a slot writes, and where it may go.
//
// A history record is the template "history\data.wsg" (its first 7196
// bytes) with the slot number at offset 40 and the source mission's title
// from offset 944. A source mission "s<n>.mis" carries its title's length
// as a big-endian number at 140 (the game reads its low byte, signed, at
// 143) and the title at 144.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamedir.hpp"

namespace core {

// The history template in "history", which every record starts from.
constexpr const char* template_name = "data.wsg";
constexpr std::size_t record_size = 7196;
constexpr std::size_t mission_head_size = 144 + 127;  // through the longest title

// A history record for `slot`: the template with the slot number and the
// title of the source mission whose first `got` bytes are `head`; a file too
// short for its title gives only the bytes it holds.
void make_record(unsigned char* record, const std::vector<unsigned char>& templ, std::int32_t slot,
                 const unsigned char* head, std::size_t got);

// The title a source mission's head carries, its bytes as they stand.
std::string head_title(const unsigned char* head, std::size_t got);

// The title a history record carries (its first `got` bytes at `record`),
// its bytes as they stand, up to its NUL.
std::string record_title(const unsigned char* record, std::size_t got);

// Whether a history record (its first `got` bytes) carries the title of the
// source mission whose first `head_got` bytes are `head`, as make_record
// copies it; never for a mission without a title.
bool carries_title(const unsigned char* record, std::size_t got, const unsigned char* head, std::size_t head_got);

// The file name of slot `slot`'s history record: "<slot>.wsg".
std::string record_file_name(std::int32_t slot);

// Where the next mission goes when the name table counts `count` entries
// and has `reserve` zero bytes at its append position: past the placeholder slots from
// `count` on (each takes "q" and a terminator), into the next mission slot,
// its name and a terminator after them.
struct Placement {
  std::int32_t slot = 0;            // the mission slot
  std::size_t placeholders = 0;     // placeholder slots passed on the way
  std::uint64_t table_bytes = 0;    // what the name table takes, terminators included
};
// plat::Problem::none, no_slot or no_room (naming the name table).
plat::Result place_next(std::int32_t count, std::size_t name_size, std::uint64_t reserve, Placement& at);

// The longest entry a reserve of `reserve` zero bytes can take, its
// terminator aside: what the player is shown as the room left.
inline std::uint64_t longest_entry(std::uint64_t reserve) { return reserve > 0 ? reserve - 1 : 0; }

}  // namespace core
