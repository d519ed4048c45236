/*
 * Finds, reads, writes, lists, counts and deletes files, makes folders, and looks up special
 * folders, version details and associated programs through the ANSI Win32 calls. Paths are built
 * in fixed buffers of kPathSize bytes, and JoinPath refuses a result that does not fit. Listing
 * and counting split a pattern into a folder prefix and a name part, search that folder, then go
 * down into its subfolders, with the totals carried along by pointer or reference. Writing goes
 * through OpenFileForWrite, which can first have CreateFolderPath build the missing folders.
 * Results are mostly 0 for failure, with the output buffer emptied or, in the path search, holding
 * the name as given.
 */
#include "platform/FilePrimitives.h"

#include <shlobj.h>
#include <cstdlib>
#include <cstring>
#include "text/AutoHandle.h"
#include "platform/SettingsStore.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"

namespace {

// Includes the terminator, so the longest path these buffers hold has 259 characters.
constexpr size_t kPathSize = 260;
constexpr DWORD kLineBlock = 1048576;     // ReadFileLine reads the file 1 MB at a time
constexpr size_t kMaxLineLength = 1048560;  // longest line ReadFileLine returns

// folder + ("\" unless it already ends in one) + name into `out`; 0 when it does not fit, so a
// cut path is never taken for an existing one.
int JoinPath(char* out, size_t size, const char* folder, const char* name) {
    // An empty folder gets no separator: "" and "a.txt" give "a.txt", relative to the current
    // directory, and not "\a.txt", which would mean the root of the drive.
    const char* separator = (!*folder || EndsWithBackslash(folder)) ? "" : "\\";
    size_t needed = strlen(folder) + strlen(separator) + strlen(name);
    // `needed` leaves out the terminator, so a length equal to `size` is already one byte too
    // long.
    if (needed >= size) return 0;
    FormatText(out, size, "%s%s%s", folder, separator, name);
    return 1;
}

// Candidate of the search order: taken when it fits and exists.
int TryCandidate(const char* folder, const char* name, char* out, size_t outSize) {
    // The path is built in a local buffer, so a failed try leaves `out` untouched and the caller
    // can go straight on to its next folder.
    char candidate[kPathSize];
    if (!folder || !*folder) return 0;
    if (!JoinPath(candidate, sizeof(candidate), folder, name) || !PathExists(candidate)) return 0;
    CopyText(out, outSize, candidate);
    return 1;
}

// Copies and cleans a name into a path buffer.
void CleanCopy(char* out, const char* name) {
    CopyText(out, kPathSize, name ? name : "");
    CleanPath(out);
}

// Matches exactly "." and "..", while names such as ".git" or "..." count as real entries. Without
// this test a recursive walk would enter the same folder again or climb to its parent.
bool IsDotEntry(const char* name) {
    return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

// The folder part of a pattern with its trailing backslash ("" when it has none).
void FolderOfPattern(const char* pattern, char* folder) {
    // The result is a plain prefix of the pattern, and callers rely on that: pattern +
    // strlen(folder) is the name part. "C:\data\*.txt" gives "C:\data\" and leaves "*.txt";
    // "*.txt" gives "" and leaves the whole pattern.
    CopyText(folder, kPathSize, pattern);
    char* slash = strrchr(folder, '\\');
    if (slash)
        slash[1] = 0;
    else
        folder[0] = 0;
}

// One instance is shared by the whole recursion of ListFolder. `length` leaves out the terminator,
// and list[length] is kept at 0 after each entry added, so the list is a valid string at any
// point. `count` also includes matches that did not fit.
struct ListState {
    char* list;
    size_t capacity;
    size_t length;
    unsigned long count;
    bool foldersOnly;
    const char* separator;
    size_t separatorLength;
};

// Calls `visit` with the path (ending in '\\') of every subfolder of `folder`.
template <typename Visit>
void ForEachSubfolder(const char* folder, Visit visit) {
    char all[kPathSize];
    // Searches "*.*" instead of the caller's name pattern, so that a search for "*.txt" also
    // reaches subfolders whose own names do not match it.
    if (!JoinPath(all, sizeof(all), folder, "*.*")) return;
    WIN32_FIND_DATAA found;
    AutoFind find(FindFirstFileA(all, &found));
    if (!find) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsDotEntry(found.cFileName)) continue;
        char sub[kPathSize];
        // The size is passed one byte short to keep room for the backslash that strcat adds.
        if (!JoinPath(sub, sizeof(sub) - 1, folder, found.cFileName)) continue;
        strcat(sub, "\\");
        visit(sub);
    } while (FindNextFileA(find.Get(), &found));
}

// Adds the matches of this folder first and those of its subfolders after them. `folder` must be
// empty or end in a backslash, because entries are made by putting the file name directly behind
// it; FolderOfPattern and ForEachSubfolder both deliver it that way.
void ListFolder(ListState& state, const char* folder, const char* namePattern, bool recursive) {
    char pattern[kPathSize];
    if (!JoinPath(pattern, sizeof(pattern), folder, namePattern)) return;
    WIN32_FIND_DATAA found;
    {
        // The inner scope ends this search before the recursion starts, so the pattern searches of
        // the parent levels are not held open on the way down.
        AutoFind find(FindFirstFileA(pattern, &found));
        if (find) {
            do {
                if (IsDotEntry(found.cFileName)) continue;
                bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (isFolder != state.foldersOnly) continue;
                // Counted before the space check, so the total can be larger than the number of
                // entries in the list, which tells a caller that the buffer was too small.
                state.count++;
                size_t folderLength = strlen(folder);
                size_t nameLength = strlen(found.cFileName);
                size_t entryLength = folderLength + nameLength + state.separatorLength;
                // The ">=" keeps a byte for the terminator: with capacity 100 and length 90, an
                // entry of 9 bytes fits and one of 10 is skipped. The loop goes on after a skip,
                // so a shorter entry found later can still be added.
                if (state.length + entryLength >= state.capacity) continue;
                char* end = state.list + state.length;
                memcpy(end, folder, folderLength);
                memcpy(end + folderLength, found.cFileName, nameLength);
                memcpy(end + folderLength + nameLength, state.separator, state.separatorLength);
                state.length += entryLength;
                state.list[state.length] = 0;
            } while (FindNextFileA(find.Get(), &found));
        }
    }
    if (recursive) ForEachSubfolder(folder, [&](const char* sub) { ListFolder(state, sub, namePattern, true); });
}

// Adds to the two counters and never resets them, so the first caller must set them to zero. A
// subfolder is counted only when its name matches the pattern, but with `recursive` it is entered
// either way.
void CountFolder(const char* folder, const char* namePattern, bool recursive, unsigned long* files,
                 unsigned long* folders) {
    char pattern[kPathSize];
    if (!JoinPath(pattern, sizeof(pattern), folder, namePattern)) return;
    WIN32_FIND_DATAA found;
    {
        AutoFind find(FindFirstFileA(pattern, &found));
        if (find) {
            do {
                if (IsDotEntry(found.cFileName)) continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    ++*folders;
                else
                    ++*files;
            } while (FindNextFileA(find.Get(), &found));
        }
    }
    if (recursive) ForEachSubfolder(folder, [&](const char* sub) { CountFolder(sub, namePattern, true, files, folders); });
}

// Reads up to `count` bytes at the current position, looping because ReadFile moves at most a
// DWORD per call. Returns the count read; `ok` tells whether every call succeeded.
uint64_t ReadAll(HANDLE file, char* buffer, uint64_t count, bool* ok) {
    uint64_t total = 0;
    *ok = true;
    while (total < count) {
        // Capped at 1 GB per call so that the remaining 64-bit count is never cut by the
        // conversion to DWORD.
        DWORD chunk = (DWORD)((count - total) > 0x40000000 ? 0x40000000 : (count - total));
        DWORD got = 0;
        if (!ReadFile(file, buffer + total, chunk, &got, nullptr)) {
            *ok = false;
            break;
        }
        // A successful read of no bytes means the end of the file; without this exit the loop
        // would never finish on a file shorter than `count`.
        if (!got) break;
        total += got;
    }
    return total;
}

// Reads a block at an absolute offset.
DWORD ReadAt(HANDLE file, uint64_t offset, char* buffer, DWORD count) {
    LARGE_INTEGER position;
    position.QuadPart = (LONGLONG)offset;
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return 0;
    bool ok;
    // `ok` is dropped here: a read error shows only as a smaller count, and 0 can mean a failed
    // seek, a failed read or the end of the file.
    return (DWORD)ReadAll(file, buffer, count, &ok);
}

}  // namespace

bool IsExistingFolder(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so without the first
    // test a missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EndsWithBackslash(const char* text) {
    size_t length = strlen(text);
    // The length test comes first because an empty text has no last character to look at.
    return length && text[length - 1] == '\\';
}

// Tries the places below in order and stops at the first hit, so their order decides which of
// several files with the same name wins. On failure `out` still receives the name as given, and
// only the result 0 tells that nothing was found.
int ResolveFilePath(const char* name, const char* scriptPath, char* out, size_t outSize) {
    if (!out || !outSize) return 0;
    if (!name) name = "";
    size_t length = strlen(name);
    // An empty name names nothing: without this every folder below would "contain" it.
    if (!length) {
        out[0] = 0;
        return 0;
    }
    // A name too long for the path buffers is handed back unchecked with result 1. A name with a
    // drive or network prefix is taken at once only if it exists; otherwise it goes through the
    // search like any other.
    if (length >= kPathSize || ((strstr(name, ":\\") || strstr(name, "\\\\")) && PathExists(name))) {
        CopyText(out, outSize, name);
        return 1;
    }

    char folder[kPathSize];
    char candidate[kPathSize];

    // 1. The application's registered folder is trusted without looking for the file itself.
    char appPath[1024] = "";
    if (RegistryAccess(kRegRead, 0, appPath, sizeof(appPath),
                       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\%s\\Path",
                       name) > 0) {
        // The registered value may be a list such as "C:\App;C:\App\bin"; only the part before the
        // first semicolon is used.
        char* semicolon = strchr(appPath, ';');
        if (semicolon) *semicolon = 0;
        if (appPath[0] && IsExistingFolder(appPath) && JoinPath(candidate, sizeof(candidate), appPath, name)) {
            CopyText(out, outSize, candidate);
            return 1;
        }
    }
    // 2. Current directory.
    if (GetCurrentDirectoryA(sizeof(folder), folder) && TryCandidate(folder, name, out, outSize)) return 1;
    // 3. The script's folder.
    if (scriptPath && *scriptPath) {
        CopyText(folder, sizeof(folder), scriptPath);
        // Cutting at the last backslash turns "C:\run.txt" into "C:", and JoinPath puts the
        // backslash back, giving "C:\name". A script path without a backslash has no folder to
        // offer, and the step is skipped.
        char* slash = strrchr(folder, '\\');
        if (slash) {
            *slash = 0;
            if (TryCandidate(folder, name, out, outSize)) return 1;
        }
    }
    // 4. The runner's own folder.
    if (GetModuleFileNameA(nullptr, folder, sizeof(folder))) {
        char* slash = strrchr(folder, '\\');
        if (slash) {
            *slash = 0;
            if (TryCandidate(folder, name, out, outSize)) return 1;
        }
    }
    // 5. and 6. Windows and system folders.
    if (GetWindowsDirectoryA(folder, sizeof(folder)) && TryCandidate(folder, name, out, outSize)) return 1;
    if (GetSystemDirectoryA(folder, sizeof(folder)) && TryCandidate(folder, name, out, outSize)) return 1;
    // 7. The browser by its usual names.
    if (FindTextNoCase(name, "IEXPLORE.EXE") || FindTextNoCase(name, "Internet Explore") || !_stricmp(name, "IE")) {
        char programs[kPathSize];
        DWORD got = GetEnvironmentVariableA("PROGRAMFILES", programs, sizeof(programs));
        // When the buffer is too small the call returns the size it needs, so only a result below
        // the buffer size means that `programs` was filled.
        if (got && got < sizeof(programs) && JoinPath(folder, sizeof(folder), programs, "Internet Explorer\\") &&
            TryCandidate(folder, name, out, outSize))
            return 1;
    }
    // 8. Desktop, start menu, favorites.
    for (int kind = kFolderDesktop; kind <= kFolderFavorites; ++kind)
        if (GetSpecialFolder(kind, folder) && TryCandidate(folder, name, out, outSize)) return 1;
    // 9. Every folder of PATH, read whole: a PATH cut to the output's size would silently lose
    // its later folders.
    DWORD pathSize = GetEnvironmentVariableA("PATH", nullptr, 0);
    char* pathList = pathSize ? (char*)malloc(pathSize + 1) : nullptr;
    if (pathList) {
        DWORD got = GetEnvironmentVariableA("PATH", pathList, pathSize + 1);
        // PATH may have grown since its size was asked for. The call then returns the larger size
        // it needs and the buffer holds no usable text, so the list is treated as empty.
        if (got > pathSize) got = 0;
        pathList[got] = 0;
        int found = 0;
        // Splits the list in place at each semicolon. In "a;;b" the middle entry starts at a
        // semicolon, becomes empty when that is overwritten, and is passed over, so the search
        // still reaches "b". After the last entry `next` is null and the loop ends.
        for (char* entry = pathList; !found && entry && *entry;) {
            char* next = strchr(entry, ';');
            if (next) *next++ = 0;
            TrimText(entry, "", kTrimLeadingBlanks);
            TrimText(entry, "", kTrimTrailingBlanks);
            if (*entry && TryCandidate(entry, name, out, outSize)) found = 1;
            entry = next;
        }
        free(pathList);
        if (found) return 1;
    }
    // 10. The root of drive C.
    if (TryCandidate("C:\\", name, out, outSize)) return 1;
    // 11. The system's own search path.
    char* filePart = nullptr;
    DWORD got = SearchPathA(nullptr, name, nullptr, sizeof(candidate), candidate, &filePart);
    if (got && got < sizeof(candidate)) {
        CopyText(out, outSize, candidate);
        return 1;
    }
    CopyText(out, outSize, name);
    return 0;
}

// An empty or null name means the runner's own executable. The result 0 stands for an empty file
// as well as for a folder or a file that cannot be queried.
uint64_t GetFileSize64(const char* name) {
    char path[kPathSize];
    CleanCopy(path, name);
    if (!path[0] && !GetModuleFileNameA(nullptr, path, sizeof(path))) return 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    // The high part is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4294967296 bytes.
    return ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

// `buffer` must hold maxCount + 1 bytes, because a terminator is written behind the data, and even
// with maxCount 0 the first byte is set. The data may contain zero bytes, so the returned count is
// the real length.
uint32_t ReadFileBytes(const char* name, int64_t offset, char* buffer, uint32_t maxCount) {
    if (!buffer) return 0;
    buffer[0] = 0;
    char path[kPathSize];
    CleanCopy(path, name);
    if (!path[0]) return 0;
    AutoFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size)) return 0;
    // A negative offset counts back from the end: with 100 bytes, -10 starts at 90 and leaves 10
    // to read. -200 gives -100 and is raised to 0, and a start past the end is lowered to the
    // size, which reads nothing.
    int64_t start = offset < 0 ? size.QuadPart + offset : offset;
    if (start < 0) start = 0;
    if (start > size.QuadPart) start = size.QuadPart;
    uint64_t available = (uint64_t)(size.QuadPart - start);
    DWORD count = available < maxCount ? (DWORD)available : maxCount;
    DWORD got = ReadAt(file.Get(), (uint64_t)start, buffer, count);
    buffer[got] = 0;
    return got;
}

// Overwrites bytes in place without shortening the file, so whatever lies behind the written range
// stays. A missing file is created, together with its folder, through OpenFileForWrite.
uint32_t WriteFileBytes(const char* name, int64_t offset, const void* bytes, uint32_t count) {
    if (!name || !*name || !bytes || !count) return 0;
    AutoFile file(OpenFileForWrite(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size)) return 0;
    LARGE_INTEGER position;
    // Unlike in ReadFileBytes, a negative offset means append. An offset past the end appends too:
    // 150 in a file of 100 bytes writes at 100, so no gap arises.
    position.QuadPart = (offset < 0 || offset > size.QuadPart) ? size.QuadPart : offset;
    if (!SetFilePointerEx(file.Get(), position, nullptr, FILE_BEGIN)) return 0;
    DWORD written = 0;
    if (!WriteFile(file.Get(), bytes, count, &written, nullptr)) return 0;
    return written;
}

// The caller owns the returned handle and must compare it with INVALID_HANDLE_VALUE, not with
// null. With CREATE_NEW or CREATE_ALWAYS the folder must already exist.
HANDLE OpenFileForWrite(const char* name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE templateFile) {
    char path[kPathSize];
    CleanCopy(path, name);
    if (!path[0]) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // OPEN_ALWAYS and TRUNCATE_EXISTING (the dispositions with bit 2) make the folder first.
    if ((disposition & 4) && strchr(path, '\\')) {
        char folder[kPathSize];
        CopyText(folder, sizeof(folder), path);
        *strrchr(folder, '\\') = 0;
        // The result is not checked, because when the folder could not be made CreateFileA fails
        // as well and reports it. A path like "\a.txt" leaves an empty folder, the root, which
        // needs no creating.
        if (folder[0]) CreateFolderPath(folder);
    }
    return CreateFileA(path, access, sharing, security, disposition, flags, templateFile);
}

// Works from the far end back: for "C:\a\b\c" with only "C:\a" present, the call for "C:\a\b" runs
// first and "c" is made after it. A folder that already exists counts as success.
int CreateFolderPath(const char* path) {
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // Refused instead of cut, since a shortened path would create a different folder from the one
    // asked for.
    if (strlen(path) >= kPathSize) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    char folder[kPathSize];
    CopyText(folder, sizeof(folder), path);
    // A trailing backslash names the same folder; without it the recursion below would create
    // the folder first and then fail to create it "again". Roots ("C:\") keep theirs.
    size_t length = strlen(folder);
    while (length > 3 && folder[length - 1] == '\\') folder[--length] = 0;

    DWORD attributes = GetFileAttributesA(folder);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return 1;
        SetLastError(ERROR_ALREADY_EXISTS);  // a file stands where the folder should be
        return 0;
    }
    DWORD error = GetLastError();
    // Only a missing path is worth creating. Other errors, such as a denied access, end the call
    // with that error still set for the caller.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return 0;
    char* slash = strrchr(folder, '\\');
    if (slash && slash != folder) {
        *slash = 0;
        // "C:" without a backslash means the current directory of that drive, not its root, so it
        // is neither tested nor created.
        bool parentIsRoot = strlen(folder) == 2 && folder[1] == ':';
        if (!parentIsRoot && !IsExistingFolder(folder) && !CreateFolderPath(folder)) return 0;
        *slash = '\\';
    }
    if (CreateDirectoryA(folder, nullptr)) return 1;
    // Another process may have made it in between.
    return GetLastError() == ERROR_ALREADY_EXISTS && IsExistingFolder(folder);
}

// Appends to the text already in `list`, so the caller must pass a terminated string, empty for a
// fresh list. Returns the number of matches, whether or not they all fitted.
unsigned long ListFiles(const char* pattern, char* list, size_t capacity, bool recursive, bool foldersOnly,
                        const char* separator) {
    if (!list || !capacity) return 0;
    char full[kPathSize];
    CopyText(full, sizeof(full), pattern ? pattern : "");
    if (full[0] && IsExistingFolder(full)) {
        char folderPattern[kPathSize];
        if (JoinPath(folderPattern, sizeof(folderPattern), full, "*.*")) CopyText(full, sizeof(full), folderPattern);
    }
    char folder[kPathSize];
    FolderOfPattern(full, folder);
    const char* namePattern = full + strlen(folder);
    if (!*namePattern) namePattern = "*.*";

    ListState state;
    state.list = list;
    state.capacity = capacity;
    // Bounded by capacity - 1 so that the terminator written next stays inside the buffer. With a
    // list that is already full nothing is added, but the matches are still counted.
    state.length = strnlen(list, capacity - 1);
    list[state.length] = 0;
    state.count = 0;
    state.foldersOnly = foldersOnly;
    state.separator = separator ? separator : "";
    state.separatorLength = strlen(state.separator);
    ListFolder(state, folder, namePattern, recursive);
    return state.count;
}

void CountFilesAndFolders(const char* pattern, bool recursive, unsigned long* files, unsigned long* folders) {
    unsigned long fileCount = 0, folderCount = 0;
    char full[kPathSize];
    CopyText(full, sizeof(full), pattern ? pattern : "");
    // Without the added backslash "C:\data" would be split into "C:\" and "data", and the folder
    // itself would be counted instead of its contents. With it the name part is empty and becomes
    // "*.*".
    if (full[0] && !EndsWithBackslash(full) && IsExistingFolder(full)) {
        size_t length = strlen(full);
        if (length + 1 < sizeof(full)) strcpy(full + length, "\\");
    }
    char folder[kPathSize];
    FolderOfPattern(full, folder);
    const char* namePattern = full + strlen(folder);
    if (!*namePattern) namePattern = "*.*";
    CountFolder(folder, namePattern, recursive, &fileCount, &folderCount);
    if (files) *files = fileCount;
    if (folders) *folders = folderCount;
}

// Lines are counted across 1 MB blocks. Each block takes its line-break style from its first CR
// or LF (CR LF, lone CR, or LF) and counts only breaks of that style. A CR LF pair split by a
// block boundary is seen through a one-byte look-ahead and counted once.
int ReadFileLine(const char* name, int lineNumber, char* out, size_t size) {
    // Returns the length of the copied text plus one, so 1 means an empty line and 0 means that
    // there is no such line or that the file could not be read. Lines are numbered from 1, and an
    // empty file has none.
    if (!out || !size) return 0;
    out[0] = 0;
    if (lineNumber < 1) return 0;
    char path[kPathSize];
    CleanCopy(path, name);
    AutoFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    LARGE_INTEGER fileSize;
    if (!GetFileSizeEx(file.Get(), &fileSize) || fileSize.QuadPart == 0) return 0;
    uint64_t total = (uint64_t)fileSize.QuadPart;

    uint64_t lineStart = 0;
    bool found = lineNumber == 1;
    if (!found) {
        char* block = (char*)malloc(kLineBlock + 1);
        if (!block) return 0;
        int line = 1;
        uint64_t position = 0;
        while (!found && position < total) {
            // Asks for one byte more than a block, but the position advances by `length` only, so
            // the look-ahead byte is normally read again as the first byte of the next block.
            DWORD got = ReadAt(file.Get(), position, block, kLineBlock + 1);
            if (!got) break;
            DWORD length = got > kLineBlock ? kLineBlock : got;
            bool hasLookAhead = got > kLineBlock;
            uint64_t nextPosition = position + length;
            const char* first = nullptr;
            for (DWORD i = 0; i < length; ++i)
                if (block[i] == '\r' || block[i] == '\n') {
                    first = block + i;
                    break;
                }
            if (first) {
                char style = *first;  // '\n', '\r', or 'B' for CR LF
                if (style == '\r') {
                    size_t i = first - block;
                    bool lf = (i + 1 < length) ? block[i + 1] == '\n' : (hasLookAhead && block[length] == '\n');
                    if (lf) style = 'B';
                }
                const char* limit = block + length;
                for (const char* p = first; p < limit; ++p) {
                    size_t breakLength;
                    if (style == 'B') {
                        if (*p != '\r') continue;
                        size_t i = p - block;
                        bool lf = (i + 1 < length) ? block[i + 1] == '\n' : (hasLookAhead && block[length] == '\n');
                        // In a CR LF block a lone CR is ordinary text, and so is a lone LF, which
                        // the test for '\r' above has already passed over.
                        if (!lf) continue;
                        breakLength = 2;
                    } else {
                        if (*p != style) continue;
                        breakLength = 1;
                    }
                    if (++line == lineNumber) {
                        lineStart = position + (p - block) + breakLength;
                        found = true;
                        break;
                    }
                    // Here the LF of the pair is the look-ahead byte, so the next block must start
                    // behind it. Otherwise that block would open with a bare LF, take LF as its
                    // style and count the same break twice.
                    if (breakLength == 2 && p + 1 == limit) nextPosition = position + length + 1;
                }
            }
            position = nextPosition;
        }
        free(block);
    }
    if (!found) return 0;

    size_t want = size - 1 < kMaxLineLength ? size - 1 : kMaxLineLength;
    uint64_t left = total - lineStart;
    // For a file ending in a break, the line after it starts at the end of the file: nothing is
    // left to read, and the result is 1, an empty line.
    if (want > left) want = (size_t)left;
    DWORD got = want ? ReadAt(file.Get(), lineStart, out, (DWORD)want) : 0;
    out[got] = 0;
    // The text ends at the first CR or LF of either kind, whatever style was used for counting. A
    // line longer than the buffer is cut, and the result then gives the cut length.
    size_t length = 0;
    while (length < got && out[length] != '\r' && out[length] != '\n') ++length;
    out[length] = 0;
    return (int)length + 1;
}

// A plain file name deletes that file. A folder name or a trailing backslash stands for "*.*" in
// that folder, where files go but subfolders stay. Returns the number deleted, or 0 at the first
// failure, even though files deleted before it are gone.
int DeleteFiles(const char* pattern) {
    char path[kPathSize];
    CopyText(path, sizeof(path), pattern ? pattern : "");
    bool wildcard = strchr(path, '*') || strchr(path, '?');
    if (!wildcard && !EndsWithBackslash(path) && !IsExistingFolder(path)) return DeleteFileA(path) ? 1 : 0;
    if (!wildcard && !EndsWithBackslash(path)) {
        size_t length = strlen(path);
        if (length + 1 < sizeof(path)) strcpy(path + length, "\\");
    }
    if (EndsWithBackslash(path)) {
        size_t length = strlen(path);
        if (length + 3 < sizeof(path)) strcpy(path + length, "*.*");
    }
    char folder[kPathSize];
    FolderOfPattern(path, folder);
    int deleted = 0;
    WIN32_FIND_DATAA found;
    AutoFind find(FindFirstFileA(path, &found));
    if (!find) return 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char file[kPathSize];
        if (!JoinPath(file, sizeof(file), folder, found.cFileName)) continue;
        // DeleteFileA refuses read-only files, so the attribute is cleared first.
        SetFileAttributesA(file, FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileA(file)) {
            // Ending the search could replace the last error, so the code of the failed deletion
            // is kept and set again for the caller.
            DWORD error = GetLastError();
            find.Reset();
            SetLastError(error);
            return 0;
        }
        ++deleted;
    } while (FindNextFileA(find.Get(), &found));
    return deleted;
}

// `out` must hold kPathSize bytes. The table is indexed by kind - 1, so its rows must stay in the
// order of the kind numbers. The registry is asked only when the shell gives no path.
int GetSpecialFolder(int kind, char* out) {
    static const struct {
        int csidl;
        const char* valueName;
    } kFolders[] = {
        {CSIDL_DESKTOPDIRECTORY, "Desktop"},  {CSIDL_STARTMENU, "Start Menu"},      {CSIDL_FAVORITES, "Favorites"},
        {CSIDL_PERSONAL, "Personal"},         {CSIDL_LOCAL_APPDATA, "Local AppData"},
    };
    if (!out) return 0;
    out[0] = 0;
    if (kind < 1 || kind > 5) return 0;
    char path[MAX_PATH] = "";
    if (!SHGetSpecialFolderPathA(nullptr, path, kFolders[kind - 1].csidl, FALSE) || !path[0]) {
        path[0] = 0;
        RegistryAccess(kRegRead, 0, path, sizeof(path),
                       "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\%s",
                       kFolders[kind - 1].valueName);
    }
    if (!path[0]) return 0;
    // Copies one byte less than the buffer holds, to leave room for the backslash.
    CopyText(out, kPathSize - 1, path);
    if (!EndsWithBackslash(out)) strcat(out, "\\");
    return 1;
}

int GetFileVersionText(const char* name, char* out, size_t size, bool shortForm) {
    if (out && size) out[0] = 0;
    char path[kPathSize];
    CleanCopy(path, name);
    if (!path[0] && !GetModuleFileNameA(nullptr, path, sizeof(path))) return 0;
    DWORD handle = 0;
    DWORD infoSize = GetFileVersionInfoSizeA(path, &handle);
    if (!infoSize) return 0;
    void* info = malloc(infoSize);
    if (!info) return 0;
    int result = 0;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (GetFileVersionInfoA(path, 0, infoSize, info) && VerQueryValueA(info, "\\", (void**)&fixed, &fixedSize) &&
        fixed && fixedSize >= sizeof(VS_FIXEDFILEINFO)) {
        unsigned major = HIWORD(fixed->dwFileVersionMS), minor = LOWORD(fixed->dwFileVersionMS);
        if (out && size) {
            if (shortForm)
                FormatText(out, size, "%u.%u", major, minor);
            else
                FormatText(out, size, "%u.%u.%u.%u", major, minor, (unsigned)HIWORD(fixed->dwFileVersionLS),
                           (unsigned)LOWORD(fixed->dwFileVersionLS));
        }
        // The minor number is capped at 99 so that it cannot spill into the major one: 6.1 gives
        // 601 and 5.131 gives 599, not 631. Version 0.0 gives 0, the same as no version at all.
        result = (int)(major * 100 + (minor > 99 ? 99 : minor));
    }
    free(info);
    return result;
}

int GetFileVersionString(const char* name, const char* entry, char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = 0;
    char path[kPathSize];
    CleanCopy(path, name);
    if (!path[0] && !GetModuleFileNameA(nullptr, path, sizeof(path))) return 0;
    if (!entry || !*entry) return 0;
    DWORD handle = 0;
    DWORD infoSize = GetFileVersionInfoSizeA(path, &handle);
    if (!infoSize) return 0;
    void* info = malloc(infoSize);
    if (!info) return 0;
    int result = 0;
    if (GetFileVersionInfoA(path, 0, infoSize, info)) {
        struct Translation {
            WORD language;
            WORD codePage;
        };
        Translation* translations = nullptr;
        UINT translationSize = 0;
        // The file's own translations first, then the common US English ones.
        Translation fallbacks[] = {{0x0409, 0x04B0}, {0x0409, 0x04E4}, {0x0000, 0x04B0}};
        VerQueryValueA(info, "\\VarFileInfo\\Translation", (void**)&translations, &translationSize);
        UINT count = translations ? translationSize / sizeof(Translation) : 0;
        // Runs through the file's own translations and then the three fallbacks, stopping at the
        // first one that has the entry. With one translation, i = 0 is the file's own and i = 1 to
        // 3 select fallbacks 0 to 2.
        for (UINT i = 0; !result && i < count + 3; ++i) {
            const Translation& t = i < count ? translations[i] : fallbacks[i - count];
            char query[512];
            // Both numbers are written as four hex digits: 0x0409 and 0x04B0 give
            // "\StringFileInfo\040904b0\" followed by the entry name.
            FormatText(query, sizeof(query), "\\StringFileInfo\\%04x%04x\\%s", t.language, t.codePage, entry);
            char* value = nullptr;
            UINT valueLength = 0;
            if (VerQueryValueA(info, query, (void**)&value, &valueLength) && value) {
                CopyText(out, size, value);
                result = 1;
            }
        }
    }
    free(info);
    return result;
}

// `extension` is used as a key name, so it needs its dot, as in ".txt"; "MAIL" asks for the mail
// program instead. `file` is optional and only helps when the registry has no command for the
// extension.
int GetAssociatedProgram(const char* extension, char* out, size_t size, const char* file) {
    if (!out || !size) return 0;
    out[0] = 0;
    if (!extension || !*extension) return 0;
    char command[2048] = "";
    if (!_stricmp(extension, "MAIL")) {
        char client[kPathSize] = "";
        if (RegistryAccess(kRegRead, 0, client, sizeof(client), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients\\Mail\\") > 0 &&
            client[0])
            RegistryAccess(kRegRead, 0, command, sizeof(command),
                           "HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients\\Mail\\%s\\shell\\open\\command\\", client);
    } else {
        char fileClass[kPathSize] = "";
        if (RegistryAccess(kRegRead, 0, fileClass, sizeof(fileClass), "HKEY_CLASSES_ROOT\\%s\\", extension) > 0 &&
            fileClass[0])
            RegistryAccess(kRegRead, 0, command, sizeof(command), "HKEY_CLASSES_ROOT\\%s\\shell\\open\\command\\",
                           fileClass);
        if (!command[0] && file && *file) {
            char program[MAX_PATH] = "";
            // FindExecutableA reports success with a value above 32; smaller ones are error codes.
            if ((INT_PTR)FindExecutableA(file, "C:\\", program) > 32) CopyText(command, sizeof(command), program);
        }
    }
    if (!command[0]) return 0;
    char expanded[2048];
    // Must come before the cut at "%" below, or a command starting with "%SystemRoot%" would be
    // cut down to nothing.
    DWORD got = ExpandEnvironmentStringsA(command, expanded, sizeof(expanded));
    if (!got || got > sizeof(expanded)) CopyText(expanded, sizeof(expanded), command);
    // Quotes go; the placeholder for the document ("%1") and what follows it go too.
    char* to = expanded;
    for (const char* from = expanded; *from; ++from)
        if (*from != '"') *to++ = *from;
    *to = 0;
    // The command "C:\App\app.exe" "%1", with its quotes, becomes C:\App\app.exe %1 and is cut to
    // C:\App\app.exe once the blank is trimmed. Switches in front of the placeholder stay in the
    // result.
    char* percent = strchr(expanded, '%');
    if (percent) *percent = 0;
    TrimText(expanded, "", kTrimTrailingBlanks);
    if (!expanded[0]) return 0;
    CopyText(out, size, expanded);
    return 1;
}
