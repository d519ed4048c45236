// System variables: names in braces such as "{TODAY}" or "{window_x}" replaced by values of the
// machine, the desktop, the clock and the running script (pass 9 of the expansion).
#pragma once

// Replaces the system variable names in `*buffer`, a heap text from ResizeBuffer that may be
// grown (and so replaced) as values are inserted. `slot` and `step` are those given to the
// expansion. Returns 1 when the text changed, 0 when it is unchanged, -1 when memory ran out
// (`*buffer` is then freed and null).
int ExpandSystemVariables(char** buffer, int slot, int step);
