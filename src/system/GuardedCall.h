// Calls into foreign code (a DLL function named by a script) with pointer-sized arguments, so
// that a fault inside the function or a function that removes the wrong number of arguments
// from the stack does not take the runner down.
#pragma once
#include <windows.h>

constexpr int kGuardedCallMaxArguments = 12;

struct GuardedCallResult {
    INT_PTR value = 0;       // the function's return value (undefined after a fault)
    DWORD lastError = 0;     // the thread's last-error code right after the call
    DWORD faultCode = 0;     // exception code when the function faulted, else 0
    void* faultAddress = nullptr;
    int stackShift = 0;      // 32-bit only: bytes the function removed beyond (or short of) what it was given
};

// Calls `function` with `count` (0..12) arguments, with the C convention (the caller removes the
// arguments) or the standard Windows convention (the function does); on 64-bit both are the
// same. Returns 1 when the function returned, 0 when it faulted (faultCode and faultAddress say
// how) or the count is out of range.
int GuardedCall(FARPROC function, const INT_PTR* args, int count, bool cdeclConvention, GuardedCallResult* result);

// The name of a fault code for messages ("access violation", ...).
const char* FaultName(DWORD code);
