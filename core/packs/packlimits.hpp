// The limits a mission pack must keep, and how its problems are told.
// Below both the pack readers (pack.hpp) and their layout rules
// (packlayout.hpp), so that neither includes the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gamedir.hpp"

namespace core {

constexpr std::uint64_t pack_entry_max = std::uint64_t{64} << 20;
constexpr std::uint64_t pack_total_max = std::uint64_t{1} << 30;
constexpr int pack_missions = 128;  // s0.mis to s127.mis
constexpr std::size_t pack_files_max = 1024;  // entries with a used name, anywhere in an archive
// A .zip's central directory, which is read whole into memory (each of its
// entries takes a few times its size there).
constexpr std::uint64_t pack_directory_max = std::uint64_t{16} << 20;

// What opening a pack found: ok, or `problem` (one of the plat::Problem::pack_
// values) with `detail` and `other` saying what was found where, and the
// system's error of `cause` where a call failed.
plat::Result pack_problem(plat::Problem problem, std::string detail, const plat::Result& cause = {}, std::string other = {});

}  // namespace core
