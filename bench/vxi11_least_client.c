/* The least C client making the VXI-11 calls that a query and a block read
 * make: blocking sockets, TCP_NODELAY, one send per call, its own few lines
 * of XDR, replies read straight into the caller's buffer, no checks beyond
 * what keeps it in step. The baseline the VISA library is measured against
 * (vxi11_bench.cpp); it trusts its peer, the library does not. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vxi11_least_client.h"

static uint32_t g_xid = 1;

static unsigned char *put32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
  return p + 4;
}

static uint32_t get32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static int readAll(int fd, void *buf, size_t n) {
  unsigned char *p = buf;
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return -1;
    p += r;
    n -= (size_t)r;
  }
  return 0;
}

/* Record mark and call header with AUTH_NONE; returns the end. */
static unsigned char *callHeader(unsigned char *p, uint32_t prog, uint32_t vers, uint32_t proc) {
  p = put32(p + 4, g_xid++);
  p = put32(p, 0);
  p = put32(p, 2);
  p = put32(p, prog);
  p = put32(p, vers);
  p = put32(p, proc);
  p = put32(p, 0);
  p = put32(p, 0);
  p = put32(p, 0);
  return put32(p, 0);
}

static int sendCall(int fd, unsigned char *start, unsigned char *end) {
  put32(start, 0x80000000u | (uint32_t)(end - start - 4));
  return send(fd, start, (size_t)(end - start), 0) == end - start ? 0 : -1;
}

/* Reads a reply's mark and its 24-byte header; returns the results' length. */
static long replyHeader(int fd) {
  unsigned char h[28];
  if (readAll(fd, h, sizeof h) != 0) return -1;
  return (long)(get32(h) & 0x7FFFFFFFu) - 24;
}

static int connectTo(uint32_t ip, uint16_t port) {
  struct sockaddr_in a;
  int one = 1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = ip;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int lc_open(const char *ipv4, lc_link *link) {
  unsigned char buf[128], *p;
  uint32_t ip;
  int pm;
  if (inet_pton(AF_INET, ipv4, &ip) != 1) return -1;
  pm = connectTo(ip, 111);
  if (pm < 0) return -1;
  p = callHeader(buf, 100000, 2, 3);
  p = put32(p, 0x0607AF);
  p = put32(p, 1);
  p = put32(p, 6);
  p = put32(p, 0);
  if (sendCall(pm, buf, p) != 0 || replyHeader(pm) != 4 || readAll(pm, buf, 4) != 0) {
    close(pm);
    return -1;
  }
  close(pm);
  link->fd = connectTo(ip, (uint16_t)get32(buf));
  if (link->fd < 0) return -1;
  p = callHeader(buf, 0x0607AF, 1, 10);
  p = put32(p, 1);
  p = put32(p, 0);
  p = put32(p, 0);
  p = put32(p, 5);
  memcpy(p, "inst0\0\0\0", 8);
  p += 8;
  if (sendCall(link->fd, buf, p) != 0 || replyHeader(link->fd) != 16 ||
      readAll(link->fd, buf, 16) != 0 || get32(buf) != 0)
    return -1;
  link->lid = get32(buf + 4);
  return 0;
}

int lc_write(lc_link *link, const void *data, uint32_t n) {
  unsigned char buf[1024], *p;
  if (n > sizeof buf - 80) return -1;
  p = callHeader(buf, 0x0607AF, 1, 11);
  p = put32(p, link->lid);
  p = put32(p, 2000);
  p = put32(p, 0);
  p = put32(p, 8);
  p = put32(p, n);
  memcpy(p, data, n);
  p += n;
  while ((p - buf) % 4) *p++ = 0;
  if (sendCall(link->fd, buf, p) != 0 || replyHeader(link->fd) != 8 ||
      readAll(link->fd, buf, 8) != 0 || get32(buf) != 0)
    return -1;
  return 0;
}

/* One device_read asking for want bytes; the data goes to out (or, when
 * fd >= 0, to that file through buf). Returns the bytes and sets *end. */
static long readOnce(lc_link *link, uint32_t want, unsigned char *out, size_t outMax, int file,
                     int *end) {
  unsigned char buf[64], *p;
  uint32_t n, left;
  p = callHeader(buf, 0x0607AF, 1, 12);
  p = put32(p, link->lid);
  p = put32(p, want);
  p = put32(p, 2000);
  p = put32(p, 0);
  p = put32(p, 0);
  p = put32(p, 0x0A);
  if (sendCall(link->fd, buf, p) != 0 || replyHeader(link->fd) < 12 ||
      readAll(link->fd, buf, 12) != 0 || get32(buf) != 0)
    return -1;
  *end = (get32(buf + 4) & 4) != 0;
  n = get32(buf + 8);
  for (left = n; left > 0;) {
    uint32_t k = left < outMax ? left : (uint32_t)outMax;
    if (readAll(link->fd, out, k) != 0) return -1;
    if (file >= 0 && write(file, out, k) != (ssize_t)k) return -1;
    left -= k;
  }
  if (n % 4 && readAll(link->fd, buf, 4 - n % 4) != 0) return -1;
  return n;
}

long lc_read(lc_link *link, void *out, uint32_t max) {
  int end = 0;
  return readOnce(link, max, out, max, -1, &end);
}

long lc_read_to_file(lc_link *link, const char *path, uint32_t total, void *buf, size_t bufSize) {
  long got = 0;
  int end = 0;
  int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return -1;
  while (!end && (uint32_t)got < total) {
    long n = readOnce(link, total - (uint32_t)got, buf, bufSize, file, &end);
    if (n < 0) {
      got = -1;
      break;
    }
    got += n;
  }
  close(file);
  return got;
}

void lc_close(lc_link *link) {
  unsigned char buf[64], *p = callHeader(buf, 0x0607AF, 1, 23);
  p = put32(p, link->lid);
  if (sendCall(link->fd, buf, p) == 0 && replyHeader(link->fd) == 4) readAll(link->fd, buf, 4);
  close(link->fd);
}
