/*
 * Returns GREETING from greeting.h, so callers need only greet.h.
 */
#include "greet.h"

#include "greeting.h"

const char *greeting(void) { return GREETING; }
