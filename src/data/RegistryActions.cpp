// Registry and INI actions. Registry paths go through the settings store (root prefix with or
// without its 'H', "*\" for the product key, the value name after the last single backslash, a
// doubled backslash inside a value name, a trailing backslash for a key's default value,
// overflow files for values the registry refuses). INI entries go through the system's profile
// functions, so a bare file name means the Windows folder.
#include "data/RegistryActions.h"

#include <windows.h>
#include <cstring>
#include <string>

#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"

namespace {

constexpr size_t kFieldSize = 259;           // paths, sections and keys: 258 characters
constexpr DWORD kIniReadSize = 1048576;      // "Read INI Data" reads at most 1,048,575 characters
constexpr size_t kMinReadBuffer = 4096;
// The profile functions pass texts on as counted wide strings of at most 65,535 bytes; a longer
// value makes them fail or, on some systems, crash the program.
constexpr size_t kIniValueLimit = 32766;

// A step field expanded (unless the step asks for no expansion) into a std::string with its
// byte count; `limit` cuts it (0 = no limit).
std::string ExpandField(int slot, int step, const char* field, size_t limit = 0) {
    const Step& s = gSlots[slot].steps[step];
    int flags = Has(s.options, "No Variable Expansion") ? kExpandNone : 0;
    int length = 0;
    char* text = ExpandVariables(field, slot, step, flags, &length);
    std::string out(text, (size_t)(length > 0 ? length : 0));
    if (limit && out.size() > limit) out.resize(limit);
    return out;
}

std::string Path(int slot, int step, const char* field) {
    std::string path = ExpandField(slot, step, field, kFieldSize - 1);
    path.resize(strlen(path.c_str()));
    return path;
}

// A root's name alone, with or without backslashes behind it ("HKEY_LOCAL_MACHINE").
bool IsRootName(const std::string& path) {
    char copy[kFieldSize + 2];
    FormatText(copy, sizeof(copy), "%s\\", path.c_str());
    size_t before = strlen(copy);
    ParseRootKey(copy);
    return strlen(copy) != before && copy[strspn(copy, "\\")] == 0;
}

// "Registry Key does not exist, or is inaccessible" with the system's reason, unless that
// reason only reports success.
void SetMissingValueError(DWORD code) {
    char reason[2048] = "";
    if (code)
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, reason,
                       sizeof(reason), nullptr);
    size_t n = strlen(reason);
    while (n && strchr(" \t\r\n", reason[n - 1])) reason[--n] = 0;
    if (n && !Has(reason, "success"))
        SetStepError("Registry Key does not exist, or is inaccessible\n\nError Message:  \"%s\"", reason);
    else
        SetStepError("Registry Key does not exist, or is inaccessible");
}

int ReadRegistry(int slot, int step, const std::string& path) {
    SetLastError(0);
    int size = RegistryAccess(kRegExists, 0, nullptr, 0, "%s", path.c_str());
    DWORD type = gLastRegistryType;
    if (size <= 0 && type == REG_NONE) {
        SetMissingValueError(GetLastError());
        return 0;
    }
    if (type == REG_DWORD || type == REG_QWORD) {
        long long number = 0;
        int got = RegistryAccess(kRegRead, 0, &number, sizeof(number), "%s", path.c_str());
        char text[32];
        if (type == REG_DWORD && got == 4)
            FormatText(text, sizeof(text), "%li", (long)(int32_t)(uint32_t)number);
        else
            FormatText(text, sizeof(text), "%lld", number);
        return SaveStepOutput(slot, step, text) != 0;
    }
    // Twice the size: multi-string values grow by one byte per separator (CR LF lines).
    size_t room = (size_t)size * 2 + 256;
    if (room < kMinReadBuffer) room = kMinReadBuffer;
    HeapText buffer(ResizeBuffer(nullptr, room));
    if (!buffer.p) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    DWORD limit = (DWORD)size * 2 > 2 ? (DWORD)size * 2 : 2;
    int got = size > 0 ? RegistryAccess(kRegRead, 0, buffer.p, limit, "%s", path.c_str()) : 0;
    int length = got > 0 ? got : 0;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        // Text values: their terminating zero bytes are not part of the text.
        while (length > 0 && !buffer.p[length - 1]) length--;
        int textLength = (int)strlen(buffer.p);
        if (textLength > length) length = textLength;
    }
    return SaveStepOutput(slot, step, buffer.p, length) != 0;
}

int WriteRegistry(int slot, int step, const std::string& path) {
    const Step& s = gSlots[slot].steps[step];
    std::string data = ExpandField(slot, step, s.text);
    DWORD type = RegistryWriteType(s.options, data.c_str());
    int written;
    if (type == REG_DWORD) {
        DWORD number = (DWORD)TextToInt(data.c_str());
        written = RegistryAccess(kRegWrite, REG_DWORD, &number, sizeof(number), "%s", path.c_str());
    } else if (type == REG_BINARY) {
        // Every byte the expansion gave, zero bytes ("{\00}") included.
        written = RegistryAccess(kRegWrite, REG_BINARY, (void*)data.data(), (DWORD)data.size(), "%s", path.c_str());
    } else {
        written = RegistryAccess(kRegWrite, type, (void*)data.c_str(), (DWORD)strlen(data.c_str()) + 1, "%s",
                                 path.c_str());
    }
    if (written > 0) return 1;
    // An empty binary value stores no bytes: it was written when it is there now.
    if (type == REG_BINARY && data.empty()) {
        RegistryAccess(kRegExists, 0, nullptr, 0, "%s", path.c_str());
        if (gLastRegistryType == REG_BINARY) return 1;
    }
    SetStepError("Unable to write the registry value \"%s\": the key cannot be created or the value cannot be set",
                 path.c_str());
    return 0;
}

int CopyRegistry(int slot, int step, const std::string& source) {
    const Step& s = gSlots[slot].steps[step];
    std::string target = Path(slot, step, s.text);
    if (NamesUnknownRoot(target.c_str())) return FailUnknownRoot(target.c_str());
    if (CopyRegistryKey(source.c_str(), target.c_str())) return 1;
    SetStepError("Unable to copy the registry key \"%s\" to \"%s\": the source does not exist or cannot be read, or "
                 "the target cannot be written or lies inside the source",
                 source.c_str(), target.c_str());
    return 0;
}

int DeleteRegistry(const std::string& path) {
    if (RegistryAccess(kRegDelete, 0, nullptr, 0, "%s", path.c_str())) return 1;
    SetStepError("Unable to delete \"%s\": there is no such registry value or key, or it cannot be deleted",
                 path.c_str());
    return 0;
}

// The section without one leading '[' and one trailing ']'.
std::string SectionName(std::string section) {
    if (!section.empty() && section[0] == '[') section.erase(0, 1);
    if (!section.empty() && section.back() == ']') section.pop_back();
    return section;
}

}  // namespace

int FailUnknownRoot(const char* path) {
    SetStepError("The registry path \"%s\" names no root key the runner reads: a root is written HKEY_CURRENT_USER\\, "
                 "HKEY_LOCAL_MACHINE\\, HKEY_CLASSES_ROOT\\, HKEY_USERS\\ or HKEY_CURRENT_CONFIG\\ (the leading H "
                 "may be left out but no other letter), *\\ is the product key, and a path without a root lies "
                 "under HKEY_CURRENT_USER",
                 path);
    return 0;
}

unsigned long RegistryWriteType(const char* options, const char* data) {
    if (!options[0] || Has(options, "Zavik"))
        return strspn(data, "0123456789-") == strlen(data) ? REG_DWORD : REG_SZ;
    if (Has(options, "DWORD")) return REG_DWORD;
    if (Has(options, "EXPAND")) return REG_EXPAND_SZ;
    if (Has(options, "BINARY")) return REG_BINARY;
    if (Has(options, "MULTI_SZ")) return REG_MULTI_SZ;
    return REG_SZ;
}

int RunRegistryAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    const char* a = s.action;
    std::string path = Path(slot, step, s.value1);
    if (Has(a, "Delete") && (path.empty() || path[0] == '\\' || IsRootName(path))) {
        SetStepError("Unable to delete registry root key!");
        return 0;
    }
    if (NamesUnknownRoot(path.c_str())) return FailUnknownRoot(path.c_str());
    if (Has(a, "Read")) return ReadRegistry(slot, step, path);
    if (Has(a, "Write")) return WriteRegistry(slot, step, path);
    if (Has(a, "Copy")) return CopyRegistry(slot, step, path);
    if (Has(a, "Delete")) return DeleteRegistry(path);
    SetStepError("Unknown registry action \"%s\"", a);
    return 0;
}

int RunIniAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    const char* a = s.action;
    std::string file = Path(slot, step, s.value1);
    std::string section = SectionName(Path(slot, step, s.value2));
    std::string key = Path(slot, step, s.value3);
    if (file.empty()) {
        SetStepError("No INI file given (value 1)");
        return 0;
    }

    if (Has(a, "Write")) {
        if (section.empty() || key.empty()) {
            SetStepError("Write INI Data needs a section (value 2) and a key (value 3)");
            return 0;
        }
        std::string value = ExpandField(slot, step, s.text);
        if (strlen(value.c_str()) > kIniValueLimit) {
            SetStepError("The value for the key \"%s\" is too long for an INI file (%u characters, at most %u)",
                         key.c_str(), (unsigned)strlen(value.c_str()), (unsigned)kIniValueLimit);
            return 0;
        }
        SetLastError(0);
        if (WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str())) return 1;
        char prefix[600];
        FormatText(prefix, sizeof(prefix), "Unable to write to the INI file \"%s\": ", file.c_str());
        SetStepErrorFromSystem(GetLastError(), prefix);
        return 0;
    }

    if (Has(a, "Delete")) {
        BOOL done;
        SetLastError(0);
        if (Has(s.options, "Section") && !section.empty()) {
            done = WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, file.c_str());
        } else if (Has(s.options, "Key") && !section.empty() && !key.empty()) {
            done = WritePrivateProfileStringA(section.c_str(), key.c_str(), nullptr, file.c_str());
        } else {
            SetStepError("Delete INI Data needs the option \"Section\" with a section (value 2), or the option "
                         "\"Key\" with a section and a key (value 3)");
            return 0;
        }
        if (done) return 1;
        char prefix[600];
        FormatText(prefix, sizeof(prefix), "Unable to change the INI file \"%s\": ", file.c_str());
        SetStepErrorFromSystem(GetLastError(), prefix);
        return 0;
    }

    if (Has(a, "Read")) {
        HeapText buffer(ResizeBuffer(nullptr, kIniReadSize));
        if (!buffer.p) {
            SetStepError("Insufficient memory available");
            return 0;
        }
        DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.p, kIniReadSize - 1, file.c_str());
        if (n == 0) {
            SetStepError("No value for the key \"%s\" in the section [%s] of the INI file \"%s\"", key.c_str(),
                         section.c_str(), file.c_str());
            return 0;
        }
        return SaveStepOutput(slot, step, buffer.p, (int)n) != 0;
    }
    SetStepError("Unknown INI action \"%s\"", a);
    return 0;
}
