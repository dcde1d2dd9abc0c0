// kestmgr - the Kestrane mission manager: the interactive menu without a
// command (commands/menu.cpp), one thing done and ended with one
// (commands/, the command line in cli.cpp).

#include "cli.hpp"
#include "streams.hpp"

int main(int argc, char** argv) {
  plat::binary_stdio();
  return cli::run(argc, argv);
}
