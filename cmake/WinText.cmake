# Makes a text file for the Windows package: a note, then a document, with
# CR LF line ends, as Notepad and every other Windows editor show them.
#
#   cmake -DNOTE=note.txt -DIN=doc -DOUT=doc.txt -DVERSION=1.0.0 [-DMANUAL=ON] -P WinText.cmake
#
# With MANUAL, IN is groff's -Tascii output in overstrike mode (-P-c), and
# the fonts become plain text: bold is plain, and an italic placeholder is
# set in angle brackets, so "kestmgr.jnl\<entry>\index" never reads as
# "kestmgr.jnl\n\index". "@PROJECT_VERSION@" in the note becomes VERSION.
cmake_minimum_required(VERSION 3.16)

file(READ "${IN}" text)
if(MANUAL)
  string(ASCII 8 bs)
  # An underlined underscore and a bold one look alike: an underscore either way.
  string(REPLACE "_${bs}_" "_" text "${text}")
  # Bold: the character struck twice.
  string(REGEX REPLACE "[^_]${bs}" "" text "${text}")
  # Italic words that follow one another with one blank are one placeholder.
  set(before "")
  while(NOT before STREQUAL text)
    set(before "${text}")
    string(REGEX REPLACE "(_${bs}[^ \n${bs}]) _${bs}" "\\1_${bs} _${bs}" text "${text}")
  endwhile()
  string(REGEX REPLACE "((_${bs}[^\n${bs}])+)" "<\\1>" text "${text}")
  string(REPLACE "_${bs}" "" text "${text}")
  if(text MATCHES "${bs}")
    message(FATAL_ERROR "${IN}: a font this conversion does not know is left in the text")
  endif()
endif()

file(READ "${NOTE}" note)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" note "${note}")
set(text "${note}\n${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
