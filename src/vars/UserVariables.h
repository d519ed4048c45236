// User variables: named texts kept as values of "SOFTWARE\\Zavik\\UserVariables" in the settings
// store (so they outlive the process and other runners see them). Names ignore case; a leading
// "%" is not part of the name. An existing variable with an empty value differs from a missing one.
#pragma once
#include <windows.h>
#include <cstddef>

// Writes a text value (`length` bytes, -1 = zero-terminated). Returns 1, or 0 on failure.
int WriteUserVariable(const char* name, const char* value, int length = -1);
// Copies the value (cut to `size` - 1 characters). 1 when the variable exists, else 0 and "".
int ReadUserVariable(const char* name, char* out, size_t size);
// The whole value in a ResizeBuffer block (free with FreeBuffer); nullptr when missing.
char* ReadUserVariableAlloc(const char* name, int* length = nullptr);
int UserVariableExists(const char* name);
int DeleteUserVariable(const char* name);
// Deletes the whole key with every variable.
int DeleteAllUserVariables();

// One expansion's view of the user variables, for looking up many names in a row. Lookups go
// through the process's variable cache, which a registry change notification on the product key
// empties whenever anything under it changes, so changes by other processes are always seen by
// the next expansion.
class UserVariableKey {
public:
    UserVariableKey();
    ~UserVariableKey() = default;
    UserVariableKey(const UserVariableKey&) = delete;
    UserVariableKey& operator=(const UserVariableKey&) = delete;
    // False when the key is missing or holds no values.
    bool HasValues() const { return hasValues_; }
    // Length of the longest prefix of `candidate` (at most `length` characters) that names an
    // existing variable, trying the longest first; 0 when none does.
    size_t LongestName(const char* candidate, size_t length);
    // The value of an existing variable in a ResizeBuffer block (free with FreeBuffer), or
    // nullptr when it cannot be read.
    char* ReadValue(const char* name, int* length);

private:
    bool hasValues_ = false;
    unsigned long longestName_ = 0;
};

// Empties the variable cache and closes its keys (for tests and at exit).
void ResetUserVariableCache();
