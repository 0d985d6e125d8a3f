#pragma once

// Waits that end by the order in which the event loop runs its work, not by how fast the machine
// is: for the checks that something did NOT happen after an event.

#include <chrono>

namespace tovrin::testsupport {

// Runs what is already on its way: each turn queues a marker behind the posted events and
// zero-delay timers there are and waits until it ran, so work they queue in turn is run as well,
// up to `turns` deep. Deferred deletions are carried out after each turn.
void settleTurns(int turns = 10);

// Waits until a timer of `delay`, started now on Qt's timers, has fired: by then every Qt timer
// that was due before it has fired too, however slowly the machine got there.
void waitPastQtTimers(std::chrono::milliseconds delay);

}  // namespace tovrin::testsupport
