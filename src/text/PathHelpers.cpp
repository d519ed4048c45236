// Path helpers: cleaning user-typed paths, testing existence and splitting paths into parts.
#include "text/PathHelpers.h"
#include <windows.h>
#include <cstring>
#include "text/AutoHandle.h"
#include "text/TextToolkit.h"

namespace {

constexpr size_t kPathSize = 260;

inline bool IsSpaceOrBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsExistingFolder(const char* path) {
    if (!path || !*path) return false;
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Tries `first` + "\" + `path` as a folder (a path already ending in a separator gets none).
bool IsFolderUnder(const char* first, const char* path) {
    if (!first || !*first) return false;
    char joined[MAX_PATH * 2];
    size_t n = strlen(first);
    const char* glue = IsSeparator(first[n - 1]) ? "" : "\\";
    if (FormatText(joined, sizeof(joined), "%s%s%s", first, glue, path) >= sizeof(joined) - 1) return false;
    return IsExistingFolder(joined);
}

}  // namespace

// Blanks at both ends and every double quote are ignored. A wildcard pattern exists when it
// matches an entry other than "." and ".."; a plain name when a directory search finds it or
// its attributes can be read (drive roots and shares are found only the second way).
bool PathExists(const char* path) {
    if (!path) return false;
    char name[kPathSize];
    size_t n = 0;
    const char* p = path;
    while (*p == ' ') p++;
    for (; *p; p++) {
        if (*p == '"') continue;
        if (n >= sizeof(name) - 1) return false;  // longer than any valid path
        name[n++] = *p;
    }
    while (n && name[n - 1] == ' ') n--;
    name[n] = 0;
    if (!n) return false;

    WIN32_FIND_DATAA found;
    AutoFind search(FindFirstFileA(name, &found));
    if (search) {
        if (!strpbrk(name, "*?")) return true;
        do {
            if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0) return true;
        } while (FindNextFileA(search.Get(), &found));
        return false;
    }
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}

// Removes blanks, tabs, CR and LF at both ends; from the third character on, collapses doubled
// backslashes (so "\\server\share" keeps its leading pair); then drops one leading and one
// trailing double quote.
void CleanPath(char* path) {
    if (!path) return;
    size_t start = 0, len = strlen(path);
    while (IsSpaceOrBreak(path[start])) start++;
    while (len > start && IsSpaceOrBreak(path[len - 1])) len--;
    len -= start;
    memmove(path, path + start, len);
    path[len] = 0;

    if (len > 3) {
        size_t w = 2;
        for (size_t r = 2; r < len; r++) {
            if (path[r] == '\\' && w > 2 && path[w - 1] == '\\') continue;
            path[w++] = path[r];
        }
        len = w;
        path[len] = 0;
    }

    if (len && path[0] == '"') {
        memmove(path, path + 1, len);
        len--;
    }
    if (len && path[len - 1] == '"') path[--len] = 0;
}

bool IsFolder(const char* path, const char* base) {
    if (!path || !*path) return false;
    if (IsExistingFolder(path)) return true;
    if (IsFolderUnder(base, path)) return true;
    char current[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof(current), current);
    if (!n || n >= sizeof(current)) return false;
    return IsFolderUnder(current, path);
}

// Parts of the cleaned path: drive ("C:"), folder (ending in '\'), file name, extension (with its
// dot). A path naming an existing folder is all folder. A path without a drive takes the current
// folder's drive unless it is a network path. Flag 0x100 alone decides the result: the folder
// part of a (wildcard) pattern, ending in '\'.
void GetPathPart(const char* path, char* out, int flags) {
    if (!out) return;
    out[0] = 0;
    if (!path) return;
    char clean[kPathSize];
    CopyText(clean, sizeof(clean), path);
    CleanPath(clean);

    if (flags & kPathFolderOfPattern) {
        clean[strcspn(clean, "*?")] = 0;
        char* last = nullptr;
        for (char* p = clean; *p; p++)
            if (*p == '\\' || *p == ':') last = p;
        if (!last) return;
        last[1] = 0;
        if (*last != '\\') {
            FormatText(out, kPathSize, "%s\\", clean);
            return;
        }
        CopyText(out, kPathSize, clean);
        return;
    }

    char drive[kPathSize] = "";
    const char* rest = clean;
    if (clean[0] && clean[1] == ':') {
        CopyText(drive, 3, clean);
        rest = clean + 2;
    } else if (!(IsSeparator(clean[0]) && IsSeparator(clean[1]))) {
        char current[MAX_PATH];
        DWORD n = GetCurrentDirectoryA(sizeof(current), current);
        if (n && n < sizeof(current) && current[1] == ':') CopyText(drive, 3, current);
    }

    char folder[kPathSize] = "", name[kPathSize] = "", extension[kPathSize] = "";
    if (IsExistingFolder(clean)) {
        size_t n = strlen(rest);
        FormatText(folder, sizeof(folder), "%s%s", rest, (n && IsSeparator(rest[n - 1])) ? "" : "\\");
    } else {
        const char* fileName = rest;
        for (const char* p = rest; *p; p++)
            if (IsSeparator(*p)) fileName = p + 1;
        CopyText(folder, (size_t)(fileName - rest) + 1, rest);
        const char* dot = strrchr(fileName, '.');
        if (!dot) dot = fileName + strlen(fileName);
        CopyText(name, (size_t)(dot - fileName) + 1, fileName);
        CopyText(extension, sizeof(extension), dot);
    }

    size_t used = 0;
    const char* parts[] = {drive, folder, name, extension};
    const int partFlags[] = {kPathDrive, kPathFolder, kPathName, kPathExtension};
    for (int i = 0; i < 4; i++)
        if (flags & partFlags[i]) used += CopyText(out + used, kPathSize - used, parts[i]);
}
