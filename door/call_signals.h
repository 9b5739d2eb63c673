// Signals during a call: a hang-up (SIGHUP from the BBS or the caller's pseudo-terminal), and
// SIGTERM, SIGINT, SIGQUIT from whoever runs the door, end the call at once. A handler only
// notes the signal and wakes the door's wait through a self-pipe; the door then ends in its own
// time, keeping the answers. SIGPIPE is ignored from then on, so that a write to a closed socket
// fails rather than ending the process.
#pragma once

namespace door {

// Throws std::system_error when the wake pipe cannot be made. Only one call at a time.
void ArmCallSignals();
// Puts back the handlers found before (SIGPIPE's stays ignored) and closes the pipe.
void DisarmCallSignals();

// The read end of the self-pipe, for the door's poll, and a way to empty it.
int CallWakeDescriptor();
void DrainCallWake();

// The signal that ended the call, 0 while none has.
int EndingSignal();

}  // namespace door
