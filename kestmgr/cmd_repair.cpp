// kestmgr repair [PACK] [--dry-run] [--force]: installed mission files and
// history records put back from where their exact bytes are at hand.

#include <cstdio>

#include "command.hpp"
#include "messages.hpp"
#include "repair.hpp"

namespace cli {

namespace text = msg::command_line;
using front::say;
using front::say_problem;

void repair_arguments(CLI::App& app, Options& opt) {
  app.add_option("PACK", opt.pack, text::repair_pack_argument);
  app.add_flag("--dry-run", opt.dry_run, text::repair_dry_run_option);
  app.add_flag("--force", opt.force, text::repair_force_option);
}

// Without a PACK this succeeds and leaves c.pack null, which repair() turns into a null source. A
// pack that cannot be opened ends with status 1 here, its reason already said.
int repair_inputs(Call& c) {
  if (c.opt.pack.empty()) return 0;
  if (plat::Result o = core::Pack::open(c.opt.pack, c.pack); o.failed()) {
    say(text::pack(o, c.opt.pack));
    return 1;
  }
  return 0;
}

// Calls core::repair once, then turns its lists and status into lines and an exit status. Nothing
// here changes a file itself.
int repair(Call& c) {
  const core::RepairResult r =
      core::repair(c.game(), c.pack ? &c.pack->source() : nullptr, c.opt.force, c.opt.dry_run);
  for (const plat::Result& o : r.problems) say_problem(o);
  // Taken from the status, not from opt.dry_run: a dry run that ends refused or failed is not
  // reported as a plan.
  const bool dry = r.status == core::RepairResult::Status::would_repair;
  if (dry) std::printf("%s\n", text::would_repair(r.put_back.size()).c_str());
  // The lines go to standard output as a plan, or to standard error once the files are really
  // back. After refused or failed, the entries in put_back are passed over, so no file is claimed
  // as restored.
  for (const core::RepairItem& i : r.put_back) {
    const std::string line = text::repaired_file(i.file, i.slot, i.source, !dry);
    if (dry) std::printf("%s\n", line.c_str());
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
      std::printf("%s\n", text::dry_run_nothing_put_back);
      // A plan that leaves something not at hand exits 1, so a script learns from the dry run that
      // the repair would not be whole.
      return r.not_at_hand.empty() ? 0 : 1;
    case core::RepairResult::Status::repaired:
      say(!r.put_back.empty() ? text::repaired(r.put_back.size())
          : r.played.empty() ? std::string(text::nothing_to_repair) : std::string(text::repair_refused) .substr(7) + ".");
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

}  // namespace cli
