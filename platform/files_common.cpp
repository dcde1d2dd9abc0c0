// The parts of the file seam that are the same on every system, written
// once above the primitives each FileSystem supplies.
#include <algorithm>
#include <chrono>
#include <new>
#include <vector>

#include "files.hpp"

#include "ascii.hpp"

namespace plat {

const char* call_name(Call call) {
  switch (call) {
    case Call::none: return "";
    case Call::open: return "open";
    case Call::create: return "create";
    case Call::read: return "read";
    case Call::write: return "write";
    case Call::fsync: return "fsync";
    case Call::rename: return "rename";
    case Call::list: return "list";
    case Call::stat: return "stat";
    case Call::access: return "access";
    case Call::mkdir: return "mkdir";
    case Call::remove: return "remove";
    case Call::lock: return "lock";
    case Call::copy: return "copy";
  }
  return "";
}

Result system_error(ErrorKind kind, int code, Call call) {
  Result r;
  if (kind == ErrorKind::none) return r;
  r.problem = Problem::system;
  r.kind = kind;
  r.code = code;
  r.call = call;
  return r;
}

std::string reason(const Result& error) {
  if (!error.has_reason()) return {};
  const std::string words = error_text(error);
  return error.call == Call::none ? words : std::string(call_name(error.call)) + ": " + words;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !name.empty()) out += '/';
  out += name;
  return out;
}

std::string parent_path(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(rel.substr(0, slash));
}

std::string last_part(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return std::string(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
}

std::optional<std::string> case_variant(const std::vector<std::string>& names, std::string_view want) {
  std::optional<std::string> best;
  for (const std::string& name : names) {
    if (name == want) return name;
    if ((!best || name < *best) && same_name(name, want)) best = name;
  }
  return best;
}

long long InputFile::read_full(void* data, std::size_t size, Result& error) {
  auto* at = static_cast<unsigned char*>(data);
  std::size_t got = 0;
  while (got < size) {
    long long n = read(at + got, size - got, error);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

long long InputFile::read_full_at(std::uint64_t offset, void* data, std::size_t size, Result& error) {
  auto* at = static_cast<unsigned char*>(data);
  std::size_t got = 0;
  while (got < size) {
    long long n = read_at(offset + got, at + got, size - got, error);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

namespace {

// The block files are read into: page-aligned, and kept for the next read.
// The system copies a file's pages into it; a block that starts a few bytes
// into a page makes each copy's loads wait on its own stores (their
// addresses alike in the low bits), and one allocated anew for each file is
// faulted in and cleared again: either made reading many files twice as
// slow. A read inside another's taker gets a block of its own.
class Block {
 public:
  Block() {
    if (spare().empty()) {
      data_.reset(static_cast<unsigned char*>(::operator new[](InputFile::block_size, std::align_val_t{page})));
    } else {
      data_ = std::move(spare().back());
      spare().pop_back();
    }
  }
  ~Block() { spare().push_back(std::move(data_)); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  unsigned char* get() const { return data_.get(); }

 private:
  static constexpr std::size_t page = 4096;
  struct Free {
    void operator()(unsigned char* p) const { ::operator delete[](p, std::align_val_t{page}); }
  };
  using Data = std::unique_ptr<unsigned char[], Free>;
  static std::vector<Data>& spare() {
    static thread_local std::vector<Data> blocks;
    return blocks;
  }
  Data data_;
};

}  // namespace

bool InputFile::read_blocks(std::uint64_t offset, const BlockTaker& take, bool& read_failed, Result& error) {
  read_failed = false;
  const Block block;
  for (;;) {
    const long long n = read_at(offset, block.get(), block_size, error);
    if (n < 0) {
      read_failed = true;
      return false;
    }
    if (n == 0) return true;
    offset += static_cast<std::uint64_t>(n);
    if (!take(block.get(), static_cast<std::size_t>(n))) return false;
  }
}

bool OutputFile::append_from(InputFile& from, std::uint64_t offset, bool& read_failed, Result& error) {
  return from.read_blocks(
      offset, [&](const unsigned char* data, std::size_t size) { return write(data, size, error); }, read_failed,
      error);
}

// ---------------------------------------------------------------------------

namespace {

bool temp_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

constexpr std::size_t suffix_length = 6;

}  // namespace

bool is_temporary_name(std::string_view entry, std::string_view target) {
  // "." <target> ".kst~" and six letters or digits, the target not empty.
  const std::string_view tag = temp_tag;
  if (entry.size() < 1 + 1 + tag.size() + suffix_length || entry[0] != '.') return false;
  const std::size_t tag_at = entry.size() - suffix_length - tag.size();
  if (entry.compare(tag_at, tag.size(), tag) != 0) return false;
  for (char c : entry.substr(tag_at + tag.size()))
    if (!temp_char(c)) return false;
  return target.empty() || entry.substr(1, tag_at - 1) == target;
}

namespace {

// Six letters or digits; names only need to differ, the exclusive creation
// does the rest.
std::string random_suffix() {
  static std::uint64_t state = 0;
  if (state == 0) {
    const auto now = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    state = now ^ (reinterpret_cast<std::uintptr_t>(&state) << 16) ^ 0x9e3779b97f4a7c15u;
  }
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(suffix_length, 'x');
  for (char& c : out) {
    state ^= state << 13;  // xorshift64
    state ^= state >> 7;
    state ^= state << 17;
    c = digits[state % (sizeof digits - 1)];
  }
  return out;
}

}  // namespace

namespace {

void sweep(FileSystem& fs, const std::string& dir, std::string_view target) {
  std::vector<std::string> names;
  Result error;
  if (!fs.list(dir, names, error)) return;
  for (const std::string& entry : names) {
    const std::string p = join(dir, entry);
    if (is_temporary_name(entry, target) && fs.entry_kind(p) == EntryKind::regular) fs.remove_file(p, error);
  }
}

}  // namespace

void sweep_stale_temporaries(FileSystem& fs, const std::string& rel) {
  const std::string name = last_part(rel);
  if (!name.empty()) sweep(fs, parent_path(rel), name);
}

void sweep_directory(FileSystem& fs, const std::string& dir) { sweep(fs, dir, {}); }

// ---------------------------------------------------------------------------
// ReplaceFile. The states, after git's tempfile.c:
//
//   no_temp   --create-->  writing  --finish-->  finished  --rename-->  committed
//                            |                      |
//                            +------ failure -------+-->  failed
//
// In `writing` and `finished` a temporary exists and is registered for
// removal on a fatal signal; `failed` and the destructor remove it, and
// `committed` has renamed it to the target, so nothing is left behind on any
// way out. A failed object stays failed: its error is the first one met.

ReplaceFile::ReplaceFile(FileSystem& fs, std::string rel, const std::string& like) : fs_(fs), target_(std::move(rel)) {
  if (target_.empty() || last_part(target_).empty()) {
    fail(system_error(ErrorKind::denied, 0, Call::create));  // the directory itself
    return;
  }
  if (fs_.entry_kind(target_) != EntryKind::missing)
    if (Result e = fs_.replaceable(target_); e.failed()) {
      fail(e);
      return;
    }
  const std::string dir = parent_path(target_);
  const std::string prefix = "." + last_part(target_) + temp_tag;
  Result e;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = join(dir, prefix + random_suffix());
    out_ = fs_.create_exclusive(temp, like.empty() ? target_ : like, e);
    if (out_) {
      temp_ = std::move(temp);
      state_ = State::writing;
      return;
    }
    if (e.kind != ErrorKind::exists) break;
  }
  fail(e);
}

ReplaceFile::~ReplaceFile() {
  if (state_ == State::writing || state_ == State::finished) fail({});
}

bool ReplaceFile::fail(const Result& e) {
  if (state_ != State::failed && error_.ok()) error_ = e;
  if (out_) {
    out_->discard();
    out_.reset();
  } else if (!temp_.empty() && state_ == State::finished) {
    Result ignored;
    fs_.remove_file(temp_, ignored);
  }
  temp_.clear();
  state_ = State::failed;
  return false;
}

void ReplaceFile::limit_mode_to(const InputFile& source) {
  // The owner's write bit stays: the copy is the owner's to replace later.
  if (state_ == State::writing && source.mode() != 0) out_->limit_mode(source.mode());
}

bool ReplaceFile::write(const void* data, std::size_t size) {
  if (state_ != State::writing) return false;
  Result e;
  return out_->write(data, size, e) || fail(e);
}

bool ReplaceFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  if (state_ != State::writing) return false;
  Result e;
  return out_->write_at(offset, data, size, e) || fail(e);
}

bool ReplaceFile::append_from(InputFile& from, std::uint64_t offset, bool& read_failed,
                              const std::function<void(const unsigned char*, std::size_t)>& seen) {
  read_failed = false;
  if (state_ != State::writing) return false;
  limit_mode_to(from);
  Result e;
  if (!seen) return out_->append_from(from, offset, read_failed, e) || fail(e);
  auto copy = [&](const unsigned char* data, std::size_t size) {
    seen(data, size);
    return out_->write(data, size, e);
  };
  return from.read_blocks(offset, copy, read_failed, e) || fail(e);
}

void ReplaceFile::start_writeback() {
  if (state_ == State::writing) out_->start_writeback();
}

bool ReplaceFile::finish() {
  if (state_ == State::finished) return true;
  if (state_ != State::writing) return fail({});
  // The data reaches the disk before the name does: a power cut after the
  // rename must not leave a short or empty file under the target's name.
  Result e;
  const bool synced = out_->sync_and_close(e);
  if (!synced) return fail(e);
  // Closed, but still registered for removal on a signal until renamed.
  state_ = State::finished;
  return true;
}

bool ReplaceFile::commit() {
  if (!finish()) return false;
  // Checked again: the user may have write-protected the target meanwhile,
  // or put a directory in its place.
  Result e;
  if (fs_.entry_kind(target_) != EntryKind::missing) e = fs_.replaceable(target_);
  if (e.failed() || !fs_.rename_replace(temp_, target_, e)) return fail(e);
  out_.reset();  // the temporary is the target now: nothing to remove on a signal
  temp_.clear();
  state_ = State::committed;
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// One try, never waiting. A lock file that may not be opened for writing
// still serves: the lock needs no write access.
std::unique_ptr<Lock> try_lock(FileSystem& fs, const std::string& name, bool create, bool shared,
                               DirectoryLock::Status& result, Result& error) {
  using R = FileSystem::LockResult;
  result = DirectoryLock::Status::failed;
  R r = R::failed;
  std::unique_ptr<Lock> lock = fs.lock_file(name, create, shared, r, error);
  bool absent = !create && !lock && r == R::failed && error.kind == ErrorKind::not_found;
  if (!lock && create && r == R::failed && error.kind == ErrorKind::denied) {
    Result again;
    lock = fs.lock_file(name, false, shared, r, again);
    absent = !lock && r == R::failed && again.kind == ErrorKind::not_found;
    if (!lock && r == R::busy) error = again;
  }
  if (lock) result = DirectoryLock::Status::locked;
  else if (r == R::busy) result = DirectoryLock::Status::busy;
  else if (absent) result = DirectoryLock::Status::unwritable;  // none there, and none made
  return lock;
}

using Clock = std::chrono::steady_clock;
constexpr int poll_ms = 5;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

std::unique_ptr<Lock> DirectoryLock::acquire(FileSystem& fs, const std::string& name, Status& result,
                                             Result& error, const LockWait& wait, double* waited) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point for_readers = start + std::chrono::milliseconds(std::max<long long>(wait.readers_ms, 0));
  const Clock::time_point for_writer = start + std::chrono::milliseconds(std::max<long long>(wait.writer_ms, 0));
  if (waited) *waited = 0;
  for (bool first = true;; first = false) {
    std::unique_ptr<Lock> lock = try_lock(fs, name, true, false, result, error);
    if (waited && !first) *waited = seconds_since(start);
    if (result != Status::busy) return lock;
    // Held. By readers only when a shared lock can be had beside them: they
    // are gone in a moment. By a writer otherwise: busy at once, unless told
    // to wait for it.
    Status probe = Status::failed;
    Result ignored;
    const bool readers_only = try_lock(fs, name, false, true, probe, ignored) != nullptr;
    if (Clock::now() >= (readers_only ? std::max(for_readers, for_writer) : for_writer)) return nullptr;
    sleep_ms(poll_ms);
  }
}

std::unique_ptr<Lock> DirectoryLock::acquire_shared(FileSystem& fs, const std::string& name, bool create,
                                                    Status& result, Result& error, const LockWait& wait,
                                                    double* waited) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point until = start + std::chrono::milliseconds(std::max<long long>(wait.readers_ms, 0));
  if (waited) *waited = 0;
  for (bool first = true;; first = false) {
    std::unique_ptr<Lock> lock = try_lock(fs, name, create, true, result, error);
    if (waited && !first) *waited = seconds_since(start);
    if (result != Status::busy || Clock::now() >= until) return lock;
    sleep_ms(poll_ms);
  }
}

}  // namespace plat
