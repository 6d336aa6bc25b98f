/* The least C client that makes velkar's exchange over HiSLIP: the same 31
 * commands and 12 replies as minimal_velkar_client.c, through the bench's
 * least HiSLIP client (two connections and the handshake, one DataEND a
 * command, the reply's Data/DataEND read with blocking reads, no poll). The
 * baseline that a velkar run over HiSLIP is measured against. */
#include <string.h>

#include "hislip_least_client.h"
#include "velkar_exchange.h"

int main(int argc, char **argv) {
  hl_session s;
  char buf[256];
  unsigned i;
  if (argc != 2) return 2;
  if (hl_open(argv[1], 4880, &s) != 0) return 1;
  for (i = 0; i < VELKAR_CMDS; i++) {
    size_t len = strlen(kVelkarCmds[i]);
    if (hl_write(&s, kVelkarCmds[i], len) != 0) return 1;
    if (kVelkarCmds[i][len - 2] == '?' && hl_read(&s, buf, sizeof buf) < 0) return 1;
  }
  hl_close(&s);
  return 0;
}
