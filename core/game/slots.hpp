// The game's mission slots 0 to 64: each slot's mission file name in
// "mission", and whether it is a placeholder slot (the intro and the episode
// entries, which get a "q" in the name table and nothing else).
#pragma once

#include <cstdint>

namespace core {

constexpr std::int32_t first_slot = 0;
constexpr std::int32_t last_slot = 64;

struct Slot {
  const char* file;  // spelt exactly so; placeholder slots' names are never used
  bool placeholder;
};

constexpr bool P = true, M = false;
constexpr Slot slot_table[last_slot + 1] = {
    {"INTRO.mis", P},     {"Episode1.mis", P}, {"a1.mis", M},   {"a1a.mis", M},  {"a2a.mis", M},
    {"a2b.mis", M},       {"a3.mis", M},       {"Episode2.mis", P}, {"b1.mis", M},  {"b1a.mis", M},
    {"b2.mis", M},        {"b2a.mis", M},      {"b3a.mis", M},  {"b3b.mis", M},  {"b4.mis", M},
    {"Episode3.mis", P},  {"c1.mis", M},       {"c2a.mis", M},  {"c2b.mis", M},  {"c2aa.mis", M},
    {"c2ab.mis", M},      {"c2ac.mis", M},     {"c3a.mis", M},  {"c3b.mis", M},  {"Episode4.mis", P},
    {"d1.mis", M},        {"d2.mis", M},       {"d3.mis", M},   {"d4a.mis", M},  {"d4b.mis", M},
    {"d5.mis", M},        {"Episode5.mis", P}, {"E1.mis", M},   {"e1a.mis", M},  {"e2.mis", M},
    {"e2a.mis", M},       {"e3a.mis", M},      {"e3b.mis", M},  {"e4a.mis", M},  {"e4b.mis", M},
    {"episode6.mis", P},  {"f1.mis", M},       {"f2.mis", M},   {"f3.mis", M},   {"f4.mis", M},
    {"f5a.mis", M},       {"f5b.mis", M},      {"f6a.mis", M},  {"f6b.mis", M},  {"episode6b.mis", P},
    {"g1.mis", M},        {"g2.mis", M},       {"g3.mis", M},   {"g4.mis", M},   {"g5.mis", M},
    {"g6.mis", M},        {"g7.mis", M},       {"g8.mis", M},   {"episode7.mis", P}, {"h1a.mis", M},
    {"h1b.mis", M},       {"h2a.mis", M},      {"h2b.mis", M},  {"h3.mis", M},   {"h4.mis", M},
};

// The mission file name of `slot` (first_slot to last_slot).
constexpr const char* mis(std::int32_t slot) { return slot_table[slot].file; }

constexpr bool placeholder(std::int32_t slot) {
  return slot >= first_slot && slot <= last_slot && slot_table[slot].placeholder;
}

}  // namespace core
