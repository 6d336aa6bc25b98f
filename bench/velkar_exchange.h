/* velkar_exchange.h - velkar's exchange with a 33220A (a 5-cycle burst,
 * internal trigger, default period): the 31 commands in order; those ending
 * in '?' are answered by one reply line. Shared by the least clients that
 * make it over a serial line and over VXI-11. */
#ifndef VELKAR_EXCHANGE_H
#define VELKAR_EXCHANGE_H

static const char *const kVelkarCmds[] = {
    "OUTPUT OFF\n", "AM:STAT OFF\n", "FM:STAT OFF\n", "PM:STAT OFF\n", "FSK:STAT OFF\n",
    "PWM:STAT OFF\n", "SWE:STAT OFF\n", "BURS:STAT OFF\n", "PWM:STAT OFF\n",
    "BURST:MODE TRIG\n", "FREQUENCY?\n", "FUNCTION?\n", "FUNC?\n", "BURST:MODE?\n",
    "BURST:NCYCLES 5\n", "BURST:NCYCLES?\n", "TRIGGER:SOURCE IMM\n", "TRIGGER:SOURCE?\n",
    "OUTPUT:TRIGGER OFF\n", "OUTPUT:TRIGGER?\n", "UNIT:ANGLE DEG\n", "UNIT:ANGLE?\n",
    "BURST:PHASE 0\n", "BURST:PHASE?\n", "BURST:INTERNAL:PERIOD 10E-3\n",
    "BURST:INTERNAL:PERIOD?\n", "BURS:STAT ON\n", "BURS:STAT?\n", "OUTPUT ON\n", "OUTPUT?\n",
    "*WAI\n"};
#define VELKAR_CMDS (sizeof kVelkarCmds / sizeof kVelkarCmds[0])

#endif
