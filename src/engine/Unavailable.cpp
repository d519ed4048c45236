// The failure of an action that this build does not carry: the step fails with a clear reason
// instead of pretending to succeed.
#include "run/Dispatch.h"
#include "run/RunState.h"

int FailNotAvailable(int slot, int step) {
    SetStepError("The action \"%s\" is not available in this build of the runner.", gSlots[slot].steps[step].action);
    return 0;
}

