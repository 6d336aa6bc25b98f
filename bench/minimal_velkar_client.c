/* The least C client that makes velkar's serial exchange (a 5-cycle burst,
 * internal trigger, default period): open the line raw at 9600 8N1 with
 * RTS/CTS, write the 37 commands and read the 12 replies, each to its line
 * feed, waiting in poll() as a careful client would. The baseline that a
 * full velkar run over a serial line is measured against. */
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "velkar_exchange.h"

static int fd;

/* Reads one reply, up to its line feed; 0 when it came. */
static int reply(void) {
  char buf[256];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    ssize_t n;
    if (poll(&p, 1, 3000) != 1) return 1;
    n = read(fd, buf, sizeof buf);
    if (n <= 0) return 1;
    if (memchr(buf, '\n', (size_t)n)) return 0;
  }
}

int main(int argc, char **argv) {
  struct termios t;
  unsigned i;
  if (argc != 2) return 2;
  fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0 || tcgetattr(fd, &t) != 0) return 1;
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  t.c_cflag |= CLOCAL | CREAD | CRTSCTS;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return 1;
  for (i = 0; i < VELKAR_CMDS; i++) {
    size_t len = strlen(kVelkarCmds[i]);
    if (write(fd, kVelkarCmds[i], len) < 0) return 1;
    if (kVelkarCmds[i][len - 2] == '?' && reply() != 0) return 1;
  }
  return close(fd) != 0;
}
