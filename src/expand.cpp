// expand.cpp: the expansion engine. Every reference is written into one growing buffer, so a
// plain reference costs no allocation of its own; only recursive values, computed names,
// function arguments and the joining of `+=' scopes get buffers of their own.
#include "expand.h"

#include <algorithm>
#include <cstring>

#include "commands.h"
#include "filedef.h"
#include "function.h"
#include "read.h"
#include "variable.h"

char *variable_buffer = nullptr;
unsigned int variable_buffer_length = 0;
const floc *reading_file = nullptr;
const floc **expanding_var = &reading_file;
unsigned int value_expansion_depth = 0;

// Size of a fresh buffer, its first byte the terminator.
static constexpr unsigned int initial_buffer_length = 200;
// Arguments up to this size are copied on the stack before they are expanded.
static constexpr size_t stack_argument_size = 1000;

char *variable_buffer_output(char *ptr, const char *string, size_t length) {
  size_t offset = size_t(ptr - variable_buffer);
  size_t newlen = length + offset;
  if (newlen + 5 > variable_buffer_length) {
    // Doubling keeps a long run of appends linear; the 100 bytes of headroom spare a
    // short buffer a string of tiny reallocations.
    size_t size = std::max(newlen + 100, size_t(variable_buffer_length) * 2);
    variable_buffer = static_cast<char *>(xrealloc(variable_buffer, size));
    variable_buffer_length = static_cast<unsigned int>(size);
    ptr = variable_buffer + offset;
  }
  memcpy(ptr, string, length);
  return ptr + length;
}

char *initialize_variable_output() {
  if (variable_buffer == nullptr) {
    variable_buffer_length = initial_buffer_length;
    variable_buffer = static_cast<char *>(xmalloc(variable_buffer_length));
    variable_buffer[0] = '\0';
  }
  return variable_buffer;
}

// The warning of --warn-undefined-variables for NAME of LENGTH characters.
static void warn_undefined(const char *name, size_t length) {
  if (warn_undefined_variables_flag)
    error(reading_file, _("warning: undefined variable `%.*s'"), int(length), name);
}

char *reference_variable(char *o, const char *name, unsigned int length) {
  variable *v = lookup_variable(name, length);
  if (v == nullptr)
    warn_undefined(name, length);
  if (v == nullptr || (*v->value == '\0' && !v->append))
    return o;
  if (!v->recursive)
    return variable_buffer_output(o, v->value, strlen(v->value));
  char *value = recursively_expand(v);
  o = variable_buffer_output(o, value, strlen(value));
  free(value);
  return o;
}

// Writes the value of the variable NAME of NAME_LENGTH characters with every word rewritten
// from PATTERN to REPLACE (the texts of a substitution reference `$(name:pattern=replace)'),
// and returns the position after it.
static char *substitution_reference(char *o, const char *name, size_t name_length,
                                    const char *pattern, size_t pattern_length, const char *replace,
                                    size_t replace_length) {
  variable *v = lookup_variable(name, static_cast<unsigned int>(name_length));
  if (v == nullptr) {
    warn_undefined(name, name_length);
    return o;
  }
  if (*v->value == '\0' && !v->append)
    return o;
  char *expanded = v->recursive ? recursively_expand(v) : nullptr;
  const char *value = expanded ? expanded : v->value;

  // One extra `%' in front of each: without a `%' of its own, the pattern then matches the
  // words that end in its text, and the replacement substitutes that ending.
  char *pat = static_cast<char *>(xmalloc(pattern_length + 2));
  pat[0] = '%';
  memcpy(pat + 1, pattern, pattern_length);
  pat[pattern_length + 1] = '\0';
  char *rep = static_cast<char *>(xmalloc(replace_length + 2));
  rep[0] = '%';
  memcpy(rep + 1, replace, replace_length);
  rep[replace_length + 1] = '\0';

  char *pattern_percent = find_percent(pat + 1);
  if (pattern_percent != nullptr) {
    char *replace_percent = find_percent(rep + 1);
    o = patsubst_expand_pat(o, value, pat + 1, rep + 1, pattern_percent + 1,
                            replace_percent ? replace_percent + 1 : nullptr);
  } else {
    o = patsubst_expand_pat(o, value, pat, rep, pat + 1, rep + 1);
  }
  free(pat);
  free(rep);
  free(expanded);
  return o;
}

// A reference `$(...)' or `${...}' whose opener is at *PP: a function call, a substitution
// reference or a plain variable. Leaves *PP on the last character consumed (the closer, or
// the terminator when a computed name never closes) and returns the new output position.
static char *expand_reference(char *o, const char **pp) {
  const char *p = *pp;
  const char *op = p;
  if (handle_function(&o, &op)) {
    *pp = op;
    return o;
  }
  char openparen = *p;
  char closeparen = openparen == '(' ? ')' : '}';
  const char *beg = p + 1;
  const char *end = strchr(beg, closeparen);
  if (end == nullptr)
    fatal(*expanding_var, "%s", _("unterminated variable reference"));

  char *abeg = nullptr;
  if (lindex(beg, end, '$') != nullptr) {
    // A computed name: the reference ends at the closer that balances the opener, and the
    // name is what the text up to it expands to.
    int count = 0;
    for (p = beg; *p != '\0'; ++p) {
      if (*p == openparen)
        ++count;
      else if (*p == closeparen && --count < 0)
        break;
    }
    if (count < 0) {
      abeg = expand_argument(beg, p);
      beg = abeg;
      end = strchr(beg, '\0');
    }
  } else {
    p = end;
  }

  const char *colon = lindex(beg, end, ':');
  const char *equals = colon ? lindex(colon + 1, end, '=') : nullptr;
  if (equals != nullptr)
    o = substitution_reference(o, beg, size_t(colon - beg), colon + 1, size_t(equals - colon - 1),
                               equals + 1, size_t(end - equals - 1));
  else
    o = reference_variable(o, beg, static_cast<unsigned int>(end - beg));
  free(abeg);
  *pp = p;
  return o;
}

char *variable_expand_string(char *line, const char *string, long length) {
  if (line == nullptr)
    line = initialize_variable_output();
  // The buffer may move while it grows; the start is kept as an offset.
  size_t line_offset = size_t(line - variable_buffer);
  char *o = line;

  if (length == 0) {
    variable_buffer_output(o, "", 1);
    return variable_buffer + line_offset;
  }
  char *copy = nullptr;
  if (length > 0 && string[length] != '\0') {
    copy = xstrndup(string, size_t(length));
    string = copy;
  }

  const char *p = string;
  for (;;) {
    const char *dollar = strchr(p, '$');
    if (dollar == nullptr) {
      o = variable_buffer_output(o, p, strlen(p) + 1);
      break;
    }
    o = variable_buffer_output(o, p, size_t(dollar - p));
    p = dollar + 1;
    switch (*p) {
    case '$':
      o = variable_buffer_output(o, p, 1);
      break;
    case '(':
    case '{':
      o = expand_reference(o, &p);
      break;
    case '\0':
      // A dollar sign at the very end vanishes.
      break;
    default:
      o = reference_variable(o, p, 1);
      break;
    }
    if (*p == '\0') {
      o = variable_buffer_output(o, "", 1);
      break;
    }
    ++p;
  }
  free(copy);
  return variable_buffer + line_offset;
}

char *variable_expand(const char *line) {
  return variable_expand_string(nullptr, line, -1);
}

char *variable_expand_for_file(const char *line, file *file) {
  if (file == nullptr)
    return variable_expand(line);
  variable_set_list *saved_list = current_variable_set_list;
  const floc *saved_reading = reading_file;
  if (file->variables != nullptr)
    current_variable_set_list = file->variables;
  reading_file = file->cmds != nullptr && file->cmds->fileinfo.filenm != nullptr
                     ? &file->cmds->fileinfo
                     : nullptr;
  char *result = variable_expand(line);
  current_variable_set_list = saved_list;
  reading_file = saved_reading;
  return result;
}

char *allocated_variable_expand_for_file(const char *line, file *file) {
  char *saved_buffer = variable_buffer;
  unsigned int saved_length = variable_buffer_length;
  variable_buffer = nullptr;
  variable_expand_for_file(line, file);
  char *result = variable_buffer;
  variable_buffer = saved_buffer;
  variable_buffer_length = saved_length;
  return result;
}

char *expand_argument(const char *str, const char *end) {
  if (str == end)
    return xstrdup("");
  if (end == nullptr || *end == '\0')
    return allocated_variable_expand(str);
  size_t length = size_t(end - str);
  char stack_copy[stack_argument_size];
  char *copy =
      length + 1 > sizeof stack_copy ? static_cast<char *>(xmalloc(length + 1)) : stack_copy;
  memcpy(copy, str, length);
  copy[length] = '\0';
  char *result = allocated_variable_expand(copy);
  if (copy != stack_copy)
    free(copy);
  return result;
}

// Writes the value NAME has along CHAIN, joined across the append-marked links: each
// append-marked definition adds its text after what lies further out, and the first
// definition without the mark hides the rest. Returns the position after the text.
static char *variable_append(const char *name, unsigned int length,
                             const variable_set_list *chain) {
  for (; chain != nullptr; chain = chain->next) {
    variable *v = lookup_variable_in_set(name, length, chain->set);
    if (v == nullptr)
      continue;
    char *buf =
        v->append ? variable_append(name, length, chain->next) : initialize_variable_output();
    if (buf > variable_buffer)
      buf = variable_buffer_output(buf, " ", 1);
    if (!v->recursive)
      return variable_buffer_output(buf, v->value, strlen(v->value));
    buf = variable_expand_string(buf, v->value, -1);
    return buf + strlen(buf);
  }
  return initialize_variable_output();
}

char *allocated_variable_append(const variable *v) {
  char *saved_buffer = variable_buffer;
  unsigned int saved_length = variable_buffer_length;
  variable_buffer = nullptr;
  char *o =
      variable_append(v->name, static_cast<unsigned int>(v->length), current_variable_set_list);
  variable_buffer_output(o, "", 1);
  char *result = variable_buffer;
  variable_buffer = saved_buffer;
  variable_buffer_length = saved_length;
  return result;
}

char *recursively_expand_for_file(variable *v, file *file) {
  const floc **saved_expanding_var = expanding_var;
  const floc *saved_reading = reading_file;
  variable_set_list *saved_list = current_variable_set_list;

  // Fatal errors inside name the definition being expanded, when it has a place.
  const floc *this_var = &v->fileinfo;
  if (v->fileinfo.filenm != nullptr)
    expanding_var = &this_var;
  if (reading_file == nullptr)
    reading_file = &v->fileinfo;

  if (v->expanding) {
    if (v->exp_count == 0)
      fatal(*expanding_var, _("Recursive variable `%s' references itself (eventually)"), v->name);
    --v->exp_count;
  }
  if (file != nullptr && file->variables != nullptr)
    current_variable_set_list = file->variables;

  // The flag is put back as it was, not cleared: a nested expansion that `call' allowed must
  // leave the outer one still marked, or a direct self-reference after it would go unseen.
  unsigned int was_expanding = v->expanding;
  v->expanding = 1;
  ++value_expansion_depth;
  char *value = v->append ? allocated_variable_append(v) : allocated_variable_expand(v->value);
  --value_expansion_depth;
  v->expanding = was_expanding;
  if (value_expansion_depth == 0)
    free_retired_variables();

  reading_file = saved_reading;
  current_variable_set_list = saved_list;
  expanding_var = saved_expanding_var;
  return value;
}

void install_variable_buffer(char **bufp, unsigned int *lenp) {
  *bufp = variable_buffer;
  *lenp = variable_buffer_length;
  variable_buffer = nullptr;
  initialize_variable_output();
}

void restore_variable_buffer(char *buf, unsigned int len) {
  free(variable_buffer);
  variable_buffer = buf;
  variable_buffer_length = len;
}
