// User variables in the settings store. Reads and writes go through the store (user-key
// substitution, "FILE::" overflow files); the name scan of the expansion probes value names on
// one open key.
#include "vars/UserVariables.h"

#include <cstring>
#include "startup/SettingsStore.h"
#include "text/TextToolkit.h"

namespace {

constexpr char kVariablePath[] = "SOFTWARE\\Zavik\\UserVariables\\%s";
constexpr size_t kNameMax = 512;

// The value name as the store's path wants it: no leading "%", each "\" doubled (a single one
// would split the path).
bool PathName(const char* name, char* out, size_t size) {
    if (!name) return false;
    if (*name == '%') name++;
    if (!*name) return false;
    size_t w = 0;
    for (; *name; name++) {
        if (w + 3 > size) return false;
        if (*name == '\\') out[w++] = '\\';
        out[w++] = *name;
    }
    out[w] = 0;
    return true;
}

}  // namespace

int WriteUserVariable(const char* name, const char* value, int length) {
    char path[kNameMax];
    if (!PathName(name, path, sizeof(path))) return 0;
    if (!value) value = "";
    size_t n = length < 0 ? strlen(value) : (size_t)length;
    // REG_SZ data carries its zero byte; a value with inner zero bytes is kept whole in size.
    char* data = ResizeBuffer(nullptr, n + 1);
    if (!data) return 0;
    memcpy(data, value, n);
    int written = RegistryAccess(kRegWrite, REG_SZ, data, (DWORD)(n + 1), kVariablePath, path);
    FreeBuffer(data);
    return written > 0 ? 1 : 0;
}

char* ReadUserVariableAlloc(const char* name, int* length) {
    if (length) *length = 0;
    char path[kNameMax];
    if (!PathName(name, path, sizeof(path))) return nullptr;
    int size = RegistryAccess(kRegExists, 0, nullptr, 0, kVariablePath, path);
    if (size <= 0) {
        // An empty value has size 0 only when it was written without its zero byte.
        if (!gLastRegistryType) return nullptr;
        size = 0;
    }
    DWORD type = gLastRegistryType;
    // Multi-string values grow by one byte per line when read as CR LF lines.
    size_t room = (size_t)size * 2 + 256;
    char* buffer = ResizeBuffer(nullptr, room);
    if (!buffer) return nullptr;
    int got = size ? RegistryAccess(kRegRead, 0, buffer, (DWORD)room - 1, kVariablePath, path) : 0;
    if (size && got <= 0) {
        FreeBuffer(buffer);
        return nullptr;
    }
    int n;
    if (gLastRegistryType == REG_DWORD && got == 4) {
        DWORD number;
        memcpy(&number, buffer, 4);
        n = (int)FormatText(buffer, room, "%lu", (unsigned long)number);
    } else if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        n = (int)strlen(buffer);
    } else {
        n = got;
        buffer[n] = 0;
    }
    if (length) *length = n;
    return buffer;
}

int ReadUserVariable(const char* name, char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = 0;
    char* value = ReadUserVariableAlloc(name);
    if (!value) return 0;
    CopyText(out, size, value);
    FreeBuffer(value);
    return 1;
}

int UserVariableExists(const char* name) {
    char path[kNameMax];
    if (!PathName(name, path, sizeof(path))) return 0;
    int size = RegistryAccess(kRegExists, 0, nullptr, 0, kVariablePath, path);
    return size > 0 || gLastRegistryType != REG_NONE;
}

int DeleteUserVariable(const char* name) {
    char path[kNameMax];
    if (!PathName(name, path, sizeof(path))) return 0;
    return RegistryAccess(kRegDelete, 0, nullptr, 0, kVariablePath, path);
}

int DeleteAllUserVariables() { return RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\UserVariables"); }

UserVariableKey::UserVariableKey() {
    char path[160];
    if (gUserRegistryKey[0])
        FormatText(path, sizeof(path), "SOFTWARE\\%s\\UserVariables", gUserRegistryKey);
    else
        CopyText(path, sizeof(path), "SOFTWARE\\Zavik\\UserVariables");
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key_) != ERROR_SUCCESS) {
        key_ = nullptr;
        return;
    }
    if (RegQueryInfoKeyA(key_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount_, &longestName_,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        valueCount_ = 0;
    }
}

UserVariableKey::~UserVariableKey() {
    if (key_) RegCloseKey(key_);
}

size_t UserVariableKey::LongestName(const char* candidate, size_t length) const {
    if (!HasValues()) return 0;
    // No name is longer than the longest value name of the key, so longer prefixes need no probe.
    if (length > longestName_) length = longestName_;
    char name[256];
    if (length >= sizeof(name)) length = sizeof(name) - 1;
    memcpy(name, candidate, length);
    for (size_t n = length; n > 0; n--) {
        name[n] = 0;
        if (RegQueryValueExA(key_, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) return n;
    }
    return 0;
}
