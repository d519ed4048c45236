// Script slots and the loading of script files: plain text, runner program files with the packed
// script as resource 9002, and the trailer form.
#include "script/ScriptLoader.h"

#include <windows.h>

#include <cstdarg>
#include <cstring>

#include "script/ParserHooks.h"
#include "script/Resources.h"
#include "text/AutoHandle.h"
#include "platform/SettingsStore.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"

namespace {

// A loaded empty file leaves its name in the slot but no steps, so both conditions count: such a
// slot stays taken although it has nothing to run.
bool IsFreeSlot(const ScriptSlot& s) {
    return !s.steps && (!s.fileName[0] || _stricmp(s.fileName, "Untitled") == 0);
}

// Double quotes removed everywhere, blanks, tabs, CR and LF at both ends.
void CleanFileName(const char* fileName, char* out, size_t size) {
    // Quotes go first, so that blanks just inside them reach the ends and are trimmed too: `"
    // a.txt "` becomes `a.txt`. Names are cut to MAX_PATH - 1 characters.
    char unquoted[MAX_PATH] = "";
    size_t w = 0;
    for (const char* r = fileName; *r && w + 1 < sizeof(unquoted); r++)
        if (*r != '"') unquoted[w++] = *r;
    unquoted[w] = 0;
    TrimText(unquoted, "", kTrimTrailingBlanks);
    TrimText(unquoted, "", kTrimLeadingBlanks);
    CopyText(out, size, unquoted);
}

// The packed script of a runner program file: resource 9002, else the trailer form. Returns the
// packed length now at the start of `buffer` (size bytes of file data, capacity larger), 0 when
// the file holds neither.
int ReadPackedScript(const char* fileName, char* buffer, int size) {
    int found = LoadResourceData(fileName, kScriptResourceId, nullptr, buffer, size);
    // LoadResourceData returns the full resource size even when it copied less, so a size above
    // the buffer's means a cut copy and is not accepted.
    if (found > 0 && found <= size) return found;
    // Resource lookup overwrote the buffer's start: read the file's tail again.
    AutoFile file(CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || size < 4) return 0;
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer, (DWORD)size, &read, nullptr) || (int)read != size) return 0;
    const uint8_t* tail = (const uint8_t*)buffer + size - 4;
    // The last four bytes of the file hold the packed length, lowest byte first; the packed data
    // lies directly before them. The check below keeps that length inside the file.
    uint32_t length = tail[0] | (uint32_t)tail[1] << 8 | (uint32_t)tail[2] << 16 | (uint32_t)tail[3] << 24;
    if (length == 0 || length > (uint32_t)size - 4) return 0;
    // With size 1000 and length 200, bytes 796 to 995 move to 0 to 199. The two ranges can
    // overlap, hence memmove. The rest is zeroed before the length packed bytes are unscrambled in
    // place.
    memmove(buffer, buffer + size - 4 - length, length);
    memset(buffer + length, 0, (size_t)size - length);
    ScrambleTrailer((uint8_t*)buffer, length);
    return (int)length;
}

void UpdateLongestScriptStatistic(int stepCount) {
    const char* kReportKey = "SOFTWARE\\Zavik\\Report";
    // Nothing is read or written further unless the user's statistics flag is set. The stored
    // number is the step count + 1, the same value the load functions return, and it only grows.
    if (!ReadRegistryDword(HKEY_CURRENT_USER, kReportKey, "stats_active")) return;
    DWORD longest = ReadRegistryDword(HKEY_CURRENT_USER, kReportKey, "stats_longest_script");
    if ((DWORD)(stepCount + 1) > longest)
        WriteRegistryDword(HKEY_CURRENT_USER, kReportKey, "stats_longest_script", (DWORD)(stepCount + 1));
}

}  // namespace

// Picks the slot and reads the bytes, then hands the buffer to LoadScriptBuffer. Failures up to
// that point leave the slot as it was.
int LoadScriptFile(const char* fileName, int slot) {
    if (slot == -1) {
        for (int i = 0; i < kSlotCount && slot == -1; i++)
            if (IsFreeSlot(gSlots[i])) slot = i;
        if (slot == -1) {
            ShowLoaderMessage("Zavik Warning",
                              "A maximum of %d files may be opened in Zavik.\n\nPlease close a file before opening "
                              "another one.",
                              kSlotCount);
            return 0;
        }
    } else if (slot < 0 || slot >= kSlotCount) {
        ShowLoaderMessage(" ", "Invalid File");
        return 0;
    }

    char name[MAX_PATH] = "";
    CleanFileName(fileName ? fileName : "", name, sizeof(name));
    if (!PathExists(name)) {
        ShowLoaderMessage("Zavik Error", "Unable to open file '%s'\n\nFile does not exist", name);
        return 0;
    }
    // Sharing only for reading makes the open fail while another program holds the file open for
    // writing, which the message below tells the user.
    AutoFile file(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!file) {
        ShowLoaderMessage("Zavik Error",
                          "Unable to open file '%s'!\n\nPlease verify that the file is not open in another program.",
                          name);
        return 0;
    }
    LARGE_INTEGER fileSize = {};
    // The limit keeps the size, and the spare bytes added to it later, within a positive int.
    if (!GetFileSizeEx(file.Get(), &fileSize) || fileSize.QuadPart > 0x7FFFFFFF - 4096) {
        ShowLoaderMessage("Zavik Error", "Unable to read file");
        return 0;
    }
    int size = (int)fileSize.QuadPart;
    // An empty file counts as loaded: the slot takes its name and keeps the steps it has, so a
    // slot without steps gives 1.
    if (size == 0) {
        CopyText(gSlots[slot].fileName, sizeof(gSlots[slot].fileName), name);
        return gSlots[slot].stepCount + 1;
    }

    char* text = ResizeBuffer(nullptr, (size_t)size + 256);
    if (!text) {
        ShowLoaderMessage("Zavik Error", "Out of memory");
        return 0;
    }
    DWORD read = 0;
    if (!ReadFile(file.Get(), text, (DWORD)size, &read, nullptr) || read == 0) {
        FreeBuffer(text);
        ShowLoaderMessage("Zavik Error", "Unable to read file");
        return 0;
    }
    // Closed before parsing, since a program file is opened again by name to find its packed
    // script.
    file.Reset();
    size = (int)read;

    return LoadScriptBuffer(name, text, size, slot);
}

int LoadScriptBuffer(const char* fileName, char* text, int size, int slot) {
    char name[MAX_PATH] = "";
    CleanFileName(fileName ? fileName : "", name, sizeof(name));
    char preamble[sizeof(gSlots[0].preamble)] = "";
    if (text[0] == 'M' && text[1] == 'Z') {
        int packed = ReadPackedScript(name, text, size);
        // UnpackResource frees `text` only when it succeeds. On null the buffer still belongs to
        // this function, so the branch below frees it; after success only `unpacked` may be used.
        char* unpacked = packed > 0 ? UnpackResource(text, &packed) : nullptr;
        if (!unpacked) {
            FreeBuffer(text);
            ShowLoaderMessage(name, "Unable to read \"%s\"", name);
            return 0;
        }
        text = unpacked;
    } else {
        // What stands before the root tag is kept as the slot's preamble, cut to the field.
        // Without a root tag the preamble stays empty.
        const char* root = FindTextNoCase(text, "<Zavik");
        if (!root) root = FindTextNoCase(text, "<Morvane");
        if (root) {
            size_t n = (size_t)(root - text);
            if (n > sizeof(preamble) - 1) n = sizeof(preamble) - 1;
            memcpy(preamble, text, n);
            preamble[n] = 0;
        }
    }
    // Runs for plain and unpacked text alike, before the slot is touched, so a rejected file
    // leaves the slot's name, preamble and steps alone.
    if (!FindTextNoCase(text, "<action") && !FindTextNoCase(text, "<Zavik") && !FindTextNoCase(text, "<Morvane")) {
        FreeBuffer(text);
        ShowLoaderMessage("Zavik Error", "\"%s\" does not appear to contain Zavik actions", name);
        return 0;
    }

    CopyText(gSlots[slot].fileName, sizeof(gSlots[slot].fileName), name);
    CopyText(gSlots[slot].preamble, sizeof(gSlots[slot].preamble), preamble);
    // -1 puts the new steps after those already in the slot. Its result is not tested: a text
    // without usable steps still counts as loaded.
    ParseScriptText(text, slot, -1);
    FreeBuffer(text);
    UpdateLongestScriptStatistic(gSlots[slot].stepCount);
    return gSlots[slot].stepCount + 1;
}
