// Output destinations: where a step's result goes (variable, clipboard, file, ...).
#pragma once

// Stores `result` (`length` bytes, -1 = zero-terminated) in the step's output destination.
// Returns 1 on success, 0 on failure (reason in StepErrorText), -1 when the user cancelled.
int SaveStepOutput(int slot, int step, const char* result, int length = -1);

// 1..9 for a name that is exactly a digit 1..9 in braces ("{3}": a memory variable), else 0.
int MemoryVariableIndex(const char* name);
