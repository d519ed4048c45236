// Queries on the structure of a slot's steps and the run's open blocks: matching loop starts and
// ends, ELSE / END IF, labels, and the counter of the innermost open loop.
#pragma once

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
// Index of the ELSE, ELSE IF or END IF (only END IF when `endIfOnly`) that belongs to the IF
// block around `step`; the step count when there is none.
int FindElseOrEndIf(int slot, int step, bool endIfOnly);
