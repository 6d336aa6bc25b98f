/* hislip_least_client.c - the least HiSLIP client: two connections, the
 * three handshake messages, then DataEND out and Data/DataEND in, with
 * blocking sockets and no time-outs. And the least raw-TCP client. */
#include "hislip_least_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

enum { INITIALIZE = 0, DATA = 6, DATA_END = 7, ASYNC_MAX_SIZE = 15, ASYNC_INITIALIZE = 17 };

/* Opens a blocking TCP connection to a dotted IPv4 address: the descriptor, or -1 when connect
   fails. TCP_NODELAY is set first so that each small message leaves at once rather than waiting to
   be merged with the next. */
static int connect_to(const char *ipv4, uint16_t port) {
  struct sockaddr_in a;
  int one = 1, fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ipv4, &a.sin_addr);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* Builds the 16-byte header: "HS", the type, the control code, then param in 4 bytes and len in 8,
   each most significant byte first. For example, param 0x01010000 gives bytes 4 to 7 of 01 01 00
   00. */
static void header(unsigned char *h, int type, int control, uint32_t param, uint64_t len) {
  int i;
  h[0] = 'H';
  h[1] = 'S';
  h[2] = (unsigned char)type;
  h[3] = (unsigned char)control;
  for (i = 0; i < 4; i++) h[4 + i] = (unsigned char)(param >> (24 - 8 * i));
  for (i = 0; i < 8; i++) h[8 + i] = (unsigned char)(len >> (56 - 8 * i));
}

/* Loops because a stream read may return fewer bytes than asked for. End of file or an error (r <=
   0) gives -1, and whatever was already read is lost. */
static int read_all(int fd, void *p, size_t n) {
  size_t at = 0;
  while (at < n) {
    ssize_t r = read(fd, (char *)p + at, n - at);
    if (r <= 0) return -1;
    at += (size_t)r;
  }
  return 0;
}

/* Header and payload go out in one writev, so they leave together. Only a complete write counts as
   success: a short write gives -1 and is not retried. With n == 0 only the header vector is
   passed. */
static int send_msg(int fd, int type, int control, uint32_t param, const void *data, size_t n) {
  unsigned char h[16];
  struct iovec iov[2];
  header(h, type, control, param, n);
  iov[0].iov_base = h;
  iov[0].iov_len = 16;
  iov[1].iov_base = (void *)data;
  iov[1].iov_len = n;
  return writev(fd, iov, n ? 2 : 1) == (ssize_t)(16 + n) ? 0 : -1;
}

/* A header: its type, and its payload length in *len. */
static int recv_header(int fd, uint64_t *len) {
  unsigned char h[16];
  int i;
  if (read_all(fd, h, 16) != 0 || h[0] != 'H' || h[1] != 'S') return -1;
  *len = 0;
  /* The payload length, assembled most significant byte first from header bytes 8 to 15. */
  for (i = 0; i < 8; i++) *len = *len << 8 | h[8 + i];
  /* The type byte comes back as 0 to 255, so callers can tell it apart from the -1 of a failed
     read or a bad prefix. */
  return h[2];
}

int hl_open(const char *ipv4, uint16_t port, hl_session *s) {
  unsigned char h[16], size[8] = {0, 0, 0, 0, 0, 0x10, 0, 0}; /* 1 MiB */
  uint64_t len;
  uint16_t session;
  s->sync = connect_to(ipv4, port);
  s->async = -1;
  s->id = 0xFFFFFF00u;
  if (s->sync < 0 || send_msg(s->sync, INITIALIZE, 0, 0x01010000u, "hislip0", 7) != 0 ||
      read_all(s->sync, h, 16) != 0)
    return -1;
  /* The session id is bytes 6 and 7 of the Initialize reply's header, which are the low 16 bits of
     its parameter. The asynchronous connection must present this id, so it can only be opened
     afterwards. */
  session = (uint16_t)(h[6] << 8 | h[7]);
  s->async = connect_to(ipv4, port);
  /* The AsyncMaximumMessageSize reply must carry exactly 8 bytes, and they overwrite size. The
     other two reply headers are read whole but not checked. */
  if (s->async < 0 || send_msg(s->async, ASYNC_INITIALIZE, 0, session, NULL, 0) != 0 ||
      read_all(s->async, h, 16) != 0 ||
      send_msg(s->async, ASYNC_MAX_SIZE, 0, 0, size, 8) != 0 ||
      recv_header(s->async, &len) < 0 || len != 8 || read_all(s->async, size, 8) != 0)
    return -1;
  return 0;
}

int hl_write(hl_session *s, const void *data, size_t n) {
  const int st = send_msg(s->sync, DATA_END, 0, s->id, data, n);
  /* The id moves on by 2 for each message, even when the send failed. */
  s->id += 2;
  return st;
}

long hl_read(hl_session *s, void *out, size_t max) {
  size_t got = 0;
  for (;;) {
    uint64_t len;
    const int type = recv_header(s->sync, &len);
    /* len > max - got keeps every piece inside out. got never exceeds max, so the subtraction
       cannot wrap. A message of any other type ends the read with -1. */
    if ((type != DATA && type != DATA_END) || len > max - got ||
        read_all(s->sync, (char *)out + got, (size_t)len) != 0)
      return -1;
    got += (size_t)len;
    if (type == DATA_END) return (long)got;
  }
}

/* Truncates path on each call. If open fails, the loop never runs, type stays DATA and the result
   is -1. */
long hl_read_to_file(hl_session *s, const char *path, void *buf, size_t bufSize) {
  long total = 0;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int type = DATA;
  while (fd >= 0 && type == DATA) {
    uint64_t len;
    type = recv_header(s->sync, &len);
    if (type != DATA && type != DATA_END) break;
    while (len > 0) {
      /* Reads at most bufSize at a time: a 16 MiB payload through a 1 MiB buffer takes at least 16
         reads and 16 file writes. */
      const size_t n = len < bufSize ? (size_t)len : bufSize;
      const ssize_t r = read(s->sync, buf, n);
      if (r <= 0 || write(fd, buf, (size_t)r) != r) {
        close(fd);
        return -1;
      }
      len -= (uint64_t)r;
      total += r;
    }
  }
  if (fd >= 0) close(fd);
  return type == DATA_END ? total : -1;
}

void hl_close(hl_session *s) {
  /* hl_open sets async to -1 before connecting, so hl_close may follow an hl_open that failed at
     either connection. */
  if (s->async >= 0) close(s->async);
  if (s->sync >= 0) close(s->sync);
}

int raw_open(const char *ipv4, uint16_t port) { return connect_to(ipv4, port); }

/* The line goes out in one write. Reading then continues until exactly total bytes have reached
   the file; an end of file, an error or a short file write stops early and gives -1. */
long raw_query_to_file(int fd, const char *line, const char *path, size_t total, void *buf,
                       size_t bufSize) {
  size_t got = 0;
  const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0 || write(fd, line, strlen(line)) != (ssize_t)strlen(line)) return -1;
  while (got < total) {
    /* Never asks for more than is still owed: with total 16 MiB, bufSize 1 MiB and 15.5 MiB
       already read, want is 0.5 MiB. */
    const size_t want = total - got < bufSize ? total - got : bufSize;
    const ssize_t r = read(fd, buf, want);
    if (r <= 0 || write(out, buf, (size_t)r) != r) break;
    got += (size_t)r;
  }
  close(out);
  return got == total ? (long)got : -1;
}
