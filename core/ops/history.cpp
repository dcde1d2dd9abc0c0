/*
 * Walks the journal's listing backwards and folds the records of each readable index into one
 * summary; a failed listing ends the call, while an unreadable entry only has its name noted.
 */
#include "history.hpp"

#include "journal_store.hpp"
#include "slots.hpp"

namespace core {

plat::Result install_history(const GameDir& game, InstallHistory& out) {
  out = {};
  jnl::Listing l;
  if (plat::Result o = jnl::list_journal(game, l); o.failed()) return o;
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
    jnl::Entry e;
    e.dir = *it;
    if (jnl::read_entry(game, e).failed()) {
      out.damaged.push_back(shown(e.dir));
      continue;
    }
    if (!e.has_index) continue;
    InstallEntry x;
    x.number = jnl::entry_number(plat::last_part(e.dir)).value_or(0);
    x.state = e.index.state;
    x.origin = e.index.origin;
    x.pack = e.index.pack;
    x.from = e.index.from;
    x.has_digest = e.index.has_digest;
    x.digest = e.index.digest;
    x.made = e.index.made;
    std::int32_t line = -1;
    for (const jnl::Record& r : e.index.records) {
      if (r.kind == jnl::Kind::line) line = r.number;
      if (r.kind == jnl::Kind::table) x.tables = true;
      if (r.kind == jnl::Kind::created) x.created.push_back(r.path);
      if (r.kind == jnl::Kind::replaced || r.kind == jnl::Kind::table) x.replaced.push_back(r.path);
      // A line record sets the slot for the records after it, so a mission path met before one has
      // no slot and is passed over.
      if (r.kind == jnl::Kind::sum || r.path.rfind("mission/", 0) != 0 || line < 0) continue;
      if (!x.missions.empty() && x.missions.back().slot == line) continue;
      // The prefix is 8 characters long, so "mission/a1.mis" is kept as "a1.mis"; further paths
      // straight after it under the same slot add nothing.
      x.missions.push_back({line, r.path.substr(8)});
    }
    out.installs.push_back(std::move(x));
  }
  return {};
}

}  // namespace core
