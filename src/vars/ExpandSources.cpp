// The Windows answers of ExpandSources.h: the run state, the process environment, the user
// variables in the registry and the settings.
#include "vars/ExpandSources.h"

#include <windows.h>
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "vars/UserVariables.h"

namespace {

// Forwards each question to the UserVariableKey it owns, so the key lives exactly as long as the
// lookup object that WithUserVariables keeps on its stack for one call of `use`. A callback must
// therefore not keep the reference.
class RegistryLookup final : public UserVariableLookup {
public:
    bool HasValues() override { return key_.HasValues(); }
    size_t LongestName(const char* candidate, size_t length) override { return key_.LongestName(candidate, length); }
    char* ReadValue(const char* name, int* length) override { return key_.ReadValue(name, length); }

private:
    UserVariableKey key_;
};

}  // namespace

int ExpandCurrentSlot() { return gRun.currentSlot; }
int ExpandCurrentStep() { return gRun.currentStep; }
int ExpandLogLevel() { return gRun.logLevel; }

size_t ReadEnvironmentValue(const char* name, std::vector<char>& value) {
    if (value.size() < 1024) value.resize(1024);
    DWORD got = GetEnvironmentVariableA(name, value.data(), (DWORD)value.size());
    // On success the call returns the length without the terminating zero, but for a short buffer
    // it returns the size needed including it, so a result not below the buffer size means another
    // try.
    if (got >= value.size()) {
        value.resize(got + 1);
        got = GetEnvironmentVariableA(name, value.data(), (DWORD)value.size());
    }
    // A value that grew between the two calls still does not fit and counts as not set.
    return got && got < value.size() ? got : 0;
}

void WithUserVariables(const std::function<void(UserVariableLookup&)>& use) {
    RegistryLookup lookup;
    use(lookup);
}

void ReadPasswordScrambleKey(char* key, size_t size) {
    if (!key || !size) return;
    key[0] = 0;
    ReadSettingText(key, (int)size, "*\\PasswordScrambleKey");
}
