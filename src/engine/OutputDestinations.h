// Output destinations: where a step's result goes (variable, clipboard, file, ...).
#pragma once

// Stores `result` (`length` bytes, -1 = zero-terminated) in the step's output destination.
// Returns 1 on success, 0 on failure (reason in StepErrorText), -1 when the user cancelled.
int SaveStepOutput(int slot, int step, const char* result, int length = -1);
