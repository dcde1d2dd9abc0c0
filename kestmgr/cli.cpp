// Reads the command line against the table of commands and hands the one
// given (or the menu) to a session.

#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "callsign.hpp"
#include "command.hpp"
#include "json_out.hpp"
#include "messages.hpp"
#include "pack.hpp"
#include "session.hpp"

namespace cli {

namespace text = msg::command_line;

namespace {

// The command given, as far as the parser got; "" for none.
std::string command_word(const CLI::App& app) {
  const auto subs = app.get_subcommands();
  return subs.empty() ? std::string() : subs.front()->get_name();
}

// The same as the parser's own, nullptr for none: for a command with words
// of its own ("sets new"), the word's.
const CLI::App* command_of(const CLI::App& app) {
  const auto subs = app.get_subcommands();
  if (subs.empty()) return nullptr;
  const CLI::App* c = subs.front();
  while (!c->get_subcommands().empty()) c = c->get_subcommands().front();
  return c;
}

// The command and its words, from the program's first: "sets new".
std::vector<const CLI::App*> chain_of(const CLI::App* command) {
  std::vector<const CLI::App*> chain;
  for (const CLI::App* c = command; c && c->get_parent(); c = c->get_parent()) chain.insert(chain.begin(), c);
  return chain;
}

std::string command_name(const CLI::App* command) {
  std::string name;
  for (const CLI::App* c : chain_of(command)) name += (name.empty() ? "" : " ") + c->get_name();
  return name;
}

// Whether the command line asks for JSON, for an error met before it was read.
bool wants_json(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--json") return true;
  return false;
}

// One option or argument as the usage line shows it: "[-C DIR]", "SET", "PACK...".
std::string usage_of(const CLI::Option* o) {
  std::string s = o->get_name();
  if (!o->get_positional() && !o->get_type_name().empty()) s += " " + o->get_type_name();
  if (o->get_positional() && o->get_items_expected_max() > 1) s += "...";
  return o->get_required() ? s : "[" + s + "]";
}

// The usage line of `command` (nullptr: the program without one), from the
// options it was given, so that it says what the parser takes.
std::string usage_line(const CLI::App& app, const CLI::App* command) {
  std::string line = text::usage;
  const auto add = [&](const CLI::App& of, bool positionals) {
    for (const CLI::Option* o : of.get_options()) {
      if (o == of.get_help_ptr() || o == of.get_version_ptr() || o->get_positional() != positionals) continue;
      line += " " + usage_of(o);
    }
  };
  add(app, false);
  if (!command) return line + " [COMMAND]";
  for (const CLI::App* c : chain_of(command)) {
    line += " " + c->get_name();
    add(*c, false);
  }
  add(*command, true);
  // Its words, where it takes them and none was given.
  std::string words;
  for (const CLI::App* w : command->get_subcommands([](const CLI::App*) { return true; }))
    words += (words.empty() ? "" : "|") + w->get_name();
  if (!words.empty()) line += " [" + words + "]";
  return line;
}

// The name an error of the parser concerns: its words up to the first ": ",
// or between the start and `at`.
std::string named_in(const std::string& what, const std::string& at = ": ") {
  const std::size_t end = what.find(at);
  return end == std::string::npos ? std::string() : what.substr(0, end);
}

// The words after the first `at` ("--if-new excludes --again": "--again"), or all of them.
std::string after(const std::string& what, const std::string& at) {
  const std::size_t start = what.find(at);
  return start == std::string::npos ? what : what.substr(start + at.size());
}

// The option or argument named `name` of `command` or of the program.
const CLI::Option* option_named(const CLI::App& app, const CLI::App* command, const std::string& name) {
  for (const CLI::App* of : {command, &app}) {
    if (!of) continue;
    for (const CLI::Option* o : of->get_options())
      if (o->get_name() == name || o->check_name(name)) return o;
  }
  return nullptr;
}

// The parser's error in kestmgr's words.
std::string usage_problem(const CLI::ParseError& e, const CLI::App& app, const CLI::App* command) {
  const std::string what = e.what();
  const std::string name = command_name(command);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
    const std::string option = named_in(what);
    if (what.find(" received ") != std::string::npos) return text::given_twice(option);
    const CLI::Option* o = option_named(app, command, option);
    return text::needs_value(option, o ? o->get_type_name() : std::string());
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    const std::vector<std::string> rest = command ? command->remaining() : app.remaining();
    return text::not_taken(name, !rest.empty() ? rest.front() : after(what, ": "));
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e)) return text::needs_argument(name, named_in(what, " is required"));
  if (dynamic_cast<const CLI::ValidationError*>(&e) || dynamic_cast<const CLI::ConversionError*>(&e)) {
    const std::string option = named_in(what);
    const CLI::Option* o = option_named(app, command, option);
    const std::string value = o && !o->results().empty() ? o->results().back() : std::string();
    const std::string what_it_is = o && !o->get_positional() ? o->get_type_name() : option;  // "SET", "DIR"
    return text::not_a_value(name.empty() ? "kestmgr" : name, what_it_is, value);
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&e))
    return text::exclude_each_other(named_in(what, " excludes "), after(what, " excludes "));
  if (dynamic_cast<const CLI::RequiresError*>(&e))
    return text::goes_with(named_in(what, " requires "), after(what, " requires "));
  return text::parse_problem(what);
}

// A wrong command line: what is wrong, the command's usage line; exit status 2.
int usage_error(const CLI::App& app, const CLI::App* command, const std::string& problem, bool json) {
  if (json) return front::json::usage_error(command ? chain_of(command).front()->get_name() : std::string(), problem);
  std::fprintf(stderr, "%s\n%s\n", problem.c_str(), usage_line(app, command).c_str());
  if (!command) std::fprintf(stderr, "%s\n", text::run_with_help.text.c_str());
  return front::exit_usage;
}

// --wait's SECONDS: a number from 0 to a day.
bool seconds_in(const std::string& given, double& seconds) {
  if (given.empty()) return false;
  char* end = nullptr;
  seconds = std::strtod(given.c_str(), &end);
  return *end == '\0' && std::isfinite(seconds) && seconds >= 0 && seconds <= 86400;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{text::description, "kestmgr"};
  app.allow_windows_style_options(false);  // "/tmp/pack" is a path, not an option
  std::string dir = ".", given_callsign;
  app.add_option("-C", dir, text::dir_option)->type_name("DIR");
  CLI::Option* callsign = app.add_option("--callsign", given_callsign, text::callsign_option)->type_name("NAME");
  std::string wait_given;
  CLI::Option* wait = app.add_option("--wait", wait_given, text::wait_option)->type_name("SECONDS");
  app.set_version_flag("--version", std::string("kestmgr ") + KEST_VERSION);
  app.require_subcommand(0, 1);
  app.footer(text::json_footer);
  app.fallthrough();  // -C, --callsign and --wait after the command as well
  struct Made {
    const cmd::Command* command;
    std::unique_ptr<front::Action> action;
  };
  std::vector<Made> made;
  for (const cmd::Command* c : cmd::all())
    made.push_back({c, c->make(*c->name ? *app.add_subcommand(c->name, c->help) : app)});

  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError& e) {
    // A first word that is no command and no option is a command misspelt.
    const std::vector<std::string> rest = app.remaining();
    if (app.get_subcommands().empty() && !rest.empty() && !rest.front().empty() && rest.front()[0] != '-') {
      if (wants_json(argc, argv)) return front::json::usage_error("", text::unknown_command_line(rest.front()));
      // A pack given without a command, or dropped on the program: what
      // opens as one, or is there to be refused as one, is no command misspelt.
      std::unique_ptr<core::Pack> pack;
      const plat::Result opened = core::Pack::open(rest.front(), pack);
      if (rest.size() > 1 || opened.problem == plat::Problem::pack_not_found) return cmd::unknown_command(rest.front());
      front::Session session(dir, given_callsign, "install");
      double seconds = 0;
      if (wait->count() > 0) {
        if (!seconds_in(wait_given, seconds)) return usage_error(app, nullptr, text::bad_wait(wait_given), false);
        session.wait_for_lock(seconds);
      }
      std::unique_ptr<front::Action> action = cmd::given_pack(rest.front(), opened, std::move(pack));
      return session.run(*action);
    }
    return usage_error(app, command_of(app), usage_problem(e, app, command_of(app)), wants_json(argc, argv));
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usage_error(app, command_of(app), usage_problem(e, app, command_of(app)), wants_json(argc, argv));
  }
  const std::string name = command_word(app);
  const Made* chosen = nullptr;
  for (const Made& m : made)
    if (name == m.command->name) chosen = &m;
  if (!chosen) return 2;
  if (!given_callsign.empty() && !core::valid_callsign(given_callsign)) {
    if (chosen->action->json()) return front::json::usage_error(name, msg::callsign_refused().text);
    front::say(msg::callsign_refused());
    return 2;
  }
  if (name.empty() && callsign->count() > 0) {
    front::say(text::callsign_needs_command);
    return 2;
  }
  double seconds = 0;
  if (wait->count() > 0) {
    const CLI::App* command = command_of(app);
    if (!seconds_in(wait_given, seconds))
      return usage_error(app, command, text::bad_wait(wait_given), chosen->action->json());
    if (name.empty() || chosen->action->level().access == front::Access::none)
      return usage_error(app, command, text::wait_needs_command, chosen->action->json());
  }
  front::Session session(dir, given_callsign, name);
  if (wait->count() > 0) session.wait_for_lock(seconds);
  return session.run(*chosen->action);
}

}  // namespace cli
