/* startup_client.c - the least program using the VISA library: opens the
 * default resource manager and closes it. Built twice, linked statically
 * (startup_client_static) and against libvisa.so.0
 * (startup_client_shared): full_run_bench times whole runs of each. */
#include "visa.h"

int main(void) {
  ViSession rm = VI_NULL;
  if (viOpenDefaultRM(&rm) != VI_SUCCESS) return 1;
  return viClose(rm) == VI_SUCCESS ? 0 : 1;
}
