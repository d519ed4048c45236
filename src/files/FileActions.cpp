// Category 9: file and folder actions. The action is chosen by substring tests on its name in
// the fixed order of kRules; every action starts from the same prepared values (the resolved
// file name of value1 and the position of value2).
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winnetwk.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/FilePrimitives.h"
#include "files/FileScan.h"
#include "documents/PdfWriter.h"
#include "run/EmbeddedFiles.h"
#include "script/Resources.h"
#include "text/AutoHandle.h"
#include "platform/SettingsStore.h"
#include "system/DllCall.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/DataRoutines.h"
#include "vars/Expand.h"
#include "vars/Formula.h"

namespace {

constexpr size_t kPathSize = 260;
// CopyMoveDeleteAction allocates this many bytes and hands the next constant to ListFiles as the
// fill limit. The limit sits 256 bytes below the size; change the two together so that it stays
// below.
constexpr size_t kCopyListSize = 33554432;     // wildcard lists of copy, move and delete
constexpr size_t kCopyListLimit = 33554176;    // entries are added while the list stays below
constexpr size_t kFindListSize = 67108864;     // the "Find File" list
// 520 bytes below kFindListSize. FindFileAction allocates the size and passes this limit to
// ListFiles, so the limit has to stay the smaller of the two.
constexpr size_t kFindListLimit = 67108344;
constexpr DWORD kSearchBlockMax = 33554432;    // largest "Search in File" block
// Blocks of whole-file reads and of searches. Every fresh page of a block costs a page fault on
// first touch, which dominates the reading itself for large blocks: 1 MB blocks read a 64 MB
// file several times faster than 32 MB ones.
constexpr DWORD kScanBlock = 1048576;
constexpr DWORD kFillBlock = 33554432;         // "Change File Size" fill block
constexpr DWORD kSplitTransfer = 67108864;     // largest "Split File" transfer
constexpr DWORD kCompareBlock = kScanBlock;
// Pieces are named with "%03d", so 999 is the last number that keeps three digits: ".001" to
// ".999". The message in SplitAction spells the number out, so a change here needs one there too.
constexpr int kMaxPieces = 999;

// The prepared values of one step.
struct FileStep {
    int slot;
    int index;
    Step& step;
    // Owned by RunFileAction, which frees it when the action returns; no action may keep the
    // pointer. FindFileAction reads it because it needs value1 as typed, not turned into a full
    // path.
    char* expanded1;             // value1 expanded (work buffer, at least 4096 bytes)
    // For the drive mappings this holds the expanded share name, cleaned but not resolved to a
    // path.
    char fileName[kPathSize];    // value1 resolved and cleaned
    char positionText[kPathSize];
    int64_t position;            // value2 as a number
    // WriteAction needs this to tell a plain -1, which means "append", from a position that was
    // read as 64-bit.
    bool position64;             // value2 was read as a 64-bit number
};

using ActionFunction = int (*)(FileStep&);

// A case-insensitive substring test on the whole option text, so a word also matches inside a
// longer one. Callers with several words must therefore test them in a deliberate order, as
// InfoAction does.
bool HasOption(const FileStep& f, const char* word) { return FindTextNoCase(f.step.options, word) != nullptr; }

bool NoExpansion(const FileStep& f) { return HasOption(f, "No Variable Expansion"); }

// Expands a step field into `out`, unless the step asks for no expansion.
void ExpandField(const FileStep& f, const char* field, char* out, size_t size) {
    if (NoExpansion(f))
        CopyText(out, size, field);
    else
        CopyText(out, size, ExpandVariables(field));
}

// With the default length of -1 the caller leaves the size to SaveStepOutput. ReadFileAction
// passes its byte count instead, because raw data may hold zero bytes that would end a string
// early. Gives 1 when the output was saved, else 0.
int Output(FileStep& f, const char* result, int length = -1) {
    return SaveStepOutput(f.slot, f.index, result, length) != 0;
}

// "C:\Data" becomes "C:\Data\", an empty path becomes "\", and a path that already ends in a
// backslash stays as it is. When the extra character does not fit (259 characters in a 260-byte
// buffer) the path is left unchanged rather than cut.
void AddBackslash(char* path, size_t size) {
    size_t length = strlen(path);
    if ((!length || path[length - 1] != '\\') && length + 1 < size) {
        path[length] = '\\';
        path[length + 1] = 0;
    }
}

// Polled by the split and search loops before each block, so a stop request takes effect once the
// block in progress is done.
bool StopWanted() {
    return gRun.StopRequested || (StopKeyState() & 0x8000);
}

// "'name' does not exist or is 0 bytes", with the system's reason when the name cannot be
// opened as a file at all (missing, a folder, no access).
void FailMissingOrEmpty(const char* name) {
    char prefix[kPathSize + 64];
    FormatText(prefix, sizeof(prefix), "'%s' does not exist or is 0 bytes", name);
    // Access 0 asks for no read or write rights, so the open succeeds for a file that exists but
    // may not be read. Folders fail here because FILE_FLAG_BACKUP_SEMANTICS is not given, which is
    // how they end up with a system reason.
    AutoFile file(CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The file could be opened, so it exists and the size of zero is the whole explanation. An
    // empty name also stops here, since the system's reason for it would say nothing useful.
    if (file || !name[0]) {
        SetStepError("%s", prefix);
        return;
    }
    DWORD error = GetLastError();
    size_t length = strlen(prefix);
    CopyText(prefix + length, sizeof(prefix) - length, ": ");
    SetStepErrorFromSystem(error, prefix);
}

// Call it directly after the failing system call. It fetches GetLastError before formatting
// anything, because any call in between could replace the code. `format` must hold exactly one
// "%s", which receives the name.
void FailWithSystemReason(const char* format, const char* name) {
    DWORD error = GetLastError();
    char prefix[kPathSize + 64];
    FormatText(prefix, sizeof(prefix), format, name);
    SetStepErrorFromSystem(error, prefix);
}

// Sharing for writing lets a file be read while another program still has it open for output, such
// as a growing log. Delete sharing is not granted, so others cannot delete or rename the file
// while it is open here. The caller must test the result before use.
AutoFile OpenForReading(const char* name) {
    return AutoFile(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// Keeps reading until `size` bytes have arrived or the file ends, since one ReadFile may deliver
// less than asked. The end of the file is not an error: the result is true with *got below `size`,
// and 0 once nothing is left. SameContents relies on this, as it compares block against block.
// After a failure *got still tells how much arrived before it.
bool ReadBlock(HANDLE file, char* buffer, DWORD size, DWORD* got) {
    *got = 0;
    while (*got < size) {
        DWORD n = 0;
        if (!ReadFile(file, buffer + *got, size - *got, &n, nullptr)) return false;
        if (!n) break;
        *got += n;
    }
    return true;
}

// The offset counts from the start of the file. One past the end is accepted, which
// ChangeSizeAction uses to extend a file; a negative one makes the call fail.
bool SetPosition(HANDLE file, int64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = offset;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != 0;
}

// Copies a file so that a failure never damages an existing destination: the data goes to a
// temporary file beside the destination, which then replaces it in one rename.
int CopyFileSafely(const char* source, const char* target) {
    char temporary[kPathSize];
    // Process 6700 copying to "report.txt" uses "report.txt.~zk1a2c". A result that fills the
    // buffer may have been cut and could name some other file, so such long targets get a plain
    // overwriting copy instead.
    if (FormatText(temporary, sizeof(temporary), "%s.~zk%lx", target, (unsigned long)GetCurrentProcessId()) >=
        sizeof(temporary) - 1)
        return CopyFileA(source, target, FALSE) ? 1 : 0;
    if (!CopyFileA(source, temporary, FALSE)) {
        // CopyFileA also copies attributes, so the temporary file may be read-only and has to be
        // made normal before DeleteFileA accepts it. The error code is saved and put back because
        // callers read GetLastError after a 0, and the cleanup calls would overwrite it.
        DWORD error = GetLastError();
        SetFileAttributesA(temporary, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(temporary);
        SetLastError(error);
        return 0;
    }
    // Destinations a plain copy refuses are refused here too: read-only ones, folders, and hidden
    // or system files that the source would not keep hidden or system.
    DWORD attributes = GetFileAttributesA(target);
    DWORD sourceAttributes = GetFileAttributesA(source);
    DWORD guarded = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    // The rename below would not apply these rules by itself. Example: a hidden and system target
    // (2 + 4 = 6) with a source that is just hidden (2) leaves 6 & ~2 = 4, so the copy is refused.
    // With both bits on the source nothing is left and the copy goes on. A target that does not
    // exist reports INVALID_FILE_ATTRIBUTES and skips the test.
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ||
         (attributes & guarded & ~(sourceAttributes == INVALID_FILE_ATTRIBUTES ? 0 : sourceAttributes)))) {
        SetFileAttributesA(temporary, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(temporary);
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // Both names lie in the same folder, hence on the same volume, and MOVEFILE_COPY_ALLOWED is
    // not given: this is a rename and never turns into a second copy.
    if (!MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING)) {
        DWORD error = GetLastError();
        SetFileAttributesA(temporary, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(temporary);
        SetLastError(error);
        return 0;
    }
    return 1;
}

// Creates the folder of a destination file (everything before its last backslash or colon).
void CreateTargetFolder(const char* target) {
    // "C:\a\b.txt" creates "C:\a". "C:\b.txt" and "C:b.txt" both reduce to "C:", which needs no
    // creating, and a bare "b.txt" has no folder at all. A failure is not reported from here; the
    // copy or move that follows then fails and supplies the reason.
    char folder[kPathSize];
    CopyText(folder, sizeof(folder), target);
    char* last = nullptr;
    for (char* p = folder; *p; ++p)
        if (*p == '\\' || *p == ':') last = p;
    if (!last) return;
    if (*last == ':') last++;
    *last = 0;
    // A path directly below the current drive's root, such as "\b.txt", leaves an empty text, and
    // a drive alone cannot be created; both are skipped.
    if (folder[0] && !(strlen(folder) == 2 && folder[1] == ':')) CreateFolderPath(folder);
}

// ---------------------------------------------------------------------------------------------
// Read File

int ReadFileAction(FileStep& f) {
    int64_t start = f.position < 0 ? 0 : f.position;
    char name[kPathSize];
    // A local copy, so that whatever ExtractEmbeddedFile does to the name does not reach
    // f.fileName.
    CopyText(name, sizeof(name), f.fileName);
    bool embedded = f.step.embedded_ids[0] != 0;
    if (embedded) ExtractEmbeddedFile(f.slot, f.index, name, 1, 0);
    // Pairs the mode 2 call with the mode 1 call above on every return path. It is declared before
    // the buffer and the file, so it is destroyed after them: the handle is closed by the time the
    // mode 2 call runs.
    struct Cleanup {
        FileStep& f;
        char* name;
        bool embedded;
        ~Cleanup() {
            if (embedded) ExtractEmbeddedFile(f.slot, f.index, name, 2, 0);
        }
    } cleanup{f, name, embedded};

    uint64_t size = GetFileSize64(name);
    if (!size) {
        FailMissingOrEmpty(name);
        return 0;
    }
    char endText[kPathSize];
    ExpandField(f, f.step.value3, endText, sizeof(endText));
    StripNumberText(endText);
    bool end64 = false;
    // The end offset is allowed 64 bits when the start was read that way. Offsets count from zero
    // and the end is exclusive: a start of 200 and an end of 500 read 300 bytes, 200 to 499. A
    // missing, negative or too large end means the end of the file.
    int64_t end = ParseFilePosition(endText, f.position64, &end64);
    if (end <= 0 || (uint64_t)end > size) end = (int64_t)size;
    // A start at or past the end (or past the end offset) reads nothing rather than past it.
    uint64_t length = (uint64_t)start < (uint64_t)end ? (uint64_t)(end - start) : 0;

    // Room for every zero byte to become its five-character escape.
    if (length > (SIZE_MAX - 2) / 5 || length > 0x7FFFFFFF) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    // The worst case is a block made of nothing but zero bytes. 1,000 bytes to read give 5,002
    // bytes of buffer, 100 bytes are raised to the minimum of 4,096.
    size_t bufferSize = (size_t)length * 5 + 2;
    if (bufferSize < 4096) bufferSize = 4096;
    char* data = (char*)malloc(bufferSize);
    if (!data) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    struct Free {
        char* p;
        ~Free() { free(p); }
    } freeData{data};

    AutoFile file = OpenForReading(name);
    if (!file) {
        FailWithSystemReason("Unable to read '%s': ", name);
        return 0;
    }
    DWORD got = 0;
    if (!SetPosition(file.Get(), start) || !ReadBlock(file.Get(), data, (DWORD)length, &got))
        SetStepErrorFromSystem(GetLastError());  // the step goes on with what was read
    data[got] = 0;

    size_t resultLength = got;
    // Output that goes to a file keeps the raw bytes; the escape below is meant for text
    // destinations.
    if (!FindTextNoCase(f.step.output, "File")) {
        // Zero bytes become "{\00}" so that the text survives in variables; expansion turns
        // the escape back into the byte.
        size_t zeros = 0;
        for (size_t i = 0; i < got; ++i) zeros += data[i] == 0;
        if (zeros) {
            // The text grows in place, so it is filled from the back; going forwards would
            // overwrite bytes not yet read. Example: "A", zero, "B" has got = 3 and zeros = 1, so
            // writing starts below index 7. "B" lands at 6, the escape fills 1 to 5 and "A" stays
            // at 0, giving "A{\00}B" with length 7. The write index stays ahead of the read index
            // by four for each zero byte still to come.
            size_t to = got + zeros * 4;
            data[to] = 0;
            for (size_t from = got; from-- > 0;) {
                if (data[from]) {
                    data[--to] = data[from];
                } else {
                    to -= 5;
                    memcpy(data + to, "{\\00}", 5);
                }
            }
            resultLength = got + zeros * 4;
        }
    }
    return Output(f, data, (int)resultLength);
}

// ---------------------------------------------------------------------------------------------
// Read File Line

int ReadLineAction(FileStep& f) {
    uint64_t size = GetFileSize64(f.fileName);
    if (!size) {
        FailMissingOrEmpty(f.fileName);
        return 0;
    }
    // A line is at most 1,048,560 characters, so the buffer need not grow with the file.
    size_t bufferSize = size + 2 < 1048576 ? (size_t)size + 2 : 1048576;
    if (bufferSize < 4096) bufferSize = 4096;
    char* line = (char*)malloc(bufferSize);
    if (!line) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    // Limits the line number instead of letting the conversion to int wrap round to a negative
    // one.
    int lineNumber = f.position > INT32_MAX ? INT32_MAX : (int)f.position;
    int found = ReadFileLine(f.fileName, lineNumber, line, bufferSize);
    // Runs even when the line was not found: the destination then receives an empty text rather
    // than keeping an older value, while the step itself still returns 0.
    int saved = Output(f, found ? line : "");
    free(line);
    return found && saved;
}

// ---------------------------------------------------------------------------------------------
// Write/Create File

// The temporary file of the write under way and its handle, known beyond the run thread: a
// thread terminated in the middle of the write never runs the destructor below, so the end of
// the run removes the file (DiscardUnfinishedWrite).
struct UnfinishedWrite {
    char name[kPathSize];
    // Null when there is no handle for DiscardUnfinishedWrite to close. It is volatile because a
    // different thread from the writing one takes it out.
    HANDLE volatile file;
};
UnfinishedWrite gUnfinishedWrite;

// A temporary file beside a target that is removed when the write does not finish.
struct TemporaryBeside {
    char name[kPathSize] = "";
    // Has to run before the file is created, otherwise a thread ended between the two steps would
    // leave a file nobody knows of.
    void Announce() { CopyText(gUnfinishedWrite.name, sizeof(gUnfinishedWrite.name), name); }
    void Opened(HANDLE file) { gUnfinishedWrite.file = file; }
    ~TemporaryBeside() {
        gUnfinishedWrite.file = nullptr;
        gUnfinishedWrite.name[0] = 0;
        if (name[0]) DeleteFileA(name);
    }
};

}  // namespace

// Meant for the moment when the writing thread no longer runs. The exchange takes the handle out
// in one step, so a second call sees null and cannot close it twice. The handle is closed before
// the delete so that the file disappears at once, and the name is emptied last, which makes a
// repeated call do nothing.
void DiscardUnfinishedWrite() {
    HANDLE file = InterlockedExchangePointer((PVOID volatile*)&gUnfinishedWrite.file, nullptr);
    if (file && file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!gUnfinishedWrite.name[0]) return;
    SetFileAttributesA(gUnfinishedWrite.name, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(gUnfinishedWrite.name);
    gUnfinishedWrite.name[0] = 0;
}

namespace {

// Without "Erase" the text is written straight into the target, at the position from value2 or at
// the end. With it, the same code runs on an empty temporary file and the rename at the bottom
// makes the result visible.
int WriteAction(FileStep& f) {
    // With "Erase" the new content goes to a temporary file beside the target, which then
    // replaces it in one rename: a run stopped or killed half-way leaves the old file or the
    // new one, never an empty or half-written one. (A name too long for the suffix is erased
    // and written in place.)
    bool erase = HasOption(f, "Erase");
    // Declared before `file`, so on an early return the handle is closed first and the destructor
    // then deletes a file that is no longer open.
    TemporaryBeside temporary;
    if (erase && FormatText(temporary.name, sizeof(temporary.name), "%s.~zk%lx", f.fileName,
                            (unsigned long)GetCurrentProcessId()) >= sizeof(temporary.name) - 1)
        temporary.name[0] = 0;
    if (temporary.name[0]) {
        // DeleteFileA refuses a read-only file, so the attributes are reset first. A leftover can
        // carry this very name because Windows reuses process numbers.
        SetFileAttributesA(temporary.name, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(temporary.name);  // left over from a run that was killed
        temporary.Announce();
    } else if (erase && !DeleteFileA(f.fileName) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        // Writing over a file that could not be erased would mix old and new data.
        FailWithSystemReason("Unable to erase '%s': ", f.fileName);
        return 0;
    }
    // The temporary file may be deleted while open: the end of a run can remove it even when the
    // handle of a terminated write was never known.
    AutoFile file(OpenFileForWrite(temporary.name[0] ? temporary.name : f.fileName, GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | (temporary.name[0] ? FILE_SHARE_DELETE : 0),
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (temporary.name[0]) temporary.Opened(file.Get());
    if (!file) {
        FailWithSystemReason("Unable to write/create '%s': ", f.fileName);
        return 0;
    }
    BOOL positioned;
    // A position of -1 appends. A position of 0 without "Erase" overwrites from the start and
    // keeps the rest: 3 bytes written to a 10-byte file leave its last 7 in place.
    if (!f.position64 && f.position == -1) {
        LARGE_INTEGER zero = {};
        positioned = SetFilePointerEx(file.Get(), zero, nullptr, FILE_END);
    } else {
        positioned = SetPosition(file.Get(), f.position);
    }
    if (!positioned) {
        SetStepErrorFromSystem(GetLastError());
        return 0;
    }
    const char* text;
    int length = 0;
    if (NoExpansion(f)) {
        text = f.step.text ? f.step.text : "";
        length = (int)strlen(text);
    } else {
        // The length reported by the expansion is used because the expanded text may contain zero
        // bytes, where strlen would stop too early. strlen is the fallback when no length is
        // reported.
        text = ExpandVariables(f.step.text ? f.step.text : "", HasOption(f, "Single") ? kExpandSinglePass : 0, &length);
        if (length <= 0) length = (int)strlen(text);
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file.Get(), text, (DWORD)length, &written, nullptr);
    // Fetched before the log line is written, since WriteLog may change the thread's last error.
    DWORD error = GetLastError();
    if (gRun.logLevel >= 2)
        WriteLog("    Write File:  Attempted=%lu, Actual=%lu, Return=%d", (unsigned long)length,
                 (unsigned long)written, ok ? 1 : 0);
    if (!ok) {
        SetStepErrorFromSystem(error);
        return 0;
    }
    if (temporary.name[0]) {
        // The shared handle is cleared before the file is closed. In the other order
        // DiscardUnfinishedWrite could close a handle value that Windows has meanwhile given to
        // something else.
        temporary.Opened(nullptr);
        file.Reset();
        // MOVEFILE_WRITE_THROUGH makes the call wait until the move has reached the disk. If it
        // fails, the old target is still there and the destructor of `temporary` removes the new
        // data.
        if (!MoveFileExA(temporary.name, f.fileName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            FailWithSystemReason("Unable to erase '%s': ", f.fileName);
            return 0;
        }
        temporary.name[0] = 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Get File Info

void FileTimeText(const FILETIME& time, char* out, size_t size) {
    // Writes the stamp in local time using the user's own date and time formats, so the text
    // differs between machines. `out` stays empty when the stamp cannot be converted.
    FILETIME local;
    SYSTEMTIME st;
    out[0] = 0;
    if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &st)) return;
    char date[128] = "", clock[128] = "";
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE | LOCALE_USE_CP_ACP, &st, nullptr, date, sizeof(date));
    GetTimeFormatA(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, clock, sizeof(clock));
    FormatText(out, size, "%s %s", date, clock);
}

// Creation, last access or last write time (which = 0, 1, 2) of a file or folder.
int GetStampText(const char* name, int which, char* out, size_t size) {
    FILETIME times[3];
    if (IsExistingFolder(name)) {
        // A folder's stamps come from its own entry in its parent's listing.
        char path[kPathSize];
        // The loop strips trailing backslashes because FindFirstFileA does not accept them. It
        // stops at three characters so that "C:\" does not turn into "C:", which means the current
        // folder of that drive.
        CopyText(path, sizeof(path), name);
        size_t length = strlen(path);
        while (length > 3 && path[length - 1] == '\\') path[--length] = 0;
        char base[kPathSize];
        const char* slash = strrchr(path, '\\');
        CopyText(base, sizeof(base), slash ? slash + 1 : path);
        WIN32_FIND_DATAA found;
        AutoFind find(FindFirstFileA(path, &found));
        bool have = false;
        if (find) {
            do {
                if (!strcmp(found.cFileName, ".") || !strcmp(found.cFileName, "..")) continue;
                // The name is compared without regard to case, over the length of the name asked
                // for. An entry that does not match, for instance because a short 8.3 name was
                // given and the listing returns the long one, leads to the handle route below.
                if (_strnicmp(found.cFileName, base, strlen(base)) != 0) continue;
                times[0] = found.ftCreationTime;
                times[1] = found.ftLastAccessTime;
                times[2] = found.ftLastWriteTime;
                have = true;
                break;
            } while (FindNextFileA(find.Get(), &found));
        }
        if (!have) {
            // Drive roots have no entry of their own: ask the folder itself.
            AutoFile folder(CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            // FILE_FLAG_BACKUP_SEMANTICS above is what allows CreateFileA to open a folder at all.
            if (!folder || !GetFileTime(folder.Get(), &times[0], &times[1], &times[2])) return 0;
        }
    } else {
        // Access 0 is enough to query the stamps, so they can be read for files whose contents may
        // not be.
        AutoFile file(CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file || !GetFileTime(file.Get(), &times[0], &times[1], &times[2])) return 0;
    }
    FileTimeText(times[which], out, size);
    return 1;
}

// The CRC of one block is the starting value for the next, so reading 1 MB at a time gives the
// same number as one pass over the file. The loop ends with ok true at the end of the file and
// false on a read error, so a 0 means that *crc is not the value of the whole file.
int FileCrc(const char* name, uint32_t* crc) {
    *crc = 0;
    AutoFile file = OpenForReading(name);
    if (!file) return 0;
    char* block = (char*)malloc(kCompareBlock);
    if (!block) return 0;
    DWORD got = 0;
    bool ok;
    while ((ok = ReadBlock(file.Get(), block, kCompareBlock, &got)) && got) *crc = Crc32(block, got, *crc);
    free(block);
    return ok;
}

// The tests run from top to bottom and the first word found decides, so an option text holding
// both "Size" and "CRC" yields the size. Moving a branch can change what existing scripts get.
// Branches that return 0 do so before Output, which leaves the destination as it was.
int InfoAction(FileStep& f) {
    char result[4096] = "";
    const char* name = f.fileName;
    if (HasOption(f, "Size")) {
        uint64_t size = GetFileSize64(name);
        if (HasOption(f, "MB"))
            MegabytesText(size, result, sizeof(result));
        else
            FormatText(result, sizeof(result), "%llu", (unsigned long long)size);
    } else if (HasOption(f, "Ver")) {
        GetFileVersionText(name, result, sizeof(result), HasOption(f, "Short"));
    } else if (HasOption(f, "Is Dir") || HasOption(f, "Is Folder")) {
        CopyText(result, sizeof(result), IsExistingFolder(name) ? "1" : "0");
    } else if (HasOption(f, "Is File")) {
        CopyText(result, sizeof(result), IsExistingFolder(name) ? "0" : "1");
    } else if (HasOption(f, "CRC")) {
        uint32_t crc = 0;
        if (GetFileSize64(name)) FileCrc(name, &crc);
        FormatText(result, sizeof(result), "%lu", (unsigned long)crc);
    } else if (HasOption(f, "Name: ")) {
        // Longer combinations come first because the words are matched as substrings:
        // "Drive+Path+Base" also contains "Drive+Path", "Drive", "Path" and "Base". The loop below
        // stops at the first hit.
        static const struct {
            const char* word;
            int parts;
        } kNameParts[] = {
            {"Drive+Path+Base", kPathDrive | kPathFolder | kPathName},
            {"Drive+Path", kPathDrive | kPathFolder},
            {"Base+Ext", kPathName | kPathExtension},
            {"Drive", kPathDrive},
            {"Path", kPathFolder},
            {"Base", kPathName},
            {"Ext", kPathExtension},
        };
        for (const auto& part : kNameParts) {
            if (!HasOption(f, part.word)) continue;
            char text[kPathSize];
            GetPathPart(name, text, part.parts);
            // A folder part right behind a drive starts with a backslash ("C:" + "\dir\").
            if ((part.parts & kPathFolder) && (part.parts & kPathDrive) == 0 && text[0] && text[0] != '\\' &&
                name[0] && name[1] == ':') {
                FormatText(result, sizeof(result), "\\%s", text);
            } else {
                CopyText(result, sizeof(result), text);
            }
            break;
        }
    } else if (HasOption(f, "Drive ")) {
        // Two forms of the location are prepared. The free space query takes the folder itself,
        // which also works for a network share, while the label and type queries need a root with
        // its final backslash. A name without a drive falls back to "C:\".
        char driveFolder[kPathSize];
        GetPathPart(name, driveFolder, kPathDrive | kPathFolder);
        char root[kPathSize] = "C:\\";
        char drive[kPathSize];
        GetPathPart(name, drive, kPathDrive);
        if (drive[0]) FormatText(root, sizeof(root), "%s\\", drive);
        if (HasOption(f, "Space")) {
            ULARGE_INTEGER freeToCaller, total, totalFree;
            // Without a folder the null pointer makes Windows answer for the disk of the current
            // directory. The first two figures respect the caller's disk quota, so "Used" is the
            // caller's total minus what the caller may still use: 100 GB total with 40 GB free
            // gives 60.
            if (!GetDiskFreeSpaceExA(driveFolder[0] ? driveFolder : nullptr, &freeToCaller, &total, &totalFree)) {
                SetStepErrorFromSystem(GetLastError());
                return 0;
            }
            if (HasOption(f, "Total"))
                FormatText(result, sizeof(result), "%llu", (unsigned long long)total.QuadPart);
            else if (HasOption(f, "Free"))
                FormatText(result, sizeof(result), "%llu", (unsigned long long)freeToCaller.QuadPart);
            else if (HasOption(f, "Used"))
                FormatText(result, sizeof(result), "%llu",
                           (unsigned long long)(total.QuadPart - freeToCaller.QuadPart));
        } else if (HasOption(f, "Name")) {
            // Keeps Windows from showing its "no disk" dialog for an empty removable drive, which
            // would hold up the script. The previous mode is restored right after, as it applies
            // to the whole process. A volume that cannot be read gives an empty label, not a
            // failed step.
            UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
            char label[MAX_PATH + 1] = "";
            if (!GetVolumeInformationA(root, label, sizeof(label), nullptr, nullptr, nullptr, nullptr, 0)) label[0] = 0;
            SetErrorMode(previous);
            CopyText(result, sizeof(result), label);
        } else if (HasOption(f, "Type")) {
            switch (GetDriveTypeA(root)) {
                case DRIVE_REMOVABLE: CopyText(result, sizeof(result), "Removable"); break;
                case DRIVE_FIXED: CopyText(result, sizeof(result), "Fixed"); break;
                case DRIVE_REMOTE: CopyText(result, sizeof(result), "Remote"); break;
                case DRIVE_CDROM: CopyText(result, sizeof(result), "CD-ROM"); break;
                case DRIVE_RAMDISK: CopyText(result, sizeof(result), "RAM"); break;
                default: CopyText(result, sizeof(result), "Unknown"); break;
            }
        }
    } else if (HasOption(f, "Time") || HasOption(f, "Date")) {
        // The index matches the order GetFileTime fills: 0 creation, 1 last access, 2 last write.
        // Creation is the answer when neither of the other two is named.
        int which = (HasOption(f, "Modif") || HasOption(f, "Write")) ? 2 : HasOption(f, "Acces") ? 1 : 0;
        if (!GetStampText(name, which, result, sizeof(result))) {
            SetStepErrorFromSystem(GetLastError());
            return 0;
        }
    } else if (HasOption(f, "Assoc")) {
        char extension[kPathSize];
        GetPathPart(name, extension, kPathExtension);
        // A program is its own handler, so the name itself is returned instead of the program
        // registered for the extension.
        if (FindTextNoCase(extension, "EXE"))
            CopyText(result, sizeof(result), name);
        else
            GetAssociatedProgram(extension, result, sizeof(result), name);
    } else if (HasOption(f, "Attrib")) {
        DWORD attributes = GetFileAttributesA(name);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            SetStepErrorFromSystem(GetLastError());
            return 0;
        }
        // Example: an archived, read-only file has 0x20 + 0x01 = 33. Without "String" the result
        // is "33", with it "Archive, Read Only"; bits outside the table are left out of the text
        // form.
        if (HasOption(f, "String")) {
            static const struct {
                DWORD flag;
                const char* name;
            } kAttributes[] = {
                {FILE_ATTRIBUTE_ARCHIVE, "Archive"}, {FILE_ATTRIBUTE_COMPRESSED, "Compressed"},
                {FILE_ATTRIBUTE_DIRECTORY, "Directory"}, {FILE_ATTRIBUTE_HIDDEN, "Hidden"},
                {FILE_ATTRIBUTE_READONLY, "Read Only"}, {FILE_ATTRIBUTE_SYSTEM, "System"},
                {FILE_ATTRIBUTE_TEMPORARY, "Temporary"},
            };
            for (const auto& a : kAttributes) {
                if (!(attributes & a.flag)) continue;
                size_t length = strlen(result);
                FormatText(result + length, sizeof(result) - length, "%s%s", length ? ", " : "", a.name);
            }
        } else {
            FormatText(result, sizeof(result), "%lu", (unsigned long)attributes);
        }
    } else {
        // No known word matched, so the option text itself is passed on as the name of the version
        // string to look up.
        GetFileVersionString(name, f.step.options, result, sizeof(result));
    }
    return Output(f, result);
}

// ---------------------------------------------------------------------------------------------
// Count Files/Folders, Count File Lines

int CountFilesAction(FileStep& f) {
    // The pattern comes from the step's text and not from value1, so f.fileName plays no part in
    // this action.
    char pattern[kPathSize];
    ExpandField(f, f.step.text ? f.step.text : "", pattern, sizeof(pattern));
    CleanPath(pattern);
    unsigned long files = 0, folders = 0;
    CountFilesAndFolders(pattern, HasOption(f, "Recursive"), &files, &folders);
    char result[32];
    FormatText(result, sizeof(result), "%lu", HasOption(f, "Folder") ? folders : files);
    return Output(f, result);
}

int CountLinesAction(FileStep& f) {
    uint64_t lines = 0;
    if (GetFileSize64(f.fileName)) {
        AutoFile file = OpenForReading(f.fileName);
        char* block = file ? (char*)malloc(kCompareBlock) : nullptr;
        if (block) {
            // Lives outside the loop so that what it has seen carries over from one block to the
            // next.
            LineBreakCounter counter;
            DWORD got = 0;
            while (ReadBlock(file.Get(), block, kCompareBlock, &got) && got) counter.Feed(block, got);
            // One more than the breaks, so a file without a break counts as one line. An empty,
            // missing or unreadable file never gets here and reports 0.
            lines = counter.Breaks() + 1;
            free(block);
        }
    }
    char result[32];
    FormatText(result, sizeof(result), "%llu", (unsigned long long)lines);
    return Output(f, result);
}

// ---------------------------------------------------------------------------------------------
// Copy File, Move/Rename File, Delete File

enum class ListVerb { Copy, Move, Delete };

// Whether two names lead to the same file (then a move or copy has nothing to do, and deleting
// the "source" afterwards would lose the only copy).
bool SameFile(const char* first, const char* second) {
    // Compares the full paths as text, ignoring case, without opening either file. With "C:\work"
    // as current folder, "a.txt" and "C:\WORK\A.TXT" are the same. A name that cannot be expanded
    // or does not fit counts as different, which sends the caller down the ordinary route.
    char a[kPathSize], b[kPathSize];
    DWORD gotA = GetFullPathNameA(first, sizeof(a), a, nullptr);
    DWORD gotB = GetFullPathNameA(second, sizeof(b), b, nullptr);
    return gotA && gotA < sizeof(a) && gotB && gotB < sizeof(b) && _stricmp(a, b) == 0;
}

// Copies, moves or deletes one item; sets the step error text when it fails.
int HandleItem(FileStep& f, ListVerb verb, const char* item, char* target, const char* wholeList, bool listHasSemicolon,
               bool* stop) {
    if (verb == ListVerb::Delete) {
        int deleted = DeleteFiles(item) > 0;
        if (!deleted) {
            // Saved before the second attempt, so that the message names the reason the item
            // itself failed. Example: the list "C:\t\a;b.txt" is first tried as "C:\t\a"; when
            // that fails the whole text is deleted as one name, and *stop keeps the loop from
            // trying "b.txt" next.
            DWORD error = GetLastError();
            // Names may contain ";": try the whole text as one name before giving up on it.
            if (listHasSemicolon && strlen(wholeList) < kPathSize && DeleteFiles(wholeList) > 0) {
                *stop = true;
                WriteLog("    Deleted:     \"%s\"", wholeList);
                return 1;
            }
            SetStepErrorFromSystem(error);
        }
        WriteLog(deleted ? "    Deleted:     \"%s\"" : "    Not Deleted: \"%s\"", item);
        // In a list with semicolons a piece that could not be deleted still counts as done, since
        // it may be a fragment of a longer name. The log line above records the outcome of the
        // piece.
        return deleted || listHasSemicolon;
    }
    if (verb == ListVerb::Move) {
        // A bare new name renames the file in its own folder.
        if (strchr(item, '\\') && !strchr(target, '\\')) {
            char renamed[kPathSize];
            CopyText(renamed, sizeof(renamed), item);
            *(strrchr(renamed, '\\') + 1) = 0;
            size_t length = strlen(renamed);
            CopyText(renamed + length, sizeof(renamed) - length, target);
            CopyText(target, kPathSize, renamed);
        }
        if (SameFile(item, target)) {
            // Only the case of the name may change; never fall back to copy-and-delete here.
            if (strcmp(item, target) != 0) MoveFileA(item, target);
            return 1;
        }
        CreateTargetFolder(target);
        // MoveFileA does not replace an existing file, so an occupied target lands in the copy
        // below, which does replace it. The source is deleted only after the copy has succeeded;
        // if that delete fails, both files exist and the item is reported as failed.
        if (MoveFileA(item, target)) return 1;
        if (!CopyFileSafely(item, target)) {
            SetStepErrorFromSystem(GetLastError());
            return 0;
        }
        if (!DeleteFileA(item)) {
            SetStepErrorFromSystem(GetLastError());
            return 0;
        }
        return 1;
    }
    char source[kPathSize];
    CopyText(source, sizeof(source), item);
    bool embedded = f.step.embedded_ids[0] != 0;
    if (embedded) ExtractEmbeddedFile(f.slot, f.index, source, 1, 0);
    CreateTargetFolder(target);
    int copied = CopyFileSafely(source, target);
    // Kept before the mode 2 call, which may change the thread's last error.
    DWORD error = GetLastError();
    if (embedded) ExtractEmbeddedFile(f.slot, f.index, source, 2, 0);
    if (!copied) SetStepErrorFromSystem(error);
    return copied;
}

int CopyMoveDeleteAction(FileStep& f) {
    // "Delete" is looked for first, and a name holding none of the three words means copy. The
    // rule table sends only names that contain "File" and one of the four verbs here.
    ListVerb verb = FindTextNoCase(f.step.action, "Delete") ? ListVerb::Delete
                    : (FindTextNoCase(f.step.action, "Move") || FindTextNoCase(f.step.action, "Rename"))
                        ? ListVerb::Move
                        : ListVerb::Copy;
    char destination[kPathSize];
    ExpandField(f, f.step.text ? f.step.text : "", destination, sizeof(destination));
    bool recursive = HasOption(f, "Recur");
    // Recursion or a wildcard makes ListFiles produce the items. Otherwise the list is the file
    // name alone, which may itself be several names separated by semicolons.
    bool listMode = recursive || strpbrk(f.fileName, "*?");

    char* list;
    char sourceFolder[kPathSize] = "";
    unsigned long matches = 0;
    if (listMode) {
        list = (char*)malloc(kCopyListSize);
        if (!list) return 0;
        list[0] = 0;
        matches = ListFiles(f.fileName, list, kCopyListLimit, recursive, false, ";");
        GetPathPart(f.fileName, sourceFolder, kPathFolderOfPattern);
        // The destination has to end like the source folder it replaces, so that the remainder of
        // each item can follow it directly.
        AddBackslash(destination, sizeof(destination));
    } else {
        list = (char*)malloc(kPathSize);
        if (!list) return 0;
        CopyText(list, kPathSize, f.fileName);
    }
    struct Free {
        char* p;
        ~Free() { free(p); }
    } freeList{list};
    // `list` is never changed while the loop runs, as each item is copied out of it. That is why
    // HandleItem can still be given the complete text as one name.
    bool listHasSemicolon = strchr(list, ';') != nullptr;
    bool destinationIsFolder = !listMode && destination[0] && IsExistingFolder(destination);

    int result = 0;
    unsigned long handled = 0;
    unsigned long failed = 0;
    bool stop = false;
    // Text left over from before would otherwise look like the reason for a failure in this list.
    StepErrorText[0] = 0;
    for (char* item = list; item && !stop;) {
        char* next = strchr(item, ';');
        char piece[kPathSize];
        size_t length = next ? (size_t)(next - item) : strlen(item);
        // The size handed to CopyText includes the terminating zero, hence the extra one: the item
        // "a.txt" is copied with a size of 6.
        CopyText(piece, length + 1 < sizeof(piece) ? length + 1 : sizeof(piece), item);
        item = next ? next + 1 : nullptr;
        TrimText(piece, "", kTrimLeadingBlanks);
        TrimText(piece, "", kTrimTrailingBlanks);
        // Reached after a trailing semicolon, for example, where nothing but an empty piece is
        // left.
        if (!piece[0]) break;

        char target[kPathSize * 2 + 8];
        if (listMode) {
            // Keep the item's place below the source folder (sub-folders are recreated).
            CopyText(target, sizeof(target), piece);
            // Example: with the source folder "C:\src\" and the destination "D:\out\", the item
            // "C:\src\sub\a.txt" becomes "D:\out\sub\a.txt". Just the first occurrence is
            // replaced, so the same text further along the path is kept.
            ReplaceText(target, sourceFolder, destination, 1, false);
        } else if (destinationIsFolder) {
            // Each item keeps its own name inside the destination folder.
            char nameAndExtension[kPathSize];
            GetPathPart(piece, nameAndExtension, kPathName | kPathExtension);
            FormatText(target, sizeof(target), "%s%s%s", destination, EndsWithBackslash(destination) ? "" : "\\",
                       nameAndExtension);
        } else {
            CopyText(target, sizeof(target), destination);
        }
        TrimText(target, "", kTrimLeadingBlanks);
        TrimText(target, "", kTrimTrailingBlanks);
        // A shortened target would name a different file, so such an item is counted as failed and
        // the loop goes on with the next. Deleting does not use the target, hence the exception.
        if (verb != ListVerb::Delete && strlen(target) >= kPathSize) {
            SetStepErrorFromSystem(ERROR_FILENAME_EXCED_RANGE);
            result = 0;
            ++handled;
            ++failed;
            continue;
        }
        target[kPathSize - 1] = 0;
        result = HandleItem(f, verb, piece, target, list, listHasSemicolon, &stop);
        ++handled;
        if (!result) ++failed;
    }
    if (!handled) {
        SetStepError("No file matches '%s'", f.fileName);
        return 0;
    }
    // ListFiles counts matches that no longer fitted into the list as well, so a shortfall here
    // shows that some were left out. With 500 matches and room for 480 the message names both
    // numbers.
    if (listMode && handled < matches && !stop) {
        // The list could not hold every match: say so instead of reporting a partial job as done.
        SetStepError("Only %lu of %lu matching files could be handled: the file list is full", handled, matches);
        return 0;
    }
    if (verb == ListVerb::Delete) return result;
    // A copy or move that left some files behind is not done, whichever item came last.
    if (failed) return 0;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Split File

int SplitAction(FileStep& f) {
    uint32_t pieceSize = (uint32_t)f.position;
    uint64_t size = GetFileSize64(f.fileName);
    if (!size) {
        FailMissingOrEmpty(f.fileName);
        return 0;
    }
    // Must come before the division below, which a size of 0 would break. 0xFFFFFFFF is what a
    // position of -1 becomes when converted to 32 bits.
    if (pieceSize == 0 || pieceSize == 0xFFFFFFFFu) {
        SetStepError("The piece size \"%s\" is not a valid number of bytes", f.positionText);
        return 0;
    }
    // Rounds up: 1,000 bytes in pieces of 300 give 1,299 / 300 = 4 pieces, three of 300 bytes and
    // one of 100.
    uint64_t pieces = (size + pieceSize - 1) / pieceSize;
    if (pieces > kMaxPieces) {
        SetStepError("A max of 999 files can be created (%lu files would be created for this operation).  Plese "
                     "increase the max output file size.",
                     (unsigned long)pieces);
        return 0;
    }
    // The 65,536 bytes on top make the buffer larger than any piece up to the transfer limit, so
    // such a piece is read and written in one go. Larger pieces take several rounds of the inner
    // loop.
    DWORD bufferSize = (pieceSize < kSplitTransfer ? pieceSize : kSplitTransfer) + 65536;
    if (bufferSize < 4096) bufferSize = 4096;
    char* buffer = (char*)malloc(bufferSize);
    if (!buffer) {
        SetStepError("Out of Memory error");
        return 0;
    }
    struct Free {
        char* p;
        ~Free() { free(p); }
    } freeBuffer{buffer};
    AutoFile source = OpenForReading(f.fileName);
    if (!source) {
        SetStepErrorFromSystem(GetLastError());
        return 0;
    }

    char pieceName[kPathSize + 8];
    uint64_t copied = 0;
    int made = 0;
    bool aborted = false;
    for (int piece = 1; piece <= (int)pieces && !aborted; ++piece) {
        FormatText(pieceName, sizeof(pieceName), "%s.%03d", f.fileName, piece);
        DeleteFileA(pieceName);
        AutoFile out(CreateFileA(pieceName, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) {
            SetStepErrorFromSystem(GetLastError());
            aborted = true;
            break;
        }
        // Set once the piece exists, so the cleanup below also covers the piece that was being
        // written when the loop stopped.
        made = piece;
        uint64_t left = pieceSize;
        if (left > size - copied) left = size - copied;
        while (left && !aborted) {
            if (StopWanted()) {
                aborted = true;
                break;
            }
            DWORD want = left < bufferSize ? (DWORD)left : bufferSize;
            DWORD got = 0;
            if (!ReadBlock(source.Get(), buffer, want, &got)) {
                SetStepErrorFromSystem(GetLastError());
                aborted = true;
                break;
            }
            DWORD written = 0;
            // Nothing read although bytes are still due means that the file has become shorter
            // since its size was taken. Windows reports no error for that, so an error text is set
            // just for failed writes.
            if (!got || !WriteFile(out.Get(), buffer, got, &written, nullptr) || written != got) {
                if (got) SetStepErrorFromSystem(GetLastError());
                aborted = true;
                break;
            }
            left -= got;
            copied += got;
            if (got > 10485760)
                SetStatusText(nullptr, 0, 0, " Writing \"%s\" (%lu MB, %lu MB Total)", pieceName,
                              (unsigned long)((pieceSize - left) / 1048576), (unsigned long)(copied / 1048576));
        }
    }
    // `out` belongs to the loop body, so the last piece is already closed here. It was opened
    // without delete sharing and could not be removed while still open.
    if (aborted) {
        // No partial set of pieces stays behind.
        for (int piece = 1; piece <= made; ++piece) {
            FormatText(pieceName, sizeof(pieceName), "%s.%03d", f.fileName, piece);
            DeleteFileA(pieceName);
        }
        return 0;
    }
    WriteLog("    Successfully divided \"%s\" into %d file%s", f.fileName, (int)pieces, pieces == 1 ? "" : "s");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Change File Size

int ChangeSizeAction(FileStep& f) {
    char fillText[kPathSize];
    ExpandField(f, f.step.value3, fillText, sizeof(fillText));
    AutoFile file(OpenFileForWrite(f.fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        SetStepErrorFromSystem(GetLastError());
        return 0;
    }
    LARGE_INTEGER oldSize;
    // The old size has to be read before the end is moved, as it decides where the filling starts.
    // Moving the end cuts the file off or extends it; a missing file was created by the open above
    // and starts at 0.
    if (!GetFileSizeEx(file.Get(), &oldSize) || !SetPosition(file.Get(), f.position) || !SetEndOfFile(file.Get())) {
        SetStepErrorFromSystem(GetLastError());
        return 0;
    }
    // Nothing to fill when the file shrank, kept its size or no filler was given.
    if (!fillText[0] || f.position <= oldSize.QuadPart) return 1;

    // Example: growing from 100 to 250 bytes leaves 150 to fill, at offsets 100 to 249. Only the
    // first character of the fill text is used, repeated through the block.
    uint64_t left = (uint64_t)(f.position - oldSize.QuadPart);
    DWORD blockSize = left < kFillBlock ? (DWORD)left : kFillBlock;
    char* block = (char*)malloc(blockSize);
    if (!block) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    memset(block, fillText[0], blockSize);
    bool ok = SetPosition(file.Get(), oldSize.QuadPart);
    while (ok && left) {
        DWORD want = left < blockSize ? (DWORD)left : blockSize;
        DWORD written = 0;
        ok = WriteFile(file.Get(), block, want, &written, nullptr) && written == want;
        left -= written;
    }
    // Saved before free, and used when one of the writes failed or came up short.
    DWORD error = GetLastError();
    free(block);
    if (!ok) {
        SetStepErrorFromSystem(error);
        return 0;
    }
    Sleep(250);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Compare Files

bool SameContents(const char* first, const char* second) {
    // Unequal sizes settle the question without reading any contents. Otherwise both files are
    // read in equal blocks until the first difference, or until both deliver nothing, which means
    // they are the same; two empty files are therefore equal. A file that cannot be opened or
    // read, or a failed allocation, counts as different.
    AutoFile a = OpenForReading(first);
    AutoFile b = OpenForReading(second);
    if (!a || !b) return false;
    LARGE_INTEGER sizeA, sizeB;
    if (!GetFileSizeEx(a.Get(), &sizeA) || !GetFileSizeEx(b.Get(), &sizeB) || sizeA.QuadPart != sizeB.QuadPart)
        return false;
    char* blockA = (char*)malloc(kCompareBlock);
    char* blockB = (char*)malloc(kCompareBlock);
    bool same = blockA && blockB;
    while (same) {
        DWORD gotA = 0, gotB = 0;
        if (!ReadBlock(a.Get(), blockA, kCompareBlock, &gotA) || !ReadBlock(b.Get(), blockB, kCompareBlock, &gotB) ||
            gotA != gotB) {
            same = false;
            break;
        }
        if (!gotA) break;
        same = memcmp(blockA, blockB, gotA) == 0;
    }
    free(blockA);
    free(blockB);
    return same;
}

int CompareAction(FileStep& f) {
    char second[kPathSize];
    ExpandField(f, f.step.value2, second, sizeof(second));
    CleanPath(second);
    // Identical names give "1" without opening anything, and an empty name on either side gives
    // "0". The answer is the output; two different files do not make the step fail.
    bool same = f.fileName[0] && second[0] && (!strcmp(f.fileName, second) || SameContents(f.fileName, second));
    Output(f, same ? "1" : "0");
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Search in File

int SearchAction(FileStep& f) {
    if (!GetFileSize64(f.fileName)) {
        FailMissingOrEmpty(f.fileName);
        return 0;
    }
    char occurrenceText[kPathSize];
    ExpandField(f, f.step.value3, occurrenceText, sizeof(occurrenceText));
    int wanted = TextToInt(occurrenceText);
    // An empty, zero or negative count asks for the first occurrence.
    if (wanted < 2) wanted = 1;

    // The search text may hold zero bytes from escapes: keep its byte length.
    int patternLength = 0;
    char* pattern;
    if (NoExpansion(f)) {
        patternLength = (int)strlen(f.step.value2);
        // One byte more than the length, so that the copy includes the terminating zero.
        pattern = (char*)malloc(patternLength + 1);
        if (pattern) memcpy(pattern, f.step.value2, patternLength + 1);
    } else {
        const char* expanded = ExpandVariables(f.step.value2, 0, &patternLength);
        if (patternLength <= 0) patternLength = (int)strlen(expanded);
        pattern = (char*)malloc(patternLength + 1);
        if (pattern) memcpy(pattern, expanded, patternLength + 1);
    }
    if (!pattern) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    struct FreePattern {
        char* p;
        ~FreePattern() { free(p); }
    } freePattern{pattern};
    if (!patternLength) {
        SetStepError("The text to search for is empty");
        return 0;
    }
    // The limit of 16,777,216 bytes keeps the multiplication by four below within 32 bits and
    // guarantees that even a capped block holds two lengths of the text.
    if ((DWORD)patternLength > kSearchBlockMax / 2) {
        SetStepError("The text to search for is too long");
        return 0;
    }

    char result[32] = "";
    AutoFile file = OpenForReading(f.fileName);
    // A block holds at least four lengths of the search text, so the overlap stays small.
    DWORD blockSize = (DWORD)patternLength * 4 > kScanBlock ? (DWORD)patternLength * 4 : kScanBlock;
    // Here the cap wins over the four lengths: a 10 MB search text would want 40 MB and gets 32.
    if (blockSize > kSearchBlockMax) blockSize = kSearchBlockMax;
    char* block = file ? (char*)malloc(blockSize) : nullptr;
    if (block) {
        // Consecutive blocks overlap by the search text's length less one, so an occurrence
        // that straddles two blocks is found (and counted once).
        BlockSearcher searcher(pattern, patternLength);
        // Counts across all blocks, so the wanted occurrence may lie in a later block than the
        // earlier ones.
        uint64_t count = 0;
        uint64_t blockStart = 0;
        DWORD carried = 0;
        while (!StopWanted()) {
            DWORD got = 0;
            // New data goes behind the bytes carried over from the previous block, and the read
            // asks for just the room that remains.
            if (!ReadBlock(file.Get(), block + carried, blockSize - carried, &got) || !got) break;
            DWORD length = carried + got;
            size_t offset = 0;
            if (searcher.Scan(block, length, 0, (uint64_t)wanted, &count, &offset)) {
                // The offset in the file counts from zero: the file offset of the block's first
                // byte plus the place within the block.
                FormatText(result, sizeof(result), "%llu", (unsigned long long)(blockStart + offset));
                break;
            }
            // Example: a 4-character text overlaps by 3. After a first block of 1,048,576 bytes
            // its last 3 move to the front, blockStart becomes 1,048,573 and the next read adds up
            // to 1,048,573 bytes. memmove is required because the two ranges can overlap.
            DWORD keep = (DWORD)searcher.Overlap();
            if (keep > length) keep = length;
            memmove(block, block + length - keep, keep);
            blockStart += length - keep;
            carried = keep;
            SetStatusText(nullptr, 0, 0, " Scanning: %lu MB", (unsigned long)((blockStart + keep) / 1048576));
        }
        free(block);
        SetStatusText(nullptr, 1, 0, "%s", "");
    }
    // A text that was not found gives an empty output and still a successful step, as does a scan
    // that was stopped.
    return Output(f, result);
}

// ---------------------------------------------------------------------------------------------
// Find File

int FindFileAction(FileStep& f) {
    char folder[kPathSize];
    ExpandField(f, f.step.value2, folder, sizeof(folder));
    CleanPath(folder);
    // Without a folder the search starts at the root of the current drive.
    if (!folder[0]) CopyText(folder, sizeof(folder), "\\");
    AddBackslash(folder, sizeof(folder));
    char pattern[kPathSize];
    // Built from value1 as typed, because f.fileName has already been resolved against another
    // folder. The folder "C:\Data" and the name "*.log" give "C:\Data\*.log", and the listing
    // includes sub-folders.
    FormatText(pattern, sizeof(pattern), "%s%s", folder, f.expanded1);
    CleanPath(pattern);

    char* list = (char*)malloc(kFindListSize);
    if (!list) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    list[0] = 0;
    unsigned long count = ListFiles(pattern, list, kFindListLimit, true, false, "\n");
    int saved;
    if (HasOption(f, "All")) {
        saved = Output(f, list);
    } else if (HasOption(f, "Count")) {
        char text[32];
        FormatText(text, sizeof(text), "%lu", count);
        saved = Output(f, text);
    } else {
        // Neither "All" nor "Count" was asked for, so the list is cut at its first line break and
        // the first match remains. No match gives an empty output.
        char* lineEnd = strchr(list, '\n');
        if (lineEnd) *lineEnd = 0;
        saved = Output(f, list);
    }
    free(list);
    return saved;
}

// ---------------------------------------------------------------------------------------------
// Set File Association

void WriteDefault(const char* value, const char* keyFormat, const char* name) {
    // `keyFormat` takes the name through its single "%s". The byte count includes the terminating
    // zero, as the registry expects for REG_SZ data.
    RegistryAccess(kRegWrite, REG_SZ, (void*)value, (DWORD)strlen(value) + 1, keyFormat, name);
}

int AssociationAction(FileStep& f) {
    // Extension, description and icon index are taken as written in the step.
    char extension[kPathSize];
    char description[kPathSize];
    CopyText(extension, sizeof(extension), f.step.value2);
    CopyText(description, sizeof(description), f.step.text ? f.step.text : "");
    int icon = TextToInt(f.step.value3);
    if (icon < 0) icon = 0;
    TrimText(extension, "", kTrimLeadingBlanks);
    TrimText(extension, "", kTrimTrailingBlanks);
    // Without an extension or a program there is nothing to register; the step counts as done and
    // the registry stays untouched.
    if (!extension[0] || !f.fileName[0]) return 1;
    if (extension[0] != '.') InsertText(extension, 0, ".");

    // The deeper key comes first, because a plain registry delete refuses a key that still has
    // subkeys.
    static const char* kRunHidden[] = {
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Zavik.Document\\shell\\Run Hidden\\command",
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Zavik.Document\\shell\\Run Hidden",
    };
    for (const char* key : kRunHidden) {
        RegistryAccess(kRegDelete, 0, nullptr, 0, "%s", key);
        RegistryAccess(kRegDelete, 0, nullptr, 0, "%s\\", key);
    }

    // Extension and class are linked by name: with ".abc" and the description "Report", the key
    // ".abc" points to "Report File", and the icon and open command are stored under that class.
    char fileClass[kPathSize + 8];
    FormatText(fileClass, sizeof(fileClass), "%s File", description);
    char icons[kPathSize + 16];
    FormatText(icons, sizeof(icons), "\"%s\",%d", f.fileName, icon);
    char command[kPathSize + 16];
    // "%%1" ends up as a literal "%1", which the shell replaces with the document's path. The
    // quotes keep paths with blanks together: "C:\App\tool.exe" "%1".
    FormatText(command, sizeof(command), "\"%s\" \"%%1\"", f.fileName);
    WriteDefault(fileClass, "HKEY_CLASSES_ROOT\\%s\\", extension);
    WriteDefault("", "HKEY_CLASSES_ROOT\\%s\\ShellNew\\NULLFile", extension);
    WriteDefault(fileClass, "HKEY_CLASSES_ROOT\\%s\\", fileClass);
    WriteDefault(icons, "HKEY_CLASSES_ROOT\\%s\\DefaultIcon\\", fileClass);
    WriteDefault("&Open", "HKEY_CLASSES_ROOT\\%s\\shell\\Open\\", fileClass);
    WriteDefault(command, "HKEY_CLASSES_ROOT\\%s\\shell\\Open\\command\\", fileClass);
    // Tells the shell to reload its associations; otherwise icons and double-click behaviour could
    // stay on the old values until the next sign-in.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Set Current Directory, Create Folder

int SetCurrentAction(FileStep& f) {
    // The current directory belongs to the whole process, so relative names in later steps, such
    // as those SameFile expands, follow the change.
    if (SetCurrentDirectoryA(f.fileName)) return 1;
    SetStepErrorFromSystem(GetLastError());
    return 0;
}

int CreateFolderAction(FileStep& f) {
    if (CreateFolderPath(f.fileName)) return 1;
    FailWithSystemReason("Unable to create the folder '%s': ", f.fileName);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Copy Folder, Move/Rename Folder, Delete Folder

// Runs a silent shell file operation; `from` and `to` are single names.
int ShellOperation(UINT operation, const char* from, const char* to) {
    // SHFileOperationA expects lists that end with two zero bytes. The buffers start zeroed and
    // are two bytes longer than what CopyText may fill, so the second zero is always present.
    char fromList[kPathSize + 2] = {};
    char toList[kPathSize + 2] = {};
    CopyText(fromList, kPathSize, from);
    if (to) CopyText(toList, kPathSize, to);
    SHFILEOPSTRUCTA op = {};
    op.wFunc = operation;
    op.pFrom = fromList;
    op.pTo = to ? toList : nullptr;
    op.fFlags = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI | FOF_SILENT;
    int code = SHFileOperationA(&op);
    // Both checks are needed, as an operation that was broken off can still return 0. The code is
    // shown as a plain number because SHFileOperationA has return values of its own that are not
    // ordinary system error codes.
    if (code == 0 && !op.fAnyOperationsAborted) return 1;
    SetStepError("The shell could not %s '%s' (error %d)", operation == FO_DELETE ? "delete" : "copy", from, code);
    return 0;
}

// Expects a full path. "C:", "C:\", "\\srv\share" and "\\srv\share\" are roots, as is a text of at
// most one character; "C:\a" and "\\srv\share\x" are not.
bool IsRootFolder(const char* path) {
    size_t length = strlen(path);
    if (length <= 3 && length >= 2 && path[1] == ':') return true;
    if (path[0] == '\\' && path[1] == '\\') {
        // "\\server\share" (with or without a final backslash) is the root of a share.
        const char* share = strchr(path + 2, '\\');
        if (!share) return true;
        const char* rest = strchr(share + 1, '\\');
        return !rest || !rest[1];
    }
    return length <= 1;
}

int DeleteFolderTree(const char* name) {
    char path[kPathSize];
    // Resolved first so that the root test sees the real place: a name like "C:\a\.." comes out as
    // "C:\" and is refused.
    DWORD got = GetFullPathNameA(name, sizeof(path), path, nullptr);
    if (!name[0] || !got || got >= sizeof(path)) {
        SetStepErrorFromSystem(name[0] ? GetLastError() : ERROR_INVALID_NAME);
        return 0;
    }
    if (IsRootFolder(path)) {
        // A trailing-backslash trim would turn "C:\" into "C:", the current folder of drive C.
        SetStepError("The root folder '%s' is not deleted", path);
        return 0;
    }
    size_t length = strlen(path);
    while (length > 3 && path[length - 1] == '\\') path[--length] = 0;
    if (!IsExistingFolder(path)) {
        // Separates two cases: the name does not exist, which has a system reason, or it exists
        // but is a file, which is reported as an invalid directory name.
        DWORD attributes = GetFileAttributesA(path);
        SetStepErrorFromSystem(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        return 0;
    }
    // Succeeds for an empty folder without involving the shell. A folder with contents goes to the
    // shell operation, which deletes for good, since FOF_ALLOWUNDO is not among its flags.
    if (RemoveDirectoryA(path)) return 1;
    return ShellOperation(FO_DELETE, path, nullptr);
}

bool FolderIsEmpty(const char* folder) {
    char pattern[kPathSize];
    FormatText(pattern, sizeof(pattern), "%s\\*.*", folder);
    WIN32_FIND_DATAA found;
    AutoFind find(FindFirstFileA(pattern, &found));
    if (!find) return true;
    do {
        // A listing normally holds these two entries even for an empty folder, so they do not
        // count as contents.
        if (strcmp(found.cFileName, ".") && strcmp(found.cFileName, "..")) return false;
    } while (FindNextFileA(find.Get(), &found));
    return true;
}

int CopyFolderAction(FileStep& f) {
    bool move = FindTextNoCase(f.step.action, "Move/Rename Folder") != nullptr;
    char destination[kPathSize];
    ExpandField(f, f.step.text ? f.step.text : "", destination, sizeof(destination));
    CleanPath(destination);
    char source[kPathSize];
    CopyText(source, sizeof(source), f.fileName);
    size_t length = strlen(source);
    while (length > 3 && source[length - 1] == '\\') source[--length] = 0;
    if (!IsExistingFolder(source)) {
        DWORD attributes = GetFileAttributesA(source);
        SetStepErrorFromSystem(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
        return 0;
    }
    // The destination must exist before the contents are copied, so that "C:\src\a.txt" arrives as
    // "D:\dst\a.txt". Copying the pattern of contents rather than the folder avoids an extra "src"
    // level.
    if (!CreateFolderPath(destination)) {
        FailWithSystemReason("Unable to create the folder '%s': ", destination);
        return 0;
    }
    // An empty source has nothing to copy (and the shell would report the empty pattern as an error).
    if (!FolderIsEmpty(source)) {
        char contents[kPathSize];
        if (FormatText(contents, sizeof(contents), "%s\\*.*", source) >= sizeof(contents) - 1) {
            SetStepErrorFromSystem(ERROR_FILENAME_EXCED_RANGE);
            return 0;
        }
        // Leaves before the delete at the end, so a move whose copy failed keeps its source. If
        // the copy succeeds and the delete fails, the step fails with both folders present.
        if (!ShellOperation(FO_COPY, contents, destination)) return 0;
    }
    if (!move) return 1;
    return DeleteFolderTree(source);
}

int DeleteFolderAction(FileStep& f) { return DeleteFolderTree(f.fileName); }

// ---------------------------------------------------------------------------------------------
// Create Shortcut

int ShortcutAction(FileStep& f) {
    char folder[kPathSize] = "";
    if (HasOption(f, "Desktop") || HasOption(f, "Start")) {
        if (!GetSpecialFolder(HasOption(f, "Desktop") ? kFolderDesktop : kFolderStartMenu, folder)) {
            SetStepError("The folder for the shortcut could not be found");
            return 0;
        }
    }
    char linkName[kPathSize], description[kPathSize], workFolder[kPathSize], arguments[kPathSize], show[kPathSize];
    ExpandField(f, f.step.value2, linkName, sizeof(linkName));
    ExpandField(f, f.step.value3, description, sizeof(description));
    ExpandField(f, f.step.value4, workFolder, sizeof(workFolder));
    ExpandField(f, f.step.value5, arguments, sizeof(arguments));
    ExpandField(f, f.step.value6, show, sizeof(show));
    // "Max" is tested before "Min"; any other text, including an empty one, gives a normal window.
    int showCommand = FindTextNoCase(show, "Max")   ? SW_SHOWMAXIMIZED
                      : FindTextNoCase(show, "Min") ? SW_SHOWMINNOACTIVE
                                                    : SW_SHOWNORMAL;
    if (!f.fileName[0]) {
        SetStepError("The shortcut has no target");
        return 0;
    }
    char linkPath[kPathSize * 2];
    FormatText(linkPath, sizeof(linkPath), "%s%s", folder, linkName);
    // A link name without a folder goes to the desktop. With an empty name too, the target
    // supplies it: "C:\App\tool.exe" becomes "tool.lnk" there.
    if (!linkPath[0] || !strchr(linkPath, '\\')) {
        char desktop[kPathSize];
        if (!GetSpecialFolder(kFolderDesktop, desktop)) {
            SetStepError("The folder for the shortcut could not be found");
            return 0;
        }
        char name[kPathSize];
        if (linkPath[0])
            CopyText(name, sizeof(name), linkPath);
        else
            GetPathPart(f.fileName, name, kPathName);
        FormatText(linkPath, sizeof(linkPath), "%s%s", desktop, name);
    }
    if (!FindTextNoCase(linkPath, ".lnk")) {
        size_t length = strlen(linkPath);
        CopyText(linkPath + length, sizeof(linkPath) - length, ".lnk");
    }
    // Checked before the conversion below, whose wide buffer holds kPathSize characters including
    // the terminator.
    if (strlen(linkPath) >= kPathSize) {
        SetStepErrorFromSystem(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }

    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Each successful CoInitializeEx, including one that found COM already started, needs its own
    // CoUninitialize; a failed one must not get any. The object is declared before the interface
    // pointers, so these are released while COM is still running.
    struct ComScope {
        bool owned;
        ~ComScope() {
            if (owned) CoUninitialize();
        }
    } comScope{SUCCEEDED(init)};
    ComPtr<IShellLinkA> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void**)link.Put());
    if (SUCCEEDED(hr)) {
        link->SetPath(f.fileName);
        if (description[0]) link->SetDescription(description);
        if (workFolder[0]) link->SetWorkingDirectory(workFolder);
        if (arguments[0]) link->SetArguments(arguments);
        link->SetShowCmd(showCommand);
        ComPtr<IPersistFile> file;
        // The link object writes its file through this second interface, which takes
        // wide-character paths, hence the conversion.
        hr = link->QueryInterface(IID_IPersistFile, (void**)file.Put());
        if (SUCCEEDED(hr)) {
            WCHAR widePath[kPathSize];
            MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, kPathSize);
            hr = file->Save(widePath, TRUE);
        }
    }
    if (FAILED(hr)) {
        char prefix[kPathSize + 64];
        FormatText(prefix, sizeof(prefix), "Unable to save the shortcut '%s': ", linkPath);
        // A Win32 error wrapped in an HRESULT is unpacked so that the system can name it:
        // 0x80070005 becomes 5, access denied. Other codes are passed on whole.
        SetStepErrorFromSystem((HRESULT_FACILITY(hr) == FACILITY_WIN32) ? HRESULT_CODE(hr) : (DWORD)hr, prefix);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Map Drive Prompt, Map Drive

// Both network calls go through the DLL call engine (MPR.DLL is loaded only when a script maps
// a drive); its failure value counts as a failed call.
int MapPromptAction(FileStep& f) {
    char call[96];
    FormatText(call, sizeof(call), "WNetConnectionDialog(%llu, %lu)", (unsigned long long)(UINT_PTR)GetForegroundWindow(),
               (unsigned long)RESOURCETYPE_DISK);
    // Anything but NO_ERROR fails the step. That includes a user who cancels the dialog, since
    // WNetConnectionDialog reports this with a non-zero value.
    int result = CallDllFunction("MPR.DLL", call, false, false);
    if (result != NO_ERROR) {
        SetStepError("Unable to show map prompt");
        return 0;
    }
    return 1;
}

// Starts a command line hidden, without waiting.
bool StartHidden(const char* commandLine) {
    // CreateProcessA takes the command line through a non-const pointer, so it gets a local copy.
    // True means that the process was started; its exit code is not looked at. Closing the two
    // handles does not end the process.
    char line[1024];
    CopyText(line, sizeof(line), commandLine);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

int MapDriveAction(FileStep& f) {
    char device[kPathSize];
    ExpandField(f, f.step.text ? f.step.text : "", device, sizeof(device));
    TrimText(device, "", kTrimLeadingBlanks);
    TrimText(device, "", kTrimTrailingBlanks);
    char share[kPathSize];
    CopyText(share, sizeof(share), f.fileName);

    NETRESOURCEA resource = {};
    resource.dwScope = RESOURCE_GLOBALNET;
    resource.dwType = RESOURCETYPE_ANY;
    // A null local name asks for a connection to the share without assigning a drive letter.
    resource.lpLocalName = device[0] ? device : nullptr;
    resource.lpRemoteName = share;
    char call[96];
    // The address of the structure travels as a decimal number inside the call text, so `resource`
    // and the buffers it points to must stay alive until the call returns. CONNECT_UPDATE_PROFILE
    // makes Windows restore the mapping at the next sign-in.
    FormatText(call, sizeof(call), "WNetAddConnection2(%llu, 0, 0, %lu)", (unsigned long long)(UINT_PTR)&resource,
               (unsigned long)CONNECT_UPDATE_PROFILE);
    if (CallDllFunction("MPR.DLL", call, false, false) == NO_ERROR) return 1;

    char found[kPathSize];
    // The network call failed. The "net use" route is tried only when the share resolves to
    // something that can be found; otherwise the step ends with a message of its own.
    if (!ResolveFilePath(share, gSlots[f.slot].fileName, found, sizeof(found))) {
        SetStepError("The share name \"%s\" could not be found", share);
        return 0;
    }
    char command[kPathSize * 2 + 64];
    // The command interpreter is the second choice, used when "net" could not be started directly.
    // A 1 from here says that the command runs, not that the drive is mapped already.
    FormatText(command, sizeof(command), "net use %s \"%s\"", device, share);
    if (StartHidden(command)) return 1;
    FormatText(command, sizeof(command), "CMD.EXE /C net use %s \"%s\"", device, share);
    if (StartHidden(command)) return 1;
    SetStepErrorFromSystem(GetLastError());
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Create Adobe PDF

double ExpandedNumber(const char* field) {
    // Margins and page sizes may be written as formulas, so "2*3" is worth 6.
    char text[kPathSize];
    CopyText(text, sizeof(text), ExpandVariables(field));
    return EvaluateFormula(text, nullptr, 0);
}

int PdfAction(FileStep& f) {
    const Step& s = f.step;
    // The text gets memory of its own because the fields below are expanded as well before it is
    // written. HeapText owns the block.
    HeapText text(nullptr);
    if (NoExpansion(f)) {
        text.p = AllocText(strlen(s.text) + 1);
        if (text.p) memcpy(text.p, s.text, strlen(s.text) + 1);
    } else {
        const char* expanded = ExpandVariables(s.text);
        text.p = AllocText(strlen(expanded) + 1);
        if (text.p) memcpy(text.p, expanded, strlen(expanded) + 1);
    }
    if (!text.p) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    if (!f.fileName[0] || !text.p[0]) {
        SetStepError("No text/data provided");
        return 0;
    }
    char fontName[kPathSize], subject[kPathSize], author[kPathSize], version[32], producer[64];
    // These fields and the measurements are expanded even with "No Variable Expansion"; that
    // option covers just the body text.
    CopyText(fontName, sizeof(fontName), ExpandVariables(s.value2));
    int fontSize = TextToInt(ExpandVariables(s.value3));
    CopyText(subject, sizeof(subject), ExpandVariables(s.value8));
    CopyText(author, sizeof(author), ExpandVariables(s.data));
    GetFileVersionText("", version, sizeof(version), true);
    FormatText(producer, sizeof(producer), "Zavik Studio\xAE %s", version[0] ? version : "0.0");

    PdfOptions o;
    o.fontName = fontName;
    o.fontSize = fontSize;
    o.leftMargin = ExpandedNumber(s.value4);
    o.topMargin = ExpandedNumber(s.value5);
    o.pageWidth = ExpandedNumber(s.value6);
    o.pageHeight = ExpandedNumber(s.value7);
    o.outline = HasOption(f, "Content");
    o.pageNumbers = HasOption(f, "PageNum");
    o.lineNumbers = HasOption(f, "LineNum");
    o.wrap = HasOption(f, "Wrap");
    o.producer = producer;
    o.creator = producer;
    o.subject = subject;
    o.title = subject;
    o.author = author;
    if (!WritePdfText(f.fileName, text.p, o)) {
        FailWithSystemReason("Unable to create the PDF file '%s': ", f.fileName);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Dispatch

struct ActionRule {
    // When given, it decides alone and the two word lists are not looked at. Unused entries of the
    // lists are null through the initializer.
    const char* equals;     // the whole name (case-insensitive), or null
    const char* all[2];     // every one of these must occur
    const char* any[4];     // at least one of these must occur (when given)
    // Passed to ParseFilePosition before the action runs, so an action that needs offsets beyond
    // 32 bits must set it in its rule.
    bool position64;        // value2 may be a 64-bit number
    ActionFunction run;
};

// The first matching rule wins, so the order matters. "Read File" compares the whole name, which
// lets "Read File Line" reach its own rule, and "Map Drive Prompt" stands before "Map Drive",
// whose words it contains. A new rule belongs above any rule with more general words.
const ActionRule kRules[] = {
    {"Read File", {}, {}, true, ReadFileAction},
    {nullptr, {"Read File Line"}, {}, false, ReadLineAction},
    {nullptr, {"Write"}, {}, true, WriteAction},
    {nullptr, {"Info"}, {}, false, InfoAction},
    {nullptr, {"Count Files/Folders"}, {}, false, CountFilesAction},
    {nullptr, {"Count File Lines"}, {}, false, CountLinesAction},
    {nullptr, {"File"}, {"Copy", "Move", "Rename", "Delete"}, false, CopyMoveDeleteAction},
    {nullptr, {}, {"Divide", "Split"}, false, SplitAction},
    {nullptr, {"Change File Size"}, {}, true, ChangeSizeAction},
    {nullptr, {"Compare", "File"}, {}, false, CompareAction},
    {nullptr, {}, {"Search in File", "Find in File"}, false, SearchAction},
    {nullptr, {"Find File"}, {}, false, FindFileAction},
    {nullptr, {"Set File Association"}, {}, false, AssociationAction},
    {nullptr, {"Set Current"}, {}, false, SetCurrentAction},
    {nullptr, {"Create Folder"}, {}, false, CreateFolderAction},
    {nullptr, {}, {"Copy Folder", "Move/Rename Folder"}, false, CopyFolderAction},
    {nullptr, {"Delete Folder"}, {}, false, DeleteFolderAction},
    {nullptr, {"Shortcut"}, {}, false, ShortcutAction},
    {nullptr, {"Map Drive Prompt"}, {}, false, MapPromptAction},
    {nullptr, {"Map Drive"}, {}, false, MapDriveAction},
    {nullptr, {"PDF"}, {}, false, PdfAction},
};

bool RuleMatches(const ActionRule& rule, const char* action) {
    if (rule.equals) return _stricmp(action, rule.equals) == 0;
    for (const char* word : rule.all)
        if (word && !FindTextNoCase(action, word)) return false;
    // An empty `any` list puts no further condition on the name, so passing the `all` test is
    // enough.
    if (!rule.any[0]) return true;
    for (const char* word : rule.any)
        if (word && FindTextNoCase(action, word)) return true;
    return false;
}

}  // namespace

// Finds the rule, prepares the values shared by the actions and hands over. Returns 0 for an index
// out of range, without touching the slot, and otherwise what the action returned. The rule is
// looked up before the values are prepared because it decides how value2 is read.
int RunFileAction(int slot, int step) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return 0;
    Step& s = gSlots[slot].steps[step];
    const ActionRule* rule = nullptr;
    for (const ActionRule& candidate : kRules)
        if (RuleMatches(candidate, s.action)) {
            rule = &candidate;
            break;
        }

    FileStep f{slot, step, s, nullptr, "", "", 0, false};
    // value1: expanded into a work buffer of its own, then resolved to a full path (except for
    // the share name of the drive mappings).
    bool noExpansion = FindTextNoCase(s.options, "No Variable Expansion") != nullptr;
    const char* expanded = noExpansion ? s.value1 : ExpandVariables(s.value1);
    size_t expandedLength = strlen(expanded);
    // At least 4,096 bytes, otherwise 256 more than the text: 5,000 characters get 5,256 bytes.
    f.expanded1 = ResizeBuffer(nullptr, expandedLength + 256 > 4096 ? expandedLength + 256 : 4096);
    if (!f.expanded1) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    struct FreeWork {
        char* p;
        ~FreeWork() { FreeBuffer(p); }
    } freeWork{f.expanded1};
    // Copied before value2 is expanded further down, so that the next expansion cannot affect it.
    // The extra byte is the terminating zero.
    memcpy(f.expanded1, expanded, expandedLength + 1);
    if (FindTextNoCase(s.action, "Map Drive"))
        CopyText(f.fileName, sizeof(f.fileName), f.expanded1);
    else
        ResolveFilePath(f.expanded1, gSlots[slot].fileName, f.fileName, sizeof(f.fileName));
    CleanPath(f.fileName);

    // value2: the position, with blanks and thousands commas removed.
    ExpandField(f, s.value2, f.positionText, sizeof(f.positionText));
    StripNumberText(f.positionText);
    // Without a matching rule value2 is read as an ordinary number; the step then ends with 0 on
    // the next line.
    f.position = ParseFilePosition(f.positionText, rule && rule->position64, &f.position64);

    if (!rule) return 0;
    return rule->run(f);
}
