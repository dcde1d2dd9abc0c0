/*
 * Takes the newest digest the closed journal entries hold for a path and compares it with the file
 * on disk. For a file that is missing or differs it looks for the exact bytes: a mission in the
 * opened sources, a record by rebuilding it and checking the result. Each such item ends in one of
 * three places: the plan, the list without bytes at hand, or the list of played records. The plan
 * is then staged, the files it replaces are copied aside, and the new ones are published. Planned
 * items point into the sources, which therefore stay alive until the end.
 */
#include "repair.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "history_record.hpp"
#include "install_list.hpp"
#include "journal.hpp"
#include "journal_store.hpp"
#include "setnames.hpp"
#include "slots.hpp"

namespace core {

namespace {

// A source mission that may hold a file's exact bytes.
struct Candidate {
  std::string shown;
  // Stays open from the gathering to the staging, so the bytes are copied from the same open file
  // that was digested.
  std::unique_ptr<plat::InputFile> file;
  std::optional<Digest> digest;  // once read
};

// Digests by offset until a read returns zero. 150000 bytes take full blocks of 65536 and 65536,
// then 18928, then the empty read. A short read does no harm, as the offset moves by what came.
// `out` is written only on success.
bool digest_input(plat::InputFile& in, Digest& out, plat::Result& error) {
  Hasher h;
  constexpr std::size_t block_size = std::size_t{1} << 16;
  std::unique_ptr<unsigned char[]> block(new unsigned char[block_size]);
  for (std::uint64_t at = 0;;) {
    const long long n = in.read_at(at, block.get(), block_size, error);
    if (n < 0) return false;
    if (n == 0) break;
    h.update(block.get(), static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  out = h.finish();
  return true;
}

// Open source missions, searched in the order they were added, so the first match wins. The
// pointers holding() returns go into the vector: add() must not be called once one is in use,
// since growth would move the candidates.
class Sources {
 public:
  // The source missions of `from`: s0.mis to s127.mis, those that open.
  void add(InstallSource& from, const std::string& prefix) {
    for (std::int32_t n = 0; n < 128; ++n) {
      if (!from.may_hold_from(n)) break;
      std::string rel;
      plat::Result error;
      std::unique_ptr<plat::InputFile> f = from.open(source_name(n), rel, error);
      // A number that does not open is passed over, so gaps in the numbering do not end the walk.
      if (f) all_.push_back({prefix + shown(rel), std::move(f), std::nullopt});
    }
  }
  // The source holding exactly `want`; nullptr for none.
  Candidate* holding(const Digest& want) {
    for (Candidate& c : all_) {
      // Sizes are compared first, which spares reading files that cannot match.
      if (c.file->size() != want.size) continue;
      if (!c.digest) {
        Digest d;
        plat::Result error;
        // The digest stays unset, so a later search tries this file again.
        if (!digest_input(*c.file, d, error)) continue;  // unreadable: no source
        c.digest = d;
      }
      if (Digest d = *c.digest; d.crc_only == want.crc_only && d == want) return &c;
      // An older entry's crc32 sum: compared by its own kind.
      if (want.crc_only) {
        // The cached digest is of the other kind, so the file is read again whole; this sum is not
        // cached.
        Hasher h(true);
        std::vector<unsigned char> all(static_cast<std::size_t>(c.file->size()));
        plat::Result error;
        // A file that no longer gives its full size counts as no match.
        if (c.file->read_full_at(0, all.data(), all.size(), error) == static_cast<long long>(all.size())) {
          h.update(all.data(), all.size());
          if (h.finish() == want) return &c;
        }
      }
    }
    return nullptr;
  }

 private:
  std::vector<Candidate> all_;
};

// The slot whose mission file name follows the first slash, compared exactly. A placeholder's name
// or an unknown one gives -1.
std::int32_t slot_of_mission(const std::string& stored) {
  const std::string name = stored.substr(stored.find('/') + 1);
  for (std::int32_t s = first_slot; s <= last_slot; ++s)
    if (!placeholder(s) && name == mis(s)) return s;
  return -1;
}

// Cuts at the last slash, because the player's directory stands between "history/" and the file
// name.
std::int32_t slot_of_record(const std::string& stored) {
  const std::string name = stored.substr(stored.rfind('/') + 1);
  for (std::int32_t s = first_slot; s <= last_slot; ++s)
    if (!placeholder(s) && name == record_file_name(s)) return s;
  return -1;
}

// One file to put back, as planned.
struct Planned {
  RepairItem item;
  std::string path;                  // on disk
  Digest now;                        // what it holds, where it is there
  // Null for a record; the staging uses that to choose between copying a source and writing
  // `bytes`.
  Candidate* from = nullptr;         // a mission's source
  std::vector<unsigned char> bytes;  // a record, rebuilt
};

}  // namespace

RepairResult repair(const GameDir& game, InstallSource* pack, bool force, bool dry_run) {
  RepairResult r;
  auto refuse = [&](plat::Result o) {
    r.problems.push_back(std::move(o));
    r.status = RepairResult::Status::refused;
    return r;
  };
  // The newest sum of every mission file and history record the closed
  // entries recorded.
  jnl::Listing l;
  if (plat::Result o = jnl::list_journal(game, l); o.failed()) return refuse(o);
  // Keyed by stored path, so a later entry's sum replaces an earlier one's and each file is
  // checked once, against its newest sum.
  std::map<std::string, Digest> sums;
  for (const std::string& dir : l.entries) {
    jnl::Entry e;
    e.dir = dir;
    if (jnl::read_entry(game, e).failed() || !e.has_index || e.index.state != jnl::State::closed) continue;
    for (const jnl::Record& x : e.index.records)
      if (x.kind == jnl::Kind::sum && (x.path.rfind("mission/", 0) == 0 || x.path.rfind("history/", 0) == 0))
        sums[x.path] = x.sum;
  }
  Sources sources;
  DirectorySource own(game);
  // Added first, so the game directory's own missions are preferred to the pack's.
  sources.add(own, "");
  if (pack) sources.add(*pack, "");
  std::optional<std::vector<unsigned char>> templ;
  // Reads the template at most once. Unset means not tried yet; empty means tried without getting
  // a whole record, and gives nullptr from then on.
  auto read_template = [&]() -> const std::vector<unsigned char>* {
    if (templ) return templ->empty() ? nullptr : &*templ;
    templ.emplace();
    plat::Result error;
    std::unique_ptr<plat::InputFile> f = game.fs().open_input(game.resolve(plat::join(setdir::history, template_name)), error);
    std::vector<unsigned char> t(record_size);
    if (f && f->read_full(t.data(), t.size(), error) == static_cast<long long>(t.size())) *templ = std::move(t);
    return templ->empty() ? nullptr : &*templ;
  };

  std::vector<Planned> plan;
  // Missions first, then records, each by slot.
  std::vector<std::pair<std::string, Digest>> order(sums.begin(), sums.end());
  // Missions rank (0, slot), records (1, slot): mission 5, mission 12, then record 5. Sorting by
  // number is needed because the map's text order can put 12 before 5. An unknown slot, -1, comes
  // first in its group.
  auto rank = [](const std::string& p) {
    const bool record = p.rfind("history/", 0) == 0;
    return std::pair<int, std::int32_t>{record ? 1 : 0, record ? slot_of_record(p) : slot_of_mission(p)};
  };
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
  for (const auto& [stored, sum] : order) {
    Planned p;
    const bool record = stored.rfind("history/", 0) == 0;
    p.item.kind = record ? RepairItem::Kind::record : RepairItem::Kind::mission;
    p.item.slot = record ? slot_of_record(stored) : slot_of_mission(stored);
    const std::optional<std::string> found = game.resolve_for_writing(stored);
    if (!found) return refuse(failure(plat::Problem::cannot_read, game.resolve(stored)));
    p.path = *found;
    p.item.file = shown(p.path);
    plat::Result error;
    const plat::EntryKind kind = game.fs().entry_kind(p.path);
    p.item.missing = kind == plat::EntryKind::missing;
    if (!p.item.missing) {
      // Something there that is not a regular file, or cannot be read, refuses the whole repair;
      // nothing has been staged yet.
      if (kind != plat::EntryKind::regular || !digest_file(game.fs(), p.path, sum, p.now, error))
        return refuse(failure(plat::Problem::cannot_read, p.path, error));
      if (p.now == sum) continue;
    }
    if (!record) {
      // Without a match `source` stays empty, which sends the item to not_at_hand below.
      p.from = sources.holding(sum);
      if (p.from) p.item.source = p.from->shown;
    } else if (p.item.slot >= 0) {
      // Rebuilt from the template and the head of the mission's source:
      // the installed mission file where it holds what the install wrote,
      // or a source that holds the same bytes.
      const auto m = sums.find(std::string("mission/") + mis(p.item.slot));
      const std::vector<unsigned char>* t = read_template();
      // A record needs its mission's recorded sum as well as the template; lacking either, it is
      // not rebuilt.
      if (m != sums.end() && t) {
        std::unique_ptr<plat::InputFile> head_from;
        std::string via;
        if (const std::optional<std::string> mission = game.resolve_for_writing(m->first)) {
          Digest d;
          if (digest_file(game.fs(), *mission, m->second, d, error) && d == m->second) {
            head_from = game.fs().open_input(*mission, error);
            via = shown(*mission);
          }
        }
        Candidate* c = head_from ? nullptr : sources.holding(m->second);
        plat::InputFile* in = head_from ? head_from.get() : c ? c->file.get() : nullptr;
        if (c) via = c->shown;
        unsigned char head[mission_head_size];
        // -1 stands for no input and skips the rebuild like a failed read. A head shorter than the
        // buffer is passed on with its real length.
        const long long got = in ? in->read_full_at(0, head, sizeof head, error) : -1;
        if (got >= 0) {
          std::vector<unsigned char> rebuilt(record_size);
          make_record(rebuilt.data(), *t, p.item.slot, head, static_cast<std::size_t>(got));
          // The digest has to be of the recorded kind, or the comparison below could not match.
          Digest d = sum.crc_only ? Digest{} : digest_of(rebuilt.data(), rebuilt.size());
          if (sum.crc_only) {
            Hasher h(true);
            h.update(rebuilt.data(), rebuilt.size());
            d = h.finish();
          }
          // Only a rebuild with the recorded digest is accepted. This also catches a mission file
          // that changed between its digest and the reading of its head.
          if (d == sum) {
            p.bytes = std::move(rebuilt);
            p.item.source = std::string(template_name) + " + " + via;
          }
        }
      }
    }
    // Tested before the played check: a changed record without exact bytes lands here even when
    // forced.
    if (p.item.source.empty()) {
      r.not_at_hand.push_back(p.item);
      continue;
    }
    // A missing record holds no progress to lose, so it needs no force.
    if (record && !p.item.missing && !force) {
      r.played.push_back(p.item);
      continue;
    }
    plan.push_back(std::move(p));
  }
  // Filled before any work so that a dry run reports it too; the status tells whether it was
  // carried out.
  for (const Planned& p : plan) r.put_back.push_back(p.item);
  const auto settled = [&] {
    r.status = r.not_at_hand.empty() ? RepairResult::Status::repaired : RepairResult::Status::incomplete;
    return r;
  };
  if (dry_run) {
    r.status = RepairResult::Status::would_repair;
    return r;
  }
  if (plan.empty()) return settled();

  // Staged whole and made durable before anything is put in place.
  Step step(game);
  for (const Planned& p : plan) {
    const std::string dir = plat::parent_path(p.path);
    plat::Result error;
    if (!dir.empty() && game.fs().entry_kind(dir) == plat::EntryKind::missing) {
      // The player's directory gone with its records: made again, empty.
      if (!game.fs().make_directory(dir, error)) return refuse(failure(plat::Problem::cannot_create, dir, error));
      // Flushing the parent makes the new directory's name durable before files are staged for it.
      if (!game.fs().flush_directory(plat::parent_path(dir), error)) return refuse(failure(plat::Problem::cannot_write, dir, error));
    }
    if (p.from) {
      plat::Result o;
      plat::ReplaceFile* out = step.stage(p.path, Step::files, o);
      if (!out) return refuse(o);
      out->limit_mode_to(*p.from->file);
      bool read_failed = false;
      // The flag tells which side failed, so the message names the source or the target.
      if (!out->append_from(*p.from->file, 0, read_failed))
        return refuse(read_failed ? failure(plat::Problem::cannot_read, p.from->shown, out->error())
                                  : failure(plat::Problem::cannot_write, p.path, out->error()));
    } else if (plat::Result o = step.stage_bytes(p.path, Step::files, p.bytes.data(), p.bytes.size(), nullptr); o.failed()) {
      return refuse(o);
    }
    // What stands there goes only as it was looked at: a record the game
    // writes meanwhile stays.
    if (!p.item.missing) step.check_as_it_goes({p.now});
  }
  if (plat::Result o = step.finish(); o.failed()) return refuse(o);
  // A copy of each file that holds other bytes, durable before it is replaced.
  for (const Planned& p : plan) {
    if (p.item.missing) continue;
    std::string kept_as, rel = p.path;
    // Journal paths are spelt with forward slashes, so the disk path is turned to match.
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (plat::Result o = jnl::keep_copy(game, l.dir, rel, kept_as); o.failed()) return refuse(o);
    r.kept.push_back(failure(plat::Problem::kept_as, kept_as, {}, p.item.file));
  }
  const plat::Result published = step.publish(Step::files);
  // Taken before the result is judged, so files left alone are reported on failure too.
  r.left = step.left();
  // When only a flush failed, the files are in place: the problem is reported but the status is
  // settled as for a success. For other failures, whether anything was published decides between
  // failed and refused.
  if (published.failed() && !step.only_flush_failed()) {
    r.problems.push_back(published);
    r.status = step.published_any() ? RepairResult::Status::failed : RepairResult::Status::refused;
    return r;
  }
  if (published.failed()) r.problems.push_back(published);
  return settled();
}

}  // namespace core
