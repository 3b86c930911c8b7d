// default.h: what the program knows without any makefile: the known suffixes, the built-in
// suffix and pattern rules, and the default variables their recipes use.
#pragma once

// Enters `.SUFFIXES' as `suffix_file' with the known suffixes as its prerequisites (none
// under -r) and defines SUFFIXES to match; before the makefiles are read.
void set_default_suffixes();
// Gives every built-in suffix rule's target its recipe unless it has one (nothing under
// -r); the entries are not targets, so a makefile rule replaces the recipe silently.
void install_default_suffix_rules();
// Adds the built-in pattern rules, then the terminal ones; none under -r, and none that
// would replace a rule already listed. After the suffix rules have been converted.
void install_default_implicit_rules();
// Defines the default variables in the current (global) set with origin o_default;
// nothing under -R.
void define_default_variables();
