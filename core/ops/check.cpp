/*
 * Tries an install list against given table reserves and gathers findings instead of stopping at
 * the first. check_list reads s0.dat piece by piece, runs the slot count and reserves down as
 * names and briefings are placed, then compares names, titles and files across the whole list.
 * check_in_game and names_in_table append to the same ListCheck and match against its missions,
 * and check_in_game also against its earlier findings, so both need check_list to have run first.
 * HeldSource lets these passes read the same files repeatedly.
 */
#include "check.hpp"

#include <algorithm>

#include "history_record.hpp"
#include "install.hpp"
#include "install_list.hpp"
#include "listhint.hpp"
#include "listing.hpp"
#include "packlayout.hpp"
#include "slots.hpp"

namespace core {

namespace {

using Kind = ListFinding::Kind;

// A reader of a file held by HeldSource: its own position, the file shared.
class HeldFile final : public plat::InputFile {
 public:
  explicit HeldFile(std::shared_ptr<plat::InputFile> file) : file_(std::move(file)) {}
  long long read(void* data, std::size_t size, plat::Result& error) override {
    // Reads by offset, so that several readers of the one shared file do not move each other's
    // position. An error or the end of the file leaves at_ where it was.
    const long long n = file_->read_at(at_, data, size, error);
    if (n > 0) at_ += static_cast<std::uint64_t>(n);
    return n;
  }
  long long read_at(std::uint64_t offset, void* data, std::size_t size, plat::Result& error) override {
    return file_->read_at(offset, data, size, error);
  }
  std::uint64_t size() const override { return file_->size(); }
  unsigned mode() const override { return file_->mode(); }

 private:
  std::shared_ptr<plat::InputFile> file_;
  std::uint64_t at_ = 0;
};

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

ListFinding found(Kind kind, std::string file, std::uint64_t line = 0) {
  ListFinding f;
  f.kind = kind;
  f.file = std::move(file);
  f.line = line;
  return f;
}

}  // namespace

// What counts as an error follows from the order of ListFinding::Kind: the kinds up to
// already_installed do. A new kind therefore has to be added on the right side of that one.
std::size_t ListCheck::errors() const {
  return static_cast<std::size_t>(std::count_if(findings.begin(), findings.end(), [](const ListFinding& f) { return f.error(); }));
}

// A failed open is held as well: later calls for the name get the same rel and error and a null
// file, without asking from_ again. The readers share ownership of the file, so they may outlive
// this source.
std::unique_ptr<plat::InputFile> HeldSource::open(const std::string& name, std::string& rel, plat::Result& error) {
  auto it = held_.find(name);
  if (it == held_.end()) {
    Held h;
    std::unique_ptr<plat::InputFile> f = from_.open(name, h.rel, h.error);
    h.file = std::move(f);
    it = held_.emplace(name, std::move(h)).first;
  }
  rel = it->second.rel;
  error = it->second.error;
  if (!it->second.file) return nullptr;
  return std::make_unique<HeldFile>(it->second.file);
}

ListFiles files_of(const Pack& pack) {
  ListFiles out;
  for (const PackFile& f : pack.files()) {
    if (f.use != PackFile::Use::used) {
      out.aside.push_back(f);
      continue;
    }
    const std::size_t cut = f.path.find_last_of('/');
    const std::string last = cut == std::string::npos ? f.path : f.path.substr(cut + 1);
    // The number comes from the last part of the path while the whole path is kept, so
    // "MyPack/s2.mis" is listed under 2. A used file without a source number goes into neither
    // list.
    if (std::optional<std::int32_t> n = source_number(last)) out.sources.emplace_back(*n, f.path);
  }
  return out;
}

ListFiles files_of(const GameDir& game) {
  ListFiles out;
  std::vector<std::string> names;
  plat::Result error;
  // A directory that cannot be listed gives empty lists, so the check then reports no unused
  // sources rather than failing.
  if (!game.fs().list("", names, error)) return out;
  for (const std::string& n : names)
    if (std::optional<std::int32_t> k = source_number(n); k && game.fs().entry_kind(n) == plat::EntryKind::regular)
      out.sources.emplace_back(*k, n);
  std::sort(out.sources.begin(), out.sources.end());
  return out;
}

TargetTables fresh_tables() {
  // A newly laid out game directory: both tables empty, with a zero reserve
  // of 1024 bytes in the name table and 4096 in the briefing table.
  TargetTables t;
  t.names = 0;
  t.names_reserve = 1024;
  t.briefs_reserve = 4096;
  return t;
}

ListCheck check_list(InstallSource& source, const ListFiles& files, const TargetTables& target) {
  ListCheck out;
  std::string& list_rel = out.list;
  plat::Result error;
  std::unique_ptr<plat::InputFile> list = source.open("s0.dat", list_rel, error);
  if (!list) {
    ListFinding f = found(Kind::list_missing, list_rel);
    f.problem = error;
    out.findings.push_back(std::move(f));
    return out;
  }

  std::int32_t count = target.names;
  std::uint64_t names_reserve = target.names_reserve, briefs_reserve = target.briefs_reserve;
  // Each flag stays set after the first shortage, so a full table gives one error and not another
  // for each line that follows.
  bool slots_out = false, names_out = false, briefs_out = false;
  enum class Section { none, names, briefings } section = Section::none;

  // Lines as the install reads them, at most 499 bytes each, counted as an
  // editor counts them: a line cut in pieces keeps its number.
  LineReader lines(*list);
  char piece[line_size];
  std::uint64_t line = 1;
  bool continued = false;       // this piece goes on the line of the one before
  std::uint64_t line_bytes = 0;  // of the current line, so far
  std::int64_t pieces = 0;
  std::size_t cut_at = 0;        // where the cut line's warning goes among the findings

  // Whether a line was cut is known only at its end, so the warning is inserted at cut_at, ahead
  // of the findings its pieces raised. A line of 1200 bytes arrives as 499, 499 and 202 bytes plus
  // the line feed: number 1200, count 3. Resetting pieces makes a second call for the same line do
  // nothing.
  auto line_ends = [&] {
    if (pieces > 1) {
      ListFinding f = found(Kind::line_cut, list_rel, line);
      f.number = static_cast<std::int64_t>(line_bytes);
      f.count = pieces;
      out.findings.insert(out.findings.begin() + static_cast<long>(cut_at), std::move(f));
    }
    pieces = 0;
    line_bytes = 0;
  };

  // Takes one piece of the name section as one mission. The mission's index, from 0, picks its
  // source, so an empty name must still be added to out.missions: leaving it out would pair the
  // later names with the wrong sources.
  auto on_name = [&](const std::string& text) {
    const std::int32_t k = static_cast<std::int32_t>(out.missions.size());
    CheckedMission m;
    m.line = line;
    m.name = text;
    m.source = source_name(k);
    const std::int64_t number = k + 1;
    if (text.empty()) {
      ListFinding f = found(Kind::empty_name, list_rel, line);
      f.number = number;
      f.other = m.source;
      out.findings.push_back(std::move(f));
    }
    // Placing goes on from what the earlier names left, and stops for good once slots or room run
    // out. A failure other than no_slot is taken as lack of room in the name table. The sources
    // are still checked after that.
    if (!slots_out && !names_out) {
      Placement at;
      const plat::Result o = place_next(count, text.size(), names_reserve, at);
      if (o.problem == plat::Problem::no_slot) {
        slots_out = true;
        ListFinding f = found(Kind::no_slot, list_rel, line);
        f.number = number;
        f.count = 56;
        out.findings.push_back(std::move(f));
      } else if (o.failed()) {
        names_out = true;
        ListFinding f = found(Kind::no_room_names, list_rel, line);
        f.number = number;
        f.count = static_cast<std::int64_t>(longest_entry(names_reserve));
        out.findings.push_back(std::move(f));
      } else {
        names_reserve -= at.table_bytes;
        count = at.slot + 1;
      }
    }
    std::string rel;
    plat::Result why;
    std::unique_ptr<plat::InputFile> src = source.open(m.source, rel, why);
    // A source that cannot be opened or read leaves the title unset, while one without a usable
    // title gets an empty string. The name comparison further down tests for this difference
    // before it looks at a title.
    if (!src) {
      ListFinding f = found(Kind::source_missing, list_rel, line);
      f.number = number;
      f.other = m.source;
      f.problem = why;
      out.findings.push_back(std::move(f));
    } else {
      m.source = rel;
      unsigned char head[mission_head_size];
      const long long got = src->read_full_at(0, head, sizeof head, why);
      if (got < 0) {
        ListFinding f = found(Kind::cannot_read, rel, line);
        f.problem = why;
        out.findings.push_back(std::move(f));
      } else {
        const std::uint64_t size = src->size();
        // The length byte is taken as signed: 200 becomes -56 and counts as no title, though the
        // finding still shows 200. A short read gives 0.
        const auto length = static_cast<signed char>(got > 143 ? head[143] : 0);
        if (size < 144) {
          ListFinding f = found(Kind::too_short, rel);
          f.number = static_cast<std::int64_t>(size);
          out.findings.push_back(std::move(f));
          m.title = std::string();
        } else if (length <= 0) {
          ListFinding f = found(Kind::no_title, rel);
          f.number = head[143];
          out.findings.push_back(std::move(f));
          m.title = std::string();
        } else {
          // The length is above 0 only when at least 144 bytes were read, so the subtraction
          // cannot wrap. In a file of 150 bytes with a length of 10, the title keeps at most the 6
          // bytes present, and 154 > 150 raises the warning.
          const std::size_t have = std::min<std::size_t>(static_cast<std::size_t>(got) - 144, static_cast<std::size_t>(length));
          m.title = std::string(reinterpret_cast<const char*>(head) + 144, have);
          if (144 + static_cast<std::uint64_t>(length) > size) {
            ListFinding f = found(Kind::title_past_end, rel);
            f.number = static_cast<std::int64_t>(size);
            f.count = length;
            out.findings.push_back(std::move(f));
          }
        }
      }
    }
    out.missions.push_back(std::move(m));
  };

  auto on_briefing = [&](const std::string& text) {
    if (blank(text)) out.findings.push_back(found(Kind::blank_briefing, list_rel, line));
    if (!briefs_out) {
      // An entry takes one byte more than its text: with 10 bytes left, a text of 9 bytes fits and
      // one of 10 does not. Blank lines use up room too.
      if (text.size() + 1 > briefs_reserve) {
        briefs_out = true;
        ListFinding f = found(Kind::no_room_briefings, list_rel, line);
        f.count = static_cast<std::int64_t>(longest_entry(briefs_reserve));
        out.findings.push_back(std::move(f));
      } else {
        briefs_reserve -= text.size() + 1;
      }
    }
    out.briefings += 1;
  };

  while (lines.next(piece)) {
    const std::size_t size = lines.size();  // a NUL in it ends only its text
    if (!continued) cut_at = out.findings.size();
    ++pieces;
    const bool ends_line = size > 0 && piece[size - 1] == '\n';
    line_bytes += ends_line ? size - 1 : size;
    fixstring(piece);
    const std::string text(piece);
    bool stop = false;
    // A header must match the whole piece exactly. Text before the first header is ignored, and a
    // header met again switches the section back, with the mission and briefing counts running on.
    if (text == "[NAME]") section = Section::names;
    else if (text == "[ICIS]") section = Section::briefings;
    else if (text == "[END]") stop = true;
    else if (section == Section::names) on_name(text);
    else if (section == Section::briefings) on_briefing(text);
    // Leaving the loop here skips the usual end of line, so a cut line is closed first. If
    // `continued` is still set, the call after the loop finds pieces at 0 and adds nothing.
    if (stop) {
      line_ends();
      break;
    }
    if (ends_line) {
      line_ends();
      ++line;
      continued = false;
    } else {
      continued = true;
    }
  }
  // A last line without a line feed is still open here and would otherwise lose its cut warning.
  if (continued) line_ends();
  if (lines.error().failed()) {
    ListFinding f = found(Kind::cannot_read, list_rel);
    f.problem = lines.error();
    out.findings.push_back(std::move(f));
  }

  const std::optional<HeaderLookalike> hint = header_lookalike(*list);
  // Without missions, a lookalike header is told as part of that error; otherwise it becomes a
  // warning of its own.
  if (out.missions.empty()) {
    ListFinding f = found(Kind::no_missions, list_rel, hint ? hint->number : 0);
    if (hint) {
      f.name = hint->line;
      f.other = hint->header;
      f.count = static_cast<std::int64_t>(hint->number);
    }
    out.findings.push_back(std::move(f));
  } else if (hint) {
    ListFinding f = found(Kind::header_lookalike, list_rel, hint->number);
    f.name = hint->line;
    f.other = hint->header;
    out.findings.push_back(std::move(f));
  }

  // Names against the other missions of the list.
  for (std::size_t i = 0; i < out.missions.size(); ++i) {
    const CheckedMission& m = out.missions[i];
    if (m.name.empty()) continue;
    // Looks at earlier missions only, so the first of several equal names is not reported. If
    // missions 1, 2 and 3 share a name, 2 and 3 both point to the line of mission 1.
    for (std::size_t k = 0; k < i; ++k)
      if (out.missions[k].name == m.name) {
        ListFinding f = found(Kind::repeated_name, list_rel, m.line);
        f.name = m.name;
        f.number = static_cast<std::int64_t>(i + 1);
        f.count = static_cast<std::int64_t>(out.missions[k].line);
        out.findings.push_back(std::move(f));
        break;
      }
    // A name equal to its own source's title is in place, even if another source carries the same
    // title. Otherwise, if mission 2 bears the title found in mission 3's source, the finding has
    // number 2 and count 3.
    if (m.title && *m.title == m.name) continue;
    for (std::size_t k = 0; k < out.missions.size(); ++k)
      if (k != i && out.missions[k].title && *out.missions[k].title == m.name) {
        ListFinding f = found(Kind::shifted_name, list_rel, m.line);
        f.name = m.name;
        f.number = static_cast<std::int64_t>(i + 1);
        f.other = out.missions[k].source;
        f.count = static_cast<std::int64_t>(k + 1);
        out.findings.push_back(std::move(f));
        break;
      }
  }

  // The files beside the list.
  const auto used = static_cast<std::int32_t>(out.missions.size());
  for (const auto& [number, path] : files.sources)
    if (number >= used) {
      ListFinding f = found(Kind::unused_source, path);
      f.count = used;
      out.findings.push_back(std::move(f));
    }
  for (const PackFile& p : files.aside) {
    ListFinding f = found(Kind::left_aside, p.path);
    f.use = p.use;
    out.findings.push_back(std::move(f));
  }
  // The list's own findings in the order of its lines, then the files'.
  std::stable_sort(out.findings.begin(), out.findings.end(), [&](const ListFinding& a, const ListFinding& b) {
    const bool a_list = a.line != 0, b_list = b.line != 0;
    if (a_list != b_list) return a_list;
    return a.line < b.line;
  });
  return out;
}

// Adds nothing when the set is uncertain or its listing fails. Names are compared in their
// printable form, and the first slot that matches is the one reported.
void names_in_table(const GameDir& game, SetState set, ListCheck& check) {
  if (set == SetState::uncertain) return;
  SetListing now;
  if (list_custom_set(game, set, std::nullopt, now).failed()) return;
  for (const CheckedMission& m : check.missions) {
    if (m.name.empty()) continue;
    for (const SlotEntry& e : now.slots)
      if (e.name == printable(m.name)) {
        ListFinding f = found(Kind::name_in_table, check.list, m.line);
        f.name = m.name;
        f.number = e.slot;
        check.findings.push_back(std::move(f));
        break;
      }
  }
}

void check_in_game(const GameDir& game, SetState set, InstallSource& source, ListCheck& check) {
  if (set == SetState::uncertain) {
    check.findings.push_back(found(Kind::set_uncertain, {}));
    return;
  }
  CheckedSource checked(source);
  InstallPlan plan;
  const plat::Result o = checked.check(game, set, plan);
  // The install's check returns one problem, which may repeat what check_list found. It is dropped
  // if a finding of that kind exists; a full table met only in this game, for instance, becomes an
  // in_game error.
  auto already = [&](Kind k) {
    return std::any_of(check.findings.begin(), check.findings.end(), [&](const ListFinding& f) { return f.kind == k; });
  };
  bool told = false;
  switch (o.problem) {
    case plat::Problem::none: told = true; break;
    // What the list and its sources lack, the check found already.
    case plat::Problem::list_missing: told = already(Kind::list_missing); break;
    case plat::Problem::source_missing: told = already(Kind::source_missing); break;
    case plat::Problem::no_slot: told = already(Kind::no_slot); break;
    case plat::Problem::no_room:
      // Both tables report no_room, so the table's name in the result decides which finding to
      // look for.
      told = already(o.name == briefing_table.shortname ? Kind::no_room_briefings : Kind::no_room_names);
      break;
    default: break;
  }
  if (!told) {
    ListFinding f = found(Kind::in_game, {});
    f.problem = o;
    check.findings.push_back(std::move(f));
  }
  std::vector<std::string> installed;
  if (o.ok())
    for (const AlreadyInstalled& a : plan.already) {
      ListFinding f = found(Kind::already_installed, check.list);
      f.name = a.name;
      f.number = a.slot;
      installed.push_back(a.name);
      for (const CheckedMission& m : check.missions)
        if (printable(m.name) == a.name) {
          f.line = m.line;
          break;
        }
      check.findings.push_back(std::move(f));
    }
  // Collected in a separate ListCheck so that names already reported as installed can be filtered
  // out: such a mission gets the error without a name_in_table warning as well.
  ListCheck names;
  names.missions = check.missions;
  names.list = check.list;
  names_in_table(game, set, names);
  for (ListFinding& f : names.findings)
    if (std::find(installed.begin(), installed.end(), printable(f.name)) == installed.end())
      check.findings.push_back(std::move(f));
}

}  // namespace core
