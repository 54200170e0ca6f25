#!/usr/bin/env python3
"""Makes a manual page from its template and the help text of the built program.

The options of every program and command are written once, in the program's own option
declarations; this reads them back from `--help`, so that the manual never lists an option
the program does not take, nor misses one.

    make_man.py TEMPLATE OUTPUT PROGRAM VERSION

Lines of the template that are directives:
    @OPTIONS@        the options of PROGRAM and the paragraphs after them
    @OPTIONS CMD@    the same for `PROGRAM CMD --help`
    @OPTIONS-ONLY@   the options of PROGRAM alone (its paragraphs list the commands)
    @COMMANDS@       every command PROGRAM --help lists: its synopsis, what it does, its options
                     (without -h and -V, which every command takes) and its paragraphs
@VERSION@ anywhere is the version.
"""
import os
import re
import subprocess
import sys


def escape(text):
    """Roff text from plain text: backslashes and dashes escaped, non-ASCII as \\[uXXXX]."""
    out = text.replace("\\", "\\e")
    # An option name's dashes are minus signs; a dash inside a word stays a hyphen.
    out = re.sub(r"(?<![\w-])(--?)(?=[\w])", lambda m: "\\-" * len(m.group(1)), out)
    out = "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in out)
    if out.startswith((".", "'")):
        out = "\\&" + out
    return out


def run_help(program, args):
    result = subprocess.run([program, *args, "--help"], capture_output=True, text=True, check=True,
                            env=dict(os.environ, LANG="C.UTF-8"))
    return result.stdout


def parse_help(text):
    """The usage line's synopsis, the about text, the options as (names, description) and
    the paragraphs after them."""
    lines = text.rstrip("\n").split("\n")
    usage = lines[0][len("usage: "):] if lines[0].startswith("usage: ") else lines[0]
    i = 1
    about = []
    while i < len(lines) and lines[i].strip():
        about.append(lines[i].strip())
        i += 1
    options = []
    while i < len(lines) and not lines[i].startswith("options:"):
        i += 1
    i += 1
    while i < len(lines) and lines[i].strip():
        line = lines[i]
        if line.startswith("  -"):
            names, _, description = line.strip().partition("  ")
            options.append([names.strip(), [description.strip()] if description.strip() else []])
        elif options:
            options[-1][1].append(line.strip())
        i += 1
    epilog = lines[i + 1:] if i < len(lines) else []
    return usage, " ".join(about), options, epilog


def option_roff(names, description):
    parts = []
    for name in names.split(", "):
        flag, _, meta = name.partition(" ")
        parts.append("\\fB%s\\fR" % escape(flag) + (" \\fI%s\\fR" % escape(meta) if meta else ""))
    return [".TP", ", ".join(parts), escape(" ".join(description))]


def paragraphs_roff(lines):
    """The paragraphs after the options: a blank line, or a line that opens a sentence with a
    capital after one that closed a sentence, starts a new paragraph; an indented line is an
    example, kept as it is."""
    out = []
    previous = ""
    for line in lines:
        text = line.strip()
        if not text:
            previous = ""
        elif line.startswith(" "):
            out += [".RS", ".nf", escape(text), ".fi", ".RE"]
            previous = ""
        else:
            if not previous or (previous.endswith(".") and text[0].isupper()):
                out.append(".PP")
            out.append(escape(text))
            previous = text
    return out


def options_section(program, args, with_common=True, with_paragraphs=True):
    _, _, options, epilog = parse_help(run_help(program, args))
    out = []
    for names, description in options:
        if not with_common and names in ("-h, --help", "-V, --version"):
            continue
        out += option_roff(names, description)
    return out + (paragraphs_roff(epilog) if with_paragraphs else [])


def commands_section(program):
    listing = run_help(program, [])
    out = []
    for command in re.findall(r"^  ([a-z][a-z-]*) \[options\]", listing, re.M):
        usage, about, _, _ = parse_help(run_help(program, [command]))
        out += [".SS \"%s\"" % escape(usage).replace('"', '\\(dq'), escape(about)]
        out += options_section(program, [command], with_common=False)
    return out


def main():
    template, output, program, version = sys.argv[1:5]
    result = []
    with open(template, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            directive = re.fullmatch(r"@(OPTIONS|OPTIONS-ONLY|COMMANDS)( [a-z-]+)?@", line)
            if directive and directive.group(1).startswith("OPTIONS"):
                args = [directive.group(2).strip()] if directive.group(2) else []
                result += options_section(program, args, with_paragraphs=directive.group(1) == "OPTIONS")
            elif directive:
                result += commands_section(program)
            else:
                result.append(line.replace("@VERSION@", version))
    with open(output, "w", encoding="ascii") as f:
        f.write("\n".join(result))


if __name__ == "__main__":
    main()
