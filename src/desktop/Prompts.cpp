// Category 8 "User Prompts" on the main window's thread: message boxes and questions, the file
// and folder choosers, screen messages and status or progress popups. Every one of them may
// carry a time limit after which it closes by itself, so that an unattended script does not
// hang on a forgotten prompt.
#include "desktop/Prompts.h"

#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>
#include <cstring>

#include "desktop/Popups.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "run/UiThread.h"
#include "run/ProcessState.h"
#include "engine/RunReport.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formula.h"
#include "vars/SystemVariables.h"

namespace {

// Runs one prompt step at a time: RunPromptAction brings the call to the main window's thread,
// RunPromptOnMainThread sorts it by its action text, and PreparePrompt reads the limit, caption
// and initial value before one handler takes over. Message boxes and choosers block until
// answered, with a timed owner window to end them at the limit; screen messages and popups return
// while their window stays open. Answers go to the step's output destination and to LastCommand.
// Handlers return 1 for success and 0 for failure, and a cancelled chooser still counts as
// success.
constexpr size_t kCaptionMax = 258;
constexpr size_t kMessageMax = 4095;
// Messages longer than kMessageMax are cut here, further down than the limit itself, and get a
// marker appended.
constexpr size_t kMessageCut = 3840;
// 16 MB, since a multiple selection is joined in this buffer with the full folder repeated for
// each name.
constexpr size_t kFileResultSize = 16777216;
constexpr size_t kFilterSize = 1200;
constexpr DWORD kPopupRepeatMs = 100;
constexpr DWORD kLastTipShowMaxMs = 3000;
constexpr int kDefaultPopupWidth = 350;
constexpr int kDefaultPopupHeight = 100;
constexpr int kSmallestPopupSide = 10;

DWORD gLastScreenTipTick = 0;
DWORD gLastStatusTick = 0;
// A separate flag is needed because a tick of 0 is a valid time and cannot stand for "not shown
// yet".
bool gScreenTipShown = false;
bool gStatusShown = false;
// Shared by the file dialogs of the whole run; a cancelled dialog leaves it as it was.
char gLastChosenFolder[MAX_PATH] = "";

// Checks the slot before indexing gSlots and the step against that slot's count; a slot whose
// steps pointer is null has no valid step.
bool IsValidStep(int slot, int step) {
    return slot >= 0 && slot < kSlotCount && gSlots[slot].steps && step >= 0 && step < gSlots[slot].stepCount;
}

// Does no range check, so the caller must have passed IsValidStep first.
bool IsLastStep(int slot, int step) { return step == gSlots[slot].stepCount - 1; }

// Windows Vista and later need longer for a chooser to come up; a shorter limit would close it
// before the user sees it.
bool IsVistaOrLater() { return LOBYTE(LOWORD(GetVersion())) >= 6; }

void SetCommand(int number, const char* text) {
    LastCommand.number = number;
    CopyText(LastCommand.text, sizeof(LastCommand.text), text);
}

// What every prompt reads first: the time limit, the caption and the initial value.
struct PromptSetup {
    int limitMs = 0;
    char caption[kCaptionMax + 1] = "";
    char initial[kCaptionMax + 1] = "";
};

// Expands the step's fields into buffers of its own. The caption comes from value1, which the
// screen message reads again as a position and the status popup as a width.
PromptSetup PreparePrompt(int slot, int step) {
    Step& s = gSlots[slot].steps[step];
    PromptSetup setup;
    char expanded[300];
    ExpandVariablesInto(s.timeout, slot, step, expanded, sizeof(expanded));
    double seconds = EvaluateFormula(expanded, nullptr, 0);
    double ms = seconds * 1000.0;
    // The cap keeps the conversion to int in range, and a negative time becomes 0, meaning no
    // limit. A timeout of "2.5" gives 2500.
    setup.limitMs = ms > 2000000000.0 ? 2000000000 : ms < 0 ? 0 : (int)ms;
    // Retries of the step do not repeat the log line.
    if (s.run_attempts <= 1 && s.timeout[0]) WriteLog("    %s second(s) allowed for message to close", s.timeout);
    ExpandVariablesInto(s.value1, slot, step, setup.caption, sizeof(setup.caption));
    // The output destination's present value is what a chooser starts from.
    if (s.output_option[0]) {
        char value[kCaptionMax + 1];
        ExpandVariablesInto(s.output_option, slot, step, value, sizeof(value));
        // A destination that expands to itself ("%name" unset) offers nothing.
        if (value[0] != '%') CopyText(setup.initial, sizeof(setup.initial), value);
    }
    return setup;
}

// An owner that closes the chooser after its limit, or without a limit the window in front
// (the desktop, when that is the runner's own popup: a chooser owned by it would close with it).
HWND ChooserOwner(const PromptSetup& setup, int minimumLimitMs, HWND* timedOwner) {
    *timedOwner = nullptr;
    // A limit below the minimum is raised: 1000 with a minimum of 5000 waits 5000. If no owner can
    // be made, this returns nullptr, and the callers give up instead of opening a chooser without
    // its limit.
    if (setup.limitMs > 0) {
        *timedOwner = CreateTimedOwner(nullptr, setup.limitMs < minimumLimitMs ? minimumLimitMs : setup.limitMs);
        return *timedOwner;
    }
    HWND front = GetForegroundWindow();
    if (front && (front == CurrentScreenTip() || front == CurrentStatusPopup())) return GetDesktopWindow();
    return front;
}

void DestroyTimedOwner(HWND owner) {
    // The owner may already have closed itself at its limit, so the handle is checked first.
    if (owner && IsWindow(owner)) DestroyWindow(owner);
}

// ---- Message boxes ----

UINT MessageBoxStyle(const Step& s) {
    UINT style;
    if (Has(s.action, "Display Warning")) {
        style = MB_OK | MB_ICONEXCLAMATION;
    } else if (Has(s.action, "Ask")) {
        style = MB_YESNO | MB_ICONQUESTION;
    } else if (Has(s.action, "Custom")) {
        const char* o = s.options;
        // Options such as "Yes No Cancel INFO" fall through to MB_YESNOCANCEL and then get the
        // information icon.
        if (Has(o, "Abort"))
            style = MB_ABORTRETRYIGNORE;
        else if (Has(o, "OK") && Has(o, "Cancel"))
            style = MB_OKCANCEL;
        else if (!Has(o, "OK") && Has(o, "Retry"))
            style = MB_RETRYCANCEL;
        else if (!Has(o, "OK") && Has(o, "Yes") && Has(o, "Cancel"))
            style = MB_YESNOCANCEL;
        else if (!Has(o, "OK") && Has(o, "Yes"))
            style = MB_YESNO;
        else
            style = MB_OK;
        if (Has(o, "INFO"))
            style |= MB_ICONINFORMATION;
        else if (Has(o, "QUESTION"))
            style |= MB_ICONQUESTION;
        else if (Has(o, "WARN"))
            style |= MB_ICONEXCLAMATION;
        else if (Has(o, "STOP"))
            style |= MB_ICONSTOP;
    } else {
        style = MB_OK | MB_ICONINFORMATION;
    }
    // MB_TASKMODAL blocks the thread's other top-level windows even when the box has no owner,
    // which is the case for a step without a limit.
    style |= Has(s.options, "top") ? MB_SYSTEMMODAL | MB_TOPMOST : MB_TASKMODAL;
    return style | MB_SETFOREGROUND;
}

// Shows the box and stores the answer according to the kind of step: "1" or "0" for a question,
// the button's number for a custom message, and LastCommand alone for the others.
int ShowStepMessageBox(int slot, int step, const PromptSetup& setup) {
    const Step& s = gSlots[slot].steps[step];
    int length = 0;
    char* expanded = ExpandVariables(s.text, slot, step, 0, &length);
    size_t size = strlen(expanded);
    // The extra 32 bytes hold the truncation marker. A text of 5000 bytes keeps its first 3840 and
    // ends with the marker.
    HeapText message(AllocText((size > kMessageMax ? kMessageCut + 32 : size) + 1));
    if (!message.p) return 0;
    if (size > kMessageMax) {
        memcpy(message.p, expanded, kMessageCut);
        CopyText(message.p + kMessageCut, 32, "<<MESSAGE TRUNCATED>>");
    } else {
        memcpy(message.p, expanded, size + 1);
    }
    UINT style = MessageBoxStyle(s);
    // Both kinds are worked out before the box opens, so that the step is not read again
    // afterwards.
    bool ask = Has(s.action, "Ask");
    bool custom = !ask && Has(s.action, "Custom");

    HWND owner = nullptr;
    if (setup.limitMs > 0) {
        owner = CreateTimedOwner(nullptr, setup.limitMs);
        // Fails rather than showing a box that would ignore its time limit.
        if (!owner) return 0;
    }
    int answer = MessageBoxA(owner, message.p, setup.caption, style);
    DestroyTimedOwner(owner);
    // The box runs a message loop of its own, and the slot may have changed by the time it
    // returns, so the step is checked again before output is saved.
    if (!IsValidStep(slot, step)) return 0;
    SetLastCommand(answer);
    // Besides No, the values 0 and -1 count as "0", so a box that could not be shown is not taken
    // for a Yes.
    if (ask) return SaveStepOutput(slot, step, answer != IDNO && answer != 0 && answer != -1 ? "1" : "0") ? 1 : 0;
    if (custom) {
        char number[16];
        // The number is the Windows button code, for example 1 for OK, 2 for Cancel and 4 for
        // Retry.
        FormatText(number, sizeof(number), "%d", answer);
        return SaveStepOutput(slot, step, number) ? 1 : 0;
    }
    return 1;
}

// ---- Choosers ----

int SelectFile(int slot, int step, const PromptSetup& setup) {
    const Step& s = gSlots[slot].steps[step];
    HeapText result(AllocText(kFileResultSize));
    if (!result.p) return 0;
    CopyText(result.p, kFileResultSize, setup.initial);

    char text[300];
    ExpandVariablesInto(s.text, slot, step, text, sizeof(text));
    char filter[kFilterSize];
    // The step's text serves as the file filter here, not as a message.
    BuildFileFilter(text, filter, sizeof(filter));

    HWND timedOwner = nullptr;
    HWND owner = ChooserOwner(setup, IsVistaOrLater() ? 5000 : 1500, &timedOwner);
    if (setup.limitMs > 0 && !timedOwner) return 0;
    // "Multi" is tested first, so it wins when the options contain "Save" as well.
    int mode = Has(s.options, "Multi") ? kFileDialogOpenMulti : Has(s.options, "Save") ? kFileDialogSave
                                                                                       : kFileDialogOpen;
    int chosen = ShowFileDialog(owner, setup.caption, result.p, filter, mode, kFileResultSize);
    int answer = 1;
    if (chosen) {
        answer = SaveStepOutput(slot, step, result.p) ? 1 : 0;
        SetCommand(1, "OK");
    } else {
        SetCommand(0, "Cancel");
    }
    DestroyTimedOwner(timedOwner);
    return answer;
}

// Follows the same pattern as SelectFile, with shorter minimum limits and a single folder as the
// result.
int SelectFolder(int slot, int step, const PromptSetup& setup) {
    HWND timedOwner = nullptr;
    HWND owner = ChooserOwner(setup, IsVistaOrLater() ? 2000 : 1000, &timedOwner);
    if (setup.limitMs > 0 && !timedOwner) return 0;
    char folder[MAX_PATH] = "";
    int answer = 1;
    // A return of 0 also covers a chosen item that has no file system path, which is then recorded
    // as Cancel.
    if (ShowFolderDialog(owner, setup.caption, setup.initial, folder)) {
        answer = SaveStepOutput(slot, step, folder) ? 1 : 0;
        SetCommand(1, "OK");
    } else {
        SetCommand(0, "Cancel");
    }
    DestroyTimedOwner(timedOwner);
    return answer;
}

// ---- Screen message and popups ----

int ScreenMessage(int slot, int step, const PromptSetup& setup) {
    const Step& s = gSlots[slot].steps[step];
    bool last = IsLastStep(slot, step);
    // Rapid repeats (a loop refreshing the message) would only flicker.
    if (gScreenTipShown && GetTickCount() - gLastScreenTipTick < kPopupRepeatMs && !last) return 1;
    char position[300];
    ExpandVariablesInto(s.value1, slot, step, position, sizeof(position));
    // This pair means the centre of the screen to ShowScreenTip and stays in force when the step
    // gives no position. A position of "300,200" sets x to 300 and y to 200.
    int x = 2, y = -2;
    if (FirstNonBlank(position)) {
        char field[64];
        GetToken(position, ",", 0, field, sizeof(field), false, false);
        x = TextToInt(field);
        GetToken(position, ",", 1, field, sizeof(field), false, false);
        y = TextToInt(field);
    }
    if (s.run_attempts <= 1 && setup.limitMs <= 0) WriteLog("    WARNING: No time limit set for tool tip");
    HWND previous = CurrentScreenTip();
    if (previous) {
        SendMessageA(previous, WM_CLOSE, 0, 0);
        // The close request normally destroys the tip already; this catches one that is still
        // there.
        if (IsWindow(previous)) DestroyWindow(previous);
    }
    char* text = ExpandVariables(s.text, slot, step, 0);
    ShowScreenTip(text, setup.limitMs, x, y);
    // Taken after the tip is up, so the 100 ms are counted from the finished display. The unsigned
    // subtraction in the test above stays right when the tick counter wraps to 0.
    gLastScreenTipTick = GetTickCount();
    gScreenTipShown = true;
    // The runner ends right after its last step: give the message a moment to be seen.
    if (last && setup.limitMs > 0) Sleep(setup.limitMs < (int)kLastTipShowMaxMs ? setup.limitMs : kLastTipShowMaxMs);
    return 1;
}

// Blanks, tabs and line ends do not count, so a text made of them is treated like an empty one.
// The text must not be null.
bool HasVisibleCharacter(const char* text) {
    for (const char* p = text; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return true;
    return false;
}

// Shows or updates the popup, or closes it when the expanded text is blank. A step whose own text
// is empty skips the repeat test, so a request to close is not dropped for following an update too
// quickly.
int StatusPopup(int slot, int step, const PromptSetup& setup) {
    const Step& s = gSlots[slot].steps[step];
    if (s.text && s.text[0] && gStatusShown && GetTickCount() - gLastStatusTick < kPopupRepeatMs &&
        !IsLastStep(slot, step))
        return 1;
    char field[300];
    ExpandVariablesInto(s.value1, slot, step, field, sizeof(field));
    int width = TextToInt(field);
    ExpandVariablesInto(s.value2, slot, step, field, sizeof(field));
    int height = TextToInt(field);
    char* text = ExpandVariables(s.text, slot, step, 0);
    if (!HasVisibleCharacter(text)) {
        // Waits 20 ms after the close request before destroying what is left. Without an open
        // popup the handle is null and the call does nothing.
        ClosePopupWindow(CurrentStatusPopup(), 20, 0);
        return 1;
    }
    // A height of 10 or less, or one that reaches the screen's height, becomes 100; 11 is still
    // accepted. Width works the same way with 350. A field that yields 0 therefore gets the
    // default.
    if (height <= kSmallestPopupSide || height >= GetSystemMetrics(SM_CYSCREEN)) height = kDefaultPopupHeight;
    if (width <= kSmallestPopupSide || width >= GetSystemMetrics(SM_CXSCREEN)) width = kDefaultPopupWidth;
    // No position is passed, so x and y are 0 and a new popup is centred.
    HWND popup = ShowStatusPopup(Has(s.options, "top"), Has(s.action, "Progress"), setup.limitMs, width, height, text);
    gLastStatusTick = GetTickCount();
    gStatusShown = true;
    return popup ? 1 : 0;
}

// Must run on the thread that owns the windows. It returns the handler's result, or 0 when the
// step is invalid, is of no known kind or could wait without end in an unattended run.
int RunPromptOnMainThread(int slot, int step) {
    if (!IsValidStep(slot, step)) {
        SetStepError("Internal error: '%d'", slot);
        return 0;
    }
    const Step& s = gSlots[slot].steps[step];
    const char* a = s.action;
    // Each later test requires the earlier ones to have failed, so one kind at most is chosen. An
    // action containing both "Ask" and "File" is a message box.
    bool messageBox = Has(a, "Display Message") || Has(a, "Display Warning") || Has(a, "Ask") ||
                      Has(a, "Custom Message");
    bool file = !messageBox && Has(a, "File");
    bool folder = !messageBox && !file && Has(a, "Folder");
    bool screen = !messageBox && !file && !folder && Has(a, "Screen Message");
    bool popup = !messageBox && !file && !folder && !screen && (Has(a, "Status Popup") || Has(a, "Progress"));
    if (!messageBox && !file && !folder && !screen && !popup) {
        // An action with "Create Win" also returns 0 but leaves the step error unset.
        if (!Has(a, "Create Win")) SetStepError("Internal Compiled EXE Error");
        return 0;
    }
    PromptSetup setup = PreparePrompt(slot, step);
    // Unattended, nobody answers: a prompt that would wait for ever fails at once, and its
    // failure mode decides what follows.
    if (gUnattended && setup.limitMs <= 0 && (messageBox || file || folder)) {
        // Screen messages and status popups are exempt, because they do not wait for an answer.
        SetStepError("\"%s\" waits for an answer and has no time limit: give the step a time limit to run it "
                     "unattended (-u)",
                     s.action);
        return 0;
    }
    if (messageBox) return ShowStepMessageBox(slot, step, setup);
    if (file) return SelectFile(slot, step, setup);
    if (folder) return SelectFolder(slot, step, setup);
    if (screen) return ScreenMessage(slot, step, setup);
    return StatusPopup(slot, step, setup);
}

// ---- Dialog helpers ----

int CALLBACK FolderBrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data) {
    if (message == BFFM_INITIALIZED) {
        // TRUE tells the dialog that data is a path string and not an item list.
        SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
    } else if (message == BFFM_SELCHANGED) {
        char path[MAX_PATH] = "", shown[64];
        // Items without a file system path fail here and leave the status text unchanged.
        if (SHGetPathFromIDListA((LPCITEMIDLIST)lParam, path)) {
            ShortenStatusPath(path, shown, sizeof(shown));
            SendMessageA(window, BFFM_SETSTATUSTEXTA, 0, (LPARAM)shown);
        }
    }
    return 0;
}

}  // namespace

// From another thread the step is handed to the main window's thread and that result is returned;
// on the main thread the prompt runs directly.
int RunPromptAction(int slot, int step) {
    if (!OnMainWindowThread()) return RunOnUiThread(kUiGroupPrompts, slot, step);
    return RunPromptOnMainThread(slot, step);
}

// Builds the zero-separated pairs of description and pattern that the file dialogs expect, closed
// by an additional zero. "Text (*.txt)" gives "Text (*.txt)", "*.txt", "All Files (*.*)" and
// "*.*". The return value counts the zeros too, 40 in this example. The buffer must hold at least
// one byte.
size_t BuildFileFilter(const char* text, char* out, size_t size) {
    size_t used = 0;
    auto add = [&](const char* piece) {
        size_t n = strlen(piece);
        // Leaves room for the piece's own zero and the closing one; a piece that does not fit is
        // left out whole, so the final write below stays inside the buffer.
        if (used + n + 2 > size) return;
        memcpy(out + used, piece, n + 1);
        used += n + 1;
    };
    const char* open = strchr(text, '(');
    if (open) {
        add(text);
        char pattern[300];
        size_t n = 0;
        // Copies from the first bracket to the end of the text without the brackets, so
        // "(*.txt;*.log)" becomes "*.txt;*.log".
        for (const char* p = open; *p && n + 1 < sizeof(pattern); ++p)
            if (*p != '(' && *p != ')') pattern[n++] = *p;
        pattern[n] = 0;
        add(pattern);
    }
    // Without a bracket the text is not used and this pair is the whole filter; a text that
    // already offers "*.*" does not get it twice.
    if (!open || !strstr(text, "*.*")) {
        add("All Files (*.*)");
        add("*.*");
    }
    out[used++] = 0;
    return used;
}

void ShortenStatusPath(const char* path, char* out, size_t size) {
    size_t length = strlen(path);
    if (length <= 32) {
        CopyText(out, size, path);
        return;
    }
    // Keeps the first 15 and the last 20 characters, 38 with the dots. A path of 50 characters
    // loses the 15 in its middle.
    FormatText(out, size, "%.15s...%s", path, path + length - 20);
}

// The file buffer is input and output at once: it arrives with the initial path and leaves with
// one full path, or with several joined by semicolons. Returns 0 when the dialog gives no choice,
// and by then the buffer no longer holds the initial path.
int ShowFileDialog(HWND owner, const char* caption, char* file, const char* filter, int mode, size_t fileSize) {
    // The initial value splits into the folder the dialog starts in and the name it offers.
    char drive[MAX_PATH] = "", folder[MAX_PATH] = "", name[MAX_PATH] = "", extension[MAX_PATH] = "";
    GetPathPart(file, drive, kPathDrive);
    GetPathPart(file, folder, kPathFolder);
    GetPathPart(file, name, kPathName);
    GetPathPart(file, extension, kPathExtension);
    // A bare name (no folder) keeps the folder of the previous choice.
    char startFolder[MAX_PATH * 2] = "";
    if (folder[0]) FormatText(startFolder, sizeof(startFolder), "%s%s", drive, folder);
    // Overwrites the buffer the parts were read from, so it has to come after the four GetPathPart
    // calls.
    FormatText(file, fileSize, "%s%s", name, extension);

    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner && IsWindow(owner) ? owner : GetForegroundWindow();
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    // nMaxFile is a DWORD, so a larger size_t is capped before the cast.
    ofn.nMaxFile = fileSize > 0x7FFFFFFF ? 0x7FFFFFFF : (DWORD)fileSize;
    // The folder of the initial value comes first, then that of the previous choice; nullptr
    // leaves the decision to Windows.
    ofn.lpstrInitialDir = startFolder[0] ? startFolder : (gLastChosenFolder[0] ? gLastChosenFolder : nullptr);
    ofn.lpstrTitle = caption && caption[0] ? caption : nullptr;
    ofn.Flags = OFN_LONGNAMES;
    if (mode == kFileDialogSave)
        ofn.Flags |= OFN_HIDEREADONLY;
    else if (mode == kFileDialogOpenMulti)
        ofn.Flags |= OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    else
        ofn.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    BOOL chosen = mode == kFileDialogSave ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
    if (!chosen) return 0;

    // A multiple selection comes back as the folder and then each name, zero-separated; a single
    // choice as one full path.
    size_t first = strlen(file);
    // In a list the first name starts after the folder's zero. "C:\Data" followed by "a.txt" has
    // first 7 and offset 8, so it is a list; the single path "C:\Data\a.txt" has first 13 and
    // offset 8, so it is not.
    if (mode == kFileDialogOpenMulti && ofn.nFileOffset > 0 && ofn.nFileOffset >= first + 1 && file[first + 1]) {
        char base[MAX_PATH + 2];
        CopyText(base, sizeof(base), file);
        size_t baseLength = strlen(base);
        // A drive root such as "C:\" already ends in a backslash and must not get a second one.
        if (baseLength && base[baseLength - 1] != '\\') CopyText(base + baseLength, 2, "\\");
        CopyText(gLastChosenFolder, sizeof(gLastChosenFolder), base);
        // Join in place from a copy of the name list (the joined text is longer than the list).
        size_t listSize = first + 1;
        while (listSize + 1 < fileSize && file[listSize]) listSize += strlen(file + listSize) + 1;
        HeapText names(AllocText(listSize + 1));
        if (!names.p) return 0;
        memcpy(names.p, file, listSize);
        size_t used = 0;
        file[0] = 0;
        // Writes the folder before each name with a semicolon between entries:
        // "C:\Data\a.txt;C:\Data\b.txt".
        for (const char* n = names.p + first + 1; *n; n += strlen(n) + 1) {
            int written = (int)FormatText(file + used, fileSize - used, "%s%s%s", used ? ";" : "", base, n);
            used += (size_t)written;
            if (used + 1 >= fileSize) break;
        }
        return 1;
    }
    char chosenFolder[MAX_PATH] = "", chosenDrive[MAX_PATH] = "";
    GetPathPart(file, chosenDrive, kPathDrive);
    GetPathPart(file, chosenFolder, kPathFolder);
    // Remembered for the next dialog whose initial value names no folder.
    FormatText(gLastChosenFolder, sizeof(gLastChosenFolder), "%s%s", chosenDrive, chosenFolder);
    return 1;
}

// The result buffer must hold MAX_PATH characters, because SHGetPathFromIDListA is not told its
// size. Returns 0 on Cancel or when the chosen item has no path.
int ShowFolderDialog(HWND owner, const char* caption, const char* initialFolder, char* result) {
    char start[MAX_PATH] = "";
    CopyText(start, sizeof(start), initialFolder ? initialFolder : "");
    // Strip blanks, line ends and quotes around the folder.
    size_t begin = strspn(start, " \t\r\n\"");
    // Source and target overlap, which memmove allows; the added 1 moves the closing zero along.
    memmove(start, start + begin, strlen(start + begin) + 1);
    size_t length = strlen(start);
    while (length && strchr(" \t\r\n\"", start[length - 1])) start[--length] = 0;
    // An initial folder that is empty after trimming is replaced by the current directory.
    if (!start[0]) GetCurrentDirectoryA(sizeof(start), start);

    char display[MAX_PATH] = "";
    BROWSEINFOA info = {};
    info.hwndOwner = owner && IsWindow(owner) ? owner : GetForegroundWindow();
    info.pszDisplayName = display;
    info.lpszTitle = caption;
    // BIF_STATUSTEXT provides the status line that FolderBrowseCallback fills.
    info.ulFlags = BIF_STATUSTEXT | BIF_RETURNONLYFSDIRS;
    info.lpfn = FolderBrowseCallback;
    // The callback gets this pointer as its data. The local array outlives the dialog, since
    // SHBrowseForFolderA returns after the dialog has closed.
    info.lParam = (LPARAM)start;
    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    if (!chosen) return 0;
    int ok = SHGetPathFromIDListA(chosen, result) ? 1 : 0;
    // The item list belongs to the caller and is freed whether or not it could be turned into a
    // path.
    CoTaskMemFree(chosen);
    return ok;
}
