// kestmgr repair [PACK] [--dry-run] [--force] [--json]: installed mission files and
// history records put back from where their exact bytes are at hand. A dry
// run only reads: it shows what would be put back and changes nothing.

#include <cstdio>
#include <memory>

#include "common.hpp"
#include "json_out.hpp"
#include "pack.hpp"
#include "repair.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;
using front::say;
using front::say_problem;

class Repair final : public Action {
 public:
  explicit Repair(CLI::App& app) {
    app.add_option("PACK", pack_path_, text::repair_pack_argument);
    app.add_flag("--dry-run", dry_run_, text::repair_dry_run_option);
    app.add_flag("--force", force_, text::repair_force_option);
    json_flag(app, json_);
  }
  Level level() const override { return {dry_run_ ? Access::look : Access::change, SetNeed::custom}; }
  bool json() const override { return json_; }

  // Before the game directory is touched: the pack opens.
  int inputs(Session&) override {
    if (pack_path_.empty()) return 0;
    if (plat::Result o = core::Pack::open(pack_path_, pack_); o.failed()) {
      say(text::pack(o, pack_path_));
      return 1;
    }
    return 0;
  }

  int run(Session& s) override;

 private:
  std::string pack_path_;  // empty: the game directory's own source missions
  bool dry_run_ = false;   // show what would be put back, change nothing
  bool force_ = false;     // even records the game changed, keeping a copy of each
  bool json_ = false;      // one JSON document
  std::unique_ptr<core::Pack> pack_;  // the pack, opened
};

int Repair::run(Session& s) {
  const core::RepairResult r = core::repair(s.game(), pack_ ? &pack_->source() : nullptr, force_, dry_run_);
  for (const plat::Result& o : r.problems) say_problem(o);
  const bool dry = r.status == core::RepairResult::Status::would_repair;
  if (json_) front::json::repair(r, dry_run_);
  // Under --json the plan of a dry run is the document's.
  const bool plan = dry && !json_;
  if (plan) std::printf("%s\n", text::would_repair(r.put_back.size()).c_str());
  for (const core::RepairItem& i : r.put_back) {
    const msg::Line line = text::repaired_file(i.file, i.slot, i.source, !dry);
    if (plan) std::printf("%s\n", line.text.c_str());
    else if (r.status == core::RepairResult::Status::repaired || r.status == core::RepairResult::Status::incomplete)
      say(line);
  }
  for (const plat::Result& o : r.kept) say_problem(o);
  for (const plat::Result& o : r.left) say_problem(o);
  for (const core::RepairItem& i : r.played) say(text::played_left(i.file));
  for (const core::RepairItem& i : r.not_at_hand)
    say(text::not_at_hand(i.file, i.slot, i.kind == core::RepairItem::Kind::record));
  switch (r.status) {
    case core::RepairResult::Status::would_repair:
      if (plan) std::printf("%s\n", text::dry_run_nothing_put_back);
      return r.not_at_hand.empty() ? 0 : 1;
    case core::RepairResult::Status::repaired:
      say(!r.put_back.empty() ? text::repaired(r.put_back.size())
          : r.played.empty()  ? text::nothing_to_repair
                              : text::nothing_put_back());
      return 0;
    case core::RepairResult::Status::incomplete:
      if (!r.put_back.empty()) say(text::repaired(r.put_back.size()));
      say(text::repair_incomplete);
      return 1;
    case core::RepairResult::Status::refused: say(text::repair_refused); return 1;
    case core::RepairResult::Status::failed: say(text::repair_stopped); return 1;
  }
  return 1;
}

}  // namespace

extern const Command repair{"repair", "Put back installed mission files and records that are missing or changed",
                            make<Repair>};

}  // namespace cmd
