// main.cpp: the driver. It brings the system up in a fixed order, owns the program-wide
// settings and the goals, decodes the command line and MAKEFLAGS through one switch table,
// writes MAKEFLAGS back for sub-invocations, and ends every run through the exit path `die`.
#include <cassert>
#include <cerrno>
#include <climits>
#include <clocale>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <new>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "config.h"
#include "commands.h"
#include "default.h"
#include "dep.h"
#include "dir.h"
#include "expand.h"
#include "filedef.h"
#include "function.h"
#include "getopt.h"
#include "hash.h"
#include "job.h"
#include "make.h"
#include "read.h"
#include "remake.h"
#include "rule.h"
#include "strcache.h"
#include "variable.h"
#include "vpath.h"

// --- Program-wide settings ---

const char *program = "make";
unsigned int makelevel = 0;
const char *starting_directory = nullptr;
char *directory_before_chdir = nullptr;
int db_level = 0;
int print_directory_flag = 0;
int inhibit_print_directory_flag = 0;
int always_make_set = 0;
int always_make_flag = 0;
int rebuilding_makefiles = 0;
int clock_skew_detected = 0;
int posix_pedantic = 0;
int second_expansion = 0;
int one_shell = 0;
int not_parallel = 0;
int warn_undefined_variables_flag = 0;
struct rlimit stack_limit;
sigset_t fatal_signal_set;

int debug_flag = 0;
stringlist *db_flags = nullptr;
int env_overrides = 0;
int print_usage_flag = 0;
int ignore_errors_flag = 0;
unsigned int job_slots = 1;
stringlist *jobserver_fds = nullptr;
int keep_going_flag = 0;
double max_load_average = -1.0;
int check_symlink_flag = 0;
int just_print_flag = 0;
int print_data_base_flag = 0;
int question_flag = 0;
int no_builtin_rules_flag = 0;
int no_builtin_variables_flag = 0;
int silent_flag = 0;
int touch_flag = 0;
int print_version_flag = 0;
stringlist *verbosity_flags = nullptr;
stringlist *makefiles = nullptr;
stringlist *directories = nullptr;
stringlist *include_directories = nullptr;
stringlist *old_files = nullptr;
stringlist *new_files = nullptr;
stringlist *eval_strings = nullptr;
unsigned int default_job_slots = 1;

const char *version_string = KMAKE_VERSION;
const char *make_host = KMAKE_HOST;
const char *remote_description = nullptr;
file *default_file = nullptr;
variable *default_goal_var = nullptr;

command_variable *command_variables = nullptr;
dep *goals = nullptr;
dep *lastgoal = nullptr;

// --- State of `main` that outlives single steps ---

// A longer working directory counts as unreadable.
static char current_directory[4096];
static unsigned int restarts = 0;
static int makefile_status = 0;
// The makefiles read or tried, as the reader returns them.
static dep *read_makefiles = nullptr;

// --- The switch table ---

// The records below are private to the driver; the anonymous namespace keeps their names
// from meeting a record of the same name elsewhere.
namespace {

// What an option writes into its setting.
enum class switch_type {
  flag,          // sets an int to 1
  flag_off,      // sets an int to 0
  string,        // appends its argument to a stringlist
  filename,      // as `string`, the argument normalised as a file name first
  positive_int,  // an unsigned of at least 1
  floating,      // a double
  ignore,        // accepted and dropped
};

// One option: how it is scanned, what it sets, and whether it travels in MAKEFLAGS.
struct command_switch {
  int c;  // the letter; above 127 for an option with a long name only
  switch_type type;
  void *value_ptr;         // int, unsigned, double or stringlist * by `type`; null for `ignore`
  unsigned int env : 1;    // honoured when it comes from MAKEFLAGS
  unsigned int toenv : 1;  // written into MAKEFLAGS for children
  unsigned int no_makefile : 1;  // left out of MAKEFLAGS while the makefiles are remade
  const void *noarg_value;       // the value without an argument; present: the argument is optional
  const void *default_value;  // the setting's value when the option is absent; it is not passed on
  const char *long_name;
};

}  // namespace

static const unsigned int inf_jobs = 0;
static const double default_load_average = -1.0;
static const int default_keep_going_flag = 0;

using st = switch_type;

// The order is also that of MAKEFLAGS (reversed) and of the usage text.
static constexpr command_switch switches[] = {
    {'b', st::ignore, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
    {'B', st::flag, &always_make_set, 1, 1, 0, nullptr, nullptr, "always-make"},
    {'C', st::filename, &directories, 0, 0, 0, nullptr, nullptr, "directory"},
    {'d', st::flag, &debug_flag, 1, 1, 0, nullptr, nullptr, nullptr},
    {128, st::string, &db_flags, 1, 1, 0, "basic", nullptr, "debug"},
    {'e', st::flag, &env_overrides, 1, 1, 0, nullptr, nullptr, "environment-overrides"},
    {'f', st::filename, &makefiles, 0, 0, 0, nullptr, nullptr, "file"},
    {'h', st::flag, &print_usage_flag, 0, 0, 0, nullptr, nullptr, "help"},
    {'i', st::flag, &ignore_errors_flag, 1, 1, 0, nullptr, nullptr, "ignore-errors"},
    {'I', st::filename, &include_directories, 1, 1, 0, nullptr, nullptr, "include-dir"},
    {'j', st::positive_int, &job_slots, 1, 1, 0, &inf_jobs, &default_job_slots, "jobs"},
    {129, st::string, &jobserver_fds, 1, 1, 0, nullptr, nullptr, "jobserver-fds"},
    {'k', st::flag, &keep_going_flag, 1, 1, 0, nullptr, &default_keep_going_flag, "keep-going"},
    {'l', st::floating, &max_load_average, 1, 1, 0, &default_load_average, &default_load_average,
     "load-average"},
    {'L', st::flag, &check_symlink_flag, 1, 1, 0, nullptr, nullptr, "check-symlink-times"},
    {'m', st::ignore, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
    {'n', st::flag, &just_print_flag, 1, 1, 1, nullptr, nullptr, "just-print"},
    {'o', st::filename, &old_files, 0, 0, 0, nullptr, nullptr, "old-file"},
    {'p', st::flag, &print_data_base_flag, 1, 1, 0, nullptr, nullptr, "print-data-base"},
    {'q', st::flag, &question_flag, 1, 1, 1, nullptr, nullptr, "question"},
    {'r', st::flag, &no_builtin_rules_flag, 1, 1, 0, nullptr, nullptr, "no-builtin-rules"},
    {'R', st::flag, &no_builtin_variables_flag, 1, 1, 0, nullptr, nullptr, "no-builtin-variables"},
    {'s', st::flag, &silent_flag, 1, 1, 0, nullptr, nullptr, "silent"},
    {'S', st::flag_off, &keep_going_flag, 1, 1, 0, nullptr, &default_keep_going_flag,
     "no-keep-going"},
    {'t', st::flag, &touch_flag, 1, 1, 1, nullptr, nullptr, "touch"},
    {'v', st::flag, &print_version_flag, 1, 1, 0, nullptr, nullptr, "version"},
    {130, st::string, &verbosity_flags, 1, 1, 0, nullptr, nullptr, "verbosity"},
    {'w', st::flag, &print_directory_flag, 1, 1, 0, nullptr, nullptr, "print-directory"},
    {131, st::flag, &inhibit_print_directory_flag, 1, 1, 0, nullptr, nullptr, "no-print-directory"},
    {'W', st::filename, &new_files, 0, 0, 0, nullptr, nullptr, "what-if"},
    {132, st::flag, &warn_undefined_variables_flag, 1, 1, 0, nullptr, nullptr,
     "warn-undefined-variables"},
    {133, st::string, &eval_strings, 1, 0, 0, nullptr, nullptr, "eval"},
    {0, st::ignore, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

constexpr size_t switch_count = std::size(switches) - 1;

// Further long names for options of the table.
static constexpr long_option long_option_aliases[] = {
    {"quiet", arg_none, 's'},          {"stop", arg_none, 'S'},
    {"new-file", arg_required, 'W'},   {"assume-new", arg_required, 'W'},
    {"assume-old", arg_required, 'o'}, {"max-load", arg_optional, 'l'},
    {"dry-run", arg_none, 'n'},        {"recon", arg_none, 'n'},
    {"makefile", arg_required, 'f'},
};

// The scanner's tables, built once from `switches`: "-" first, so non-options come back
// in place, then each letter with ":" or "::" for its argument.
static char short_options[1 + switch_count * 3 + 1];
static long_option long_options[switch_count + std::size(long_option_aliases) + 1];

static bool takes_argument(const command_switch *cs) {
  return cs->type != st::flag && cs->type != st::flag_off && cs->type != st::ignore;
}

static void init_switches() {
  if (short_options[0] != '\0')
    return;

  char *p = short_options;
  *p++ = '-';
  size_t n = 0;
  for (const command_switch *cs = switches; cs->c != 0; ++cs) {
    long_option &lo = long_options[n++];
    lo.name = cs->long_name != nullptr ? cs->long_name : "";
    lo.val = cs->c;
    lo.has_arg = !takes_argument(cs)          ? arg_none
                 : cs->noarg_value != nullptr ? arg_optional
                                              : arg_required;
    if (cs->c > 127)
      continue;
    *p++ = static_cast<char>(cs->c);
    if (lo.has_arg != arg_none)
      *p++ = ':';
    if (lo.has_arg == arg_optional)
      *p++ = ':';
  }
  *p = '\0';
  for (const long_option &alias : long_option_aliases)
    long_options[n++] = alias;
  long_options[n] = long_option{nullptr, arg_none, 0};
}

// Appends TEXT to the stringlist *SLP, creating it when absent; grows by 5 entries.
static void stringlist_append(stringlist **slp, const char *text) {
  stringlist *sl = *slp;
  if (sl == nullptr) {
    sl = static_cast<stringlist *>(xmalloc(sizeof(stringlist)));
    sl->max = 5;
    sl->idx = 0;
    sl->list = static_cast<const char **>(xmalloc(sl->max * sizeof(const char *)));
    *slp = sl;
  } else if (sl->idx == sl->max - 1) {
    sl->max += 5;
    sl->list = static_cast<const char **>(xrealloc(sl->list, sl->max * sizeof(const char *)));
  }
  sl->list[sl->idx++] = text;
  sl->list[sl->idx] = nullptr;
}

// NAME as given on the command line, normalised and interned: a leading `~` expanded, and
// leading "./" prefixes (with the slashes after them) dropped, so `./foo` and `foo` are
// one file.
static const char *expand_command_line_file(const char *name) {
  if (name[0] == '\0')
    fatal(nullptr, "%s", _("empty string invalid as file name"));

  char *expanded = nullptr;
  if (name[0] == '~') {
    expanded = tilde_expand(name);
    if (expanded != nullptr)
      name = expanded;
  }

  while (name[0] == '.' && name[1] == '/' && name[2] != '\0') {
    name += 2;
    while (*name == '/')
      ++name;
  }
  // Only "./" prefixes and slashes: the name is the current directory.
  const char *result = strcache_add(*name == '\0' ? "./" : name);
  free(expanded);
  return result;
}

// The command variable that records V, pushed at the head of the chain the first time.
static void note_command_variable(variable *v) {
  for (const command_variable *cv = command_variables; cv != nullptr; cv = cv->next)
    if (cv->variable == v)
      return;
  auto *cv = static_cast<command_variable *>(xmalloc(sizeof(command_variable)));
  cv->variable = v;
  cv->next = command_variables;
  command_variables = cv;
}

// A goal named on the command line: entered, marked, appended to `goals`, and added to
// MAKECMDGOALS.
static void add_goal(const char *arg) {
  file *f = enter_file(expand_command_line_file(arg));
  f->cmd_target = 1;

  dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
  d->file = f;
  if (goals == nullptr)
    goals = d;
  else
    lastgoal->next = d;
  lastgoal = d;

  variable *gv = lookup_variable("MAKECMDGOALS", 12);
  std::string value = gv == nullptr ? f->name : std::string(gv->value) + ' ' + f->name;
  define_variable_global("MAKECMDGOALS", 12, value.c_str(), o_default, 0, nullptr);
}

// One word that is not an option: an assignment (from the command line or MAKEFLAGS) or,
// on the command line only, a goal.
static void handle_non_switch_argument(const char *arg, int env) {
  if (arg[0] == '-' && arg[1] == '\0')
    return;

  // The definition may cut its line up; the word itself stays as given, for a restart.
  std::string line = arg;
  variable *v = try_variable_definition(nullptr, line.data(), o_command, 0);
  if (v != nullptr) {
    note_command_variable(v);
    return;
  }
  if (env == 0)
    add_goal(arg);
}

// True when TEXT is only decimal digits (or empty).
static bool all_digits(const char *text) {
  while (*text >= '0' && *text <= '9')
    ++text;
  return *text == '\0';
}

void decode_switches(int argc, char **argv, int env) {
  init_switches();
  option_scanner scan = make_option_scanner(env == 0);
  int bad = 0;

  for (;;) {
    int c = next_option(&scan, argc, argv, short_options, long_options, nullptr);
    if (c == options_end)
      break;
    if (c == option_non_option) {
      handle_non_switch_argument(scan.optarg, env);
      continue;
    }
    if (c == option_bad) {
      bad = 1;
      continue;
    }

    const command_switch *cs = switches;
    while (cs->c != 0 && cs->c != c)
      ++cs;
    if (cs->c == 0)
      continue;
    bool doit = env == 0 || cs->env;
    const char *coptarg = scan.optarg;

    switch (cs->type) {
    case st::ignore:
      break;

    case st::flag:
    case st::flag_off:
      if (doit)
        *static_cast<int *>(cs->value_ptr) = cs->type == st::flag;
      break;

    case st::string:
    case st::filename: {
      if (!doit)
        break;
      if (coptarg == nullptr) {
        coptarg = xstrdup(static_cast<const char *>(cs->noarg_value));
      } else if (*coptarg == '\0') {
        char letter[2] = {static_cast<char>(cs->c), '\0'};
        error(nullptr, _("the `%s%s' option requires a non-empty string argument"),
              cs->c > 127 ? "--" : "-", cs->c > 127 ? cs->long_name : letter);
        bad = 1;
      }
      if (cs->type == st::filename)
        coptarg = expand_command_line_file(coptarg);
      stringlist_append(static_cast<stringlist **>(cs->value_ptr), coptarg);
      break;
    }

    case st::positive_int:
      // "-j 4": a following word of digits is the argument the scanner could not attach.
      if (coptarg == nullptr && scan.optind < argc && all_digits(argv[scan.optind]))
        coptarg = argv[scan.optind++];
      if (!doit)
        break;
      if (coptarg == nullptr) {
        *static_cast<unsigned int *>(cs->value_ptr) =
            *static_cast<const unsigned int *>(cs->noarg_value);
        break;
      }
      {
        errno = 0;
        unsigned long value = strtoul(coptarg, nullptr, 10);
        if (!all_digits(coptarg) || *coptarg == '\0' || value < 1 || errno == ERANGE ||
            value > UINT_MAX) {
          error(nullptr, _("the `-%c' option requires a positive integral argument"), cs->c);
          bad = 1;
        } else {
          *static_cast<unsigned int *>(cs->value_ptr) = static_cast<unsigned int>(value);
        }
      }
      break;

    case st::floating:
      if (coptarg == nullptr && scan.optind < argc &&
          ((argv[scan.optind][0] >= '0' && argv[scan.optind][0] <= '9') ||
           argv[scan.optind][0] == '.'))
        coptarg = argv[scan.optind++];
      if (doit)
        *static_cast<double *>(cs->value_ptr) = coptarg != nullptr
                                                    ? strtod(coptarg, nullptr)
                                                    : *static_cast<const double *>(cs->noarg_value);
      break;
    }
  }

  // The words after "--" are never options.
  while (scan.optind < argc)
    handle_non_switch_argument(argv[scan.optind++], env);

  if (env == 0 && (bad || print_usage_flag)) {
    print_usage(bad);
    die(bad ? 2 : 0);
  }
}

void decode_env_switches(const char *envar, unsigned int len) {
  std::string varref = "$(" + std::string(envar, len) + ")";
  const char *value = next_token(variable_expand(varref.c_str()));
  if (*value == '\0')
    return;

  // The settings keep pointers into the words, so their storage is never freed.
  size_t length = strlen(value);
  char *p = static_cast<char *>(xmalloc(length + 1));
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(""));  // stands for the program name
  argv.push_back(p);
  while (*value != '\0') {
    if (*value == '\\' && value[1] != '\0') {
      ++value;  // the backslash quotes the next character, a blank included
    } else if (is_blank(*value)) {
      *p++ = '\0';
      argv.push_back(p);
      value = next_token(value);
      continue;
    }
    *p++ = *value++;
  }
  *p = '\0';

  // The traditional form "ks" stands for "-ks".
  if (argv[1][0] != '-' && strchr(argv[1], '=') == nullptr)
    argv[1] = xstrdup(concat(2, "-", argv[1]));

  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  decode_switches(argc, argv.data(), 1);
}

// --- MAKEFLAGS ---

char *quote_for_env(char *out, const char *in) {
  for (; *in != '\0'; ++in) {
    if (*in == '$')
      *out++ = '$';
    else if (is_blank(*in) || *in == '\\')
      *out++ = '\\';
    *out++ = *in;
  }
  return out;
}

// Appends IN to OUT through `quote_for_env`.
static void append_quoted(std::string &out, const char *in) {
  size_t old = out.size();
  out.resize(old + 2 * strlen(in));
  char *end = quote_for_env(out.data() + old, in);
  out.resize(static_cast<size_t>(end - out.data()));
}

static bool ends_with(const std::string &s, const char *tail) {
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

namespace {

// One option occurrence to pass on; `has_arg` false for an option without argument, an
// empty `arg` for an optional argument left out.
struct flag {
  const command_switch *cs;
  bool has_arg;
  std::string arg;
};

}  // namespace

// The occurrences to pass on, in emission order: the table's rows last to first, the
// entries of one list in their own order.
static std::vector<flag> collect_flags(int all, int makefile) {
  std::vector<flag> flags;
  for (const command_switch *cs = &switches[switch_count]; cs-- != switches;) {
    if (!cs->toenv || (makefile && cs->no_makefile))
      continue;
    switch (cs->type) {
    case st::ignore:
      break;

    case st::flag:
    case st::flag_off: {
      int value = *static_cast<const int *>(cs->value_ptr);
      bool on = cs->type == st::flag ? value != 0 : value == 0;
      if (on &&
          (cs->default_value == nullptr || value != *static_cast<const int *>(cs->default_value)))
        flags.push_back({cs, false, {}});
      break;
    }

    case st::positive_int: {
      if (!all)
        break;
      unsigned int value = *static_cast<const unsigned int *>(cs->value_ptr);
      if (cs->default_value != nullptr &&
          value == *static_cast<const unsigned int *>(cs->default_value))
        break;
      if (cs->noarg_value != nullptr &&
          value == *static_cast<const unsigned int *>(cs->noarg_value))
        flags.push_back({cs, true, {}});
      else if (cs->c == 'j')
        flags.push_back({cs, true, "1"});  // without the job server, children run serially
      else
        flags.push_back({cs, true, std::to_string(value)});
      break;
    }

    case st::floating: {
      if (!all)
        break;
      double value = *static_cast<const double *>(cs->value_ptr);
      if (cs->default_value != nullptr && value == *static_cast<const double *>(cs->default_value))
        break;
      if (cs->noarg_value != nullptr && value == *static_cast<const double *>(cs->noarg_value)) {
        flags.push_back({cs, true, {}});
        break;
      }
      char buf[64];
      snprintf(buf, sizeof buf, "%g", value);
      flags.push_back({cs, true, buf});
      break;
    }

    case st::string:
    case st::filename: {
      if (!all)
        break;
      const stringlist *sl = *static_cast<stringlist *const *>(cs->value_ptr);
      if (sl == nullptr)
        break;
      for (unsigned int i = 0; i < sl->idx; ++i)
        flags.push_back({cs, true, sl->list[i]});
      break;
    }
    }
  }
  return flags;
}

const char *define_makeflags(int all, int makefile) {
  // Short flags without arguments run together after one dash; an option with an argument
  // or a long name is followed by " -" to start the next word.
  std::string text = "-";
  for (const flag &f : collect_flags(all, makefile)) {
    bool is_short = f.cs->c <= 127;
    if (is_short) {
      text += static_cast<char>(f.cs->c);
    } else {
      if (!ends_with(text, "-"))
        text += " -";
      text += '-';
      text += f.cs->long_name;
    }
    if (f.has_arg) {
      if (!f.arg.empty()) {
        text += is_short ? ' ' : '=';
        append_quoted(text, f.arg.c_str());
      }
      text += " -";
    } else if (!is_short) {
      text += " -";
    }
  }

  if (text == "-")
    text.clear();
  else if (ends_with(text, " -"))
    text.resize(text.size() - 2);
  define_variable_global("MFLAGS", 6, text.c_str(), o_env, 1, nullptr);

  if (eval_strings != nullptr)
    text += text.empty() ? "$(-*-eval-flags-*-)" : " $(-*-eval-flags-*-)";
  if (all && command_variables != nullptr) {
    const char *ref = posix_pedantic ? "$(-*-command-variables-*-)" : "$(MAKEOVERRIDES)";
    // The text no longer ends in a separator of ours (MFLAGS dropped it), so a final "-"
    // belongs to an argument such as "-I inc-" and must not be taken for one.
    if (!text.empty())
      text += " -- ";
    text += ref;
  }
  // The traditional form: "ks" for "-ks".
  if (text.size() >= 2 && text[0] == '-' && text[1] != '-')
    text.erase(0, 1);

  // Under -e an inherited MAKEFLAGS counts as an environment override; defining with that
  // origin keeps this invocation's switches from being refused in its favour.
  variable *v = define_variable_global("MAKEFLAGS", 9, text.c_str(),
                                       env_overrides ? o_env_override : o_file, 1, nullptr);
  if (!all)
    v->export_ = v_export;
  return v->value;
}

void define_command_variables_text() {
  if (command_variables == nullptr)
    return;
  std::string text;
  for (const command_variable *cv = command_variables; cv != nullptr; cv = cv->next) {
    const variable *v = cv->variable;
    append_quoted(text, v->name);
    if (!v->recursive)
      text += ':';
    text += '=';
    append_quoted(text, v->value);
    text += ' ';
  }
  text.pop_back();
  define_variable_global("-*-command-variables-*-", 23, text.c_str(), o_automatic, 0, nullptr);
  define_variable_global("MAKEOVERRIDES", 13, "${-*-command-variables-*-}", o_env, 1, nullptr);
}

// --- Usage and version ---

static const char *const usage_lines[] = {
    N_("Options:\n"),
    N_("  -b, -m                      Ignored for compatibility.\n"),
    N_("  -B, --always-make           Unconditionally make all targets.\n"),
    N_("  -C DIRECTORY, --directory=DIRECTORY\n"
       "                              Change to DIRECTORY before doing anything.\n"),
    N_("  -d                          Print lots of debugging information.\n"),
    N_("  --debug[=FLAGS]             Print various types of debugging information.\n"),
    N_("  -e, --environment-overrides\n"
       "                              Environment variables override makefiles.\n"),
    N_("  --eval=STRING               Evaluate STRING as a makefile statement.\n"),
    N_("  -f FILE, --file=FILE, --makefile=FILE\n"
       "                              Read FILE as a makefile.\n"),
    N_("  -h, --help                  Print this message and exit.\n"),
    N_("  -i, --ignore-errors         Ignore errors from recipes.\n"),
    N_("  -I DIRECTORY, --include-dir=DIRECTORY\n"
       "                              Search DIRECTORY for included makefiles.\n"),
    N_("  -j [N], --jobs[=N]          Allow N jobs at once; infinite jobs with no arg.\n"),
    N_("  -k, --keep-going            Keep going when some targets can't be made.\n"),
    N_("  -l [N], --load-average[=N], --max-load[=N]\n"
       "                              Don't start multiple jobs unless load is below N.\n"),
    N_("  -L, --check-symlink-times   Use the latest mtime between symlinks and target.\n"),
    N_("  -n, --just-print, --dry-run, --recon\n"
       "                              Don't actually run any recipe; just print them.\n"),
    N_("  -o FILE, --old-file=FILE, --assume-old=FILE\n"
       "                              Consider FILE to be very old and don't remake it.\n"),
    N_("  -p, --print-data-base       Print make's internal database.\n"),
    N_("  -q, --question              Run no recipe; exit status says if up to date.\n"),
    N_("  -r, --no-builtin-rules      Disable the built-in implicit rules.\n"),
    N_("  -R, --no-builtin-variables  Disable the built-in variable settings.\n"),
    N_("  -s, --silent, --quiet       Don't echo recipes.\n"),
    N_("  -S, --no-keep-going, --stop\n"
       "                              Turns off -k.\n"),
    N_("  -t, --touch                 Touch targets instead of remaking them.\n"),
    N_("  -v, --version               Print the version number of make and exit.\n"),
    N_("  -w, --print-directory       Print the current directory.\n"),
    N_("  --no-print-directory        Turn off -w, even if it was turned on implicitly.\n"),
    N_("  -W FILE, --what-if=FILE, --new-file=FILE, --assume-new=FILE\n"
       "                              Consider FILE to be infinitely new.\n"),
    N_("  --warn-undefined-variables  Warn when an undefined variable is referenced.\n"),
};

// The usage text is the program's answer to -h or a bad command line, not a diagnostic:
// it is written whole, without the message prefix, to the stream the answer belongs on.
void print_usage(int bad) {
  if (print_version_flag)
    print_version();
  FILE *usageto = bad ? stderr : stdout;
  fprintf(usageto, _("Usage: %s [options] [target] ...\n"), program);
  for (const char *line : usage_lines)
    fputs(_(line), usageto);
  if (remote_description == nullptr || *remote_description == '\0')
    fprintf(usageto, _("\nThis program built for %s\n"), make_host);
  else
    fprintf(usageto, _("\nThis program built for %s (%s)\n"), make_host, remote_description);
  fprintf(usageto, _("Report problems to %s.\n"), KMAKE_BUG_ADDRESS);
  fflush(usageto);
}

void print_version() {
  static bool printed_version = false;
  if (printed_version)
    return;
  printed_version = true;

  // Inside the data-base printout every line is a comment.
  const char *precede = print_data_base_flag ? "# " : "";
  printf("%skmake %s\n", precede, version_string);
  printf(_("%sBuilt for %s\n"), precede, make_host);
  printf(_("%sCopyright (C) the kmake authors.\n"), precede);
  printf(_("%sThis program comes with no warranty, to the extent permitted by law.\n"), precede);
  fflush(stdout);
}

// --- The data-base printout ---

// The local time in the 24-character form of `ctime`, without its newline.
static std::string time_text() {
  time_t now = time(nullptr);
  const char *text = ctime(&now);
  return text != nullptr ? std::string(text, strcspn(text, "\n")) : std::string("?");
}

void print_data_base() {
  printf(_("\n# Make data base, printed on %s\n"), time_text().c_str());
  print_variable_data_base();
  print_dir_data_base();
  print_rule_data_base();
  print_file_data_base();
  print_vpath_data_base();
  strcache_print_stats("#");
  printf(_("\n# Finished Make data base on %s\n"), time_text().c_str());
  fflush(stdout);
}

// --- Remaking the makefiles ---

// The temporary copy of a makefile read from standard input; null when there is none.
static char *stdin_nm = nullptr;

// Once only; a failure other than a missing file is reported.
void remove_stdin_copy() {
  if (stdin_nm == nullptr)
    return;
  if (unlink(stdin_nm) != 0 && errno != ENOENT)
    perror_with_name("unlink (temporary file): ", stdin_nm);
  free(stdin_nm);
  stdin_nm = nullptr;
}

// Creates a new file from TEMPLATE_TEXT (its "XXXXXX" made unique) and opens it for writing;
// *NAME gets the name. Null when the file cannot be made, and then *NAME is null too, so that
// nothing of that name is removed later.
static FILE *open_tmpfile(char **name, const char *template_text) {
  *name = xstrdup(template_text);
  int fd = mkstemp(*name);
  if (fd < 0) {
    int saved = errno;  // the caller reports the failure of mkstemp, not of free
    free(*name);
    *name = nullptr;
    errno = saved;
    return nullptr;
  }
  FILE *f = fdopen(fd, "w");
  if (f == nullptr)
    close(fd);  // fdopen failed: the descriptor is useless without its stream
  return f;
}

// Every `-f -` becomes a temporary copy of standard input. It is never remade nor removed as
// an intermediate file; the end of the run removes it, and a restart hands it on as the new
// process's standard input.
static void copy_stdin_makefiles() {
  if (makefiles == nullptr)
    return;
  for (unsigned int i = 0; i < makefiles->idx; ++i) {
    if (strcmp(makefiles->list[i], "-") != 0)
      continue;
    if (stdin_nm != nullptr)
      fatal(nullptr, "%s", _("Makefile from standard input specified twice."));

    const char *tmpdir = getenv("TMPDIR");
    if (tmpdir == nullptr || *tmpdir == '\0')
      tmpdir = "/var/tmp/";
    std::string template_text = tmpdir;
    if (template_text.back() != '/')
      template_text += '/';
    template_text += "KmXXXXXX";

    FILE *out = open_tmpfile(&stdin_nm, template_text.c_str());
    if (out == nullptr)
      pfatal_with_name("fopen (temporary file)");
    char buffer[2048];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0)
      if (fwrite(buffer, 1, n, out) != n)
        pfatal_with_name("fwrite (temporary file)");
    if (fclose(out) != 0)
      pfatal_with_name("fwrite (temporary file)");

    makefiles->list[i] = strcache_add(stdin_nm);
    file *f = enter_file(makefiles->list[i]);
    f->updated = 1;
    f->update_status = 0;
    f->command_state = cs_finished;
    f->intermediate = 0;
    f->dontcare = 0;
  }
}

// The time a makefile has now, as the remaking phase compares it.
static file_timestamp makefile_mtime(file *f) {
  return f->last_mtime != MTIME_UNKNOWN ? f->last_mtime : f_mtime(f, 0);
}

// A double-colon makefile whose recipe runs every time would restart the program for ever.
static bool makefile_might_loop(const file *f) {
  if (f->double_colon == nullptr)
    return false;
  for (const file *e = f->double_colon; e != nullptr; e = e->prev)
    if (e->cmds != nullptr && e->deps == nullptr) {
      if (ISDB(debug_verbose)) {
        printf(_("Makefile `%s' might loop; not remaking it.\n"), e->name);
        fflush(stdout);
      }
      return true;
    }
  return false;
}

// Executes the program anew so that it reads the makefiles that were just remade.
[[noreturn]] static void restart(char **argv) {
  remove_intermediates(0);
  if (print_data_base_flag)
    print_data_base();
  log_working_directory(0);
  clean_jobserver(0);

  // The new process reads each makefile under the name it was read by here, except the copy
  // of standard input, which it gets as its standard input and copies anew: a copy named on
  // its command line would be one that nobody removes.
  std::vector<char *> nargv;
  unsigned int next_makefile = 0;
  for (int i = 0; argv[i] != nullptr; ++i) {
    char *arg = argv[i];
    if (i > 0 && strncmp(arg, "-f", 2) == 0 && makefiles != nullptr &&
        next_makefile < makefiles->idx) {
      const char *name = makefiles->list[next_makefile++];
      if (stdin_nm != nullptr && strcmp(name, stdin_nm) == 0)
        name = "-";
      if (arg[2] == '\0') {
        nargv.push_back(arg);
        if (argv[i + 1] == nullptr)
          break;
        nargv.push_back(const_cast<char *>(name));
        ++i;
        continue;
      }
      arg = xstrdup(concat(2, "-f", name));
    }
    nargv.push_back(arg);
  }
  nargv.push_back(nullptr);
  if (stdin_nm != nullptr) {
    int fd = open(stdin_nm, O_RDONLY);
    if (fd < 0)
      pfatal_with_name(stdin_nm);
    if (dup2(fd, STDIN_FILENO) < 0)
      pfatal_with_name("dup2");
    close(fd);  // best effort: standard input holds the file now
    remove_stdin_copy();
  }

  if (directories != nullptr &&
      (directory_before_chdir == nullptr || chdir(directory_before_chdir) != 0)) {
    if (directory_before_chdir != nullptr)
      perror_with_name("chdir", "");
    fatal(nullptr, "%s", _("Couldn't change back to original directory."));
  }

  ++restarts;
  if (setenv("MAKEFLAGS", define_makeflags(1, 1), 1) != 0)
    pfatal_with_name("setenv");

  if (ISDB(debug_basic)) {
    printf(_("Re-executing[%u]:"), restarts);
    for (char **p = nargv.data(); *p != nullptr; ++p)
      printf(" %s", *p);
    putchar('\n');
  }

  char number[32];
  snprintf(number, sizeof number, "%u", makelevel);
  if (setenv("MAKELEVEL", number, 1) != 0)
    pfatal_with_name("setenv");
  snprintf(number, sizeof number, "%u", restarts);
  if (setenv("MAKE_RESTARTS", number, 1) != 0)
    pfatal_with_name("setenv");

  fflush(stdout);
  fflush(stderr);
  if (job_rfd >= 0)
    close(job_rfd);
  exec_command(nargv.data(), environ);
}

// Brings the makefiles read up to date with their own rules, and restarts the program when
// one of them changed. Returns when the goals may go ahead.
static void remake_makefiles(char **argv) {
  const int saved_db_level = db_level;
  if (!ISDB(debug_makefiles))
    db_level = 0;
  if (ISDB(debug_basic)) {
    fputs(_("Updating makefiles....\n"), stdout);
    fflush(stdout);
  }

  std::vector<file_timestamp> makefile_mtimes;
  for (dep **dp = &read_makefiles; *dp != nullptr;) {
    dep *d = *dp;
    if (makefile_might_loop(d->file)) {
      *dp = d->next;
      free(d);
      continue;
    }
    makefile_mtimes.push_back(makefile_mtime(d->file));
    dp = &d->next;
  }

  define_makeflags(1, 1);
  rebuilding_makefiles = 1;
  const int status = update_goal_chain(read_makefiles);
  rebuilding_makefiles = 0;

  switch (status) {
  case -1:
  case 1:
    break;
  case 0:
    restart(argv);
  case 2: {
    bool any_remade = false;
    bool any_failed = false;
    size_t i = 0;
    for (dep *d = read_makefiles; d != nullptr; d = d->next, ++i) {
      file *f = d->file;
      f->considered = 0;
      const file_timestamp mtime = makefile_mtime(f);
      if (f->updated) {
        if (f->update_status == 0) {
          any_remade |= mtime != makefile_mtimes[i];
        } else if (!(d->changed & READ_DONT_CARE)) {
          error(nullptr, _("Failed to remake makefile `%s'."), f->name);
          any_remade |= mtime != MTIME_NONEXISTENT && mtime != makefile_mtimes[i];
          makefile_status = 2;
        }
      } else if (!(d->changed & READ_DONT_CARE)) {
        const char *name = d->name != nullptr ? d->name : f->name;
        if (d->changed & READ_SEARCH_PATH) {
          error(nullptr, _("Included makefile `%s' was not found."), name);
        } else {
          error(nullptr, _("Makefile `%s' was not found"), name);
          any_failed = true;
        }
      }
    }
    read_makefiles = nullptr;
    if (any_remade)
      restart(argv);
    if (any_failed)
      die(2);
    break;
  }
  default:
    assert(!"update_goal_chain returned an unknown status");
    abort();
  }

  db_level = saved_db_level;
}

// --- Start-up ---

static void initialize_global_hash_tables() {
  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();
}

// Raises the soft stack limit to the hard one, remembering the old pair for children: deep
// prerequisite chains recurse once per link.
static void raise_stack_limit() {
  stack_limit.rlim_cur = 0;
  struct rlimit rlim;
  if (getrlimit(RLIMIT_STACK, &rlim) == 0 && rlim.rlim_cur > 0 && rlim.rlim_cur < rlim.rlim_max) {
    stack_limit = rlim;
    rlim.rlim_cur = rlim.rlim_max;
    setrlimit(RLIMIT_STACK, &rlim);  // best effort: the old limit still works for most graphs
  }
}

// The part of ARGV0 after its last slash names the program in every message.
static void set_program_name(const char *argv0) {
  if (argv0 == nullptr || *argv0 == '\0') {
    program = "make";
    return;
  }
  const char *slash = strrchr(argv0, '/');
  program = slash ? slash + 1 : argv0;
}

// Reads the working directory into `current_directory`; empty when it cannot be read.
static bool read_current_directory() {
  if (getcwd(current_directory, sizeof current_directory) == nullptr) {
    perror_with_name("getcwd", "");
    current_directory[0] = '\0';
    return false;
  }
  return true;
}

// A relative path to the program still names it after -C changes the directory.
static void absolutize_program_path(char **argv) {
  if (current_directory[0] == '\0' || argv[0] == nullptr || argv[0][0] == '/' ||
      strchr(argv[0], '/') == nullptr)
    return;
  argv[0] = xstrdup(concat(3, current_directory, "/", argv[0]));
}

// MAKELEVEL from the environment; empty, negative or missing is the top level.
static unsigned int read_makelevel() {
  const variable *v = lookup_variable("MAKELEVEL", 9);
  if (v == nullptr || v->value[0] == '\0' || v->value[0] == '-')
    return 0;
  return static_cast<unsigned int>(strtoul(v->value, nullptr, 10));
}

// "-*-eval-flags-*-": the --eval strings as sub-invocations receive them in MAKEFLAGS.
static void define_eval_flags() {
  std::string text;
  for (unsigned int i = 0; i < eval_strings->idx; ++i) {
    text += "--eval=";
    append_quoted(text, eval_strings->list[i]);
    text += ' ';
  }
  if (!text.empty())
    text.pop_back();
  define_variable_global("-*-eval-flags-*-", 16, text.c_str(), o_automatic, 0, nullptr);
}

// The default goal when the command line named none: the one file `.DEFAULT_GOAL` names.
static void choose_default_goal() {
  // Looked up anew: a makefile may have undefined the variable recorded at start-up.
  variable *v = lookup_variable(".DEFAULT_GOAL", 13);
  if (v == nullptr)
    return;
  std::string text = v->recursive ? variable_expand(v->value) : v->value;
  if (text.empty())
    return;

  file *f = lookup_file(text.c_str());
  if (f == nullptr) {
    char *p = text.data();
    nameseq *ns = parse_file_seq<nameseq>(&p, '\0', nullptr, 0);
    if (ns == nullptr)
      return;
    if (ns->next != nullptr)
      fatal(nullptr, "%s", _(".DEFAULT_GOAL contains more than one target"));
    f = enter_file(strcache_add(ns->name));
    free_ns_chain(ns);
  }
  goals = static_cast<dep *>(xcalloc(sizeof(dep)));
  goals->file = f;
}

int make_main(int argc, char **argv, char **envp) {
  // Containers run out of memory the way the allocators do.
  std::set_new_handler(out_of_memory);

  // Nothing is owed yet, and this is the first run unless the environment says otherwise.
  makefile_status = 0;
  restarts = 0;

  // Stack limit, raised for deep graphs.
  raise_stack_limit();

  // A write error on standard output at exit becomes status 1.
  if (atexit(close_stdout) != 0)
    fatal(nullptr, "%s", _("cannot register the exit handler"));

  // Early messages carry no makefile location.
  reading_file = nullptr;

  // The message catalogue.
  setlocale(LC_ALL, "");
  bindtextdomain("make", KMAKE_LOCALEDIR);
  textdomain("make");

  // The fatal signals get our handler, except those the parent told us to ignore.
  sigemptyset(&fatal_signal_set);
  for (int sig : {SIGHUP, SIGQUIT, SIGINT, SIGTERM, SIGXCPU, SIGXFSZ}) {
    if (signal(sig, fatal_error_signal) == SIG_IGN)
      signal(sig, SIG_IGN);
    else
      sigaddset(&fatal_signal_set, sig);
  }

  // Children are reaped explicitly, whatever disposition the parent left.
  if (signal(SIGCHLD, SIG_DFL) == SIG_ERR)
    pfatal_with_name("signal");

  // Standard output line-buffered, so our lines and the children's interleave sensibly.
  static char stdout_buffer[1024];
  setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);

  // The program name of every message.
  set_program_name(argv[0]);

  // The global tables.
  initialize_global_hash_tables();

  // The directory to return to at exit.
  if (read_current_directory())
    directory_before_chdir = xstrdup(current_directory);

  // .VARIABLES, .RECIPEPREFIX, .SHELLFLAGS and .FEATURES.
  define_special_variables();

  // The environment, as variables; MAKE_RESTARTS tells how often this run was re-executed.
  restarts = import_environment(envp);

  // MAKEFLAGS from the parent first, so the command line wins.
  decode_env_switches("MAKEFLAGS", 9);

  // The command line: options, assignments and goals.
  decode_switches(argc, argv, 0);

  // The debug levels of -d and --debug.
  decode_debug_flags();

  // -B does not apply to the makefiles again after a restart.
  always_make_flag = restarts == 0 ? always_make_set : 0;

  // The banner for -v, -p and debugging; -v alone ends here.
  if (print_version_flag || print_data_base_flag || db_level) {
    print_version();
    if (print_version_flag)
      die(0);
  }

  // A relative path to the program must still name it after -C.
  absolutize_program_path(argv);

  // $(MAKE), for recursive invocations.
  define_variable_global("MAKE_COMMAND", 12, argv[0] != nullptr ? argv[0] : "", o_default, 0,
                         nullptr);
  define_variable_global("MAKE", 4, "$(MAKE_COMMAND)", o_default, 1, nullptr);

  // The command-line assignments, as sub-invocations receive them through MAKEOVERRIDES.
  define_command_variables_text();

  // -C, each relative to the one before.
  if (directories != nullptr)
    for (unsigned int i = 0; i < directories->idx; ++i)
      if (chdir(directories->list[i]) != 0)
        pfatal_with_name(directories->list[i]);

  // The recursion depth.
  makelevel = read_makelevel();

  // Announce the directory below the top level or after -C, unless told to keep quiet.
  if (silent_flag == 0 && (directories != nullptr || makelevel > 0))
    print_directory_flag = 1;
  if (inhibit_print_directory_flag)
    print_directory_flag = 0;

  // -R implies -r: the built-in rules use the built-in variables.
  if (no_builtin_variables_flag)
    no_builtin_rules_flag = 1;

  // The search path for included makefiles.
  construct_include_path(include_directories != nullptr ? include_directories->list : nullptr);

  // The directory the "Entering directory" lines name.
  if (directories != nullptr && !read_current_directory())
    starting_directory = nullptr;
  else
    starting_directory = current_directory[0] != '\0' ? current_directory : nullptr;

  // CURDIR, which a makefile may override.
  define_variable_global("CURDIR", 6, current_directory, o_file, 0, nullptr);

  // A makefile on standard input is copied to a file that survives a restart.
  copy_stdin_makefiles();

  // Dead children are counted as they die; SIGUSR1 toggles basic debugging.
  if (signal(SIGCHLD, child_handler) == SIG_ERR || signal(SIGUSR1, debug_signal_handler) == SIG_ERR)
    pfatal_with_name("signal");

  // The built-in suffixes and rules, the automatic variables, MAKEFLAGS and MFLAGS so that
  // makefiles can read them, and the built-in variables.
  set_default_suffixes();
  install_default_suffix_rules();
  define_automatic_variables();
  define_makeflags(0, 0);
  define_default_variables();

  // .DEFAULT and .DEFAULT_GOAL.
  default_file = enter_file(strcache_add(".DEFAULT"));
  default_goal_var = define_variable_global(".DEFAULT_GOAL", 13, "", o_file, 0, nullptr);

  // The --eval strings, as makefile text read before the makefiles, then as they travel
  // to sub-invocations.
  if (eval_strings != nullptr) {
    for (unsigned int i = 0; i < eval_strings->idx; ++i) {
      char *text = xstrdup(eval_strings->list[i]);  // the evaluator cuts its text up
      eval_buffer(text);
      free(text);
    }
    define_eval_flags();
  }

  // The makefiles.
  read_makefiles = read_all_makefiles(makefiles != nullptr ? makefiles->list : nullptr);

  // Switches that a makefile put into MAKEFLAGS take effect now.
  decode_env_switches("MAKEFLAGS", 9);

  // The job server: join the parent's from --jobserver-fds, or start one for -jN.
  setup_jobserver();

  // MAKEFLAGS with every option, for the recipes about to run.
  define_makeflags(1, 0);

  // The graph is complete: special targets take effect, suffix rules become pattern rules,
  // the built-in pattern rules join them and the rule limits are known.
  snap_deps();
  convert_to_pattern();
  install_default_implicit_rules();
  count_implicit_rule_limits();

  // The search paths, from the directives and the final values of VPATH and GPATH.
  build_vpath_lists();

  // -o files count as very old and already dealt with.
  if (old_files != nullptr)
    for (unsigned int i = 0; i < old_files->idx; ++i) {
      file *f = enter_file(strcache_add(old_files->list[i]));
      f->last_mtime = f->mtime_before_update = MTIME_OLD;
      f->updated = 1;
      f->update_status = 0;
      f->command_state = cs_finished;
    }

  // -W files count as infinitely new.
  if (restarts == 0 && new_files != nullptr)
    for (unsigned int i = 0; i < new_files->idx; ++i) {
      file *f = enter_file(strcache_add(new_files->list[i]));
      f->last_mtime = f->mtime_before_update = MTIME_NEW;
    }

  // The makefiles are targets too; when one is remade the program starts afresh.
  if (read_makefiles != nullptr)
    remake_makefiles(argv);

  // Back to the full MAKEFLAGS and -B; after a restart the -W files count as new only now.
  define_makeflags(1, 0);
  always_make_flag = always_make_set;
  if (restarts != 0 && new_files != nullptr)
    for (unsigned int i = 0; i < new_files->idx; ++i) {
      file *f = enter_file(strcache_add(new_files->list[i]));
      f->last_mtime = f->mtime_before_update = MTIME_NEW;
    }

  // The copy of standard input has served its purpose.
  remove_stdin_copy();

  // The goals: those of the command line, else the default goal.
  if (goals != nullptr)
    lastgoal->next = nullptr;
  else
    choose_default_goal();
  if (goals == nullptr)
    fatal(nullptr, "%s",
          read_makefiles == nullptr ? _("No targets specified and no makefile found")
                                    : _("No targets"));

  // The last phase begins.
  if (ISDB(debug_basic)) {
    fputs(_("Updating goal targets....\n"), stdout);
    fflush(stdout);
  }

  // Update the goals; the status is what the goals say, or what remaking the makefiles owes.
  int status;
  switch (update_goal_chain(goals)) {
  case -1:
  case 0:
    status = makefile_status;
    break;
  case 1:
    status = 1;
    break;
  case 2:
    status = 2;
    break;
  default:
    assert(!"update_goal_chain returned an unknown status");
    abort();
  }

  // Files dated in the future make the whole run's decisions suspect.
  if (clock_skew_detected)
    error(nullptr, "%s", _("warning:  Clock skew detected.  Your build may be incomplete."));

  die(status);
}

void die(int status) {
  // A fatal error on the way out must not start the exit path again.
  static bool dying = false;
  if (dying)
    exit(status);
  dying = true;

  // -v shows the banner even when the run ends early (it prints once per process).
  if (print_version_flag)
    print_version();

  // Every running job finishes first.
  while (job_slots_used > 0)
    reap_children(1, status != 0);

  // Files made only on the way to others go.
  remove_intermediates(0);

  // The data base as the run leaves it.
  if (print_data_base_flag)
    print_data_base();

  // The file table must hold interned names only.
  verify_file_data_base();

  // Tokens go back to the pipe; its creator checks that all of them came home.
  clean_jobserver(status);

  // A run stopped before its goals still owes the removal of the copy of standard input;
  // its name may be relative to the directory the run is in now.
  remove_stdin_copy();

  if (directory_before_chdir != nullptr && chdir(directory_before_chdir) != 0) {
    // Nothing is left to do in the old directory; the exit status already says it all.
  }

  log_working_directory(0);
  exit(status);
}
