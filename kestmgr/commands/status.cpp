// kestmgr status [--json]: the status line as the menu shows it, and how
// many installs undo can take back. Exit status 1 when the callsign or the
// journal could not be read: the report is then incomplete, and the
// messages say why.

#include <cstdio>
#include <optional>

#include "callsign.hpp"
#include "common.hpp"
#include "journal.hpp"
#include "json_out.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;

class Status final : public Action {
 public:
  explicit Status(CLI::App& app) { json_flag(app, json_); }
  Level level() const override { return {Access::look, SetNeed::any}; }
  bool json() const override { return json_; }

  int run(Session& s) override {
    plat::Result journal;
    const std::size_t undoable = core::undoable_installs(s.game(), &journal);
    if (json_) {
      std::optional<std::string> stored;
      const bool read = stored_callsign(s, stored);
      const std::string callsign = stored ? *stored : read ? s.given_callsign() : std::string();
      if (journal.failed()) front::say_problem(journal);
      front::json::status(s.set(), callsign, !callsign.empty(),
                          journal.ok() ? std::optional<std::size_t>(undoable) : std::nullopt,
                          core::present_names(s.game()),
                          s.set() == core::SetState::uncertain ? core::read_sets(s.game()) : core::SetReading{});
      return read && journal.ok() ? 0 : 1;
    }
    bool unread = false;
    const std::string callsign = callsign_for_status(s, unread);
    if (journal.failed()) front::say_problem(journal);
    std::printf("%s\n%s\n", status_line(s.set(), callsign).text.c_str(),
                journal.ok() ? text::undoable(undoable).text.c_str() : text::undoable_unknown);
    if (s.set() == core::SetState::uncertain) explain_uncertain(s.game(), core::read_sets(s.game()), stdout);
    return unread || journal.failed() ? 1 : 0;
  }

 private:
  bool json_ = false;
};

}  // namespace

extern const Command status{"status", "Show which mission set is active and the callsign", make<Status>};

}  // namespace cmd
