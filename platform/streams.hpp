// The standard streams as the programs use them.
#pragma once

#include <string>

namespace plat {

// Puts stdin, stdout and stderr in binary mode where the system has a text
// mode (Windows), so that the programs' output is the same bytes on every
// system: text mode would end input at a Ctrl-Z byte and write "\n" as
// CR LF. Called first thing in main.
void binary_stdio();

// Whether what the program wrote to standard output got there (a full disk,
// a closed pipe, /dev/full would lose it). note_stdout() is called right
// after a large output, while the reason of a failure is at hand;
// stdout_failure(), at the program's end, flushes standard output and gives
// "" when all of it was written, else the call and the system's words
// ("write: No space left on device").
void note_stdout();
std::string stdout_failure();

}  // namespace plat
