// getopt_test.cpp: the scanner's conventions (groups, attached and separate arguments,
// abbreviations, "--", non-options in place) and the exact text of every diagnostic.
#include "getopt.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// "-" first: non-options come back in place. b needs an argument, c takes an optional one.
const char shortopts[] = "-ab:c::k";

const long_option longopts[] = {
    {"alpha", arg_none, 'a'},       {"bravo", arg_required, 'b'},
    {"charlie", arg_optional, 'c'}, {"", arg_none, 'k'},  // a letter without a long name
    {"jobs", arg_optional, 'j'},    {"jobserver-fds", arg_required, 200},
    {"no-one", arg_none, 201},      {"no-two", arg_none, 202},
    {"debug", arg_optional, 300},   {"debugger", arg_none, 301},
    {"quiet", arg_none, 'a'},    // alias of --alpha
    {"quietly", arg_none, 'a'},  // a second alias sharing the prefix: one meaning, not ambiguous
    {nullptr, arg_none, 0},
};

// One scan, written as "code[=arg]" items: letters as themselves, other codes in decimal,
// non-options as "1=word", errors as "?", and "end@N" with the index where scanning stopped.
struct scan_result {
  std::string items;
  std::string diagnostics;
};

std::string code_text(int code) {
  if (code == option_bad)
    return "?";
  if (code > ' ' && code < 127)
    return std::string(1, static_cast<char>(code));
  return std::to_string(code);
}

scan_result scan_all(std::vector<std::string> words, int opterr = 1) {
  std::vector<char *> argv;
  for (std::string &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());

  option_scanner scan = make_option_scanner(opterr);
  scan_result result;
  result.diagnostics = captured_stderr([&] {
    for (int guard = 0; guard < 100; ++guard) {
      int code = next_option(&scan, argc, argv.data(), shortopts, longopts, nullptr);
      if (!result.items.empty())
        result.items += ' ';
      if (code == options_end) {
        result.items += "end@" + std::to_string(scan.optind);
        break;
      }
      result.items += code_text(code);
      if (scan.optarg != nullptr)
        result.items += std::string("=") + scan.optarg;
    }
  });
  return result;
}

struct scan_case {
  std::vector<std::string> argv;
  const char *items;
  const char *diagnostics;
};

void check_cases(const std::vector<scan_case> &cases) {
  for (const scan_case &c : cases) {
    std::string name;
    for (const std::string &w : c.argv)
      name += "[" + w + "]";
    SCOPED_TRACE(name);
    scan_result r = scan_all(c.argv);
    EXPECT_EQ(c.items, r.items);
    EXPECT_EQ(c.diagnostics, r.diagnostics);
  }
}

TEST(getopt, short_options_group_and_take_arguments) {
  check_cases({
      {{"prog"}, "end@1", ""},
      {{"prog", "-a", "-k"}, "a k end@3", ""},
      {{"prog", "-ak"}, "a k end@2", ""},
      {{"prog", "-bfile"}, "b=file end@2", ""},
      {{"prog", "-b", "file", "-a"}, "b=file a end@4", ""},
      {{"prog", "-abx"}, "a b=x end@2", ""},
      {{"prog", "-ab", "-a"}, "a b=-a end@3", ""},  // a required argument may look like an option
      {{"prog", "-c4"}, "c=4 end@2", ""},
      {{"prog", "-c", "4"}, "c 1=4 end@3", ""},  // optional: only attached
      {{"prog", "-kc"}, "k c end@2", ""},
  });
}

TEST(getopt, non_options_come_back_in_place) {
  check_cases({
      {{"prog", "x", "-a", "y=1"}, "1=x a 1=y=1 end@4", ""},
      {{"prog", "-"}, "1=- end@2", ""},
      {{"prog", "-a", "--", "-k", "z"}, "a end@3", ""},  // the words after "--" stay unscanned
      {{"prog", "--"}, "end@2", ""},
  });
}

TEST(getopt, long_options_match_exactly_or_by_unique_prefix) {
  check_cases({
      {{"prog", "--alpha"}, "a end@2", ""},
      {{"prog", "--al"}, "a end@2", ""},
      {{"prog", "--bravo=x"}, "b=x end@2", ""},
      {{"prog", "--bravo", "x"}, "b=x end@3", ""},
      {{"prog", "--bravo="}, "b= end@2", ""},  // an empty argument is still an argument
      {{"prog", "--charlie=3"}, "c=3 end@2", ""},
      {{"prog", "--charlie", "3"}, "c 1=3 end@3", ""},
      {{"prog", "--jobs=3"}, "j=3 end@2", ""},  // exact, though jobserver-fds shares it
      {{"prog", "--jobserver=3,4"}, "200=3,4 end@2", ""},
      {{"prog", "--debug"}, "300 end@2", ""},  // exact wins over debugger
      {{"prog", "--debugg"}, "301 end@2", ""},
      {{"prog", "--quie"}, "a end@2", ""},  // two names, one meaning
  });
}

TEST(getopt, diagnostics_have_their_exact_texts) {
  check_cases({
      {{"prog", "--jo=3"}, "? end@2", "prog: option `--jo=3' is ambiguous\n"},
      {{"prog", "--no"}, "? end@2", "prog: option `--no' is ambiguous\n"},
      {{"prog", "--deb", "x"}, "? 1=x end@3", "prog: option `--deb' is ambiguous\n"},
      {{"prog", "--alpha=1"}, "? end@2", "prog: option `--alpha' doesn't allow an argument\n"},
      {{"prog", "--al=1"}, "? end@2", "prog: option `--alpha' doesn't allow an argument\n"},
      {{"prog", "--bravo"}, "? end@2", "prog: option `--bravo' requires an argument\n"},
      {{"prog", "--br"}, "? end@2", "prog: option `--br' requires an argument\n"},
      {{"prog", "--zulu=5"}, "? end@2", "prog: unrecognized option `--zulu=5'\n"},
      {{"prog", "--=5"}, "? end@2", "prog: unrecognized option `--=5'\n"},
      {{"prog", "-x"}, "? end@2", "prog: invalid option -- x\n"},
      {{"prog", "-axk"}, "a ? k end@2", "prog: invalid option -- x\n"},
      {{"prog", "-a-"}, "a ? end@2", "prog: invalid option -- -\n"},
      {{"prog", "-:"}, "? end@2", "prog: invalid option -- :\n"},
      {{"prog", "-b"}, "? end@2", "prog: option requires an argument -- b\n"},
      {{"prog", "-ab"}, "a ? end@2", "prog: option requires an argument -- b\n"},
      {{"./bin/prog", "-x"}, "? end@2", "./bin/prog: invalid option -- x\n"},  // argv[0] as typed
  });
}

TEST(getopt, posixly_correct_calls_an_unknown_letter_illegal) {
  setenv("POSIXLY_CORRECT", "1", 1);
  scan_result r = scan_all({"prog", "-x"});
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ("? end@2", r.items);
  EXPECT_EQ("prog: illegal option -- x\n", r.diagnostics);
}

TEST(getopt, silent_scan_prints_nothing_but_still_fails) {
  scan_result r = scan_all({"", "--no", "-x", "--alpha=1", "-b"}, 0);
  EXPECT_EQ("? ? ? ? end@5", r.items);
  EXPECT_EQ("", r.diagnostics);
}

TEST(getopt, longind_names_the_entry_found) {
  std::string w0 = "prog", w1 = "--jobserver-fds=3,4";
  char *argv[] = {w0.data(), w1.data(), nullptr};
  option_scanner scan = make_option_scanner(1);
  int index = -1;
  EXPECT_EQ(200, next_option(&scan, 2, argv, shortopts, longopts, &index));
  EXPECT_EQ(5, index);
}

}  // namespace
