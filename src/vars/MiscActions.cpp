// Category 16 "System": comments and the variable and setting actions. The action is chosen by
// case-insensitive parts of its name, in a fixed order; the first hit decides.
#include "engine/Dispatch.h"
#include "engine/RunState.h"
#include "text/TextToolkit.h"

int RunMiscAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    // A comment does nothing; it is the most frequent step of all, so it is tested first.
    if (FindTextNoCase(s.action, "Comment")) return 1;
    return FailNotAvailable(slot, step);
}
