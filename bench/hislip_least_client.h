/* hislip_least_client.h - the least HiSLIP client (synchronized mode) and the
 * least raw-TCP client, the bench's baselines. */
#ifndef HISLIP_LEAST_CLIENT_H
#define HISLIP_LEAST_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int sync, async;
  uint32_t id; /* the next message id */
} hl_session;

/* Initialize "hislip0" and AsyncInitialize on port: 0, or -1. */
int hl_open(const char *ipv4, uint16_t port, hl_session *s);
/* One DataEND carrying data: 0, or -1. */
int hl_write(hl_session *s, const void *data, size_t n);
/* Data/DataEND messages until DataEND, their payloads into out (at most
 * max): the bytes, or -1. */
long hl_read(hl_session *s, void *out, size_t max);
/* The same, written to path through buf: the bytes, or -1. */
long hl_read_to_file(hl_session *s, const char *path, void *buf, size_t bufSize);
void hl_close(hl_session *s);

/* Raw TCP: connect; a line written; exactly total bytes read to path. */
int raw_open(const char *ipv4, uint16_t port);
long raw_query_to_file(int fd, const char *line, const char *path, size_t total, void *buf,
                       size_t bufSize);

#ifdef __cplusplus
}
#endif

#endif
