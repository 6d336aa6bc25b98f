// clock.h - the library's one source of time: a monotonic millisecond clock
// and a sleep until a moment on it. mwait (and through it every pause of the
// status line and the read retries) uses nothing else.
//
// clock.cpp is the real source and is linked by the programs. A test build
// links another file defining these two functions in its place (the unit
// tests' fake clock, whose sleeps only move its time on), so no test waits
// out a real pause and the programs carry no hook a caller could misuse.
#ifndef INSTR_CLOCK_H
#define INSTR_CLOCK_H

#include <stdint.h>

/* Milliseconds on a monotonic clock (any origin). */
int64_t nowms(void);
/* Returns once nowms() has reached when; at once if it already has. Sleeps:
   never reads the clock in a loop. */
void sleepuntil(int64_t when);

#endif
