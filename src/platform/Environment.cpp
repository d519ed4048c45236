// Environment variables set by scripts. The process gets the value at once; the user's and the
// machine's environment keep it for programs started later, and the broadcast tells running
// programs (the shell among them) to read the environment again.
#include "platform/Environment.h"

#include <windows.h>

#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"

namespace {

constexpr char kMachineEnvironment[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment\\%s";
constexpr char kUserEnvironment[] = "HKEY_CURRENT_USER\\Environment\\%s";
constexpr size_t kNameMax = 255;
constexpr UINT kBroadcastTimeoutMs = 5000;
constexpr DWORD kSettleMs = 1000;

}  // namespace

int SetEnvironmentVar(const char* name, const char* value) {
    char bare[kNameMax + 1];
    size_t n = 0;
    for (const char* p = name ? name : ""; *p && n < kNameMax; p++)
        if (*p != '%') bare[n++] = *p;
    bare[n] = 0;
    if (!bare[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!value) value = "";

    BOOL set = SetEnvironmentVariableA(bare, value[0] ? value : nullptr);
    DWORD error = set ? ERROR_SUCCESS : GetLastError();

    // The settings store splits a path at its last single backslash; a doubled one stays part of
    // the value name, so a name with a backslash can never address another key.
    char valueName[2 * kNameMax + 1];
    size_t w = 0;
    for (const char* p = bare; *p; p++) {
        if (*p == '\\') valueName[w++] = '\\';
        valueName[w++] = *p;
    }
    valueName[w] = 0;
    if (value[0]) {
        WriteSetting(value, 0, kMachineEnvironment, valueName);
        WriteSetting(value, 0, kUserEnvironment, valueName);
    } else {
        RegistryAccess(kRegDelete, 0, nullptr, 0, kMachineEnvironment, valueName);
        RegistryAccess(kRegDelete, 0, nullptr, 0, kUserEnvironment, valueName);
    }

    DWORD_PTR answer = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_WININICHANGE, 0, (LPARAM) "Environment", SMTO_ABORTIFHUNG,
                        kBroadcastTimeoutMs, &answer);
    Sleep(kSettleMs);
    SetLastError(error);
    return set ? 1 : 0;
}
