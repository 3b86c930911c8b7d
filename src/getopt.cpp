// getopt.cpp: the option scanner. Its diagnostics name the program as typed in argv[0] and
// follow the scanner's own fixed format, so they are printed here rather than through the
// message functions, whose prefix carries the recursion level.
#include "getopt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "make.h"

option_scanner make_option_scanner(int opterr) {
  option_scanner scan{};
  scan.optind = 1;
  scan.opterr = opterr;
  return scan;
}

// The entry of SHORTOPTS for the letter C, or null. The mode prefix and the ":" markers are
// not letters, so "-k-" or "-:" is an unknown option rather than a match on them.
static const char *find_short(const char *shortopts, char c) {
  if (c == ':' || c == '-' || c == '+' || c == '\0')
    return nullptr;
  return strchr(shortopts, c);
}

// A long option: the word at argv[optind] starts with "--" and is more than that.
static int next_long_option(option_scanner *scan, int argc, char *const *argv,
                            const long_option *longopts, int *longind) {
  const char *word = argv[scan->optind];
  const char *name = word + 2;
  const char *nameend = strchr(name, '=');
  if (nameend == nullptr)
    nameend = name + strlen(name);
  size_t namelen = static_cast<size_t>(nameend - name);

  // An exact match wins over longer names sharing the prefix; otherwise the prefix must
  // pick one meaning. Two names for the same option (same code and argument) are one.
  const long_option *found = nullptr;
  int found_index = -1;
  bool exact = false;
  bool ambiguous = false;
  if (namelen > 0) {
    for (int i = 0; longopts[i].name != nullptr; ++i) {
      const long_option *p = &longopts[i];
      if (p->name[0] == '\0' || strncmp(p->name, name, namelen) != 0)
        continue;
      if (strlen(p->name) == namelen) {
        found = p;
        found_index = i;
        exact = true;
        break;
      }
      if (found == nullptr) {
        found = p;
        found_index = i;
      } else if (found->has_arg != p->has_arg || found->val != p->val) {
        ambiguous = true;
      }
    }
  }

  if (ambiguous && !exact) {
    if (scan->opterr)
      fprintf(stderr, _("%s: option `%s' is ambiguous\n"), argv[0], word);
    ++scan->optind;
    scan->optopt = 0;
    return option_bad;
  }

  if (found == nullptr) {
    if (scan->opterr)
      fprintf(stderr, _("%s: unrecognized option `--%s'\n"), argv[0], name);
    ++scan->optind;
    scan->optopt = 0;
    return option_bad;
  }

  ++scan->optind;
  if (longind != nullptr)
    *longind = found_index;

  if (*nameend == '=') {
    if (found->has_arg == arg_none) {
      if (scan->opterr)
        fprintf(stderr, _("%s: option `--%s' doesn't allow an argument\n"), argv[0], found->name);
      scan->optopt = found->val;
      return option_bad;
    }
    scan->optarg = nameend + 1;
  } else if (found->has_arg == arg_required) {
    if (scan->optind >= argc) {
      if (scan->opterr)
        fprintf(stderr, _("%s: option `%s' requires an argument\n"), argv[0], word);
      scan->optopt = found->val;
      return option_bad;
    }
    scan->optarg = argv[scan->optind++];
  }
  return found->val;
}

// The next letter of a group of short options; scan->nextchar is inside the group.
static int next_short_option(option_scanner *scan, int argc, char *const *argv,
                             const char *shortopts) {
  char c = *scan->nextchar++;
  const char *entry = find_short(shortopts, c);
  bool group_done = *scan->nextchar == '\0';
  if (group_done) {
    ++scan->optind;
    scan->nextchar = nullptr;
  }

  if (entry == nullptr) {
    if (scan->opterr) {
      if (getenv("POSIXLY_CORRECT") != nullptr)
        fprintf(stderr, _("%s: illegal option -- %c\n"), argv[0], c);
      else
        fprintf(stderr, _("%s: invalid option -- %c\n"), argv[0], c);
    }
    scan->optopt = c;
    return option_bad;
  }
  if (entry[1] != ':')
    return c;

  // An option with an argument ends the group: the rest of the word is the argument.
  if (!group_done) {
    scan->optarg = scan->nextchar;
    scan->nextchar = nullptr;
    ++scan->optind;
    return c;
  }
  if (entry[2] == ':')
    return c;  // an optional argument is taken only when attached
  if (scan->optind >= argc) {
    if (scan->opterr)
      fprintf(stderr, _("%s: option requires an argument -- %c\n"), argv[0], c);
    scan->optopt = c;
    return option_bad;
  }
  scan->optarg = argv[scan->optind++];
  return c;
}

int next_option(option_scanner *scan, int argc, char *const *argv, const char *shortopts,
                const long_option *longopts, int *longind) {
  scan->optarg = nullptr;
  if (scan->nextchar != nullptr)
    return next_short_option(scan, argc, argv, shortopts);

  if (scan->optind >= argc)
    return options_end;
  const char *word = argv[scan->optind];

  if (strcmp(word, "--") == 0) {
    ++scan->optind;
    return options_end;
  }
  // Non-options come back in place, so the command line is never reordered.
  if (word[0] != '-' || word[1] == '\0') {
    scan->optarg = word;
    ++scan->optind;
    return option_non_option;
  }
  if (word[1] == '-')
    return next_long_option(scan, argc, argv, longopts, longind);

  scan->nextchar = word + 1;
  return next_short_option(scan, argc, argv, shortopts);
}
