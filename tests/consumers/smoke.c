/* smoke.c - a user's program against the installed library, in C99: opens
 * the simulated 33220A and asks it *IDN? with viWrite and viRead. Built
 * with the installed headers and library only (pkg-config or the CMake
 * package). A failed step prints the call and the library's description of
 * its status, and the program ends with 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <visa.h>

static ViSession rm = VI_NULL;

static void check(ViStatus st, const char *call) {
  if (st >= VI_SUCCESS) return;
  ViChar desc[256] = "";
  viStatusDesc(rm, st, desc);
  fprintf(stderr, "%s: 0x%08lX %s\n", call, (unsigned long)(ViUInt32)st, desc);
  exit(1);
}

int main(void) {
  ViSession vi = VI_NULL;
  ViChar reply[256];
  ViUInt32 count = 0;

  check(viOpenDefaultRM(&rm), "viOpenDefaultRM");
  check(viOpen(rm, "SIM::33220A::INSTR", VI_NULL, 2000, &vi), "viOpen");

  check(viWrite(vi, (ViConstBuf) "*IDN?\n", 6, &count), "viWrite");
  check(viRead(vi, (ViPBuf)reply, sizeof reply - 1, &count), "viRead");
  reply[count] = '\0';
  printf("*IDN? %s", reply);
  if (strstr(reply, "33220A") == NULL) {
    fprintf(stderr, "*IDN? gave no 33220A\n");
    return 1;
  }

  check(viClose(vi), "viClose");
  check(viClose(rm), "viClose");
  return 0;
}
