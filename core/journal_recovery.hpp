// What to do with a journal entry a run left: one decision per situation,
// as a table, so that every case is seen at once and tested as such.
#pragma once

#include "journal_index.hpp"

namespace core::jnl {

enum class Action {
  keep,             // a closed entry: an install that can be undone
  drop,             // no index: cut short while made or removed; it stands for no change
  set_aside,        // the index is damaged: rename it out of the way, touch nothing
  wait,             // cut short, but its paths name the custom set, which is not active
  finish_undo,      // an undo cut short: put everything back, remove the entry
  roll_back,        // an install cut short before any table named a mission, or a whole
                    // install before its commit point: put everything back
  close,            // an install cut short after its last line was complete: keep it all
  close_taking_back_last,  // an install cut short in a later line: take that line back, keep the rest
};

struct Situation {
  bool has_index = true;
  bool damaged = false;
  State state = State::closed;
  bool custom_active = true;
  bool tables_written = false;  // the install wrote a string table
  bool last_line_done = false;  // the name table on disk counts the last line's slot
  bool whole = false;           // the install is one step: all of it stays, or none
  bool tables_published = false;  // a whole install's tables are on disk as it planned them
};

Action decide(const Situation& s);

}  // namespace core::jnl
