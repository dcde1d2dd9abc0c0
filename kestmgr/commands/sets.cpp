// kestmgr sets [new NAME | use NAME | rename OLD NEW | remove NAME [--force]]
// [--json]: the named custom sets. Without a word it lists them; the others
// make one, put one in the custom set's place, rename or remove one.

#include <cstdio>
#include <optional>

#include "callsign.hpp"
#include "common.hpp"
#include "customsets.hpp"
#include "json_out.hpp"
#include "sets.hpp"
#include "setswitch.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;
using front::say;

// A rename Windows refused as a directory held open (a sharing violation,
// access denied, after the file layer's patient retries). Elsewhere a
// directory held open is renamed all the same.
bool held_open(const std::vector<plat::Result>& problems) {
  if (plat::host_separator() != '\\') return false;
  // Both conditions must hold for the same problem: a refused rename of another kind, or a denied
  // step that was no rename, does not count.
  for (const plat::Result& o : problems)
    if (o.problem == plat::Problem::cannot_rename && o.kind == plat::ErrorKind::denied) return true;
  return false;
}

// The constructor registers four subcommands, and whichever one was parsed then steers the rest:
// level() picks the access, inputs() checks the names, and run() goes to the matching method, or
// to list() when none was given.
class Sets final : public Action {
 public:
  explicit Sets(CLI::App& app) {
    json_flag(app, json_);
    app.require_subcommand(0, 1);
    const auto sub = [&](const char* name, const char* help) {
      CLI::App* s = app.add_subcommand(name, help);
      // Lets an option the subcommand does not know go up to the parent, so --json is accepted
      // after the word too, as in "sets new NAME --json".
      s->fallthrough();
      return s;
    };
    new_ = sub("new", "Make an empty custom set beside the others");
    new_->add_option("NAME", name_, text::sets_name_argument)->required();
    // The subcommands share name_; that works because at most one of them can be parsed in a run.
    use_ = sub("use", "Put the set named in the custom set's place");
    use_->add_option("NAME", name_, text::sets_name_argument)->required();
    rename_ = sub("rename", "Give a set another name");
    rename_->add_option("OLD", name_, text::sets_name_argument)->required();
    rename_->add_option("NEW", to_, text::sets_name_argument)->required();
    remove_ = sub("remove", "Remove a set that is not in place");
    remove_->add_option("NAME", name_, text::sets_name_argument)->required();
    remove_->add_flag("--force", force_, text::sets_force_option);
  }

  Level level() const override {
    if (new_->parsed() || use_->parsed()) return {Access::change, SetNeed::known};
    if (rename_->parsed() || remove_->parsed()) return {Access::change, SetNeed::any};
    return {Access::look, SetNeed::any};
  }
  bool json() const override { return json_; }

  int inputs(Session&) override {
    // NEW is checked only for a rename, while name_ is checked for whichever subcommand filled it.
    // A plain listing leaves both empty and passes.
    for (const std::string* n : {&name_, &to_})
      if ((n == &name_ || rename_->parsed()) && !n->empty() && !core::sets::valid_name(*n)) {
        say(text::bad_set_name(*n));
        return front::exit_usage;
      }
    return 0;
  }

  int run(Session& s) override {
    if (new_->parsed()) return make_new(s);
    if (use_->parsed()) return use(s);
    if (rename_->parsed()) return rename(s);
    if (remove_->parsed()) return remove(s);
    return list(s);
  }

 private:
  // The CLI::App owns these subcommands; the pointers are kept only to ask which one was parsed.
  CLI::App *new_ = nullptr, *use_ = nullptr, *rename_ = nullptr, *remove_ = nullptr;
  std::string name_, to_;
  bool force_ = false;
  bool json_ = false;

  int list(Session& s) {
    std::vector<core::SetSummary> all;
    if (plat::Result o = core::list_sets(s.game(), s.set(), core::read_callsign(s.game()), all); o.failed()) {
      front::say_problem(o);
      return 1;
    }
    // A set that cannot be read does not stop the listing: its problem is said, the other sets are
    // still shown, and the exit status becomes 1, with --json as well.
    bool unread = false;
    for (const core::SetSummary& set : all)
      if (set.unread.failed()) {
        front::say_problem(set.unread);
        unread = true;
      }
    if (json_) {
      front::json::sets(s.set(), all);
      return unread ? 1 : 0;
    }
    std::printf("%s\n", text::sets_header);
    for (const core::SetSummary& set : all) {
      const std::string state =
          text::sets_state(set.in_place, s.set() == core::SetState::custom, s.set() != core::SetState::uncertain);
      // Name and state are still known here, so the row keeps its five columns, with the three
      // that depend on the contents marked unread.
      if (set.unread.failed()) {
        std::printf("%s\t%s\t%s\t%s\t%s\n", set.name.c_str(), state.c_str(), text::sets_unread, text::sets_unread,
                    text::sets_unread);
        continue;
      }
      std::string packs;
      for (const std::string& p : set.packs) packs += (packs.empty() ? "" : ", ") + p;
      std::printf("%s\t%s\t%zu\t%d\t%s\n", set.name.c_str(), state.c_str(), set.listing.slots.size(),
                  set.listing.free_slots, packs.empty() ? "-" : packs.c_str());
    }
    return unread ? 1 : 0;
  }

  // The name of the set in place; false once it said why it cannot be read.
  bool here(const Session& s, std::string& name) {
    if (plat::Result o = core::sets::inplace(s.game(), name); o.failed()) {
      front::say_problem(o);
      return false;
    }
    return true;
  }

  // True means the caller must stop, either because the name is in use or because the name in
  // place could not be read; the message has been given in both cases. besides is the set being
  // renamed, which may not block itself: with A in place and B parked, A to B is refused, but A to
  // a spelling that same_name equates with A passes.
  bool taken(const Session& s, const std::string& name, const std::string& besides = {}) {
    std::string in_place;
    if (!here(s, in_place)) return true;
    const bool is = (core::same_name(in_place, name) && !core::same_name(in_place, besides)) ||
                    (core::sets::find_parked(s.game(), name) && !core::same_name(name, besides));
    if (is) say(text::set_name_taken(name));
    return is;
  }

  int make_new(Session& s) {
    core::sets::sweep_leftovers(s.game());
    if (taken(s, name_)) return 1;
    if (plat::Result o = core::sets::make_set(s.game(), s.set(), name_); o.failed()) {
      front::say_problem(o);
      return 1;
    }
    // Nothing the game reads changed: no emulator needs telling.
    say(text::set_made(name_));
    front::json::sets_done({"new", name_, {}, {}, false, s.set(), {}});
    return 0;
  }

  int use(Session& s) {
    std::string from;
    if (!here(s, from)) return 1;
    // Tested before the parked sets are searched, so asking for the set already in place succeeds
    // without moving anything.
    if (core::same_name(from, name_)) {
      say(text::set_in_place_already(from));
      front::json::sets_done({"use", from, {}, from, true, s.set(), {}});
      return 0;
    }
    const std::optional<std::string> to = core::sets::find_parked(s.game(), name_);
    if (!to) {
      say(text::no_such_set(name_));
      return 1;
    }
    // This refusal, like the unknown name above, comes before the sweep and the switch, so neither
    // has touched the game directory yet.
    if (s.journal_stuck()) {
      say(text::set_journal_stuck(from));
      return 1;
    }
    core::sets::sweep_leftovers(s.game());
    // Passes the name as find_parked returned it, not as it was typed; the messages below use that
    // one too.
    const core::sets::UseResult r = core::sets::use_set(s.game(), s.set(), from, *to);
    if (!r.problems.empty()) {
      front::none_of(r.problems);
      const std::vector<std::string> running = front::running_emulators();
      // The hint about emulators needs all three: the switch was undone, a rename was denied, and
      // an emulator is running. The next line follows in any case, and put_back decides whether it
      // names the old set or the one being switched to.
      if (r.put_back && held_open(r.problems) && !running.empty()) say(text::set_held_open(running, *to));
      say(r.put_back ? text::set_not_switched(from) : text::set_switch_stopped(*to));
      return 1;
    }
    // The session is told in a different way when the custom set is the active one, since only
    // then has the exchange replaced the missions in use.
    if (s.set() == core::SetState::custom) s.set_put_in_place();
    else s.changed(true);
    say(text::set_now_in_place(*to, from, s.set() == core::SetState::custom));
    front::json::sets_done({"use", *to, {}, from, true, s.set(), {}});
    return 0;
  }

  int rename(Session& s) {
    std::string in_place;
    if (!here(s, in_place)) return 1;
    const std::optional<std::string> parked = core::sets::find_parked(s.game(), name_);
    const bool is_here = core::same_name(in_place, name_);
    if (!is_here && !parked) {
      say(text::no_such_set(name_));
      return 1;
    }
    if (taken(s, to_, name_)) return 1;
    // OLD may be in place or parked; either way the rename starts from the stored spelling.
    const std::string old = is_here ? in_place : *parked;
    if (plat::Result o = core::sets::rename_set(s.game(), old, to_); o.failed()) {
      front::say_problem(o);
      return 1;
    }
    say(text::set_renamed(old, to_));
    front::json::sets_done({"rename", to_, old, {}, is_here, s.set(), {}});
    return 0;
  }

  int remove(Session& s) {
    core::sets::sweep_leftovers(s.game());
    const core::SetRemoval r = core::remove_set(s.game(), name_, force_);
    // Problems and kept records are reported before the status is looked at, because a removal
    // that succeeded can carry them too.
    front::none_of(r.problems);
    for (const plat::Result& k : r.kept) say(text::set_record_kept(k.name, k.file));
    switch (r.status) {
      case core::SetRemoval::Status::removed:
        say(text::set_removed(name_));
        front::json::sets_done({"remove", name_, {}, {}, false, s.set(), r.kept});
        // The set is gone, but problems along the way still make the exit status 1.
        return r.problems.empty() ? 0 : 1;
      case core::SetRemoval::Status::no_such: say(text::no_such_set(name_)); return 1;
      case core::SetRemoval::Status::in_place: say(text::set_in_place_not_removed(name_)); return 1;
      case core::SetRemoval::Status::has_records: say(text::set_holds_records(name_, r.records)); return 1;
      // Adds no message of its own; the problems were already handed over above.
      case core::SetRemoval::Status::failed: return 1;
    }
    return 1;
  }
};

}  // namespace

extern const Command sets{"sets", "List the custom sets, or make, use, rename or remove one", make<Sets>};

}  // namespace cmd
