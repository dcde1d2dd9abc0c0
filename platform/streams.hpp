// The standard streams as the programs use them.
#pragma once

namespace plat {

// Puts stdin, stdout and stderr in binary mode where the system has a text
// mode (Windows), so that the programs' output is the same bytes on every
// system: text mode would end input at a Ctrl-Z byte and write "\n" as
// CR LF. Called first thing in main.
void binary_stdio();

}  // namespace plat
