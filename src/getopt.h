// getopt.h: the option scanner. Short options (grouped, with attached or separate
// arguments), long options with unique-prefix abbreviation, and the diagnostics users see
// for a bad command line. Non-option words come back in place, in order, as code 1.
#pragma once

// Whether an option takes an argument.
enum arg_kind {
  arg_none,      // no argument; a long option given "=value" is an error
  arg_required,  // attached, after "=", or else the next word
  arg_optional,  // only attached (short) or after "=" (long)
};

// One long option; a table of them ends with an entry whose name is null.
struct long_option {
  const char *name;
  arg_kind has_arg;
  int val;  // the code returned when the option is found
};

// The state of one scan over an argument vector. Zero-initialised except `optind`, which
// starts at 1 so that argv[0] is skipped; a fresh record restarts the scan.
struct option_scanner {
  int optind;            // the next word of argv to look at
  const char *optarg;    // the argument of the option just returned, or null
  int opterr;            // non-zero: print diagnostics on standard error
  int optopt;            // the option letter of the last error (0 for a long option)
  const char *nextchar;  // inside a group of short options: the next letter, else null
};

// Returned when the words are exhausted or "--" was met (optind is then past it).
constexpr int options_end = -1;
// Returned for a non-option word, which is in `optarg`.
constexpr int option_non_option = 1;
// Returned for a bad word; the diagnostic has been printed when `opterr` is set.
constexpr int option_bad = '?';

// The scanner with a fresh state: optind 1, diagnostics printed when OPTERR is non-zero.
option_scanner make_option_scanner(int opterr);
// The next option of ARGV. SHORTOPTS holds the letters, each followed by ":" for a
// required or "::" for an optional argument; a leading "-" (which callers give) is not a
// letter. LONGOPTS is the long-option table. Returns the option's code, 1 for a non-option
// word, '?' for a bad one, or -1 at the end; *LONGIND (when not null) is set to the index
// of the long option found.
int next_option(option_scanner *scan, int argc, char *const *argv, const char *shortopts,
                const long_option *longopts, int *longind);
