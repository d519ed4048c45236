// Expansion of step texts: user, memory and system variables, escapes and formulas.
#pragma once
#include <cstddef>

enum ExpandFlags { kExpandNone = 1, kExpandKeepBytes = 2, kExpandSinglePass = 4 };

// Expands `text` into the process-wide expansion buffer and returns it (valid until the next
// expansion). `length` receives the byte length (hex escapes may produce zero bytes).
// This form uses the running slot and step (gRun.currentSlot, gRun.currentStep).
char* ExpandVariables(const char* text, int flags = 0, int* length = nullptr);
// The same for a given script slot (0..7; loop counters, user variables) and 0-based step index.
char* ExpandVariables(const char* text, int slot, int step, int flags, int* length = nullptr);
// A step field expanded (as written when the step asks for "No Variable Expansion") into a heap
// copy of its own, as the shared expansion buffer is reused by the next expansion; a null field
// counts as empty. Free with FreeBuffer (HeapText); null only when memory ran out.
char* ExpandCopy(int slot, int step, const char* field);
// True when expansion may change `text`; false when it would be copied as it is.
bool NeedsExpansion(const char* text);
// Expands into a caller buffer of `size` bytes (cut when longer); returns the length. The
// expansion buffer keeps what an earlier ExpandVariables call left there.
int ExpandVariablesInto(const char* text, char* out, size_t size, int flags = 0);
int ExpandVariablesInto(const char* text, int slot, int step, char* out, size_t size);

// The expansion buffer: a ResizeBuffer block (null after a failed expansion, when the returned
// text is an empty constant) and the byte length of its text.
char* ExpansionBuffer();
int ExpansionLength();
// Grows the expansion buffer for a caller that edits the result in place; returns the buffer
// (its text kept) or nullptr when memory ran out (the old buffer then stays).
char* GrowExpansionBuffer(size_t size);
// Frees the expansion buffer and the memory variables (tear-down).
void FreeExpansionState();

// Memory variables {1}..{9}: heap blocks of arbitrary bytes with their own size.
constexpr int kMemoryVariables = 9;
// Stores `length` bytes (-1 = zero-terminated) in variable `n` (1..9). Returns 1, or 0.
int SetMemoryVariable(int n, const char* data, int length = -1);
// The content (zero-terminated; `length` receives its byte size) or nullptr when unset.
const char* GetMemoryVariable(int n, int* length = nullptr);
void FreeMemoryVariable(int n);
void FreeMemoryVariables();

// Byte-rotation scrambler of stored passwords and of Encrypt/Decrypt Text.
void ScrambleText(char* text, int length, bool decode);
// The same with a key of one's own: byte i rotates by key character i (cyclic) modulo 8; left
// when encoding, right when decoding. An empty text or key leaves the text unchanged.
void ScrambleText(char* text, const char* key, bool decode);
// The built-in key of the stored login password (the setting "*\\PasswordScrambleKey", with a
// fixed default when it is not set).
void LoginPasswordKey(char* key, size_t size);
