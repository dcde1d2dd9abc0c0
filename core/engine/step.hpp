// The one way a game directory changes: a step.
//
// A step is planned whole (each target and its new bytes, each removal),
// staged (every new file written beside its target and made durable, every
// removal checked: the file may go, its directory allows it), recorded in
// the journal by its caller, and then published in the order its caller
// gives, each group's directories flushed once before the next group:
// what a table names before the table; for an undo the tables before the
// removals. A step dropped before publishing leaves nothing anyone can see:
// its temporaries go with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "digest.hpp"
#include "gamedir.hpp"

namespace core {

// Where a step moves a file aside, in its own directory, for the moment
// between its check and its removal: ".<name>.kst-aside", a name of the
// tools' own, which no sweep of temporaries takes.
constexpr const char* aside_tag = ".kst-aside";
std::string aside_name(const std::string& path);

// Before a step is staged: whether the disk that holds the game directory
// has the `bytes` it will write (its new files and the tables) free. When
// not, Problem::no_disk_space with both figures, and nothing is written. A
// system that cannot tell lets the step go on: its first write that fails
// still takes it back whole.
plat::Result room_on_disk(const GameDir& game, std::uint64_t bytes);

class Step {
 public:
  explicit Step(const GameDir& game) : game_(game) {}
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  // Publishing order: a lower group is published, and durable, before a
  // higher one starts.
  enum Group { files = 0, tables = 1, removals = 2, directories = 3 };

  // A new file for the target `path` (as spelt on disk), written by the
  // caller through the returned file and published in `group`; nullptr with
  // the problem in `o` when no temporary can be made beside it or the
  // target may not be replaced.
  plat::ReplaceFile* stage(const std::string& path, Group group, plat::Result& o, const std::string& like = {});
  // Stages the new file `path` holding `size` bytes at `data`; `digest` gets
  // what it holds.
  plat::Result stage_bytes(const std::string& path, Group group, const void* data, std::size_t size, Digest* digest);
  // Stages a copy of the file `from`, whole, with the mode `from` has.
  // With `holds`, the file it replaces goes as stage_removal() says.
  plat::Result stage_copy(const std::string& from, const std::string& path, Group group,
                     std::vector<Digest> holds = {});
  // A file to remove in the group `removals`, checked now: its directory
  // must let it go (on Windows: no other program holds it open). With
  // `holds`, what it holds is checked once more as it goes, in one act with
  // the removal: it is first renamed aside (aside_name()), looked at where
  // it lies, and removed only when it holds one of `holds`; otherwise it
  // goes back to its place, as it stands (left()). A file the game writes
  // meanwhile is never lost.
  plat::Result stage_removal(const std::string& path, std::vector<Digest> holds = {});
  // A directory to remove, last, when it is empty by then; checked now: its
  // parent must let it go.
  plat::Result stage_directory_removal(const std::string& path);

  // Makes every staged file durable. After it only the renames can fail.
  plat::Result finish();
  // Publishes a group: renames over the targets, removals, in the order
  // staged; then flushes each directory touched. Tables are flushed one by
  // one, so that none reaches the disk before the one staged ahead of it. A
  // problem stops it there.
  plat::Result publish(Group group);
  // Whether anything was put in place yet.
  bool published_any() const { return published_any_; }
  // Whether the last publish() made every rename and only a directory's
  // flush failed: what it renamed stands, though a power cut may yet take it.
  bool only_flush_failed() const { return only_flush_failed_; }
  // Files that held something else when their turn came: left as they
  // stand (plat::Problem::left_as_is).
  const std::vector<plat::Result>& left() const { return left_; }
  void clear_left() { left_.clear(); }
  // Drops what is staged and not published: the temporaries go.
  void discard();
  // The file the last change staged replaces goes only when it holds one
  // of `holds`, checked in one act with its replacement (see
  // stage_removal()); otherwise it stays as it stands (left()).
  void check_as_it_goes(std::vector<Digest> holds) {
    if (!changes_.empty()) changes_.back().holds = std::move(holds);
  }
  // How many changes are staged; discard_from(n) drops those staged after
  // the first n (their temporaries go), before anything is published.
  std::size_t staged() const { return changes_.size(); }
  void discard_from(std::size_t n) {
    if (n < changes_.size()) changes_.resize(n);
  }

 private:
  struct Change {
    Group group;
    std::string path;
    std::unique_ptr<plat::ReplaceFile> file;  // nullptr: a removal
    std::vector<Digest> holds;  // what the file it replaces or removes may hold
  };
  const GameDir& game_;
  std::vector<Change> changes_;
  std::vector<plat::Result> left_;
  // Replaces or removes the file of `c` in one act with its check (see
  // stage_removal()); false with `problem` set when something failed.
  bool checked_change(Change& c, plat::Result& problem);
  bool published_any_ = false;
  bool only_flush_failed_ = false;
};

}  // namespace core
