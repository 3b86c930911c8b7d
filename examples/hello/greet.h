#ifndef GREET_H
#define GREET_H

/* The text the program prints. */
const char *greeting(void);

#endif
