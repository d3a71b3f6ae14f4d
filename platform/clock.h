// The clock of the progress table.
//
// An instant is a day count as a double, the way the run time keeps dates,
// with millisecond resolution.  It is read from a monotonic clock rather than
// the wall clock, so that a clock change during a run (time synchronisation,
// summer time) cannot change or negate the times shown; only differences of
// instants mean anything.
#pragma once

namespace platform {

using Instant = double;

Instant Now();

}  // namespace platform
