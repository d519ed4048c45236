// Output destinations: stores a step's result where its output tag says.
// First cut: destinations are recognised but not yet stored.
#include "engine/OutputDestinations.h"

#include "engine/RunLog.h"
#include "engine/RunState.h"

int SaveStepOutput(int slot, int step, const char* result, int length) {
    (void)result;
    (void)length;
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return 0;
    const Step& s = gSlots[slot].steps[step];
    if (!s.output[0]) return 1;
    WriteLog("    WARNING: \"Save Output\" destination \"%s\" is not available yet in this build [Step %d]", s.output,
             step + 1);
    return 1;
}
