// What to do with a journal entry a run left: one decision per situation,
// as a table, so that every case is seen at once and tested as such.
//
// An install is a series of steps (a mission line, or the whole list at
// once), each recorded before it is published; a step is published once
// the table that names what it wrote holds what the step recorded for it.
// One rule finishes any install cut short: what was published stays, the
// step that was not is taken back.
#pragma once

#include <vector>

#include "gamedir.hpp"
#include "journal_index.hpp"

namespace core::jnl {

enum class Action {
  keep,         // a closed entry: an install that can be undone
  drop,         // no index: cut short while made or removed; it stands for no change
  set_aside,    // the index is damaged: rename it out of the way, touch nothing
  wait,         // cut short, but its paths name the custom set, which is not active
  finish_undo,  // an undo cut short: put everything back, remove the entry
  finish_install,  // an install cut short: its published steps stay, the last
                   // one is taken back unless it was published too
};

struct Situation {
  bool has_index = true;
  bool damaged = false;
  State state = State::closed;
  bool custom_active = true;
};

Action decide(const Situation& s);

// Where an open entry's last step starts: a whole install is one step,
// otherwise each mission line starts one.
std::size_t last_step_start(const Index& index);
// Whether that step was published: the table that commits it (the name
// table where the entry records one, else the briefing table) holds the
// sum the entry gives it last, and every file of the step is there. A file
// that cannot be looked at is a problem, and `published` stays false.
plat::Result last_step_published(const GameDir& game, const Index& index, bool& published);

}  // namespace core::jnl
