/*
 * Builds history records in a buffer, takes titles back out of mission heads and records, and
 * picks the slot for the next mission. Titles in a mission head are measured by title_size, so
 * what make_record copies is what carries_title compares. The functions open no files: the caller
 * passes the bytes along with how many were read.
 */
#include "history_record.hpp"

#include <algorithm>
#include <cstdio>

#include "bytes.hpp"
#include "install_list.hpp"
#include "slots.hpp"
#include "strtable.hpp"

namespace core {

namespace {

constexpr std::size_t record_slot_offset = 40;
constexpr std::size_t record_title_offset = 944;
constexpr std::size_t title_length_offset = 143;  // low byte of the big-endian length at 140
constexpr std::size_t title_offset = 144;
constexpr std::size_t title_max = 127;

// The bytes of the title in `head`: its length is the signed byte at 143.
std::size_t title_size(const unsigned char* head, std::size_t got) {
  if (got <= title_length_offset) return 0;
  // Bytes from 128 up turn negative and count as no title, so a length is at most 127.
  const int n = static_cast<signed char>(head[title_length_offset]);
  // With got 150 and a length of 10, have is 6 and the title is cut to 6 bytes.
  const std::size_t have = got > title_offset ? got - title_offset : 0;
  return std::min<std::size_t>(n > 0 ? static_cast<std::size_t>(n) : 0, have);
}

}  // namespace

void make_record(unsigned char* record, const std::vector<unsigned char>& templ, std::int32_t slot,
                 const unsigned char* head, std::size_t got) {
  // Must come first, since the slot and title overwrite parts of the template.
  std::copy(templ.begin(), templ.end(), record);
  put_le32(record + record_slot_offset, static_cast<std::uint32_t>(slot));
  std::copy_n(head + title_offset, title_size(head, got), record + record_title_offset);
}

std::string head_title(const unsigned char* head, std::size_t got) {
  return std::string(reinterpret_cast<const char*>(head + title_offset), title_size(head, got));
}

std::string record_title(const unsigned char* record, std::size_t got) {
  if (got <= record_title_offset) return {};
  const std::size_t end = std::min(got, record_title_offset + title_max);
  const auto* from = reinterpret_cast<const char*>(record + record_title_offset);
  // The search stops at end, so a title without a NUL gives at most 127 bytes.
  const std::size_t n = std::find(from, from + (end - record_title_offset), '\0') - from;
  return std::string(from, n);
}

bool carries_title(const unsigned char* record, std::size_t got, const unsigned char* head, std::size_t head_got) {
  const std::size_t n = title_size(head, head_got);
  // The size check runs first and keeps std::equal within the bytes read.
  return n > 0 && got >= record_title_offset + n &&
         std::equal(head + title_offset, head + title_offset + n, record + record_title_offset);
}

std::string record_file_name(std::int32_t slot) {
  char name[32];
  std::snprintf(name, sizeof name, "%ld.wsg", static_cast<long>(slot));
  return name;
}

plat::Result place_next(std::int32_t count, std::size_t name_size, std::uint64_t reserve, Placement& at) {
  if (count < first_slot || count > last_slot) return failure(plat::Problem::no_slot, {});
  // A count of 0 passes placeholder slots 0 and 1 and lands on slot 2; a 5-byte name then takes 2
  // * 2 + 5 + 1 = 10 bytes. The loop ends because placeholder is false past last_slot.
  std::size_t passed = 0;
  while (placeholder(count + static_cast<std::int32_t>(passed))) ++passed;
  const std::int32_t slot = count + static_cast<std::int32_t>(passed);
  if (slot > last_slot) return failure(plat::Problem::no_slot, {});
  // "q" and a terminator for each placeholder, then the name and its
  // terminator: an empty name too takes a zero byte of the reserve.
  const std::uint64_t bytes = 2 * passed + name_size + 1;
  if (bytes > reserve) {
    plat::Result o = failure(plat::Problem::no_room, {}, {}, name_table.shortname);
    o.needed = bytes;
    o.left = reserve;
    return o;
  }
  at = {slot, passed, bytes};
  return {};
}

}  // namespace core
