/* The least C client that makes velkar's exchange over VXI-11: the same 31
 * commands and 12 replies as minimal_velkar_client.c, through the bench's
 * least VXI-11 client (portmapper, create_link, one device_write a command,
 * one device_read a reply, destroy_link; blocking reads, no poll). The
 * baseline that a velkar run over the LAN is measured against. */
#include <string.h>

#include "velkar_exchange.h"
#include "vxi11_least_client.h"

int main(int argc, char **argv) {
  lc_link link;
  char buf[256];
  unsigned i;
  if (argc != 2) return 2;
  if (lc_open(argv[1], &link) != 0) return 1;
  for (i = 0; i < VELKAR_CMDS; i++) {
    size_t len = strlen(kVelkarCmds[i]);
    if (lc_write(&link, kVelkarCmds[i], (uint32_t)len) != 0) return 1;
    if (kVelkarCmds[i][len - 2] == '?' && lc_read(&link, buf, sizeof buf) < 0) return 1;
  }
  lc_close(&link);
  return 0;
}
