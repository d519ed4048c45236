// The step record and the script slots.
#pragma once
#include <cstdint>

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

constexpr int kSlotCount = 8;
constexpr int kMaxSteps = 100000;

struct ScriptSlot {
    char fileName[260];
    int stepCount;
    Step* steps;  // heap block grown with ResizeBuffer
    char preamble[260];
};

extern ScriptSlot gSlots[kSlotCount];

// Frees the step array and the step texts of a slot and empties it.
void FreeSlot(int slot);
