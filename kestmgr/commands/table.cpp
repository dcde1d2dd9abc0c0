// The table of kestmgr's commands: a new command is a file of this folder
// and one row here.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "command.hpp"
#include "messages.hpp"

namespace cmd {

extern const Command status, switch_set, sets, install, list, verify, check, history, undo, repair, help, menu;

const std::vector<const Command*>& all() {
  static const std::vector<const Command*> rows{
      &status,
      &switch_set,
      &sets,
      &install,
      &list,
      &verify,
      &check,
      &history,
      &undo,
      &repair,
      &help,
      &menu,
  };
  return rows;
}

const Command* named(const std::string& name) {
  for (const Command* c : all())
    if (*c->name && name == c->name) return c;
  return nullptr;
}

namespace {

// The number of single-letter edits (insert, remove, replace, swap two
// neighbours) between `a` and `b`.
std::size_t edits(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The command a misspelt word most likely means: two edits at most, fewer
// than the name has letters; of two as near, the first in alphabetical
// order. nullptr when none is close.
const Command* nearest(const std::string& word) {
  std::string lower = word;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const Command* best = nullptr;
  std::size_t best_edits = 3;
  for (const Command* c : all()) {
    if (!*c->name) continue;
    const std::string name = c->name;
    const std::size_t e = edits(lower, name);
    if (e >= name.size() || e > best_edits) continue;
    if (e < best_edits || (best && name < best->name)) {
      best = c;
      best_edits = e;
    }
  }
  return best;
}

}  // namespace

int unknown_command(const std::string& word, const Command* besides) {
  std::fprintf(stderr, msg::command_line::unknown_command, word.c_str());
  if (const Command* near = nearest(word); near && near != besides) front::say(msg::command_line::did_you_mean(near->name));
  front::say(msg::command_line::run_with_help);
  return 2;
}

}  // namespace cmd
