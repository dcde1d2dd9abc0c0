// A file system held in memory for the unit tests: a game directory of a
// few files built in a line or two, failures injected at the Nth call of a
// given kind (the 3rd write, any rename of a path), and a power cut that
// drops everything not yet flushed.
//
// What is durable follows the POSIX rules the tools are written for: a
// file's data after its sync, a directory's entries (names, renames,
// removals) after that directory is flushed. A power cut leaves exactly the
// durable state; until restart() every call then fails and changes nothing,
// as if the program had died at that point. A disk may also write a
// directory's entries in any order: a cut can be made to lose one unflushed
// entry alone and keep all the others, later ones included. A directory is
// one object: a rename not yet durable in either of its directories leaves
// it, with all it holds, under its old name; one durable in both, or in the
// one it went to, under the new.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.hpp"

namespace memfs {

// stat: entry_kind, can_enter and find_entry, which answer "could not look"
// when it fails. read: each read of an open file (read and read_at).
enum class Op { open_input, create, write, sync, rename, remove, mkdir, list, flush, lock, stat, read };

class MemFs final : public plat::FileSystem {
 public:
  // Building a fixture; every parent directory is made on the way.
  void put(const std::string& rel, const std::string& data);
  void mkdir(const std::string& rel);
  void set_read_only(const std::string& rel, bool read_only = true);
  // Makes everything durable, as a fixture that has sat on the disk.
  void sync_all();

  // The files and directories as they are now: a file's path to its bytes,
  // a directory's path with a "/" after it to "".
  std::map<std::string, std::string> snapshot() const;
  std::string read(const std::string& rel) const;

  // The `nth` call (from 1) of kind `op` whose path contains `path` fails
  // with an error of `kind`; with `cut`, the power goes instead.
  void fail_at(Op op, int nth, plat::ErrorKind kind, std::string path = {});
  void cut_at(Op op, int nth, std::string path = {});
  void power_cut();
  void restart() { dead_ = false; }
  // The next power cut loses only the entry `rel`, if it is unflushed: it
  // is as its directory last had it on disk, while every other entry
  // changed since its directory's flush reaches the disk as it stands.
  void lose_only(std::string rel) { lose_only_ = std::move(rel); }
  // The entries the last power cut found unflushed (temporaries aside),
  // each a candidate for lose_only() in a run that cuts at the same point.
  const std::vector<std::string>& unflushed_at_cut() const { return unflushed_; }
  // How many injected failures (and cuts) have happened.
  int fired() const { return fired_; }
  // Where fired() goes when the file system does, for a test that hands it
  // to an owner that may drop it (an archive pack drops it once unpacked).
  int* fired_into = nullptr;
  ~MemFs() override {
    if (fired_into) *fired_into = fired_;
  }
  // The path of the last call that failed by injection, for messages.
  const std::string& fired_at() const { return fired_at_; }
  bool dead() const { return dead_; }

  // plat::FileSystem
  const std::string& path() const override { return path_; }
  using plat::FileSystem::can_enter;
  using plat::FileSystem::entry_kind;
  plat::EntryKind entry_kind(const std::string& rel, plat::Result& why) override;
  std::optional<std::string> find_entry(const std::string& dir, std::string_view want, plat::Result& unlisted) override;
  bool can_enter(const std::string& rel, plat::Result& why) override;
  bool list(const std::string& rel, std::vector<std::string>& names, plat::Result& error) override;
  plat::Result replaceable(const std::string& rel) override;
  std::unique_ptr<plat::InputFile> open_input(const std::string& rel, plat::Result& error) override;
  std::unique_ptr<plat::OutputFile> create_exclusive(const std::string& rel, const std::string& like,
                                                     plat::Result& error) override;
  bool make_directory(const std::string& rel, plat::Result& error) override;
  bool rename_noreplace(const std::string& from, const std::string& to, plat::Result& error) override;
  bool rename_replace(const std::string& from, const std::string& to, plat::Result& error) override;
  bool remove_file(const std::string& rel, plat::Result& error) override;
  bool remove_directory(const std::string& rel, plat::Result& error) override;
  bool flush_directory(const std::string& rel, plat::Result& error) override;
  // What is left of the capacity set_capacity() gave (the live files' bytes
  // taken off); without one, plenty.
  bool free_space(std::uint64_t& bytes, plat::Result& error) override;
  void set_capacity(std::uint64_t bytes) { capacity_ = bytes; }
  std::unique_ptr<plat::Lock> lock_file(const std::string& rel, bool create, bool shared, LockResult& result,
                                        plat::Result& error) override;

  struct Inode {
    std::string data;
    std::string synced;  // what a power cut leaves of the data
    bool read_only = false;
  };
  struct Entry {
    bool dir = false;
    std::shared_ptr<Inode> inode;  // files only
    std::uint64_t dir_id = 0;      // directories: the one object a rename moves
  };
  // False (error set) when this call is to fail or the power is gone.
  bool pass(Op op, const std::string& rel, plat::Result& error);
  void drop_live(const std::string& rel, const std::shared_ptr<Inode>& inode);

 private:
  struct Fault {
    Op op;
    int nth;
    plat::ErrorKind kind;
    std::string path;
    bool cut;
    int seen = 0;
  };
  std::string path_ = "memory";
  std::map<std::string, Entry> live_, durable_;
  std::vector<Fault> faults_;
  bool dead_ = false;
  std::string lose_only_;
  std::vector<std::string> unflushed_;
  int fired_ = 0;
  std::string fired_at_;
  bool locked_ = false;
  std::uint64_t next_dir_id_ = 0;
  std::optional<std::uint64_t> capacity_;
  friend class MemLock;

  bool is_dir(const std::string& rel) const;
};

}  // namespace memfs
