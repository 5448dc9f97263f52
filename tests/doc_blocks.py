#!/usr/bin/env python3
"""Runs the command blocks of README.md and docs/*.md as a user pastes them.

Every fenced block of commands (sh, bash, shell, console, powershell, bat, cmd, or no
language at all) says in an HTML comment on the line before it what becomes of it here:

  <!-- run -->                              run with bash -e; it must succeed
  <!-- run; events: FRAGMENT ... -->        the same, then the program's events must come
                                            to hold each "quoted" JSON fragment
  <!-- run: background, until N ports are open -->
                                            started and left running (as a user leaves a
                                            window open) until N ports have opened; it is
                                            stopped by SIGTERM to the program after the
                                            file's last block and must then end with 0
  <!-- not run: REASON -->                  not run here, for the reason given (real
                                            hardware, Windows, a change to the machine)
  <!-- example: NAME --> / <!-- bench: NAME -->
                                            docs/testing.md's worked examples, which
                                            tests/readme_example.sh runs
A block of any language after <!-- file: NAME --> is saved as NAME for the blocks after it.

The blocks of one page run in order, in a scratch copy of the tree where the scripts are
the tree's own, except that scripts/run.sh starts the program the build made rather than
building one; `ferrin` and build/ferrin are that program, offscreen, with an event stream
for this runner to watch (unless the block gives -platform or --events itself). HOME, the
settings folder and TMPDIR are the scratch's own, and the null-modem cables' folder
/tmp/ferrin is replaced by one in the scratch, so nothing of the user's is touched.

Usage: doc_blocks.py path/to/ferrin SOURCE_DIR
"""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

COMMANDS = {"", "sh", "bash", "shell", "console", "powershell", "bat", "cmd"}
# Long enough for a loaded machine; each wait ends as soon as what it waits for is there.
TIMEOUT = 90


class Block:
    def __init__(self, page, line, language, marker, text):
        self.page, self.line, self.language, self.marker, self.text = (
            page, line, language, marker, text)

    def where(self):
        return "%s:%d" % (self.page, self.line)


def blocks(path, name):
    """The fenced blocks of a page, each with the HTML comment on the line before it."""
    found = []
    lines = open(path, encoding="utf-8").read().split("\n")
    i = 0
    while i < len(lines):
        if not lines[i].startswith("```"):
            i += 1
            continue
        language = lines[i][3:].strip()
        start = i
        j = i - 1
        while j >= 0 and not lines[j].strip():
            j -= 1
        marker = None
        if j >= 0:
            m = re.fullmatch(r"<!--\s*(.*?)\s*-->", lines[j].strip())
            marker = m.group(1) if m else None
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit("%s:%d: a block that never ends" % (name, start + 1))
        i += 1
        found.append(Block(name, start + 1, language, marker, "\n".join(body) + "\n"))
    return found


def sessions_processes(session):
    """(pid, name) of every process still running in a session."""
    found = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            text = open(stat).read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        if int(fields[3]) == session and fields[0] != "Z":
            found.append((int(stat.split("/")[2]), name))
    return found


def wait_until(condition, what, deadline=TIMEOUT):
    end = time.monotonic() + deadline
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("waited %d s for %s" % (deadline, what))
        time.sleep(0.05)


class Scratch:
    """A scratch tree for one page's blocks."""

    def __init__(self, ferrin, source):
        self.dir = tempfile.mkdtemp(prefix="ferrin-docs.")
        self.tree = os.path.join(self.dir, "tree")
        self.events = os.path.join(self.dir, "events")
        self.cables = os.path.join(self.dir, "cables")
        for folder in ("tree/scripts", "tree/build", "tree/bin", "events", "home", "config",
                       "tmp", "runtime"):
            os.makedirs(os.path.join(self.dir, folder))
        os.chmod(os.path.join(self.dir, "runtime"), 0o700)
        stand_ins = ("run.sh", "build.sh", "test.sh")
        for script in os.listdir(os.path.join(source, "scripts")):
            if script not in stand_ins:
                os.symlink(os.path.join(source, "scripts", script),
                           os.path.join(self.tree, "scripts", script))
        os.symlink(os.path.join(source, "examples"), os.path.join(self.tree, "examples"))
        program = os.path.join(self.tree, "build", "ferrin")
        with open(program, "w") as f:
            f.write('#!/bin/bash\n'
                    'extra=()\n'
                    'case " $* " in *" -platform "*|*" --platform "*|*" -platform="*) ;;\n'
                    '    *) extra+=(-platform offscreen) ;; esac\n'
                    'case " $* " in *" --events "*|*" --events="*) ;;\n'
                    '    *) extra+=(--events "%s/$$.jsonl") ;; esac\n'
                    'exec %s "${extra[@]}" "$@"\n' % (self.events, os.path.realpath(ferrin)))
        os.chmod(program, 0o755)
        os.symlink(program, os.path.join(self.tree, "bin", "ferrin"))
        run = os.path.join(self.tree, "scripts", "run.sh")
        with open(run, "w") as f:
            f.write('#!/bin/bash\nexec "$(dirname "$0")/../build/ferrin" "$@"\n')
        os.chmod(run, 0o755)
        self.env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(key, None)
        self.env.update({
            "HOME": os.path.join(self.dir, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            "XDG_RUNTIME_DIR": os.path.join(self.dir, "runtime"),
            "TMPDIR": os.path.join(self.dir, "tmp"),
            "FERRIN_CABLES": self.cables,
            "QT_QPA_PLATFORM": "offscreen",
            "PATH": os.path.join(self.tree, "bin") + ":" + os.environ["PATH"],
        })
        self.background = []
        self.sessions = []

    def events_text(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.events, "*.jsonl"))):
            with open(path, encoding="utf-8", errors="replace") as f:
                text += f.read()
        return text

    def opened(self):
        count = 0
        for line in self.events_text().splitlines():
            try:
                count += json.loads(line).get("event") == "opened"
            except ValueError:
                pass  # a line still being written
        return count

    def start(self, block):
        text = block.text.replace("/tmp/ferrin", self.cables)
        log = open(os.path.join(self.dir, "block-%d.txt" % block.line), "w+")
        process = subprocess.Popen(["bash", "-e", "-c", text], cwd=self.tree, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        self.sessions.append(process.pid)
        process.log = log
        return process

    def output(self, process):
        process.log.seek(0)
        return process.log.read()

    def run(self, block, marker):
        process = self.start(block)
        try:
            status = process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError("still running after %d s:\n%s" % (TIMEOUT, self.output(process)))
        if status != 0:
            raise AssertionError("status %d:\n%s" % (status, self.output(process)))
        fragments = marker.partition("events:")[2].split()
        for fragment in fragments:
            wait_until(lambda: fragment in self.events_text(), "an event with %s" % fragment)
        return self.output(process)

    def run_in_background(self, block, ports):
        process = self.start(block)
        self.background.append((block, process))
        wait_until(lambda: self.opened() >= ports or process.poll() is not None,
                   "%d ports to open" % ports)
        if process.poll() is not None:
            raise AssertionError("ended with %d before %d ports opened:\n%s"
                                 % (process.returncode, ports, self.output(process)))

    def stop(self):
        """Stops what the blocks left running: the program as a user closes it (SIGTERM,
        status 0), then whatever else is left in their sessions (cables, readers)."""
        problems = []
        for block, process in self.background:
            for pid, name in sessions_processes(process.pid):
                if name == "ferrin":
                    os.kill(pid, signal.SIGTERM)
            try:
                status = process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                status = "still running"
            if status != 0:
                problems.append("%s: the program stopped with %s:\n%s"
                                % (block.where(), status, self.output(process)))
        for session in self.sessions:
            for pid, _ in sessions_processes(session):
                os.kill(pid, signal.SIGTERM)
        for session in self.sessions:
            try:
                wait_until(lambda: not sessions_processes(session), "the blocks' processes",
                           deadline=10)
            except AssertionError:
                for pid, _ in sessions_processes(session):
                    os.kill(pid, signal.SIGKILL)
        return problems

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def check_page(path, name, ferrin, source):
    """Runs a page's blocks; gives the problems found."""
    problems = []
    page = blocks(path, name)
    for block in page:
        marker = block.marker or ""
        is_command = block.language in COMMANDS
        if marker.startswith("not run"):
            if not marker.partition(":")[2].strip():
                problems.append("%s: 'not run' without its reason" % block.where())
        elif re.fullmatch(r"(example|bench): \S+", marker):
            if name != "docs/testing.md":
                problems.append("%s: only docs/testing.md's examples are run by "
                                "tests/readme_example.sh" % block.where())
        elif not re.fullmatch(r"run(; events: .*|: background, until \d+ ports? (is|are) "
                              r"open)?|file: \S+", marker) and (is_command or marker):
            problems.append("%s: a %s block without <!-- run ... --> or <!-- not run: "
                            "REASON --> before it" % (block.where(), block.language or
                                                      "plain"))
    if problems:
        return problems

    runnable = [b for b in page if b.marker and (b.marker.startswith("run") or
                                                 b.marker.startswith("file:"))]
    if not runnable:
        return []
    scratch = Scratch(ferrin, source)
    try:
        for block in runnable:
            try:
                if block.marker.startswith("file:"):
                    target = os.path.join(scratch.tree, block.marker.partition(":")[2].strip())
                    with open(target, "w") as f:
                        f.write(block.text)
                    print("%s: saved as %s" % (block.where(), os.path.basename(target)))
                elif block.marker.startswith("run: background"):
                    ports = int(re.search(r"until (\d+)", block.marker).group(1))
                    scratch.run_in_background(block, ports)
                    print("%s: running, %d ports open" % (block.where(), ports))
                else:
                    out = scratch.run(block, block.marker)
                    print("%s: ran\n%s" % (block.where(), out.rstrip()))
            except AssertionError as e:
                problems.append("%s: %s" % (block.where(), e))
                break
    finally:
        problems += scratch.stop()
        scratch.remove()
    return problems


def main():
    ferrin, source = sys.argv[1], os.path.realpath(sys.argv[2])
    pages = ["README.md"] + sorted(os.path.relpath(p, source)
                                   for p in glob.glob(os.path.join(source, "docs", "*.md")))
    problems = []
    for name in pages:
        problems += check_page(os.path.join(source, name), name, ferrin, source)
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print("every command block of %d pages runs or says why not" % len(pages))
    return 0


if __name__ == "__main__":
    sys.exit(main())
