/* N ordinary exchanges on one session and nothing else: a query written
 * ("FREQ?\n") and its reply read, with no event enabled and no lock taken.
 * syscalls.sh runs it with N = 0 and N = 100 on each interface: the
 * difference, divided by 100, is what one exchange costs in system calls. */
#include <stdio.h>
#include <stdlib.h>

#include "visa.h"

int main(int argc, char **argv) {
  ViSession rm = VI_NULL, vi = VI_NULL;
  ViUInt32 n = 0;
  ViByte reply[256];
  long count, i;
  if (argc != 3) {
    fprintf(stderr, "usage: exchange_client ADDR N\n");
    return 2;
  }
  count = strtol(argv[2], NULL, 10);
  if (viOpenDefaultRM(&rm) < VI_SUCCESS) return 1;
  if (viOpen(rm, argv[1], VI_NULL, 2000, &vi) < VI_SUCCESS ||
      viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE) < VI_SUCCESS)
    return 1;
  for (i = 0; i < count; ++i)
    if (viWrite(vi, (ViConstBuf) "FREQ?\n", 6, &n) < VI_SUCCESS ||
        viRead(vi, reply, sizeof reply, &n) < VI_SUCCESS)
      return 1;
  viClose(rm);
  return 0;
}
