/*
 * velkar - configures and switches on the burst (cycle) mode of a 33220A
 * function generator.
 *
 *   velkar Addr #cyc Trgsou Trgout Angle Phase Period(optional)
 *
 * One straight pass, a function for each step, called by main in order:
 * open the instrument, switch the output and every modulation off, read
 * the frequency and the wave shape, check the arguments against them, send
 * the burst settings and read each one back, then switch burst and output
 * on. Every refusal ends the run through visaclose (exit status 1); a
 * completed run exits with 0.
 *
 * Streams: the usage text, notices, the burst mode read-back and the
 * completion line go to standard error, the other read-backs to standard
 * output.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "instr.h"

/* Work buffer: resource string, commands and error texts built from
 * arguments, and every reply except frequency and function. */
static const size_t kBufSize = 10000;
/* Read limit for replies read into the work buffer. */
static const ViUInt32 kReadLimit = 1000;
/* Reply buffers of their own, with room for rbstr's terminating zero. */
static const ViUInt32 kFreqLimit = 50;
static const ViUInt32 kFuncLimit = 10;

static const char *const kUsage[] = {
    "Hardware: Agilent 33220A.\n",
    "Software Description:",
    " Set & enable burst (cycle) funciton.\n\n",
    "USE FORMAT:\n",
    "velkar Addr #cyc Trgsou Trgout Angle Phase Period(optional)",
    "\n",
    "Addr:    The address of the desired device.\n",
    "            e.g.USB1::1689::869::C020200::0\n",
    "#cyc:    Number of burst cycle. #cyc < Period * Waveform Frequency (Trgsou=INT)\n",
    "            e.g. MAX,MIN,INF,1~50E3.\n",
    "Trgsou:  Choose trigger source.MAN uses prell.exe to send trigger signal.\n",
    "            e.g. INT,EXR,EXF,MAN\n",
    "Trgout:  Trun on trigger output.\n",
    "            e.g. OFF,RISE,FALL\n",
    "Angle:   Desired Phase unit.\n",
    "            e.g. DEG,RAD\n",
    "Phase:   Desired starting Phase.\n",
    "\t         e.g. -360~360(DEG), -2~2(RAD)\n",
    "Period(Optional): Desired burst period ONLY when Trgsouc=INT.\n",
    "                  e.g. MAX,MIN,1E-6~500E0.\n",
};

/* Commands that switch the output and every modulation off and select
 * triggered burst before anything is read from the instrument. */
static const char *const kPrepare[] = {
    "OUTPUT OFF\n",   "AM:STAT OFF\n",   "FM:STAT OFF\n",
    "PM:STAT OFF\n",  "FSK:STAT OFF\n",  "PWM:STAT OFF\n",
    "SWE:STAT OFF\n", "BURS:STAT OFF\n", "PWM:STAT OFF\n",
    "BURST:MODE TRIG\n",
};

/* Keyword test: the first k characters of text equal those of form, case
 * ignored. Nothing after them is looked at; a shorter text never matches. */
static bool kw(const char *text, size_t k, const char *form)
{
    for (size_t i = 0; i < k; i++) {
        if (text[i] == '\0' ||
            toupper((unsigned char)text[i]) != toupper((unsigned char)form[i]))
            return false;
    }
    return true;
}

/* Sends head, arg and a line feed, built in the work buffer. A text that
 * does not fit ends the run with toolong. */
static void sendarg(ViSession vi, char *buf, const char *head, const char *arg,
                    const char *toolong)
{
    int len = snprintf(buf, kBufSize, "%s%s\n", head, arg);
    if (len < 0 || (size_t)len >= kBufSize)
        visaclose(vi, toolong);
    wbstr(vi, buf);
}

/* Writes a query and reads its reply into buf. */
static void query(ViSession vi, const char *q, char *buf, ViUInt32 limit)
{
    wbstr(vi, q);
    rbstr(vi, buf, limit);
}

/* Reads a setting back and prints the reply as read: the line ends with
 * the instrument's own line end. */
static void readback(ViSession vi, char *buf, const char *q, const char *name)
{
    query(vi, q, buf, kReadLimit);
    printf("%s = %s", name, buf);
}

/* Reads a numeric setting back and prints its value in engineering
 * notation. */
static void readnum(ViSession vi, char *buf, const char *q, const char *name)
{
    query(vi, q, buf, kReadLimit);
    printf("%s = %s\n", name, engstr(numval(buf), 8));
}

static void usage(void)
{
    for (size_t i = 0; i < sizeof kUsage / sizeof kUsage[0]; i++)
        fputs(kUsage[i], stderr);
}

/* Opens the resource rsrc; an address written ASRL (upper case only) also
 * gets its serial line set up. */
static ViSession openfg(const char *rsrc, const char *addr)
{
    ViSession vi = opencomm(rsrc, 3000);
    if (strncmp(addr, "ASRL", 4) == 0)
        setrs232(vi, 9600, 8, VI_ASRL_FLOW_RTS_CTS, VI_ASRL_PAR_NONE,
                 VI_ASRL_STOP_ONE);
    return vi;
}

static void prepare(ViSession vi)
{
    for (size_t i = 0; i < sizeof kPrepare / sizeof kPrepare[0]; i++)
        wbstr(vi, kPrepare[i]);
}

/* Reads the wave shape into func (the reply to FUNC?; the one to FUNCTION?
 * before it is not used) and returns the frequency. */
static double readstate(ViSession vi, char *func)
{
    char freq[kFreqLimit + 1];
    query(vi, "FREQUENCY?\n", freq, kFreqLimit);
    query(vi, "FUNCTION?\n", func, kFuncLimit);
    query(vi, "FUNC?\n", func, kFuncLimit);
    return numval(freq);
}

/* NOISE and DC have no burst mode; only upper-case replies are known. */
static void checkfunc(ViSession vi, const char *func)
{
    if (strncmp(func, "NOIS", 4) == 0 || strncmp(func, "DC", 2) == 0)
        visaclose(vi, "velkar does not support NOISE, DC funcitons.\n");
}

/* The burst mode, the one read-back that goes to standard error. */
static void showmode(ViSession vi, char *buf)
{
    query(vi, "BURST:MODE?\n", buf, kReadLimit);
    fprintf(stderr, "BURST MODE = %s", buf);
}

/* With internal triggering the cycle count n must fit the burst period:
 * Period x f (or the default 10 ms x f when no Period is given) must
 * exceed it, the product kept in extended precision. */
static void fitperiod(ViSession vi, char *buf, double n, double f, const char *period)
{
    long double limit = period != NULL ? (long double)numval(period) * f
                                       : 10E-3L * f;
    if (limit > n)
        return;
    snprintf(buf, kBufSize, "Error #cyc input.\nIf Trgsou=INT, 1 >= #cyc < %E\n",
             (double)limit);
    visaclose(vi, buf);
}

/* Cycle count, sent and read back. Sine and square above 6 MHz take INF
 * whatever #cyc says; a number goes out as typed. */
static void setcycles(ViSession vi, char *buf, const char *func, double f,
                      const char *cyc, const char *trgsou, const char *period)
{
    double n = numval(cyc);
    if (kw(func, 1, "S") && f > 6000000.0) {
        fputs("Sin & Square waveforms above 6E6 Hz only #cyc=INF is applicable.\n"
              "Program is applying INF.\n",
              stderr);
        wbstr(vi, "BURST:NCYCLES INF\n");
    } else if (kw(cyc, 2, "MA")) {
        wbstr(vi, "BURST:NCYCLES MAX\n");
    } else if (kw(cyc, 2, "MI")) {
        wbstr(vi, "BURST:NCYCLES MIN\n");
    } else if (kw(cyc, 1, "I")) {
        wbstr(vi, "BURST:NCYCLES INF\n");
    } else if (n < 1 || n > 50000) {
        visaclose(vi, "Error #cyc inputs. e.g. MAX,MIN,INF,1~50E3.\n");
    } else {
        if (kw(trgsou, 1, "I"))
            fitperiod(vi, buf, n, f, period);
        sendarg(vi, buf, "BURST:NCYCLES ", cyc, "Error #cyc input. Too long.\n");
    }
    readnum(vi, buf, "BURST:NCYCLES?\n", "BURST CYCLES");
}

/* Trigger source, and the edge of an external one: the slope goes out
 * before the source, in its short form. */
static void settrigger(ViSession vi, char *buf, const char *trgsou)
{
    bool ext = kw(trgsou, 3, "EXR") || kw(trgsou, 3, "EXF");
    if (kw(trgsou, 1, "I")) {
        wbstr(vi, "TRIGGER:SOURCE IMM\n");
    } else if (kw(trgsou, 1, "M")) {
        wbstr(vi, "TRIGGER:SOURCE BUS\n");
    } else if (ext) {
        wbstr(vi, kw(trgsou, 3, "EXR") ? "TRIGGER:SLOP POS\n" : "TRIGGER:SLOP NEG\n");
        wbstr(vi, "TRIGGER:SOURCE EXT\n");
    } else {
        visaclose(vi, "Error Trgsou inputs. e.g. INT,EXR,EXF,MAN\n");
    }
    readback(vi, buf, "TRIGGER:SOURCE?\n", "TRIGGER SOURCE");
    if (ext)
        readback(vi, buf, "TRIGGER:SLOPE?\n", "TRIGGER EDGE");
}

/* Trigger output: off, or on with a rising or falling edge. */
static void settrigout(ViSession vi, char *buf, const char *trgout)
{
    bool on = kw(trgout, 1, "R") || kw(trgout, 1, "F");
    if (kw(trgout, 1, "O")) {
        wbstr(vi, "OUTPUT:TRIGGER OFF\n");
    } else if (on) {
        wbstr(vi, "OUTPUT:TRIGGER ON\n");
        wbstr(vi, kw(trgout, 1, "R") ? "OUTPUT:TRIGGER:SLOPE POS\n"
                                     : "OUTPUT:TRIGGER:SLOPE NEG\n");
    } else {
        visaclose(vi, "Error Trgout inputs. e.g. OFF,RISE,FALL\n");
    }
    readback(vi, buf, "OUTPUT:TRIGGER?\n", "TRIGGER OUTPUT");
    if (on)
        readback(vi, buf, "OUTPUT:TRIGGER:SLOPE?\n", "TRIGGER OUTPUT SLOPE");
}

/* Phase unit; an unknown one leaves the instrument's unit as it is. */
static void setunit(ViSession vi, char *buf, const char *angle)
{
    if (kw(angle, 1, "D"))
        wbstr(vi, "UNIT:ANGLE DEG\n");
    else if (kw(angle, 1, "R"))
        wbstr(vi, "UNIT:ANGLE RAD\n");
    else
        fputs("Error Angle input. e.g. DEG,RAD\n", stderr);
    readback(vi, buf, "UNIT:ANGLE?\n", "PHASE UNIT");
}

/* Start phase, its range chosen by the first letter of Angle: degrees go
 * out as typed, radians are given in units of pi and sent in radians. */
static void setphase(ViSession vi, char *buf, const char *phase, const char *angle)
{
    double v = numval(phase);
    if (kw(phase, 2, "MA")) {
        wbstr(vi, "BURST:PHASE MAX\n");
    } else if (kw(phase, 2, "MI")) {
        wbstr(vi, "BURST:PHASE MIN\n");
    } else if (kw(angle, 1, "D") && v >= -360 && v <= 360) {
        sendarg(vi, buf, "BURST:PHASE ", phase, "Error Phase input. Too long.\n");
    } else if (kw(angle, 1, "R") && v >= -2 && v <= 2) {
        snprintf(buf, kBufSize, "BURST:PHASE %E\n", (double)((long double)v * 3.14159265));
        wbstr(vi, buf);
    } else {
        visaclose(vi, "Error Phase input. e.g. MAX,MIN, -360~360(DEG), -2~2(RAD)\n");
    }
    readnum(vi, buf, "BURST:PHASE?\n", "START PHASE");
}

/* Burst period, for internal triggering only: it must exceed the burst
 * itself (#cyc as typed, a keyword counting 0) by 200 ns, the bound kept in
 * extended precision. */
static void setperiod(ViSession vi, char *buf, const char *period, const char *cyc,
                      double f)
{
    if (period == NULL) {
        wbstr(vi, "BURST:INTERNAL:PERIOD 10E-3\n");
    } else if (kw(period, 2, "MA")) {
        wbstr(vi, "BURST:INTERNAL:PERIOD MAX\n");
    } else if (kw(period, 2, "MI")) {
        wbstr(vi, "BURST:INTERNAL:PERIOD MIN\n");
    } else {
        double p = numval(period);
        if (p < 1E-6 || p > 500)
            visaclose(vi, "Error Period inputs. e.g. MAX,MIN,1E-6~500E0.\n");
        long double bound = (long double)numval(cyc) / f + 200E-9;
        if (p > bound) {
            sendarg(vi, buf, "BURST:INTERNAL:PERIOD ", period,
                    "Error Period input. Too long.\n");
        } else {
            snprintf(buf, kBufSize,
                     "Period must > %E ((#cyc/Waveform Freq)+200E-9)\n", (double)bound);
            visaclose(vi, buf);
        }
    }
    readnum(vi, buf, "BURST:INTERNAL:PERIOD?\n", "BURST PERIOD");
}

static void enable(ViSession vi, char *buf)
{
    wbstr(vi, "BURS:STAT ON\n");
    readback(vi, buf, "BURS:STAT?\n", "BURST");
    wbstr(vi, "OUTPUT ON\n");
    readback(vi, buf, "OUTPUT?\n", "OUTPUT");
    wbstr(vi, "*WAI\n");
}

int main(int argc, char *argv[])
{
    char *buf = (char *)malloc(kBufSize);
    if (buf == NULL) {
        fputs("velkar: cannot obtain the 10000-byte work buffer.\n", stderr);
        return 1;
    }
    if (argc != 7 && argc != 8) {
        usage();
        free(buf);
        return 1;
    }
    const char *addr = argv[1], *cyc = argv[2], *trgsou = argv[3];
    const char *trgout = argv[4], *angle = argv[5], *phase = argv[6];
    const char *period = argc == 8 ? argv[7] : NULL;

    int len = snprintf(buf, kBufSize, "%s::INSTR", addr);
    if (len < 0 || (size_t)len >= kBufSize) {
        fputs("Error Addr input. Too long.\n", stderr);
        free(buf);
        return 1;
    }
    ViSession vi = openfg(buf, addr);
    prepare(vi);
    char func[kFuncLimit + 1];
    double f = readstate(vi, func);
    checkfunc(vi, func);
    showmode(vi, buf);
    setcycles(vi, buf, func, f, cyc, trgsou, period);
    settrigger(vi, buf, trgsou);
    settrigout(vi, buf, trgout);
    setunit(vi, buf, angle);
    setphase(vi, buf, phase, angle);
    if (kw(trgsou, 1, "I"))
        setperiod(vi, buf, period, cyc, f);
    enable(vi, buf);

    free(buf);
    fputs("\nProgram Completed Successfully.\n", stderr);
    viClose(vi);
    viClose(defaultRM);
    return 0;
}
