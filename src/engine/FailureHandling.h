// Failure handling: what happens after a step handler returned 0.
#pragma once

// Decides the step that follows a failed step (retry, continue, jump) and returns its index;
// a negative answer ends the run.
int HandleStepFailure(int slot, int step);
