// Handlers of categories that this build does not carry yet. Each fails the step with a clear
// reason instead of pretending to succeed; a category's own file replaces its entry here.
#include "desktop/Playback.h"
#include "engine/Dispatch.h"
#include "engine/RunState.h"
#include "text/TextToolkit.h"

int FailNotAvailable(int slot, int step) {
    SetStepError("The action \"%s\" is not available in this build of the runner.", gSlots[slot].steps[step].action);
    return 0;
}

int RunExcelAction(int slot, int step) { return FailNotAvailable(slot, step); }
// Of the hardware actions only the playback of recordings is built so far.
int RunHardwareAction(int slot, int step) {
    if (FindTextNoCase(gSlots[slot].steps[step].action, "Recording")) return PlayRecording(slot, step);
    return FailNotAvailable(slot, step);
}
