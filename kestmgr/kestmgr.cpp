// kestmgr - the Kestrane mission manager: the interactive menu without a
// command (commands/menu.cpp), one thing done and ended with one
// (commands/, the command line in cli.cpp).

#include <cstdio>
#include <string>

#include "cli.hpp"
#include "messages.hpp"
#include "session.hpp"
#include "streams.hpp"

int main(int argc, char** argv) {
  plat::binary_stdio();
  const int status = cli::run(argc, argv);
  // A report that did not reach standard output is no success.
  if (const std::string why = plat::stdout_failure(); !why.empty()) {
    std::fprintf(stderr, "%s\n", msg::command_line::stdout_failed(why).c_str());
    return status == 0 ? front::exit_failed : status;
  }
  return status;
}
