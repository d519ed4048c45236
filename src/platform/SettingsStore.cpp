// Settings store: every registry access of the runner goes through here. A path name is
// formatted, "*\" is expanded to the product key, the user's own product key is substituted,
// the root prefix is split off and the rest is split into key path and value name. Values the
// registry refuses are kept in "FILE::" overflow files in the temporary folder.
#include "platform/SettingsStore.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "text/AutoHandle.h"
#include "text/TextToolkit.h"

char gUserRegistryKey[64];
DWORD gLastRegistryType;
DWORD gRegistryValueLimit;
volatile LONG gSettingsWrites;

namespace {

constexpr size_t kMaxNameLength = 510;       // longest path name after formatting
constexpr size_t kFormatLimit = 480;         // names at least this long are never formatted
constexpr size_t kPathBuffer = 1024;         // room for a name plus the expansions
constexpr DWORD kOverflowThreshold = 512;    // only larger values go to overflow files
constexpr char kProductRoot[] = "HKEY_CURRENT_USER\\SOFTWARE\\Zavik";
constexpr char kProductWord[] = "\\Zavik\\";
constexpr char kFilePrefix[] = "FILE::";
constexpr size_t kFilePrefixLength = sizeof(kFilePrefix) - 1;

// One view of the registry for every operation: on 64-bit Windows the 32-bit runner would
// otherwise read keys of the 64-bit view but write the redirected ones, so that a value it
// wrote could not be read back. The flag is ignored on 32-bit Windows.
constexpr REGSAM kView = KEY_WOW64_64KEY;

struct RootName {
    const char* prefix;
    HKEY root;
};
// Root prefixes, each also accepted without its leading 'H'.
const RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT\\", HKEY_CLASSES_ROOT},     {"KEY_CLASSES_ROOT\\", HKEY_CLASSES_ROOT},
    {"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},   {"KEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},
    {"HKEY_CURRENT_CONFIG\\", HKEY_CURRENT_CONFIG}, {"KEY_CURRENT_CONFIG\\", HKEY_CURRENT_CONFIG},
    {"HKEY_USERS\\", HKEY_USERS},                   {"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER},
    {"KEY_CURRENT_USER\\", HKEY_CURRENT_USER},
};

// A prepared path: root, key path, value name and the path without its root (which names the
// overflow file).
struct RegPath {
    HKEY root = HKEY_CURRENT_USER;
    char relative[kPathBuffer] = "";
    char key[kPathBuffer] = "";
    char value[kPathBuffer] = "";
};


bool EndsWithNoCase(const char* text, const char* suffix) {
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && StartsWithNoCase(text + n - m, suffix);
}

// Walks the conversions of a printf format and refuses it when a text argument is null or
// when it asks for something a path name must never do (%n writes to memory; an unknown
// conversion leaves the argument list unreadable).
bool FormatArgsSafe(const char* format, va_list args) {
    va_list ap;
    va_copy(ap, args);
    bool ok = true;
    for (const char* p = format; ok && *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p && strchr("-+ #0'", *p)) p++;
        if (*p == '*') { (void)va_arg(ap, int); p++; }
        while (*p >= '0' && *p <= '9') p++;
        if (*p == '.') {
            p++;
            if (*p == '*') { (void)va_arg(ap, int); p++; }
            while (*p >= '0' && *p <= '9') p++;
        }
        int longs = 0;
        bool wide = false, pointerSized = false;
        for (;; p++) {
            if (*p == 'l') longs++;
            else if (*p == 'h' || *p == 'L') {}
            else if (*p == 'z' || *p == 't' || *p == 'j') pointerSized = true;
            else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { wide = true; p += 2; }
            else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') { p += 2; }
            else if (*p == 'I') pointerSized = true;
            else if (*p == 'q') wide = true;
            else break;
        }
        if (longs >= 2) wide = true;
        switch (*p) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': case 'C':
            if (wide) (void)va_arg(ap, long long);
            else if (pointerSized) (void)va_arg(ap, size_t);
            else if (longs == 1) (void)va_arg(ap, long);
            else (void)va_arg(ap, int);
            break;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
            (void)va_arg(ap, double);
            break;
        case 'p': (void)va_arg(ap, void*); break;
        case 's': case 'S':
            if (!va_arg(ap, const void*)) ok = false;
            break;
        default: ok = false; break;  // %n, an unknown conversion or a format cut short
        }
        if (!*p) break;
    }
    va_end(ap);
    return ok;
}

// Formats a path name: only names containing '%' and shorter than 480 characters are formats.
// A refused format or a name longer than 510 characters gives an empty name (which finds
// nothing) rather than a cut one that could address another value.
bool FormatName(char* out, const char* format, va_list args) {
    out[0] = 0;
    if (!format) return false;
    size_t length = strlen(format);
    if (strchr(format, '%') && length < kFormatLimit) {
        if (!FormatArgsSafe(format, args)) return false;
        va_list ap;
        va_copy(ap, args);
        int n = vsnprintf(out, kPathBuffer, format, ap);
        va_end(ap);
        if (n < 0 || (size_t)n > kMaxNameLength) { out[0] = 0; return false; }
        return true;
    }
    if (length > kMaxNameLength) return false;
    memcpy(out, format, length + 1);
    return true;
}

// "*\" names lie under the product key.
bool ExpandProductPrefix(char* name) {
    if (name[0] != '*' || name[1] != '\\') return true;
    char expanded[kPathBuffer];
    if (FormatText(expanded, sizeof(expanded), "%s%s", kProductRoot, name + 1) >= sizeof(expanded) - 1) return false;
    memcpy(name, expanded, strlen(expanded) + 1);
    return true;
}

// Moves product settings to the user's own key: the first "\Zavik\" (with case) gets the user
// key in place of the product word.
bool SubstituteUserKey(char* name) {
    if (!gUserRegistryKey[0]) return true;
    char* hit = strstr(name, kProductWord);
    if (!hit) return true;
    char replaced[kPathBuffer];
    size_t n = FormatText(replaced, sizeof(replaced), "%.*s\\%s\\%s", (int)(hit - name), name, gUserRegistryKey,
                          hit + sizeof(kProductWord) - 1);
    if (n >= sizeof(replaced) - 1) return false;
    memcpy(name, replaced, n + 1);
    return true;
}

// Splits at the last single backslash; inside the value name a doubled backslash stands for
// one. Pairs are taken from the left, so "a\\b\c" has the key "a\\b" and the value "c".
void SplitKeyAndValue(RegPath& path) {
    const char* text = path.relative;
    long last = -1;
    for (long i = 0; text[i]; i++) {
        if (text[i] != '\\') continue;
        if (text[i + 1] == '\\') { i++; continue; }
        last = i;
    }
    const char* value = text;
    if (last >= 0) {
        memcpy(path.key, text, (size_t)last);
        path.key[last] = 0;
        value = text + last + 1;
    } else {
        path.key[0] = 0;
    }
    size_t w = 0;
    for (const char* p = value; *p; p++) {
        path.value[w++] = *p;
        if (p[0] == '\\' && p[1] == '\\') p++;
    }
    path.value[w] = 0;
}

// `args` == nullptr: the name is taken as written (no printf formatting).
bool PreparePath(RegPath& path, const char* format, va_list* args, bool substitute) {
    char name[kPathBuffer];
    if (args) {
        if (!FormatName(name, format, *args)) return false;
    } else if (!format || CopyText(name, kMaxNameLength + 1, format) != strlen(format)) {
        return false;
    }
    if (!name[0]) return false;
    if (!ExpandProductPrefix(name)) return false;
    if (substitute && !SubstituteUserKey(name)) return false;
    path.root = ParseRootKey(name);
    CopyText(path.relative, sizeof(path.relative), name);
    SplitKeyAndValue(path);
    return true;
}

// The path as a whole key (a trailing backslash dropped).
void WholeKeyPath(const RegPath& path, char* out, size_t size) {
    CopyText(out, size, path.relative);
    size_t n = strlen(out);
    while (n && out[n - 1] == '\\') out[--n] = 0;
}

// --- overflow files --------------------------------------------------------------------------

bool TempFolder(char* out, size_t size) {
    DWORD n = GetTempPathA((DWORD)size, out);
    return n && n < size;
}

// The overflow file of a path: in the temporary folder, named after the path without its root,
// backslashes as '_'. Characters that are not allowed in a file name (or that would lead out of
// the temporary folder, such as '/') become '_' too.
bool OverflowFilePath(const char* relative, char* out, size_t size) {
    char folder[MAX_PATH];
    if (!TempFolder(folder, sizeof(folder))) return false;
    std::string name(relative);
    for (char& c : name)
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || (unsigned char)c < 32)
            c = '_';
    size_t n = FormatText(out, size, "%s%s.dat", folder, name.c_str());
    return n < size - 1 && n < MAX_PATH;
}

// A "FILE::" text names an overflow file only when that file is a ".dat" file directly in the
// temporary folder, where the store writes them. Any other text that happens to begin with
// "FILE::" (a user variable holding such a text, say) is an ordinary value: the store must
// never read, or on delete remove, a file that it did not write.
bool OverflowFileOf(const char* text, size_t length, char* file, size_t size) {
    if (length < kFilePrefixLength || strncmp(text, kFilePrefix, kFilePrefixLength) != 0) return false;
    char folder[MAX_PATH];
    if (!TempFolder(folder, sizeof(folder))) return false;
    char candidate[MAX_PATH + 8];
    size_t nameLength = strnlen(text + kFilePrefixLength, length - kFilePrefixLength);
    if (nameLength >= sizeof(candidate)) return false;
    memcpy(candidate, text + kFilePrefixLength, nameLength);
    candidate[nameLength] = 0;
    size_t folderLength = strlen(folder);
    if (!StartsWithNoCase(candidate, folder) || !EndsWithNoCase(candidate, ".dat")) return false;
    const char* fileName = candidate + folderLength;
    if (!*fileName || strpbrk(fileName, "\\/:")) return false;
    return CopyText(file, size, candidate) == nameLength;
}

// The overflow file named by a value of an open key, when it has one.
bool ValueOverflowFile(HKEY key, const char* valueName, char* file, size_t size) {
    char text[MAX_PATH + 16];
    DWORD type = 0, length = sizeof(text) - 1;
    if (RegQueryValueExA(key, valueName, nullptr, &type, (BYTE*)text, &length) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    text[length] = 0;
    return OverflowFileOf(text, length, file, size);
}

bool FileSize(const char* file, DWORD* size) {
    AutoFile handle(CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return false;
    LARGE_INTEGER n;
    if (!GetFileSizeEx(handle.Get(), &n) || n.QuadPart > 0x7FFFFFFF) return false;
    *size = (DWORD)n.QuadPart;
    return true;
}

// Reads a whole overflow file into `buffer`; 0 when it cannot be read or does not fit.
DWORD ReadOverflowFile(const char* file, char* buffer, DWORD size) {
    AutoFile handle(CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return 0;
    LARGE_INTEGER n;
    if (!GetFileSizeEx(handle.Get(), &n) || n.QuadPart > (LONGLONG)size) return 0;
    DWORD total = 0;
    while (total < (DWORD)n.QuadPart) {
        DWORD got = 0;
        if (!ReadFile(handle.Get(), buffer + total, (DWORD)n.QuadPart - total, &got, nullptr) || !got) return 0;
        total += got;
    }
    return total;
}

// The data goes to a temporary file first, which then replaces the old file in one rename: a
// runner killed while it writes leaves the old value's file or the new one, never a cut one.
bool WriteOverflowFile(const char* file, const void* data, DWORD size) {
    char folder[MAX_PATH];
    if (TempFolder(folder, sizeof(folder))) CreateDirectoryA(folder, nullptr);
    char temporary[MAX_PATH + 16];
    FormatText(temporary, sizeof(temporary), "%s.~zk%lx", file, (unsigned long)GetCurrentProcessId());
    bool written = false;
    {
        AutoFile handle(
            CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) return false;
        DWORD count = 0;
        written = WriteFile(handle.Get(), data, size, &count, nullptr) && count == size;
    }
    if (!written || !MoveFileExA(temporary, file, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileA(temporary);
        return false;
    }
    return true;
}

// Overflow files of the values of an open key (collected before the key goes, removed after).
void CollectOverflowFiles(HKEY key, std::vector<std::string>& files) {
    char name[16384];
    for (DWORD i = 0;; i++) {
        DWORD nameLength = sizeof(name);
        DWORD type = 0;
        LONG rc = RegEnumValueA(key, i, name, &nameLength, nullptr, &type, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        char file[MAX_PATH];
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && ValueOverflowFile(key, name, file, sizeof(file)))
            files.push_back(file);
    }
}

void DeleteFiles(const std::vector<std::string>& files) {
    for (const std::string& file : files) DeleteFileA(file.c_str());
}

// RegDeleteKeyExA (with the registry view) where the system has it, else RegDeleteKeyA.
LONG DeleteKey(HKEY parent, const char* subkey) {
    using DeleteKeyEx = LONG(WINAPI*)(HKEY, LPCSTR, REGSAM, DWORD);
    static DeleteKeyEx deleteKeyEx =
        (DeleteKeyEx)(void*)GetProcAddress(GetModuleHandleA("advapi32.dll"), "RegDeleteKeyExA");
    if (deleteKeyEx) return deleteKeyEx(parent, subkey, kView, 0);
    return RegDeleteKeyA(parent, subkey);
}

// Deletes a key with everything under it, and the overflow files of its values.
bool DeleteKeyTree(HKEY root, const char* keyPath) {
    std::vector<std::string> files;
    {
        AutoKey key;
        if (RegOpenKeyExA(root, keyPath, 0, KEY_READ | DELETE | kView, key.Put()) != ERROR_SUCCESS) return false;
        if (!DeleteSubkeys(key.Get())) return false;
        CollectOverflowFiles(key.Get(), files);
    }
    if (DeleteKey(root, keyPath) != ERROR_SUCCESS) return false;
    DeleteFiles(files);
    return true;
}

// Sets a value, moving data that the registry refuses (and that is larger than 512 bytes)
// into the overflow file of `relative`. A value that had an overflow file and now fits in the
// registry loses its old file. Returns the bytes stored, -1 on failure.
int SetValueOrOverflow(HKEY key, const char* valueName, DWORD type, const BYTE* data, DWORD size,
                       const BYTE* fileData, DWORD fileSize, const char* relative) {
    char oldFile[MAX_PATH] = "";
    bool hadFile = ValueOverflowFile(key, valueName, oldFile, sizeof(oldFile));

    bool refused = gRegistryValueLimit && size > gRegistryValueLimit;
    if (!refused && RegSetValueExA(key, valueName, 0, type, data, size) == ERROR_SUCCESS) {
        if (hadFile) DeleteFileA(oldFile);
        return (int)size;
    }
    if (size <= kOverflowThreshold) return -1;

    char file[MAX_PATH + 8];
    if (!OverflowFilePath(relative, file, sizeof(file))) return -1;
    if (!WriteOverflowFile(file, fileData, fileSize)) return -1;
    char reference[MAX_PATH + 16];
    FormatText(reference, sizeof(reference), "%s%s", kFilePrefix, file);
    if (RegSetValueExA(key, valueName, 0, REG_SZ, (const BYTE*)reference, (DWORD)strlen(reference) + 1) !=
        ERROR_SUCCESS) {
        DeleteFileA(file);
        return -1;
    }
    if (hadFile && lstrcmpiA(oldFile, file) != 0) DeleteFileA(oldFile);
    return (int)fileSize;
}

// --- the four operations ---------------------------------------------------------------------

int ValueExists(const RegPath& path) {
    gLastRegistryType = REG_NONE;
    // The registry functions return their reason instead of setting the thread's last error;
    // it is set here so that a caller can report why a value is missing.
    AutoKey key;
    LONG rc = RegOpenKeyExA(path.root, path.key, 0, KEY_QUERY_VALUE | kView, key.Put());
    if (rc != ERROR_SUCCESS) {
        SetLastError((DWORD)rc);
        return 0;
    }
    DWORD type = 0, size = 0;
    rc = RegQueryValueExA(key.Get(), path.value, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) {
        SetLastError((DWORD)rc);
        return path.value[0] ? 0 : 1;  // a missing default value: the key exists
    }
    gLastRegistryType = type;
    char file[MAX_PATH];
    if (ValueOverflowFile(key.Get(), path.value, file, sizeof(file))) {
        DWORD fileSize = 0;
        return FileSize(file, &fileSize) ? (int)fileSize : 0;
    }
    return (int)size;
}

int WriteValue(const RegPath& path, DWORD type, const void* data, DWORD size) {
    if (!data && size) return 0;
    AutoKey key;
    if (RegCreateKeyExA(path.root, path.key, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_CREATE_SUB_KEY | KEY_SET_VALUE | kView,
                        nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
        return 0;
    if (type != REG_MULTI_SZ) {
        int stored = SetValueOrOverflow(key.Get(), path.value, type, (const BYTE*)data, size, (const BYTE*)data, size,
                                        path.relative);
        return stored < 0 ? 0 : stored;
    }

    // Lines (CR LF, CR or LF) become zero-separated strings ending in two zero bytes. Zero bytes
    // already at the end of the given data are not lines of their own.
    const char* text = (const char*)data;
    DWORD length = size;
    while (length && !text[length - 1]) length--;
    std::vector<BYTE> multi;
    multi.reserve(length + 2);
    for (DWORD i = 0; i < length; i++) {
        if (text[i] == '\r' || text[i] == '\n') {
            multi.push_back(0);
            if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n') i++;
        } else {
            multi.push_back((BYTE)text[i]);
        }
    }
    multi.push_back(0);
    multi.push_back(0);
    // The overflow file keeps the text as given, so that it reads back unchanged.
    int stored = SetValueOrOverflow(key.Get(), path.value, REG_MULTI_SZ, multi.data(), (DWORD)multi.size(),
                                    (const BYTE*)data, size, path.relative);
    return stored < 0 ? 0 : stored;
}

// Turns zero-separated strings into CR LF lines in place; 0 when the grown text does not fit.
DWORD MultiStringToLines(char* buffer, DWORD length, DWORD size) {
    while (length && !buffer[length - 1]) length--;
    DWORD separators = 0;
    for (DWORD i = 0; i < length; i++)
        if (!buffer[i]) separators++;
    DWORD total = length + separators;
    if (total + 1 > size) return 0;
    DWORD w = total;
    buffer[w] = 0;
    for (DWORD r = length; r-- > 0;) {
        if (buffer[r]) {
            buffer[--w] = buffer[r];
        } else {
            buffer[--w] = '\n';
            buffer[--w] = '\r';
        }
    }
    return total + 1;
}

int ReadValue(const RegPath& path, char* buffer, DWORD size) {
    if (!buffer || !size) return 0;
    buffer[0] = 0;
    AutoKey key;
    if (RegOpenKeyExA(path.root, path.key, 0, KEY_QUERY_VALUE | kView, key.Put()) != ERROR_SUCCESS) return 0;
    DWORD type = 0, length = 0;
    if (RegQueryValueExA(key.Get(), path.value, nullptr, &type, nullptr, &length) != ERROR_SUCCESS) return 0;
    gLastRegistryType = type;

    char file[MAX_PATH];
    if (ValueOverflowFile(key.Get(), path.value, file, sizeof(file))) {
        DWORD got = ReadOverflowFile(file, buffer, size);
        if (!got && size) buffer[0] = 0;
        if (got < size) buffer[got] = 0;
        return (int)got;
    }
    if (length > size) return 0;

    length = size;
    if (RegQueryValueExA(key.Get(), path.value, nullptr, &type, (BYTE*)buffer, &length) != ERROR_SUCCESS) {
        buffer[0] = 0;
        return 0;
    }
    if (type == REG_MULTI_SZ) {
        DWORD got = MultiStringToLines(buffer, length, size);
        if (!got) buffer[0] = 0;
        return (int)got;
    }
    bool isText = type == REG_SZ || type == REG_EXPAND_SZ;
    if (length < size) {
        buffer[length] = 0;
    } else if (isText && buffer[length - 1]) {
        buffer[0] = 0;  // a text without its zero byte that fills the buffer: too small
        return 0;
    }
    return (int)length;
}

int DeleteValue(const RegPath& path) {
    char whole[kPathBuffer];
    WholeKeyPath(path, whole, sizeof(whole));
    {
        AutoKey asKey;
        if (whole[0] && RegOpenKeyExA(path.root, whole, 0, KEY_READ | DELETE | kView, asKey.Put()) == ERROR_SUCCESS) {
            if (!DeleteSubkeys(asKey.Get())) return 0;
        } else {
            AutoKey parent;
            if (RegOpenKeyExA(path.root, path.key, 0, KEY_QUERY_VALUE | kView, parent.Put()) != ERROR_SUCCESS)
                return 0;
        }
    }
    AutoKey key;
    if (RegOpenKeyExA(path.root, path.key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | kView, key.Put()) == ERROR_SUCCESS) {
        char file[MAX_PATH];
        bool hasFile = ValueOverflowFile(key.Get(), path.value, file, sizeof(file));
        if (RegDeleteValueA(key.Get(), path.value) == ERROR_SUCCESS) {
            if (hasFile) DeleteFileA(file);
            return 1;
        }
    }
    // Not a value: the path names a key.
    if (!whole[0]) return 0;
    RegDeleteValueA(path.root, whole);
    return DeleteKeyTree(path.root, whole) ? 1 : 0;
}

// True when `inner` is `outer` or lies below it (same root, names compared without case).
bool IsSameOrBelow(const char* outer, const char* inner) {
    size_t n = strlen(outer);
    return StartsWithNoCase(inner, outer) && (inner[n] == 0 || inner[n] == '\\');
}

bool CopyKeyContents(HKEY source, HKEY target, const std::string& targetRelative) {
    DWORD subkeys = 0, values = 0, maxName = 0, maxData = 0, maxKeyName = 0;
    if (RegQueryInfoKeyA(source, nullptr, nullptr, nullptr, &subkeys, &maxKeyName, nullptr, &values, &maxName,
                         &maxData, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    std::vector<char> name(maxName + 2);
    std::vector<BYTE> data(maxData + 2);
    for (DWORD i = 0; i < values; i++) {
        DWORD nameLength = (DWORD)name.size(), dataLength = (DWORD)data.size(), type = 0;
        if (RegEnumValueA(source, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength) !=
            ERROR_SUCCESS)
            return false;
        char file[MAX_PATH];
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && ValueOverflowFile(source, name.data(), file, sizeof(file))) {
            // The copy gets its own overflow file, so deleting either leaves the other whole.
            DWORD fileSize = 0;
            if (!FileSize(file, &fileSize)) return false;
            std::vector<BYTE> content(fileSize + 1);
            if (ReadOverflowFile(file, (char*)content.data(), fileSize + 1) != fileSize) return false;
            std::string relative = targetRelative + "\\" + name.data();
            DWORD contentType = fileSize && !content[fileSize - 1] ? REG_SZ : REG_BINARY;
            if (SetValueOrOverflow(target, name.data(), contentType, content.data(), fileSize, content.data(), fileSize,
                                   relative.c_str()) < 0)
                return false;
            continue;
        }
        if (RegSetValueExA(target, name.data(), 0, type, data.data(), dataLength) != ERROR_SUCCESS) return false;
    }
    std::vector<char> keyName(maxKeyName + 2);
    for (DWORD i = 0; i < subkeys; i++) {
        DWORD keyNameLength = (DWORD)keyName.size();
        if (RegEnumKeyExA(source, i, keyName.data(), &keyNameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            return false;
        AutoKey from, to;
        if (RegOpenKeyExA(source, keyName.data(), 0, KEY_READ | kView, from.Put()) != ERROR_SUCCESS) return false;
        if (RegCreateKeyExA(target, keyName.data(), 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr, to.Put(),
                            nullptr) != ERROR_SUCCESS)
            return false;
        if (!CopyKeyContents(from.Get(), to.Get(), targetRelative + "\\" + keyName.data())) return false;
    }
    return true;
}

}  // namespace

HKEY ParseRootKey(char* path) {
    if (!path) return HKEY_CURRENT_USER;
    for (const RootName& r : kRoots) {
        if (StartsWithNoCase(path, r.prefix)) {
            size_t n = strlen(r.prefix);
            memmove(path, path + n, strlen(path + n) + 1);
            return r.root;
        }
    }
    return HKEY_CURRENT_USER;
}

bool NamesUnknownRoot(const char* path) {
    if (!path || StartsWithNoCase(path, "*\\")) return false;
    for (const RootName& r : kRoots)
        if (StartsWithNoCase(path, r.prefix)) return false;
    if (StartsWithNoCase(path, "HKEY") || StartsWithNoCase(path, "KEY_")) return true;
    // The common abbreviations: HKCU, HKLM, HKCR, HKU, HKCC, HKPD, HKDD.
    size_t length = strcspn(path, "\\");
    if (length < 3 || length > 4 || !StartsWithNoCase(path, "HK")) return false;
    for (size_t i = 2; i < length; i++) {
        char c = (char)(path[i] & ~0x20);
        if (!c || !strchr("CULMRDP", c)) return false;
    }
    return true;
}

HKEY RegistryKeyPath(const char* path, char* keyPath, size_t size) {
    if (!keyPath || !size) return nullptr;
    keyPath[0] = 0;
    RegPath prepared;
    if (!PreparePath(prepared, path, nullptr, true)) return nullptr;
    WholeKeyPath(prepared, keyPath, size);
    return prepared.root;
}

int RegistryAccess(int op, DWORD type, void* data, DWORD size, const char* pathFormat, ...) {
    if ((op == kRegRead) && data && size) ((char*)data)[0] = 0;
    RegPath path;
    va_list args;
    va_start(args, pathFormat);
    bool prepared = PreparePath(path, pathFormat, &args, true);
    va_end(args);
    if (!prepared) return 0;
    if (op == kRegWrite || op == kRegDelete) InterlockedIncrement(&gSettingsWrites);
    switch (op) {
    case kRegExists: return ValueExists(path);
    case kRegWrite: return WriteValue(path, type, data, size);
    case kRegRead: return ReadValue(path, (char*)data, size);
    case kRegDelete: return DeleteValue(path);
    default: return 0;
    }
}

int ReadSettingInt(const char* pathFormat, ...) {
    RegPath path;
    va_list args;
    va_start(args, pathFormat);
    bool prepared = PreparePath(path, pathFormat, &args, true);
    va_end(args);
    if (!prepared) return 0;

    AutoKey key;
    if (RegOpenKeyExA(path.root, path.key, 0, KEY_QUERY_VALUE | kView, key.Put()) != ERROR_SUCCESS) return 0;
    DWORD type = 0, length = 0;
    if (RegQueryValueExA(key.Get(), path.value, nullptr, &type, nullptr, &length) != ERROR_SUCCESS) return 0;
    if (type == REG_DWORD || type == REG_QWORD) {
        unsigned long long number = 0;
        DWORD numberLength = sizeof(number);
        if (RegQueryValueExA(key.Get(), path.value, nullptr, nullptr, (BYTE*)&number, &numberLength) != ERROR_SUCCESS)
            return 0;
        return (int)(DWORD)number;
    }
    int size = ValueExists(path);
    if (size <= 0) return 0;
    std::vector<char> text((size_t)size * 2 + 256);
    if (!ReadValue(path, text.data(), (DWORD)text.size())) return 0;
    text.back() = 0;
    return TextToInt(text.data());
}

// Reads a value as text, cut to the buffer; a number is given as its decimal text. Returns
// TextToInt of the whole value.
int ReadSettingText(char* buffer, int size, const char* pathFormat, ...) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    RegPath path;
    va_list args;
    va_start(args, pathFormat);
    bool prepared = PreparePath(path, pathFormat, &args, true);
    va_end(args);
    if (!prepared) return 0;

    int stored = ValueExists(path);
    if (stored <= 0) return 0;
    DWORD type = gLastRegistryType;
    if (type == REG_DWORD || type == REG_QWORD) {
        unsigned long long number = 0;
        if (!ReadValue(path, (char*)&number, sizeof(number))) return 0;
        if (type == REG_DWORD) FormatText(buffer, (size_t)size, "%d", (int)(DWORD)number);
        else FormatText(buffer, (size_t)size, "%lld", (long long)number);
        return TextToInt(buffer);
    }
    // Room for the multi-string growth (one byte per line break) and a terminator.
    size_t needed = type == REG_MULTI_SZ ? (size_t)stored * 2 + 2 : (size_t)stored + 1;
    if (needed <= (size_t)size) {
        if (!ReadValue(path, buffer, (DWORD)size)) { buffer[0] = 0; return 0; }
        return TextToInt(buffer);
    }
    size_t tempSize = needed + 256 < 4096 ? 4096 : needed + 256;
    std::vector<char> temp(tempSize);
    if (!ReadValue(path, temp.data(), (DWORD)temp.size())) return 0;
    temp.back() = 0;
    CopyText(buffer, (size_t)size, temp.data());
    return TextToInt(temp.data());
}

int WriteSetting(const char* text, int number, const char* pathFormat, ...) {
    RegPath path;
    va_list args;
    va_start(args, pathFormat);
    bool prepared = PreparePath(path, pathFormat, &args, true);
    va_end(args);
    if (!prepared) return 0;
    InterlockedIncrement(&gSettingsWrites);
    if (text) return WriteValue(path, REG_SZ, text, (DWORD)strlen(text) + 1);
    DWORD value = (DWORD)number;
    return WriteValue(path, REG_DWORD, &value, sizeof(value));
}

int EnumRegistryName(HKEY root, const char* keyPath, int index, char* name, bool subkeys) {
    if (!name) return 0;
    name[0] = 0;
    if (index < 0) return 0;
    AutoKey key;
    if (RegOpenKeyExA(root ? root : HKEY_CURRENT_USER, keyPath ? keyPath : "", 0, KEY_READ | kView, key.Put()) !=
        ERROR_SUCCESS)
        return 0;
    char found[16384];
    DWORD length = sizeof(found), type = 0;
    LONG rc = subkeys ? RegEnumKeyExA(key.Get(), (DWORD)index, found, &length, nullptr, nullptr, nullptr, nullptr)
                      : RegEnumValueA(key.Get(), (DWORD)index, found, &length, nullptr, &type, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return 0;
    CopyText(name, 259, found);
    return (subkeys || type == 0) ? 1 : (int)type;
}

// Counts under the same key that reads and writes use: the user's own product key is
// substituted here too, so that a count never describes another key than the values it counts.
int CountRegistryItems(bool subkeys, const char* pathFormat, ...) {
    RegPath path;
    va_list args;
    va_start(args, pathFormat);
    bool prepared = PreparePath(path, pathFormat, &args, true);
    va_end(args);
    if (!prepared) return 0;
    char whole[kPathBuffer];
    WholeKeyPath(path, whole, sizeof(whole));
    AutoKey key;
    if (RegOpenKeyExA(path.root, whole, 0, KEY_QUERY_VALUE | kView, key.Put()) != ERROR_SUCCESS) return 0;
    DWORD keys = 0, values = 0;
    if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return 0;
    return (int)(subkeys ? keys : values);
}

// Depth first; the overflow files of every deleted key's values go with it.
int DeleteSubkeys(HKEY key) {
    InterlockedIncrement(&gSettingsWrites);
    char name[256];
    for (;;) {
        DWORD length = sizeof(name);
        LONG rc = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return 1;
        if (rc != ERROR_SUCCESS) return 0;
        std::vector<std::string> files;
        {
            AutoKey sub;
            if (RegOpenKeyExA(key, name, 0, KEY_READ | DELETE | kView, sub.Put()) != ERROR_SUCCESS) return 0;
            if (!DeleteSubkeys(sub.Get())) return 0;
            CollectOverflowFiles(sub.Get(), files);
        }
        if (DeleteKey(key, name) != ERROR_SUCCESS) return 0;
        DeleteFiles(files);
    }
}

// Copies a key with all values and subkeys. A failed copy removes the target again, but only
// when this copy created it (an existing target keeps what it held). A target inside the source
// is refused: the copy would never end.
int CopyRegistryKey(const char* sourcePath, const char* targetPath) {
    if (!sourcePath || !targetPath) return 0;
    RegPath source, target;
    if (!PreparePath(source, sourcePath, nullptr, true) || !PreparePath(target, targetPath, nullptr, true)) return 0;
    char sourceKey[kPathBuffer], targetKey[kPathBuffer];
    WholeKeyPath(source, sourceKey, sizeof(sourceKey));
    WholeKeyPath(target, targetKey, sizeof(targetKey));
    if (!targetKey[0]) return 0;
    if (source.root == target.root && IsSameOrBelow(sourceKey, targetKey)) return 0;
    InterlockedIncrement(&gSettingsWrites);

    AutoKey from;
    if (RegOpenKeyExA(source.root, sourceKey, 0, KEY_READ | kView, from.Put()) != ERROR_SUCCESS) return 0;
    AutoKey to;
    DWORD disposition = 0;
    if (RegCreateKeyExA(target.root, targetKey, 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr, to.Put(),
                        &disposition) != ERROR_SUCCESS)
        return 0;
    if (CopyKeyContents(from.Get(), to.Get(), targetKey)) return 1;
    to.Reset();
    if (disposition == REG_CREATED_NEW_KEY) DeleteKeyTree(target.root, targetKey);
    return 0;
}

DWORD ReadRegistryDword(HKEY root, const char* keyPath, const char* valueName) {
    AutoKey key;
    if (RegOpenKeyExA(root ? root : HKEY_CURRENT_USER, keyPath ? keyPath : "", 0, KEY_QUERY_VALUE | kView,
                      key.Put()) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0, length = sizeof(value), type = 0;
    if (RegQueryValueExA(key.Get(), valueName, nullptr, &type, (BYTE*)&value, &length) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0;
    return value;
}

int WriteRegistryDword(HKEY root, const char* keyPath, const char* valueName, DWORD value) {
    InterlockedIncrement(&gSettingsWrites);
    AutoKey key;
    if (RegCreateKeyExA(root ? root : HKEY_CURRENT_USER, keyPath ? keyPath : "", 0, nullptr, 0,
                        KEY_SET_VALUE | kView, nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
        return 0;
    return RegSetValueExA(key.Get(), valueName, 0, REG_DWORD, (const BYTE*)&value, sizeof(value)) == ERROR_SUCCESS;
}
