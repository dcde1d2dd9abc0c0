// Reads the command line against the table of commands and hands the one
// given (or the menu) to a session.

#include "cli.hpp"

#include <CLI/CLI.hpp>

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

// Whether the command line asks for JSON, for an error met before it was read.
bool wants_json(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--json") return true;
  return false;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{text::description, "kestmgr"};
  app.allow_windows_style_options(false);  // "/tmp/pack" is a path, not an option
  std::string dir = ".", given_callsign;
  app.add_option("-C", dir, text::dir_option)->type_name("DIR");
  CLI::Option* callsign = app.add_option("--callsign", given_callsign, text::callsign_option)->type_name("NAME");
  app.set_version_flag("--version", std::string("kestmgr ") + KEST_VERSION);
  app.require_subcommand(0, 1);
  app.footer(text::json_footer);
  app.fallthrough();  // -C and --callsign after the command as well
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
      std::unique_ptr<front::Action> action = cmd::given_pack(rest.front(), opened, std::move(pack));
      return session.run(*action);
    }
    if (wants_json(argc, argv)) return front::json::usage_error(command_word(app), e.what());
    return app.exit(e) == 0 ? 0 : 2;
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != 0 && wants_json(argc, argv)) return front::json::usage_error(command_word(app), e.what());
    return app.exit(e) == 0 ? 0 : 2;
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
  front::Session session(dir, given_callsign, name);
  return session.run(*chosen->action);
}

}  // namespace cli
