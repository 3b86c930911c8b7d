#!/usr/bin/env python3
# run_case.py: runs black-box case files against a kmake binary. Each case gets a fresh
# directory and a clean environment, runs its script, and is compared with its expectations.
# The case syntax is described in tests/README.md.
"""Usage: run_case.py --kmake PATH [--keep] [--root DIR] CASE_OR_DIRECTORY...

Exit status: 0 when every case passed, 1 when one failed, 2 when a case file or the
command line is malformed.
"""

import argparse
import difflib
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

# The directories after the private bin directory on a case's PATH.
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"
# Sanitizer options for a case when the harness's own environment sets none. Leak
# detection is off because interned strings live until the program ends, by design.
SANITIZER_DEFAULTS = {
    "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}
# Texts that show a sanitizer report; any of them fails a case, whatever it expected.
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
DEFAULT_TIMEOUT = 60.0
# After the script is killed, how long its output pipes may stay open.
DRAIN_TIMEOUT = 10.0

EXPECT_OPTS = {"any", "unordered", "contains", "escapes", "noeol"}
# What each section accepts: the number of positional arguments, the options, and whether
# it has a body.
SECTIONS = {
    "file": dict(args=(1, 1), opts={"mtime", "mode", "escapes", "noeol"}, body=True),
    "dir": dict(args=(1, 1), opts={"mtime", "mode"}, body=False),
    "symlink": dict(args=(2, 2), opts=set(), body=False),
    "env": dict(args=(0, 0), opts=set(), body=True),
    "stdin": dict(args=(0, 0), opts={"escapes", "noeol"}, body=True),
    "run": dict(args=(0, 0), opts=set(), body=True),
    "stdout": dict(args=(0, 0), opts=EXPECT_OPTS, body=True),
    "stderr": dict(args=(0, 0), opts=EXPECT_OPTS, body=True),
    "exit": dict(args=(1, 1), opts=set(), body=False),
    "timeout": dict(args=(1, 1), opts=set(), body=False),
    "expect-file": dict(args=(1, 1), opts=EXPECT_OPTS, body=True),
    "expect-missing": dict(args=(1, 1), opts=set(), body=False),
}
VALUE_OPTS = {"mtime", "mode"}
REPEATABLE = {"file", "dir", "symlink", "expect-file", "expect-missing"}
MATCH_MODES = ("any", "unordered", "contains")


class CaseError(Exception):
    """A malformed case file: reported with its line and never run."""

    def __init__(self, path, line, text):
        super().__init__(f"{path}:{line}: {text}")


class Expect:
    """An expected text: the text and how it is compared."""

    def __init__(self, text, mode="exact", line=0):
        self.text = text
        self.mode = mode  # "exact", "any", "unordered" or "contains"
        self.line = line


class Entry:
    """A file, directory or symbolic link that the case creates before its run."""

    def __init__(self, kind, name, line):
        self.kind = kind  # "file", "dir" or "symlink"
        self.name = name
        self.line = line
        self.content = ""
        self.mtime = None  # (sign, nanoseconds): sign "" is absolute, "+" or "-" from now
        self.mode = None
        self.target = None


class Case:
    """One parsed case file."""

    def __init__(self, path):
        self.path = path
        self.description = ""
        self.entries = []
        self.env = []  # (name, value, line) in order; value None removes the name
        self.stdin = None
        self.run = "make\n"
        self.stdout = Expect("")
        self.stderr = Expect("")
        self.exit = 0  # None: any status
        self.timeout = DEFAULT_TIMEOUT
        self.expect_files = []  # (name, Expect)
        self.expect_missing = []


# --- Reading a case file ---


def decode(data):
    # Bytes that are not UTF-8 survive the round trip as lone surrogates, so every file and
    # every comparison stays byte-exact.
    return data.decode("utf-8", "surrogateescape")


def encode(text):
    return text.encode("utf-8", "surrogateescape")


def split_keep_newlines(text):
    """Lines split at LF only, each keeping its LF; a CR or a form feed is ordinary text."""
    parts = text.split("\n")
    lines = [p + "\n" for p in parts[:-1]]
    if parts[-1]:
        lines.append(parts[-1])
    return lines


ESCAPES = {"t": "\t", "r": "\r", "n": "\n", "0": "\0", "\\": "\\"}


def decode_escapes(text, path, first_line):
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        nxt = text[i + 1 : i + 2]
        if nxt in ESCAPES and nxt:
            out.append(ESCAPES[nxt])
            i += 2
            continue
        if nxt == "x" and re.fullmatch(r"[0-9A-Fa-f]{2}", text[i + 2 : i + 4]):
            byte = int(text[i + 2 : i + 4], 16)
            # A byte above 0x7f stands for itself, not for a character.
            out.append(chr(byte) if byte < 0x80 else chr(0xDC00 + byte))
            i += 4
            continue
        line = first_line + text.count("\n", 0, i)
        shown = "\\" + ("<newline>" if nxt == "\n" else nxt)
        raise CaseError(
            path, line, f"unknown escape `{shown}' (known: \\t \\r \\n \\0 \\\\ \\xHH)"
        )
    return "".join(out)


MTIME_RE = re.compile(r"([+-]?)(\d+)(?:\.(\d{1,9}))?")


def parse_mtime(value, path, line):
    m = MTIME_RE.fullmatch(value)
    if not m:
        raise CaseError(
            path, line, f"bad mtime `{value}' (seconds, e.g. 1000000000.000000200 or -3600)"
        )
    ns = int(m.group(2)) * 1_000_000_000 + int((m.group(3) or "").ljust(9, "0"))
    return (m.group(1), ns)


def parse_header(text, path, line):
    """The keyword, the positional arguments and the options of a `=== ' line."""
    try:
        words = shlex.split(text[3:])
    except ValueError as e:
        raise CaseError(path, line, f"bad section line: {e}")
    if not words:
        raise CaseError(path, line, "a `===' line needs a section name")
    keyword = words[0]
    shape = SECTIONS.get(keyword)
    if shape is None:
        raise CaseError(
            path, line, f"unknown section `{keyword}' (known: {', '.join(sorted(SECTIONS))})"
        )
    args, opts = [], {}
    for w in words[1:]:
        name, eq, value = w.partition("=")
        if name in shape["opts"] and (bool(eq) == (name in VALUE_OPTS)):
            if name in opts:
                raise CaseError(path, line, f"option `{name}' given twice")
            opts[name] = value
        else:
            args.append(w)
    lo, hi = shape["args"]
    if not lo <= len(args) <= hi:
        allowed = " ".join(sorted(shape["opts"])) or "none"
        raise CaseError(
            path,
            line,
            f"`=== {keyword}' takes {lo if lo == hi else f'{lo} to {hi}'} argument(s), "
            f"got {len(args)}: {args} (options: {allowed})",
        )
    modes = [m for m in MATCH_MODES if m in opts]
    if len(modes) > 1:
        raise CaseError(path, line, f"choose one of {', '.join(modes)}")
    return keyword, args, opts


def body_text(lines, opts, path, first_line):
    text = "".join(lines)
    if "escapes" in opts:
        text = decode_escapes(text, path, first_line)
    if "noeol" in opts:
        if not text.endswith("\n"):
            raise CaseError(path, first_line, "`noeol' on a body that has no final newline")
        text = text[:-1]
    return text


def check_relative(name, path, line):
    if os.path.isabs(name) or ".." in name.split("/") or name in ("", "."):
        raise CaseError(path, line, f"`{name}' must be a relative path inside the case directory")


def parse_case(path):
    with open(path, "rb") as f:
        lines = split_keep_newlines(decode(f.read()))
    case = Case(path)

    # Group the lines into sections; everything before the first section is the description.
    sections = []
    preamble = []
    for number, text in enumerate(lines, 1):
        if text.startswith("==="):
            if not text.startswith("=== "):
                raise CaseError(
                    path, number, "a section line starts with `=== ' (three `=' and a space)"
                )
            sections.append((number, text.rstrip("\n"), []))
        elif sections:
            sections[-1][2].append(text)
        else:
            preamble.append((number, text))
    for number, text in preamble:
        if text.strip() and not text.startswith("#"):
            raise CaseError(path, number, "text before the first section must be `#' comments")
    case.description = " ".join(
        t.lstrip("#").strip() for _, t in preamble if t.startswith("#") and t.lstrip("#").strip()
    )
    if not case.description:
        raise CaseError(path, 1, "a case starts with a `# ...' line saying what it shows")
    if not sections:
        raise CaseError(path, 1, "a case has at least one `=== ' section")

    seen = {}
    files_seen = {}
    for number, header, body in sections:
        keyword, args, opts = parse_header(header, path, number)
        shape = SECTIONS[keyword]
        if not shape["body"] and any(t.strip() for t in body):
            raise CaseError(path, number, f"`=== {keyword}' has no body, but text follows it")
        if keyword not in REPEATABLE:
            if keyword in seen:
                raise CaseError(
                    path, number, f"second `=== {keyword}' (the first is on line {seen[keyword]})"
                )
            seen[keyword] = number
        first = number + 1

        if keyword in ("file", "dir", "symlink"):
            name = args[0]
            check_relative(name, path, number)
            norm = os.path.normpath(name)
            if norm in files_seen:
                raise CaseError(
                    path, number, f"`{name}' is already created on line {files_seen[norm]}"
                )
            files_seen[norm] = number
            entry = Entry(keyword, name, number)
            if "mtime" in opts:
                entry.mtime = parse_mtime(opts["mtime"], path, number)
            if "mode" in opts:
                if not re.fullmatch(r"[0-7]{3,4}", opts["mode"]):
                    raise CaseError(path, number, f"bad mode `{opts['mode']}' (octal, e.g. 755)")
                entry.mode = int(opts["mode"], 8)
            if keyword == "file":
                entry.content = body_text(body, opts, path, first)
            if keyword == "symlink":
                entry.target = args[1]
            case.entries.append(entry)
        elif keyword == "env":
            for offset, text in enumerate(body):
                text = text.rstrip("\n")
                if not text.strip() or text.startswith("#"):
                    continue
                if text.startswith("-"):
                    name, value = text[1:], None
                else:
                    name, eq, value = text.partition("=")
                    if not eq:
                        raise CaseError(path, first + offset, "an env line is NAME=value or -NAME")
                if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
                    raise CaseError(path, first + offset, f"bad variable name `{name}'")
                case.env.append((name, value, first + offset))
        elif keyword == "stdin":
            case.stdin = body_text(body, opts, path, first)
        elif keyword == "run":
            case.run = "".join(body)
            if not case.run.strip():
                raise CaseError(path, number, "empty `=== run' (omit it to run `make')")
        elif keyword in ("stdout", "stderr"):
            mode = next((m for m in MATCH_MODES if m in opts), "exact")
            if mode == "any" and any(t.strip() for t in body):
                raise CaseError(path, number, f"`=== {keyword} any' takes no body")
            setattr(case, keyword, Expect(body_text(body, opts, path, first), mode, number))
        elif keyword == "exit":
            if args[0] == "any":
                case.exit = None
            elif re.fullmatch(r"\d{1,3}", args[0]) and int(args[0]) < 256:
                case.exit = int(args[0])
            else:
                raise CaseError(path, number, f"bad exit status `{args[0]}' (0 to 255, or any)")
        elif keyword == "timeout":
            try:
                case.timeout = float(args[0])
            except ValueError:
                case.timeout = -1
            if not case.timeout > 0:
                raise CaseError(path, number, f"bad timeout `{args[0]}' (seconds)")
        elif keyword == "expect-file":
            check_relative(args[0], path, number)
            mode = next((m for m in MATCH_MODES if m in opts), "exact")
            if mode == "any" and any(t.strip() for t in body):
                raise CaseError(path, number, "`=== expect-file NAME any' takes no body")
            expect = Expect(body_text(body, opts, path, first), mode, number)
            case.expect_files.append((args[0], expect))
        elif keyword == "expect-missing":
            check_relative(args[0], path, number)
            case.expect_missing.append(args[0])
    return case


# --- Preparing the case directory ---


def machine_make_aliases():
    """Names on the case PATH that lead to the machine's own make program.

    The private bin directory shadows each of them, so no script or recipe can reach it.
    """
    found = shutil.which("make", path=SYSTEM_PATH)
    if found is None:
        return []
    try:
        target = os.stat(found)
    except OSError:
        return []
    names = set()
    for d in SYSTEM_PATH.split(":"):
        try:
            with os.scandir(d) as it:
                for e in it:
                    try:
                        st = e.stat()
                    except OSError:
                        continue
                    if (st.st_dev, st.st_ino) == (target.st_dev, target.st_ino):
                        names.add(e.name)
        except OSError:
            continue
    return sorted(names)


STUB = """#!/bin/sh
echo "harness: \\`$(basename "$0")' is the machine's own program; cases run kmake as \\`make'" >&2
exit 127
"""


def make_private_bin(bin_dir, kmake):
    os.mkdir(bin_dir)
    for name in machine_make_aliases():
        if name == "make":
            continue
        stub = os.path.join(bin_dir, name)
        with open(stub, "w") as f:
            f.write(STUB)
        os.chmod(stub, 0o755)
    os.symlink(kmake, os.path.join(bin_dir, "make"))


def create_entries(case, work, now_ns):
    def attempt(e, action, *args, **kw):
        try:
            action(*args, **kw)
        except OSError as err:
            raise CaseError(case.path, e.line, f"cannot create `{e.name}': {err.strerror}")

    for e in case.entries:
        full = os.path.join(work, e.name)
        attempt(e, os.makedirs, os.path.dirname(full), 0o777, True)
        if e.kind == "dir":
            attempt(e, os.makedirs, full, 0o777, True)
        elif e.kind == "symlink":
            attempt(e, os.symlink, e.target, full)
        else:
            attempt(e, write_file, full, encode(e.content))
    # Times and modes come last: creating an entry changes the time of its directory, and a
    # directory without write permission could not be filled. The symlink's own time is set,
    # not its target's.
    timed = [e for e in case.entries if e.mtime is not None]
    for e in sorted(timed, key=lambda e: e.kind == "dir"):
        sign, ns = e.mtime
        t = now_ns + ns if sign == "+" else now_ns - ns if sign == "-" else ns
        attempt(e, os.utime, os.path.join(work, e.name), None, ns=(t, t), follow_symlinks=False)
    for e in case.entries:
        if e.mode is not None:
            attempt(e, os.chmod, os.path.join(work, e.name), e.mode)


def write_file(full, data):
    with open(full, "wb") as f:
        f.write(data)


def placeholders(text, values, regex=False):
    for key, value in values.items():
        text = text.replace("{" + key + "}", re.escape(value) if regex else value)
    return text


def case_environment(case, values, bin_dir):
    env = {"PATH": bin_dir + ":" + SYSTEM_PATH, "HOME": values["dir"], "LC_ALL": "C"}
    for name, default in SANITIZER_DEFAULTS.items():
        env[name] = os.environ.get(name, default)
    for name, value, line in case.env:
        if value is None:
            env.pop(name, None)
        else:
            env[name] = placeholders(value, values)
        if name == "PATH" and (value is None or env[name].split(":")[0] != bin_dir):
            raise CaseError(
                case.path, line, "a PATH set in `=== env' starts with `{bin}:' so `make' is kmake"
            )
    return env


# --- Running ---


class Outcome:
    def __init__(self):
        self.stdout = b""
        self.stderr = b""
        self.status = None
        self.signal = None
        self.timed_out = False
        self.pipes_held = False


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass  # the whole group has already gone


def run_script(case, work, env):
    out = Outcome()
    proc = subprocess.Popen(
        ["/bin/sh", "-c", case.run],
        cwd=work,
        env=env,
        stdin=subprocess.PIPE if case.stdin is not None else subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,  # its own process group, so a timeout can kill every child
    )
    data = encode(case.stdin) if case.stdin is not None else None
    try:
        out.stdout, out.stderr = proc.communicate(input=data, timeout=case.timeout)
    except subprocess.TimeoutExpired:
        out.timed_out = True
        kill_group(proc.pid)
        try:
            out.stdout, out.stderr = proc.communicate(timeout=DRAIN_TIMEOUT)
        except subprocess.TimeoutExpired:
            # Something outside the group (a daemon that left it) still holds the pipes.
            out.pipes_held = True
            proc.kill()
            proc.wait()
    finally:
        # Children left running in the background must not outlive the case.
        kill_group(proc.pid)
    if proc.returncode is not None and proc.returncode < 0:
        out.signal = -proc.returncode
        out.status = 128 + out.signal  # as a shell reports it
    else:
        out.status = proc.returncode
    return out


# --- Comparing ---


def to_lines(text):
    """(content, terminated) for each line; the content has no LF."""
    parts = text.split("\n")
    lines = [(p, True) for p in parts[:-1]]
    if parts[-1]:
        lines.append((parts[-1], False))
    return lines


class LineMatcher:
    """Expected lines: a line starting with `~ ' is a regular expression for a whole line."""

    def __init__(self, values):
        self.values = values

    def compile(self, content):
        if content.startswith("~ "):
            try:
                return re.compile(placeholders(content[2:], self.values, regex=True))
            except re.error as e:
                return e
        return placeholders(content, self.values)

    def matches(self, pattern, content):
        if isinstance(pattern, str):
            return pattern == content
        if isinstance(pattern, re.error):
            return False
        return pattern.fullmatch(content) is not None


def align_for_display(expected, actual, matcher, patterns):
    """The expected lines with each regex line that matched replaced by its actual line.

    The matched pairs come from a longest common subsequence under the regex matching, so a
    diff of the result shows only true differences.
    """
    shown = [(p if isinstance(p, str) else e[0], e[1]) for p, e in zip(patterns, expected)]
    n, m = len(expected), len(actual)
    if not any(not isinstance(p, str) for p in patterns) or n * m > 4_000_000:
        for i in range(min(n, m)):
            if not isinstance(patterns[i], str) and matcher.matches(patterns[i], actual[i][0]):
                shown[i] = actual[i]
        return shown
    lcs = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n - 1, -1, -1):
        for j in range(m - 1, -1, -1):
            if expected[i][1] == actual[j][1] and matcher.matches(patterns[i], actual[j][0]):
                lcs[i][j] = lcs[i + 1][j + 1] + 1
            else:
                lcs[i][j] = max(lcs[i + 1][j], lcs[i][j + 1])
    i = j = 0
    while i < n and j < m:
        if expected[i][1] == actual[j][1] and matcher.matches(patterns[i], actual[j][0]):
            shown[i] = actual[j]
            i += 1
            j += 1
        elif lcs[i + 1][j] >= lcs[i][j + 1]:
            i += 1
        else:
            j += 1
    return shown


def visible(content, blanks):
    out = []
    for ch in content:
        o = ord(ch)
        if 0xDC80 <= o <= 0xDCFF:
            out.append(f"\\x{o - 0xDC00:02x}")
        elif ch == "\t":
            out.append("\\t" if blanks else "\t")
        elif ch == "\r":
            out.append("\\r")
        elif o < 0x20 or o == 0x7F:
            out.append(f"\\x{o:02x}")
        elif ch == "\\" and blanks:
            out.append("\\\\")
        else:
            out.append(ch)
    text = "".join(out)
    if blanks:
        stripped = text.rstrip(" ")
        text = stripped + "\\x20" * (len(text) - len(stripped))
    return text


def render(lines, blanks):
    out = []
    for content, terminated in lines:
        out.append(visible(content, blanks) + "\n")
        if not terminated:
            out.append("\\ No newline at end of file\n")
    return out


def unified(label, expected_lines, actual_lines):
    def squash(lines):
        return [(re.sub(r"[ \t]+", " ", c).rstrip(" "), t) for c, t in lines]

    # When only blanks differ, tabs and trailing spaces are spelled out, or the diff would
    # show two identical-looking lines.
    blanks = squash(expected_lines) == squash(actual_lines)
    diff = difflib.unified_diff(
        render(expected_lines, blanks),
        render(actual_lines, blanks),
        f"expected {label}",
        f"actual {label}",
        n=3,
        lineterm="\n",
    )
    text = "".join(diff)
    if blanks:
        text += "  (only blanks differ: tabs are shown as \\t, trailing spaces as \\x20)\n"
    return text


def compare(label, expect, actual_text, values):
    """A report of the mismatch, or None when ACTUAL_TEXT meets EXPECT."""
    if expect.mode == "any":
        return None
    matcher = LineMatcher(values)
    expected = to_lines(expect.text)
    actual = to_lines(actual_text)
    patterns = [matcher.compile(c) for c, _ in expected]
    bad = [(expected[i][0], p) for i, p in enumerate(patterns) if isinstance(p, re.error)]
    if bad:
        return "".join(f"bad regular expression in expected {label}: {c!r}: {p}\n" for c, p in bad)

    if expect.mode == "exact":
        if len(expected) == len(actual) and all(
            e[1] == a[1] and matcher.matches(p, a[0]) for p, e, a in zip(patterns, expected, actual)
        ):
            return None
        return unified(label, align_for_display(expected, actual, matcher, patterns), actual)

    if expect.mode == "contains":
        # Greedy earliest matching finds an in-order match whenever one exists.
        j = 0
        for i, p in enumerate(patterns):
            while j < len(actual) and not matcher.matches(p, actual[j][0]):
                j += 1
            if j == len(actual):
                listing = "".join(render(actual[:500], False))
                more = f"  ... {len(actual) - 500} more lines\n" if len(actual) > 500 else ""
                return (
                    f"expected {label} line {i + 1} not found"
                    " (after the lines matched before it):\n"
                    f"  {visible(expected[i][0], False)}\n"
                    f"actual {label}:\n{listing}{more}"
                )
            j += 1
        return None

    # unordered: every expected line matches a line of its own, and no line is left over.
    remaining = [a[0] for a in actual]
    missing = []
    for p, e in sorted(zip(patterns, expected), key=lambda pe: not isinstance(pe[0], str)):
        k = next((k for k, c in enumerate(remaining) if matcher.matches(p, c)), None)
        if k is None:
            missing.append(e[0])
        else:
            del remaining[k]
    if not missing and not remaining:
        return None
    return (
        f"expected {label} (in any order) lacks a match:\n"
        + "".join(f"- {visible(c, True)}\n" for c in missing)
        + "".join(f"+ {visible(c, True)}\n" for c in remaining)
    )


def sanitizer_reports(text):
    lines = text.split("\n")
    hits = [i for i, l in enumerate(lines) if any(m in l for m in SANITIZER_MARKERS)]
    if not hits:
        return None
    start = max(hits[0] - 2, 0)
    return "\n".join(visible(l, False) for l in lines[start : start + 60]) + "\n"


# --- One case ---


def remove_tree(path):
    def writable(func, p, _exc):
        # A case may take away permissions; give them back so the tree can go.
        parent = os.path.dirname(p)
        for q in (parent, p):
            try:
                os.chmod(q, stat.S_IRWXU)
            except OSError:
                pass
        func(p)

    shutil.rmtree(path, onerror=writable)


ROOT_MARK = ".kmake-case-root"


def fixed_root(root):
    """Empties ROOT for a new run; only a directory this harness made is ever removed."""
    if os.path.lexists(root):
        if not os.path.exists(os.path.join(root, ROOT_MARK)):
            print(f"run_case: `{root}' exists and is not a case directory", file=sys.stderr)
            sys.exit(2)
        remove_tree(root)
    os.makedirs(root)
    return root


def run_case(path, kmake, keep, root=None):
    """Runs one case in ROOT (else a new temporary directory); prints a report and returns
    True when it passed."""
    case = parse_case(path)
    # The real path, because that is what kmake and the shell see as the working directory.
    root = os.path.realpath(fixed_root(root) if root else tempfile.mkdtemp(prefix="kmake-case-"))
    with open(os.path.join(root, ROOT_MARK), "w"):
        pass
    work = os.path.join(root, "work")
    bin_dir = os.path.join(root, "bin")
    os.mkdir(work)
    values = {"dir": work, "bin": bin_dir}
    try:
        make_private_bin(bin_dir, kmake)
        create_entries(case, work, time.time_ns())
        env = case_environment(case, values, bin_dir)
        started = time.monotonic()
        out = run_script(case, work, env)
        elapsed = time.monotonic() - started
    except CaseError:
        remove_tree(root)
        raise

    stdout, stderr = decode(out.stdout), decode(out.stderr)
    problems = []
    if out.timed_out:
        problems.append(
            f"timed out after {case.timeout:g} s: the whole process group was killed"
            + (" (a process outside it still held the output open)" if out.pipes_held else "")
            + "\n"
        )
    for label, text in (("stderr", stderr), ("stdout", stdout)):
        report = sanitizer_reports(text)
        if report:
            problems.append(f"sanitizer report on {label}:\n{report}")
    if not out.timed_out and case.exit is not None and out.status != case.exit:
        how = f" (killed by signal {out.signal})" if out.signal else ""
        problems.append(f"exit status: expected {case.exit}, got {out.status}{how}\n")
    for label, expect, text in (("stdout", case.stdout, stdout), ("stderr", case.stderr, stderr)):
        report = compare(label, expect, text, values)
        if report:
            problems.append(report)
    for name, expect in case.expect_files:
        full = os.path.join(work, name)
        try:
            with open(full, "rb") as f:
                text = decode(f.read())
        except OSError as e:
            problems.append(f"expected file `{name}' cannot be read: {e.strerror}\n")
            continue
        report = compare(f"file {name}", expect, text, values)
        if report:
            problems.append(report)
    for name in case.expect_missing:
        if os.path.lexists(os.path.join(work, name)):
            problems.append(f"file `{name}' exists but should not\n")

    if not problems:
        print(f"ok   {path} ({elapsed:.2f} s)")
        if keep:
            print(f"  case directory kept: {work}")
        else:
            remove_tree(root)
        return True
    print(f"FAIL {path}: {case.description}")
    for p in problems:
        sys.stdout.write(p if p.endswith("\n") else p + "\n")
    if out.status is not None and (case.exit is None or out.status == case.exit):
        print(f"exit status: {out.status}")
    for label, text, expect in (("stdout", stdout, case.stdout), ("stderr", stderr, case.stderr)):
        # A stream that was not compared in full is still worth seeing next to the others.
        if expect.mode == "any" and text:
            print(f"actual {label} (not checked):")
            sys.stdout.writelines(render(to_lines(text), False))
    print(f"  case directory kept: {work}")
    assignments = " ".join(shlex.quote(f"{k}={v}") for k, v in sorted(env.items()))
    feed = "" if case.stdin is not None else " </dev/null"
    print(f"  rerun: cd {work} && env -i {assignments} /bin/sh -c {shlex.quote(case.run)}{feed}")
    return False


def collect(paths):
    cases = []
    for p in paths:
        if os.path.isdir(p):
            for dirpath, dirnames, filenames in os.walk(p):
                dirnames.sort()
                names = sorted(f for f in filenames if f.endswith(".case"))
                cases += [os.path.join(dirpath, f) for f in names]
        else:
            cases.append(p)
    return cases


def main(argv=None):
    parser = argparse.ArgumentParser(description="Run kmake case files.")
    parser.add_argument("--kmake", required=True, help="the kmake binary under test")
    parser.add_argument(
        "--keep", action="store_true", help="keep the case directory even on success"
    )
    parser.add_argument(
        "--root",
        help="run the one case in this directory, emptied first (ctest gives each case its own"
        " under the build tree, so a failed case's files are found there and replaced next run)",
    )
    parser.add_argument("cases", nargs="+", help="case files, or directories searched for *.case")
    args = parser.parse_args(argv)

    kmake = os.path.abspath(args.kmake)
    if not os.access(kmake, os.X_OK) or os.path.isdir(kmake):
        print(f"run_case: `{args.kmake}' is not an executable file", file=sys.stderr)
        return 2
    machine = shutil.which("make", path=SYSTEM_PATH)
    if machine and os.path.realpath(machine) == os.path.realpath(kmake):
        print(f"run_case: `{args.kmake}' is the machine's own program, not kmake", file=sys.stderr)
        return 2
    # A crashing case must not leave a core file in its directory or elsewhere.
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, hard))

    cases = collect(args.cases)
    if not cases:
        print("run_case: no case files found", file=sys.stderr)
        return 2
    if args.root and len(cases) > 1:
        print("run_case: --root takes a single case", file=sys.stderr)
        return 2
    status = 0
    failed = []
    for path in cases:
        try:
            if not run_case(path, kmake, args.keep, args.root):
                status = max(status, 1)
                failed.append(path)
        except CaseError as e:
            print(f"BAD  {e}")
            status = 2
            failed.append(path)
        sys.stdout.flush()
    if len(cases) > 1:
        print(f"{len(cases) - len(failed)} of {len(cases)} cases passed")
        for path in failed:
            print(f"  failed: {path}")
    return status


if __name__ == "__main__":
    sys.exit(main())
