// Flow control (category 13 "Loops & Flow"): labels, jumps, subroutines, loops, run repeats and
// the Exit actions.
#pragma once

// The category handler itself is declared in run/Dispatch.h (RunFlowAction).

// Index of the NEXT LOOP that closes the loop started at `step` (or the innermost loop around
// `step` when it is no loop start); `step` + 1 when there is none.
int MatchingLoopEnd(int slot, int step);
// Index of the loop start that a NEXT LOOP at `step` returns to; 0 when there is none.
int MatchingLoopStart(int slot, int step);
// Index of the step a label names ("{STEP n}" or the text of a "Label" step); -1 when none.
int FindLabelStep(int slot, const char* label);
// Counter of the slot's innermost open loop (For value or pass number); 0 without a loop.
double LoopCounter(int slot);
// End value of the slot's innermost open loop; 0 without a loop.
double LoopEndValue(int slot);
// Frees the list buffers of the Files, Folders and Process loops and the Dataset copies.
void FreeLoopBuffers();
