// kestmgr history [--json]: the installs undo can take back, newest first.

#include <cstdio>

#include "common.hpp"
#include "history.hpp"
#include "journal.hpp"
#include "json_out.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;

class History final : public Action {
 public:
  explicit History(CLI::App& app) { app.add_flag("--json", json_, text::history_json_option); }
  Level level() const override { return {Access::look, SetNeed::any}; }
  bool json() const override { return json_; }

  int run(Session& s) override {
    core::InstallHistory h;
    if (plat::Result o = core::install_history(s.game(), h); o.failed()) {
      front::say_problem(o);
      return 1;
    }
    // Branches off before the damaged records are said, so with --json they reach the reader only
    // through what front::json::history makes of `h`.
    if (json_) {
      front::json::history(h);
      return 0;
    }
    // Damaged records go to standard error and do not stop the list: the exit status stays 0 and
    // standard output holds the report alone.
    for (const std::string& d : h.damaged)
      front::say(text::history_damaged(d));
    if (h.installs.empty()) {
      std::printf("%s\n", text::history_none);
      return 0;
    }
    std::printf("%s\n", text::history_header);
    // One row for each install, its five columns parted by tabs. Missions in slots 3 and 4 come
    // out as "3 a.mis, 4 b.mis". A missing time, digest or mission list becomes "-", so that no
    // column is empty for a script that splits on tabs; the mark for an install cut short joins
    // the time column.
    for (const core::InstallEntry& e : h.installs) {
      std::string missions;
      for (const core::InstalledMission& m : e.missions)
        missions += (missions.empty() ? "" : ", ") + std::to_string(m.slot) + " " + m.file;
      if (missions.empty()) missions = "-";
      std::printf("%llu\t%s%s\t%s\t%s\t%s\n", static_cast<unsigned long long>(e.number),
                  e.made > 0 ? front::utc_time(e.made).c_str() : "-",
                  e.state == core::jnl::State::closed ? "" : text::history_cut_short,
                  text::history_origin(e.origin == core::jnl::Origin::own, e.pack, e.from).c_str(),
                  e.has_digest ? core::hex(e.digest).c_str() : "-", missions.c_str());
    }
    std::printf("%s\n", text::undoable(core::undoable_installs(s.game())).text.c_str());
    return 0;
  }

 private:
  bool json_ = false;  // one JSON document
};

}  // namespace

// A const at namespace scope is private to its file unless declared extern; without the word the
// command table could not link to it.
extern const Command history{"history", "List the installs undo can take back, newest first", make<History>};

}  // namespace cmd
