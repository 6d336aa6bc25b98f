// fake_clock.h - the clock the session library's unit tests link in place of
// instr/clock.cpp: its time stands still until a sleep moves it on to the
// moment asked for, so a 3000 ms pause takes no real time and the time it
// would have taken can be read back exactly.
#ifndef FAKE_CLOCK_H
#define FAKE_CLOCK_H

#include <stdint.h>

namespace fakeclock {

// Milliseconds slept since the process started (a forked child carries on
// from its parent's figure).
int64_t slept();

}  // namespace fakeclock

#endif
