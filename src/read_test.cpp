// read_test.cpp: the reader's primitives. Unquoting, comments, continuations, the `%'
// search, the logical line reader in both modes, makefile words, assignment modifiers,
// name lists, `~' expansion, and a few statements evaluated from a string.
#include "read.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "dep.h"
#include "expand.h"
#include "filedef.h"
#include "strcache.h"
#include "test_support.h"
#include "variable.h"

namespace {

// A fresh directory cache, file table and variable set for one test, and a fresh string
// cache discarded at the end. A test that leaves records on the global pattern lists
// passes ISOLATE_STRINGS false: those records point at cached names for good, so its names
// go to a cache that is never discarded, set up once for the whole process.
struct fresh_tables {
  // Kept from the constructor so that the destructor knows whether this object has a string cache
  // of its own to discard.
  bool isolate_strings;
  fresh_dir_cache dirs;
  fresh_file_table file_table;
  fresh_global_variables globals;
  explicit fresh_tables(bool isolate = true) : isolate_strings(isolate) {
    // One flag for the whole process: the first object built with ISOLATE false installs the
    // lasting cache and sets it, and later such objects skip the call and go on using that cache.
    static bool lasting_cache = false;
    if (isolate_strings || !lasting_cache)
      strcache_test_isolate(true);
    if (!isolate_strings)
      lasting_cache = true;
    // Runs last, after the string cache is switched and the three members are built, so names
    // cached here go to the new cache and not to the one it replaced.
    init_global_tables();
  }
  ~fresh_tables() {
    // Only an isolating object undoes the switch. After ISOLATE false the cache stays, since the
    // global pattern lists still point into it.
    if (isolate_strings)
      strcache_test_isolate(false);
  }
};

// The value of the global variable NAME, or "<undefined>".
std::string value_of(const char *name) {
  // The text comes back as stored, with no expansion, so a reference still inside it would show up
  // as written.
  const variable *v = lookup_variable(name, static_cast<unsigned int>(strlen(name)));
  return v == nullptr ? "<undefined>" : v->value;
}

// Evaluates TEXT as makefile statements.
void eval_text(const std::string &text) {
  // eval_buffer writes into its argument, so it gets a private copy and the caller's text stays
  // whole.
  std::string copy = text;
  eval_buffer(copy.data());
}

// The logical lines of TEXT read in file mode, each with its physical line count.
std::vector<std::pair<std::string, long>> file_lines(const std::string &text) {
  FILE *fp = tmpfile();
  EXPECT_NE(nullptr, fp);
  // Written by size and not as a terminated string, so that NUL characters inside TEXT reach the
  // file.
  fwrite(text.data(), 1, text.size(), fp);
  rewind(fp);
  ebuffer ebuf{};
  // Deliberately small: any line longer than this forces readline to enlarge the buffer, which the
  // long-line test relies on.
  ebuf.size = 200;
  ebuf.buffer = ebuf.bufnext = ebuf.bufstart = static_cast<char *>(malloc(ebuf.size));
  ebuf.fp = fp;
  ebuf.floc = {"test.mk", 1};
  std::vector<std::pair<std::string, long>> lines;
  long n;
  // Only a negative count ends the input. An empty line gives an empty buffer with a count of 1,
  // so the text cannot serve as the end mark.
  while ((n = readline(&ebuf)) >= 0)
    lines.emplace_back(ebuf.buffer, n);
  fclose(fp);
  // Frees through the record and not through a saved pointer, because growing the buffer may have
  // moved it.
  free(ebuf.bufstart);
  return lines;
}

}  // namespace

TEST(read, find_char_unquote_halves_backslash_runs) {
  struct row {
    const char *text;
    int stop;
    const char *after;  // the text after the call
    int found;          // offset of the result in the rewritten text, -1 for none
  };
  // A run of N backslashes before the stop becomes N/2, and an odd one left over quotes the stop.
  // Two before the colon leave one and the colon is found at offset 2; three also leave one, but
  // the colon is quoted and the search fails.
  const row cases[] = {
      {"a\\:b", ':', "a:b", -1},    {"a\\\\:b", ':', "a\\:b", 2}, {"a\\\\\\:b", ':', "a\\:b", -1},
      {"a\\;b;c", ';', "a;b;c", 3}, {":x", ':', ":x", 0},         {"abc", ':', "abc", -1},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.text);
    // The call rewrites its text, so each row works on its own copy. The offset is then taken in
    // the rewritten text, where `a;b;c' has its real stop at 3, not 4.
    std::string s = r.text;
    const char *found = find_char_unquote(s.data(), r.stop, 0, 0, 0);
    EXPECT_STREQ(r.after, s.c_str());
    EXPECT_EQ(r.found, found == nullptr ? -1 : static_cast<int>(found - s.c_str()));
  }
}

TEST(read, find_char_unquote_blanks_second_stop_and_references) {
  std::string s = "ab cd";
  EXPECT_EQ(s.c_str() + 2, find_char_unquote(s.data(), ':', 0, 1, 0));
  s = "a\\ b c";
  // The backslash quotes the first blank and is removed, which moves the second blank from offset
  // 4 to 3.
  char *found = find_char_unquote(s.data(), ':', 0, 1, 0);
  EXPECT_STREQ("a b c", s.c_str());
  EXPECT_EQ(s.c_str() + 3, found);
  s = "x#y;z";
  // The earliest stop in the text wins, whichever argument it was passed in: `#' at 1 comes before
  // `;' at 3.
  EXPECT_EQ(s.c_str() + 1, find_char_unquote(s.data(), ';', '#', 0, 0));

  // With IGNOREVARS the stop characters inside references are not seen.
  s = "$(a;b);c";
  EXPECT_EQ(s.c_str() + 6, find_char_unquote(s.data(), ';', 0, 0, 1));
  s = "${a;${b;}};c";
  // Nested braces are counted: the `}' at 8 closes only the inner reference and the one at 9 the
  // outer, so the first visible `;' is at 10.
  EXPECT_EQ(s.c_str() + 10, find_char_unquote(s.data(), ';', 0, 0, 1));
  s = "$;x;y";  // `$;' is a reference to the variable `;'
  EXPECT_EQ(s.c_str() + 3, find_char_unquote(s.data(), ';', 0, 0, 1));
  s = "ab$";
  // A `$' as the last character has nothing after it to skip; the search must stop at the
  // terminator and not step over it.
  EXPECT_EQ(nullptr, find_char_unquote(s.data(), ';', 0, 0, 1));
  s = "$(unterminated;";
  // A reference that is never closed hides everything up to the end of the text.
  EXPECT_EQ(nullptr, find_char_unquote(s.data(), ';', 0, 0, 1));
  // Without it a reference hides nothing.
  s = "$(a;b);c";
  EXPECT_EQ(s.c_str() + 3, find_char_unquote(s.data(), ';', 0, 0, 0));
}

TEST(read, remove_comments_cuts_at_the_first_unquoted_hash) {
  const std::pair<const char *, const char *> cases[] = {
      {"x = 1 \\# 2 # 3", "x = 1 # 2 "},
      {"# all", ""},
      {"a = $(b#c)", "a = $(b"},  // references do not protect a comment sign
      {"none", "none"},
      {"a\\\\# b", "a\\"},
  };
  // A quoted `#' loses its backslash and the scan goes on to the next one. In the last row two
  // backslashes halve to one and quote nothing, so the cut falls right after it. Blanks before the
  // cut are kept.
  for (const auto &[text, after] : cases) {
    SCOPED_TRACE(text);
    std::string s = text;
    remove_comments(s.data());
    EXPECT_STREQ(after, s.c_str());
  }
}

TEST(read, collapse_continuations_joins_escaped_newlines) {
  const std::pair<const char *, const char *> cases[] = {
      {"a \\\n   b", "a b"},    {"a\\\nb", "a b"},
      {"a\\\\\nb", "a\\\nb"},   {"a\\\\\\\nb", "a\\ b"},
      {"a \\\n \\\n c", "a c"}, {"x\\y \\\n z", "x\\y z"},  // a run not before a newline stays
      {"a\nb", "a\nb"},         {"a \t\\\n\t b\\\n", "a b "},
      {"\\\nb", " b"},          {"plain", "plain"},
  };
  // An odd run before the newline continues the line: three backslashes give one, then the joining
  // space. An even run does not: two give one and the newline stays. Blanks on both sides of a
  // join are swallowed, so successive continuations still leave one space, and a continuation at
  // the very end leaves a trailing one.
  for (const auto &[text, after] : cases) {
    SCOPED_TRACE(text);
    std::string s = text;
    collapse_continuations(s.data());
    EXPECT_STREQ(after, s.c_str());
  }
}

TEST(read, find_percent_unquotes_in_place) {
  std::string s = "a\\%b%c";
  char *p = find_percent(s.data());
  EXPECT_STREQ("a%b%c", s.c_str());
  EXPECT_EQ(s.c_str() + 3, p);
  s = "%.o";
  EXPECT_EQ(s.c_str(), find_percent(s.data()));
  s = "abc";
  EXPECT_EQ(nullptr, find_percent(s.data()));
}

TEST(read, find_percent_cached_returns_a_cached_unquoted_text) {
  fresh_tables tables;
  const char *orig = strcache_add("a\\%b%c");
  const char *s = orig;
  const char *p = find_percent_cached(&s);
  EXPECT_NE(orig, s);
  EXPECT_STREQ("a\\%b%c", orig);  // the cached text is never written
  EXPECT_STREQ("a%b%c", s);
  EXPECT_TRUE(strcache_iscached(s));
  ASSERT_NE(nullptr, p);
  // The result points into the replacement text, not into the original entry, so it is valid only
  // together with the updated pointer.
  EXPECT_EQ(s + 3, p);

  const char *plain = strcache_add("abc");
  s = plain;
  EXPECT_EQ(nullptr, find_percent_cached(&s));
  // With nothing to unquote the caller's pointer is left as it was, even though the search failed.
  EXPECT_EQ(plain, s);

  s = strcache_add("a\\\\%b");  // an even run: the `%' is real, the run is halved
  p = find_percent_cached(&s);
  EXPECT_STREQ("a\\%b", s);
  EXPECT_EQ(s + 2, p);

  s = strcache_add("\\%only");
  // A null result does not mean the pointer is unchanged: the only `%' was quoted, and removing
  // its backslash still replaced the entry. Callers must use the updated pointer in either case.
  EXPECT_EQ(nullptr, find_percent_cached(&s));
  EXPECT_STREQ("%only", s);
}

TEST(read, readline_file_mode_counts_physical_lines) {
  using lines = std::vector<std::pair<std::string, long>>;
  EXPECT_EQ(lines{}, file_lines(""));
  EXPECT_EQ((lines{{"a", 1}}), file_lines("a"));
  EXPECT_EQ((lines{{"a", 1}, {"b", 1}}), file_lines("a\nb\n"));
  EXPECT_EQ((lines{{"a\\\nb", 2}, {"c", 1}}), file_lines("a\\\nb\nc\n"));
  // Two backslashes are an escaped backslash and continue nothing, so these are two lines. The
  // reader keeps both characters; halving is left to collapse_continuations.
  EXPECT_EQ((lines{{"a\\\\", 1}, {"b", 1}}), file_lines("a\\\\\nb\n"));
  EXPECT_EQ((lines{{"", 1}, {"x", 1}}), file_lines("\nx\n"));
  // Carriage returns go, on continued lines too.
  EXPECT_EQ((lines{{"a\\\nb", 2}, {"c", 1}}), file_lines("a\\\r\nb\r\nc\r\n"));
  // A continuation at the very end and a last line without a newline.
  EXPECT_EQ((lines{{"a\\\nb", 2}}), file_lines("a\\\nb"));
}

TEST(read, readline_reads_lines_longer_than_the_buffer) {
  const std::string longline(10000, 'x');
  // Each half is longer than the starting capacity of 200, so the buffer has to grow both before
  // and after the continuation is met.
  const std::string continued = std::string(300, 'a') + "\\\n" + std::string(300, 'b');
  const auto lines = file_lines(longline + "\n" + continued + "\nend\n");
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(longline, lines[0].first);
  EXPECT_EQ(continued, lines[1].first);
  EXPECT_EQ(2, lines[1].second);
  EXPECT_EQ("end", lines[2].first);
}

TEST(read, readline_warns_about_nul_and_drops_the_rest_of_the_line) {
  std::vector<std::pair<std::string, long>> lines;
  // The explicit length of 13 is needed because the text holds NULs, at which a plain C string
  // would end. The third line starts with a NUL and must come back as an empty line, not as the
  // end of the input.
  const std::string err =
      captured_stderr([&] { lines = file_lines(std::string("a\0junk\nb\n\0\nc\n", 13)); });
  using expected = std::vector<std::pair<std::string, long>>;
  EXPECT_EQ((expected{{"a", 1}, {"b", 1}, {"", 1}, {"c", 1}}), lines);
  EXPECT_EQ("test.mk:1: warning: NUL character seen; rest of line ignored\n"
            "test.mk:1: warning: NUL character seen; rest of line ignored\n",
            err);
}

TEST(read, readline_string_mode_cuts_the_text_in_place) {
  std::string text = "x=1\ny=2\\\nz\nlast";
  // Zeroing the record leaves the file pointer null, which is what selects string mode.
  ebuffer ebuf{};
  ebuf.buffer = ebuf.bufnext = ebuf.bufstart = text.data();
  ebuf.size = static_cast<unsigned int>(text.size());
  std::vector<std::string> lines;
  long n;
  // In string mode a line that was read returns 0, so the loop must go on at zero and stop only at
  // -1.
  while ((n = readline(&ebuf)) >= 0) {
    EXPECT_EQ(0, n);
    lines.emplace_back(ebuf.buffer);
  }
  EXPECT_EQ((std::vector<std::string>{"x=1", "y=2\\\nz", "last"}), lines);
}

TEST(read, get_next_mword_classifies_words) {
  struct row {
    const char *text;
    make_word_type type;
    const char *word;
  };
  // Operators count only where they can start one: `+' ends a word before `=' but not in `a+b',
  // and `;' is its own word at the start but not inside `a;b'. Blanks and colons within a
  // reference do not end the word, `$$' is no reference, and quoting backslashes stay in the word.
  const row cases[] = {
      {"", w_eol, ""},
      {"   ", w_eol, ""},
      {" ; x", w_semicolon, ";"},
      {"= x", w_varassign, "="},
      {":= x", w_varassign, ":="},
      {"+= x", w_varassign, "+="},
      {"?=x", w_varassign, "?="},
      {":: a", w_dcolon, "::"},
      {": a", w_colon, ":"},
      {"abc: d", w_static, "abc"},
      {"a+b c", w_static, "a+b"},
      {"ab+= c", w_static, "ab"},
      {"a$$b c", w_static, "a$$b"},
      {"$(X: a)b c", w_variable, "$(X: a)b"},
      {"${a ${b}} c", w_variable, "${a ${b}}"},
      {"$x: y", w_variable, "$x"},
      {"a\\:b: c", w_static, "a\\:b"},
      {"a;b c", w_static, "a;b"},
      {"a=b", w_static, "a"},
      {"$(open", w_variable, "$(open"},
      {"ab$", w_variable, "ab$"},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.text);
    std::string s = r.text;
    char *start = nullptr;
    unsigned int len = 0;
    EXPECT_EQ(r.type, get_next_mword(s.data(), nullptr, &start, &len));
    // The word is not terminated in the buffer, so it must be taken by start and length.
    EXPECT_EQ(r.word, std::string(start, len));
  }
}

TEST(read, parse_var_assignment_recognises_modifiers) {
  struct row {
    const char *text;
    bool assign, define, undefine, exp, over, priv;
    const char *rest;
  };
  // A modifier counts as one only if more than an operator follows: in `export = 1' it is the
  // variable's name. In `export X' no assignment follows, so the result goes back to the start of
  // the line for the caller to handle as a directive, though the export bit stays set.
  const row cases[] = {
      {"X = 1", true, false, false, false, false, false, "X = 1"},
      {"override export private X := 1", true, false, false, true, true, true, "X := 1"},
      {"export = 1", true, false, false, false, false, false, "export = 1"},
      {"export define X", true, true, false, true, false, false, "X"},
      {"override undefine X", true, false, true, false, true, false, "X"},
      {"define", true, true, false, false, false, false, ""},
      {"export X", false, false, false, true, false, false, "export X"},
      {"unexport X = 1", false, false, false, false, false, false, "unexport X = 1"},
      {"a: b", false, false, false, false, false, false, "a: b"},
      {"  ", false, false, false, false, false, false, ""},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.text);
    std::string s = r.text;
    // Left uninitialised on purpose of the check: parse_var_assignment must set every bit itself,
    // even for a blank line.
    vmodifiers vmod;
    const char *rest = parse_var_assignment(s.data(), &vmod);
    EXPECT_EQ(r.assign, bool(vmod.assign_v));
    EXPECT_EQ(r.define, bool(vmod.define_v));
    EXPECT_EQ(r.undefine, bool(vmod.undefine_v));
    EXPECT_EQ(r.exp, bool(vmod.export_v));
    EXPECT_EQ(r.over, bool(vmod.override_v));
    EXPECT_EQ(r.priv, bool(vmod.private_v));
    EXPECT_STREQ(r.rest, rest);
  }
}

TEST(read, parse_file_seq_splits_strips_and_unquotes) {
  fresh_tables tables;
  struct row {
    const char *text;
    int stop;
    int flags;
    std::vector<std::string> names;
    const char *left;  // the text where parsing stopped
  };
  // Stripping never leaves an empty name, so `./' and `.//' both give `./'. An archive group is
  // dealt out to its members, and a lone `)' only closes it. If the group is not closed before the
  // end or the stop character, the text stays an ordinary name, as in `lib.a(x.o: y.o)' with a
  // colon as stop.
  const row cases[] = {
      {"./a .//b ./ c\\ d", 0, PARSE_NO_GLOB, {"a", "b", "./", "c d"}, ""},
      {"./a .//", 0, PARSE_NO_GLOB | PARSE_NO_STRIP, {"./a", ".//"}, ""},
      {".//", 0, PARSE_NO_GLOB, {"./"}, ""},
      {"a b: c", ':', PARSE_NO_GLOB, {"a", "b"}, ": c"},
      {"a\\:b: c", ':', PARSE_NO_GLOB, {"a:b"}, ": c"},
      {"lib.a(x.o y.o) z", 0, PARSE_NO_GLOB, {"lib.a(x.o)", "lib.a(y.o)", "z"}, ""},
      {"lib.a( x.o)", 0, PARSE_NO_GLOB, {"lib.a(x.o)"}, ""},
      {"lib.a(x.o", 0, PARSE_NO_GLOB, {"lib.a(x.o"}, ""},
      {"lib.a(x.o y.o )", 0, PARSE_NO_GLOB, {"lib.a(x.o)", "lib.a(y.o)"}, ""},
      {"lib.a(x.o: y.o)", ':', PARSE_NO_GLOB, {"lib.a(x.o"}, ": y.o)"},
      {"lib.a(x.o y.o)", 0, PARSE_NO_GLOB | PARSE_NO_ARCHIVE, {"lib.a(x.o", "y.o)"}, ""},
      {"  ", 0, 0, {}, ""},
      {"a|b", '|', 0, {"a"}, "|b"},
  };
  for (const row &r : cases) {
    SCOPED_TRACE(r.text);
    std::string s = r.text;
    char *p = s.data();
    nameseq *chain = parse_file_seq<nameseq>(&p, r.stop, nullptr, r.flags);
    EXPECT_STREQ(r.left, p);
    EXPECT_EQ(r.names, take_names(chain));
  }
}

TEST(read, parse_file_seq_builds_dep_records_with_prefix_and_owned_names) {
  fresh_tables tables;
  std::string s = "x y";
  char *p = s.data();
  dep *d = parse_file_seq<dep>(&p, 0, "pre/", PARSE_NO_GLOB);
  ASSERT_NE(nullptr, d);
  ASSERT_NE(nullptr, d->next);
  EXPECT_STREQ("pre/x", d->name);
  EXPECT_TRUE(strcache_iscached(d->name));
  EXPECT_EQ(nullptr, d->file);
  EXPECT_EQ(0u, d->ignore_mtime);
  EXPECT_EQ(nullptr, d->next->next);
  EXPECT_EQ((std::vector<std::string>{"pre/x", "pre/y"}), take_names(d));

  s = "a";
  p = s.data();
  nameseq *ns = parse_file_seq<nameseq>(&p, 0, nullptr, PARSE_NO_GLOB | PARSE_NO_CACHE);
  ASSERT_NE(nullptr, ns);
  EXPECT_FALSE(strcache_iscached(ns->name));
  // The name belongs to the caller here and is freed before the record that holds its pointer.
  free(const_cast<char *>(ns->name));
  free(ns);
}

TEST(read, parse_file_seq_expands_wildcards_and_keeps_unmatched_patterns) {
  fresh_tables tables;
  scratch_dir dir;
  for (const char *name : {"a.c", "b.c", "c.h"})
    scratch_dir::touch(name);

  auto parse = [](const char *text, int flags) {
    std::string s = text;
    char *p = s.data();
    auto names = take_names(parse_file_seq<nameseq>(&p, 0, nullptr, flags));
    return names;
  };
  auto matched = parse("*.c", 0);
  // Sorted so that the check does not depend on the order in which matches are returned.
  std::sort(matched.begin(), matched.end());
  EXPECT_EQ((std::vector<std::string>{"a.c", "b.c"}), matched);
  EXPECT_EQ((std::vector<std::string>{"*.none"}), parse("*.none", 0));
  EXPECT_EQ(std::vector<std::string>{}, parse("*.none", PARSE_EXISTING));
  // PARSE_EXISTING also drops plain names without wildcards when no such file exists; without the
  // flag, below, they pass unchecked.
  EXPECT_EQ((std::vector<std::string>{"c.h"}), parse("c.h gone.h", PARSE_EXISTING));
  EXPECT_EQ((std::vector<std::string>{"gone.h"}), parse("gone.h", 0));
  EXPECT_EQ((std::vector<std::string>{"*.c"}), parse("*.c", PARSE_NO_GLOB));
}

TEST(read, tilde_expand_prefers_the_makefile_home) {
  fresh_tables tables;
  const char *env_home = getenv("HOME");
  // Copied at once, because setenv may invalidate the string getenv returned. Afterwards the old
  // pointer is only compared with null, to tell an unset HOME from an empty one.
  const std::string saved = env_home != nullptr ? env_home : "";
  ASSERT_EQ(0, setenv("HOME", "/env/home", 1));

  char *r = tilde_expand("~/x.mk");
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("/env/home/x.mk", r);
  free(r);

  eval_text("HOME = /var/home\n");
  r = tilde_expand("~/x.mk");
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("/var/home/x.mk", r);
  free(r);
  r = tilde_expand("~");
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("/var/home", r);
  free(r);

  EXPECT_EQ(nullptr, tilde_expand("~no-such-user-kmake/x"));
  r = tilde_expand("~root/x");
  if (r != nullptr) {  // only where the password database knows root
    EXPECT_EQ('/', r[0]);
    EXPECT_STREQ("/x", r + strlen(r) - 2);
    free(r);
  }

  if (env_home != nullptr)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(read, eval_buffer_runs_assignments_conditionals_and_define) {
  fresh_tables tables;
  eval_text("A = 1\n"
            "ifeq ($(A),1)\n"
            "B := yes\n"
            "else ifeq ($(A),2)\n"
            "B := two\n"
            "else\n"
            "B := no\n"
            "endif\n"
            "ifdef UNSET\n"
            "  ifeq junk\n"  // not examined in a branch not taken
            "  endif\n"
            "C = bad\n"
            "endif\n"
            "define D :=\n"
            "line $(A)\n"
            "  define inner\n"
            "  endef\n"
            "endef\n"
            "override export E += e\n");
  // The first condition holds, so the `else ifeq' and `else' branches are both skipped.
  EXPECT_EQ("yes", value_of("B"));
  EXPECT_EQ("<undefined>", value_of("C"));
  // `:=' expands the body when it is defined, turning $(A) into 1. The inner `define' is counted,
  // so its `endef' is kept as text and only the second one ends D. The newline before that one is
  // not part of the value.
  EXPECT_EQ("line 1\n  define inner\n  endef", value_of("D"));
  const variable *e = lookup_variable("E", 1);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(o_override, e->origin);
  EXPECT_EQ(v_export, e->export_);
}

TEST(read, target_specific_assignment_leaves_global_flags_alone) {
  fresh_tables tables;
  eval_text("export X = 1\n"
            "t: X ?= 2\n"
            "u: private X ?= 3\n"
            "t: Y = own\n");
  const variable *x = lookup_variable("X", 1);
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(v_export, x->export_);
  EXPECT_EQ(0u, x->per_target);
  EXPECT_EQ(0u, x->private_var);
  EXPECT_STREQ("1", x->value);

  const file *t = lookup_file("t");
  ASSERT_NE(nullptr, t);
  ASSERT_NE(nullptr, t->variables);
  const variable *y = lookup_variable_in_set("Y", 1, t->variables->set);
  ASSERT_NE(nullptr, y);
  EXPECT_EQ(1u, y->per_target);
  // X already has a global value, so `?=' must leave nothing in the target's own set. Looking in
  // that set alone matters, as a wider search would find the global X.
  EXPECT_EQ(nullptr, lookup_variable_in_set("X", 1, t->variables->set));
}

TEST(read, pattern_append_yields_once_to_a_command_line_value) {
  fresh_tables tables(false);
  // What each target's recipe sees of CFLAGS, with the global definition given first.
  struct row {
    const char *global;
    variable_origin origin;
    const char *seen;
  };
  const row cases[] = {
      {"-O2", o_file, "-O2 -g"},
      {"-O", o_command, "-O"},
  };
  char prefix = 'a';
  for (const row &r : cases) {
    SCOPED_TRACE(r.seen);
    define_variable_global("CFLAGS", 6, r.global, r.origin, 1, nullptr);
    // A pattern of its own for each row: pattern records outlive the test.
    eval_text(std::string("kmake_read_test_") + prefix + "%.o: CFLAGS += -g\n");
    // The prefix advances only after use, so the target matches the pattern just evaluated: `a'
    // gives the pattern kmake_read_test_a%.o and the target kmake_read_test_ax.o, and the next row
    // uses `b'.
    const std::string target = std::string("kmake_read_test_") + prefix++ + "x.o";
    file *f = enter_file(strcache_add(target.c_str()));
    initialize_file_variables(f, 0);
    // The file value gets ` -g' appended, while the command-line value wins over the pattern's
    // `+=' and must appear once, as `-O' and not `-O -O'.
    EXPECT_STREQ(r.seen, variable_expand_for_file("$(CFLAGS)", f));
  }
}
