// A DLL of the tests' own for the DLL call engine: functions of 0 to 12 arguments in both calling
// conventions that report what arrived in which place, one that writes a number through a
// pointer, and functions that fault.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>

// Lets a caller check how its arguments were passed. Each probe packs its parameters into an array
// in declaration order and hands it to Record, which leaves a description in one shared buffer and
// returns a weighted sum. LastProbe copies that buffer out, so it has to be called before the next
// probe overwrites it. The other exports write through a pointer, divide, or end in a hardware
// exception. extern "C" keeps C++ name mangling out of the exported names.
#define EXPORT extern "C" __declspec(dllexport)

namespace {

// Empty until the first probe runs, and replaced by each one. There is no lock, so probes are
// meant to be called from one thread at a time.
char gLastProbe[16384];

// Small values are numbers, anything else the address of a text. Each text gets "@<place>"
// appended, so that what the caller reads back shows where it arrived. The result adds up the
// numbers weighted by their place, plus 1000 per argument.
INT_PTR Record(const INT_PTR* values, int count) {
    // With 4 and the text "x" as arguments the description becomes "n4,tx", the sum is 2000 + 1*4
    // = 2004, and the caller's text ends up as "x@2".
    std::string description;
    INT_PTR sum = (INT_PTR)count * 1000;
    for (int i = 0; i < count; i++) {
        if (i) description += ",";
        // Windows keeps the lowest 64 KB of the address space unmapped, so no valid text lies
        // there. Both bounds are exclusive: 65535 is still a number, 65536 is already read as an
        // address.
        if (values[i] > -65536 && values[i] < 65536) {
            description += "n" + std::to_string((long long)values[i]);
            sum += (INT_PTR)(i + 1) * values[i];
        } else {
            char* text = (char*)values[i];
            // The text is copied before the suffix goes on, so the description shows it as it
            // arrived. The caller's buffer must be writable and have room for up to three more
            // characters.
            description += "t" + std::string(text);
            char place[8];
            snprintf(place, sizeof(place), "@%d", i + 1);
            strcat(text, place);
        }
    }
    // Going through "%s" keeps percent signs inside an argument, such as "%x", from being read as
    // format directives. Longer descriptions are cut to fit and stay terminated.
    snprintf(gLastProbe, sizeof(gLastProbe), "%s", description.c_str());
    return sum;
}

}  // namespace

// Copies the description of the last probe call into `out`.
EXPORT int __stdcall LastProbe(char* out) {
    // A buffer of 16384 bytes holds the longest possible description with its terminator.
    strcpy(out, gLastProbe);
    return (int)strlen(gLastProbe);
}

// Writes `value` as a 32-bit number through `out`.
EXPORT int __stdcall WriteNumber(int* out, int value) {
    *out = value;
    return 1;
}

// Uses the number itself as the address to write to; 0 and 16 both lie in the unmapped lowest
// pages. volatile keeps the store from being optimised away.
EXPORT int __stdcall Fault(int value) {
    *(volatile int*)(INT_PTR)value = 1;
    return 0;
}

EXPORT int __stdcall Divide(int a, int b) {
    // volatile forces a real division at run time, so that b = 0 raises the processor's divide
    // exception instead of being folded away.
    volatile int divisor = b;
    return a / divisor;
}

// Recurses until the stack is used up.
EXPORT int __stdcall Recurse(int depth) {
    // Each call takes at least 4 KB, so a 1 MB stack lasts for roughly 250 calls. Reading the
    // volatile block after the inner call keeps the recursion from being turned into a loop.
    volatile char block[4096];
    block[0] = (char)depth;
    return Recurse(depth + 1) + block[0];
}

// The null array is never read, because the loop in Record does not run for a count of 0. The
// result is 0 and the description is empty.
EXPORT INT_PTR __stdcall Probe0() { return Record(nullptr, 0); }

EXPORT INT_PTR __stdcall Probe1(INT_PTR a1) {
    const INT_PTR values[] = {a1};
    return Record(values, 1);
}

EXPORT INT_PTR __stdcall Probe2(INT_PTR a1, INT_PTR a2) {
    const INT_PTR values[] = {a1, a2};
    return Record(values, 2);
}

EXPORT INT_PTR __stdcall Probe3(INT_PTR a1, INT_PTR a2, INT_PTR a3) {
    const INT_PTR values[] = {a1, a2, a3};
    return Record(values, 3);
}

EXPORT INT_PTR __stdcall Probe4(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4) {
    const INT_PTR values[] = {a1, a2, a3, a4};
    return Record(values, 4);
}

// On 64-bit Windows the first four arguments travel in registers, so this is the smallest probe
// that also takes one from the stack.
EXPORT INT_PTR __stdcall Probe5(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5};
    return Record(values, 5);
}

EXPORT INT_PTR __stdcall Probe6(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6};
    return Record(values, 6);
}

EXPORT INT_PTR __stdcall Probe7(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7};
    return Record(values, 7);
}

EXPORT INT_PTR __stdcall Probe8(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8};
    return Record(values, 8);
}

EXPORT INT_PTR __stdcall Probe9(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8, INT_PTR a9) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return Record(values, 9);
}

EXPORT INT_PTR __stdcall Probe10(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8, INT_PTR a9, INT_PTR a10) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    return Record(values, 10);
}

EXPORT INT_PTR __stdcall Probe11(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8, INT_PTR a9, INT_PTR a10, INT_PTR a11) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
    return Record(values, 11);
}

EXPORT INT_PTR __stdcall Probe12(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8, INT_PTR a9, INT_PTR a10, INT_PTR a11, INT_PTR a12) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    return Record(values, 12);
}

// From here on the same probes use the C convention, where the caller removes the arguments. The
// two conventions differ in 32-bit code only; 64-bit Windows has a single one and ignores the
// keywords.
EXPORT INT_PTR __cdecl CProbe0() { return Record(nullptr, 0); }

EXPORT INT_PTR __cdecl CProbe1(INT_PTR a1) {
    const INT_PTR values[] = {a1};
    return Record(values, 1);
}

EXPORT INT_PTR __cdecl CProbe2(INT_PTR a1, INT_PTR a2) {
    const INT_PTR values[] = {a1, a2};
    return Record(values, 2);
}

EXPORT INT_PTR __cdecl CProbe3(INT_PTR a1, INT_PTR a2, INT_PTR a3) {
    const INT_PTR values[] = {a1, a2, a3};
    return Record(values, 3);
}

EXPORT INT_PTR __cdecl CProbe4(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4) {
    const INT_PTR values[] = {a1, a2, a3, a4};
    return Record(values, 4);
}

EXPORT INT_PTR __cdecl CProbe5(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5};
    return Record(values, 5);
}

EXPORT INT_PTR __cdecl CProbe6(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6};
    return Record(values, 6);
}

EXPORT INT_PTR __cdecl CProbe7(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7};
    return Record(values, 7);
}

EXPORT INT_PTR __cdecl CProbe8(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8};
    return Record(values, 8);
}

EXPORT INT_PTR __cdecl CProbe9(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8, INT_PTR a9) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9};
    return Record(values, 9);
}

EXPORT INT_PTR __cdecl CProbe10(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8, INT_PTR a9, INT_PTR a10) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10};
    return Record(values, 10);
}

EXPORT INT_PTR __cdecl CProbe11(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8, INT_PTR a9, INT_PTR a10, INT_PTR a11) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11};
    return Record(values, 11);
}

EXPORT INT_PTR __cdecl CProbe12(INT_PTR a1, INT_PTR a2, INT_PTR a3, INT_PTR a4, INT_PTR a5, INT_PTR a6, INT_PTR a7, INT_PTR a8, INT_PTR a9, INT_PTR a10, INT_PTR a11, INT_PTR a12) {
    const INT_PTR values[] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12};
    return Record(values, 12);
}
