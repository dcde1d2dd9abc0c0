// kestmgr help [COMMAND]: the commands and options, or what one command
// takes, as --help prints them.

#include <cstdio>

#include "command.hpp"
#include "messages.hpp"

namespace cmd {

extern const Command help;

namespace {

class Help final : public Action {
 public:
  explicit Help(CLI::App& app) : program_(*app.get_parent()) {
    app.add_option("COMMAND", topic_, msg::command_line::help_topic);
  }
  Level level() const override { return {Access::none}; }

  int run(Session&) override {
    const CLI::App* app = &program_;
    std::string name = "kestmgr";
    if (!topic_.empty()) {
      const Command* c = named(topic_);
      if (!c || c == &help) return unknown_command(topic_, &help);
      app = program_.get_subcommand(c->name);
      name += std::string(" ") + c->name;
    }
    std::printf("%s", program_.get_formatter()->make_help(app, name, CLI::AppFormatMode::Normal).c_str());
    return 0;
  }

 private:
  CLI::App& program_;
  std::string topic_;  // empty: all the commands
};

}  // namespace

extern const Command help{"help", msg::command_line::help_command, make<Help>};

}  // namespace cmd
