// The step record and the script slots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct Step {
    char action[64];
    int32_t category;
    int32_t ActionId;
    int32_t run_status;  // bit 0 skip, bit 1 breakpoint
    int32_t indents;
    char* text;     // heap text, max(length + 1, 4096) bytes
    char* comment;  // heap text, max(length + 1, 4096) bytes
    char options[260];
    char timeout[260];
    char data[260];
    char value1[260];
    char value2[260];
    char value3[260];
    char value4[260];
    char value5[260];
    char value6[260];
    char value7[260];
    char value8[260];
    char custom[260];
    char output[64];
    char output_option[260];
    uint8_t saves_output;
    char fail_mode[64];
    char fail_option[260];
    int32_t fail_snapshot;
    int32_t fail_log;
    uint8_t can_fail;
    int32_t grid_text_column;
    uint8_t run_result;  // 0 not run, 1 running, 2 succeeded, 3 failed, 4 failed and ignored / false IF
    int32_t run_attempts;
    int32_t embedded_ids[8];
};

// value1..value8 by number (1..8).
inline char* StepValue(Step& step, int n) {
    static char (Step::*const kValues[])[260] = {&Step::value1, &Step::value2, &Step::value3, &Step::value4,
                                                 &Step::value5, &Step::value6, &Step::value7, &Step::value8};
    return step.*kValues[n - 1];
}

enum RunResult : uint8_t { kResultNone = 0, kResultRunning = 1, kResultSuccess = 2, kResultFailed = 3, kResultIgnored = 4 };

// A step decoded for reading, reused from one step to the next (see StepTable::Read): only the
// bytes the previous step wrote are cleared, and its texts live in `texts`.
struct StepScratch {
    Step step = {};
    std::vector<char> texts;
    std::vector<uint32_t> written;  // offset and length of each run the last decode wrote
};

constexpr int kSlotCount = 8;
constexpr int kMaxSteps = 100000;

// The steps of a slot. The loader keeps each step packed (the non-zero bytes of its record and
// its texts: a short step takes tens of bytes instead of a record of nearly 4 KB) and the full
// record of a step is made the first time something asks for it. A record stays where it is
// until the run thread lets it go (Release, when the run moves on from the step) or the slot is
// freed, so a reference to it remains valid while steps are read anywhere else; inserting steps
// moves no record either. Records may be made from two threads at once (the run thread and a
// handler run on the window thread): the first one made wins.
class StepTable {
public:
    Step& operator[](int i) const {
        if (plain_) return plain_[i];
        Step* record = __atomic_load_n(&records_[i], __ATOMIC_ACQUIRE);
        return record ? *record : Unpack(i);
    }
    explicit operator bool() const { return plain_ || records_; }
    // Reads step `i` without making its record: the record when it exists, else the packed step
    // decoded into `scratch`, whose text and comment then point to `texts` (two halves of
    // `textsSize` bytes, each text cut to fit). For reading many steps that never ran.
    const Step& Peek(int i, Step& scratch, char* texts, size_t textsSize) const;
    // The head of a step's record (the fields up to `options`: action, category, ActionId,
    // run_status, indents, options) and its text, for scans over many steps: the record when it
    // exists, else only the head of `scratch` is filled from the packed step, its text points to
    // `text` (cut to `textSize` bytes with its terminator; null when the step has none, or when
    // `text` is null) and the rest of `scratch` is left as it was. `textCut` (may be null) tells
    // whether the text did not fit.
    const Step& PeekHead(int i, Step& scratch, char* text, size_t textSize, bool* textCut) const;
    static constexpr size_t kHeadBytes = offsetof(Step, timeout);

    // Reads step `i` without making its record, its texts whole: the record when it exists,
    // else the packed step decoded into `scratch`, valid until the next Read into it. For a
    // reader passing over every step of a script that does not run (the script checker).
    const Step& Read(int i, StepScratch& scratch) const;

    // Room for `count` steps in all; the steps already held stay. Returns false when out of memory.
    bool Reserve(int count);
    // Packs a copy of `step` (its texts included; the caller keeps `step`) as the next step.
    bool Append(const Step& step);
    // Moves the steps [middle, last) before the steps [first, middle), as std::rotate does.
    void Rotate(int first, int middle, int last);
    // Number of packed steps held (0 for an adopted array).
    int Count() const { return count_; }
    // Clears the run result and attempts of the first `stepCount` steps. Only steps that have a
    // record or had one are touched: a step still packed has never run.
    void ResetRunState(int stepCount);
    // Lets the record of step `i` go when nothing but its run result and attempts differs from
    // the packed step; those two are kept beside the packed step and come back with the next
    // record made. A record that a handler changed otherwise stays. Only the run thread calls
    // this, for the step it has just left: no other thread holds a reference to that record
    // then (handlers on the window thread run while the run thread waits for them).
    void Release(int i);
    // Frees the records, their texts and the packed steps, and empties the table. An adopted
    // array stays its owner's.
    void Free();
    // Uses a contiguous array of records owned by the caller (tests build slots this way). What
    // the table held is forgotten, not freed: the caller freed it or keeps a copy of the slot.
    void Adopt(Step* records) {
        *this = StepTable();
        plain_ = records;
    }
    Step* Adopted() const { return plain_; }

private:
    struct Block;
    // The run state of a step whose record was let go.
    struct RunMark {
        int32_t attempts;
        uint8_t result;
        uint8_t saved;  // 1: overrides what the packed step holds
    };
    Step& Unpack(int i) const;
    uint8_t* Allocate(size_t size);

    // Plain data only, so that a slot can be copied and cleared as a whole.
    Step* plain_;
    Step** records_;
    const uint8_t** packed_;
    RunMark* marks_;
    int count_;
    int capacity_;
    Block* blocks_;
};

struct ScriptSlot {
    char fileName[260];
    int stepCount;
    StepTable steps;
    char preamble[260];
};

extern ScriptSlot gSlots[kSlotCount];

// Frees the step array and the step texts of a slot and empties it.
void FreeSlot(int slot);
