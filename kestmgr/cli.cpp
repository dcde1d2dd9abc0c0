// kestmgr's commands, one row each in `commands` below: its name, its help,
// what it needs before it runs (see front::Needs) and its handler. The
// preamble the row asks for runs once, in front::Context, before the handler.

#include "cli.hpp"
#include "command.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "callsign.hpp"
#include "context.hpp"
#include "install.hpp"
#include "json_out.hpp"
#include "journal.hpp"
#include "listhint.hpp"
#include "listing.hpp"
#include "messages.hpp"
#include "missionset.hpp"
#include "setreading.hpp"
#include "pack.hpp"
#include "verify.hpp"

namespace cli {

namespace text = msg::command_line;
using front::say;
using front::say_problem;

namespace {

class PrintingObserver final : public core::InstallObserver {
 public:
  bool problem(const plat::Result& o) override {
    say_problem(o);
    return false;  // nobody to fix a missing history template meanwhile
  }
};

msg::Message status_line(core::SetState set, const std::string& callsign) {
  switch (set) {
    case core::SetState::custom: return msg::status_custom(callsign);
    case core::SetState::stock: return msg::status_stock(callsign);
    case core::SetState::uncertain: break;
  }
  return msg::status_uncertain();
}

// The callsign the status line shows; one that cannot be read is said, with the reason.
std::string callsign_for_status(const Call& c, bool& unread) {
  std::optional<std::string> stored;
  if (plat::Result o = core::read_callsign(c.game(), stored); o.failed()) {
    say_problem(o);
    unread = true;
    return text::callsign_unread_shown;
  }
  if (stored) return *stored;
  return c.opt.callsign.empty() ? text::no_callsign_shown : c.opt.callsign;
}

// The stored callsign for a command that needs it; false once it said why it cannot be read.
bool stored_callsign(const Call& c, std::optional<std::string>& stored) {
  const plat::Result o = core::read_callsign(c.game(), stored);
  if (o.ok()) return true;
  say_problem(o);
  return false;
}

// Says everything in `problems`; true when there were none.
bool none_of(const std::vector<plat::Result>& problems) {
  for (const plat::Result& o : problems) say_problem(o);
  return problems.empty();
}

// For an Uncertain state: which set directories stand there, and what they
// hold (`r`), or else a single rename that would select a set.
void explain_uncertain(const core::GameDir& game, const core::SetReading& r, std::FILE* to) {
  const core::SetNames names = core::present_names(game);
  std::vector<std::string> present;
  for (int i = 0; i < core::set_name_count; ++i)
    if (names.present[i]) present.push_back(core::set_names[i]);
  std::fprintf(to, "%s\n", text::set_names_present(present).c_str());
  if (r.readable) {
    for (const std::string& line : text::set_reading(r, false)) std::fprintf(to, "%s\n", line.c_str());
    return;
  }
  for (const core::SetFix& f : core::single_rename_fixes(names))
    std::fprintf(to, "%s\n", text::rename_gives(f.from, f.to, f.gives == core::SetState::custom).c_str());
}

// Exit status 1 when the callsign or the journal could not be read: the
// report is then incomplete, and the messages say why.
int status(Call& c) {
  plat::Result journal;
  const std::size_t undoable = core::undoable_installs(c.game(), &journal);
  if (c.opt.json) {
    std::optional<std::string> stored;
    const bool read = stored_callsign(c, stored);
    const std::string callsign = stored ? *stored : read ? c.opt.callsign : std::string();
    if (journal.failed()) say_problem(journal);
    front::json::status(c.ctx.set(), callsign, !callsign.empty(),
                        journal.ok() ? std::optional<std::size_t>(undoable) : std::nullopt,
                        core::present_names(c.game()),
                        c.ctx.set() == core::SetState::uncertain ? core::read_sets(c.game()) : core::SetReading{});
    return read && journal.ok() ? 0 : 1;
  }
  bool unread = false;
  const std::string callsign = callsign_for_status(c, unread);
  if (journal.failed()) say_problem(journal);
  std::printf("%s\n%s\n", status_line(c.ctx.set(), callsign).text.c_str(),
              journal.ok() ? text::undoable(undoable).c_str() : text::undoable_unknown);
  if (c.ctx.set() == core::SetState::uncertain) explain_uncertain(c.game(), core::read_sets(c.game()), stdout);
  return unread || journal.failed() ? 1 : 0;
}

int switch_set(Call& c) {
  const core::SetState want = c.opt.set == "custom" ? core::SetState::custom : core::SetState::stock;
  // The status line it ends with shows the callsign: one that cannot be
  // read stops the switch before anything is renamed.
  std::optional<std::string> stored;
  if (!stored_callsign(c, stored)) return 1;
  if (c.ctx.set() == core::SetState::uncertain) {
    // A switch some other program made in part, with every directory
    // accounted for, is completed toward the set asked for, as the
    // directories' contents (or the player) tell which history is which.
    const core::SetReading r = core::read_sets(c.game());
    const char* custom = r.custom;
    if (r.readable && !c.opt.custom_history.empty()) {
      custom = nullptr;
      for (const char* h : r.histories)
        if (core::same_name(h, c.opt.custom_history)) custom = h;
      if (!custom) {
        say(text::not_a_history(r, c.opt.custom_history));
        return 1;
      }
    }
    if (!custom) {
      say(msg::uncertain_switch());
      explain_uncertain(c.game(), r, stderr);
      return 1;
    }
    if (!none_of(core::complete_switch(c.game(), r, custom, want))) return 1;
    say(text::completed_half_switch);
  } else if (c.ctx.set() != want &&
             !none_of(want == core::SetState::custom ? core::switch_to_custom(c.game())
                                                     : core::switch_to_stock(c.game()))) {
    return 1;
  }
  // What a run cut short left waits for the custom set: it is finished now.
  if (want == core::SetState::custom) c.ctx.recover_after_switch();
  say(status_line(want, stored ? *stored : c.opt.callsign.empty() ? text::no_callsign_shown : c.opt.callsign));
  return 0;
}

// Before the game directory is touched: the pack opens, and there is a callsign to install under.
int install_inputs(Call& c) {
  if (!c.opt.pack.empty()) {
    if (plat::Result o = core::Pack::open(c.opt.pack, c.pack); o.failed()) {
      say(text::pack(o, c.opt.pack));
      return 1;
    }
  }
  // A callsign that cannot be read is never taken for none: it would be written over.
  std::optional<std::string> stored;
  if (!stored_callsign(c, stored)) {
    say(text::nothing_installed);
    return 1;
  }
  if (!stored && c.opt.callsign.empty() && !c.opt.dry_run) {
    say(text::no_callsign);
    return 2;
  }
  c.callsign_stored = stored.has_value();
  c.callsign = stored ? *stored : c.opt.callsign;
  return 0;
}

// The pack's own file name, as the journal records it.
std::string pack_file_name(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void print_plan(const Call& c, const core::InstallPlan& plan) {
  std::printf("%s\n", text::plan_header(c.opt.pack.empty() ? std::string() : c.opt.pack).c_str());
  if (c.ctx.set() == core::SetState::stock) std::printf("%s\n", text::plan_switches);
  std::printf("%s\n", text::plan_columns);
  for (const core::PlannedMission& m : plan.missions)
    std::printf("%d\t%s\t%s\t%s\t%s\n", static_cast<int>(m.slot), m.file.c_str(), m.source.c_str(),
                m.name.c_str(), m.title.c_str());
  std::printf("%s\n%s\n%s\n", text::plan_briefings(plan.briefings).c_str(), text::free_slots(plan.free_slots).c_str(),
              text::room(plan.names_room, plan.briefs_room).c_str());
}

int install(Call& c) {
  // What a run cut short left stays in the journal (the preamble said so):
  // taken back later, it would take this install's files with it.
  if (!c.opt.dry_run && (c.ctx.journal_waits() || c.ctx.journal_stuck())) {
    if (c.ctx.journal_waits())
      say_problem(core::failure(plat::Problem::journal_waits, c.game().resolve(core::journal_name)));
    say(text::nothing_installed);
    return 1;
  }
  // The whole list is checked before anything is touched: a list that
  // cannot go in whole changes nothing.
  core::DirectorySource own(c.game());
  core::CheckedSource checked(c.pack ? c.pack->source() : own);
  core::InstallPlan plan;
  if (plat::Result o = checked.check(c.game(), c.ctx.set(), plan); o.failed()) {
    // A pack's missing file is the pack's problem, not the disk's.
    if (c.pack && o.problem == plat::Problem::list_missing) say(text::pack_lacks_list(c.opt.pack));
    else if (c.pack && o.problem == plat::Problem::source_missing)
      say(text::pack_lacks_source(c.opt.pack, o.name, plan.missions.size() + 1));
    else say_problem(o);
    say(text::nothing_installed);
    return 1;
  }
  if (plan.missions.empty()) {
    say(text::names_no_missions(c.opt.pack));
    std::string rel;
    plat::Result error;
    if (std::unique_ptr<plat::InputFile> list = checked.open("s0.dat", rel, error))
      if (std::optional<core::HeaderLookalike> h = core::header_lookalike(*list)) say(text::header_hint(h->line, h->header));
    say(text::nothing_installed);
    return 1;
  }
  // Every mission of the list fills a slot already: with --if-new (a launcher
  // run again with the same pack) there is nothing to do, and that is no failure.
  const bool all_there = !plan.already.empty() && plan.already.size() == plan.missions.size();
  if (c.opt.json) {
    front::json::plan(c.ctx.set(), c.opt.pack, plan, c.callsign.empty());
    return plan.already.empty() || c.opt.again || (c.opt.if_new && all_there) ? 0 : 1;
  }
  if (c.opt.dry_run) {
    print_plan(c, plan);
    if (c.callsign.empty()) std::printf("%s\n", text::plan_needs_callsign);
  }
  if (!plan.already.empty() && !c.opt.again) {
    std::vector<std::pair<std::string, int>> at;
    for (const core::AlreadyInstalled& a : plan.already) at.emplace_back(a.name, static_cast<int>(a.slot));
    if (c.opt.if_new && all_there) {
      say(text::already_installed_note(at));
      return 0;
    }
    say(text::already_installed(at));
    return 1;
  }
  if (c.opt.dry_run) return 0;

  if (!c.callsign_stored)
    if (plat::Result o = core::write_callsign(c.game(), c.callsign); o.failed()) say_problem(o);
  // Never install into a half-switched set.
  if (c.ctx.set() == core::SetState::stock && !none_of(core::switch_to_custom(c.game()))) return 1;
  PrintingObserver observer;
  core::InstallRun run(c.game(), c.callsign, observer, &checked);
  if (c.pack) run.record_origin(core::jnl::Origin::pack, pack_file_name(c.opt.pack), c.opt.pack);
  else run.record_origin(core::jnl::Origin::own);
  switch (run.install_whole()) {
    case core::WholeResult::installed: say(msg::installed()); return 0;
    case core::WholeResult::refused: say(text::nothing_installed); return 1;
    case core::WholeResult::nothing: say(text::install_taken_back); return 1;
    case core::WholeResult::pending: say(text::install_pending); return 1;
  }
  return 1;
}

int list(Call& c) {
  core::SetListing l;
  std::optional<std::string> stored;
  if (!stored_callsign(c, stored)) return 1;
  if (plat::Result o = core::list_custom_set(c.game(), c.ctx.set(), stored, l); o.failed()) {
    say_problem(o);
    return 1;
  }
  if (c.opt.json) {
    front::json::list(c.ctx.set(), l);
    return 0;
  }
  std::printf("%s\n", text::list_header);
  for (const core::SlotEntry& e : l.slots)
    std::printf("%d\t%s%s\t%s\t%s\t%s\n", static_cast<int>(e.slot), e.file.c_str(), e.present ? "" : text::missing_file,
                e.name.c_str(), e.title.c_str(), text::origin(e.origin == core::jnl::Origin::own, e.pack).c_str());
  std::printf("%s\n%s\n", text::free_slots(l.free_slots).c_str(), text::room(l.names_room, l.briefs_room).c_str());
  return 0;
}

// Exit status 3 when something could not be read or examined (the check is
// incomplete), else 1 when something was found, else 0.
int verify(Call& c) {
  std::optional<std::string> stored;
  const plat::Result callsign = core::read_callsign(c.game(), stored);
  const core::Verification v = core::verify(c.game(), stored, callsign);
  if (c.opt.json) {
    front::json::verify(v);
  } else {
    for (const core::Finding& f : v.findings) std::printf("%s\n", text::finding_line(text::finding(f)).c_str());
    std::printf("%s\n", text::verify_summary(v).c_str());
  }
  if (v.incomplete()) return 3;
  return v.faults() == 0 ? 0 : 1;
}

void set_argument(CLI::App& app, Options& opt) {
  app.add_option("SET", opt.set, "custom or stock")->required()->check(CLI::IsMember({"custom", "stock"}));
  app.add_option("--custom-history", opt.custom_history, text::custom_history_option)->type_name("DIR");
}

void json_flag(CLI::App& app, Options& opt) {
  app.add_flag("--json", opt.json, "Print one JSON document on standard output, errors included");
}

void install_arguments(CLI::App& app, Options& opt) {
  app.add_option("PACK", opt.pack,
                 "A directory or archive holding s0.dat and s<n>.mis, at its top or in one folder (default: the game directory's own)");
  CLI::Option* dry_run =
      app.add_flag("--dry-run", opt.dry_run, "Check the install list and show where each mission would go; change nothing");
  CLI::Option* again =
      app.add_flag("--again", opt.again, "Install even missions that already fill a slot under the same name");
  app.add_flag("--if-new", opt.if_new,
               "Where every mission of the list is installed already, say so and exit 0 (for launchers run again)")
      ->excludes(again);
  app.add_flag("--json", opt.json, "With --dry-run: print the plan as one JSON document on standard output")
      ->needs(dry_run);
}

struct Command {
  const char* name;
  const char* help;
  front::Needs needs;
  void (*arguments)(CLI::App&, Options&);  // its own arguments, or none
  int (*inputs)(Call&);  // checks its own inputs before anything is written: 0 to go on, or the exit status
  int (*run)(Call&);
};

using front::SetNeed;
// game directory, lock, journal recovery, set
const Command commands[] = {
    {"status", "Show which mission set is active and the callsign", {true, false, false, SetNeed::any}, json_flag,
     nullptr, status},
    {"switch", "Make the custom or the stock missions active", {true, true, true, SetNeed::any}, set_argument,
     nullptr, switch_set},
    {"install", "Install the missions of an install list", {true, true, true, SetNeed::known}, install_arguments,
     install_inputs, install},
    {"list", "List the custom set's missions and the room left", {true, false, false, SetNeed::known}, json_flag,
     nullptr, list},
    {"verify", "Check what is installed against the journal and the tables; change nothing",
     {true, false, false, SetNeed::any}, json_flag, nullptr, verify},
    {"history", "List the installs undo can take back, newest first", {true, false, false, SetNeed::any},
     history_arguments, nullptr, history},
    {"undo", "Undo the last install, or every install back to the one named", {true, true, true, SetNeed::custom},
     undo_arguments, nullptr, undo},
    {"repair", "Put back installed mission files and records that are missing or changed",
     {true, true, true, SetNeed::custom}, repair_arguments, repair_inputs, repair},
};

// The number of single-letter edits (insert, remove, replace, swap two
// neighbours) between `a` and `b`.
std::size_t edits(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The command a misspelt word most likely means, or "" when none is close.
std::string nearest_command(const std::string& word) {
  std::string best;
  std::size_t best_edits = 3;  // two edits at most
  std::vector<std::string> names{"help"};
  for (const Command& c : commands) names.emplace_back(c.name);
  for (const std::string& name : names) {
    std::string lower = word;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (std::size_t e = edits(lower, name); e < best_edits && e < name.size()) {
      best = name;
      best_edits = e;
    }
  }
  return best;
}

int run_steps(const Command& command, const Options& opt) {
  front::Context ctx(opt.dir);
  if (!ctx.open()) return 1;
  if (command.needs.game_dir && !ctx.check_game_dir()) return 1;
  Call call{opt, ctx, {}, false, nullptr};
  if (command.inputs)
    if (int status = command.inputs(call)) return status;
  front::Needs needs = command.needs;
  if (opt.dry_run) needs.lock = needs.recovery = false;  // a plan only reads
  if (!ctx.prepare(needs, command.name)) return 1;
  return command.run(call);
}

// The command given, as far as the parser got; "" for none.
std::string command_word(const CLI::App& app) {
  const auto subs = app.get_subcommands();
  return subs.empty() ? std::string() : subs.front()->get_name();
}

int run_command(const Command& command, const Options& opt) {
  if (!opt.json) return run_steps(command, opt);
  // What the command says goes into its document.
  front::json::begin(command.name);
  return front::json::finish(run_steps(command, opt));
}

// Whether the command line asks for JSON, for an error met before it was read.
bool wants_json(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--json") return true;
  return false;
}

}  // namespace

int run(int argc, char** argv, Menu menu) {
  CLI::App app{text::description, "kestmgr"};
  app.allow_windows_style_options(false);  // "/tmp/pack" is a path, not an option
  Options opt;
  app.add_option("-C", opt.dir, text::dir_option)->type_name("DIR");
  CLI::Option* callsign = app.add_option("--callsign", opt.callsign, text::callsign_option)->type_name("NAME");
  app.set_version_flag("--version", std::string("kestmgr ") + KEST_VERSION);
  app.require_subcommand(0, 1);
  app.fallthrough();  // -C and --callsign after the command as well
  for (const Command& c : commands) {
    CLI::App* sub = app.add_subcommand(c.name, c.help);
    if (c.arguments) c.arguments(*sub, opt);
  }
  std::string topic;
  CLI::App* help = app.add_subcommand("help", text::help_command);
  help->add_option("COMMAND", topic, text::help_topic);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError& e) {
    // A first word that is no command and no option is a command misspelt.
    const std::vector<std::string> rest = app.remaining();
    if (app.get_subcommands().empty() && !rest.empty() && !rest.front().empty() && rest.front()[0] != '-') {
      if (wants_json(argc, argv)) return front::json::usage_error("", text::unknown_command_line(rest.front()));
      std::fprintf(stderr, text::unknown_command, rest.front().c_str());
      if (std::string near = nearest_command(rest.front()); !near.empty()) say(text::did_you_mean(near));
      say(text::run_with_help);
      return 2;
    }
    if (wants_json(argc, argv)) return front::json::usage_error(command_word(app), e.what());
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0 && wants_json(argc, argv)) return front::json::usage_error(command_word(app), e.what());
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!opt.callsign.empty() && !core::valid_callsign(opt.callsign)) {
    if (opt.json) return front::json::usage_error(command_word(app), msg::callsign_refused().text);
    say(msg::callsign_refused());
    return 2;
  }
  if (app.get_subcommands().empty()) {
    if (callsign->count() > 0) {
      say(text::callsign_needs_command);
      return 2;
    }
    return menu(opt.dir);
  }
  const std::string name = app.get_subcommands().front()->get_name();
  if (name == "help") {
    if (topic.empty()) {
      std::printf("%s", app.get_formatter()->make_help(&app, "kestmgr", CLI::AppFormatMode::Normal).c_str());
      return 0;
    }
    for (const Command& c : commands)
      if (topic == c.name) {
        std::printf("%s", app.get_formatter()
                              ->make_help(app.get_subcommand(c.name), std::string("kestmgr ") + c.name,
                                          CLI::AppFormatMode::Normal)
                              .c_str());
        return 0;
      }
    std::fprintf(stderr, text::unknown_command, topic.c_str());
    if (std::string near = nearest_command(topic); !near.empty() && near != "help") say(text::did_you_mean(near));
    say(text::run_with_help);
    return 2;
  }
  for (const Command& c : commands)
    if (name == c.name) return run_command(c, opt);
  return 2;
}

}  // namespace cli
