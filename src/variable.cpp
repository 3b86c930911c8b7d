// variable.cpp: variable sets and scope chains, assignment with its four operators, target-
// and pattern-specific definitions, the variables of start-up, the environment of recipes
// and the data-base printout.
#include "variable.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "expand.h"
#include "filedef.h"
#include "job.h"
#include "read.h"

variable_set global_variable_set;
variable_set_list global_setlist = {nullptr, &global_variable_set, 0};
variable_set_list *current_variable_set_list = &global_setlist;
int export_all_variables = 0;
variable shell_var;

// Sizes the tables are created with.
static constexpr unsigned long global_set_size = 523;
static constexpr unsigned long file_set_size = 23;
static constexpr unsigned long small_set_size = 13;

// The pattern-specific definitions, shortest pattern first, equal lengths in the order made.
static pattern_var *pattern_vars = nullptr;
// The record of each pattern length (below 256) made last: where the next one of that
// length goes, without a walk of the list.
static pattern_var *last_pattern_vars[256];

// Values replaced, and variables removed, while an expansion may still be reading them.
static std::vector<char *> retired_values;
static std::vector<variable *> retired_variables;

// --- Hashing: over (name, length), so a name need not be terminated to be looked up ---

// Each character but the last shifted left by the low bits (MASK) of the one after it,
// plus the last; the loop stops early at a terminator.
static unsigned long name_hash(const char *name, int length, unsigned int mask) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(name);
  if (length <= 1)
    return s[0];
  unsigned long hash = s[length - 1];
  for (int i = 0; i + 1 < length && s[i] != '\0'; ++i)
    hash += static_cast<unsigned long>(s[i]) << (s[i + 1] & mask);
  return hash;
}

static unsigned long variable_hash_1(const void *keyv) {
  const variable *key = static_cast<const variable *>(keyv);
  return name_hash(key->name, key->length, 15);
}

static unsigned long variable_hash_2(const void *keyv) {
  const variable *key = static_cast<const variable *>(keyv);
  return name_hash(key->name, key->length, 7);
}

static int variable_hash_cmp(const void *xv, const void *yv) {
  const variable *x = static_cast<const variable *>(xv);
  const variable *y = static_cast<const variable *>(yv);
  if (x->length != y->length)
    return x->length - y->length;
  if (x->name == y->name)
    return 0;
  return strncmp(x->name, y->name, size_t(x->length));
}

// A key laid out like a variable, for lookups of a name that is not stored.
static variable variable_key(const char *name, unsigned int length) {
  variable key{};
  key.name = const_cast<char *>(name);
  key.length = int(length);
  return key;
}

static void init_variable_set(variable_set *set, unsigned long size) {
  hash_init(&set->table, size, variable_hash_1, variable_hash_2, variable_hash_cmp);
}

// --- Releasing memory an expansion may still be reading ---

// An expansion of a value may redefine or remove that very variable (`$(eval X := ...)'
// inside X): the old text is freed only once no expansion is running.
static void release_value(char *value) {
  if (value_expansion_depth > 0)
    retired_values.push_back(value);
  else
    free(value);
}

static void free_variable(variable *v) {
  free(v->name);
  free(v->value);
  free(v);
}

static void release_variable(variable *v) {
  if (value_expansion_depth > 0)
    retired_variables.push_back(v);
  else
    free_variable(v);
}

void free_retired_variables() {
  for (char *value : retired_values)
    free(value);
  retired_values.clear();
  for (variable *v : retired_variables)
    free_variable(v);
  retired_variables.clear();
}

// --- Sets and scopes ---

void init_hash_global_variable_set() {
  init_variable_set(&global_variable_set, global_set_size);
}

// A name fit for the shell: a letter or underscore, then letters, digits or underscores.
static bool shell_name(const char *name, unsigned int length) {
  if (length == 0)
    return false;
  auto alpha = [](unsigned char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!alpha(static_cast<unsigned char>(name[0])))
    return false;
  for (unsigned int i = 1; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!alpha(c) && !(c >= '0' && c <= '9'))
      return false;
  }
  return true;
}

// The slot of NAME in *SET, which becomes the global set when it is null. Defining and
// removing compare the origins: under -e the environment ranks above the makefile, so
// o_env in *ORIGIN and in the variable found there both turn into o_env_override first.
static void **slot_to_change(const char *name, unsigned int length, variable_origin *origin,
                             variable_set **set) {
  if (*set == nullptr)
    *set = &global_variable_set;
  if (env_overrides && *origin == o_env)
    *origin = o_env_override;

  variable key = variable_key(name, length);
  void **slot = hash_find_slot(&(*set)->table, &key);
  variable *v = static_cast<variable *>(*slot);
  if (!HASH_VACANT(v) && env_overrides && v->origin == o_env)
    v->origin = o_env_override;
  return slot;
}

variable *define_variable_in_set(const char *name, unsigned int length, const char *value,
                                 variable_origin origin, int recursive, variable_set *set,
                                 const floc *flocp) {
  void **slot = slot_to_change(name, length, &origin, &set);
  variable *v = static_cast<variable *>(*slot);
  if (!HASH_VACANT(v)) {
    if (origin >= v->origin) {
      // Copied before the old text goes: VALUE may be that very text.
      char *new_value = xstrdup(value);
      release_value(v->value);
      v->value = new_value;
      if (flocp != nullptr)
        v->fileinfo = *flocp;
      else
        v->fileinfo.filenm = nullptr;
      v->origin = origin;
      v->recursive = recursive != 0;
    }
    return v;
  }

  v = static_cast<variable *>(xcalloc(sizeof(variable)));
  v->name = xstrndup(name, length);
  v->length = int(length);
  hash_insert_at(&set->table, v, slot);
  v->value = xstrdup(value);
  if (flocp != nullptr)
    v->fileinfo = *flocp;
  v->origin = origin;
  v->recursive = recursive != 0;
  v->export_ = v_default;
  v->exportable = shell_name(name, length);
  return v;
}

variable *define_variable_for_file(const char *name, unsigned int length, const char *value,
                                   variable_origin origin, int recursive, file *file) {
  assert(file->variables != nullptr && "a file's variable is defined before its set exists");
  return define_variable_in_set(name, length, value, origin, recursive, file->variables->set,
                                nullptr);
}

void undefine_variable_in_set(const char *name, unsigned int length, variable_origin origin,
                              variable_set *set) {
  void **slot = slot_to_change(name, length, &origin, &set);
  variable *v = static_cast<variable *>(*slot);
  if (HASH_VACANT(v) || origin < v->origin)
    return;
  hash_delete_at(&set->table, slot);
  release_variable(v);
}

// Rebuilds the value of .VARIABLES when the number of global variables has changed: the
// names of the global set in slot order. Other special variables pass unchanged.
static variable *lookup_special_var(variable *var) {
  static unsigned long last_var_count = 0;
  if (var->length != 10 || memcmp(var->name, ".VARIABLES", 10) != 0)
    return var;
  const hash_table &table = global_variable_set.table;
  if (table.ht_fill == last_var_count)
    return var;

  auto round_500 = [](size_t n) { return n == 0 ? size_t(500) : (n + 499) / 500 * 500; };
  size_t max = round_500(strlen(var->value));
  char *value = static_cast<char *>(xmalloc(max));
  size_t used = 0;
  for (unsigned long i = 0; i < table.ht_size; ++i) {
    const variable *v = static_cast<const variable *>(table.ht_vec[i]);
    if (HASH_VACANT(v))
      continue;
    size_t l = size_t(v->length);
    if (used + l + 1 > max) {
      max += round_500(l + 1);
      value = static_cast<char *>(xrealloc(value, max));
    }
    memcpy(value + used, v->name, l);
    used += l;
    value[used++] = ' ';
  }
  // The last separator becomes the terminator; an empty list is the empty text.
  value[used == 0 ? 0 : used - 1] = '\0';
  release_value(var->value);
  var->value = value;
  last_var_count = table.ht_fill;
  return var;
}

variable *lookup_variable(const char *name, unsigned int length) {
  variable key = variable_key(name, length);
  int is_parent = 0;
  for (const variable_set_list *l = current_variable_set_list; l != nullptr; l = l->next) {
    variable *v = static_cast<variable *>(hash_find_item(&l->set->table, &key));
    if (v != nullptr && (!is_parent || !v->private_var))
      return v->special ? lookup_special_var(v) : v;
    is_parent |= l->next_is_parent;
  }
  return nullptr;
}

variable *lookup_variable_in_set(const char *name, unsigned int length, const variable_set *set) {
  variable key = variable_key(name, length);
  // Lookups update the table's statistics; the set itself stays the same.
  return static_cast<variable *>(hash_find_item(const_cast<hash_table *>(&set->table), &key));
}

int variable_in_set(const variable *v, const variable_set *set) {
  return lookup_variable_in_set(v->name, unsigned(v->length), set) == v;
}

variable_set_list *create_new_variable_set() {
  variable_set *set = static_cast<variable_set *>(xmalloc(sizeof(variable_set)));
  init_variable_set(set, small_set_size);
  variable_set_list *list = static_cast<variable_set_list *>(xmalloc(sizeof(variable_set_list)));
  list->next = current_variable_set_list;
  list->set = set;
  list->next_is_parent = 0;
  return list;
}

static void free_variable_name_and_value(void *item) {
  variable *v = static_cast<variable *>(item);
  free(v->name);
  free(v->value);
}

// Frees SET's variables, its table and SET itself.
static void free_set(variable_set *set) {
  hash_map(&set->table, free_variable_name_and_value);
  hash_free(&set->table, 1);
  free(set);
}

void free_variable_set(variable_set_list *list) {
  free_set(list->set);
  free(list);
}

variable_set_list *push_new_variable_scope() {
  current_variable_set_list = create_new_variable_set();
  if (current_variable_set_list->next == &global_setlist) {
    // Every target's chain ends at `global_setlist` itself, so the scope's set goes into that
    // link and the global set moves one link further: targets see the scope too.
    variable_set_list *link = current_variable_set_list;
    variable_set *scope = link->set;
    link->set = global_setlist.set;
    global_setlist.set = scope;
    link->next = global_setlist.next;
    global_setlist.next = link;
    current_variable_set_list = &global_setlist;
  }
  return current_variable_set_list;
}

void pop_variable_scope() {
  // Only our own pairing of pushes and pops can break this; the text is the invariant.
  assert(current_variable_set_list->next != NULL);
  variable_set_list *link;
  variable_set *set;
  if (current_variable_set_list != &global_setlist) {
    link = current_variable_set_list;
    set = link->set;
    current_variable_set_list = link->next;
  } else {
    link = global_setlist.next;
    set = global_setlist.set;
    global_setlist.set = link->set;
    global_setlist.next = link->next;
    global_setlist.next_is_parent = link->next_is_parent;
  }
  free(link);
  free_set(set);
}

// --- Assignment ---

char *parse_variable_definition(const char *p, variable_flavor *flavor) {
  int wspace = 0;
  p = next_token(p);
  for (;;) {
    int c = static_cast<unsigned char>(*p++);
    if (c == '\0' || c == '#')
      return nullptr;
    if (c == '$') {
      // A reference may hold anything, blanks and operators included.
      int d = static_cast<unsigned char>(*p++);
      if (d == '(' || d == '{') {
        int closeparen = d == '(' ? ')' : '}';
        int count = 0;
        for (; *p != '\0'; ++p) {
          if (*p == d) {
            ++count;
          } else if (*p == closeparen && --count < 0) {
            ++p;
            break;
          }
        }
      } else if (d == '\0') {
        return nullptr;
      }
      continue;
    }
    if (is_blank(c)) {
      // After blanks only an operator may follow.
      wspace = 1;
      p = next_token(p);
      c = static_cast<unsigned char>(*p);
      if (c == '\0')
        return nullptr;
      ++p;
    }
    if (c == '=') {
      *flavor = f_recursive;
      return const_cast<char *>(p);
    }
    if (*p == '=') {
      switch (c) {
      case ':':
        *flavor = f_simple;
        break;
      case '+':
        *flavor = f_append;
        break;
      case '?':
        *flavor = f_conditional;
        break;
      default:
        // Part of the name: `a!=b' defines `a!'.
        if (wspace)
          return nullptr;
        continue;
      }
      return const_cast<char *>(p + 1);
    }
    if (c == ':' || wspace)
      return nullptr;
  }
}

variable *assign_variable_definition(variable *v, char *line) {
  char *beg = next_token(line);
  variable_flavor flavor;
  char *after = parse_variable_definition(beg, &flavor);
  if (after == nullptr)
    return nullptr;
  char *end = after - (flavor == f_recursive ? 1 : 2);
  while (end > beg && is_blank(end[-1]))
    --end;
  char *name = expand_argument(beg, end);
  if (*name == '\0')
    fatal(&v->fileinfo, "%s", _("empty variable name"));
  v->name = name;
  v->length = int(strlen(name));
  v->value = next_token(after);
  v->flavor = flavor;
  return v;
}

variable *try_variable_definition(const floc *flocp, char *line, variable_origin origin,
                                  int target_var) {
  variable v{};
  if (flocp != nullptr)
    v.fileinfo = *flocp;
  if (assign_variable_definition(&v, line) == nullptr)
    return nullptr;
  variable *vp = do_variable_definition(flocp, v.name, v.value, origin, v.flavor, target_var);
  free(v.name);
  return vp;
}

// OLD, a blank and NEW in a new string.
static char *join_values(const char *old_value, const char *new_value) {
  size_t oldlen = strlen(old_value);
  size_t newlen = strlen(new_value);
  char *text = static_cast<char *>(xmalloc(oldlen + 1 + newlen + 1));
  memcpy(text, old_value, oldlen);
  text[oldlen] = ' ';
  memcpy(text + oldlen + 1, new_value, newlen + 1);
  return text;
}

variable *do_variable_definition(const floc *flocp, const char *varname, const char *value,
                                 variable_origin origin, variable_flavor flavor, int target_var) {
  unsigned int length = unsigned(strlen(varname));
  const char *text = value;
  char *owned_text = nullptr;
  int append = 0;
  int conditional = 0;
  bool recursive = true;

  switch (flavor) {
  case f_simple:
    owned_text = allocated_variable_expand(value);
    text = owned_text;
    recursive = false;
    break;
  case f_recursive:
    break;
  case f_conditional: {
    variable *v = lookup_variable(varname, length);
    if (v != nullptr)
      return v->special ? set_special_var(v) : v;
    conditional = 1;
    break;
  }
  case f_append: {
    variable *v;
    if (target_var) {
      // A target's `+=' that finds no plain definition in its own set is joined to the
      // outer scopes each time the variable is referenced.
      append = 1;
      v = lookup_variable_in_set(varname, length, current_variable_set_list->set);
      if (v != nullptr && !v->append)
        append = 0;
    } else {
      v = lookup_variable(varname, length);
    }
    if (v == nullptr)
      break;
    if (v->recursive) {
      owned_text = join_values(v->value, value);
    } else {
      char *expanded = allocated_variable_expand(value);
      owned_text = join_values(v->value, expanded);
      free(expanded);
      recursive = false;
    }
    text = owned_text;
    break;
  }
  default:
    assert(false && "definition without an assignment operator");
    abort();
  }

  variable *v =
      define_variable_in_set(varname, length, text, origin, recursive,
                             target_var ? current_variable_set_list->set : nullptr, flocp);
  v->append = append;
  v->conditional = conditional;
  free(owned_text);
  return v->special ? set_special_var(v) : v;
}

variable *set_special_var(variable *var) {
  if (strcmp(var->name, ".RECIPEPREFIX") == 0)
    cmd_prefix = var->value[0] == '\0' ? '\t' : var->value[0];
  return var;
}

// --- Target- and pattern-specific variables ---

pattern_var *create_pattern_var(const char *target, const char *suffix) {
  size_t len = strlen(target);
  pattern_var *p = static_cast<pattern_var *>(xcalloc(sizeof(pattern_var)));
  if (pattern_vars == nullptr) {
    pattern_vars = p;
  } else if (len < 256 && last_pattern_vars[len] != nullptr) {
    p->next = last_pattern_vars[len]->next;
    last_pattern_vars[len]->next = p;
  } else {
    pattern_var **link = &pattern_vars;
    while (*link != nullptr && (*link)->len <= len)
      link = &(*link)->next;
    p->next = *link;
    *link = p;
  }
  p->target = target;
  p->len = unsigned(len);
  p->suffix = suffix + 1;
  if (len < 256)
    last_pattern_vars[len] = p;
  return p;
}

pattern_var *lookup_pattern_var(pattern_var *start, const char *target) {
  size_t targlen = strlen(target);
  for (pattern_var *p = start ? start->next : pattern_vars; p != nullptr; p = p->next) {
    // The list is sorted by length: no later pattern leaves the stem a character.
    if (p->len > targlen)
      return nullptr;
    size_t prefix = size_t(p->suffix - p->target) - 1;
    if (memcmp(p->target, target, prefix) != 0)
      continue;
    size_t stem = targlen - p->len + 1;
    if (strcmp(p->suffix, target + prefix + stem) == 0)
      return p;
  }
  return nullptr;
}

// Applies the pattern-specific record P to the current set, a target's pattern set.
static void apply_pattern_var(const pattern_var *p) {
  const variable &pv = p->variable;
  variable_set *set = current_variable_set_list->set;
  unsigned int length = unsigned(strlen(pv.name));
  variable *v;
  if (pv.flavor == f_simple) {
    v = define_variable_in_set(pv.name, length, pv.value, pv.origin, 0, set, &pv.fileinfo);
    v->flavor = f_simple;
  } else if (pv.origin == o_command || pv.origin == o_env_override) {
    // The reader replaced the record's text by a command-line or -e value: that value
    // stands alone, whatever operator the makefile used, or a `+=' would join it to the
    // very global it was copied from.
    v = define_variable_in_set(pv.name, length, pv.value, pv.origin, pv.recursive, set,
                               &pv.fileinfo);
    v->append = 0;
  } else {
    v = do_variable_definition(&pv.fileinfo, pv.name, pv.value, pv.origin, pv.flavor, 1);
  }
  // A `?=' finding the name defined further out returns that outer variable, which must
  // not take this record's marks.
  if (!variable_in_set(v, set))
    return;
  v->per_target = pv.per_target;
  v->export_ = pv.export_;
  v->private_var = pv.private_var;
}

void initialize_file_variables(file *file, int reading) {
  variable_set_list *l = file->variables;
  if (l == nullptr) {
    l = static_cast<variable_set_list *>(xmalloc(sizeof(variable_set_list)));
    l->set = static_cast<variable_set *>(xmalloc(sizeof(variable_set)));
    init_variable_set(l->set, file_set_size);
    l->next = &global_setlist;
    l->next_is_parent = 1;
    file->variables = l;
  }

  // Later entries of a double-colon target share the first one's chain after their own set.
  if (file->double_colon != nullptr && file->double_colon != file) {
    initialize_file_variables(file->double_colon, reading);
    l->next = file->double_colon->variables;
    l->next_is_parent = 0;
    return;
  }

  if (file->parent == nullptr) {
    l->next = &global_setlist;
  } else {
    initialize_file_variables(file->parent, reading);
    l->next = file->parent->variables;
  }
  l->next_is_parent = 1;

  // While makefiles are read more pattern definitions may follow: apply them only later,
  // and once.
  if (!reading && !file->pat_searched) {
    pattern_var *p = lookup_pattern_var(nullptr, file->name);
    if (p != nullptr) {
      variable_set_list *saved = current_variable_set_list;
      file->pat_variables = create_new_variable_set();
      current_variable_set_list = file->pat_variables;
      for (; p != nullptr; p = lookup_pattern_var(p, file->name))
        apply_pattern_var(p);
      current_variable_set_list = saved;
    }
    file->pat_searched = 1;
  }

  if (file->pat_variables != nullptr) {
    file->pat_variables->next = l->next;
    file->pat_variables->next_is_parent = l->next_is_parent;
    l->next = file->pat_variables;
    l->next_is_parent = 0;
  }
}

// Moves every variable of FROM whose name TO lacks into TO; the others are discarded.
static void merge_variable_sets(variable_set *to, variable_set *from) {
  hash_table &table = from->table;
  for (unsigned long i = 0; i < table.ht_size; ++i) {
    variable *v = static_cast<variable *>(table.ht_vec[i]);
    if (HASH_VACANT(v))
      continue;
    void **slot = hash_find_slot(&to->table, v);
    if (HASH_VACANT(*slot))
      hash_insert_at(&to->table, v, slot);
    else
      release_variable(v);
  }
  // The merged-away record may still point at its set: leave it valid and empty.
  hash_delete_items(&table);
}

void merge_variable_set_lists(variable_set_list **setlist0, variable_set_list *setlist1) {
  if (setlist1 == nullptr)
    return;
  variable_set_list *to = *setlist0;
  variable_set_list *last0 = nullptr;
  while (setlist1 != nullptr && setlist1 != &global_setlist && to != nullptr &&
         to != &global_setlist) {
    merge_variable_sets(to->set, setlist1->set);
    last0 = to;
    to = to->next;
    setlist1 = setlist1->next;
  }
  if (setlist1 == nullptr || setlist1 == &global_setlist)
    return;
  if (last0 == nullptr)
    *setlist0 = setlist1;
  else
    last0->next = setlist1;
}

// --- Start-up ---

void define_special_variables() {
  variable *v = define_variable_in_set(".VARIABLES", 10, "", o_default, 0, nullptr, nullptr);
  v->special = 1;
  v = define_variable_in_set(".RECIPEPREFIX", 13, "", o_default, 0, nullptr, nullptr);
  v->special = 1;
  define_variable_in_set(".SHELLFLAGS", 11, "-c", o_default, 0, nullptr, nullptr);
  define_variable_in_set(".FEATURES", 9,
                         "target-specific order-only second-expansion else-if shortest-stem "
                         "undefine archives jobserver check-symlink",
                         o_default, 0, nullptr, nullptr);
}

unsigned int import_environment(char **envp) {
  unsigned int restarts = 0;
  for (char **ep = envp; *ep != nullptr; ++ep) {
    const char *entry = *ep;
    const char *equals = strchr(entry, '=');
    unsigned int length = unsigned(equals ? size_t(equals - entry) : strlen(entry));
    const char *value = equals ? equals + 1 : "";
    variable *v = define_variable_in_set(entry, length, value, o_env, 1, nullptr, nullptr);
    v->export_ = v_export;
    if (length == 5 && memcmp(entry, "SHELL", 5) == 0) {
      // Recipes get the caller's shell back in their environment; makefiles never run it.
      v->export_ = v_noexport;
      free(shell_var.name);
      free(shell_var.value);
      shell_var.name = xstrdup("SHELL");
      shell_var.length = 5;
      shell_var.value = xstrdup(value);
    } else if (length == 13 && memcmp(entry, "MAKE_RESTARTS", 13) == 0) {
      v->export_ = v_noexport;
      restarts = unsigned(atoi(value));
    }
  }
  return restarts;
}

// --- The data-base printout ---

static const char *origin_text(variable_origin origin) {
  switch (origin) {
  case o_default:
    return _("default");
  case o_env:
    return _("environment");
  case o_file:
    return _("makefile");
  case o_env_override:
    return _("environment under -e");
  case o_command:
    return _("command line");
  case o_override:
    return _("`override' directive");
  case o_automatic:
    return _("automatic");
  case o_invalid:
    break;
  }
  return _("invalid");
}

// One variable: a comment line with its origin and place, then a line a makefile could
// read back, led by PREFIX.
static void print_variable(const variable *v, const char *prefix) {
  fputs("# ", stdout);
  fputs(origin_text(v->origin), stdout);
  if (v->private_var)
    fputs(" private", stdout);
  if (v->fileinfo.filenm != nullptr)
    printf(_(" (from `%s', line %lu)"), v->fileinfo.filenm, v->fileinfo.lineno);
  putchar('\n');
  fputs(prefix, stdout);

  if (v->recursive && strchr(v->value, '\n') != nullptr) {
    printf("define %s\n%s\nendef\n", v->name, v->value);
    return;
  }
  printf("%s %s= ", v->name, v->recursive ? (v->append ? "+" : "") : ":");
  const char *p = next_token(v->value);
  if (p != v->value && *p == '\0') {
    // Only blanks: written so that reading it back keeps them.
    printf("$(subst ,,%s)", v->value);
  } else if (v->recursive) {
    fputs(v->value, stdout);
  } else {
    for (p = v->value; *p != '\0'; ++p) {
      if (*p == '$')
        putchar('$');
      putchar(*p);
    }
  }
  putchar('\n');
}

static void print_variable_item(void *item, void *prefix) {
  print_variable(static_cast<const variable *>(item), static_cast<const char *>(prefix));
}

void print_variable_set(variable_set *set, const char *prefix) {
  hash_map_arg(&set->table, print_variable_item, const_cast<char *>(prefix));
  fputs(_("# variable set hash-table stats:\n"), stdout);
  fputs("# ", stdout);
  hash_print_stats(&set->table, stdout);
  putchar('\n');
}

void print_file_variables(const file *file) {
  if (file->variables != nullptr)
    print_variable_set(file->variables->set, "# ");
}

// A pattern record as it applies: its flags are not those of a variable, so the operator
// printed comes from the record's flavour, unless a command-line value replaced it.
static void print_pattern_var(const pattern_var *p) {
  variable v = p->variable;
  if (v.origin != o_command && v.origin != o_env_override) {
    v.recursive = v.flavor != f_simple;
    v.append = v.flavor == f_append;
  }
  printf("\n%s :\n", p->target);
  print_variable(&v, "# ");
}

void print_variable_data_base() {
  fputs(_("\n# Variables\n"), stdout);
  putchar('\n');
  print_variable_set(&global_variable_set, "");

  fputs(_("\n# Pattern-specific Variable Values"), stdout);
  putchar('\n');
  unsigned int count = 0;
  for (const pattern_var *p = pattern_vars; p != nullptr; p = p->next) {
    ++count;
    print_pattern_var(p);
  }
  if (count == 0) {
    fputs(_("\n# No pattern-specific variable values."), stdout);
    putchar('\n');
  } else {
    printf(_("\n# %u pattern-specific variable values"), count);
  }
}

// --- Built-in variables and the recipe environment ---

void define_automatic_variables() {
  char buf[32];
  snprintf(buf, sizeof buf, "%u", makelevel);
  define_variable("MAKELEVEL", 9, buf, o_env, 0);

  if (remote_description != nullptr && *remote_description != '\0')
    define_variable("MAKE_VERSION", 12, concat(3, version_string, "-", remote_description),
                    o_default, 0);
  else
    define_variable("MAKE_VERSION", 12, version_string, o_default, 0);

  // The environment's SHELL is the user's login shell, not the one makefiles are written
  // for; only a command-line SHELL stays in force.
  variable *v = define_variable("SHELL", 5, default_shell, o_default, 0);
  if (v->value[0] == '\0' || v->origin == o_env || v->origin == o_env_override) {
    free(v->value);
    v->value = xstrdup(default_shell);
    v->origin = o_file;
  }

  // Passed on to sub-invocations only when someone gave it a value.
  v = define_variable("MAKEFILES", 9, "", o_default, 0);
  v->export_ = v_ifset;

  // The directory and file parts are recursive and global, so each is expanded in the
  // chain of whatever target is current and sees that target's automatic variables.
  static constexpr const char *parts[][2] = {
      {"@D", "$(patsubst %/,%,$(dir $@))"},
      {"%D", "$(patsubst %/,%,$(dir $%))"},
      {"*D", "$(patsubst %/,%,$(dir $*))"},
      {"<D", "$(patsubst %/,%,$(dir $<))"},
      {"?D", "$(patsubst %/,%,$(dir $?))"},
      {"^D", "$(patsubst %/,%,$(dir $^))"},
      {"+D", "$(patsubst %/,%,$(dir $+))"},
      {"@F", "$(notdir $@)"},
      {"%F", "$(notdir $%)"},
      {"*F", "$(notdir $*)"},
      {"<F", "$(notdir $<)"},
      {"?F", "$(notdir $?)"},
      {"^F", "$(notdir $^)"},
      {"+F", "$(notdir $+)"},
  };
  for (const auto &[name, value] : parts)
    define_variable(name, 2, value, o_automatic, 1);
}

static unsigned long env_hash_1(const void *key) {
  const variable *v = static_cast<const variable *>(key);
  return text_hash_1_len(v->name, size_t(v->length));
}

static unsigned long env_hash_2(const void *key) {
  const variable *v = static_cast<const variable *>(key);
  return text_hash_2_len(v->name, size_t(v->length));
}

static int env_hash_cmp(const void *x, const void *y) {
  const variable *vx = static_cast<const variable *>(x);
  const variable *vy = static_cast<const variable *>(y);
  if (vx->length != vy->length)
    return vx->length - vy->length;
  return strncmp(vx->name, vy->name, size_t(vx->length));
}

// The variable that goes into the environment for V, or null when V is not exported.
static variable *exported_variable(variable *v) {
  switch (v->export_) {
  case v_export:
    return v;
  case v_noexport:
    // Recipes see the SHELL the program was started with, whatever the makefiles run.
    if (v->length == 5 && strcmp(v->name, "SHELL") == 0 && shell_var.value != nullptr)
      return &shell_var;
    return nullptr;
  case v_ifset:
    return v->origin == o_default ? nullptr : v;
  case v_default:
    if (v->origin == o_default || v->origin == o_automatic || !v->exportable)
      return nullptr;
    // Makefile definitions are passed on only on request.
    if (export_all_variables || v->origin == o_command || v->origin == o_env ||
        v->origin == o_env_override)
      return v;
    return nullptr;
  }
  return nullptr;
}

char **target_environment(file *file) {
  variable_set_list *set_list = file != nullptr ? file->variables : current_variable_set_list;

  hash_table table;
  hash_init(&table, 523, env_hash_1, env_hash_2, env_hash_cmp);

  // From the most specific set outwards: the first exported definition of a name wins.
  for (variable_set_list *s = set_list; s != nullptr; s = s->next) {
    hash_table &vars = s->set->table;
    for (unsigned long i = 0; i < vars.ht_size; ++i) {
      if (HASH_VACANT(vars.ht_vec[i]))
        continue;
      variable *v = static_cast<variable *>(vars.ht_vec[i]);

      // A target-specific value of a name the makefile exported (or unexported) globally
      // follows that decision.
      if (v->per_target && v->export_ == v_default) {
        const variable *gv =
            lookup_variable_in_set(v->name, unsigned(v->length), &global_variable_set);
        if (gv != nullptr)
          v->export_ = gv->export_;
      }

      variable *e = exported_variable(v);
      if (e == nullptr)
        continue;
      void **slot = hash_find_slot(&table, e);
      if (HASH_VACANT(*slot))
        hash_insert_at(&table, e, slot);
    }
  }

  // MAKELEVEL always tells the child its own level.
  variable key{};
  key.name = const_cast<char *>("MAKELEVEL");
  key.length = 9;
  hash_delete(&table, &key);

  char **result = static_cast<char **>(xmalloc((table.ht_fill + 2) * sizeof(char *)));
  char **out = result;
  for (unsigned long i = 0; i < table.ht_size; ++i) {
    if (HASH_VACANT(table.ht_vec[i]))
      continue;
    variable *v = static_cast<variable *>(table.ht_vec[i]);
    // Values from the environment go back exactly as they came, dollar signs and all.
    if (v->recursive && v->origin != o_env && v->origin != o_env_override) {
      char *value = recursively_expand_for_file(v, file);
      *out++ = xstrdup(concat(3, v->name, "=", value));
      free(value);
    } else {
      *out++ = xstrdup(concat(3, v->name, "=", v->value));
    }
  }

  *out = static_cast<char *>(xmalloc(100));
  snprintf(*out, 100, "%s=%u", "MAKELEVEL", makelevel + 1);
  *++out = nullptr;

  hash_free(&table, 0);
  return result;
}
