// kmake_main.cpp: the process entry point. The driver itself lives in main.cpp, inside
// the core library, so that the unit tests can link every module.
#include "make.h"

int main(int argc, char **argv, char **envp) {
  return make_main(argc, argv, envp);
}
