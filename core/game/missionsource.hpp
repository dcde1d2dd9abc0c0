// Where an install reads its install list "s0.dat" and the source missions
// "s<n>.mis": the game directory itself, or a mission pack (packs/pack.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gamedir.hpp"

namespace core {

// Where an install reads the install list and the source missions.
class InstallSource {
 public:
  virtual ~InstallSource() = default;
  // Opens the file of the fixed DOS name `name` ("s0.dat", "s3.mis"), found
  // without regard to case; `rel` gets its path as messages show it.
  virtual std::unique_ptr<plat::InputFile> open(const std::string& name, std::string& rel,
                                                plat::Result& error) = 0;
  // False only when no source mission s<m>.mis with m >= n is there, so
  // that the list's further names cannot install anything.
  virtual bool may_hold_from(std::int32_t n) { return n >= 0; }
};

// The files of a directory: the game directory, or a pack unpacked or kept as one.
class DirectorySource final : public InstallSource {
 public:
  explicit DirectorySource(const GameDir& dir) : dir_(dir) {}
  std::unique_ptr<plat::InputFile> open(const std::string& name, std::string& rel, plat::Result& error) override {
    rel = dir_.resolve(name);
    return dir_.fs().open_input(rel, error);
  }
  bool may_hold_from(std::int32_t n) override;

 private:
  const GameDir& dir_;
  std::optional<std::int32_t> highest_;  // the highest source number present, once listed
  bool listed_ = false;
};

}  // namespace core
