// kestmgr check [--strict] [--json] PACK...: each pack read as the install
// reads it, for its author. Errors are what would stop the install into a
// fresh game directory, and, run in a game directory, into that one;
// warnings what it takes without a word though it is most likely a slip.
// Runs anywhere; changes nothing. Exit status 1 on an error, with --strict
// on a warning too, else 0.

#include <cstdio>
#include <memory>
#include <vector>

#include "check.hpp"
#include "common.hpp"
#include "json_out.hpp"
#include "pack.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;

class Check final : public Action {
 public:
  explicit Check(CLI::App& app) {
    app.add_option("PACK", packs_, text::check_packs_option)->required();
    app.add_flag("--strict", strict_, text::check_strict_option);
    json_flag(app, json_);
  }
  Level level() const override { return {Access::look_if_there, SetNeed::any}; }
  bool json() const override { return json_; }

  int run(Session& s) override {
    const std::string game = s.in_game() ? plat::full_path(s.dir()) : std::string();
    std::vector<front::json::CheckedPack> checked;
    bool failed = false;
    for (const std::string& path : packs_) {
      front::json::CheckedPack p;
      p.path = path;
      std::unique_ptr<core::Pack> pack;
      if (plat::Result o = core::Pack::open(path, pack); o.failed()) {
        p.lines.push_back(text::check_pack_failed(o, path));
        p.errors = 1;
      } else {
        core::HeldSource source(pack->source());
        core::ListCheck c = core::check_list(source, core::files_of(*pack), core::fresh_tables());
        if (s.in_game()) core::check_in_game(s.game(), s.set(), source, c);
        for (const core::ListFinding& f : c.findings) p.lines.push_back(text::check_finding(f, game));
        p.errors = c.errors();
        p.warnings = c.warnings();
        p.missions = static_cast<std::int64_t>(c.missions.size());
        p.briefings = c.briefings;
        p.read = true;
      }
      p.summary = text::check_summary(path, p.read, p.missions, p.briefings, p.errors, p.warnings, game);
      failed = failed || p.errors > 0 || (strict_ && p.warnings > 0);
      if (!json_) {
        for (const text::CheckText& t : p.lines) std::printf("%s\n", text::check_line(t).c_str());
        std::printf("%s\n", p.summary.c_str());
        std::fflush(stdout);
      }
      checked.push_back(std::move(p));
    }
    if (json_) front::json::check(checked, game, strict_);
    return failed ? 1 : 0;
  }

 private:
  std::vector<std::string> packs_;
  bool strict_ = false;
  bool json_ = false;
};

}  // namespace

extern const Command check{"check", "Check mission packs as the install reads them, for their authors; change nothing",
                           make<Check>};

}  // namespace cmd
