// The console status line (spinner, msg, clrmsg) and the delay behind it.
// The spinner phase and the longest message length are process-wide and
// never reset, so every sequence runs in a fresh child process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "fake_clock.h"
#include "instr.h"

namespace {

std::string blanks(size_t n) { return std::string(n, ' '); }

// Rewrites carriage returns and line feeds as visible escapes, so a failed comparison shows where
// each redraw starts; every other byte passes through unchanged.
std::string printable(const std::string &s) {
    std::string r;
    for (char ch : s) {
        if (ch == '\r') r += "\\r";
        else if (ch == '\n') r += "\\n";
        else r += ch;
    }
    return r;
}

// One run in its own child: a label for failure messages, the calls to make, and the exact bytes
// standard error must hold afterwards.
struct Sequence {
    const char *what;
    std::function<void()> body;
    std::string err;
};

TEST(StatusLine, WritesExactBytesFromAFreshProcess) {
    const std::string text100(100, 'T');
    const std::string text76(76, 'u');
    const std::string text77(77, 's');
    const std::vector<Sequence> cases = {
        {"tickle 0, -1, 50 (one step each), 201 (two steps), 1: the phase wraps after 4",
         [] { tickle(0); tickle(-1); tickle(50); tickle(201); tickle(1); },
         "\r|\r/\r-\r\\\r|\r/"},
        {"msg abc, x, empty: padded to the longest text plus one",
         [] { msg("abc"); msg("x"); msg(""); },
         "\r| abc " "\r/ x   " "\r- " + blanks(4)},
        {"msg of 100 characters is cut at 77; later texts are padded to 77; clrmsg "
         "resets neither the padding nor the spinner",
         [&] { msg(text100.c_str()); msg("x"); clrmsg(); msg("ab"); },
         "\r| " + text100.substr(0, 77) + "\r/ x" + blanks(76) + "\r" + blanks(79) +
             "\r- ab" + blanks(75)},
        {"msg of 76 characters ends in one blank; 77 characters fill the line",
         [&] { msg(text76.c_str()); msg(text77.c_str()); },
         "\r| " + text76 + " " + "\r/ " + text77},
        {"control characters are written as they are; nothing ends the line",
         [] { msg("\nFailure\n"); },
         "\r| \nFailure\n "},
        {"clrmsg alone: a carriage return and 79 blanks", [] { clrmsg(); },
         "\r" + blanks(79)},
    };

    // runChildren starts each body in a fresh process, so every sequence begins with the spinner
    // phase and the longest message length at their start values; the loop below pairs results[i]
    // with cases[i], so it relies on the results coming back in that order.
    std::vector<std::function<void()>> bodies;
    for (const Sequence &c : cases) bodies.push_back(c.body);
    std::vector<ChildResult> results = runChildren(bodies);
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(0, results[i].status) << cases[i].what;
        // The status line writes only to standard error, so standard output must stay empty.
        EXPECT_EQ("", results[i].out) << cases[i].what;
        EXPECT_EQ(printable(cases[i].err), printable(results[i].err)) << cases[i].what;
    }
}

// mwait runs on the fake clock (fake_clock.h): the time it sleeps is exact.
TEST(Mwait, ReturnsAtOnceForZeroOneAndNegative) {
    // Zero, one and negative times, down to a large negative one, must sleep nothing at all on the
    // fake clock.
    for (int ms : {0, 1, -100, -2147483}) {
        int64_t before = fakeclock::slept();
        mwait(ms);
        EXPECT_EQ(fakeclock::slept() - before, 0) << "mwait(" << ms << ")";
    }
}

TEST(Mwait, EndsOneTickBeforeTheTarget) {
    // Each wait stops a tick short: mwait(30) sleeps 29, and mwait(2) sleeps 1.
    for (int ms : {2, 30, 3000, 2147483}) {
        int64_t before = fakeclock::slept();
        mwait(ms);
        EXPECT_EQ(fakeclock::slept() - before, ms - 1) << "mwait(" << ms << ")";
    }
}

TEST(Mwait, TickleWaitsEachStep) {
    // 1000 ms: five steps of 200 ms, each ending a tick early; 50: one step.
    ChildResult r = runChild([] {
        int64_t before = fakeclock::slept();
        tickle(1000);
        // The fake clock's total lives in the child, so the numbers go out on standard output for
        // the parent to compare.
        printf("%lld ", (long long)(fakeclock::slept() - before));
        before = fakeclock::slept();
        tickle(50);
        printf("%lld", (long long)(fakeclock::slept() - before));
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "995 49");
    EXPECT_EQ(r.err, "\r|\r/\r-\r\\\r|\r/");
}

}  // namespace
