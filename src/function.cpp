// function.cpp: the built-in functions. Calls are recognised inside references, their
// arguments split (and mostly expanded) here, and each handler appends its result at the
// output position it was given, so nested calls compose without copies of their own.
#include "function.h"

#include <cassert>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "dep.h"
#include "expand.h"
#include "job.h"
#include "make.h"
#include "read.h"
#include "variable.h"

hash_table function_table;
int shell_function_pid = 0;
int shell_function_completed = 0;

namespace {

// Room for N items on the stack, or for more on the heap: a call's records stay off the heap
// in the common case, and a long list cannot overflow the stack. T must be trivial.
template <typename T, size_t N> class scratch_array {
public:
  explicit scratch_array(size_t n)
      : data_(n <= N ? local_ : static_cast<T *>(xmalloc(n * sizeof(T)))) {}
  ~scratch_array() {
    if (data_ != local_)
      free(data_);
  }
  scratch_array(const scratch_array &) = delete;
  scratch_array &operator=(const scratch_array &) = delete;
  T *get() { return data_; }

private:
  T local_[N];
  T *data_;
};

// The most nested expansions `call' allows a variable while it is being expanded: the
// largest value of the 15-bit `exp_count`.
constexpr unsigned int exp_count_max = 0x7fff;

}  // namespace

// --- Small text helpers ---

static bool is_space(char c) {
  return isspace(static_cast<unsigned char>(c)) != 0;
}

static char *write_space(char *o) {
  return variable_buffer_output(o, " ", 1);
}

static char *write_text(char *o, const char *text) {
  return variable_buffer_output(o, text, strlen(text));
}

// Expands the terminated TEXT at O in the shared buffer and stores the start of the result
// (where O is now, for the buffer may have moved) through STARTP; returns its end. Expanding
// in place spares the copy an allocated expansion would cost. TEXT must not lie in the
// shared buffer.
static char *expand_in_place(char *o, const char *text, char **startp) {
  char *start = variable_expand_string(o, text, -1);
  *startp = start;
  return start + strlen(start);
}

// Cuts the whitespace off both ends of the writable text S in place; returns its new start.
static char *strip_in_place(char *s) {
  while (is_space(*s))
    ++s;
  char *end = s + strlen(s);
  while (end > s && is_space(end[-1]))
    --end;
  *end = '\0';
  return s;
}

char *strip_whitespace(const char **begpp, const char **endpp) {
  while (*begpp <= *endpp && is_space(**begpp))
    ++*begpp;
  while (*endpp >= *begpp && is_space(**endpp))
    --*endpp;
  return const_cast<char *>(*begpp);
}

// Stops the program unless S is a number (blanks around it allowed); MSG names the argument.
// Returns its value, the largest int for a longer number than an int holds.
static int check_numeric(const char *s, const char *msg) {
  const char *beg = s;
  const char *end = s + strlen(s);
  while (beg < end && is_space(*beg))
    ++beg;
  while (end > beg && is_space(end[-1]))
    --end;
  bool bad = *s == '\0';
  for (const char *p = beg; p < end && !bad; ++p)
    bad = !isdigit(static_cast<unsigned char>(*p));
  if (bad)
    fatal(*expanding_var, "%s: '%s'", _(msg), s);
  // Only digits remain, so no sign: clamping keeps a huge index huge instead of letting it
  // wrap into a small one.
  long value = strtol(beg, nullptr, 10);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// --- Word-pattern primitives ---

char *subst_expand(char *o, const char *text, const char *subst, const char *replace,
                   unsigned int slen, unsigned int rlen, int by_word) {
  const char *t = text;
  if (slen == 0 && !by_word) {
    o = write_text(o, t);
    return rlen > 0 ? variable_buffer_output(o, replace, rlen) : o;
  }
  do {
    const char *p;
    if (by_word && slen == 0) {
      // An empty word pattern can only sit at the end of the next word.
      p = end_of_token(next_token(t));
    } else {
      p = strstr(t, subst);
      if (p == nullptr)
        return write_text(o, t);
    }
    if (p > t)
      o = variable_buffer_output(o, t, p - t);
    if (by_word && ((p > text && !is_blank(p[-1])) || (p[slen] != '\0' && !is_blank(p[slen]))))
      o = variable_buffer_output(o, subst, slen);  // part of a longer word: left alone
    else if (rlen > 0)
      o = variable_buffer_output(o, replace, rlen);
    t = p + slen;
  } while (*t != '\0');
  return o;
}

char *patsubst_expand_pat(char *o, const char *text, const char *pattern, const char *replace,
                          const char *pattern_percent, const char *replace_percent) {
  if (pattern_percent == nullptr)
    return subst_expand(o, text, pattern, replace, strlen(pattern), strlen(replace), 1);

  size_t pattern_prepercent_len = pattern_percent - pattern - 1;
  size_t pattern_postpercent_len = strlen(pattern_percent);
  size_t replace_prepercent_len =
      replace_percent != nullptr ? replace_percent - replace - 1 : strlen(replace);
  size_t replace_postpercent_len = replace_percent != nullptr ? strlen(replace_percent) : 0;
  // A word replaced by nothing at all leaves no separator behind either.
  bool empty_replacement = replace_percent == nullptr && replace_prepercent_len == 0;

  bool doneany = false;
  const char *t;
  unsigned int len;
  while ((t = find_next_token(&text, &len)) != nullptr) {
    bool fail =
        len < pattern_prepercent_len + pattern_postpercent_len ||
        memcmp(t, pattern, pattern_prepercent_len) != 0 ||
        memcmp(t + len - pattern_postpercent_len, pattern_percent, pattern_postpercent_len) != 0;
    if (fail) {
      o = variable_buffer_output(o, t, len);
    } else {
      o = variable_buffer_output(o, replace, replace_prepercent_len);
      if (replace_percent != nullptr) {
        o = variable_buffer_output(o, t + pattern_prepercent_len,
                                   len - pattern_prepercent_len - pattern_postpercent_len);
        o = variable_buffer_output(o, replace_percent, replace_postpercent_len);
      }
    }
    if (fail || !empty_replacement) {
      o = write_space(o);
      doneany = true;
    }
  }
  return doneany ? o - 1 : o;
}

char *patsubst_expand(char *o, const char *text, char *pattern, char *replace) {
  char *pattern_percent = find_percent(pattern);
  char *replace_percent = find_percent(replace);
  return patsubst_expand_pat(o, text, pattern, replace,
                             pattern_percent != nullptr ? pattern_percent + 1 : nullptr,
                             replace_percent != nullptr ? replace_percent + 1 : nullptr);
}

int pattern_matches(const char *pattern, const char *percent, const char *str) {
  if (percent == nullptr) {
    // Unquoting works in place, so the pattern is searched in a copy of its own.
    size_t size = strlen(pattern) + 1;
    scratch_array<char, 256> copy(size);
    char *p = copy.get();
    memcpy(p, pattern, size);
    percent = find_percent(p);
    if (percent == nullptr)
      return strcmp(p, str) == 0;
    return pattern_matches(p, percent, str);
  }
  size_t prefix_len = percent - pattern;
  size_t suffix_len = strlen(percent + 1);
  size_t str_len = strlen(str);
  if (str_len < prefix_len + suffix_len || strncmp(pattern, str, prefix_len) != 0)
    return 0;
  return strcmp(percent + 1, str + (str_len - suffix_len)) == 0;
}

// --- Text functions ---

static char *func_subst(char *o, char **argv, const char *) {
  return subst_expand(o, argv[2], argv[0], argv[1], strlen(argv[0]), strlen(argv[1]), 0);
}

static char *func_patsubst(char *o, char **argv, const char *) {
  return patsubst_expand(o, argv[2], argv[0], argv[1]);
}

static char *func_strip(char *o, char **argv, const char *) {
  const char *p = argv[0];
  bool doneany = false;
  for (;;) {
    while (is_space(*p))
      ++p;
    const char *word = p;
    while (*p != '\0' && !is_space(*p))
      ++p;
    if (p == word)
      break;
    o = variable_buffer_output(o, word, p - word);
    o = write_space(o);
    doneany = true;
  }
  return doneany ? o - 1 : o;
}

static char *func_findstring(char *o, char **argv, const char *) {
  if (strstr(argv[1], argv[0]) != nullptr)
    o = write_text(o, argv[0]);
  return o;
}

namespace {

// One pattern of `filter': terminated in place within the argument.
struct a_pattern {
  a_pattern *next;
  char *str;
  char *percent;  // its `%', or null for a literal
  size_t length;
  char save_c;  // what the terminator overwrote
};

// One word of the list `filter' sifts.
struct a_word {
  a_word *next;
  a_word *chain;  // the earlier word with the same text, when hashed
  const char *str;
  size_t length;
  int matched;
};

}  // namespace

static unsigned long a_word_hash_1(const void *key) {
  const a_word *w = static_cast<const a_word *>(key);
  return text_hash_1_len(w->str, w->length);
}

static unsigned long a_word_hash_2(const void *key) {
  const a_word *w = static_cast<const a_word *>(key);
  return text_hash_2_len(w->str, w->length);
}

static int a_word_hash_cmp(const void *x, const void *y) {
  const a_word *wx = static_cast<const a_word *>(x);
  const a_word *wy = static_cast<const a_word *>(y);
  if (wx->length != wy->length)
    return wx->length < wy->length ? -1 : 1;
  return memcmp(wx->str, wy->str, wx->length);
}

// The number of words of TEXT.
static size_t count_words(const char *text) {
  size_t n = 0;
  while (find_next_token(&text, nullptr) != nullptr)
    ++n;
  return n;
}

static char *func_filter_filterout(char *o, char **argv, const char *funcname) {
  bool is_filter = strcmp(funcname, "filter") == 0;

  scratch_array<a_pattern, 16> pattern_space(count_words(argv[0]));
  a_pattern *patterns = pattern_space.get();
  a_pattern *pathead = nullptr;
  a_pattern **pattail = &pathead;
  size_t literals = 0;
  {
    const char *iter = argv[0];
    char *p;
    unsigned int len;
    for (a_pattern *pat = patterns; (p = find_next_token(&iter, &len)) != nullptr; ++pat) {
      pat->next = nullptr;
      pat->str = p;
      pat->save_c = p[len];
      p[len] = '\0';
      // The terminator sits on a blank or on the end, so the next search starts past it.
      if (pat->save_c != '\0')
        ++iter;
      pat->percent = find_percent(p);
      if (pat->percent == nullptr)
        ++literals;
      pat->length = strlen(p);
      *pattail = pat;
      pattail = &pat->next;
    }
  }

  size_t word_count = count_words(argv[1]);
  scratch_array<a_word, 32> word_space(word_count);
  a_word *words = word_space.get();
  a_word *wordhead = nullptr;
  a_word **wordtail = &wordhead;
  {
    const char *iter = argv[1];
    char *p;
    unsigned int len;
    for (a_word *w = words; (p = find_next_token(&iter, &len)) != nullptr; ++w) {
      if (p[len] != '\0') {
        p[len] = '\0';
        ++iter;
      }
      *w = a_word{nullptr, nullptr, p, len, 0};
      *wordtail = w;
      wordtail = &w->next;
    }
  }

  // Many literals against many words: look each literal up instead of comparing it with
  // every word, which keeps large filters near linear.
  bool hashing = literals >= 2 && literals * word_count >= 10;
  hash_table a_word_table;
  if (hashing) {
    hash_init(&a_word_table, word_count, a_word_hash_1, a_word_hash_2, a_word_hash_cmp);
    for (a_word *w = wordhead; w != nullptr; w = w->next) {
      void **slot = hash_find_slot(&a_word_table, w);
      a_word *owner = static_cast<a_word *>(*slot);
      if (!HASH_VACANT(owner))
        w->chain = owner;
      hash_insert_at(&a_word_table, w, slot);
    }
  }

  if (wordhead != nullptr) {
    for (a_pattern *pat = pathead; pat != nullptr; pat = pat->next) {
      if (pat->percent != nullptr) {
        for (a_word *w = wordhead; w != nullptr; w = w->next)
          if (!w->matched && pattern_matches(pat->str, pat->percent, w->str))
            w->matched = 1;
      } else if (hashing) {
        a_word key{nullptr, nullptr, pat->str, pat->length, 0};
        for (a_word *w = static_cast<a_word *>(hash_find_item(&a_word_table, &key)); w != nullptr;
             w = w->chain)
          w->matched = 1;
      } else {
        for (a_word *w = wordhead; w != nullptr; w = w->next)
          if (!w->matched && w->length == pat->length && memcmp(pat->str, w->str, w->length) == 0)
            w->matched = 1;
      }
    }
  }

  bool doneany = false;
  for (a_word *w = wordhead; w != nullptr; w = w->next) {
    if (is_filter != (w->matched != 0))
      continue;
    o = variable_buffer_output(o, w->str, w->length);
    o = write_space(o);
    doneany = true;
  }
  if (doneany)
    --o;

  for (a_pattern *pat = pathead; pat != nullptr; pat = pat->next)
    pat->str[pat->length] = pat->save_c;
  if (hashing)
    hash_free(&a_word_table, 0);
  return o;
}

// qsort's view of `alpha_compare`, which takes pointers to the text references.
static int compare_words(const void *a, const void *b) {
  return alpha_compare(a, b);
}

static char *func_sort(char *o, char **argv, const char *) {
  scratch_array<char *, 64> word_space(count_words(argv[0]));
  char **words = word_space.get();
  size_t n = 0;
  {
    const char *iter = argv[0];
    char *p;
    unsigned int len;
    while ((p = find_next_token(&iter, &len)) != nullptr) {
      // The argument is ours: terminating the words in place spares a copy of each.
      if (p[len] != '\0') {
        p[len] = '\0';
        ++iter;
      }
      words[n++] = p;
    }
  }
  if (n == 0)
    return o;
  qsort(words, n, sizeof *words, compare_words);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && strcmp(words[i], words[i - 1]) == 0)
      continue;
    o = write_text(o, words[i]);
    o = write_space(o);
  }
  return o - 1;
}

static char *func_word(char *o, char **argv, const char *) {
  int i = check_numeric(argv[0], N_("non-numeric first argument to `word' function"));
  if (i == 0)
    fatal(*expanding_var, "%s", _("first argument to `word' function must be greater than 0"));
  const char *iter = argv[1];
  const char *p;
  unsigned int len;
  while ((p = find_next_token(&iter, &len)) != nullptr)
    if (--i == 0)
      return variable_buffer_output(o, p, len);
  return o;
}

static char *func_wordlist(char *o, char **argv, const char *) {
  int start = check_numeric(argv[0], N_("non-numeric first argument to `wordlist' function"));
  int stop = check_numeric(argv[1], N_("non-numeric second argument to `wordlist' function"));
  if (start < 1)
    fatal(*expanding_var, "invalid first argument to `wordlist' function: `%d'", start);
  long count = static_cast<long>(stop) - start + 1;
  if (count <= 0)
    return o;
  const char *iter = argv[2];
  const char *first;
  while ((first = find_next_token(&iter, nullptr)) != nullptr && --start > 0)
    continue;
  if (first == nullptr)
    return o;
  // ITER now ends word START; move it to the end of word STOP or of the last word.
  while (--count > 0 && find_next_token(&iter, nullptr) != nullptr)
    continue;
  return variable_buffer_output(o, first, iter - first);
}

static char *func_words(char *o, char **argv, const char *) {
  char buf[24];
  int n = snprintf(buf, sizeof buf, "%d", static_cast<int>(count_words(argv[0])));
  return variable_buffer_output(o, buf, n);
}

static char *func_firstword(char *o, char **argv, const char *) {
  const char *iter = argv[0];
  unsigned int len;
  const char *p = find_next_token(&iter, &len);
  return p != nullptr ? variable_buffer_output(o, p, len) : o;
}

static char *func_lastword(char *o, char **argv, const char *) {
  const char *iter = argv[0];
  const char *last = nullptr;
  unsigned int last_len = 0;
  const char *p;
  unsigned int len;
  while ((p = find_next_token(&iter, &len)) != nullptr) {
    last = p;
    last_len = len;
  }
  return last != nullptr ? variable_buffer_output(o, last, last_len) : o;
}

static char *func_join(char *o, char **argv, const char *) {
  const char *iter1 = argv[0];
  const char *iter2 = argv[1];
  bool doneany = false;
  for (;;) {
    unsigned int len1, len2;
    const char *w1 = find_next_token(&iter1, &len1);
    const char *w2 = find_next_token(&iter2, &len2);
    if (w1 == nullptr && w2 == nullptr)
      break;
    if (w1 != nullptr)
      o = variable_buffer_output(o, w1, len1);
    if (w2 != nullptr)
      o = variable_buffer_output(o, w2, len2);
    o = write_space(o);
    doneany = true;
  }
  return doneany ? o - 1 : o;
}

static char *func_addsuffix_addprefix(char *o, char **argv, const char *funcname) {
  bool is_prefix = strcmp(funcname, "addprefix") == 0;
  size_t fixlen = strlen(argv[0]);
  const char *iter = argv[1];
  const char *p;
  unsigned int len;
  bool doneany = false;
  while ((p = find_next_token(&iter, &len)) != nullptr) {
    if (is_prefix)
      o = variable_buffer_output(o, argv[0], fixlen);
    o = variable_buffer_output(o, p, len);
    if (!is_prefix)
      o = variable_buffer_output(o, argv[0], fixlen);
    o = write_space(o);
    doneany = true;
  }
  return doneany ? o - 1 : o;
}

namespace {

// The part of a file name that one of the four file-name functions keeps.
enum name_part { np_dir, np_notdir, np_basename, np_suffix };

}  // namespace

// Writes PART of each word of TEXT, blank-separated. Each word is cut at its last "/" and,
// for the two parts that concern the suffix, at the last "." after that.
static char *write_name_parts(char *o, const char *text, name_part part) {
  const bool at_dot = part == np_basename || part == np_suffix;
  const char *iter = text;
  const char *word;
  unsigned int len;
  bool doneany = false;
  while ((word = find_next_token(&iter, &len)) != nullptr) {
    // Back from the end to the last "/" (or the last "." after it).
    const char *p = word + len;
    while (p > word && p[-1] != '/' && !(at_dot && p[-1] == '.'))
      --p;
    const bool has_suffix = at_dot && p > word && p[-1] == '.';
    switch (part) {
    case np_dir:
      if (p > word)
        o = variable_buffer_output(o, word, p - word);  // up to and with the last "/"
      else
        o = variable_buffer_output(o, "./", 2);
      break;
    case np_notdir:
      o = variable_buffer_output(o, p, word + len - p);
      break;
    case np_basename:
      o = variable_buffer_output(o, word, has_suffix ? p - 1 - word : len);
      break;
    case np_suffix:
      if (!has_suffix)
        continue;  // no suffix: the word leaves nothing, not even a separator
      o = variable_buffer_output(o, p - 1, word + len - (p - 1));
      break;
    }
    o = write_space(o);
    doneany = true;
  }
  return doneany ? o - 1 : o;
}

static char *func_notdir_suffix(char *o, char **argv, const char *funcname) {
  return write_name_parts(o, argv[0], strcmp(funcname, "suffix") == 0 ? np_suffix : np_notdir);
}

static char *func_basename_dir(char *o, char **argv, const char *funcname) {
  return write_name_parts(o, argv[0], strcmp(funcname, "basename") == 0 ? np_basename : np_dir);
}

// --- Control functions ---

static char *func_if(char *o, char **argv, const char *) {
  char *condition = strip_in_place(argv[0]);
  bool result = false;
  if (*condition != '\0') {
    // Only the length counts: the expansion is written and dropped again.
    char *start;
    char *end = expand_in_place(o, condition, &start);
    result = end > start;
    o = start;
  }
  const char *chosen = result ? argv[1] : argv[2];
  if (chosen == nullptr)
    return o;
  char *start;
  return expand_in_place(o, chosen, &start);
}

static char *func_or(char *o, char **argv, const char *) {
  for (; *argv != nullptr; ++argv) {
    char *text = strip_in_place(*argv);
    if (*text == '\0')
      continue;
    char *start;
    char *end = expand_in_place(o, text, &start);
    if (end > start)
      return end;
    o = start;
  }
  return o;
}

static char *func_and(char *o, char **argv, const char *) {
  for (; *argv != nullptr; ++argv) {
    char *text = strip_in_place(*argv);
    if (*text == '\0')
      return o;
    char *start;
    char *end = expand_in_place(o, text, &start);
    if (end == start || argv[1] == nullptr)
      return end;
    o = start;  // not the last: only its being non-empty counted
  }
  return o;
}

static char *func_foreach(char *o, char **argv, const char *) {
  char *varname = expand_argument(argv[0], nullptr);
  char *list = expand_argument(argv[1], nullptr);
  const char *body = argv[2];

  push_new_variable_scope();
  variable *var = define_variable_in_set(varname, strlen(varname), "", o_automatic, 0,
                                         current_variable_set_list->set, nullptr);
  // Nothing else defines names in this fresh scope, so the value stays ours: one buffer as
  // long as the list holds every word in turn, with no allocation per word.
  free(var->value);
  var->value = static_cast<char *>(xmalloc(strlen(list) + 1));

  const char *iter = list;
  const char *word;
  unsigned int len;
  bool doneany = false;
  while ((word = find_next_token(&iter, &len)) != nullptr) {
    memcpy(var->value, word, len);
    var->value[len] = '\0';
    char *start;
    o = expand_in_place(o, body, &start);
    o = write_space(o);
    doneany = true;
  }
  if (doneany)
    --o;

  pop_variable_scope();
  free(varname);
  free(list);
  return o;
}

static char *func_call(char *o, char **argv, const char *) {
  // The number of arguments of the innermost call under way.
  static int max_args = 0;

  char *fname = strip_in_place(argv[0]);
  if (*fname == '\0')
    return o;
  int argc = 0;
  while (argv[argc] != nullptr)
    ++argc;

  const function_table_entry *entry = lookup_function(fname);
  if (entry != nullptr)
    return expand_builtin_function(o, argc - 1, argv + 1, entry);

  unsigned int flen = strlen(fname);
  variable *v = lookup_variable(fname, flen);
  if (v == nullptr && warn_undefined_variables_flag)
    error(reading_file, _("warning: undefined variable `%.*s'"), static_cast<int>(flen), fname);
  if (v == nullptr || *v->value == '\0')
    return o;

  push_new_variable_scope();
  char num[16];
  int i = 0;
  for (; i < argc; ++i) {
    int n = snprintf(num, sizeof num, "%d", i);
    define_variable_in_set(num, n, argv[i], o_automatic, 0, current_variable_set_list->set,
                           nullptr);
  }
  // Hide the arguments of an enclosing call that this one did not pass.
  for (; i < max_args; ++i) {
    int n = snprintf(num, sizeof num, "%d", i);
    define_variable_in_set(num, n, "", o_automatic, 0, current_variable_set_list->set, nullptr);
  }

  // V is used again after its expansion, which could remove it (an `undefine' inside it):
  // counting this call as an expansion under way keeps the record alive until then.
  ++value_expansion_depth;
  v->exp_count = exp_count_max;
  int saved_args = max_args;
  max_args = argc;
  // V itself, not a new lookup of its name, which the scope's "0", "1"... could shadow.
  if (v->recursive) {
    char *value = recursively_expand(v);
    o = write_text(o, value);
    free(value);
  } else {
    o = write_text(o, v->value);
  }
  max_args = saved_args;
  v->exp_count = 0;
  if (--value_expansion_depth == 0)
    free_retired_variables();

  pop_variable_scope();
  return o;
}

// The text is makefile text: its statements are carried out as if read from a makefile,
// with the shared expansion buffer set aside so that the expansion around the call survives.
static char *func_eval(char *o, char **argv, const char *) {
  char *saved_buffer;
  unsigned int saved_length;
  install_variable_buffer(&saved_buffer, &saved_length);
  eval_buffer(argv[0]);  // the argument is our own copy; the evaluator cuts it up in place
  restore_variable_buffer(saved_buffer, saved_length);
  return o;
}

// The names of existing files that match the patterns, as the name-list parser orders them.
static char *func_wildcard(char *o, char **argv, const char *) {
  char *p = argv[0];
  nameseq *chain = parse_file_seq<nameseq>(&p, '\0', nullptr,
                                           PARSE_NO_STRIP | PARSE_EXISTING | PARSE_NO_CACHE);
  bool first = true;
  while (chain != nullptr) {
    nameseq *next = chain->next;
    if (!first)
      o = variable_buffer_output(o, " ", 1);
    o = write_text(o, chain->name);
    first = false;
    free(const_cast<char *>(chain->name));
    free(chain);
    chain = next;
  }
  return o;
}

static char *func_value(char *o, char **argv, const char *) {
  variable *v = lookup_variable(argv[0], strlen(argv[0]));
  return v != nullptr ? write_text(o, v->value) : o;
}

static char *func_origin(char *o, char **argv, const char *) {
  variable *v = lookup_variable(argv[0], strlen(argv[0]));
  if (v == nullptr)
    return write_text(o, "undefined");
  switch (v->origin) {
  case o_default:
    return write_text(o, "default");
  case o_env:
    return write_text(o, "environment");
  case o_file:
    return write_text(o, "file");
  case o_env_override:
    return write_text(o, "environment override");
  case o_command:
    return write_text(o, "command line");
  case o_override:
    return write_text(o, "override");
  case o_automatic:
    return write_text(o, "automatic");
  case o_invalid:
    break;
  }
  assert(!"a stored variable with an invalid origin");
  return o;
}

static char *func_flavor(char *o, char **argv, const char *) {
  variable *v = lookup_variable(argv[0], strlen(argv[0]));
  if (v == nullptr)
    return write_text(o, "undefined");
  return write_text(o, v->recursive ? "recursive" : "simple");
}

static char *func_error(char *o, char **argv, const char *funcname) {
  switch (funcname[0]) {
  case 'e':
    fatal(reading_file, "%s", argv[0]);
  case 'w':
    error(reading_file, "%s", argv[0]);
    break;
  case 'i':
    message(0, "%s", argv[0]);
    break;
  default:
    assert(!"func_error serves error, warning and info only");
  }
  return o;
}

// --- File-name functions ---

// Names this long or longer are dropped by `abspath' and `realpath'.
constexpr size_t path_max = 1024;

char *abspath(const char *name, char *apath) {
  if (name[0] == '\0')
    return nullptr;
  char *dest;
  if (name[0] == '/') {
    apath[0] = '/';
    dest = apath + 1;
    ++name;
  } else {
    if (starting_directory == nullptr)
      return nullptr;
    size_t len = strlen(starting_directory);
    if (len == 0 || len >= path_max)
      return nullptr;
    memcpy(apath, starting_directory, len);
    dest = apath + len;
  }

  const char *start = name;
  while (*start != '\0') {
    while (*start == '/')
      ++start;
    const char *end = start;
    while (*end != '\0' && *end != '/')
      ++end;
    size_t len = end - start;
    if (len == 0)
      break;
    if (len == 1 && start[0] == '.') {
      // nothing: the same directory
    } else if (len == 2 && start[0] == '.' && start[1] == '.') {
      // Back over the last component, keeping the "/" before it; "/" itself has no parent.
      if (dest > apath + 1)
        for (--dest; dest > apath + 1 && dest[-1] != '/'; --dest)
          continue;
    } else {
      size_t slash = dest[-1] != '/' ? 1 : 0;
      if (static_cast<size_t>(dest - apath) + slash + len >= path_max)
        return nullptr;
      if (slash)
        *dest++ = '/';
      memcpy(dest, start, len);
      dest += len;
    }
    start = end;
  }
  if (dest > apath + 1 && dest[-1] == '/')
    --dest;
  *dest = '\0';
  return apath;
}

// Writes the names of the list TEXT that RESOLVE turns into a path (in a buffer of PATH_MAX
// bytes), one space between them. A name that cannot be resolved, or is too long, is dropped
// without a message: users test for existence with exactly that.
static char *resolve_each(char *o, const char *text, char *(*resolve)(const char *, char *)) {
  const char *word;
  unsigned int len;
  bool doneany = false;
  while ((word = find_next_token(&text, &len)) != nullptr) {
    if (len >= path_max)
      continue;
    char in[path_max];
    char out[PATH_MAX];
    memcpy(in, word, len);
    in[len] = '\0';
    if (resolve(in, out) == nullptr)
      continue;
    o = write_text(o, out);
    o = write_space(o);
    doneany = true;
  }
  return doneany ? o - 1 : o;
}

static char *func_realpath(char *o, char **argv, const char *) {
  return resolve_each(o, argv[0], realpath);
}

static char *func_abspath(char *o, char **argv, const char *) {
  return resolve_each(o, argv[0], abspath);
}

// --- The table ---

// A row of the table; the name's length is counted here so that rows cannot get it wrong.
static constexpr function_table_entry row(const char *name, unsigned char min, unsigned char max,
                                          char expand, function_handler handler) {
  return function_table_entry{
      name, static_cast<unsigned char>(std::string_view(name).size()), min, max, expand, handler};
}

static constexpr function_table_entry function_table_init[] = {
    row("abspath", 0, 1, 1, func_abspath),
    row("addprefix", 2, 2, 1, func_addsuffix_addprefix),
    row("addsuffix", 2, 2, 1, func_addsuffix_addprefix),
    row("basename", 0, 1, 1, func_basename_dir),
    row("dir", 0, 1, 1, func_basename_dir),
    row("notdir", 0, 1, 1, func_notdir_suffix),
    row("subst", 3, 3, 1, func_subst),
    row("suffix", 0, 1, 1, func_notdir_suffix),
    row("filter", 2, 2, 1, func_filter_filterout),
    row("filter-out", 2, 2, 1, func_filter_filterout),
    row("findstring", 2, 2, 1, func_findstring),
    row("firstword", 0, 1, 1, func_firstword),
    row("flavor", 0, 1, 1, func_flavor),
    row("join", 2, 2, 1, func_join),
    row("lastword", 0, 1, 1, func_lastword),
    row("patsubst", 3, 3, 1, func_patsubst),
    row("realpath", 0, 1, 1, func_realpath),
    row("shell", 0, 1, 1, func_shell),
    row("sort", 0, 1, 1, func_sort),
    row("strip", 0, 1, 1, func_strip),
    row("wildcard", 0, 1, 1, func_wildcard),
    row("word", 2, 2, 1, func_word),
    row("wordlist", 3, 3, 1, func_wordlist),
    row("words", 0, 1, 1, func_words),
    row("origin", 0, 1, 1, func_origin),
    row("foreach", 3, 3, 0, func_foreach),
    row("call", 1, 0, 1, func_call),
    row("info", 0, 1, 1, func_error),
    row("error", 0, 1, 1, func_error),
    row("warning", 0, 1, 1, func_error),
    row("if", 2, 3, 0, func_if),
    row("or", 1, 0, 0, func_or),
    row("and", 1, 0, 0, func_and),
    row("value", 0, 1, 1, func_value),
    row("eval", 0, 1, 1, func_eval),
};

static unsigned long function_table_entry_hash_1(const void *key) {
  const function_table_entry *e = static_cast<const function_table_entry *>(key);
  return text_hash_1_len(e->name, e->len);
}

static unsigned long function_table_entry_hash_2(const void *key) {
  const function_table_entry *e = static_cast<const function_table_entry *>(key);
  return text_hash_2_len(e->name, e->len);
}

static int function_table_entry_hash_cmp(const void *x, const void *y) {
  const function_table_entry *ex = static_cast<const function_table_entry *>(x);
  const function_table_entry *ey = static_cast<const function_table_entry *>(y);
  if (ex->len != ey->len)
    return ex->len - ey->len;
  return strncmp(ex->name, ey->name, ex->len);
}

void hash_init_function_table() {
  hash_init(&function_table, 70, function_table_entry_hash_1, function_table_entry_hash_2,
            function_table_entry_hash_cmp);
  hash_load(&function_table, function_table_init, std::size(function_table_init),
            sizeof function_table_init[0]);
}

// --- Dispatch ---

const function_table_entry *lookup_function(const char *s) {
  const char *e = s;
  while ((*e >= 'a' && *e <= 'z') || *e == '-')
    ++e;
  if (e == s || e - s > UCHAR_MAX || (*e != '\0' && !is_blank(*e)))
    return nullptr;
  function_table_entry key{s, static_cast<unsigned char>(e - s), 0, 0, 0, nullptr};
  return static_cast<const function_table_entry *>(hash_find_item(&function_table, &key));
}

char *expand_builtin_function(char *o, int argc, char **argv, const function_table_entry *entry_p) {
  if (argc < entry_p->minimum_args)
    fatal(*expanding_var, _("insufficient number of arguments (%d) to function `%s'"), argc,
          entry_p->name);
  // Only `call' passes no arguments at all; a function of nothing writes nothing.
  if (argc == 0)
    return o;
  if (entry_p->func_ptr == nullptr)
    fatal(*expanding_var, _("unimplemented on this platform: function `%s'"), entry_p->name);
  return entry_p->func_ptr(o, argv, entry_p->name);
}

// The next comma at depth 0 in [PTR, END), where only STARTPAREN and ENDPAREN nest; null
// when there is none before END or before a closer that ends the enclosing level.
static const char *find_next_argument(char startparen, char endparen, const char *ptr,
                                      const char *end) {
  int count = 0;
  for (; ptr < end; ++ptr) {
    if (*ptr == startparen)
      ++count;
    else if (*ptr == endparen) {
      if (--count < 0)
        return nullptr;
    } else if (*ptr == ',' && count == 0)
      return ptr;
  }
  return nullptr;
}

namespace {

// The text of one function call, its arguments not yet split.
struct call_text {
  const function_table_entry *entry_p;
  char openparen;
  char closeparen;
  const char *beg;  // where the first argument starts
  const char *end;  // the call's closer
  size_t commas;    // at every depth: there are at most this many arguments plus one
};

}  // namespace

// Where the argument number ARGC that starts at P ends: the next comma of the call's level,
// or the closer when there is none or when it is the last argument the function takes.
static const char *argument_end(const call_text &call, int argc, const char *p) {
  const char *next = nullptr;
  if (argc != call.entry_p->maximum_args)
    next = find_next_argument(call.openparen, call.closeparen, p, call.end);
  return next != nullptr ? next : call.end;
}

// The two ways of passing arguments are kept out of line, each with only its own scratch
// space, because a recursive `call' nests them once per level and deep recursion is limited
// by the stack.
__attribute__((noinline)) static char *run_with_expanded_arguments(char *o, const call_text &call) {
  scratch_array<char *, 16> argv_space(call.commas + 2);
  char **argv = argv_space.get();
  int argc = 0;
  for (const char *p = call.beg; p <= call.end; ++argc) {
    const char *next = argument_end(call, argc + 1, p);
    argv[argc] = expand_argument(p, next);
    p = next + 1;
  }
  argv[argc] = nullptr;
  o = expand_builtin_function(o, argc, argv, call.entry_p);
  for (int i = 0; i < argc; ++i)
    free(argv[i]);
  return o;
}

__attribute__((noinline)) static char *run_with_unexpanded_arguments(char *o,
                                                                     const call_text &call) {
  // The arguments are cut out of one copy of the whole argument text.
  size_t length = call.end - call.beg;
  scratch_array<char, 256> copy_space(length + 1);
  char *copy = copy_space.get();
  memcpy(copy, call.beg, length);
  copy[length] = '\0';
  scratch_array<char *, 16> argv_space(call.commas + 2);
  char **argv = argv_space.get();
  int argc = 0;
  for (const char *p = call.beg; p <= call.end; ++argc) {
    const char *next = argument_end(call, argc + 1, p);
    argv[argc] = copy + (p - call.beg);
    copy[next - call.beg] = '\0';
    p = next + 1;
  }
  argv[argc] = nullptr;
  return expand_builtin_function(o, argc, argv, call.entry_p);
}

int handle_function(char **op, const char **stringp) {
  const function_table_entry *entry_p = lookup_function(*stringp + 1);
  if (entry_p == nullptr)
    return 0;

  call_text call{};
  call.entry_p = entry_p;
  call.openparen = **stringp;
  call.closeparen = call.openparen == '(' ? ')' : '}';
  call.beg = next_token(*stringp + 1 + entry_p->len);

  // Find the closer of the call, counting commas at every depth to size the array.
  call.commas = 0;
  int count = 0;
  const char *end = call.beg;
  for (; *end != '\0'; ++end) {
    if (*end == ',')
      ++call.commas;
    else if (*end == call.openparen)
      ++count;
    else if (*end == call.closeparen && --count < 0)
      break;
  }
  if (count >= 0)
    fatal(*expanding_var, _("unterminated call to function `%s': missing `%c'"), entry_p->name,
          call.closeparen);
  call.end = end;

  *op = entry_p->expand_args ? run_with_expanded_arguments(*op, call)
                             : run_with_unexpanded_arguments(*op, call);
  *stringp = end;
  return 1;
}
