// kestmgr list [--json]: the custom set's missions, slot by slot, and the
// room left.

#include <cstdio>
#include <optional>

#include "common.hpp"
#include "json_out.hpp"
#include "listing.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;

// Fetches the stored callsign first, because the listing call takes it as an argument, then fills
// one SetListing and shows it either as a JSON document or as tab-separated rows. A failure in
// either step ends with status 1 before the header or the document is printed.
class List final : public Action {
 public:
  explicit List(CLI::App& app) { json_flag(app, json_); }
  Level level() const override { return {Access::look, SetNeed::known}; }
  bool json() const override { return json_; }

  int run(Session& s) override {
    core::SetListing l;
    std::optional<std::string> stored;
    if (!stored_callsign(s, stored)) return 1;
    if (plat::Result o = core::list_custom_set(s.game(), s.set(), stored, l); o.failed()) {
      front::say_problem(o);
      return 1;
    }
    if (json_) {
      front::json::list(s.set(), l);
      return 0;
    }
    // Every row has six tab-separated fields: a file that is not present keeps its row with a
    // marker added to the file field, and an entry without a digest shows "-".
    std::printf("%s\n", text::list_header);
    for (const core::SlotEntry& e : l.slots)
      std::printf("%d\t%s%s\t%s\t%s\t%s\t%s\n", static_cast<int>(e.slot), e.file.c_str(),
                  e.present ? "" : text::missing_file, shown_name(e.name).c_str(), shown_name(e.title).c_str(),
                  text::origin(e.origin == core::jnl::Origin::own, e.pack, e.from).c_str(),
                  e.has_digest ? core::hex(e.digest).c_str() : "-");
    std::printf("%s\n%s\n", text::free_slots(l.free_slots).c_str(), text::room(l.names_room, l.briefs_room).c_str());
    return 0;
  }

 private:
  bool json_ = false;
};

}  // namespace

extern const Command list{"list", "List the custom set's missions and the room left", make<List>};

}  // namespace cmd
