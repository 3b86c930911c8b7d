// ar.h: archive members as targets. A name `archive(member)' stands for one member of an
// archive library; the file table keeps such names whole, and asks here what they mean.
#pragma once

#include <ctime>

// 1 when NAME has the form `archive(member)', else 0. The form `lib((entry))' is fatal.
int ar_name(const char *name);
// Splits the member reference NAME: *ARNAME gets a new copy of NAME cut at its first `(',
// *MEMNAME points into that copy, at the member without its final `)'. Freeing *ARNAME
// frees both.
void ar_parse_name(const char *name, char **arname, char **memname);
// The date of the member NAME in its archive's header; -1 when the archive is missing or no
// valid archive, or the member cannot be found there.
std::time_t ar_member_date(const char *name);
// Sets the date of the member NAME inside its archive (-t): 0 on success, 1 after reporting
// why not.
int ar_touch(const char *name);
// The members of the archive ARNAME whose names match MEMBER_PATTERN, as zeroed T records
// (`nameseq' or `dep') named `ARNAME(member)' through the string cache, in sorted order.
// Null when the pattern holds no wildcard (the archive is not read then) or nothing matches.
template <typename T> T *ar_glob(const char *arname, const char *member_pattern);
