// default.cpp: the built-in knowledge installed before (and, for pattern rules, after) the
// makefiles are read, so that makefiles can see, use and override all of it.
#include "default.h"

#include <cstring>
#include <string>

#include "commands.h"
#include "dep.h"
#include "filedef.h"
#include "make.h"
#include "read.h"
#include "rule.h"
#include "strcache.h"
#include "variable.h"

// The known suffixes, in the order the suffix rules are converted and the data base shows
// them. A suffix rule only counts when both of its suffixes are listed here.
static const char default_suffixes[] =
    ".out .a .ln .o .c .cc .C .cpp .p .f .F .m .r .y .l .ym .yl .s .S .mod .sym .def .h .info "
    ".dvi .tex .texinfo .texi .txinfo .w .ch .web .sh .elc .el";

// The built-in pattern rules, tried in this order after those of the makefiles.
static const pspec default_pattern_rules[] = {
    {"(%)", "%", "$(AR) $(ARFLAGS) $@ $<"},
    // The target is removed first so that a read-only copy can be replaced.
    {"%.out", "%", "@rm -f $@ \n cp $< $@"},
    {"%.c", "%.w %.ch", "$(CTANGLE) $^ $@"},
    {"%.tex", "%.w %.ch", "$(CWEAVE) $^ $@"},
    {nullptr, nullptr, nullptr},
};

// The built-in terminal rules: they fetch a file from a version-control archive that must
// already exist; no rule is searched to make the archive itself.
static const pspec default_terminal_rules[] = {
    {"%", "%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%", "$(CHECKOUT,v)"},
    {"%", "s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
    {"%", "SCCS/s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
    {nullptr, nullptr, nullptr},
};

// A built-in suffix rule or default variable: a name and its text.
struct name_text {
  const char *name;
  const char *text;
};

// The built-in suffix rules (target name, recipe). They become pattern rules only when the
// makefiles leave both suffixes known.
static const name_text default_suffix_rules[] = {
    {".o", "$(LINK.o) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".s", "$(LINK.s) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".S", "$(LINK.S) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".c", "$(LINK.c) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cc", "$(LINK.cc) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".C", "$(LINK.C) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cpp", "$(LINK.cpp) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".f", "$(LINK.f) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".m", "$(LINK.m) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".p", "$(LINK.p) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".F", "$(LINK.F) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".r", "$(LINK.r) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".mod", "$(COMPILE.mod) -o $@ -e $@ $^"},

    {".def.sym", "$(COMPILE.def) -o $@ $<"},

    {".sh", "cat $< >$@ \n chmod a+x $@"},

    {".s.o", "$(COMPILE.s) -o $@ $<"},
    {".S.o", "$(COMPILE.S) -o $@ $<"},
    {".c.o", "$(COMPILE.c) $(OUTPUT_OPTION) $<"},
    {".cc.o", "$(COMPILE.cc) $(OUTPUT_OPTION) $<"},
    {".C.o", "$(COMPILE.C) $(OUTPUT_OPTION) $<"},
    {".cpp.o", "$(COMPILE.cpp) $(OUTPUT_OPTION) $<"},
    {".f.o", "$(COMPILE.f) $(OUTPUT_OPTION) $<"},
    {".m.o", "$(COMPILE.m) $(OUTPUT_OPTION) $<"},
    {".p.o", "$(COMPILE.p) $(OUTPUT_OPTION) $<"},
    {".F.o", "$(COMPILE.F) $(OUTPUT_OPTION) $<"},
    {".r.o", "$(COMPILE.r) $(OUTPUT_OPTION) $<"},
    {".mod.o", "$(COMPILE.mod) -o $@ $<"},

    {".c.ln", "$(LINT.c) -C$* $<"},
    {".y.ln", "$(YACC.y) $< \n $(LINT.c) -C$* y.tab.c \n $(RM) y.tab.c"},
    {".l.ln", "@$(RM) $*.c\n $(LEX.l) $< > $*.c\n$(LINT.c) -i $*.c -o $@\n $(RM) $*.c"},

    {".y.c", "$(YACC.y) $< \n mv -f y.tab.c $@"},
    {".l.c", "@$(RM) $@ \n $(LEX.l) $< > $@"},
    {".ym.m", "$(YACC.m) $< \n mv -f y.tab.c $@"},
    {".lm.m", "@$(RM) $@ \n $(LEX.m) $< > $@"},

    {".F.f", "$(PREPROCESS.F) $(OUTPUT_OPTION) $<"},
    {".r.f", "$(PREPROCESS.r) $(OUTPUT_OPTION) $<"},

    {".l.r", "$(LEX.l) $< > $@ \n mv -f lex.yy.r $@"},

    {".S.s", "$(PREPROCESS.S) $< > $@"},

    {".texinfo.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},
    {".texi.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},
    {".txinfo.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},

    {".tex.dvi", "$(TEX) $<"},

    {".texinfo.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},
    {".texi.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},
    {".txinfo.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},

    {".w.c", "$(CTANGLE) $< - $@"},  // "-": no change file
    {".web.p", "$(TANGLE) $<"},
    {".w.tex", "$(CWEAVE) $< - $@"},
    {".web.tex", "$(WEAVE) $<"},

    {nullptr, nullptr},
};

// The default variables. All are recursive, so redefining CC also changes COMPILE.c, LINK.c
// and every other command built on it.
static const name_text default_variables[] = {
    {"AR", "ar"},
    {"ARFLAGS", "rv"},
    {"AS", "as"},
    {"CC", "cc"},
    {"CXX", "g++"},
    {"OBJC", "cc"},

    // "+": the checkout runs even under -n, so that the rest of the run sees the file; a
    // file already there is left alone.
    {"CHECKOUT,v", "+$(if $(wildcard $@),,$(CO) $(COFLAGS) $< $@)"},

    {"CO", "co"},
    {"COFLAGS", ""},
    {"CPP", "$(CC) -E"},
    {"FC", "f77"},
    // The old name of the Fortran compiler and its flags, for makefiles that still use it.
    {"F77", "$(FC)"},
    {"F77FLAGS", "$(FFLAGS)"},
    {"GET", "get"},
    {"LD", "ld"},
    {"LEX", "lex"},
    {"LINT", "lint"},
    {"M2C", "m2c"},
    {"PC", "pc"},
    {"YACC", "yacc"},
    {"MAKEINFO", "makeinfo"},
    {"TEX", "tex"},
    {"TEXI2DVI", "texi2dvi"},
    {"WEAVE", "weave"},
    {"CWEAVE", "cweave"},
    {"TANGLE", "tangle"},
    {"CTANGLE", "ctangle"},

    {"RM", "rm -f"},

    {"LINK.o", "$(CC) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"COMPILE.C", "$(COMPILE.cc)"},
    {"COMPILE.cpp", "$(COMPILE.cc)"},
    {"LINK.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.C", "$(LINK.cc)"},
    {"LINK.cpp", "$(LINK.cc)"},
    {"YACC.y", "$(YACC) $(YFLAGS)"},
    {"LEX.l", "$(LEX) $(LFLAGS) -t"},
    {"YACC.m", "$(YACC) $(YFLAGS)"},
    {"LEX.m", "$(LEX) $(LFLAGS) -t"},
    {"COMPILE.f", "$(FC) $(FFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.f", "$(FC) $(FFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.r", "$(FC) $(FFLAGS) $(RFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.def", "$(M2C) $(M2FLAGS) $(DEFFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.mod", "$(M2C) $(M2FLAGS) $(MODFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.s", "$(CC) $(ASFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.s", "$(AS) $(ASFLAGS) $(TARGET_MACH)"},
    {"LINK.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(TARGET_MACH) -c"},
    {"PREPROCESS.S", "$(CC) -E $(CPPFLAGS)"},
    {"PREPROCESS.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -F"},
    {"PREPROCESS.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -F"},
    {"LINT.c", "$(LINT) $(LINTFLAGS) $(CPPFLAGS) $(TARGET_ARCH)"},

    // Some compilers cannot be told where to put their output; a makefile empties this.
    {"OUTPUT_OPTION", "-o $@"},

    // How the prerequisite -lNAME is looked for: shared libraries before static ones.
    {".LIBPATTERNS", "lib%.so lib%.a"},

    {nullptr, nullptr},
};

void set_default_suffixes() {
  suffix_file = enter_file(strcache_add(".SUFFIXES"));

  if (no_builtin_rules_flag) {
    define_variable("SUFFIXES", 8, "", o_default, 0);
    return;
  }

  // The parser unquotes in place, so it works on a private copy.
  std::string text = default_suffixes;
  char *cursor = text.data();
  dep *suffixes = parse_file_seq<dep>(&cursor, 0, nullptr, 0);
  suffix_file->deps = enter_prereqs(suffixes, nullptr);
  define_variable("SUFFIXES", 8, default_suffixes, o_default, 0);
}

void install_default_suffix_rules() {
  if (no_builtin_rules_flag)
    return;

  for (const name_text *s = default_suffix_rules; s->name != nullptr; ++s) {
    file *f = enter_file(strcache_add(s->name));
    // A rule the makefiles have already written stays; built-ins never replace anything.
    if (f->cmds != nullptr)
      continue;
    f->cmds = static_cast<commands *>(xcalloc(sizeof(commands)));
    f->cmds->commands = xstrdup(s->text);
  }
}

void install_default_implicit_rules() {
  if (no_builtin_rules_flag)
    return;

  for (const pspec *p = default_pattern_rules; p->target != nullptr; ++p)
    install_pattern_rule(p, 0);
  for (const pspec *p = default_terminal_rules; p->target != nullptr; ++p)
    install_pattern_rule(p, 1);
}

void define_default_variables() {
  if (no_builtin_variables_flag)
    return;

  for (const name_text *v = default_variables; v->name != nullptr; ++v)
    define_variable(v->name, static_cast<unsigned int>(strlen(v->name)), v->text, o_default, 1);
}
