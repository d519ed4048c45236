// Windows constant names that scripts may write in step texts ("MB_OK | MB_ICONINFORMATION").
#pragma once
#include <cstddef>
#include <cstdint>

struct WindowsConstant {
    const char* name;
    uint32_t value;
};
// The names in search order: a longer name comes before a shorter name that it contains.
extern const WindowsConstant WindowsConstantTable[];
extern const int kWindowsConstantCount;

// Replaces every constant name in `text` (a buffer of `size` bytes; case-sensitive names) by
// its value as unsigned decimal text, then folds "|" combinations of numbers into one number.
// Texts without "_" and "ID" are left alone. Returns the number of names replaced.
int ExpandWindowsConstants(char* text, size_t size);
