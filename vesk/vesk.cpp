// vesk - the Kestrane flag-list compiler.
//
// Run in the game directory (or with -C DIR): prints its banner, compiles
// "vesk.txt" with the CRC table "table.ktn" into "vesk.bin" (see
// core/flaglist.hpp), and prints one message when something is wrong, with
// the system's reason on standard error where there is one. Exit status 0
// after a complete run, 1 after an error, 2 for a command line it does not
// take. After a complete run it warns on standard error of what the format
// does silently (messages.cpp has every text).

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "flaglist.hpp"
#include "messages.hpp"
#include "streams.hpp"

namespace {

int failed(const plat::Result& o) {
  std::printf("%s\n", vesk::message(o).c_str());
  std::fflush(stdout);
  if (const std::string reason = vesk::reason_line(o); !reason.empty()) std::fprintf(stderr, "%s\n", reason.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  plat::binary_stdio();
  CLI::App app{"vesk - the Kestrane flag-list compiler: vesk.txt and table.ktn into vesk.bin", "vesk"};
  app.allow_windows_style_options(false);  // "/tmp/game" is a path, not an option
  std::string dir = ".";
  app.add_option("-C", dir, "The directory holding vesk.txt and table.ktn (default: the current directory)")
      ->type_name("DIR");
  app.set_version_flag("--version", std::string("vesk ") + KEST_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  std::fputs("VESK.EXE by Dravenko\n\n", stdout);
  plat::Result o;
  std::unique_ptr<plat::FileSystem> root = plat::open_disk(dir, o);
  if (!root) {
    // The current directory gone is, to a user, a list not found.
    o.problem = dir == "." ? plat::Problem::flag_list_missing : plat::Problem::flag_directory_unusable;
    o.file = dir;
    return failed(o);
  }
  const core::GameDir game(std::move(root));
  // The lock is taken only once the inputs are found: no lock file is left
  // in a directory that holds no flag list.
  core::FlagInputs inputs;
  if (o = core::open_flag_inputs(game, inputs); o.failed()) return failed(o);
  core::GameLock lock;
  if (o = core::GameLock::acquire(game, lock); o.failed()) return failed(o);
  core::FlagReport report;
  if (o = core::compile_flag_list(game, inputs, &report); o.failed()) return failed(o);
  std::fflush(stdout);
  for (const std::string& w : vesk::warnings(report, core::shown(inputs.list_path), core::shown(inputs.table_path)))
    std::fprintf(stderr, "%s\n", w.c_str());
  return 0;
}
