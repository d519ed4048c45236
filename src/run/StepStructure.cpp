// Queries on the structure of a slot's steps: which step closes a loop or an IF block, which
// step a label names; and the counter of the innermost open loop of the run.
#include "run/StepStructure.h"

#include "run/RunLog.h"
#include "run/RunState.h"
#include "script/Step.h"
#include "text/TextToolkit.h"

namespace {




// Reads the steps a scan passes over without making their records (a step that has none is
// read from its packed form; see StepTable::PeekHead): action, run_status, options and text.
class StepReader {
public:
    explicit StepReader(const ScriptSlot& slot) : slot_(slot) {}
    const Step& Head(int i) { return slot_.steps.PeekHead(i, scratch_, nullptr, 0, nullptr); }
    // With the step's text; a text too long for the buffer comes from the step's record.
    const Step& WithText(int i) {
        bool cut = false;
        const Step& s = slot_.steps.PeekHead(i, scratch_, text_, sizeof(text_), &cut);
        return cut ? slot_.steps[i] : s;
    }

private:
    const ScriptSlot& slot_;
    Step scratch_;
    char text_[1024];
};

bool Enabled(const Step& s) { return (s.run_status & 3) == 0; }
bool IsLoopStart(const Step& s) { return Has(s.action, "START") && Has(s.action, "LOOP"); }
bool IsNextLoop(const Step& s) { return EqualNoCase(s.action, "NEXT LOOP"); }
bool IsIfStep(const Step& s) { return StartsWithNoCase(s.action, "IF "); }

}  // namespace

int MatchingLoopEnd(int slot, int step) {
    const ScriptSlot& sl = gSlots[slot];
    StepReader steps(sl);
    int depth = 1;
    int i = IsLoopStart(steps.Head(step)) ? step + 1 : step;
    for (; i < sl.stepCount; i++) {
        const Step& s = steps.Head(i);
        if (!Enabled(s)) continue;
        if (IsLoopStart(s)) {
            depth++;
        } else if (IsNextLoop(s)) {
            if (depth == 1) return i;
            depth--;
        }
    }
    return step + 1;
}

int MatchingLoopStart(int slot, int step) {
    const ScriptSlot& sl = gSlots[slot];
    StepReader steps(sl);
    int depth = 1;
    for (int i = step - 1; i >= 0; i--) {
        const Step& s = steps.Head(i);
        if (!Enabled(s)) continue;
        if (IsNextLoop(s)) {
            depth++;
        } else if (IsLoopStart(s)) {
            if (depth == 1) return i;
            depth--;
        }
    }
    return 0;
}

int FindLabelStep(int slot, const char* label) {
    const ScriptSlot& sl = gSlots[slot];
    bool byNumber = StartsWithNoCase(label, "{STEP");
    int number = byNumber ? TextToInt(label + 5) : 0;
    StepReader steps(sl);
    for (int i = 0; i < sl.stepCount; i++) {
        const Step& s = steps.Head(i);
        if (s.run_status & 1) continue;
        if (byNumber) {
            if (i + 1 == number) return i;
        } else if (EqualNoCase(s.action, "Label")) {
            const Step& labelStep = steps.WithText(i);
            if (labelStep.text && EqualNoCase(labelStep.text, label)) return i;
        }
    }
    return -1;
}

double LoopCounter(int slot) {
    if (slot < 0 || slot >= kSlotCount) return 0;
    const LoopStack& l = gRun.perRun.loops[slot];
    return l.startStep[0] ? l.counter[0] : 0;
}

double LoopEndValue(int slot) {
    if (slot < 0 || slot >= kSlotCount) return 0;
    const LoopStack& l = gRun.perRun.loops[slot];
    return l.startStep[0] ? l.endValue[0] : 0;
}

int FindElseOrEndIf(int slot, int step, bool endIfOnly) {
    const ScriptSlot& sl = gSlots[slot];
    StepReader steps(sl);
    int depth = 0;
    for (int i = step + 1; i < sl.stepCount; i++) {
        const Step& s = steps.Head(i);
        if (s.run_status & 1) continue;
        bool isIf = IsIfStep(s);
        if (isIf && !Has(s.options, "ELSE IF") && !Has(s.options, "Quick")) {
            depth++;
        } else if (EqualNoCase(s.action, "END IF")) {
            if (depth > 0) {
                depth--;
                continue;
            }
        }
        if (depth == 0) {
            bool found = EqualNoCase(s.action, "END IF") ||
                         (!endIfOnly && (EqualNoCase(s.action, "ELSE") || (isIf && Has(s.options, "ELSE IF"))));
            if (found) {
                WriteLog("    Jumping to next ELSE/END IF statement: [Step %d]", i + 1);
                return i;
            }
        }
    }
    WriteLog("    WARNING: Matching ELSE/END IF statement not found!");
    return sl.stepCount;
}
