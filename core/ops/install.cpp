#include "install.hpp"

#include <algorithm>
#include <memory>

#include "callsign.hpp"
#include "history_record.hpp"
#include "install_list.hpp"
#include "setnames.hpp"
#include "slots.hpp"

namespace core {

namespace {

// Writes `head` (the first `got` bytes of `src`), then the rest of `src`,
// into `out`, and gives the digest of the whole: the journal's sum without
// reading the file back.
bool copy_summing(plat::InputFile& src, const unsigned char* head, std::size_t got, plat::ReplaceFile& out,
                  Digest& digest, bool& read_failed, plat::Result& error) {
  read_failed = false;
  if (!out.write(head, got)) return false;
  Hasher hash;
  hash.update(head, got);
  if (!read_summing(src, got, hash, &out, read_failed, error)) return false;
  digest = hash.finish();
  return true;
}

}  // namespace

bool InstallRun::read_template() {
  // Read once per run: the lock keeps it as it is, and a list of many
  // lines must not read it for each.
  if (template_) return true;
  for (;;) {
    const std::string rel = game_.resolve(std::string(setdir::history) + "\\" + template_name);
    plat::Result error;
    std::unique_ptr<plat::InputFile> f = game_.fs().open_input(rel, error);
    plat::Result o = failure(plat::Problem::template_missing, rel, error, template_name);
    if (f) {
      std::vector<unsigned char> record(record_size);
      long long got = f->read_full(record.data(), record_size, error);
      if (got == static_cast<long long>(record_size)) {
        template_ = std::move(record);
        return true;
      }
      o = failure(got < 0 ? plat::Problem::cannot_read : plat::Problem::template_short, rel, error, template_name);
    }
    if (!report(o)) return false;
  }
}

// The player's directory in "history", made (and journaled) when missing.
plat::Result InstallRun::player_directory(std::string& path) {
  const std::string name = std::string(setdir::history) + "\\" + player_dir_name(callsign_);
  plat::Result why;
  const std::optional<std::string> dir = game_.resolve_for_writing(name, why);
  if (!dir) return failure(plat::Problem::cannot_create, game_.resolve(name), why);
  path = *dir;
  plat::Result error;
  const plat::EntryKind kind = game_.fs().entry_kind(path, error);
  if (kind == plat::EntryKind::directory) return {};
  if (kind == plat::EntryKind::unknown) return failure(plat::Problem::cannot_create, path, error);
  if (kind != plat::EntryKind::missing)
    return failure(plat::Problem::cannot_create, path, plat::system_error(plat::ErrorKind::exists, 0, plat::Call::mkdir));
  if (plat::Result o = journal_.before_mkdir(path); o.failed()) return o;
  if (!game_.fs().make_directory(path, error)) return failure(plat::Problem::cannot_create, path, error);
  return {};
}

SlotResult InstallRun::history(std::int32_t slot, std::int32_t campaign, Step& step,
                               std::vector<Journal::Written>& written, plat::Result& problem) {
  if (!read_template()) return SlotResult::failed;  // reported as it was met
  // The source is opened before anything of the slot is written, so a
  // missing one leaves no record and no mission file behind.
  const std::string source = source_name(campaign);
  std::string source_path;
  plat::Result error;
  std::unique_ptr<plat::InputFile> src = source_.open(source, source_path, error);
  if (!src) {
    problem = failure(plat::Problem::source_missing, source_path, error, source);
    return SlotResult::source_missing;
  }
  // Only the head is read here: the rest is copied file to file, so a
  // mission of any size takes the same memory.
  unsigned char head[mission_head_size];
  const long long read = src->read_full(head, sizeof head, error);
  if (read < 0) return (problem = failure(plat::Problem::cannot_read, source_path, error)), SlotResult::failed;
  const auto got = static_cast<std::size_t>(read);

  std::string player_dir;
  if (plat::Result o = player_directory(player_dir); o.failed()) return (problem = o), SlotResult::failed;
  const std::string record_name =
      std::string(setdir::history) + "\\" + player_dir_name(callsign_) + "\\" + record_file_name(slot);
  const std::string mission_name = std::string(setdir::mission) + "\\" + mis(slot);
  plat::Result record_why, mission_why;
  const std::optional<std::string> record_path = game_.resolve_for_writing(record_name, record_why);
  const std::optional<std::string> mission_path = game_.resolve_for_writing(mission_name, mission_why);
  if (!record_path)
    return (problem = failure(plat::Problem::cannot_write, game_.resolve(record_name), record_why)), SlotResult::failed;
  if (!mission_path)
    return (problem = failure(plat::Problem::cannot_write, game_.resolve(mission_name), mission_why)), SlotResult::failed;

  std::vector<unsigned char> record(record_size);
  make_record(record.data(), *template_, slot, head, got);
  Journal::Written r{*record_path, {}, false, slot};
  if (plat::Result o = step.stage_bytes(*record_path, Step::files, record.data(), record.size(), &r.sum); o.failed())
    return (problem = o), SlotResult::failed;
  Journal::Written m{*mission_path, {}, false, slot};
  plat::ReplaceFile* mission = step.stage(*mission_path, Step::files, problem);
  if (!mission) return SlotResult::failed;
  bool read_failed = false;
  if (!copy_summing(*src, head, got, *mission, m.sum, read_failed, error)) {
    problem = read_failed ? failure(plat::Problem::cannot_read, source_path, error)
                          : failure(plat::Problem::cannot_write, *mission_path, mission->error());
    return SlotResult::failed;
  }
  // The system writes it back while the next file is written.
  mission->start_writeback();
  written.push_back(std::move(r));
  written.push_back(std::move(m));
  return SlotResult::installed;
}

plat::Result InstallRun::stage_tables(Step& step, std::vector<Journal::Written>& written) {
  for (auto [table, changed] : {std::pair{&briefs_, briefs_changed_}, std::pair{&names_, names_pending_}}) {
    if (!*table || !changed) continue;
    const StringTable& t = **table;
    Journal::Written w{t.path(), {}, true};
    if (plat::Result o = step.stage_bytes(t.path(), Step::tables, t.bytes().data(), t.bytes().size(), &w.sum); o.failed())
      return o;
    written.push_back(std::move(w));
  }
  return {};
}

void InstallRun::tables_saved() {
  if (names_ && names_pending_) names_->saved();
  if (briefs_ && briefs_changed_) briefs_->saved();
  names_pending_ = briefs_changed_ = false;
}

bool InstallRun::publish_step(Step& step, const std::vector<Journal::Written>& written) {
  if (written.empty()) return true;
  if (plat::Result o = step.finish(); o.failed()) return report(o), false;
  if (plat::Result o = journal_.record_step(written); o.failed()) {
    report(o);
    journal_.drop_step();
    return false;
  }
  // What a table names is in place before the table.
  for (Step::Group g : {Step::files, Step::tables}) {
    if (plat::Result p = step.publish(g); p.failed()) {
      report(p);
      // The tables renamed stand: the line is in, though not yet durable.
      if (g == Step::tables && step.only_flush_failed()) return true;
      if (!step.published_any()) journal_.drop_step();
      return false;
    }
  }
  return true;
}

bool InstallRun::load(std::optional<StringTable>& table, const TableLayout& layout) {
  if (table) return true;
  table.emplace(layout);
  if (plat::Result o = table->load(game_); o.failed()) {
    table.reset();
    report(o);
    return false;
  }
  return true;
}

// Installs one mission under `name`, as one step. False ends the list.
bool InstallRun::add_name(const std::string& name) {
  if (sources_exhausted_) return true;  // reported once, when it was found
  if (!load(names_, name_table)) return false;
  Placement at;
  if (plat::Result o = place_next(names_->count(), name.size(), names_->reserve(), at); o.failed()) {
    report(o);
    return false;
  }
  const StringTable before = *names_;
  journal_.line(at.slot);
  Step step(game_);
  std::vector<Journal::Written> written;
  plat::Result problem;
  const SlotResult result = history(at.slot, campaign_, step, written, problem);
  if (result != SlotResult::installed && problem.failed()) report(problem);
  for (std::size_t i = 0; i < at.placeholders; ++i) names_->add("q");
  if (result == SlotResult::installed) names_->add(name);
  // Only a table that changed is written: a line whose source is missing
  // and that passes no placeholder costs nothing on disk.
  if (result == SlotResult::installed || at.placeholders > 0) {
    names_->set_count(result == SlotResult::installed ? at.slot + 1 : at.slot);
    names_pending_ = true;
  }
  bool ok = result != SlotResult::failed;
  if (ok)
    if (plat::Result o = stage_tables(step, written); o.failed()) ok = (report(o), false);
  if (ok) ok = publish_step(step, written);
  if (!ok) {
    // Nothing of a failed line stays.
    step.discard();
    for (const plat::Result& o : journal_.take_back_line()) report(o);
    *names_ = before;
    names_pending_ = false;
    return false;
  }
  tables_saved();
  if (result == SlotResult::source_missing) all_ok_ = false;
  campaign_ += 1;
  if (result == SlotResult::source_missing && !source_.may_hold_from(campaign_)) sources_exhausted_ = true;
  return true;
}

bool InstallRun::add_briefing(const std::string& line) {
  if (!load(briefs_, briefing_table)) return false;
  if (!briefs_->has_room(line.size())) {
    report(failure(plat::Problem::no_room, {}, {}, briefing_table.shortname));
    return false;
  }
  briefs_->add(line);
  briefs_->set_count(briefs_->count() + 1);
  briefs_changed_ = true;
  return true;
}

// Writes what is left of the tables, as a step of its own: briefing lines
// after the last mission line.
bool InstallRun::save_tables() {
  if (!names_pending_ && !briefs_changed_) return true;
  Step step(game_);
  std::vector<Journal::Written> written;
  plat::Result o = stage_tables(step, written);
  if (o.failed()) report(o);
  if (o.failed() || !publish_step(step, written)) return false;
  tables_saved();
  return true;
}

bool InstallRun::install() {
  const bool done = run_list();
  if (plat::Result o = journal_.end(); o.failed()) report(o);  // the missions are in; only undo is at stake
  return done;
}

bool InstallRun::run_list() {
  std::string list_path;
  plat::Result error;
  std::unique_ptr<plat::InputFile> list = source_.open(list_name, list_path, error);  // only ever read
  if (!list) {
    report(failure(plat::Problem::list_missing, list_path, error, list_name));
    return false;
  }
  LineReader lines(*list);
  if (!walk_list(lines, [&](const std::string& text) { return add_name(text); },
                 [&](const std::string& text) { return add_briefing(text); }))
    all_ok_ = false;
  if (lines.error().failed()) {
    report(failure(plat::Problem::cannot_read, list_path, lines.error()));
    all_ok_ = false;
  }
  return save_tables() && all_ok_;
}

// ---------------------------------------------------------------------------
// The whole list as one step

WholeResult InstallRun::install_whole() {
  return whole_steps();
}

WholeResult InstallRun::give_up(Step& step, const plat::Result& why) {
  if (why.failed()) report(why);
  // The temporaries go first: a directory the install made is removed
  // only when empty.
  step.discard();
  std::vector<plat::Result> problems = journal_.take_back_all();
  bool stuck = false;
  for (const plat::Result& p : problems) {
    report(p);
    stuck = stuck || p.problem != plat::Problem::left_as_is;
  }
  return stuck ? WholeResult::pending : WholeResult::nothing;
}

WholeResult InstallRun::whole_steps() {
  constexpr WholeResult nothing = WholeResult::nothing;
  std::string list_path;
  plat::Result error;
  std::unique_ptr<plat::InputFile> list = source_.open(list_name, list_path, error);
  if (!list) return report(failure(plat::Problem::list_missing, list_path, error, list_name)), nothing;

  // 1. The list, read whole into the tables held in memory; nothing is
  // written yet, so any problem here changes nothing.
  struct Mission {
    std::int32_t slot, campaign;
  };
  std::vector<Mission> missions;
  auto on_name = [&](const std::string& text) {
    if (!load(names_, name_table)) return false;
    Placement at;
    if (plat::Result o = place_next(names_->count(), text.size(), names_->reserve(), at); o.failed()) return report(o), false;
    for (std::size_t i = 0; i < at.placeholders; ++i) names_->add("q");
    names_->add(text);
    names_->set_count(at.slot + 1);
    names_pending_ = true;
    missions.push_back({at.slot, campaign_++});
    return true;
  };
  LineReader lines(*list);
  if (!walk_list(lines, on_name, [&](const std::string& text) { return add_briefing(text); })) return nothing;
  if (lines.error().failed()) return report(failure(plat::Problem::cannot_read, list_path, lines.error())), nothing;
  if (missions.empty() && !briefs_changed_) return WholeResult::installed;  // an empty list

  // 2. Every file staged beside its target and made durable; the system
  // writes the first back while the later ones are written.
  journal_.whole();
  Step step(game_);
  std::vector<Journal::Written> written;
  for (const Mission& m : missions) {
    plat::Result problem;
    const SlotResult r = history(m.slot, m.campaign, step, written, problem);
    if (r != SlotResult::installed) return give_up(step, problem);  // none: reported as it was met
  }
  if (plat::Result o = stage_tables(step, written); o.failed()) return give_up(step, o);
  if (plat::Result o = step.finish(); o.failed()) return give_up(step, o);

  // 3. The step recorded once, then published: the files, each directory
  // flushed once, then the tables; the name table, renamed last, makes the
  // install stay.
  if (plat::Result o = journal_.record_step(written); o.failed()) return give_up(step, o);
  if (plat::Result o = step.publish(Step::files); o.failed()) return give_up(step, o);
  if (plat::Result o = step.publish(Step::tables); o.failed()) {
    // Renamed, but not durable: the install stands, as the next run will find it.
    if (step.only_flush_failed()) {
      report(o);
      return WholeResult::pending;
    }
    return give_up(step, o);
  }
  tables_saved();
  // 4. Closed: the install can be undone.
  if (plat::Result o = journal_.end(); o.failed()) report(o);
  return WholeResult::installed;
}

}  // namespace core
