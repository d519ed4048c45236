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
    FreeBuffer(names_);
}

namespace {

inline char Fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

bool SameNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

bool HasHighBytes(const char* text, size_t n) {
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)text[i] >= 0x80) return true;
    return false;
}

}  // namespace

bool UserVariableKey::LoadNames() {
    namesLoaded_ = true;
    size_t room = (size_t)valueCount_ * (longestName_ + 1) + 1;
    names_ = ResizeBuffer(nullptr, room);
    if (!names_) return false;
    size_t used = 0;
    for (DWORD i = 0; i < valueCount_; i++) {
        DWORD nameLen = (DWORD)(room - used);
        if (nameLen < 2) break;
        LONG status = RegEnumValueA(key_, i, names_ + used, &nameLen, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) {
            // The key changed under us: fall back to probing each name.
            FreeBuffer(names_);
            names_ = nullptr;
            return false;
        }
        used += nameLen + 1;
    }
    names_[used] = 0;
    return true;
}

size_t UserVariableKey::LongestName(const char* candidate, size_t length) {
    if (!HasValues()) return 0;
    // No name is longer than the longest value name of the key, so longer prefixes need no probe.
    if (length > longestName_) length = longestName_;
    char name[256];
    if (length >= sizeof(name)) length = sizeof(name) - 1;
    if (!length) return 0;
    // Probing costs one registry call per prefix, listing the names one per value: list them
    // when that is cheaper. Names outside ASCII are left to the registry's own comparison.
    if (!namesLoaded_ && valueCount_ <= length) LoadNames();
    if (names_ && !HasHighBytes(candidate, length)) {
        size_t best = 0;
        for (const char* n = names_; *n; n += strlen(n) + 1) {
            size_t nameLen = strlen(n);
            if (nameLen > best && nameLen <= length && SameNoCase(n, candidate, nameLen)) best = nameLen;
        }
        return best;
    }
    memcpy(name, candidate, length);
    for (size_t n = length; n > 0; n--) {
        name[n] = 0;
        if (RegQueryValueExA(key_, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) return n;
    }
    return 0;
}

char* UserVariableKey::ReadValue(const char* name, int* length) {
    if (length) *length = 0;
    if (!key_) return nullptr;
    char* buffer = ResizeBuffer(nullptr, 4096);
    if (!buffer) return nullptr;
    DWORD type = 0, size = (DWORD)BufferSize(buffer) - 1;
    LONG status = RegQueryValueExA(key_, name, nullptr, &type, (BYTE*)buffer, &size);
    if (status == ERROR_MORE_DATA) {
        char* bigger = ResizeBuffer(buffer, (size_t)size + 1);
        if (!bigger) {
            FreeBuffer(buffer);
            return nullptr;
        }
        buffer = bigger;
        size = (DWORD)BufferSize(buffer) - 1;
        status = RegQueryValueExA(key_, name, nullptr, &type, (BYTE*)buffer, &size);
    }
    if (status != ERROR_SUCCESS) {
        FreeBuffer(buffer);
        return nullptr;
    }
    bool text = type == REG_SZ || type == REG_EXPAND_SZ;
    if (type == REG_MULTI_SZ || (text && strncmp(buffer, "FILE::", 6) == 0)) {
        // Overflow files and multi-line values are read the store's way.
        FreeBuffer(buffer);
        return ReadUserVariableAlloc(name, length);
    }
    int n;
    if (type == REG_DWORD && size == 4) {
        DWORD number;
        memcpy(&number, buffer, 4);
        n = (int)FormatText(buffer, BufferSize(buffer), "%lu", (unsigned long)number);
    } else if (text) {
        n = (int)strnlen(buffer, size);
    } else {
        n = (int)size;
    }
    buffer[n] = 0;
    if (length) *length = n;
    return buffer;
}
