/*
 * Prints the text from greeting() and a newline, then returns 0.
 */
#include <stdio.h>

#include "greet.h"

int main(void) {
  puts(greeting());
  return 0;
}
