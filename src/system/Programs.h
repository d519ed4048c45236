// Starting programs: the chain of ways to start a command line, the optional wait for its exit
// code with a time limit, and the process being waited for (so that the end of a run or of the
// runner can end it).
#pragma once
#include <windows.h>
#include <cstddef>

// Results of StartProgram besides 1 (started, no wait) and an exit code (with a wait).
constexpr int kStartTimedOut = -12348;  // still running after the time limit
constexpr int kStartFailed = -12349;    // could not be started by any method
constexpr int kStartNotWaited = -12350; // started by the shell, which gave no process to wait for

// Starts `command` shown normally or hidden. `waitMs`: 0 = do not wait, negative = wait without
// a time limit, positive = wait at most that long (plus half a second). `log`: write failures to
// the run log. Returns 1, the exit code, kStartTimedOut, kStartFailed or, with a wait,
// kStartNotWaited (0 when out of memory).
int StartProgram(const char* command, bool visible, int waitMs, bool log);

// Takes the process that StartProgram is waiting for (none when no wait lasts) and terminates it
// when it is still running. The caller closes the returned handle once the waiting thread can no
// longer use it (after the run thread has ended).
HANDLE EndWaitedProcess();

// Appends `text` to `out` as one command-line argument: in quotes, with inner quotes and the
// backslashes before them escaped, so the started program reads back exactly `text`. A text
// that is already one quoted argument ("C:\a b.txt") is appended as it stands. Returns 0 (and
// appends nothing) when `out` has no room.
int AppendArgument(char* out, size_t size, const char* text);
