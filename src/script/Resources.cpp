// Resource access of the runner's program file: loading RCDATA resources, unpacking the packed
// format, extracting embedded package files and the trailer form's scrambling.
#include "script/Resources.h"

#include <windows.h>

#include <cstring>

#include "script/PackedFormat.h"
#include "text/AutoHandle.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"

#ifndef RUNNER_TRAILER_KEY0
// The build can define either key byte itself; data scrambled with one pair is restored only by a
// program built with the same pair.
#define RUNNER_TRAILER_KEY0 0x5A
#endif
#ifndef RUNNER_TRAILER_KEY1
#define RUNNER_TRAILER_KEY1 0xC3
#endif

namespace {

// The system's text for `code`, without trailing blanks, tabs, CR and LF.
void SystemErrorText(DWORD code, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    // Inserts are ignored because no arguments are passed, so a system text containing %1 comes
    // back as it stands.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, out, (DWORD)size,
                   nullptr);
    if (!out[0]) FormatText(out, (size_t)size, "System error %lu", (unsigned long)code);
    TrimText(out, "", kTrimTrailingBlanks);
}

// Keeps the first language reported and returns FALSE to end the enumeration there.
BOOL CALLBACK FirstLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR found) {
    *(WORD*)found = language;
    return FALSE;
}

// Finds the RCDATA resource in whatever language it was stored.
HRSRC FindAnyLanguage(HMODULE module, int id) {
    HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10));  // RT_RCDATA
    if (res) return res;
    // 0xFFFF marks "none found", since 0 is itself a valid language (neutral).
    WORD language = 0xFFFF;
    EnumResourceLanguagesA(module, MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(id), FirstLanguage, (LONG_PTR)&language);
    if (language == 0xFFFF) {
        // Leaves a definite reason for the GetLastError call in LoadResourceData.
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return FindResourceExA(module, MAKEINTRESOURCEA(10), MAKEINTRESOURCEA(id), language);
}

// Creates the folders above `file` that do not exist yet.
void CreateParentFolders(const char* file) {
    char folder[MAX_PATH];
    CopyText(folder, sizeof(folder), file);
    char* last = strrchr(folder, '\\');
    char* slash = strrchr(folder, '/');
    if (slash > last) last = slash;
    if (!last) return;
    *last = 0;
    for (char* p = folder; *p; p++) {
        // Creates each level from the top down, because CreateDirectoryA makes only one at a time.
        // For C:\a\b\f.txt the folder is C:\a\b: the separator after the colon is skipped, the
        // loop creates C:\a, and the call after it creates C:\a\b. Results are ignored, as
        // existing folders fail too; a folder that is really missing shows up when the file is
        // opened.
        if ((*p == '\\' || *p == '/') && p > folder && p[-1] != ':' && p[-1] != '\\') {
            char keep = *p;
            *p = 0;
            CreateDirectoryA(folder, nullptr);
            *p = keep;
        }
    }
    CreateDirectoryA(folder, nullptr);
}

}  // namespace

// Returns the resource's full size even when the buffer took less, or 0 on failure with the error
// text and last error set. The terminator follows the copied bytes, so the buffer needs bufferSize
// + 1 bytes: a 10-byte resource with bufferSize 4 writes buffer[0] to buffer[4] and returns 10.
int LoadResourceData(const char* moduleFile, int resourceId, const char* targetFile, char* buffer, int bufferSize,
                     char* errorText, int errorSize) {
    if (errorText && errorSize > 0) errorText[0] = 0;
    AutoLibrary loaded;
    HMODULE module = nullptr;
    if (moduleFile && *moduleFile) {
        // Loading as a data file maps the module without running its code.
        loaded.Reset(LoadLibraryExA(moduleFile, nullptr, LOAD_LIBRARY_AS_DATAFILE));
        module = loaded.Get();
    } else {
        module = GetModuleHandleA(nullptr);
    }
    DWORD failure = 0;
    int size = 0;
    if (!module) {
        failure = GetLastError();
    } else if (HRSRC res = FindAnyLanguage(module, resourceId)) {
        DWORD resSize = SizeofResource(module, res);
        HGLOBAL handle = LoadResource(module, res);
        const void* data = handle ? LockResource(handle) : nullptr;
        // The size is returned as an int, so larger resources are refused.
        if (!data || !resSize || resSize > 0x7FFFFFFF) {
            failure = data ? ERROR_INVALID_DATA : GetLastError();
        } else {
            size = (int)resSize;
            if (buffer && bufferSize >= 0) {
                int n = size < bufferSize ? size : bufferSize;
                memcpy(buffer, data, (size_t)n);
                buffer[n] = 0;
            }
            if (targetFile && *targetFile) {
                CreateParentFolders(targetFile);
                AutoFile file(CreateFileA(targetFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
                DWORD written = 0;
                if (!file || !WriteFile(file.Get(), data, resSize, &written, nullptr) || written != resSize) {
                    failure = GetLastError();
                    // A short write may leave no error code. Clearing the size makes the whole
                    // call fail, even if the buffer was already filled.
                    if (!failure) failure = ERROR_WRITE_FAULT;
                    size = 0;
                }
            }
        }
    } else {
        failure = GetLastError();
    }
    if (!size) {
        if (!failure) failure = ERROR_RESOURCE_DATA_NOT_FOUND;
        SystemErrorText(failure, errorText, errorSize);
        // Set last, because the calls that build the text can change the last error.
        SetLastError(failure);
    }
    return size;
}

// Decodes into a work buffer of declared + 4096 bytes (a corrupt stream is cut there, so nothing
// is written outside it), then hands back a zero-terminated result block.
char* UnpackResource(char* packed, int* length) {
    // On a null return the packed block still belongs to the caller; on success it has been freed.
    if (!packed || !length || *length <= 0) return nullptr;
    size_t packedLength = (size_t)*length;
    uint32_t declared = PackedDeclaredLength((const uint8_t*)packed, packedLength);
    size_t capacity = (size_t)declared + kUnpackSpare;
    // Leaves room for the second spare added below, so sizes still fit an int. With 100 bytes
    // declared the capacity is 4196; a run fill ending at 150 makes the wanted size 4246.
    if (capacity > 0x7FFFFFFF - kUnpackSpare) return nullptr;
    char* out = ResizeBuffer(nullptr, capacity);
    if (!out) return nullptr;
    size_t produced = DecodePacked((const uint8_t*)packed, packedLength, (uint8_t*)out, capacity);
    FreeBuffer(packed);
    size_t wanted = (produced > declared ? produced : declared) + kUnpackSpare;
    // The work buffer already has the result's size unless a cut stream produced more than declared.
    if (wanted != BufferSize(out) && wanted > 4096) {
        char* resized = ResizeBuffer(out, wanted);
        if (resized) out = resized;
    }
    if (produced < BufferSize(out)) out[produced] = 0;
    *length = (int)produced;
    return out;
}

// XOR undoes itself, so the same call scrambles and restores. The key byte depends on the index
// within this call, so data handled in pieces must be split at even offsets.
void ScrambleTrailer(uint8_t* data, size_t length) {
    static const uint8_t kKey[2] = {(uint8_t)(RUNNER_TRAILER_KEY0), (uint8_t)(RUNNER_TRAILER_KEY1)};
    for (size_t i = 0; i < length; i++) data[i] ^= kKey[i & 1];
}

