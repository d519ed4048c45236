// Failure handling: decides what follows a step whose handler reported failure.
// First cut: "Ignore" continues with the next step; every other mode ends the run.
#include "engine/FailureHandling.h"

#include "engine/RunLog.h"
#include "engine/RunState.h"
#include "text/TextToolkit.h"

int HandleStepFailure(int slot, int step) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return -1;
    Step& s = gSlots[slot].steps[step];
    s.run_result = kResultFailed;
    WriteLog("    Failure Mode: %s", s.fail_mode[0] ? s.fail_mode : "(no failure mode selected)");
    if (FindTextNoCase(s.fail_mode, "IGNORE")) {
        s.run_result = kResultIgnored;
        return step + 1;
    }
    WriteLog("RUN FAILED");
    return -1;
}
