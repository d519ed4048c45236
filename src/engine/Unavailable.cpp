// Handlers of categories that this build does not carry yet. Each fails the step with a clear
// reason instead of pretending to succeed; a category's own file replaces its entry here.
#include "engine/Dispatch.h"
#include "engine/RunState.h"

int FailNotAvailable(int slot, int step) {
    SetStepError("The action \"%s\" is not available in this build of the runner.", gSlots[slot].steps[step].action);
    return 0;
}

int RunWindowAction(int slot, int step) { return FailNotAvailable(slot, step); }
int RunKeyboardAction(int slot, int step) { return FailNotAvailable(slot, step); }
int RunMenuAction(int slot, int step) { return FailNotAvailable(slot, step); }
int RunMouseAction(int slot, int step) { return FailNotAvailable(slot, step); }
int RunWaitAction(int slot, int step) { return FailNotAvailable(slot, step); }
int RunPromptAction(int slot, int step) { return FailNotAvailable(slot, step); }
int RunDataAction(int slot, int step) { return FailNotAvailable(slot, step); }
int RunHardwareAction(int slot, int step) { return FailNotAvailable(slot, step); }
