/*
 * Keeps a file system as two maps from path to entry: live_, as the running program sees it, and
 * durable_, as the disk holds it. File bytes sit in inodes shared by both maps and by open files,
 * the synced bytes beside the current ones. An operation that can be made to fail goes through
 * MemFs::pass first, which counts it against the injected faults and may cut the power. Syncing a
 * file and flushing a directory carry contents and names over to the durable side separately.
 * power_cut rebuilds live_ from that side, and pass then refuses every call until restart().
 */
#include "memfs.hpp"

#include <algorithm>
#include <set>

namespace memfs {

namespace {

using plat::Result;
using plat::ErrorKind;

std::string parent(const std::string& rel) { return plat::parent_path(rel); }

// The call of the seam that is under way, for the errors it reports: set
// by MemFs::pass, which every call goes through first.
plat::Call current_call = plat::Call::none;

plat::Call call_of(Op op) {
  switch (op) {
    case Op::open_input: return plat::Call::open;
    case Op::create: return plat::Call::create;
    case Op::write: return plat::Call::write;
    case Op::sync: return plat::Call::fsync;
    case Op::rename: return plat::Call::rename;
    case Op::remove: return plat::Call::remove;
    case Op::mkdir: return plat::Call::mkdir;
    case Op::list: return plat::Call::list;
    case Op::flush: return plat::Call::fsync;
    case Op::lock: return plat::Call::lock;
    case Op::stat: return plat::Call::stat;
    case Op::read: return plat::Call::read;
  }
  return plat::Call::none;
}

// Returns false so that a caller can fail in one statement; those that return a pointer add ",
// nullptr". It reads current_call, so pass must have run first in the same operation.
bool fail(Result& error, ErrorKind kind) {
  error = plat::system_error(kind, 0, current_call);
  return false;
}

// Holds the inode, not the path, so reading goes on after the file is renamed, replaced or
// removed. rel_ serves only to match faults.
class MemInput final : public plat::InputFile {
 public:
  MemInput(MemFs& fs, std::string rel, std::shared_ptr<MemFs::Inode> inode)
      : fs_(fs), rel_(std::move(rel)), inode_(std::move(inode)), size_(inode_->data.size()) {}
  long long read(void* data, std::size_t size, Result& error) override {
    const long long n = read_at(at_, data, size, error);
    // Neither a failure (-1) nor the end (0) moves the position. A 10-byte file read 4 bytes at a
    // time gives 4, 4, 2, 0.
    if (n > 0) at_ += static_cast<std::uint64_t>(n);
    return n;
  }
  long long read_at(std::uint64_t offset, void* data, std::size_t size, Result& error) override {
    if (!fs_.pass(Op::read, rel_, error)) return -1;
    const std::string& d = inode_->data;
    if (offset >= d.size()) return 0;
    // The check above keeps this subtraction from wrapping. With 10 bytes, offset 8 and size 4, n
    // is 2.
    const std::size_t n = std::min<std::size_t>(size, d.size() - static_cast<std::size_t>(offset));
    std::copy_n(d.data() + offset, n, static_cast<char*>(data));
    return static_cast<long long>(n);
  }
  std::uint64_t size() const override { return size_; }

 private:
  MemFs& fs_;
  std::string rel_;
  std::shared_ptr<MemFs::Inode> inode_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
};

// Writes go straight into the shared inode, so readers see them at once. There is no position:
// write appends at the current end whatever write_at did, so "abc", then "X" at 1, then "d" gives
// "aXcd". An injected failure comes before any byte is stored.
class MemOutput final : public plat::OutputFile {
 public:
  MemOutput(MemFs& fs, std::string rel, std::shared_ptr<MemFs::Inode> inode)
      : fs_(fs), rel_(std::move(rel)), inode_(std::move(inode)) {}
  bool write(const void* data, std::size_t size, Result& error) override {
    if (!fs_.pass(Op::write, rel_, error)) return false;
    inode_->data.append(static_cast<const char*>(data), size);
    return true;
  }
  bool write_at(std::uint64_t offset, const void* data, std::size_t size, Result& error) override {
    if (!fs_.pass(Op::write, rel_, error)) return false;
    std::string& d = inode_->data;
    // A gap is filled with zero bytes: 2 bytes written at offset 5 of a 3-byte file make 7, with
    // bytes 3 and 4 zero.
    if (d.size() < offset + size) d.resize(static_cast<std::size_t>(offset + size));
    std::copy_n(static_cast<const char*>(data), size, d.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
  }
  bool sync_and_close(Result& error) override {
    if (!fs_.pass(Op::sync, rel_, error)) return false;
    // Only the contents become durable here. The name needs flush_directory on its parent, or a
    // cut loses the file all the same.
    inode_->synced = inode_->data;
    return true;
  }
  void discard() override {
    // After a cut nothing is tidied up, as a program that died could not do it; what the disk kept
    // stays for the next run to find.
    if (!fs_.dead()) fs_.drop_live(rel_, inode_);
  }

 private:
  MemFs& fs_;
  std::string rel_;
  std::shared_ptr<MemFs::Inode> inode_;
};

}  // namespace

// Stands outside the unnamed namespace because the friend declaration in MemFs names
// memfs::MemLock. The one flag covers the whole file system, whichever path was locked, and the
// lock must not outlive its MemFs.
class MemLock final : public plat::Lock {
 public:
  explicit MemLock(MemFs& fs) : fs_(fs) { fs_.locked_ = true; }
  ~MemLock() override { fs_.locked_ = false; }

 private:
  MemFs& fs_;
};

// ---------------------------------------------------------------------------
// Fixtures and faults

void MemFs::mkdir(const std::string& rel) {
  // The root is the empty path and is never stored, so the recursion ends there or at the first
  // directory that exists.
  if (rel.empty() || is_dir(rel)) return;
  mkdir(parent(rel));
  live_[rel] = Entry{true, nullptr, ++next_dir_id_};
}

// Bypasses pass, so fixtures use up no fault counts. The new inode has nothing synced: without
// sync_all() a cut loses the file.
void MemFs::put(const std::string& rel, const std::string& data) {
  mkdir(parent(rel));
  auto inode = std::make_shared<Inode>();
  inode->data = data;
  live_[rel] = Entry{false, inode};
}

// The path must name a live file: at() throws for a missing one, and a directory has no inode.
void MemFs::set_read_only(const std::string& rel, bool read_only) { live_.at(rel).inode->read_only = read_only; }

void MemFs::sync_all() {
  durable_ = live_;
  for (auto& [rel, e] : live_)
    if (e.inode) e.inode->synced = e.inode->data;
}

std::map<std::string, std::string> MemFs::snapshot() const {
  std::map<std::string, std::string> out;
  for (const auto& [rel, e] : live_) out[e.dir ? rel + "/" : rel] = e.dir ? std::string() : e.inode->data;
  return out;
}

// A missing path and a directory both read as empty, just like an empty file; snapshot() tells
// them apart.
std::string MemFs::read(const std::string& rel) const {
  auto it = live_.find(rel);
  return it == live_.end() || it->second.dir ? std::string() : it->second.inode->data;
}

// Counting starts when the fault is added, and each fault counts for itself. An empty path matches
// every call of the kind.
void MemFs::fail_at(Op op, int nth, ErrorKind kind, std::string path) {
  faults_.push_back({op, nth, kind, std::move(path), false});
}

void MemFs::cut_at(Op op, int nth, std::string path) {
  faults_.push_back({op, nth, ErrorKind::other, std::move(path), true});
}

// Works in steps that depend on their order: list the unflushed names, bring live_ back to what
// the disk has, settle each directory at one name, drop what has no parent left, then put back the
// synced contents. The directory steps need the names from before the cut, hence the copy in
// `before`.
void MemFs::power_cut() {
  unflushed_.clear();
  const std::map<std::string, Entry> before = live_;
  std::map<std::string, Entry> all = durable_;
  all.insert(live_.begin(), live_.end());
  for (const auto& [rel, e] : all) {
    auto l = live_.find(rel), d = durable_.find(rel);
    // Compares names and inodes, not bytes: unsynced data under a flushed name is not listed.
    const bool same = l != live_.end() && d != durable_.end() && l->second.dir == d->second.dir &&
                      l->second.inode == d->second.inode;
    if (!same && !plat::is_temporary_name(plat::last_part(rel), {})) unflushed_.push_back(rel);
  }
  if (lose_only_.empty()) {
    live_ = durable_;
  } else {
    // Suppose "tmp" was renamed over a durable "save". Losing only "save" brings back its old
    // inode while "tmp" stays gone, so the new contents are under neither name.
    auto d = durable_.find(lose_only_);
    if (d != durable_.end()) {
      live_[lose_only_] = d->second;
    } else {
      live_.erase(lose_only_);
      // A directory renamed here: the rename is one change on the disk, and
      // is lost whole, the directory standing at its name before.
      auto b = before.find(lose_only_);
      // The object is known by dir_id. If "a" became "b" and only "a" is durable, losing "b" puts
      // "a" back; the entries still under "b/" follow further down.
      if (b != before.end() && b->second.dir)
        for (const auto& [rel, e] : durable_)
          if (e.dir && e.dir_id == b->second.dir_id && rel != lose_only_ && !live_.count(rel)) {
            live_[rel] = e;
            break;
          }
    }
  }
  // A directory stands at one name after the cut, with what it holds: the
  // one it had last where that reached the disk, else the older one, where
  // its entries (durable under the newer name) go with it.
  std::map<std::uint64_t, std::string> last_at;
  for (const auto& [rel, e] : before)
    if (e.dir && e.dir_id) last_at[e.dir_id] = rel;
  std::map<std::uint64_t, std::vector<std::string>> durable_at;
  for (const auto& [rel, e] : live_)
    if (e.dir && e.dir_id) durable_at[e.dir_id].push_back(rel);
  // The added "/" keeps "ab" from counting as inside "a".
  const auto under = [](const std::string& rel, const std::string& dir) { return rel.rfind(dir + "/", 0) == 0; };
  for (auto& [id, names] : durable_at) {
    auto last = last_at.find(id);
    // A directory removed before the cut, its removal not flushed, is back under its durable name;
    // there is no later name to settle.
    if (last == last_at.end()) continue;
    // Moving x/d to y/d and flushing only y leaves both names durable. Every name but the last one
    // it had goes, with all beneath it.
    if (names.size() > 1) {
      for (const std::string& n : names)
        if (n != last->second)
          for (auto it = live_.begin(); it != live_.end();)
            it = it->first == n || under(it->first, n) ? live_.erase(it) : std::next(it);
      continue;
    }
    // One name is left and it is the older. After "a" became "b" unflushed, the durable entries
    // are "a" and "b/f", since rename_noreplace carried the contents over; "b/f" turns back into
    // "a/f" here.
    const std::string& older = names.front();
    if (older == last->second) continue;
    std::map<std::string, Entry> moved;
    for (auto it = live_.begin(); it != live_.end();) {
      if (under(it->first, last->second)) {
        moved[older + it->first.substr(last->second.size())] = it->second;
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
    live_.insert(moved.begin(), moved.end());
  }
  // An entry whose directory did not reach the disk went with it.
  for (auto it = live_.begin(); it != live_.end();) {
    // Entries are keyed by full path, so "a/f" can be durable while "a" is not. Every ancestor has
    // to be a directory, not just the nearest.
    bool reachable = true;
    for (std::string p = parent(it->first); !p.empty(); p = parent(p))
      if (!is_dir(p)) reachable = false;
    it = reachable ? std::next(it) : live_.erase(it);
  }
  // Holds in a lose_only() cut too: a file whose name was flushed but whose data was never synced
  // survives empty.
  for (auto& [rel, e] : live_)
    if (e.inode) e.inode->data = e.inode->synced;
  // What is left is by definition on the disk, so another cut straight after finds nothing
  // unflushed.
  durable_ = live_;
  locked_ = false;
  dead_ = true;
}

bool MemFs::pass(Op op, const std::string& rel, Result& error) {
  // Set before the dead_ check, because fail reports it there too.
  current_call = call_of(op);
  if (dead_) return fail(error, ErrorKind::other);
  for (Fault& f : faults_) {
    // The order of the tests matters: only a call of the right kind and path is counted. `seen`
    // runs on past nth, so a fault fires once: with nth 2 the first call passes, the second fails,
    // the third passes. A call that fires one fault is not counted by those after it in the list.
    if (f.op != op || rel.find(f.path) == std::string::npos || ++f.seen != f.nth) continue;
    ++fired_;
    fired_at_ = rel;
    // The cut comes before the operation has changed anything, so the call it hits leaves no trace
    // of its own.
    if (f.cut) power_cut();
    return fail(error, f.kind);
  }
  return true;
}

bool MemFs::is_dir(const std::string& rel) const {
  if (rel.empty()) return true;
  auto it = live_.find(rel);
  return it != live_.end() && it->second.dir;
}

// The name goes only while it still leads to this inode; a file since put at the same path is left
// alone.
void MemFs::drop_live(const std::string& rel, const std::shared_ptr<Inode>& inode) {
  auto it = live_.find(rel);
  if (it != live_.end() && it->second.inode == inode) live_.erase(it);
}

// ---------------------------------------------------------------------------
// The file system

plat::EntryKind MemFs::entry_kind(const std::string& rel, Result& why) {
  if (!pass(Op::stat, rel, why)) return plat::EntryKind::unknown;
  if (rel.empty()) return plat::EntryKind::directory;
  auto it = live_.find(rel);
  if (it == live_.end()) return plat::EntryKind::missing;
  return it->second.dir ? plat::EntryKind::directory : plat::EntryKind::regular;
}

std::optional<std::string> MemFs::find_entry(const std::string& dir, std::string_view want, Result& unlisted) {
  unlisted = {};
  // No result with `unlisted` clear means the directory is not there or has no match; a failed
  // look sets it.
  if (!pass(Op::stat, dir, unlisted) || !is_dir(dir)) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& [rel, e] : live_)
    if (parent(rel) == dir) names.push_back(plat::last_part(rel));
  return plat::case_variant(names, want);
}

// `why` is left as it was when the path is simply not a directory.
bool MemFs::can_enter(const std::string& rel, Result& why) { return pass(Op::stat, rel, why) && is_dir(rel); }

bool MemFs::list(const std::string& rel, std::vector<std::string>& names, Result& error) {
  names.clear();
  if (!pass(Op::list, rel, error)) return false;
  if (!is_dir(rel)) return fail(error, ErrorKind::not_found);
  for (const auto& [p, e] : live_)
    if (parent(p) == rel) names.push_back(plat::last_part(p));
  return true;
}

// Does not go through pass, so no fault can fire here and current_call is not set; hence its own
// dead_ check and the call named in each error.
Result MemFs::replaceable(const std::string& rel) {
  using plat::system_error;
  if (dead_) return system_error(ErrorKind::other, 0, plat::Call::access);
  auto it = live_.find(rel);
  if (it == live_.end()) return system_error(ErrorKind::not_found, 0, plat::Call::access);
  if (it->second.dir) return system_error(ErrorKind::other, 0, plat::Call::access);
  if (it->second.inode->read_only) return system_error(ErrorKind::denied, 0, plat::Call::access);
  return {};
}

std::unique_ptr<plat::InputFile> MemFs::open_input(const std::string& rel, Result& error) {
  if (!pass(Op::open_input, rel, error)) return nullptr;
  auto it = live_.find(rel);
  if (it == live_.end()) return fail(error, ErrorKind::not_found), nullptr;
  if (it->second.dir) return fail(error, ErrorKind::other), nullptr;
  return std::make_unique<MemInput>(*this, rel, it->second.inode);
}

std::unique_ptr<plat::OutputFile> MemFs::create_exclusive(const std::string& rel, const std::string&, Result& error) {
  if (!pass(Op::create, rel, error)) return nullptr;
  if (!is_dir(parent(rel))) return fail(error, ErrorKind::not_found), nullptr;
  if (live_.count(rel)) return fail(error, ErrorKind::exists), nullptr;
  auto inode = std::make_shared<Inode>();
  live_[rel] = Entry{false, inode};
  return std::make_unique<MemOutput>(*this, rel, inode);
}

bool MemFs::make_directory(const std::string& rel, Result& error) {
  if (!pass(Op::mkdir, rel, error)) return false;
  if (!is_dir(parent(rel))) return fail(error, ErrorKind::not_found);
  if (live_.count(rel)) return fail(error, ErrorKind::exists);
  live_[rel] = Entry{true, nullptr, ++next_dir_id_};
  // Counts as a flush for the faults as well. If that fails, the call returns false though the
  // directory stands in live_. Other pending changes in the parent become durable along with it.
  return flush_directory(parent(rel), error);  // the new entry is durable, as on disk
}

bool MemFs::rename_noreplace(const std::string& from, const std::string& to, Result& error) {
  // Both paths are joined so that a fault can match either one.
  if (!pass(Op::rename, from + " " + to, error)) return false;
  if (!live_.count(from)) return fail(error, ErrorKind::not_found);
  if (live_.count(to)) return fail(error, ErrorKind::exists);
  if (!is_dir(parent(to))) return fail(error, ErrorKind::not_found);
  // A directory moves with everything in it.
  std::map<std::string, Entry> moved;
  for (auto it = live_.begin(); it != live_.end();) {
    if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
      moved[to + it->first.substr(from.size())] = it->second;
      it = live_.erase(it);
    } else {
      ++it;
    }
  }
  live_.insert(moved.begin(), moved.end());
  // What a moved directory holds on disk is the directory's own: it stays
  // durable under the new name, the directory's own entry does not.
  std::map<std::string, Entry> held;
  for (auto it = durable_.begin(); it != durable_.end();) {
    // The "/" leaves out `from` itself, whose durable entry stays until its parent is flushed. For
    // a plain file nothing matches.
    if (it->first.rfind(from + "/", 0) == 0) {
      held[to + it->first.substr(from.size())] = it->second;
      it = durable_.erase(it);
    } else {
      ++it;
    }
  }
  durable_.insert(held.begin(), held.end());
  return true;
}

bool MemFs::rename_replace(const std::string& from, const std::string& to, Result& error) {
  if (!pass(Op::rename, from + " " + to, error)) return false;
  auto it = live_.find(from);
  if (it == live_.end()) return fail(error, ErrorKind::not_found);
  if (is_dir(to) || it->second.dir) return fail(error, ErrorKind::other);
  // The target takes over the source's inode, synced bytes included. durable_ is untouched, so
  // until the flush a cut brings the old target back.
  live_[to] = it->second;
  live_.erase(from);
  return true;
}

bool MemFs::remove_file(const std::string& rel, Result& error) {
  if (!pass(Op::remove, rel, error)) return false;
  auto it = live_.find(rel);
  if (it == live_.end()) return fail(error, ErrorKind::not_found);
  if (it->second.dir) return fail(error, ErrorKind::other);
  live_.erase(it);
  return true;
}

bool MemFs::remove_directory(const std::string& rel, Result& error) {
  if (!pass(Op::remove, rel, error)) return false;
  if (!is_dir(rel) || rel.empty()) return fail(error, ErrorKind::not_found);
  // Only an empty directory can go; one direct child is enough to refuse.
  for (const auto& [p, e] : live_)
    if (parent(p) == rel) return fail(error, ErrorKind::exists);
  live_.erase(rel);
  return true;
}

bool MemFs::free_space(std::uint64_t& bytes, Result& error) {
  (void)error;  // no failure is injected: a system that cannot tell lets the step go on
  if (!capacity_) {
    bytes = std::uint64_t{1} << 40;
    return true;
  }
  std::uint64_t used = 0;
  // Two names can share an inode after a cut that lost only the old name's removal, so each inode
  // is counted once.
  std::set<const Inode*> counted;
  for (const auto& [p, e] : live_)
    if (e.inode && counted.insert(e.inode.get()).second) used += e.inode->data.size();
  // Writes do not check the capacity, so use can exceed it: 130 bytes used of 100 gives 0, not a
  // wrapped number.
  bytes = used < *capacity_ ? *capacity_ - used : 0;
  return true;
}

bool MemFs::flush_directory(const std::string& rel, Result& error) {
  if (!pass(Op::flush, rel, error)) return false;
  if (!is_dir(rel)) return fail(error, ErrorKind::not_found);
  // Erasing before copying is what makes removals and renames away durable. Only direct children
  // are touched, and no file's data is synced.
  for (auto it = durable_.begin(); it != durable_.end();)
    it = parent(it->first) == rel ? durable_.erase(it) : std::next(it);
  for (const auto& [p, e] : live_)
    if (parent(p) == rel) durable_[p] = e;
  return true;
}

std::unique_ptr<plat::Lock> MemFs::lock_file(const std::string& rel, bool create, bool shared, LockResult& result,
                                              Result& error) {
  (void)shared;  // one holder at a time: the tests run one caller
  // Set first so that every early return reports a failure; only a lock already held turns it into
  // busy.
  result = LockResult::failed;
  if (!pass(Op::lock, rel, error)) return nullptr;
  if (!live_.count(rel)) {
    if (!create) return fail(error, ErrorKind::not_found), nullptr;
    // put makes missing parents as well and is not counted as a create.
    put(rel, {});
  }
  if (locked_) {
    result = LockResult::busy;
    return fail(error, ErrorKind::denied), nullptr;
  }
  result = LockResult::locked;
  return std::make_unique<MemLock>(*this);
}

}  // namespace memfs
