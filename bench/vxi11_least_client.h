/* vxi11_least_client.h - the least VXI-11 client, the bench's baseline. */
#ifndef VXI11_LEAST_CLIENT_H
#define VXI11_LEAST_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int fd;
  uint32_t lid;
} lc_link;

/* Portmapper GETPORT, connect, create_link "inst0". 0, or -1. */
int lc_open(const char *ipv4, lc_link *link);
/* One device_write with END. 0, or -1. */
int lc_write(lc_link *link, const void *data, uint32_t n);
/* One device_read of at most max bytes into out: the bytes, or -1. */
long lc_read(lc_link *link, void *out, uint32_t max);
/* device_read asking for all that is still wanted, until END or total,
 * written to path through buf: the bytes, or -1. */
long lc_read_to_file(lc_link *link, const char *path, uint32_t total, void *buf, size_t bufSize);
/* destroy_link, then close. */
void lc_close(lc_link *link);

#ifdef __cplusplus
}
#endif

#endif
