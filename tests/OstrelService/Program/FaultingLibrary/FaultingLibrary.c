/* A whole shared library of this machine that kills whoever maps it with
   SIGBUS, as one damaged within its loaded pages does. */
#include <signal.h>

__attribute__((constructor)) static void faultAsItLoads(void) { raise(SIGBUS); }
