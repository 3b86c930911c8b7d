#!/usr/bin/env python3
# selftest.py: tests of the case harness itself. Every check runs run_case.py on a small
# case against a stand-in shell script, so a harness that passes what it should fail, or
# garbles a file, shows here and not as a false green case.

import os
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "run_case.py")
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import run_case  # noqa: E402

# The stand-in prints its arguments and exits with $STANDIN_EXIT; it is all a case needs to
# show what the harness does with the program under test.
STANDIN = """#!/bin/sh
echo "stand-in $*"
exit ${STANDIN_EXIT:-0}
"""


class HarnessTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kmake-selftest-")
        self.dir = self.tmp.name
        self.standin = os.path.join(self.dir, "standin")
        with open(self.standin, "w") as f:
            f.write(STANDIN)
        os.chmod(self.standin, 0o755)

    def tearDown(self):
        self.tmp.cleanup()

    def run_text(self, text, env=None, binary=False, extra=()):
        """Runs a case given as text; returns (exit status, report)."""
        path = os.path.join(self.dir, "t.case")
        data = text if binary else textwrap.dedent(text).encode()
        with open(path, "wb") as f:
            f.write(data)
        # Directories of failed cases are kept in TMPDIR: let them go with this test's own.
        env = dict(os.environ if env is None else env, TMPDIR=self.dir)
        proc = subprocess.run(
            [sys.executable, RUNNER, "--kmake", self.standin, *extra, path],
            capture_output=True,
            text=True,
            env=env,
            timeout=120,
        )
        return proc.returncode, proc.stdout + proc.stderr

    def assert_passes(self, text, **kw):
        status, report = self.run_text(text, **kw)
        self.assertEqual(status, 0, report)

    def assert_fails(self, text, *needles, status=1, **kw):
        got, report = self.run_text(text, **kw)
        self.assertEqual(got, status, report)
        for needle in needles:
            self.assertIn(needle, report)
        return report


class Files(HarnessTest):
    def test_recipe_tabs_and_trailing_blanks_are_kept(self):
        self.assert_passes(
            "# t\n=== file Makefile\nall:\n\t@echo hi  \n=== run\nod -An -tx1 -w32 Makefile\n"
            "=== stdout\n"
            " 61 6c 6c 3a 0a 09 40 65 63 68 6f 20 68 69 20 20 0a\n"
        )

    def test_escapes_and_noeol_write_exact_bytes(self):
        self.assert_passes(
            r"""
            # t
            === file raw escapes noeol
            a\tb\r\0\\\xff\x3d== x
            === run
            od -An -tx1 raw
            === stdout
             61 09 62 0d 00 5c ff 3d 3d 3d 20 78
            """
        )

    def test_non_utf8_bytes_in_a_file_survive(self):
        self.assert_passes(
            b"# t\n=== file raw\n\xff\xfe\r\n=== run\nod -An -tx1 raw\n=== stdout\n ff fe 0d 0a\n",
            binary=True,
        )

    def test_files_in_subdirectories_directories_and_symlinks(self):
        self.assert_passes(
            """
            # t
            === file a/b/c.txt
            deep
            === dir empty/inner
            === symlink link a/b/c.txt
            === run
            cat link; find . | sort
            === stdout
            deep
            .
            ./a
            ./a/b
            ./a/b/c.txt
            ./empty
            ./empty/inner
            ./link
            """
        )

    def test_absolute_times_with_nanoseconds(self):
        self.assert_passes(
            """
            # t
            === file old mtime=1000000000.000000200
            === dir d mtime=1200000000
            === file d/inside mtime=1100000000
            === run
            stat -c '%n %.9Y' old d d/inside
            === stdout
            old 1000000000.000000200
            d 1200000000.000000000
            d/inside 1100000000.000000000
            """
        )

    def test_relative_times_count_from_now(self):
        now = int(time.time())
        report = self.assert_fails(
            """
            # t
            === file past mtime=-3600
            === file future mtime=+7200
            === run
            stat -c '%Y' past future
            === stdout
            """,
            "+++ actual stdout",
        )
        past, future = [int(l[1:]) for l in report.splitlines() if l[1:].isdigit() and l[0] == "+"]
        self.assertLess(abs(past - (now - 3600)), 30)
        self.assertLess(abs(future - (now + 7200)), 30)

    def test_mode_makes_a_script_executable(self):
        self.assert_passes(
            "# t\n=== file tool mode=755\n#!/bin/sh\necho tool ran\n=== run\n./tool\n"
            "=== stdout\ntool ran\n"
        )


class Environment(HarnessTest):
    def test_environment_is_clean_whatever_the_harness_has(self):
        env = dict(os.environ, MAKEFLAGS="-k", MAKELEVEL="3", MAKEFILES="x", SHELL="/bin/bash")
        env.pop("ASAN_OPTIONS", None)
        env.pop("UBSAN_OPTIONS", None)
        self.assert_passes(
            """
            # t
            === run
            env | sort
            === stdout
            ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
            HOME={dir}
            LC_ALL=C
            PATH={bin}:/usr/local/bin:/usr/bin:/bin
            PWD={dir}
            UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
            """,
            env=env,
        )

    def test_sanitizer_options_of_the_harness_pass_through(self):
        env = dict(os.environ, ASAN_OPTIONS="verbosity=0")
        self.assert_passes(
            "# t\n=== run\necho $ASAN_OPTIONS\n=== stdout\nverbosity=0\n", env=env
        )

    def test_env_section_adds_and_removes(self):
        self.assert_passes(
            """
            # t
            === env
            # a comment
            GREETING=hello world
            WHERE={dir}/sub
            -LC_ALL
            === run
            echo "$GREETING $WHERE ${LC_ALL-unset}"
            === stdout
            hello world {dir}/sub unset
            """
        )

    def test_path_must_keep_the_private_bin_first(self):
        self.assert_fails("# t\n=== env\nPATH=/usr/bin\n=== run\ntrue\n", "{bin}", status=2)
        self.assert_passes(
            "# t\n=== env\nPATH={bin}:/bin\n=== run\nmake x\n=== stdout\nstand-in x\n"
        )

    def test_make_on_path_is_the_program_under_test(self):
        self.assert_passes(
            "# t\n=== run\ncommand -v make; make a b\n=== stdout\n{bin}/make\nstand-in a b\n"
        )

    def test_aliases_of_the_machine_program_are_shadowed(self):
        aliases = [a for a in run_case.machine_make_aliases() if a != "make"]
        for name in aliases:
            with self.subTest(name=name):
                self.assert_passes(
                    f"# t\n=== run\n{name} --version >/dev/null 2>&1; echo $?\n=== stdout\n127\n"
                )

    def test_stdin_is_empty_unless_given(self):
        self.assert_passes("# t\n=== run\nwc -c\n=== stdout\n0\n")
        self.assert_passes("# t\n=== stdin\nline one\n=== run\ncat\n=== stdout\nline one\n")


class Expectations(HarnessTest):
    def test_stdout_mismatch_shows_a_diff_and_keeps_the_directory(self):
        report = self.assert_fails(
            "# t\n=== run\nmake one\n=== stdout\nstand-in two\n",
            "--- expected stdout",
            "+++ actual stdout",
            "-stand-in two",
            "+stand-in one",
        )
        kept = [l.split(": ", 1)[1] for l in report.splitlines() if "case directory kept" in l]
        self.assertEqual(len(kept), 1, report)
        self.assertTrue(os.path.isdir(kept[0]), report)

    def test_omitted_streams_must_be_empty(self):
        self.assert_fails("# t\n=== run\necho stray >&2\n", "+stray", "expected stderr")
        self.assert_fails("# t\n=== run\necho stray\n", "+stray", "expected stdout")

    def test_any_ignores_a_stream(self):
        self.assert_passes("# t\n=== run\necho a; echo b >&2\n=== stdout any\n=== stderr any\n")

    def test_exit_status_is_that_of_the_script(self):
        self.assert_passes("# t\n=== env\nSTANDIN_EXIT=2\n=== stdout any\n=== exit 2\n")
        self.assert_fails(
            "# t\n=== env\nSTANDIN_EXIT=2\n=== stdout any\n", "exit status: expected 0, got 2"
        )
        self.assert_passes("# t\n=== run\nexit 7\n=== exit any\n")

    def test_final_newline_is_compared(self):
        self.assert_fails(
            "# t\n=== run\nprintf x\n=== stdout\nx\n", "\\ No newline at end of file"
        )
        self.assert_passes("# t\n=== run\nprintf x\n=== stdout noeol\nx\n")

    def test_blank_only_differences_are_spelled_out(self):
        self.assert_fails(
            "# t\n=== run\nprintf 'a\\tb \\n'\n=== stdout\na b\n",
            "+a\\tb\\x20",
            "only blanks differ",
        )

    def test_regex_lines_and_dir_placeholder(self):
        self.assert_passes(
            """
            # t
            === run
            pwd; date; echo 'a.b'
            === stdout
            {dir}
            ~ \\w{3} \\w{3} +\\d+ \\d\\d:\\d\\d:\\d\\d \\w+ \\d{4}
            ~ a\\.b
            """
        )
        self.assert_fails(
            "# t\n=== run\necho a.b; echo axb\n=== stdout\n~ a\\.b\n~ a\\.b\n", "-~ a\\.b", "+axb"
        )

    def test_regex_line_that_matched_is_not_shown_as_a_difference(self):
        report = self.assert_fails(
            "# t\n=== run\necho 1234; echo wrong\n=== stdout\n~ \\d+\nright\n", "-right", "+wrong"
        )
        self.assertIn(" 1234", report)
        self.assertNotIn("-~ \\d+", report)

    def test_unordered_compares_lines_as_a_multiset(self):
        self.assert_passes(
            "# t\n=== run\necho b; echo a; echo a\n=== stdout unordered\na\n~ [b]\na\n"
        )
        self.assert_fails(
            "# t\n=== run\necho b; echo a\n=== stdout unordered\na\na\n", "- a", "+ b"
        )

    def test_contains_finds_lines_in_order(self):
        self.assert_passes("# t\n=== run\nseq 1 50\n=== stdout contains\n3\n~ 4\\d\n50\n")
        self.assert_fails("# t\n=== run\nseq 1 5\n=== stdout contains\n4\n2\n", "line 2 not found")

    def test_expect_file_and_expect_missing(self):
        self.assert_passes(
            """
            # t
            === file gone
            === run
            rm gone; printf 'made in %s\\n' "$PWD" > out
            === expect-file out
            made in {dir}
            === expect-missing gone
            """
        )
        self.assert_fails(
            "# t\n=== file stays\n=== run\ntrue\n=== expect-missing stays\n", "`stays' exists"
        )
        self.assert_fails(
            "# t\n=== run\necho other > out\n=== expect-file out\nthis\n", "+other", "-this"
        )
        self.assert_fails("# t\n=== run\ntrue\n=== expect-file nothing any\n", "cannot be read")

    def test_sanitizer_report_fails_even_when_expected(self):
        for stream in ("", " >&2"):
            text = f"==1==ERROR: AddressSanitizer: heap-use-after-free"
            with self.subTest(stream=stream):
                self.assert_fails(
                    f"# t\n=== run\necho '{text}'{stream}\n=== stdout any\n=== stderr any\n",
                    "sanitizer report",
                    "heap-use-after-free",
                )
        self.assert_fails(
            "# t\n=== run\necho 'x.cpp:3:5: runtime error: signed overflow' >&2\n"
            "=== stderr\nx.cpp:3:5: runtime error: signed overflow\n",
            "sanitizer report on stderr",
        )


class Running(HarnessTest):
    def test_timeout_kills_the_whole_group(self):
        marker = os.path.join(self.dir, "survivor")
        started = time.monotonic()
        self.assert_fails(
            f"# t\n=== timeout 1\n=== run\n(sleep 3; touch {marker}) &\nsleep 30\n",
            "timed out after 1 s",
        )
        self.assertLess(time.monotonic() - started, 20)
        time.sleep(3)
        self.assertFalse(os.path.exists(marker), "a child outlived the timeout")

    def test_background_children_do_not_outlive_the_case(self):
        marker = os.path.join(self.dir, "survivor")
        self.assert_passes(f"# t\n=== run\n(sleep 2; touch {marker}) >/dev/null 2>&1 &\n")
        time.sleep(3)
        self.assertFalse(os.path.exists(marker), "a background child outlived the case")

    def test_default_run_is_make(self):
        self.assert_passes("# t\n=== stdout\nstand-in \n")


class FixedRoot(HarnessTest):
    def test_root_is_emptied_kept_on_failure_and_removed_on_success(self):
        root = os.path.join(self.dir, "cases", "area", "name")
        failing = "# t\n=== file left\n=== run\necho x\n"
        kept = f"case directory kept: {root}/work"
        report = self.assert_fails(failing, kept, extra=["--root", root])
        self.assertTrue(os.path.exists(os.path.join(root, "work", "left")), report)
        self.assert_passes("# t\n=== run\nls\n", extra=["--root", root])  # no `left' any more
        self.assertFalse(os.path.exists(root))

    def test_root_that_the_harness_did_not_make_is_left_alone(self):
        root = os.path.join(self.dir, "precious")
        os.mkdir(root)
        with open(os.path.join(root, "data"), "w") as f:
            f.write("keep me")
        needle = "is not a case directory"
        self.assert_fails("# t\n=== run\ntrue\n", needle, status=2, extra=["--root", root])
        self.assertTrue(os.path.exists(os.path.join(root, "data")))


class Malformed(HarnessTest):
    def test_bad_case_files_are_reported_with_their_line(self):
        cases = [
            ("=== run\ntrue\n", "a case starts with a `# ...' line"),
            ("# t\n=== stdot\n", "t.case:2: unknown section `stdot'"),
            ("# t\n===stdout\n", "t.case:2: a section line starts with `=== '"),
            ("# t\n=== exit 0\nstray\n", "t.case:2: `=== exit' has no body"),
            ("# t\n=== exit two\n", "bad exit status"),
            ("# t\n=== file a escapes\nx\\q\n", "t.case:3: unknown escape `\\q'"),
            ("# t\n=== file a escapes\nx \\\n", "unknown escape `\\<newline>'"),
            ("# t\n=== file a mtime=yesterday\n", "bad mtime"),
            ("# t\n=== file ../a\n", "must be a relative path"),
            ("# t\n=== file a\n=== file ./a\n", "already created on line 2"),
            ("# t\n=== stdout\n=== stdout\n", "second `=== stdout'"),
            ("# t\n=== stdout any unordered\n", "choose one of"),
            ("# t\n=== env\nNOEQUALS\n", "NAME=value"),
            ("# t\n=== file\n", "takes 1 argument"),
        ]
        for text, needle in cases:
            with self.subTest(text=text):
                self.assert_fails(text, needle, status=2)


if __name__ == "__main__":
    unittest.main()
