// The program's clocks, read in one place.
//
// Now(): the clock of the progress table.  An instant is a day count as a
// double, the way the run time keeps dates, with millisecond resolution.  It
// is read from a monotonic clock rather than the wall clock, so that a clock
// change during a run (time synchronisation, summer time) cannot change or
// negate the times shown; only differences of instants mean anything.
//
// MonotonicSeconds(): seconds on the same monotonic clock (CLOCK_MONOTONIC),
// to the nanosecond, for spans, bounds and deadlines; never set back.
//
// WallSeconds(): seconds since 1970 (CLOCK_REALTIME), for the times a person
// or a file reads: the start of a test, a log line's time, a state record.
// It may jump; no span is measured with it.
#pragma once

namespace platform {

using Instant = double;

Instant Now();

double MonotonicSeconds();

double WallSeconds();

// WallSeconds cut to whole milliseconds: the time a metrics file stamps a
// run with (a value that reads the same in every file written of it).
double WallSecondsToTheMillisecond();

}  // namespace platform
