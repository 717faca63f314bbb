/*
 * Defines the timing log category; its QtInfoMsg threshold silences debug output by default.
 */
#include "PimoMac/support/ProcessClock.h"

Q_LOGGING_CATEGORY(pimoPerf, "pimo.perf", QtInfoMsg)
