// Expansion of step texts: user, memory and system variables, escapes and formulas.
#pragma once
#include <cstddef>

enum ExpandFlags { kExpandNone = 1, kExpandKeepBytes = 2, kExpandSinglePass = 4 };

// Expands `text` into the process-wide expansion buffer and returns it (valid until the next
// expansion). `length` receives the byte length (hex escapes may produce zero bytes).
char* ExpandVariables(const char* text, int flags = 0, int* length = nullptr);
// Expands into a caller buffer of `size` bytes (cut when longer); returns the length.
int ExpandVariablesInto(const char* text, char* out, size_t size, int flags = 0);
// Byte-rotation scrambler of stored passwords and of Encrypt/Decrypt Text.
void ScrambleText(char* text, int length, bool decode);
