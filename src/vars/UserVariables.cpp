// User variables in the settings store. Writes and the rare values that need the store's own
// reading (multi-line values, "FILE::" overflow files, names with backslashes or bytes outside
// ASCII) go through the store; everything else is answered from a cache of the values already
// read. A registry change notification on the product key (subtree included) empties the cache
// whenever anything under it changes, this process's own writes included, and is checked with a
// zero wait before each use, so a change by another process is seen by the next lookup.
#include "vars/UserVariables.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"

namespace {

constexpr char kVariablePath[] = "SOFTWARE\\Zavik\\UserVariables\\%s";
constexpr size_t kNameMax = 512;
constexpr REGSAM kView = KEY_WOW64_64KEY;
// A write trusts what the cache knows of the old value (whether it names an overflow file) for
// this long after the last check of the notification; after that it checks again.
constexpr DWORD kWriteTrustMs = 50;
// Names tried and found missing are remembered too; a cache this large is emptied instead.
constexpr size_t kMaxEntries = 4096;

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

inline char Fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

// Names the cache can answer: ASCII without backslashes, so that folding A-Z is the registry's
// own comparison and the name is the value name as it stands.
bool Cacheable(const char* name, size_t n) {
    if (!n || n >= 256) return false;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c >= 0x80 || c == '\\' || c == 0) return false;
    }
    return true;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

struct Entry {
    bool exists = false;
    DWORD type = REG_NONE;
    std::string data;  // the raw value
    // Values the store reads its own way: multi-line values and overflow references.
    bool StoreRead() const {
        return type == REG_MULTI_SZ || (IsText(type) && data.compare(0, 6, "FILE::") == 0);
    }
};

class VariableCache {
public:
    VariableCache() { InitializeCriticalSection(&lock_); }
    void Lock() { EnterCriticalSection(&lock_); }
    void Unlock() { LeaveCriticalSection(&lock_); }

    // True when the cache may be used: the product key is open and its notification armed. A
    // fired notification empties the cache and is armed again before anything is read.
    bool Validate() {
        char product[160];
        FormatText(product, sizeof(product), "SOFTWARE\\%s", gUserRegistryKey[0] ? gUserRegistryKey : "Zavik");
        if (strcmp(product, path_) != 0) {
            Reset();
            CopyText(path_, sizeof(path_), product);
        }
        if (!events_[0]) {
            events_[0] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            events_[1] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        }
        if (!events_[0] || !events_[1]) return false;
        LONG writes = gSettingsWrites;
        if (armed_ && ownWrite_) {
            // Our own write has fired the notification: start afresh without waiting for it. The
            // notification is armed again below before anything is read, and a product or
            // variables key deleted meanwhile answers ERROR_KEY_DELETED to the calls that follow
            // (a fired SOFTWARE event stays set for the next wait).
        } else if (armed_) {
            // One wait for both: [0] a key made or deleted directly under SOFTWARE (the product key
            // itself among them; a notification on a deleted key never fires), [1] anything
            // under the product key.
            DWORD fired = WaitForMultipleObjects(2, events_, FALSE, 0);
            if (fired == WAIT_TIMEOUT) {
                checkTick_ = GetTickCount();
                writesAtCheck_ = writes;
                return true;
            }
            if (fired != WAIT_OBJECT_0 + 1) CloseKeys();
        }
        // Armed before anything is read again, so no change after this point goes unseen.
        armed_ = false;
        ownWrite_ = false;
        entries_.clear();
        infoKnown_ = false;
        if (!software_) {
            if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_NOTIFY | kView, &software_) != ERROR_SUCCESS) {
                software_ = nullptr;
                return false;
            }
            if (RegNotifyChangeKeyValue(software_, FALSE, REG_NOTIFY_CHANGE_NAME, events_[0], TRUE) != ERROR_SUCCESS) {
                CloseKeys();
                return false;
            }
        }
        if (!product_ &&
            RegOpenKeyExA(HKEY_CURRENT_USER, path_, 0, KEY_NOTIFY | kView, &product_) != ERROR_SUCCESS) {
            product_ = nullptr;
            return false;
        }
        if (RegNotifyChangeKeyValue(product_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, events_[1],
                                    TRUE) != ERROR_SUCCESS) {
            CloseKeys();
            return false;
        }
        armed_ = true;
        checkTick_ = GetTickCount();
        writesAtCheck_ = writes;
        return true;
    }

    // True shortly after a check with no write through the store since: the cache then still
    // holds what the registry held at the check.
    bool RecentlyChecked() const {
        return armed_ && gSettingsWrites == writesAtCheck_ && GetTickCount() - checkTick_ <= kWriteTrustMs;
    }

    // The cached entry of a cacheable name (read on first use). Only after Validate().
    const Entry& Find(const char* name, size_t n) {
        std::string key(name, n);
        for (char& c : key) c = Fold(c);
        auto it = entries_.find(key);
        if (it != entries_.end()) return it->second;
        if (entries_.size() >= kMaxEntries) entries_.clear();
        Entry& e = entries_[key];
        Query(std::string(name, n).c_str(), e);
        return e;
    }

    // Value count and longest value name of the variables' key. Only after Validate().
    void Info(bool* hasValues, unsigned long* longest) {
        if (!infoKnown_) {
            valueCount_ = maxName_ = 0;
            for (int attempt = 0; attempt < 2 && OpenVariables(); attempt++) {
                LONG rc = RegQueryInfoKeyA(vars_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount_,
                                           &maxName_, nullptr, nullptr, nullptr);
                if (rc == ERROR_SUCCESS) break;
                valueCount_ = maxName_ = 0;
                CloseVariables();
                if (rc != ERROR_KEY_DELETED) break;
            }
            infoKnown_ = true;
        }
        *hasValues = valueCount_ > 0;
        *longest = maxName_;
    }

    // Sets a REG_SZ value on the open key; false when that could not be done (the caller then
    // goes through the store).
    bool SetText(const char* name, const char* data, DWORD size) {
        if (!vars_) return false;
        InterlockedIncrement(&gSettingsWrites);
        // Even a failed write may have changed something: the next check starts afresh.
        ownWrite_ = true;
        return RegSetValueExA(vars_, name, 0, REG_SZ, (const BYTE*)data, size) == ERROR_SUCCESS;
    }

    void Reset() {
        CloseKeys();
        entries_.clear();
        infoKnown_ = false;
        path_[0] = 0;
    }

private:
    bool OpenVariables() {
        if (vars_) return true;
        char path[200];
        FormatText(path, sizeof(path), "%s\\UserVariables", path_);
        if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | kView, &vars_) !=
            ERROR_SUCCESS) {
            vars_ = nullptr;
            return false;
        }
        return true;
    }
    void CloseVariables() {
        if (vars_) RegCloseKey(vars_);
        vars_ = nullptr;
    }
    void CloseKeys() {
        CloseVariables();
        if (product_) RegCloseKey(product_);
        if (software_) RegCloseKey(software_);
        product_ = software_ = nullptr;
        armed_ = false;
        ownWrite_ = false;
    }

    // One registry call for a value that fits in 4 KB; a key deleted and made anew since it was
    // opened is opened again.
    void Query(const char* name, Entry& e) {
        e = Entry();
        for (int attempt = 0; attempt < 2; attempt++) {
            if (!OpenVariables()) return;
            char small[4096];
            DWORD type = 0, size = sizeof(small);
            LONG rc = RegQueryValueExA(vars_, name, nullptr, &type, (BYTE*)small, &size);
            if (rc == ERROR_SUCCESS) {
                e.exists = true;
                e.type = type;
                e.data.assign(small, size);
                return;
            }
            if (rc == ERROR_MORE_DATA) {
                std::string big;
                for (int tries = 0; rc == ERROR_MORE_DATA && tries < 4; tries++) {
                    big.resize((size_t)size + 1);
                    size = (DWORD)big.size();
                    rc = RegQueryValueExA(vars_, name, nullptr, &type, (BYTE*)&big[0], &size);
                }
                if (rc != ERROR_SUCCESS) return;
                big.resize(size);
                e.exists = true;
                e.type = type;
                e.data.swap(big);
                return;
            }
            if (rc != ERROR_KEY_DELETED) return;
            CloseVariables();
        }
    }

    CRITICAL_SECTION lock_;
    char path_[160] = "";
    HKEY product_ = nullptr;
    HKEY vars_ = nullptr;
    HKEY software_ = nullptr;
    HANDLE events_[2] = {};
    bool armed_ = false;
    bool ownWrite_ = false;  // a write of ours since the notification was armed
    DWORD checkTick_ = 0;
    LONG writesAtCheck_ = 0;
    bool infoKnown_ = false;
    DWORD valueCount_ = 0, maxName_ = 0;
    std::unordered_map<std::string, Entry> entries_;
};

VariableCache& Cache() {
    static VariableCache* cache = new VariableCache();  // never destroyed: used until the process ends
    return *cache;
}

struct CacheLock {
    CacheLock() { Cache().Lock(); }
    ~CacheLock() { Cache().Unlock(); }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;
};

// The value as a variable's text in a ResizeBuffer block: a number as its decimal text, a text
// up to its first zero byte, anything else as its bytes.
char* FormatValue(const Entry& e, int* length) {
    size_t n = e.data.size();
    char* buffer = ResizeBuffer(nullptr, n + 32);
    if (!buffer) return nullptr;
    int len;
    if (e.type == REG_DWORD && n == 4) {
        DWORD number;
        memcpy(&number, e.data.data(), 4);
        len = (int)FormatText(buffer, BufferSize(buffer), "%lu", (unsigned long)number);
    } else {
        memcpy(buffer, e.data.data(), n);
        len = IsText(e.type) ? (int)strnlen(buffer, n) : (int)n;
    }
    buffer[len] = 0;
    if (length) *length = len;
    return buffer;
}

// The store's own reading of a variable.
char* StoreReadAlloc(const char* name, int* length);
int StoreExists(const char* name);

}  // namespace

namespace {

int StoreWrite(const char* name, const char* value, int length) {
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

char* StoreReadAllocImpl(const char* name, int* length) {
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

int StoreExistsImpl(const char* name) {
    char path[kNameMax];
    if (!PathName(name, path, sizeof(path))) return 0;
    int size = RegistryAccess(kRegExists, 0, nullptr, 0, kVariablePath, path);
    return size > 0 || gLastRegistryType != REG_NONE;
}

char* StoreReadAlloc(const char* name, int* length) { return StoreReadAllocImpl(name, length); }
int StoreExists(const char* name) { return StoreExistsImpl(name); }

// The bare value name (no leading "%") and whether the cache can answer for it.
const char* BareName(const char* name, size_t* n) {
    if (*name == '%') name++;
    *n = strlen(name);
    return name;
}

}  // namespace

int WriteUserVariable(const char* name, const char* value, int length) {
    if (!name) return 0;
    size_t nameLen = 0;
    const char* bare = BareName(name, &nameLen);
    if (!value) value = "";
    size_t n = length < 0 ? strlen(value) : (size_t)length;
    // The direct write: the value fits the registry, and the cache, checked moments ago, knows
    // that the old value names no overflow file. Anything else is the store's.
    if (Cacheable(bare, nameLen) && n < 0x7FFFFFFF && !(gRegistryValueLimit && n + 1 > gRegistryValueLimit)) {
        CacheLock lock;
        VariableCache& cache = Cache();
        if (cache.RecentlyChecked() || cache.Validate()) {
            const Entry& old = cache.Find(bare, nameLen);
            if (!(old.exists && old.StoreRead())) {
                char* data = ResizeBuffer(nullptr, n + 1);
                if (!data) return 0;
                memcpy(data, value, n);
                data[n] = 0;
                bool written = cache.SetText(bare, data, (DWORD)(n + 1));
                FreeBuffer(data);
                if (written) return 1;
            }
        }
    }
    return StoreWrite(name, value, length);
}

char* ReadUserVariableAlloc(const char* name, int* length) {
    if (length) *length = 0;
    if (!name) return nullptr;
    size_t nameLen = 0;
    const char* bare = BareName(name, &nameLen);
    if (Cacheable(bare, nameLen)) {
        CacheLock lock;
        VariableCache& cache = Cache();
        if (cache.Validate()) {
            const Entry& e = cache.Find(bare, nameLen);
            if (!e.exists) return nullptr;
            if (!e.StoreRead()) {
                // A value of type 0 without data reads as missing, as the store has it.
                if (e.type == REG_NONE && e.data.empty()) return nullptr;
                return FormatValue(e, length);
            }
        }
    }
    return StoreReadAlloc(name, length);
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
    if (!name) return 0;
    size_t nameLen = 0;
    const char* bare = BareName(name, &nameLen);
    if (Cacheable(bare, nameLen)) {
        CacheLock lock;
        VariableCache& cache = Cache();
        if (cache.Validate()) {
            const Entry& e = cache.Find(bare, nameLen);
            if (!e.exists) return 0;
            if (!e.StoreRead()) return !e.data.empty() || e.type != REG_NONE;
        }
    }
    return StoreExists(name);
}

int DeleteUserVariable(const char* name) {
    char path[kNameMax];
    if (!PathName(name, path, sizeof(path))) return 0;
    return RegistryAccess(kRegDelete, 0, nullptr, 0, kVariablePath, path);
}

int DeleteAllUserVariables() { return RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\UserVariables"); }


void ResetUserVariableCache() {
    CacheLock lock;
    Cache().Reset();
}

UserVariableKey::UserVariableKey() {
    CacheLock lock;
    VariableCache& cache = Cache();
    if (cache.Validate()) {
        cache.Info(&hasValues_, &longestName_);
        return;
    }
    // No product key: the variables' key cannot exist either, but ask the store's way.
    hasValues_ = false;
    longestName_ = 0;
    char path[160];
    FormatText(path, sizeof(path), "SOFTWARE\\%s\\UserVariables", gUserRegistryKey[0] ? gUserRegistryKey : "Zavik");
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE | kView, &key) == ERROR_SUCCESS) {
        DWORD count = 0, longest = 0;
        if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS) {
            hasValues_ = count > 0;
            longestName_ = longest;
        }
        RegCloseKey(key);
    }
}

size_t UserVariableKey::LongestName(const char* candidate, size_t length) {
    if (!hasValues_) return 0;
    // No name is longer than the longest value name of the key, so longer prefixes need no probe.
    if (length > longestName_) length = longestName_;
    if (length > 255) length = 255;
    for (size_t n = length; n > 0; n--) {
        if (Cacheable(candidate, n)) {
            CacheLock lock;
            VariableCache& cache = Cache();
            if (cache.RecentlyChecked() || cache.Validate()) {
                if (cache.Find(candidate, n).exists) return n;
                continue;
            }
        }
        char name[256];
        memcpy(name, candidate, n);
        name[n] = 0;
        if (StoreExists(name) || gLastRegistryType != REG_NONE) return n;
    }
    return 0;
}

char* UserVariableKey::ReadValue(const char* name, int* length) {
    if (length) *length = 0;
    size_t nameLen = strlen(name);
    if (Cacheable(name, nameLen)) {
        CacheLock lock;
        VariableCache& cache = Cache();
        if (cache.RecentlyChecked() || cache.Validate()) {
            const Entry& e = cache.Find(name, nameLen);
            if (!e.exists) return nullptr;
            if (!e.StoreRead()) return FormatValue(e, length);
        }
    }
    return StoreReadAlloc(name, length);
}
