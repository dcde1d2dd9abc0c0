// The one result of both tools, from the file seam up: what went wrong, the
// file it concerns, the call that failed and the system's own error. The
// file seam fills in the call and the error; the core adds what went wrong
// and the file as messages name it; the front ends turn it into words.
//
// A Result tests the right way round: ok() when nothing went wrong,
// failed() otherwise. It has no conversion to bool.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// The system's error, classified, for callers to decide by.
enum class ErrorKind { none, not_found, exists, denied, no_space, other };

// The call of the file seam that failed.
enum class Call : unsigned char {
  none,
  open,    // opening a file or a directory on the way to it
  create,  // creating a new file
  read,
  write,
  fsync,   // making a file's data, or a directory's entries, durable
  rename,
  list,    // reading a directory's entries
  stat,    // examining an entry
  access,  // asking whether an entry may be written
  mkdir,
  remove,
  lock,
  copy,    // the system's own copy of one file into another
};

// The call's name as messages show it ("rename"); "" for none.
const char* call_name(Call call);

// What went wrong. One enumeration for everything the tools report, grouped
// by where it is met.
enum class Problem {
  none,
  system,  // a call of the file seam failed; `call` and `code` say which and why

  // The game directory (kestmgr's core). `file` is the path as shown on
  // disk, `name` the fixed name a message uses.
  list_missing,      // the install list "s0.dat"
  table_missing,     // a string table cannot be opened for update
  damaged,           // a string table does not hold what its count says
  no_room,           // a string table's zero reserve is used up
  no_slot,           // no mission slot left
  source_missing,    // a source mission file; the install goes on with the next name
  template_missing,  // history\data.wsg; the install asks again
  template_short,
  cannot_read,
  cannot_list,       // a directory's entries cannot be read
  cannot_write,      // a new file cannot be made or written beside its target
  cannot_replace,    // a finished new file cannot be put in its target's place
  cannot_remove,
  cannot_flush,      // a directory's changes cannot be made durable
  cannot_create,     // a directory
  cannot_rename,     // `file` to `name`
  cannot_lock,       // the lock file `file` cannot be made or locked
  cannot_look,       // whether `file` is there cannot be told
  rename_back,       // an undo failed: `file` must go back to `name` by hand
  in_use,            // another program holds the game directory
  changed,           // an installed file changed since the install: undo would lose it
  kept_as,           // the changed file `name` was copied to `file` before undo replaced it
  set_aside,         // the damaged journal entry `name` was renamed to `file`
  left_as_is,        // `file` does not hold what the install wrote: a take-back left it as it stands
  journal_full,      // the journal `file` has used up its entry numbers
  callsign_unreadable,  // the callsign file `file` is there but cannot be read
  unfinished,        // a run cut short can never be finished, as `name` is not what the journal
                     // keeps there: its entry was set aside as `file`
  journal_waits,     // the journal entry `file` waits for the custom set: no install may go over it
  journal_no_dir,    // the journal `file` is no directory: no install can be recorded
  no_disk_space,     // the disk has `left` bytes free, the step needs `needed`

  // The flag-list compiler (vesk). `file` is the file concerned as spelt on
  // disk; `place` the place in the flag list for the name problems.
  flag_directory_unusable,  // the directory given to work in
  flag_list_missing,        // "vesk.txt" cannot be opened
  flag_list_unreadable,     // a read failed, or the list changed while it was read
  crc_table_missing,        // "table.ktn" cannot be opened
  crc_table_unreadable,
  flag_output_cannot_create,  // "vesk.bin"
  flag_output_cannot_write,
  flag_name_unterminated,   // `place` is the name's opening "@"
  flag_name_too_long,
  flag_name_empty,
  out_of_memory,

  // Mission packs. `detail` and `other` say what was found where.
  pack_not_found,           // no directory or file of that name
  pack_unreadable,          // not an archive, or a damaged one; `detail` says what the reader found
  pack_unsupported_format,  // an archive this build cannot unpack; `detail` names its format
  pack_entry_too_large,     // `detail` is the entry's name
  pack_too_large,           // the entries used, together
  pack_too_many,            // more than pack_files_max entries with a used name
  pack_cannot_unpack,       // the temporary directory or a file in it; `detail` is the path
  pack_misplaced,           // `detail` stands deeper than one folder; `other` is its used name
  pack_scattered,           // `detail` and `other` stand in different places
  pack_ambiguous,           // `detail` and `other` are one name in different case
  pack_file,                // `detail` is a file of a pack ("s0.dat"), given in place of its folder

  pack_split,               // one piece of a split archive; `detail` says what shows it
  pack_encrypted,           // `detail` is the encrypted entry used
  pack_method,              // `detail` is the entry, `other` its compression method as the reader names it
  pack_damaged,             // a damaged archive; `detail` says what, in the reader's words
  pack_nested,              // no install list, but `detail` is an archive inside the pack
  pack_directory_too_large, // a .zip whose central directory passes pack_directory_max
};

// A place in a text file as editors count: 1-based line (lines end with LF)
// and 1-based byte column. Line 0: no place.
struct TextPlace {
  std::uint64_t line = 0, column = 0;
};

class Result {
 public:
  Problem problem = Problem::none;
  std::string file;    // the file concerned, as messages show it ("LANGUAGE\MSNAMES.ENG")
  std::string name;    // the fixed name a message uses ("msnames.eng", "s3.mis")
  std::string detail;  // what a reader found, where the problem has more to say
  std::string other;   // a second name the problem concerns
  std::uint64_t at = 0;  // a byte offset, where the problem has one
  TextPlace place;       // in a text file, where the problem has one
  // Figures, where the problem has them: what was needed and what there
  // was (mission slots, bytes of a table's reserve); needed 0: none.
  std::uint64_t needed = 0, left = 0;

  // The system's error, where a call failed.
  ErrorKind kind = ErrorKind::none;
  int code = 0;  // the system's own number: errno or the Win32 error; 0 from a file system held in memory
  Call call = Call::none;

  bool ok() const { return problem == Problem::none; }
  bool failed() const { return problem != Problem::none; }
  // Whether a call failed, so that the system's reason can be given.
  bool has_reason() const { return kind != ErrorKind::none; }
};

// The failure of `call` with the system's own number `code`, classified
// (per OS); ok for the code 0.
Result os_error(int code, Call call = Call::none);
// The failure of `call` as `kind`, with the number `code` where there is one.
Result system_error(ErrorKind kind, int code = 0, Call call = Call::none);

// The system's words for the error ("No space left on device").
std::string error_text(const Result& error);
// The reason for a failure as messages give it: the call and the system's
// words ("rename: Permission denied"); "" when no call failed.
std::string reason(const Result& error);

}  // namespace plat
