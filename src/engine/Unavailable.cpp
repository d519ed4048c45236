// The failure of an action that this build does not carry: the step fails with a clear reason
// instead of pretending to succeed.
#include "run/Dispatch.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "text/TextToolkit.h"

int FailNotAvailable(int slot, int step) {
    SetStepError("The action \"%s\" is not available in this build of the runner.", gSlots[slot].steps[step].action);
    return 0;
}

// Category 1 and categories without a handler: logged and taken as success.
int RunUnknownAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    char line[160];
    FormatText(line, sizeof(line), "Unknown Action (%d) \"%s\"", s.category, s.action);
    WriteLog("    %s", line);
    return 1;
}

// Internet actions exist in the catalog, but the runner carries none of them out.
int RunInternetAction(int slot, int step) {
    SetStepError("Internet actions are not available in the runner.");
    return 0;
}
