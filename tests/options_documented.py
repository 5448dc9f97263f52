#!/usr/bin/env python3
"""Every option the built program's --help gives is in the manual page, in its synopsis and
among its options, and in the user guide's table of options; an option in those that --help
does not give is one the program no longer has.

Usage: options_documented.py path/to/ferrin docs/ferrin.1 docs/guide.md
"""
import os
import re
import subprocess
import sys


def help_options(ferrin):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([ferrin, "--help"], env=env, capture_output=True, text=True,
                          timeout=30, check=True)
    options = done.stdout.partition("\nOptions:\n")[2]
    # "  -c, --config <file>   Read and save ...": an option's names start its line.
    names = set()
    for line in options.splitlines():
        m = re.match(r"  (-\w, )?(--[\w-]+)", line)
        if m:
            names.add(m.group(2))
            if m.group(1):
                names.add(m.group(1)[:-2])
    if "--help" not in names:
        raise SystemExit("no options found in --help:\n" + done.stdout)
    return names


def manual_sections(path):
    """The manual page as plain text, by section."""
    sections = {}
    name = ""
    for line in open(path, encoding="utf-8"):
        if line.startswith(".SH"):
            name = line[3:].strip().strip('"')
            continue
        line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-")
        sections[name] = sections.get(name, "") + line
    return sections


def named(option, text):
    return re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), text) is not None


def main():
    ferrin, manual, guide = sys.argv[1:4]
    options = help_options(ferrin)
    sections = manual_sections(manual)
    table = "".join(line for line in open(guide, encoding="utf-8") if line.startswith("|"))
    problems = []
    for option in sorted(options):
        for section in ("SYNOPSIS", "OPTIONS"):
            if not named(option, sections.get(section, "")):
                problems.append("%s is not in %s's %s" % (option, manual, section))
        if not named(option, table):
            problems.append("%s is not in the table of options of %s" % (option, guide))
    # What the documents give as this program's options, and --help does not.
    given = set(re.findall(r"(?<![\w-])(--[a-z][\w-]*)", sections.get("SYNOPSIS", "")))
    for option in sorted(given - options):
        problems.append("%s's SYNOPSIS gives %s, which --help does not" % (manual, option))
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print("%d options, each in the manual page and the guide" % len(options))
    return 0


if __name__ == "__main__":
    sys.exit(main())
