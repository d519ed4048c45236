// File primitives shared by the file actions and many other handlers: resolving names to full
// paths, bytes at 64-bit offsets, folder paths, listing, counting and deleting by pattern, one
// line of a text file, special folders, version texts and associated programs. They report
// failure by their result, never by a message. Paths hold at most 259 characters.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

// Full path of a file or program name: 1 when found (written to `out`), else 0 with the name
// copied unchanged. `scriptPath` is the script's file path (its folder is searched); may be null.
int ResolveFilePath(const char* name, const char* scriptPath, char* out, size_t outSize);

// Size of the file; 0 when missing or unreadable. An empty name means the runner's own program.
uint64_t GetFileSize64(const char* name);

// Reads at most `maxCount` bytes at `offset` (negative: from the end; beyond the end: clamped)
// into `buffer`, which holds `maxCount` + 1 bytes (a zero is put behind the data). Returns the
// count read, 0 on any failure.
uint32_t ReadFileBytes(const char* name, int64_t offset, char* buffer, uint32_t maxCount);

// Writes `count` bytes at `offset` (negative: append; beyond the end: clamped), creating the file
// and its folder when missing. Returns the count written (0 for an empty name, data or count).
uint32_t WriteFileBytes(const char* name, int64_t offset, const void* bytes, uint32_t count);

// CreateFileA with the name cleaned first; OPEN_ALWAYS and TRUNCATE_EXISTING create the file's
// folder first. An empty name gives INVALID_HANDLE_VALUE.
HANDLE OpenFileForWrite(const char* name, DWORD access, DWORD sharing, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE templateFile);

// Creates a folder and its missing parents: 1 when it exists afterwards, 0 otherwise (also when
// the path names a file, is empty or has 260 characters or more).
int CreateFolderPath(const char* path);

// Appends "path<separator>" for every match of `pattern` (files, or folders when `foldersOnly`)
// to `list` while the list stays under `capacity`; sub-folders are searched depth first after
// a folder's own matches when `recursive`. Returns the number of matches, also those that no
// longer fitted. `list` must hold a zero-terminated text (usually empty) on entry.
unsigned long ListFiles(const char* pattern, char* list, size_t capacity, bool recursive, bool foldersOnly,
                        const char* separator);

void CountFilesAndFolders(const char* pattern, bool recursive, unsigned long* files, unsigned long* folders);

// Line `lineNumber` (from 1) of a text file into `out`: returns its length plus one, 0 when the
// line does not exist.
int ReadFileLine(const char* name, int lineNumber, char* out, size_t size);

// Deletes one file, or every file matching a pattern or inside a folder (read-only ones too).
// Returns the deletion's result, or the number of files deleted for a pattern.
int DeleteFiles(const char* pattern);

enum SpecialFolder {
    kFolderDesktop = 1,
    kFolderStartMenu = 2,
    kFolderFavorites = 3,
    kFolderDocuments = 4,
    kFolderAppData = 5
};
// The folder with a trailing backslash into `out` (260 bytes); 1 when found.
int GetSpecialFolder(int kind, char* out);

// "major.minor" (short) or "a.b.c.d" of the file's version resource (the runner's own program
// for an empty name). Returns major * 100 + min(minor, 99), 0 without a version resource.
int GetFileVersionText(const char* name, char* out, size_t size, bool shortForm);
// A string entry of the version resource ("CompanyName", "FileDescription", ...); 1 when found.
int GetFileVersionString(const char* name, const char* entry, char* out, size_t size);

// The program that opens files with `extension` (".txt"), or the mail client for "MAIL".
// `file` is given to FindExecutable when the registry names no command. 1 when found.
int GetAssociatedProgram(const char* extension, char* out, size_t size, const char* file);

// True for an existing folder (the path exactly as given).
bool IsExistingFolder(const char* path);
bool EndsWithBackslash(const char* text);
