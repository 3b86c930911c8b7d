// read.cpp: reading makefiles. Logical lines come from a file or a string, each is
// classified and acted on at once (assignments, directives, conditionals), and rule lines
// are collected with their recipes and recorded into the file table or the rule list.
#include "read.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ar.h"
#include "commands.h"
#include "config.h"
#include "dep.h"
#include "dir.h"
#include "expand.h"
#include "filedef.h"
#include "function.h"
#include "glob/glob.h"
#include "rule.h"
#include "strcache.h"
#include "variable.h"
#include "vpath.h"

char cmd_prefix = '\t';

// --- Text primitives ---

char *find_char_unquote(char *string, int stop1, int stop2, int blank, int ignorevars) {
  char *p = string;
  for (;;) {
    for (;; ++p) {
      const char c = *p;
      if (c == '\0')
        return nullptr;
      if (ignorevars && c == '$')
        break;
      if (c == stop1 || (stop2 != 0 && c == stop2) || (blank && is_blank(c)))
        break;
    }

    if (ignorevars && *p == '$') {
      const char open = p[1];
      if (open == '\0')
        return nullptr;
      p += 2;
      if (open == '(' || open == '{') {
        // Stop characters inside a reference belong to it, not to the text around it.
        const char close = open == '(' ? ')' : '}';
        int depth = 1;
        for (; *p != '\0'; ++p) {
          if (*p == open) {
            ++depth;
          } else if (*p == close && --depth == 0) {
            ++p;
            break;
          }
        }
      }
      continue;
    }

    if (p == string || p[-1] != '\\')
      return p;

    // A run of N backslashes becomes N/2; an odd run quoted the stop character.
    size_t n = 0;
    while (p - n > string && p[-1 - static_cast<ptrdiff_t>(n)] == '\\')
      ++n;
    const size_t drop = n - n / 2;
    memmove(p - drop, p, strlen(p) + 1);
    p -= drop;
    if (n % 2 == 0)
      return p;
    ++p;
  }
}

char *find_percent(char *pattern) {
  return find_char_unquote(pattern, '%', 0, 0, 0);
}

const char *find_percent_cached(const char **string) {
  const char *p = *string;
  if (*p == '%')
    return p;

  // The cached text must not change: unquoting happens in a private copy, which is
  // interned at the end so that callers always hold a cached text.
  std::string copy;
  bool copied = false;
  size_t pos = 0;
  for (;;) {
    const char *text = copied ? copy.c_str() : *string;
    const char *pct = strchr(text + pos, '%');
    if (pct == nullptr) {
      pos = std::string::npos;
      break;
    }
    pos = static_cast<size_t>(pct - text);
    if (pos == 0 || text[pos - 1] != '\\')
      break;
    size_t n = 0;
    while (n < pos && text[pos - 1 - n] == '\\')
      ++n;
    if (!copied) {
      copy = *string;
      copied = true;
    }
    const size_t drop = n - n / 2;
    copy.erase(pos - drop, drop);
    pos -= drop;
    if (n % 2 == 0)
      break;
    ++pos;
  }

  if (copied)
    *string = strcache_add(copy.c_str());
  return pos == std::string::npos ? nullptr : *string + pos;
}

void remove_comments(char *line) {
  char *comment = find_char_unquote(line, '#', 0, 0, 0);
  if (comment != nullptr)
    *comment = '\0';
}

void collapse_continuations(char *line) {
  char *in = strchr(line, '\n');
  if (in == nullptr)
    return;

  // The write position never passes the read position, so the text is rewritten in place.
  // BACKSLASHES counts the run just before the newline at IN, which is not written yet.
  char *out = in;
  size_t backslashes = 0;
  while (out > line && out[-1] == '\\') {
    --out;
    ++backslashes;
  }

  while (*in != '\0') {
    for (size_t i = 0; i < backslashes / 2; ++i)
      *out++ = '\\';
    const bool escaped = backslashes % 2 == 1;
    ++in;
    if (escaped) {
      while (is_blank(*in))
        ++in;
      while (out > line && is_blank(out[-1]))
        --out;
      *out++ = ' ';
    } else {
      *out++ = '\n';
    }

    backslashes = 0;
    while (*in != '\0' && *in != '\n') {
      backslashes = *in == '\\' ? backslashes + 1 : 0;
      *out++ = *in++;
    }
    if (*in == '\n')
      out -= backslashes;  // rewritten, halved, at the top of the loop
  }
  *out = '\0';
}

// --- The logical line reader ---

// Doubles the file-mode buffer, keeping *P at the same offset.
static void grow_ebuffer(ebuffer *ebuf, char **p) {
  const size_t off = static_cast<size_t>(*p - ebuf->bufstart);
  ebuf->size *= 2;
  ebuf->bufstart = static_cast<char *>(xrealloc(ebuf->bufstart, ebuf->size));
  ebuf->buffer = ebuf->bufstart;
  *p = ebuf->bufstart + off;
}

// String mode: cuts the next logical line out of the caller's text.
static long readstring(ebuffer *ebuf) {
  char *const end = ebuf->bufstart + ebuf->size;
  if (ebuf->bufnext >= end)
    return -1;

  ebuf->buffer = ebuf->bufnext;
  char *physical = ebuf->bufnext;
  for (;;) {
    char *eol = strchr(physical, '\n');
    if (eol == nullptr) {
      ebuf->bufnext = end + 1;
      return 0;
    }
    size_t n = 0;
    while (eol - n > physical && eol[-1 - static_cast<ptrdiff_t>(n)] == '\\')
      ++n;
    if (n % 2 == 0) {
      *eol = '\0';
      ebuf->bufnext = eol + 1;
      return 0;
    }
    physical = eol + 1;
  }
}

long readline(ebuffer *ebuf) {
  if (ebuf->fp == nullptr)
    return readstring(ebuf);

  // Read byte by byte rather than by whole lines: a NUL byte anywhere in a physical line
  // must be seen, not silently end the text there and run into the next line.
  FILE *fp = ebuf->fp;
  char *p = ebuf->bufstart;
  ebuf->buffer = ebuf->bufstart;
  *p = '\0';
  long nlines = 0;
  bool partial = false;  // bytes of a physical line without its newline are held

  for (;;) {
    int c = getc_unlocked(fp);
    if (c == EOF)
      break;
    if (static_cast<size_t>(p - ebuf->bufstart) + 2 > ebuf->size)
      grow_ebuffer(ebuf, &p);
    if (c == '\0') {
      error(&ebuf->floc, "%s", _("warning: NUL character seen; rest of line ignored"));
      do
        c = getc_unlocked(fp);
      while (c != EOF && c != '\n');
      c = '\n';
    }
    *p++ = static_cast<char>(c);
    if (c != '\n') {
      partial = true;
      continue;
    }
    partial = false;
    ++nlines;
    if (p - ebuf->bufstart > 1 && p[-2] == '\r') {
      --p;
      p[-1] = '\n';
    }
    size_t n = 0;
    while (p - 1 - n > ebuf->bufstart && p[-2 - static_cast<ptrdiff_t>(n)] == '\\')
      ++n;
    if (n % 2 == 0) {
      p[-1] = '\0';
      return nlines;
    }
  }

  if (ferror(fp))
    pfatal_with_name(ebuf->floc.filenm);
  *p = '\0';
  if (partial)
    ++nlines;  // a last line without a newline still counts as a line
  return nlines != 0 ? nlines : -1;
}

// --- Conditionals ---

// The nesting of conditionals in one makefile or string.
struct conditionals {
  unsigned int if_cmds;    // open levels
  unsigned int allocated;  // capacity of the two arrays
  // Per level: 0 the current branch is taken; 1 none taken yet, this one is not;
  // 2 one was taken already, this one is not.
  char *ignoring;
  char *seen_else;  // per level: a plain `else' was seen
};

static struct conditionals toplevel_conditionals;
static struct conditionals *conditionals = &toplevel_conditionals;

// Makes NEW (cleared) the current stack; returns the previous one.
static struct conditionals *install_conditionals(struct conditionals *new_conditionals) {
  struct conditionals *save = conditionals;
  *new_conditionals = {};
  conditionals = new_conditionals;
  return save;
}

// Releases the current stack's arrays and brings SAVED back.
static void restore_conditionals(struct conditionals *saved) {
  free(conditionals->ignoring);
  free(conditionals->seen_else);
  conditionals = saved;
}

enum conditional_type { c_ifdef, c_ifndef, c_ifeq, c_ifneq, c_else, c_endif };

// 1 when any open level is not taken.
static int conditionals_ignoring() {
  for (unsigned int i = 0; i < conditionals->if_cmds; ++i)
    if (conditionals->ignoring[i])
      return 1;
  return 0;
}

// LINE starts with the statement's first word of LEN characters. -2: no conditional
// directive; -1: invalid syntax; else 1 when the lines that follow are ignored, 0 if not.
static int conditional_line(char *line, size_t len, const floc *flocp) {
  static constexpr struct {
    const char *name;
    conditional_type type;
  } directives[] = {{"ifdef", c_ifdef}, {"ifndef", c_ifndef}, {"ifeq", c_ifeq},
                    {"ifneq", c_ifneq}, {"else", c_else},     {"endif", c_endif}};
  const char *cmdname = nullptr;
  conditional_type cmdtype = c_ifdef;
  for (const auto &d : directives) {
    if (strlen(d.name) == len && strncmp(d.name, line, len) == 0) {
      cmdname = d.name;
      cmdtype = d.type;
      break;
    }
  }
  if (cmdname == nullptr)
    return -2;

  line = next_token(line + len);

  if (cmdtype == c_endif) {
    if (*line != '\0')
      error(flocp, _("Extraneous text after `%s' directive"), cmdname);
    if (conditionals->if_cmds == 0)
      fatal(flocp, _("extraneous `%s'"), cmdname);
    --conditionals->if_cmds;
    return conditionals_ignoring();
  }

  if (cmdtype == c_else) {
    if (conditionals->if_cmds == 0)
      fatal(flocp, _("extraneous `%s'"), cmdname);
    const unsigned int o = conditionals->if_cmds - 1;
    if (conditionals->seen_else[o])
      fatal(flocp, "%s", _("only one `else' per conditional"));
    conditionals->ignoring[o] = conditionals->ignoring[o] == 1 ? 0 : 2;
    if (*line == '\0') {
      conditionals->seen_else[o] = 1;
      return conditionals_ignoring();
    }

    // `else ifeq ...': the test opens a level of its own, whose state this level takes.
    char *word_end = line;
    while (*word_end != '\0' && !isspace(static_cast<unsigned char>(*word_end)))
      ++word_end;
    const size_t wlen = static_cast<size_t>(word_end - line);
    const bool bad_word = (wlen == 4 && strncmp(line, "else", 4) == 0) ||
                          (wlen == 5 && strncmp(line, "endif", 5) == 0);
    int r = -2;
    if (!bad_word)
      r = conditional_line(line, wlen, flocp);
    if (r < 0) {
      // A test that failed part-way leaves its own level open; close it, so that the
      // next `endif' closes the level this chain belongs to.
      if (conditionals->if_cmds > o + 1)
        conditionals->if_cmds = o + 1;
      error(flocp, _("Extraneous text after `%s' directive"), cmdname);
      return conditionals_ignoring();
    }
    if (conditionals->ignoring[o] < 2)
      conditionals->ignoring[o] = conditionals->ignoring[o + 1];
    --conditionals->if_cmds;
    return conditionals_ignoring();
  }

  // An `if...' opens a level.
  if (conditionals->allocated == 0) {
    conditionals->allocated = 5;
    conditionals->ignoring = static_cast<char *>(xmalloc(conditionals->allocated));
    conditionals->seen_else = static_cast<char *>(xmalloc(conditionals->allocated));
  }
  const unsigned int o = conditionals->if_cmds++;
  if (conditionals->if_cmds > conditionals->allocated) {
    conditionals->allocated += 5;
    conditionals->ignoring =
        static_cast<char *>(xrealloc(conditionals->ignoring, conditionals->allocated));
    conditionals->seen_else =
        static_cast<char *>(xrealloc(conditionals->seen_else, conditionals->allocated));
  }
  conditionals->seen_else[o] = 0;

  // Inside a branch not taken the test is neither expanded nor checked.
  for (unsigned int i = 0; i < o; ++i) {
    if (conditionals->ignoring[i]) {
      conditionals->ignoring[o] = 1;
      return 1;
    }
  }

  if (cmdtype == c_ifdef || cmdtype == c_ifndef) {
    char *var = allocated_variable_expand(line);
    char *name = next_token(var);
    char *name_end = end_of_token(name);
    if (*next_token(name_end) != '\0') {
      free(var);
      return -1;
    }
    const variable *v = lookup_variable(name, static_cast<unsigned int>(name_end - name));
    const bool defined = v != nullptr && v->value[0] != '\0';
    conditionals->ignoring[o] = defined == (cmdtype == c_ifndef);
    free(var);
    return conditionals_ignoring();
  }

  // ifeq/ifneq: (a,b) or two quoted strings.
  char termin = *line == '(' ? ',' : *line;
  if (termin != ',' && termin != '"' && termin != '\'')
    return -1;
  char *s1 = ++line;
  if (termin == ',') {
    int count = 0;
    for (; *line != '\0'; ++line) {
      if (*line == '(')
        ++count;
      else if (*line == ')')
        --count;
      else if (*line == ',' && count <= 0)
        break;
    }
  } else {
    while (*line != '\0' && *line != termin)
      ++line;
  }
  if (*line == '\0')
    return -1;
  if (termin == ',') {
    char *e = line;
    while (e > s1 && is_blank(e[-1]))
      --e;
    *e = '\0';
  }
  *line++ = '\0';

  char *first = xstrdup(variable_expand(s1));

  char *s2;
  line = next_token(line);
  if (termin == ',') {
    s2 = line;
    int count = 0;
    for (; *line != '\0'; ++line) {
      if (*line == '(') {
        ++count;
      } else if (*line == ')') {
        if (count <= 0)
          break;
        --count;
      }
    }
  } else {
    termin = *line;
    if (termin != '"' && termin != '\'') {
      free(first);
      return -1;
    }
    s2 = ++line;
    while (*line != '\0' && *line != termin)
      ++line;
  }
  if (*line == '\0') {
    free(first);
    return -1;
  }
  *line++ = '\0';
  if (*next_token(line) != '\0')
    error(flocp, _("Extraneous text after `%s' directive"), cmdname);

  const char *second = variable_expand(s2);
  const bool equal = strcmp(first, second) == 0;
  conditionals->ignoring[o] = equal == (cmdtype == c_ifneq);
  free(first);
  return conditionals_ignoring();
}

// --- define and undefine ---

// Reads the body of a `define' from EBUF up to its `endef' and defines the variable.
// NAME is the text after the word `define'.
static variable *do_define(char *name, variable_origin origin, ebuffer *ebuf) {
  const floc defstart = ebuf->floc;

  variable_flavor flavor;
  char *op_end = parse_variable_definition(name, &flavor);
  if (op_end == nullptr) {
    flavor = f_recursive;
  } else {
    if (*next_token(op_end) != '\0')
      error(&defstart, "%s", _("extraneous text after `define' directive"));
    op_end[flavor == f_recursive ? -1 : -2] = '\0';
  }

  char *var = allocated_variable_expand(name);
  char *vname = next_token(var);
  char *vend = vname + strlen(vname);
  while (vend > vname && isspace(static_cast<unsigned char>(vend[-1])))
    --vend;
  *vend = '\0';
  if (*vname == '\0')
    fatal(&defstart, "%s", _("empty variable name"));

  std::string definition;
  definition.reserve(100);
  int nlevels = 1;
  for (;;) {
    const long nlines = readline(ebuf);
    if (nlines < 0)
      fatal(&defstart, "%s", _("missing `endef', unterminated `define'"));
    ebuf->floc.lineno += static_cast<unsigned long>(nlines);
    char *line = ebuf->buffer;
    collapse_continuations(line);

    // Only the first word counts, and never on a recipe line.
    if (line[0] != cmd_prefix) {
      const char *p = next_token(line);
      if (strncmp(p, "define", 6) == 0 && (p[6] == '\0' || is_blank(p[6]))) {
        ++nlevels;
      } else if (strncmp(p, "endef", 5) == 0 && (p[5] == '\0' || is_blank(p[5]))) {
        // The comment is looked for in a copy: a nested `endef' line stays in the body
        // as it was written.
        std::string rest = p + 5;
        remove_comments(rest.data());
        if (*next_token(rest.c_str()) != '\0')
          error(&ebuf->floc, "%s", _("extraneous text after `endef' directive"));
        if (--nlevels == 0)
          break;
      }
    }
    definition += line;
    definition += '\n';
  }
  if (!definition.empty())
    definition.pop_back();

  variable *v = do_variable_definition(&defstart, vname, definition.c_str(), origin, flavor, 0);
  free(var);
  return v;
}

// Removes the variable NAME (the text after `undefine') from the global set.
static void do_undefine(char *name, variable_origin origin, ebuffer *ebuf) {
  char *var = allocated_variable_expand(name);
  char *vname = next_token(var);
  if (*vname == '\0')
    fatal(&ebuf->floc, "%s", _("empty variable name"));
  char *vend = vname + strlen(vname);
  while (vend > vname && isspace(static_cast<unsigned char>(vend[-1])))
    --vend;
  undefine_variable_in_set(vname, static_cast<unsigned int>(vend - vname), origin, nullptr);
  free(var);
}

// --- Statements ---

char *parse_var_assignment(char *line, vmodifiers *vmod) {
  *vmod = {};
  char *start = next_token(line);
  if (*start == '\0')
    return start;

  char *p = start;
  for (;;) {
    variable_flavor flavor;
    if (parse_variable_definition(p, &flavor) != nullptr) {
      vmod->assign_v = 1;
      return p;
    }
    char *wend = end_of_token(p);
    const size_t wlen = static_cast<size_t>(wend - p);
    char *next = next_token(wend);
    auto is = [&](const char *word) { return strlen(word) == wlen && strncmp(p, word, wlen) == 0; };
    if (is("export")) {
      vmod->export_v = 1;
    } else if (is("override")) {
      vmod->override_v = 1;
    } else if (is("private")) {
      vmod->private_v = 1;
    } else if (is("define")) {
      vmod->define_v = 1;
      vmod->assign_v = 1;
      return next;
    } else if (is("undefine")) {
      vmod->undefine_v = 1;
      vmod->assign_v = 1;
      return next;
    } else {
      return start;
    }
    if (*next == '\0')
      return start;
    p = next;
  }
}

make_word_type get_next_mword(char *buffer, const char *delim, char **startp,
                              unsigned int *length) {
  char *p = next_token(buffer);
  char *const beg = p;
  make_word_type wtype = w_bogus;

  switch (*p) {
  case '\0':
    wtype = w_eol;
    break;
  case ';':
    wtype = w_semicolon;
    ++p;
    break;
  case '=':
    wtype = w_varassign;
    ++p;
    break;
  case ':':
    ++p;
    if (*p == ':') {
      ++p;
      wtype = w_dcolon;
    } else if (*p == '=') {
      ++p;
      wtype = w_varassign;
    } else {
      wtype = w_colon;
    }
    break;
  case '+':
  case '?':
    if (p[1] == '=') {
      p += 2;
      wtype = w_varassign;
    }
    break;
  default:
    if (delim != nullptr && strchr(delim, *p) != nullptr) {
      ++p;
      wtype = w_static;
    }
    break;
  }

  if (wtype == w_bogus) {
    wtype = w_static;
    for (;;) {
      const char c = *p;
      if (c == '\0' || is_blank(c) || c == '=' || c == ':')
        break;
      if (c == '$') {
        const char c1 = p[1];
        if (c1 == '$') {
          p += 2;
          continue;
        }
        wtype = w_variable;
        if (c1 == '(' || c1 == '{') {
          // Colons, blanks and `=' inside a reference do not end the word.
          const char close = c1 == '(' ? ')' : '}';
          int depth = 1;
          p += 2;
          for (; *p != '\0'; ++p) {
            if (*p == c1) {
              ++depth;
            } else if (*p == close && --depth == 0) {
              ++p;
              break;
            }
          }
          continue;
        }
        p += c1 == '\0' ? 1 : 2;
        continue;
      }
      if ((c == '+' || c == '?') && p[1] == '=')
        break;
      if (c == '\\' && (p[1] == ':' || p[1] == ';' || p[1] == '=' || p[1] == '\\')) {
        p += 2;
        continue;
      }
      if (delim != nullptr && strchr(delim, c) != nullptr)
        break;
      ++p;
    }
  }

  if (startp != nullptr)
    *startp = beg;
  if (length != nullptr)
    *length = static_cast<unsigned int>(p - beg);
  return wtype;
}

// The state of one `eval': the rule whose recipe is being collected, and the buffers that
// are reused from line to line.
struct eval_state {
  nameseq *filenames;   // targets of the pending rule; null when none is pending
  const char *pattern;  // the target pattern of a pending static pattern rule
  const char *pattern_percent;
  char *depstr;  // the pending rule's prerequisite text, owned
  int two_colon;
  unsigned long tgts_started;  // line of the rule line
  unsigned long cmds_started;  // line where the recipe began
  std::string commands;        // the recipe collected so far
  int no_targets;              // the last rule line had no targets: its recipe lines are dropped
  int ignoring;                // inside a branch not taken
  int in_ignored_define;
  std::string collapsed;  // the collapsed copy of the current line
  floc fi;                // the location handed to rule recording
};

static void record_files(nameseq *filenames, const char *pattern, const char *pattern_percent,
                         char *depstr, unsigned long cmds_started, const char *commands,
                         size_t commands_idx, int two_colon, const floc *flocp);

// Records the pending rule, if any, and starts over with an empty recipe.
static void record_waiting_files(eval_state &st) {
  if (st.filenames != nullptr) {
    st.fi.lineno = st.tgts_started;
    record_files(st.filenames, st.pattern, st.pattern_percent, st.depstr, st.cmds_started,
                 st.commands.data(), st.commands.size(), st.two_colon, &st.fi);
    st.filenames = nullptr;
    st.depstr = nullptr;
  }
  st.commands.clear();
  st.no_targets = 0;
  st.pattern = nullptr;
}

// Appends the recipe line LINE (its prefix character included) to the pending rule.
static void append_recipe_line(eval_state &st, const char *line, const ebuffer *ebuf) {
  if (st.commands.empty())
    st.cmds_started = ebuf->floc.lineno;
  const char *p = line + 1;
  while (*p != '\0') {
    const char c = *p++;
    st.commands += c;
    // A continued recipe line may repeat the prefix character on its next physical line.
    if (c == '\n' && *p == cmd_prefix)
      ++p;
  }
  st.commands += '\n';
}

// Whether the statement's first word WORD of WLEN characters is TEXT.
static bool word_is(const char *word, size_t wlen, const char *text) {
  return strlen(text) == wlen && strncmp(word, text, wlen) == 0;
}

// The `export' and `unexport' directives; REST is the text after the word.
static void export_directive(bool exporting, char *rest, const ebuffer *ebuf) {
  if (*rest == '\0') {
    export_all_variables = exporting ? 1 : 0;
    return;
  }
  char *names = allocated_variable_expand(rest);
  const char *p = names;
  unsigned int len;
  while (const char *name = find_next_token(&p, &len)) {
    variable *v = lookup_variable(name, len);
    if (v == nullptr)
      v = define_variable_in_set(name, len, "", o_file, 0, current_variable_set_list->set,
                                 &ebuf->floc);
    v->export_ = exporting ? v_export : v_noexport;
  }
  free(names);
}

// Hands one `vpath' directive on; takes PATTERN and PATH (either may be null).
static void apply_vpath_directive(char *pattern, char *path) {
  construct_vpath_list(pattern, path);
  free(pattern);
  free(path);
}

// The `vpath' directive; REST is the text after the word.
static void vpath_directive_line(char *rest) {
  char *text = variable_expand(rest);
  char *pattern = nullptr;
  char *path = nullptr;
  char *p = next_token(text);
  if (*p != '\0') {
    char *e = end_of_token(p);
    pattern = xstrndup(p, static_cast<size_t>(e - p));
    p = next_token(e);
    if (*p != '\0')
      path = xstrdup(p);
  }
  apply_vpath_directive(pattern, path);
}

static void eval(ebuffer *ebuf, int set_default);

// The `include', `-include' and `sinclude' directives.
static void include_directive(eval_state &st, bool noerror, char *rest, ebuffer *ebuf,
                              int set_default) {
  char *text = allocated_variable_expand(rest);
  if (*text == '\0') {
    free(text);
    return;
  }
  char *p = text;
  nameseq *files = parse_file_seq<nameseq>(&p, 0, nullptr, PARSE_NO_ARCHIVE);
  free(text);

  struct conditionals new_conditionals;
  struct conditionals *saved = install_conditionals(&new_conditionals);

  // The rules above the directive choose the default goal before the included ones.
  record_waiting_files(st);

  int flags = READ_SEARCH_PATH | READ_NO_TILDE;
  if (noerror)
    flags |= READ_DONT_CARE;
  if (!set_default)
    flags |= READ_NO_DEFAULT_GOAL;
  while (files != nullptr) {
    nameseq *next = files->next;
    const char *name = files->name;
    free(files);
    files = next;
    if (!eval_makefile(name, flags) && !noerror) {
      const int e = errno;
      error(&ebuf->floc, _("%s: %s"), name, strerror(e));
    }
  }

  restore_conditionals(saved);
}

static void record_target_var(nameseq *filenames, char *defn, variable_origin origin,
                              const vmodifiers *vmod, const floc *flocp);

// The whole rest of the text P expanded, appended to OUT.
static void append_expansion(std::string &out, const char *p, long length = -1) {
  out += variable_expand_string(nullptr, p, length);
}

// find_char_unquote on the text of S from OFFSET on, keeping S's length in step with the
// backslashes it removes. Returns the offset of the character found, or npos. The length is
// counted from OFFSET: the target names before it may have been unescaped in place, which
// leaves a terminator inside S.
static size_t find_unquote_in(std::string &s, size_t offset, int stop) {
  char *found = find_char_unquote(s.data() + offset, stop, 0, 0, 0);
  const size_t result =
      found == nullptr ? std::string::npos : static_cast<size_t>(found - s.data());
  s.resize(offset + strlen(s.c_str() + offset));
  return result;
}

// Chooses the default goal among the targets of one rule line, unless it is set.
static void choose_default_goal(const nameseq *filenames) {
  const variable *dg = lookup_variable_in_set(".DEFAULT_GOAL", 13, &global_variable_set);
  if (dg != nullptr && dg->value[0] != '\0')
    return;

  const file *suffixes = suffix_file != nullptr ? suffix_file : lookup_file(".SUFFIXES");
  for (const nameseq *ns = filenames; ns != nullptr; ns = ns->next) {
    const char *name = ns->name;
    if (strchr(name, '%') != nullptr)
      return;
    if (name[0] == '.' && strchr(name, '/') == nullptr)
      continue;

    // The name of a suffix rule (or a suffix itself) is no goal.
    if (suffixes != nullptr) {
      for (const dep *d = suffixes->deps; d != nullptr; d = d->next) {
        const char *dname = prereq_name(d);
        if (dname[0] != '.' && strcmp(name, dname) == 0)
          return;
        for (const dep *d2 = suffixes->deps; d2 != nullptr; d2 = d2->next) {
          const char *d2name = prereq_name(d2);
          const size_t l2 = strlen(d2name);
          if (strncmp(name, d2name, l2) == 0 && strcmp(name + l2, dname) == 0)
            return;
        }
      }
    }

    define_variable_global(".DEFAULT_GOAL", 13, name, o_file, 0, nullptr);
    return;
  }
}

// A rule line (or a target-specific assignment): LINE is the unprocessed logical line.
static void parse_rule_line(eval_state &st, char *line, ebuffer *ebuf, int set_default) {
  const floc *flocp = &ebuf->floc;
  record_waiting_files(st);
  st.tgts_started = ebuf->floc.lineno;

  // A `;' outside references starts the same-line recipe, a `#' the comment.
  char *line_recipe = nullptr;  // unexpanded recipe text after the line's own `;'
  char *cut = find_char_unquote(line, ';', '#', 0, 1);
  if (cut != nullptr) {
    if (*cut == ';')
      line_recipe = cut + 1;
    *cut = '\0';
  }
  collapse_continuations(line);

  char *wbeg;
  unsigned int wlen;
  make_word_type wtype = get_next_mword(line, nullptr, &wbeg, &wlen);
  if (wtype == w_eol) {
    if (line_recipe != nullptr)
      fatal(flocp, "%s", _("missing rule before recipe"));
    return;
  }
  if (wtype == w_colon || wtype == w_dcolon) {
    st.no_targets = 1;
    return;
  }

  // Expand one word at a time until a word yields the colon: what follows it must stay
  // unexpanded until it is known not to be an assignment.
  std::string exp;
  std::string recipe;
  bool have_recipe = line_recipe != nullptr;
  char *p = wbeg + wlen;
  size_t word_start = 0;
  size_t colon = std::string::npos;
  append_expansion(exp, wbeg, wlen);
  for (;;) {
    if (!have_recipe) {
      const size_t semi = find_unquote_in(exp, word_start, ';');
      if (semi != std::string::npos) {
        append_expansion(exp, p);
        p += strlen(p);
        recipe = exp.substr(semi + 1);
        exp.resize(semi);
        have_recipe = true;
      }
    }
    colon = find_unquote_in(exp, word_start, ':');
    if (colon != std::string::npos)
      break;
    wtype = get_next_mword(p, nullptr, &wbeg, &wlen);
    if (wtype == w_eol)
      break;
    exp += ' ';
    word_start = exp.size();
    append_expansion(exp, wbeg, wlen);
    p = wbeg + wlen;
  }

  size_t start = 0;
  while (start < exp.size() && isspace(static_cast<unsigned char>(exp[start])))
    ++start;

  if (colon == std::string::npos) {
    if (start < exp.size()) {
      const bool hint = cmd_prefix != '\t' || strncmp(line, "        ", 8) == 0;
      fatal(flocp, _("missing separator%s"),
            hint ? _(" (did you mean TAB instead of 8 spaces?)") : "");
    }
    return;
  }

  exp[colon] = '\0';
  char *tp = exp.data() + start;
  nameseq *filenames = parse_file_seq<nameseq>(&tp, 0, nullptr, 0);
  exp[colon] = ':';
  if (filenames == nullptr) {
    st.no_targets = 1;
    return;
  }

  size_t after = colon + 1;
  const int two_colon = after < exp.size() && exp[after] == ':';
  if (two_colon)
    ++after;

  const size_t rest_start = exp.size();  // where the unexpanded rest begins in EXP
  const bool have_rest = *p != '\0';
  if (have_rest)
    exp += p;

  vmodifiers vmod;
  char *assignment = parse_var_assignment(exp.data() + after, &vmod);
  if (vmod.assign_v) {
    size_t aoff = static_cast<size_t>(assignment - exp.data());
    if (line_recipe != nullptr) {
      // The `;' belonged to the value: `t: V = a;b' gives V the value `a;b'.
      collapse_continuations(line_recipe);
      exp += ';';
      exp += line_recipe;
    }
    record_target_var(filenames, exp.data() + aoff, vmod.override_v ? o_override : o_file, &vmod,
                      flocp);
    return;
  }

  // An escaped `=' stands for itself in a prerequisite list.
  if (have_rest)
    find_unquote_in(exp, rest_start, '=');
  st.no_targets = 0;

  if (have_rest) {
    const std::string rest = exp.substr(rest_start);
    exp.resize(rest_start);
    append_expansion(exp, rest.c_str());
  }
  if (!have_recipe) {
    const size_t semi = find_unquote_in(exp, after, ';');
    if (semi != std::string::npos) {
      recipe = exp.substr(semi + 1);
      exp.resize(semi);
      have_recipe = true;
    }
  }

  // A second colon not quoted by an odd run of backslashes makes a static pattern rule.
  st.pattern = nullptr;
  st.pattern_percent = nullptr;
  size_t colon2 = std::string::npos;
  for (size_t i = after; i < exp.size(); ++i) {
    if (exp[i] != ':')
      continue;
    size_t n = 0;
    while (i - n > after && exp[i - 1 - n] == '\\')
      ++n;
    if (n % 2 == 0) {
      colon2 = i;
      break;
    }
  }
  char *deps_text = exp.data() + after;
  if (colon2 != std::string::npos) {
    char *pp = deps_text;
    nameseq *target_pattern = parse_file_seq<nameseq>(&pp, ':', nullptr, PARSE_NO_GLOB);
    if (target_pattern == nullptr)
      fatal(flocp, "%s", _("missing target pattern"));
    if (target_pattern->next != nullptr)
      fatal(flocp, "%s", _("multiple target patterns"));
    const char *pat = target_pattern->name;
    free(target_pattern);
    const char *percent = find_percent_cached(&pat);
    if (percent == nullptr)
      fatal(flocp, _("target pattern contains no `%%'"));
    st.pattern = pat;
    st.pattern_percent = percent;
    deps_text = pp + (*pp == ':' ? 1 : 0);
  }

  // An escaped colon stands for itself, as it does in the target list: without this a
  // target named `a\:b' could never be a prerequisite. Text kept for the second expansion
  // is left as written.
  if (!second_expansion || strchr(deps_text, '$') == nullptr) {
    char *q = deps_text;
    while ((q = find_char_unquote(q, ':', 0, 0, 0)) != nullptr)
      ++q;
  }

  char *dbeg = deps_text;
  while (isspace(static_cast<unsigned char>(*dbeg)))
    ++dbeg;
  char *dend = dbeg + strlen(dbeg);
  while (dend > dbeg && isspace(static_cast<unsigned char>(dend[-1])))
    --dend;
  st.depstr = dend > dbeg ? xstrndup(dbeg, static_cast<size_t>(dend - dbeg)) : nullptr;

  st.commands.clear();
  if (have_recipe) {
    st.cmds_started = ebuf->floc.lineno;
    if (line_recipe != nullptr)
      st.commands = line_recipe;
    else
      st.commands = recipe;
    st.commands += '\n';
  }

  if (set_default)
    choose_default_goal(filenames);

  st.filenames = filenames;
  st.two_colon = two_colon;
}

// Evaluates every logical line of EBUF. SET_DEFAULT: its rules may choose the default goal.
static void eval(ebuffer *ebuf, int set_default) {
  eval_state st{};
  st.commands.reserve(200);
  st.cmds_started = st.tgts_started = 1;
  st.fi.filenm = ebuf->floc.filenm;

  long nlines = 0;
  for (;;) {
    ebuf->floc.lineno += static_cast<unsigned long>(nlines);
    nlines = readline(ebuf);
    if (nlines < 0)
      break;

    char *line = ebuf->buffer;
    if (*line == '\0')
      continue;

    if (line[0] == cmd_prefix) {
      if (st.no_targets)
        continue;
      if (st.filenames != nullptr) {
        if (!st.ignoring)
          append_recipe_line(st, line, ebuf);
        continue;
      }
    }

    st.collapsed.assign(line);
    char *p = st.collapsed.data();
    collapse_continuations(p);
    remove_comments(p);
    while (isspace(static_cast<unsigned char>(*p)))
      ++p;

    vmodifiers vmod;
    char *assignment = parse_var_assignment(p, &vmod);
    if (vmod.assign_v) {
      const variable_origin origin = vmod.override_v ? o_override : o_file;
      if (st.ignoring) {
        if (vmod.define_v)
          st.in_ignored_define = 1;
        continue;
      }
      if (vmod.undefine_v) {
        do_undefine(assignment, origin, ebuf);
      } else {
        variable *v = vmod.define_v ? do_define(assignment, origin, ebuf)
                                    : try_variable_definition(&ebuf->floc, assignment, origin, 0);
        assert(v != nullptr && "a recognised assignment defines nothing");
        if (vmod.export_v)
          v->export_ = v_export;
        if (vmod.private_v)
          v->private_var = 1;
      }
      record_waiting_files(st);
      continue;
    }

    if (*p == '\0')
      continue;

    char *word = p;
    const size_t wlen = static_cast<size_t>(end_of_token(p) - p);
    char *rest = next_token(p + wlen);

    if (st.in_ignored_define) {
      if (word_is(word, wlen, "endef") && (*rest == '\0' || *rest == '#'))
        st.in_ignored_define = 0;
      continue;
    }

    const int cond = conditional_line(word, wlen, &ebuf->floc);
    if (cond != -2) {
      if (cond == -1)
        fatal(&ebuf->floc, "%s", _("invalid syntax in conditional"));
      st.ignoring = cond;
      continue;
    }
    if (st.ignoring)
      continue;

    if (word_is(word, wlen, "export") || word_is(word, wlen, "unexport")) {
      export_directive(word[0] == 'e', rest, ebuf);
      record_waiting_files(st);
      continue;
    }
    if (word_is(word, wlen, "vpath")) {
      vpath_directive_line(rest);
      record_waiting_files(st);
      continue;
    }
    if (word_is(word, wlen, "include") || word_is(word, wlen, "-include") ||
        word_is(word, wlen, "sinclude")) {
      include_directive(st, word[0] != 'i', rest, ebuf, set_default);
      continue;
    }

    if (line[0] == cmd_prefix)
      fatal(&ebuf->floc, "%s", _("recipe commences before first target"));

    parse_rule_line(st, line, ebuf, set_default);
  }

  if (conditionals->if_cmds != 0)
    fatal(&ebuf->floc, "%s", _("missing `endif'"));
  record_waiting_files(st);
}

void eval_buffer(char *buffer) {
  ebuffer ebuf{};
  ebuf.buffer = ebuf.bufnext = ebuf.bufstart = buffer;
  ebuf.size = static_cast<unsigned int>(strlen(buffer));
  ebuf.fp = nullptr;
  if (reading_file != nullptr)
    ebuf.floc = *reading_file;

  const floc *saved_file = reading_file;
  reading_file = &ebuf.floc;
  struct conditionals new_conditionals;
  struct conditionals *saved = install_conditionals(&new_conditionals);

  eval(&ebuf, 1);

  restore_conditionals(saved);
  reading_file = saved_file;
}

// --- Target- and pattern-specific variables ---

// Defines the assignment DEFN for every target of FILENAMES, which is consumed.
static void record_target_var(nameseq *filenames, char *defn, variable_origin origin,
                              const vmodifiers *vmod, const floc *flocp) {
  while (filenames != nullptr) {
    nameseq *next = filenames->next;
    const char *name = filenames->name;
    free(filenames);
    filenames = next;

    variable *v;
    const char *percent = find_percent_cached(&name);
    if (percent != nullptr) {
      pattern_var *pv = create_pattern_var(name, percent);
      pv->variable.fileinfo = *flocp;
      v = assign_variable_definition(&pv->variable, defn);
      assert(v != nullptr && "an assignment recognised once fails to split");
      v->length = static_cast<int>(strlen(v->name));
      v->origin = origin;
      v->value = v->flavor == f_simple ? allocated_variable_expand(v->value) : xstrdup(v->value);
    } else {
      file *f = lookup_file(name);
      if (f == nullptr)
        f = enter_file(strcache_add(name));
      else if (f->double_colon != nullptr)
        f = f->double_colon;
      initialize_file_variables(f, 1);
      variable_set_list *saved = current_variable_set_list;
      current_variable_set_list = f->variables;
      v = try_variable_definition(flocp, defn, origin, 1);
      current_variable_set_list = saved;
      if (v == nullptr)
        fatal(flocp, "%s", _("Malformed target-specific variable definition"));
      // A `?=' that found the name defined further out returns that outer variable: it is
      // no target's own, and its flags must not change.
      if (!variable_in_set(v, f->variables->set))
        continue;
    }

    v->per_target = 1;
    v->private_var = vmod->private_v;
    v->export_ = vmod->export_v ? v_export : v_default;

    // A value from the command line (or the environment under -e) wins over the makefile.
    if (origin == o_override)
      continue;
    const variable *gv = lookup_variable_in_set(v->name, static_cast<unsigned int>(strlen(v->name)),
                                                &global_variable_set);
    if (gv == nullptr || gv == v || (gv->origin != o_env_override && gv->origin != o_command))
      continue;
    free(v->value);
    v->value = xstrdup(gv->value);
    v->origin = gv->origin;
    v->recursive = gv->recursive;
    v->append = 0;
    // A pattern record is applied by its operator: it must now replace, not append to, the
    // value it yields to, or that value would appear twice.
    if (percent != nullptr)
      v->flavor = gv->recursive ? f_recursive : f_simple;
  }
}

// --- Rule recording ---

// Records one rule: its targets FILENAMES (consumed), the static target PATTERN with its
// `%' at PATTERN_PERCENT (or null), the prerequisite text DEPSTR (consumed), and the recipe
// of COMMANDS_IDX bytes at COMMANDS, which began at line CMDS_STARTED.
static void record_files(nameseq *filenames, const char *pattern, const char *pattern_percent,
                         char *depstr, unsigned long cmds_started, const char *commands,
                         size_t commands_idx, int two_colon, const floc *flocp) {
  if (snapped_deps)
    fatal(flocp, "%s", _("prerequisites cannot be defined in recipes"));

  const char *implicit_percent = find_percent_cached(&filenames->name);

  struct commands *cmds = nullptr;
  if (commands_idx > 0) {
    cmds = static_cast<struct commands *>(xcalloc(sizeof(struct commands)));
    cmds->fileinfo.filenm = flocp->filenm;
    cmds->fileinfo.lineno = cmds_started;
    cmds->commands = xstrndup(commands, commands_idx);
  }

  dep *deps = nullptr;
  if (depstr != nullptr) {
    if (second_expansion && strchr(depstr, '$') != nullptr) {
      // Expanded and split once all makefiles are read.
      deps = static_cast<dep *>(xcalloc(sizeof(dep)));
      deps->name = depstr;
      deps->need_2nd_expansion = 1;
      deps->staticpattern = pattern != nullptr;
    } else {
      deps = split_prereqs(depstr);
      free(depstr);
      // Pattern prerequisites must not look like files that ought to exist, and static
      // pattern ones are entered per target once the stem is known.
      if (pattern == nullptr && implicit_percent == nullptr)
        deps = enter_prereqs(deps, nullptr);
    }
  }

  if (implicit_percent != nullptr) {
    if (pattern != nullptr)
      fatal(flocp, "%s", _("mixed implicit and static pattern rules"));
    unsigned int n = 0;
    for (const nameseq *ns = filenames; ns != nullptr; ns = ns->next)
      ++n;
    const char **targets = static_cast<const char **>(xmalloc(n * sizeof(char *)));
    const char **percents = static_cast<const char **>(xmalloc(n * sizeof(char *)));
    for (unsigned int i = 0; i < n; ++i) {
      nameseq *next = filenames->next;
      const char *name = filenames->name;
      const char *pct = i == 0 ? implicit_percent : find_percent_cached(&name);
      if (pct == nullptr)
        fatal(flocp, "%s", _("mixed implicit and normal rules"));
      targets[i] = name;
      percents[i] = pct;
      free(filenames);
      filenames = next;
    }
    create_pattern_rule(targets, percents, static_cast<unsigned short>(n), two_colon, deps, cmds,
                        1);
    return;
  }

  bool deps_used = false;
  while (filenames != nullptr) {
    nameseq *nextf = filenames->next;
    const char *name = filenames->name;
    free(filenames);
    filenames = nextf;

    // Acted on at once, so that the rest of the makefile is read under them.
    if (strcmp(name, ".POSIX") == 0) {
      posix_pedantic = 1;
      define_variable(".SHELLFLAGS", 11, "-ec", o_default, 0);
    } else if (strcmp(name, ".SECONDEXPANSION") == 0) {
      second_expansion = 1;
    } else if (strcmp(name, ".ONESHELL") == 0) {
      one_shell = 1;
    }

    // Every target gets its own chain: the last one takes the original.
    dep *this_deps = nullptr;
    const bool matches = pattern == nullptr || pattern_matches(pattern, pattern_percent, name);
    if (!matches) {
      error(flocp, _("target `%s' doesn't match the target pattern"), name);
    } else if (deps != nullptr) {
      if (nextf == nullptr) {
        this_deps = deps;
        deps_used = true;
      } else {
        this_deps = copy_dep_chain(deps);
      }
    }

    file *f;
    if (!two_colon) {
      f = enter_file(strcache_add(name));
      if (f->double_colon != nullptr)
        fatal(flocp, _("target file `%s' has both : and :: entries"), f->name);
      if (cmds != nullptr && cmds == f->cmds) {
        error(flocp, _("target `%s' given more than once in the same rule."), f->name);
      } else if (cmds != nullptr && f->cmds != nullptr && f->is_target) {
        error(&cmds->fileinfo, _("warning: overriding recipe for target `%s'"), f->name);
        error(&f->cmds->fileinfo, _("warning: ignoring old recipe for target `%s'"), f->name);
      }
      // `.DEFAULT' with neither prerequisites nor recipe takes its recipe away.
      if (this_deps == nullptr && cmds == nullptr && strcmp(f->name, ".DEFAULT") == 0)
        f->cmds = nullptr;
      if (cmds != nullptr)
        f->cmds = cmds;
      // `.SUFFIXES' without prerequisites empties the suffix list.
      if (this_deps == nullptr && strcmp(f->name, ".SUFFIXES") == 0) {
        free_dep_chain(f->deps);
        f->deps = nullptr;
      }
    } else {
      const file *existing = lookup_file(name);
      if (existing != nullptr && existing->is_target && existing->double_colon == nullptr)
        fatal(flocp, _("target file `%s' has both : and :: entries"), existing->name);
      f = enter_file(strcache_add(name));
      if (f->double_colon == nullptr)
        f->double_colon = f;
      f->cmds = cmds;
    }
    f->is_target = 1;

    if (pattern != nullptr) {
      // The part of the name that the `%' matched; the whole name when it did not match.
      const size_t len = strlen(name);
      const size_t plen = static_cast<size_t>(pattern_percent - pattern);
      const size_t slen = strlen(pattern_percent + 1);
      if (matches && len >= plen + slen)
        f->stem = strcache_add_len(name + plen, len - plen - slen);
      else
        f->stem = strcache_add(name);
      if (this_deps != nullptr) {
        if (this_deps->need_2nd_expansion)
          this_deps->stem = f->stem;
        else
          this_deps = enter_prereqs(this_deps, f->stem);
      }
    }

    // The rule that supplies the recipe supplies the first prerequisite, `$<'.
    if (this_deps != nullptr) {
      if (f->deps == nullptr) {
        f->deps = this_deps;
      } else if (cmds != nullptr) {
        dep *last = this_deps;
        while (last->next != nullptr)
          last = last->next;
        last->next = f->deps;
        f->deps = this_deps;
      } else {
        dep *last = f->deps;
        while (last->next != nullptr)
          last = last->next;
        last->next = this_deps;
      }
    }

    if (filenames != nullptr && find_percent_cached(&filenames->name) != nullptr)
      fatal(flocp, "%s", _("mixed implicit and normal rules"));
  }

  if (!deps_used)
    free_dep_chain(deps);
}

// --- Name lists ---

char *tilde_expand(const char *name) {
  if (name[1] == '/' || name[1] == '\0') {
    // A makefile's HOME comes before the environment's.
    const int saved_warn = warn_undefined_variables_flag;
    warn_undefined_variables_flag = 0;
    char *home_var = allocated_variable_expand("$(HOME)");
    warn_undefined_variables_flag = saved_warn;

    const char *home = home_var[0] != '\0' ? home_var : getenv("HOME");
    if (home == nullptr || *home == '\0') {
      home = nullptr;
      const char *logname = getlogin();
      if (logname != nullptr) {
        const passwd *pw = getpwnam(logname);
        if (pw != nullptr)
          home = pw->pw_dir;
      }
    }
    char *result = home != nullptr ? xstrdup(concat(2, home, name + 1)) : nullptr;
    free(home_var);
    return result;
  }

  const char *slash = strchr(name + 1, '/');
  const std::string user(name + 1, slash != nullptr ? static_cast<size_t>(slash - name - 1)
                                                    : strlen(name + 1));
  const passwd *pw = getpwnam(user.c_str());
  if (pw == nullptr)
    return nullptr;
  if (slash == nullptr)
    return xstrdup(pw->pw_dir);
  return xstrdup(concat(3, pw->pw_dir, "/", slash + 1));
}

// Appends a zeroed record named PREFIX + TEXT at *TAIL.
template <typename T>
static void add_name_record(T **&tail, const char *prefix, const char *text, int flags) {
  const char *full = prefix != nullptr ? concat(2, prefix, text) : text;
  T *rec = static_cast<T *>(xcalloc(sizeof(T)));
  rec->name = (flags & PARSE_NO_CACHE) ? xstrdup(full) : strcache_add(full);
  *tail = rec;
  tail = &rec->next;
}

// Whether a word of the rest of a name list, from P up to STOPCHAR or the end, ends with
// `)': the name before P then opens an archive group.
static bool group_closes_later(const char *p, int stopchar) {
  for (;;) {
    while (is_blank(*p))
      ++p;
    if (*p == '\0' || (stopchar != 0 && *p == stopchar))
      return false;
    const char *w = p;
    while (*p != '\0' && !is_blank(*p) && (stopchar == 0 || *p != stopchar))
      ++p;
    if (p > w && p[-1] == ')')
      return true;
  }
}

// The names a wildcard pattern TEXT stands for, in the matcher's order: the matches, or
// the text itself when nothing matches (nothing at all with PARSE_EXISTING).
static void expand_wildcard(const char *text, int flags, std::vector<std::string> &results) {
  // A plain name stands for itself; only PARSE_EXISTING needs to know that it exists.
  if (!(flags & PARSE_EXISTING) && strpbrk(text, "*?[\\") == nullptr) {
    results.emplace_back(text);
    return;
  }
  glob_t gl;
  const int r = glob_files(text, &gl);
  if (r == 0) {
    for (size_t i = 0; i < gl.gl_pathc; ++i)
      results.emplace_back(gl.gl_pathv[i]);
  } else if (r != GLOB_NOMATCH || !(flags & PARSE_EXISTING)) {
    results.emplace_back(text);
  }
  glob_files_free(&gl);
}

template <typename T>
T *parse_file_seq(char **stringp, int stopchar, const char *prefix, int flags) {
  T *head = nullptr;
  T **tail = &head;
  char *p = *stringp;

  // The group prefix `lib(' of an open archive group stays at the start of SCRATCH.
  std::string scratch;
  bool in_group = false;
  size_t group_len = 0;
  std::vector<std::string> matches;

  for (;;) {
    p = next_token(p);
    if (*p == '\0' || (stopchar != 0 && *p == stopchar))
      break;

    char *s = p;
    p = find_char_unquote(p, stopchar, 0, 1, 0);
    if (p == nullptr)
      p = s + strlen(s);
    size_t nlen = static_cast<size_t>(p - s);

    if (!(flags & PARSE_NO_STRIP)) {
      while (nlen > 2 && s[0] == '.' && s[1] == '/') {
        s += 2;
        nlen -= 2;
        while (nlen > 0 && *s == '/') {
          ++s;
          --nlen;
        }
      }
    }
    std::string_view name(s, nlen);
    if (name.empty())
      name = "./";

    scratch.resize(in_group ? group_len : 0);
    if (!(flags & PARSE_NO_ARCHIVE)) {
      if (!in_group) {
        const size_t open = name.find('(');
        if (name.front() != '(' && name.back() != ')' && open != std::string_view::npos &&
            group_closes_later(p, stopchar)) {
          in_group = true;
          scratch.assign(name.substr(0, open + 1));
          group_len = scratch.size();
          name.remove_prefix(open + 1);
          if (name.empty())
            continue;
        }
      }
      if (in_group) {
        if (name.back() == ')') {
          in_group = false;
          if (name == ")")
            continue;
          scratch.append(name);
        } else {
          scratch.append(name);
          scratch += ')';
        }
      } else {
        scratch.assign(name);
      }
    } else {
      scratch.assign(name);
    }

    if (flags & PARSE_NO_GLOB) {
      add_name_record(tail, prefix, scratch.c_str(), flags);
      continue;
    }

    char *tilde = nullptr;
    const char *text = scratch.c_str();
    if (text[0] == '~') {
      tilde = tilde_expand(text);
      if (tilde != nullptr)
        text = tilde;
    }
    // Of a member reference `lib(member)' only the archive is matched against files; the
    // member part is matched against the members of each archive found.
    char *arname = nullptr;
    char *memname = nullptr;
    if (!(flags & PARSE_NO_ARCHIVE) && ar_name(text)) {
      ar_parse_name(text, &arname, &memname);
      text = arname;
    }
    matches.clear();
    expand_wildcard(text, flags, matches);
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
      if (memname == nullptr) {
        add_name_record(tail, prefix, it->c_str(), flags);
        continue;
      }
      T *members = ar_glob<T>(it->c_str(), memname);
      if (members == nullptr) {
        const std::string member = *it + '(' + memname + ')';
        add_name_record(tail, prefix, member.c_str(), flags);
        continue;
      }
      for (T *m = members; m != nullptr; m = m->next) {
        if (flags & PARSE_NO_CACHE)
          m->name = xstrdup(concat(2, prefix, m->name));
        else if (prefix != nullptr)
          m->name = strcache_add(concat(2, prefix, m->name));
        *tail = m;
        tail = &m->next;
      }
    }
    free(arname);
    free(tilde);
  }

  *stringp = p;
  return head;
}

template nameseq *parse_file_seq<nameseq>(char **, int, const char *, int);
template dep *parse_file_seq<dep>(char **, int, const char *, int);

// --- Makefiles and the include search path ---

// The makefiles read or tried, the most recent first.
static dep *read_makefiles = nullptr;
// The directories searched for included makefiles; built once at start-up.
static std::vector<const char *> include_dirs;

void construct_include_path(const char **arg_dirs) {
  include_dirs.clear();
  auto consider = [](const char *dir, bool tilde) {
    char *expanded = nullptr;
    if (tilde && dir[0] == '~') {
      expanded = tilde_expand(dir);
      if (expanded != nullptr)
        dir = expanded;
    }
    struct stat st;
    int r;
    do
      r = stat(dir, &st);
    while (r != 0 && errno == EINTR);
    if (r == 0 && S_ISDIR(st.st_mode)) {
      size_t len = strlen(dir);
      while (len > 1 && dir[len - 1] == '/')
        --len;
      include_dirs.push_back(strcache_add_len(dir, len));
    }
    free(expanded);
  };

  if (arg_dirs != nullptr)
    for (const char **d = arg_dirs; *d != nullptr; ++d)
      consider(*d, true);
  static const char *const builtin_dirs[] = {KMAKE_INCLUDEDIR, "/usr/kav/include",
                                             "/usr/local/include", "/usr/include"};
  for (const char *d : builtin_dirs)
    consider(d, false);

  for (const char *d : include_dirs)
    do_variable_definition(nullptr, ".INCLUDE_DIRS", d, o_default, f_append, 0);
}

int eval_makefile(const char *filename, int flags) {
  filename = strcache_add(filename);
  const floc start = {filename, 1};

  if (ISDB(debug_verbose)) {
    printf(_("Reading makefile `%s'"), filename);
    if (flags & READ_NO_DEFAULT_GOAL)
      printf("%s", _(" (no default goal)"));
    if (flags & READ_SEARCH_PATH)
      printf("%s", _(" (search path)"));
    if (flags & READ_DONT_CARE)
      printf("%s", _(" (don't care)"));
    if (flags & READ_NO_TILDE)
      printf("%s", _(" (no ~ expansion)"));
    puts("...");
    fflush(stdout);
  }

  char *expanded = nullptr;
  if (!(flags & READ_NO_TILDE) && filename[0] == '~') {
    expanded = tilde_expand(filename);
    if (expanded != nullptr)
      filename = expanded;
  }

  FILE *fp = fopen(filename, "r");
  int saved_errno = errno;
  if (fp == nullptr && (flags & READ_SEARCH_PATH) && filename[0] != '/') {
    for (const char *dir : include_dirs) {
      const char *full = concat(3, dir, "/", filename);
      fp = fopen(full, "r");
      if (fp != nullptr) {
        filename = strcache_add(full);
        break;
      }
    }
  }

  dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
  d->next = read_makefiles;
  read_makefiles = d;
  file *f = lookup_file(filename);
  d->file = f != nullptr ? f : enter_file(strcache_add(filename));
  d->changed = static_cast<unsigned char>(flags & 0xff);
  d->dontcare = (flags & READ_DONT_CARE) != 0;
  filename = d->file->name;
  free(expanded);

  if (fp == nullptr) {
    errno = saved_errno;
    return 0;
  }

  if (fcntl(fileno(fp), F_SETFD, FD_CLOEXEC) != 0)
    perror_with_name("fcntl: ", filename);  // recipes would merely inherit the stream

  do_variable_definition(&start, "MAKEFILE_LIST", filename, o_file, f_append, 0);

  ebuffer ebuf{};
  ebuf.size = 200;
  ebuf.buffer = ebuf.bufnext = ebuf.bufstart = static_cast<char *>(xmalloc(ebuf.size));
  ebuf.fp = fp;
  ebuf.floc = start;

  const floc *saved_file = reading_file;
  reading_file = &ebuf.floc;
  eval(&ebuf, !(flags & READ_NO_DEFAULT_GOAL));
  reading_file = saved_file;

  if (fclose(fp) != 0) {
    // Nothing was written to the stream, so a failing close loses nothing.
  }
  free(ebuf.bufstart);
  return 1;
}

dep *read_all_makefiles(const char **makefiles) {
  define_variable("MAKEFILE_LIST", 13, "", o_file, 0);

  if (ISDB(debug_basic)) {
    printf("%s", _("Reading makefiles...\n"));
    fflush(stdout);
  }

  {
    // MAKEFILES names optional makefiles read first: an undefined one is no mistake.
    const int saved_warn = warn_undefined_variables_flag;
    warn_undefined_variables_flag = 0;
    char *value = allocated_variable_expand("$(MAKEFILES)");
    warn_undefined_variables_flag = saved_warn;
    const char *p = value;
    unsigned int len;
    while (const char *name = find_next_token(&p, &len)) {
      const std::string word(name, len);
      eval_makefile(word.c_str(), READ_NO_DEFAULT_GOAL | READ_SEARCH_PATH | READ_DONT_CARE);
    }
    free(value);
  }

  if (makefiles != nullptr && *makefiles != nullptr) {
    for (const char **mf = makefiles; *mf != nullptr; ++mf) {
      dep *before = read_makefiles;
      if (!eval_makefile(*mf, 0))
        perror_with_name("", *mf);
      // The record of the makefile itself is the first this call pushed; the records of
      // the files it included lie in front of it.
      dep *d = read_makefiles;
      while (d->next != before)
        d = d->next;
      *mf = d->file->name;
    }
    return read_makefiles;
  }

  static const char *const default_makefiles[] = {"KAVmakefile", "makefile", "Makefile"};
  for (const char *name : default_makefiles) {
    if (file_exists_p(name)) {
      if (!eval_makefile(name, 0))
        perror_with_name("", name);
      return read_makefiles;
    }
  }

  // None exists: they may yet be made, so they go on the list without being required.
  dep **tail = &read_makefiles;
  while (*tail != nullptr)
    tail = &(*tail)->next;
  for (const char *name : default_makefiles) {
    dep *d = static_cast<dep *>(xcalloc(sizeof(dep)));
    d->file = enter_file(strcache_add(name));
    d->dontcare = 1;
    d->changed = READ_DONT_CARE;
    *tail = d;
    tail = &d->next;
  }
  return read_makefiles;
}
