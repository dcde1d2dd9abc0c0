// vesk - the Kestrane flag-list compiler.
//
// Run in the game directory (or with -C DIR): prints its banner, compiles
// "vesk.txt" with the CRC table "table.ktn" into "vesk.bin" (see
// core/flaglist.hpp), and prints one message when something is wrong, with
// the system's reason on standard error where there is one. Exit status 0
// after a complete run, 1 after an error (standard output that cannot be
// written among them), 2 for a command line it does not take, 3 when
// another program holds the game directory (--wait SECONDS waits for it). After a complete run it warns on standard error of what the format
// does silently (messages.cpp has every text).
//
// For build scripts: --check reads and reports but writes nothing (no
// vesk.bin, no lock file); --strict makes a warning exit 1; --json prints
// the outcome as one document instead. Every run ends with
// a line that says what was done, and warns when no name was compiled.
// Started in a console window of its own (a double-click on Windows), it
// waits for a key before the window closes.

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "console.hpp"
#include "flaglist.hpp"
#include "messages.hpp"
#include "streams.hpp"

namespace {

constexpr int exit_failed = 1, exit_usage = 2, exit_busy = 3;

struct Options {
  bool check = false, strict = false, json = false;
  std::optional<double> wait;  // --wait SECONDS
};

// What a run ends with, for the document of --json.
struct Outcome {
  std::optional<std::string> error;  // the message of a failed run
  double waited = 0;                 // seconds waited for the lock
  bool stdout_told = false;          // standard output's failure said
  std::vector<std::string> warnings;
  std::optional<std::uint64_t> names;
  std::string list = "vesk.txt", output = "vesk.bin";
};

int failed(const plat::Result& o, const Options& opt, Outcome& out) {
  out.error = vesk::message(o);
  const int status = o.problem == plat::Problem::in_use ? exit_busy : exit_failed;
  if (opt.json) return status;
  std::printf("%s\n", out.error->c_str());
  std::fflush(stdout);
  if (const std::string reason = vesk::reason_line(o); !reason.empty()) std::fprintf(stderr, "%s\n", reason.c_str());
  return status;
}

// Standard output that fails: said on standard error, before anything is
// written or claimed.
bool stdout_lost(const Options& opt, Outcome& out) {
  const std::string why = plat::stdout_failure();
  if (why.empty()) return false;
  const std::string line = vesk::stdout_failed(why);
  if (!out.error) out.error = line;
  if (!opt.json) std::fprintf(stderr, "%s\n", line.c_str());
  out.stdout_told = !opt.json;
  return true;
}

int compile(const std::string& dir, const Options& opt, Outcome& out) {
  if (!opt.json) std::fputs("VESK.EXE by Dravenko\n\n", stdout);
  if (stdout_lost(opt, out)) return exit_failed;
  plat::Result o;
  std::unique_ptr<plat::FileSystem> root = plat::open_disk(dir, o);
  if (!root) {
    // The current directory gone is, to a user, a list not found.
    o.problem = dir == "." ? plat::Problem::flag_list_missing : plat::Problem::flag_directory_unusable;
    o.file = dir;
    return failed(o, opt, out);
  }
  const core::GameDir game(std::move(root));
  // The lock is taken only once the inputs are found: no lock file is left
  // in a directory that holds no flag list. A check writes nothing, and
  // takes no lock.
  core::FlagInputs inputs;
  if (o = core::open_flag_inputs(game, inputs); o.failed()) return failed(o, opt, out);
  core::GameLock lock;
  if (!opt.check) {
    plat::LockWait wait;
    if (opt.wait) wait.writer_ms = static_cast<long long>(*opt.wait * 1000 + 0.5);
    o = core::GameLock::acquire(game, lock, wait);
    out.waited = lock.waited();
    if (out.waited >= 0.1 && !opt.json) std::fprintf(stderr, "%s\n", vesk::waited(out.waited).c_str());
    if (o.failed()) return failed(o, opt, out);
  }
  core::FlagReport report;
  core::FlagRun how;
  how.write = !opt.check;
  if (o = core::compile_flag_list(game, inputs, &report, how); o.failed()) return failed(o, opt, out);
  if (stdout_lost(opt, out)) return exit_failed;
  out.list = core::shown(inputs.list_path);
  out.output = core::shown(game.resolve("vesk.bin"));
  out.names = report.names;
  out.warnings = vesk::warnings(report, out.list, core::shown(inputs.table_path));
  if (report.names == 0) out.warnings.push_back(vesk::nothing_compiled(out.list, out.output, how.write));
  if (!opt.json) {
    for (const std::string& w : out.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    std::fprintf(stderr, "%s\n", vesk::done(report.names, out.list, out.output, how.write).c_str());
  }
  return opt.strict && !out.warnings.empty() ? 1 : 0;
}

void print_json(const Options& opt, const Outcome& out, int status) {
  nlohmann::ordered_json doc;
  doc["format"] = 1;
  doc["program"] = "vesk";
  doc["check"] = opt.check;
  doc["strict"] = opt.strict;
  doc["list"] = out.list;
  doc["output"] = out.output;
  doc["written"] = !opt.check && !out.error;
  doc["names"] = out.names ? nlohmann::ordered_json(*out.names) : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  for (const std::string& w : out.warnings) warnings.push_back(w);
  doc["warnings"] = warnings;
  doc["error"] = out.error ? nlohmann::ordered_json(*out.error) : nlohmann::ordered_json(nullptr);
  doc["exit"] = status;
  // Names are bytes: anything that is no UTF-8 is shown as \ufffd.
  std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

// The parser's error in vesk's words.
std::string usage_problem(const CLI::ParseError& e, const CLI::App& app) {
  const std::string what = e.what();
  const std::size_t colon = what.find(": ");
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && colon != std::string::npos) {
    const std::string option = what.substr(0, colon);
    if (what.find(" received ") != std::string::npos) return vesk::given_twice(option);
    const CLI::Option* o = nullptr;
    for (const CLI::Option* each : app.get_options())
      if (each->check_name(option)) o = each;
    return vesk::needs_value(option, o ? o->get_type_name() : std::string());
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
    const std::vector<std::string> rest = app.remaining();
    return vesk::not_taken(!rest.empty() ? rest.front() : colon == std::string::npos ? what : what.substr(colon + 2));
  }
  return vesk::parse_problem(what);
}

int usage_error(const std::string& problem) {
  std::fprintf(stderr, "%s\n%s\n", problem.c_str(), vesk::usage);
  return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
  plat::binary_stdio();
  CLI::App app{"vesk - the Kestrane flag-list compiler: vesk.txt and table.ktn into vesk.bin", "vesk"};
  app.allow_windows_style_options(false);  // "/tmp/game" is a path, not an option
  std::string dir = ".";
  Options opt;
  app.add_option("-C", dir, "The directory holding vesk.txt and table.ktn (default: the current directory)")
      ->type_name("DIR");
  app.add_flag("--check", opt.check, vesk::check_option);
  app.add_flag("--strict", opt.strict, vesk::strict_option);
  app.add_flag("--json", opt.json, vesk::json_option);
  std::string wait_given;
  CLI::Option* wait = app.add_option("--wait", wait_given, vesk::wait_option)->type_name("SECONDS");
  app.set_version_flag("--version", std::string("vesk ") + KEST_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return usage_error(usage_problem(e, app));
  }
  if (wait->count() > 0) {
    char* end = nullptr;
    const double seconds = std::strtod(wait_given.c_str(), &end);
    if (wait_given.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 86400)
      return usage_error(vesk::bad_wait(wait_given));
    opt.wait = seconds;
  }

  Outcome out;
  int status = compile(dir, opt, out);
  if (opt.json) print_json(opt, out, status);
  // What did not reach standard output is no success.
  if (const std::string why = plat::stdout_failure(); !why.empty()) {
    if (!out.stdout_told) std::fprintf(stderr, "%s\n", vesk::stdout_failed(why).c_str());
    if (status == 0) status = exit_failed;
  }
  std::fflush(stderr);
  // A window of its own closes when the program ends: its words must be read first.
  if (con::console_is_own()) {
    std::printf("\n%s\n", vesk::press_a_key);
    con::wait_for_any_key();
  }
  return status;
}
