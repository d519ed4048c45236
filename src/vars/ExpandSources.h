// What expansion reads outside the text it expands. Expand.cpp is pure logic over these and
// over the pure headers of the loop counters, Windows constant names, system variables, the
// clipboard and the run log; ExpandSources.cpp answers them from the running script, the
// registry and the process environment, and a host build (the fuzz targets) answers them from
// memory.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

// The running slot and step (for the forms of ExpandVariables without them) and the log level.
int ExpandCurrentSlot();
int ExpandCurrentStep();
int ExpandLogLevel();

// The value of the environment variable `name` in `value` (grown as needed, zero-terminated);
// returns its length, 0 when it is not set.
size_t ReadEnvironmentValue(const char* name, std::vector<char>& value);

// The user variables as one expansion pass sees them.
class UserVariableLookup {
public:
    // False when there are no user variables at all.
    virtual bool HasValues() = 0;
    // Length of the longest prefix of `candidate` (at most `length` characters) that names an
    // existing variable; 0 when none does.
    virtual size_t LongestName(const char* candidate, size_t length) = 0;
    // The value of an existing variable in a ResizeBuffer block (free with FreeBuffer), or
    // nullptr when it cannot be read.
    virtual char* ReadValue(const char* name, int* length) = 0;

protected:
    ~UserVariableLookup() = default;
};
// Opens the user variables for one pass and hands them to `use`; closed again afterwards, so
// values written by other processes are seen by the next pass.
void WithUserVariables(const std::function<void(UserVariableLookup&)>& use);

// The setting "*\PasswordScrambleKey" (empty when not set).
void ReadPasswordScrambleKey(char* key, size_t size);
