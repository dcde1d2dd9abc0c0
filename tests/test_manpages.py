"""The manual pages name every text the programs print: each string literal
of kestmgr/messages*.cpp must stand in man/kestmgr.1 and each of
vesk/messages*.cpp in man/vesk.1, so that a message added or reworded
without its manual fails here. A text built around a variable part is
checked piece by piece: the literals between the parts, each line of a
text that spans lines, the pieces between printf conversions and between
vesk's {at} and {file}. The pages are read as a reader sees them: requests
dropped, the font macros' arguments joined as they print, groff's escapes
(\\- \\e \\(dq \\: \\fI ...) undone and every run of blanks, tabs and line
ends taken as one blank."""

import os
import re
import subprocess
import unittest

import kesttest

SOURCE = os.environ.get("KEST_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Texts that cannot stand in the manual as the program holds them, with the
# reason. Each must still be a piece of the program's messages and still be
# missing from its page: one that is documented after all, or gone from the
# program, must leave this list.
EXCEPTIONS = {
    "kestmgr": {},
    "vesk": {},
}

# Font macros whose arguments print side by side, and those that print them
# with a blank between.
ALTERNATING = {"BI", "IB", "BR", "RB", "IR", "RI"}
SPACED = {"B", "I", "SB", "SM", "SH", "SS"}

C_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?"}
GROFF_CHARS = {"dq": '"', "aq": "'", "lq": '"', "rq": '"', "en": "-", "em": "-", "mu": "x", "bu": "*"}
GROFF_ESCAPES = {"e": "\\", "\\": "\\", "-": "-", " ": " ", "~": " ", "0": " ", ":": "", "&": "", "%": "", "|": "",
                 "^": "", "c": "", ".": "."}


def c_literals(code):
    """The string literals of C++ source, adjacent ones joined as the
    compiler joins them; comments, preprocessor lines and character
    literals are passed over."""
    out, i, joining = [], 0, False
    while i < len(code):
        c = code[i]
        if code.startswith("//", i) or (c == "#" and (i == 0 or code[i - 1] == "\n")):
            i = code.find("\n", i)
            i = len(code) if i < 0 else i
        elif code.startswith("/*", i):
            i = code.index("*/", i) + 2
        elif c in "\"'":
            j, text = i + 1, []
            while code[j] != c:
                if code[j] == "\\":
                    e = code[j + 1]
                    if e == "x":
                        digits = re.match(r"[0-9a-fA-F]+", code[j + 2:]).group()
                        text.append(chr(int(digits, 16)))
                        j += 2 + len(digits)
                        continue
                    text.append(C_ESCAPES[e])
                    j += 2
                else:
                    text.append(code[j])
                    j += 1
            i = j + 1
            if c == '"':
                if joining:
                    out[-1] += "".join(text)
                else:
                    out.append("".join(text))
                joining = True
            else:
                joining = False
            continue
        elif not c.isspace():
            joining = False
            i += 1
        else:
            i += 1
    return out


def pieces(literal):
    """The fixed pieces of one message text, blanks collapsed; pieces with
    no letter or digit (a comma, a quote) say nothing and are dropped."""
    out = []
    for line in literal.split("\n"):
        for part in re.split(r"%[-+ #0]*\d*(?:\.\d+)?[hlzj]*[sdiuxXcp]|\{at\}|\{file\}", line):
            part = " ".join(part.split())
            if re.search(r"[A-Za-z0-9]", part):
                out.append(part)
    return out


def groff_args(rest):
    """A request's arguments: blanks separate them, double quotes group
    them (two in a row stand for one), an escaped blank is no separator."""
    args, cur, quoted, i, started = [], [], False, 0, False
    while i < len(rest):
        c = rest[i]
        if c == "\\" and i + 1 < len(rest):
            cur.append(rest[i:i + 2])
            started, i = True, i + 2
            continue
        if c == '"':
            if quoted and rest[i + 1:i + 2] == '"':
                cur.append('"')
                i += 2
                continue
            quoted, started = not quoted, True
        elif c == " " and not quoted:
            if started:
                args.append("".join(cur))
            cur, started = [], False
        else:
            cur.append(c)
            started = True
        i += 1
    if started:
        args.append("".join(cur))
    return args


def unescape(text):
    def one(m):
        e = m.group(1)
        if e.startswith("("):
            return GROFF_CHARS.get(e[1:], "")
        if e.startswith("f") or e.startswith("*"):
            return ""
        return GROFF_ESCAPES.get(e, e)
    return re.sub(r"\\(\([A-Za-z]{2}|f\[[^]]*\]|f\(..|f.|\*\(..|\*.|.)", one, text)


def man_text(page):
    """A manual page's text as it reads, in one line."""
    words = []
    for line in page.splitlines():
        if line.startswith((".", "'")):
            name, _, rest = line[1:].partition(" ")
            if name in ALTERNATING:
                words.append("".join(groff_args(rest)))
            elif name in SPACED:
                words.append(" ".join(groff_args(rest)))
            continue  # other requests (.TP, .PP, .EX, comments) print nothing of their own
        words.append(line)
    return " ".join(unescape(" ".join(words)).split())


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def message_files(program):
    """The program's messages: messages.cpp and the messages_*.cpp of its areas."""
    names = sorted(n for n in os.listdir(os.path.join(SOURCE, program)) if re.fullmatch(r"messages(_\w+)?\.cpp", n))
    return [f"{program}/{n}" for n in names]


def message_pieces(program):
    return [p for path in message_files(program) for lit in c_literals(read(path)) for p in pieces(lit)]


class ManPagesNameEveryMessage(unittest.TestCase):
    maxDiff = None
    def test_every_message_stands_in_its_manual(self):
        for program in ("kestmgr", "vesk"):
            with self.subTest(program=program):
                page = man_text(read(f"man/{program}.1"))
                missing = sorted({p for p in message_pieces(program) if p not in page} - set(EXCEPTIONS[program]))
                self.assertEqual(missing, [], f"man/{program}.1 lacks these texts of {program}/messages*.cpp")

    def test_each_exception_still_holds(self):
        for program, exceptions in EXCEPTIONS.items():
            page = man_text(read(f"man/{program}.1"))
            found = set(message_pieces(program))
            for text in exceptions:
                with self.subTest(program=program, text=text):
                    self.assertIn(text, found, "no longer a text of the program: drop the exception")
                    self.assertNotIn(text, page, "now in the manual: drop the exception")

    def test_reading_sources_and_pages(self):
        # What the two readers must get right, or the comparison above
        # passes on texts it never looked at.
        cpp = ('#include "skip.hpp"\n// "comment"\nchar q = \'"\';\n'
               'const char* a = "first,\\n"\n  "second %s end";  /* "more" */\n'
               'std::string b = "ERROR: " + x + " lacks \\"" + y + "\\x41";\n'
               'Row r = {"{at}: ends here. Exiting...", "cannot open {file}"};\n')
        self.assertEqual(c_literals(cpp), ["first,\nsecond %s end", "ERROR: ", ' lacks "', "A",
                                           "{at}: ends here. Exiting...", "cannot open {file}"])
        self.assertEqual([p for lit in c_literals(cpp) for p in pieces(lit)],
                         ["first,", "second", "end", "ERROR:", 'lacks "', "A", ": ends here. Exiting...", "cannot open"])
        page = ('.TP\n.BI "ERROR: Cannot read " path\n.BR COM1 \\- COM9 ,\n'
                '.B ERROR: kestmgr.jnl\\e\\fIn\\fP\\e\\:index is damaged\n'
                'Its line \\(dq\\fIline\\fP\\(dq\\ \\ is \\%kept.\n.\\" a comment\n'
                '.B "two ""quoted"" words"\n')
        self.assertEqual(man_text(page), 'ERROR: Cannot read path COM1-COM9, ERROR: kestmgr.jnl\\n\\index is damaged '
                                         'Its line "line" is kept. two "quoted" words')


def help_commands():
    """The commands kestmgr's help lists, in its order: the rows of its
    table of commands."""
    out = subprocess.run(kesttest.command(kesttest.KESTMGR) + ["help"], capture_output=True, check=True).stdout
    lines = out.decode().replace("\r\n", "\n").split("\n")
    listed = lines[lines.index("Subcommands:") + 1:]
    # The rows are indented; the footer under them is not.
    return [line.split()[0] for line in listed if line.startswith(" ") and line.strip()]


def manual_commands(page):
    """The commands the COMMANDS section of a manual page names, in its
    order: the first word of each tagged paragraph that is no option."""
    section = page.split("\n.SH COMMANDS\n", 1)[1].split("\n.SH ", 1)[0].splitlines()
    tags = [man_text(section[i + 1]) for i, line in enumerate(section) if line.startswith(".TP")]
    return [tag.split()[0] for tag in tags if not tag.startswith("-")]


@unittest.skipUnless(kesttest.KESTMGR, "needs the built kestmgr (KESTMGR)")
class ManPageListsEveryCommand(unittest.TestCase):
    def test_commands_section_names_the_commands_help_lists(self):
        self.assertEqual(manual_commands(read("man/kestmgr.1")), help_commands(),
                         "man/kestmgr.1's COMMANDS and kestmgr help list other commands")


if __name__ == "__main__":
    unittest.main()
