// Guarded calls of foreign functions, in plain C++.
//
// One typed call per argument count: the arguments are pointer-sized integers, and the function
// pointer is cast to a function type of that many such parameters with the chosen convention
// (on 64-bit Windows both conventions are the one register convention, so the two casts are
// the same call).
//
// Wrong argument counts (32-bit): a standard-convention function removes its own arguments from
// the stack, so a function that expects more or fewer arguments than it was given returns with
// the stack pointer moved. The calling function below allocates stack space dynamically, which
// forces the compiler to give it a frame pointer and to restore the stack pointer from that frame
// pointer on the way out; nothing between the call and the return depends on the moved stack
// pointer. A pad of the runner's own stack above the outgoing arguments keeps a function that
// reads more arguments than it was given inside memory that belongs to this call, and gives one
// that removes too many somewhere harmless to leave the stack pointer (the compiled code was
// checked: the epilogue is "lea esp,[ebp-12]; pop ebx; pop esi; pop edi; pop ebp; ret"). Two
// small allocations around the call measure how far the stack pointer moved.
//
// Faults (access violation, illegal instruction, division by zero, stack overflow, ...): a
// vectored exception handler sees them first. When the faulting thread is inside a guarded
// call, the handler continues the thread in a small function on the pad's stack that jumps
// back to the guarded call (__builtin_longjmp: no unwinding through the foreign frames), which
// reports the fault. Only processor faults are taken: software exceptions (C++ exceptions, RPC
// errors, debug output) pass to the handlers of the called code as usual.
// The 32-bit thread-information read (fs:[0]) of the platform header trips the compiler's array
// bounds check; the read itself is the documented way to reach the thread's exception list.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <windows.h>
#pragma GCC diagnostic pop

#include "system/GuardedCall.h"

#include <cstring>
#include <utility>

namespace {

using Arg = INT_PTR;
template <size_t>
using ArgOf = Arg;

constexpr size_t kPadBytes = 4096;

template <size_t... I>
__attribute__((always_inline)) inline Arg CallStandard(FARPROC function, const Arg* a, std::index_sequence<I...>) {
    using Function = Arg(__stdcall*)(ArgOf<I>...);
    return reinterpret_cast<Function>(function)(a[I]...);
}

template <size_t... I>
__attribute__((always_inline)) inline Arg CallC(FARPROC function, const Arg* a, std::index_sequence<I...>) {
    using Function = Arg(__cdecl*)(ArgOf<I>...);
    return reinterpret_cast<Function>(function)(a[I]...);
}

template <size_t N>
__attribute__((always_inline)) inline Arg CallWith(FARPROC function, const Arg* a, bool cdeclConvention) {
    return cdeclConvention ? CallC(function, a, std::make_index_sequence<N>())
                           : CallStandard(function, a, std::make_index_sequence<N>());
}

// The state of one guarded call, on the calling thread's stack.
struct GuardFrame {
    void* jump[5];       // __builtin_setjmp buffer
    char* resumeStack;   // where the thread goes on after a fault
    volatile LONG armed;
    DWORD code;
    void* address;
};

DWORD gGuardSlot = TLS_OUT_OF_INDEXES;  // thread-local slot: the thread's current GuardFrame

bool IsProcessorFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
        return true;
    default:
        return false;
    }
}

// Runs on the pad's stack after a fault and goes back into GuardedCall.
[[noreturn]] __attribute__((noinline)) void LeaveFaultedCall() {
    GuardFrame* frame = (GuardFrame*)TlsGetValue(gGuardSlot);
    __builtin_longjmp(frame->jump, 1);
}

LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
    DWORD saved = GetLastError();
    GuardFrame* frame = (GuardFrame*)TlsGetValue(gGuardSlot);
    SetLastError(saved);
    if (!frame || !frame->armed || !IsProcessorFault(info->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    frame->armed = 0;
    frame->code = info->ExceptionRecord->ExceptionCode;
    frame->address = info->ExceptionRecord->ExceptionAddress;
    // Continue as if LeaveFaultedCall had just been called, on an aligned stack.
    UINT_PTR stack = (UINT_PTR)frame->resumeStack & ~(UINT_PTR)15;
    CONTEXT* context = info->ContextRecord;
#ifdef _WIN64
    context->Rsp = stack - sizeof(void*);
    context->Rip = (DWORD64)(UINT_PTR)&LeaveFaultedCall;
#else
    context->Esp = (DWORD)(stack - sizeof(void*));
    context->Eip = (DWORD)(UINT_PTR)&LeaveFaultedCall;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// After a stack overflow the thread's stack has lost its guard page; the C runtime puts it back
// (looked up by name: older C runtimes do not have the function).
void RearmStackGuard() {
    using ResetFunction = int(__cdecl*)(void);
    HMODULE runtime = GetModuleHandleA("msvcrt.dll");
    FARPROC reset = runtime ? GetProcAddress(runtime, "_resetstkoflw") : nullptr;
    if (reset) reinterpret_cast<ResetFunction>(reset)();
}

bool PrepareGuard() {
    gGuardSlot = TlsAlloc();
    if (gGuardSlot == TLS_OUT_OF_INDEXES) return false;
    return AddVectoredExceptionHandler(1, OnFault) != nullptr;
}

}  // namespace

const char* FaultName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        return "division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_BREAKPOINT:
        return "breakpoint";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "misaligned data";
    case EXCEPTION_IN_PAGE_ERROR:
        return "page not readable";
    default:
        return "processor fault";
    }
}

__attribute__((noinline)) int GuardedCall(FARPROC function, const INT_PTR* args, int count, bool cdeclConvention,
                                          GuardedCallResult* result) {
    static const bool ready = PrepareGuard();
    if (!result) return 0;
    *result = GuardedCallResult();
    if (!ready || !function || count < 0 || count > kGuardedCallMaxArguments || (count && !args)) return 0;

    // The dynamic size keeps the allocation (and with it the frame pointer) in every build.
    volatile size_t padSize = kPadBytes;
    char* pad = (char*)__builtin_alloca(padSize);
    memset(pad, 0, padSize);

    GuardFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.resumeStack = pad + kPadBytes / 2;
    GuardedCallResult* volatile out = result;
    GuardFrame* volatile outer = (GuardFrame*)TlsGetValue(gGuardSlot);
#ifndef _WIN64
    // The called code may leave its exception registrations behind on the abandoned stack.
    NT_TIB* tib = (NT_TIB*)NtCurrentTeb();
    void* volatile handlers = tib->ExceptionList;
#endif
    TlsSetValue(gGuardSlot, &frame);
    if (__builtin_setjmp(frame.jump)) {
#ifndef _WIN64
        ((NT_TIB*)NtCurrentTeb())->ExceptionList = (EXCEPTION_REGISTRATION_RECORD*)handlers;
#endif
        TlsSetValue(gGuardSlot, outer);
        if (frame.code == EXCEPTION_STACK_OVERFLOW) RearmStackGuard();
        out->faultCode = frame.code;
        out->faultAddress = frame.address;
        return 0;
    }

    volatile size_t markSize = 16;
    char* before = (char*)__builtin_alloca_with_align(markSize, 8);
    frame.armed = 1;
    Arg value = 0;
    switch (count) {
    case 0: value = CallWith<0>(function, args, cdeclConvention); break;
    case 1: value = CallWith<1>(function, args, cdeclConvention); break;
    case 2: value = CallWith<2>(function, args, cdeclConvention); break;
    case 3: value = CallWith<3>(function, args, cdeclConvention); break;
    case 4: value = CallWith<4>(function, args, cdeclConvention); break;
    case 5: value = CallWith<5>(function, args, cdeclConvention); break;
    case 6: value = CallWith<6>(function, args, cdeclConvention); break;
    case 7: value = CallWith<7>(function, args, cdeclConvention); break;
    case 8: value = CallWith<8>(function, args, cdeclConvention); break;
    case 9: value = CallWith<9>(function, args, cdeclConvention); break;
    case 10: value = CallWith<10>(function, args, cdeclConvention); break;
    case 11: value = CallWith<11>(function, args, cdeclConvention); break;
    default: value = CallWith<12>(function, args, cdeclConvention); break;
    }
    DWORD lastError = GetLastError();
    frame.armed = 0;
    char* after = (char*)__builtin_alloca_with_align(markSize, 8);
    TlsSetValue(gGuardSlot, outer);
    out->value = value;
    out->lastError = lastError;
    // With the stack pointer where it belongs, the second block lies right below the first.
    out->stackShift = (int)(after + markSize - before);
    SetLastError(lastError);
    return 1;
}
