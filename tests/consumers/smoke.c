/* smoke.c - a user's C99 program against the installed library: talks to a
 * 33220A (each resource named on the command line, SIM::33220A::INSTR
 * when none is) with the formatted calls, as test programs do:
 *   viPrintf a setting, viQueryf it back as a number, *IDN? read with %t;
 *   a definite-length block of 16-bit numbers formatted with %hb (its bytes
 *   checked) and scanned back with %#hb;
 *   a trigger (viAssertTrigger) taken without an error;
 *   the status byte: an error queued shows as bit 2, *CLS clears it.
 * Socket sessions (names ending in ::SOCKET) read to the line feed.
 * A failed step prints the resource, the call and the library's
 * description of its status, and the program ends with 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <visa.h>

static ViSession rm = VI_NULL;
static const char *where = "";

static void check(ViStatus st, const char *call) {
  if (st >= VI_SUCCESS) return;
  ViChar desc[256] = "";
  viStatusDesc(rm, st, desc);
  fprintf(stderr, "%s: %s: 0x%08lX %s\n", where, call, (unsigned long)(ViUInt32)st, desc);
  exit(1);
}

static void expect(int ok, const char *what) {
  if (ok) return;
  fprintf(stderr, "%s: %s\n", where, what);
  exit(1);
}

/* A definite-length block both ways through the session's formatter. */
static void block(ViSession vi) {
  const ViUInt16 out[3] = {0x0102, 0x4142, 0x7F20};
  static const unsigned char wire[] = "#16\x01\x02\x41\x42\x7F\x20";
  ViByte buf[64];
  ViUInt16 back[8] = {0};
  long count = 8;

  check(viSPrintf(vi, buf, "%3hb", out), "viSPrintf %hb");
  expect(memcmp(buf, wire, sizeof wire) == 0, "%hb: not #16 and six big-endian bytes");
  check(viSScanf(vi, buf, "%#hb", &count, back), "viSScanf %#hb");
  expect(count == 3 && memcmp(back, out, sizeof out) == 0, "%#hb: the block did not come back");
}

static void talk(ViSession vi) {
  ViReal64 freq = 0;
  ViChar idn[256] = "";
  ViUInt16 stb = 0;

  check(viPrintf(vi, "*CLS;FREQ %.1f\n", 1234.5), "viPrintf FREQ");
  check(viQueryf(vi, "FREQ?\n", "%lf", &freq), "viQueryf FREQ?");
  expect(freq == 1234.5, "FREQ? did not answer 1234.5");
  check(viQueryf(vi, "%s\n", "%t", "*IDN?", idn), "viQueryf *IDN?");
  expect(strncmp(idn, "Agilent Technologies,33220A,", 28) == 0, "*IDN? gave no 33220A");
  printf("%s: *IDN? %s", where, idn);

  block(vi);

  check(viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT), "viAssertTrigger");
  check(viQueryf(vi, "SYST:ERR?\n", "%t", idn), "viQueryf SYST:ERR?");
  expect(strncmp(idn, "+0,", 3) == 0, "the trigger left an error");

  check(viPrintf(vi, "NO:SUCH:COMMAND\n"), "viPrintf NO:SUCH:COMMAND");
  check(viReadSTB(vi, &stb), "viReadSTB");
  expect((stb & 0x04) != 0, "the status byte does not show the error queued");
  check(viPrintf(vi, "*CLS\n"), "viPrintf *CLS");
  check(viReadSTB(vi, &stb), "viReadSTB");
  expect((stb & 0x04) == 0, "the status byte still shows an error after *CLS");
}

int main(int argc, char **argv) {
  static const char *const sim[] = {"", "SIM::33220A::INSTR"};
  const char *const *names = (const char *const *)argv;
  if (argc < 2) {
    argc = 2;
    names = sim;
  }
  check(viOpenDefaultRM(&rm), "viOpenDefaultRM");
  for (int i = 1; i < argc; ++i) {
    ViSession vi = VI_NULL;
    size_t len = strlen(names[i]);
    where = names[i];
    check(viOpen(rm, names[i], VI_NULL, 5000, &vi), "viOpen");
    if (len >= 8 && strcmp(names[i] + len - 8, "::SOCKET") == 0) {
      check(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), "viSetAttribute TERMCHAR_EN");
      check(viSetAttribute(vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), "viSetAttribute IO_PROT");
    }
    talk(vi);
    check(viClose(vi), "viClose");
  }
  check(viClose(rm), "viClose");
  return 0;
}
