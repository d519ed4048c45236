// Environment variables of the runner's process, the user and the machine.
#pragma once

// Sets the environment variable `name` (every "%" removed, at most 255 characters) to `value`
// for the runner's process and as the machine-wide and the user's value; an empty value removes
// it from all three. The change is then broadcast to the top-level windows. Returns the result
// of the process's own change (1 or 0, the system error code kept as the last error).
int SetEnvironmentVar(const char* name, const char* value);
