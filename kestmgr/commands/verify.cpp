// kestmgr verify [--json]: what is installed, checked against the journal
// and the tables; changes nothing. Exit status 4 when something could not
// be read or examined (the check is incomplete), else 1 when something was
// found, else 0 (3 stays busy, as for every command).

#include <cstdio>
#include <optional>

#include "callsign.hpp"
#include "common.hpp"
#include "json_out.hpp"
#include "verify.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;

class Verify final : public Action {
 public:
  explicit Verify(CLI::App& app) { json_flag(app, json_); }
  Level level() const override { return {Access::look, SetNeed::any}; }
  bool json() const override { return json_; }

  int run(Session& s) override {
    std::optional<std::string> stored;
    const plat::Result callsign = core::read_callsign(s.game(), stored);
    const core::Verification v = core::verify(s.game(), stored, callsign);
    if (json_) {
      front::json::verify(v);
    } else {
      for (const core::Finding& f : v.findings) std::printf("%s\n", text::finding_line(text::finding(f)).c_str());
      std::printf("%s\n", text::verify_summary(v).c_str());
    }
    if (v.incomplete()) return front::exit_incomplete;
    return v.faults() == 0 ? 0 : 1;
  }

 private:
  bool json_ = false;
};

}  // namespace

extern const Command verify{"verify", "Check what is installed against the journal and the tables; change nothing",
                            make<Verify>};

}  // namespace cmd
