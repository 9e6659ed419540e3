// SIGINT, SIGTERM and SIGHUP as a request to stop, handled by the program
// and not inside the signal handler: the handler only writes the signal's
// number into a pipe (a self-pipe), and a thread of its own reads it there
// and calls the program's stop function, which hands the request to the
// user-interface thread. The stitching application installs it at start-up
// so that Ctrl+C, a SIGTERM or the hang-up of its terminal or session ends
// its helper programs and removes its shared memory and temporary files
// before it exits. A SIGHUP that was ignored when the program started (nohup)
// stays ignored.
#pragma once

#include <functional>

namespace utilkit {

// Installs the handlers and starts the watching thread; `onStop` runs on
// that thread with the signal's number, once: a second signal of any of
// the kinds ends the program at once, as if nothing were installed, in case the
// orderly stop hangs. False when the handlers or the thread cannot be set up
// (nothing is changed then), or when a watch is already installed.
bool WatchStopSignals(std::function<void(int signal)> onStop);

// Ends the watching thread and restores the handlers found at install time.
void StopWatchingStopSignals();

// True once a stop signal has arrived (any thread, the handler included):
// long loops can end early and failures during the stop need no message.
bool StopSignalReceived();

}  // namespace utilkit
