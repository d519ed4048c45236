// Embedded package files: a step's files stored in the runner's program file, written out to
// temporary files while the step runs.
#include "run/EmbeddedFiles.h"

#include <windows.h>

#include <cstring>

#include "run/RunLog.h"
#include "run/RunState.h"
#include "script/Resources.h"
#include "script/Step.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"

// Mode 1 builds a fresh temporary name, has LoadResourceData write the resource there, and puts
// that name in `path` only if this succeeds; mode 2 deletes whatever `path` then names.
void ExtractEmbeddedFile(int slot, int step, char* path, int mode, int index) {
    if (!path || index < 0 || index > 7 || slot < 0 || slot >= kSlotCount) return;
    if (step < 0 || step >= gSlots[slot].stepCount || !gSlots[slot].steps) return;
    int id = gSlots[slot].steps[step].embedded_ids[index];
    // Id 0 means no embedded file at this index, so mode 2 must not reach the delete with an
    // ordinary path.
    if (!id) return;
    if (mode == 2) {
        DeleteFileA(path);
        return;
    }
    if (mode != 1) return;

    char folder[MAX_PATH] = "";
    DWORD n = GetTempPathA(sizeof(folder), folder);
    // A result of at least the buffer size is the length needed, not a filled folder.
    if (!n || n >= sizeof(folder)) return;
    if (folder[n - 1] != '\\') CopyText(folder + n, sizeof(folder) - n, "\\");
    char target[MAX_PATH] = "";
    if (!GetTempFileNameA(folder, "_ZK", 0, target)) return;
    // With unique number 0 GetTempFileNameA creates the file, which would stay behind, as the
    // final name differs.
    DeleteFileA(target);
    size_t length = strlen(target);
    if (length >= 4 && _stricmp(target + length - 4, ".TMP") == 0) target[length - 4] = 0;
    char name[MAX_PATH] = "";
    GetPathPart(path, name, kPathName | kPathExtension);
    length = strlen(target);
    // For "C:\data\report.xls", "_ZK1A2B.tmp" becomes "_ZK1A2B_report.xls", keeping the extension.
    FormatText(target + length, sizeof(target) - length, "_%s", name);

    char program[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, program, sizeof(program));
    int size = LoadResourceData(nullptr, id, target, nullptr, 0);
    if (gRun.logLevel >= 2)
        WriteLog("    %s embedded package file from '%s' [%d] --> '%s'", size ? "Extracted" : "FAILURE extracting",
                 program, id, target);
    // On failure the step keeps the path it was given.
    if (size) CopyText(path, MAX_PATH, target);
}
