// kestmgr repair [PACK] [--dry-run] [--force]: installed files put back
// from where their exact bytes are at hand.

#include "command.hpp"

namespace cli {

void repair_arguments(CLI::App&, Options&) {}
int repair_inputs(Call&) { return 0; }
int repair(Call&) { return 1; }

}  // namespace cli
