// Conditions: the IF actions. A true condition continues with the next step; a false one makes
// the step fail, and failure handling moves a block IF or ELSE IF to its next ELSE, ELSE IF or
// END IF (FindElseOrEndIf). The IF stack of the run state records, per open block, which IF
// step's branch was taken, so that later ELSE IF and ELSE steps of the block skip to END IF.
#include "flow/Conditions.h"

#include <windows.h>
#include <cstdlib>
#include <cstring>

#include "data/RegistryActions.h"
#include "platform/Clipboard.h"
#include "desktop/ImageSearch.h"
#include "desktop/Typing.h"
#include "desktop/WindowSearch.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "run/StepStructure.h"
#include "platform/SettingsStore.h"
#include "run/ProcessState.h"
#include "platform/ProcessList.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/DataRoutines.h"
#include "vars/Expand.h"
#include "vars/Formula.h"
#include "vars/UserVariables.h"

namespace {




bool IsIfStep(const Step& s) { return StartsWithNoCase(s.action, "IF "); }

// A text for a log line: cut to `keep` characters followed by "..." when longer than `limit`.
void ShownText(char* out, size_t size, const char* text, size_t limit, size_t keep) {
    CopyText(out, size, text);
    // The dots and their terminator need four bytes after `keep`; if the buffer lacks them, the
    // text stays as copied.
    if (strlen(text) > limit && keep + 4 <= size) CopyText(out + keep, size - keep, "...");
}

// ---- EvaluateCondition ----

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void TrimBlanks(char* text) {
    size_t n = strlen(text);
    while (n && IsBlank(text[n - 1])) text[--n] = 0;
    size_t start = 0;
    while (text[start] && IsBlank(text[start])) start++;
    // The extra byte moves the terminator along with the text.
    if (start) memmove(text, text + start, n - start + 1);
}

// An empty text passes, so a caller that needs content must test for it separately.
bool OnlyChars(const char* text, const char* allowed) {
    for (; *text; text++)
        if (!strchr(allowed, *text)) return false;
    return true;
}

// Holds operators, brackets and blanks besides digits, so that a sum such as "(2+3)*4" still
// counts as numeric.
const char kNumericChars[] = "0123456789()<>=., \r\n\t+-*/^%";

// One comparison or truth value, without "||" or "&&".
bool EvaluatePiece(char* piece) {
    // An odd number (above one) of '=' loses its first and last '=' until the count is even
    // or one, so "=a == b" compares a with b.
    for (int count = CountText(piece, "="); count > 1 && (count & 1); count = CountText(piece, "=")) {
        // Each pass takes away two signs, so "a === b" becomes "a = b". Both moves include the
        // terminator.
        char* first = strchr(piece, '=');
        memmove(first, first + 1, strlen(first));
        char* last = strrchr(piece, '=');
        memmove(last, last + 1, strlen(last));
    }
    if (!strpbrk(piece, "=<>")) {
        // A plain value: false when nothing or only zeros remain once blanks are removed.
        bool any = false, nonZero = false;
        for (const char* p = piece; *p; p++) {
            if (IsBlank(*p)) continue;
            any = true;
            if (*p != '0') nonZero = true;
        }
        // So "000" and "0 0" are false, while "10" and "no" are true.
        return any && nonZero;
    }
    TrimBlanks(piece);
    // The operator: the first run of "!<=>" that starts with '<', '>', '=' (not as the first
    // character) or "!=".
    char* op = nullptr;
    for (char* p = piece; *p; p++) {
        if (*p == '<' || *p == '>' || (*p == '=' && p != piece) || (p[0] == '!' && p[1] == '=')) {
            op = p;
            break;
        }
    }
    // A lone '=' at the very start is not taken as an operator, so "=5" ends here as false.
    if (!op) return false;
    char* opEnd = op;
    while (*opEnd && strchr("!<=>", *opEnd)) opEnd++;
    char opText[8];
    size_t opLen = (size_t)(opEnd - op);
    // The operator has to be saved first: ending the left side overwrites its first character.
    CopyText(opText, opLen + 1 < sizeof(opText) ? opLen + 1 : sizeof(opText), op);
    char* right = opEnd;
    *op = 0;
    char* left = piece;
    TrimBlanks(left);
    TrimBlanks(right);

    const size_t resultSize = 4096;
    HeapText leftText(ResizeBuffer(nullptr, resultSize));
    HeapText rightText(ResizeBuffer(nullptr, resultSize));
    if (!leftText.p || !rightText.p) return false;
    double a = EvaluateFormula(left, leftText.p, resultSize);
    double b = EvaluateFormula(right, rightText.p, resultSize);
    bool rightNumeric = OnlyChars(right, kNumericChars);
    // Both sides must look numeric in their written form, before evaluation. The exception is a
    // left side that starts with '%' and has no digits, which is compared by value if the right
    // side is numeric.
    bool numeric = (OnlyChars(left, kNumericChars) && rightNumeric) ||
                   (left[0] == '%' && !strpbrk(left, "0123456789") && rightNumeric);
    // A side that evaluates to a number has no result text: compare its written form.
    const char* ta = leftText.p[0] ? leftText.p : left;
    const char* tb = rightText.p[0] ? rightText.p : right;
    // By value 10 is above 9, but as texts "10" sorts before "9", so the choice made above decides
    // the result of "10 > 9". Text order goes by byte and so depends on case.
    int order = numeric ? (a < b ? -1 : a > b ? 1 : 0) : strcmp(ta, tb);

    if (!strcmp(opText, "=") || !strcmp(opText, "==")) return order == 0;
    if (!strcmp(opText, ">")) return order > 0;
    if (!strcmp(opText, ">=")) return order >= 0;
    if (!strcmp(opText, "<")) return order < 0;
    if (!strcmp(opText, "<=")) return order <= 0;
    if (!strcmp(opText, "!=") || !strcmp(opText, "<>") || !strcmp(opText, "><"))
        return numeric ? a != b : !EqualNoCase(ta, tb);
    // A run such as "=>" or "=<" is none of the operators above and makes the condition false.
    return false;
}

// ---- Condition rows ----

bool TextCondition(int slot, int step) {
    // The step's options pick the test, and the first one that matches in the order below wins.
    // When none is named, the condition holds for a subject that is not empty. NOT plays no part
    // here: RunIfAction applies it to the result.
    const Step& s = gSlots[slot].steps[step];
    HeapText subject(ExpandCopy(slot, step, s.text));
    HeapText pattern(ExpandCopy(slot, step, s.value1));
    const char* sub = subject.c();
    const char* pat = pattern.c();
    size_t subLen = strlen(sub), patLen = strlen(pat);
    if (gRun.logLevel >= 1) {
        char shownPattern[259], shownSubject[259];
        CopyText(shownPattern, sizeof(shownPattern), pat);
        // Only the shown texts are shortened; the logged lengths are those of the full texts.
        ShownText(shownSubject, sizeof(shownSubject), sub, 228, 228);
        WriteLog("    Text Strings:  [%s] (len:%d) -- [%s] (len:%d)", shownPattern, (int)patLen, shownSubject,
                 (int)subLen);
    }
    const char* o = s.options;
    if (Has(o, "Is Empty")) return subLen == 0;
    if (Has(o, "Equal") && Has(o, "Value")) {
        // An empty subject equals only an empty pattern, whichever case option is set.
        if (!subLen) return patLen == 0;
        if (Has(o, "Exact")) return strcmp(sub, pat) == 0;
        if (Has(o, "Insen")) return EqualNoCase(sub, pat);
        return false;
    }
    if (Has(o, "Length")) {
        if (!patLen) return false;
        long wanted = TextToInt(pat);
        if (Has(o, "equal")) return (long)subLen == wanted;
        if (Has(o, "less")) return (long)subLen < wanted;
        if (Has(o, "more")) return (long)subLen > wanted;
        return false;
    }
    if (Has(o, "Contains")) {
        // strstr finds an empty pattern in any text, so empty input has to be ruled out first.
        if (!subLen || !patLen) return false;
        if (Has(o, "Exact")) return strstr(sub, pat) != nullptr;
        if (Has(o, "Insen")) return FindTextNoCase(sub, pat) != nullptr;
        if (Has(o, "Only")) {
            // The pattern serves as a set of characters here: "1221" contains only "12", but "123"
            // does not because of the '3'.
            for (const char* p = sub; *p; p++)
                if (!strchr(pat, *p)) return false;
            return true;
        }
        if (Has(o, "Any")) return strpbrk(sub, pat) != nullptr;
        return false;
    }
    if (Has(o, "Start")) return subLen && patLen && StartsWithNoCase(sub, pat);
    // The length comparison comes before the pointer arithmetic, which would otherwise start in
    // front of the subject.
    if (Has(o, "End")) return subLen && patLen && subLen >= patLen && EqualNoCase(sub + subLen - patLen, pat);
    return subLen != 0;
}

bool VariableCondition(int slot, int step) {
    // The kind of variable is read from the text before expansion: exactly two '%' make it an
    // environment variable, else one '{' with one '}' a system variable, and the rest are user
    // variables.
    const Step& s = gSlots[slot].steps[step];
    const char* raw = s.text ? s.text : "";
    enum { kUser, kSystem, kEnvironment } kind = kUser;
    if (CountText(raw, "%") == 2)
        kind = kEnvironment;
    else if (CountText(raw, "{") == 1 && CountText(raw, "}") == 1)
        kind = kSystem;
    HeapText expanded(ExpandCopy(slot, step, raw));
    const char* value = expanded.c();
    const char* o = s.options;
    if (Has(o, "Exist") || Has(o, "Define")) {
        // A '{' still present after expansion is taken as a sign that the name was not resolved.
        if (kind == kSystem) return value[0] && !strchr(value, '{');
        if (kind == kEnvironment) {
            char name[256];
            size_t n = 0;
            for (const char* p = raw; *p && n + 1 < sizeof(name); p++)
                if (*p != '%') name[n++] = *p;
            name[n] = 0;
            char probe[2];
            // Two bytes are enough, as the value itself is not needed: when it does not fit,
            // Windows returns the required size, which is above zero too.
            return GetEnvironmentVariableA(name, probe, sizeof(probe)) > 0;
        }
        return UserVariableExists(raw) != 0;
    }
    if (Has(o, "Empty")) {
        // An undefined user variable does not count as empty; the condition is false for it.
        if (kind == kUser && !UserVariableExists(raw)) return false;
        return value[0] == 0;
    }
    // The first character is checked because OnlyChars accepts an empty text. "-1,250.5" passes,
    // "1e5" does not.
    if (Has(o, "Numeric")) return value[0] && OnlyChars(value, "0123456789., =\r\n\t-");
    return false;
}

bool ClipboardCondition(int slot, int step, int* failed) {
    const Step& s = gSlots[slot].steps[step];
    const char* o = s.options;
    int size = ReadClipboardText(nullptr, 0);
    if (strstr(o, "Empty") || strstr(o, "Any Text")) {
        bool wantEmpty = strstr(o, "Is Empty") != nullptr;
        // A size of 1 or less is treated as no text. "Is Empty" then holds and "Any Text" does
        // not; with a larger size it is the other way round.
        return size > 1 ? !wantEmpty : wantEmpty;
    }
    if (size <= 1) return false;
    HeapText clip(ResizeBuffer(nullptr, (size_t)size + 1));
    if (!clip.p) {
        SetStepError("Insufficient memory available");
        *failed = 1;
        return false;
    }
    ReadClipboardText(clip.p, (size_t)size);
    char shown[64];
    ShownText(shown, sizeof(shown), clip.p, 58, 58);
    WriteLog("    Clipboard Contains: %s", shown);
    HeapText wanted(ExpandCopy(slot, step, s.text));
    // Either option accepts the wanted text anywhere in the clipboard text; without them the whole
    // text must match byte for byte.
    if (strstr(o, "Partial") || strstr(o, "Insens")) return FindTextNoCase(clip.p, wanted.c()) != nullptr;
    return strcmp(clip.p, wanted.c()) == 0;
}

// The truth value of a step's condition: 1 true, 0 false, -1 the step fails outright.
int TestCondition(int slot, int step) {
    // The action name is searched for key words from top to bottom and the first hit decides, so a
    // new check must be placed with care if its word can occur in another action's name. An action
    // that matches nothing is false.
    const Step& s = gSlots[slot].steps[step];
    const char* a = s.action;
    if (Has(a, "IF Expression")) {
        HeapText text(ExpandCopy(slot, step, s.text));
        const char* t = text.c();
        // This is only a warning: the text is still evaluated below.
        if ((strstr(t, "||") || strstr(t, "OR")) && (strstr(t, "&&") || strstr(t, "AND")))
            WriteLog("    WARNING: Expressions can have either || or &&, but not both mixed together     since "
                     "parenthesis are not supported in logical evaluations (like they are in math calculations)");
        if (gRun.logLevel >= 1) WriteLog("    Expression: [%s]", t);
        return EvaluateCondition(t);
    }
    if (Has(a, "IF Text") || Has(a, "IF String")) return TextCondition(slot, step);
    if (Has(a, "Registry")) {
        HeapText text(ExpandCopy(slot, step, s.text));
        if (NamesUnknownRoot(text.c())) {
            // The condition cannot be tested: it is false, and the log says why.
            FailUnknownRoot(text.c());
            WriteLog("    WARNING: %s", StepErrorText);
            return -1;
        }
        // An existing value may be empty (size 0): its type tells that it is there.
        return RegistryAccess(kRegExists, 0, nullptr, 0, "%s", text.c()) > 0 || gLastRegistryType != REG_NONE;
    }
    if (Has(a, "Process")) {
        HeapText text(ExpandCopy(slot, step, s.text));
        // The second lookup method is tried only when the first finds nothing.
        return FindProcess(text.c(), kProcessFind, nullptr, 0, nullptr, kProcessStatus) != 0 ||
               FindProcess(text.c(), kProcessFind, nullptr, 0, nullptr, kProcessToolHelp) != 0;
    }
    if (Has(a, "Variable")) return VariableCondition(slot, step);
    if (Has(a, "IF File Exists")) {
        HeapText text(ExpandCopy(slot, step, s.text));
        if (gRun.logLevel >= 1) WriteLog("    File: [%s]", text.c());
        return PathExists(text.c());
    }
    if (Has(a, "IF Folder Exists")) {
        HeapText text(ExpandCopy(slot, step, s.text));
        if (gRun.logLevel >= 1) WriteLog("    Folder: [%s]", text.c());
        char base[260];
        CopyText(base, sizeof(base), gSlots[slot].fileName);
        // Turns the script's path into its folder: "C:\Jobs\a.txt" becomes "C:\Jobs".
        if (char* cut = strrchr(base, '\\')) *cut = 0;
        return IsFolder(text.c(), base);
    }
    if (Has(a, "IF Window Exists")) {
        HeapText text(ExpandCopy(slot, step, s.text));
        HWND main = gRun.mainWindow ? gRun.mainWindow : gMainWindow;
        HWND window = FindTargetWindow(ParseWindowSearchOptions(s), text.c(), main, nullptr);
        if (gRun.logLevel >= 1)
            WriteLog("    Window:  [%s]  (%lu)", text.c(), (unsigned long)(UINT_PTR)window);
        return window != nullptr;
    }
    if (Has(a, "Pixel") || Has(a, "Image")) {
        if (Has(a, "Equals")) {
            HeapText point(ExpandCopy(slot, step, s.value1));
            int x = 0, y = 0;
            EvaluateMath(point.c(), &x, &y);
            HeapText wanted(ExpandCopy(slot, step, s.text));
            uint32_t seen = ScreenPixel(x, y);
            char seenText[64];
            ColorToText(seen & 0xFFFFFF, seenText, sizeof(seenText), false);
            WriteLog("    %s = %s", seenText, wanted.c());
            // CLR_INVALID has to be tested on the unmasked value: masked to 24 bits it would be
            // 0xFFFFFF and pass for a white pixel.
            return seen != CLR_INVALID && (seen & 0xFFFFFF) == (TextToColor(wanted.c()) & 0xFFFFFF);
        }
        int x = 0, y = 0;
        // Cleared first because the text decides what a failed search means: with an error text
        // the step fails (-1), without one the image was just not found (0). A leftover message
        // would turn the second case into the first.
        StepErrorText[0] = 0;
        if (!SearchStepImage(slot, step, &x, &y, nullptr, nullptr)) return StepErrorText[0] ? -1 : 0;
        char found[64];
        FormatText(found, sizeof(found), "%d, %d", x, y);
        // The position found becomes the step's output, for example "120, 45".
        SaveStepOutput(slot, step, found);
        return 1;
    }
    if (Has(a, "Pressed")) {
        HeapText text(ExpandCopy(slot, step, s.text));
        int code = FirstKeyCode(text.c());
        if (!code) return 0;
        SHORT state = GetAsyncKeyState(code);
        // The high bit says that the key is down now. The low bit says that it was pressed since
        // an earlier query, and counts only with the "Last" option.
        return (state & 0x8000) || (strstr(s.options, "Last") && (state & 1));
    }
    // The low bit is the toggle state; whether the key is held down is in the high bit.
    if (Has(a, "IF Caps Lock is On")) return (GetKeyState(VK_CAPITAL) & 1) != 0;
    if (Has(a, "IF Clipboard")) {
        int failed = 0;
        bool holds = ClipboardCondition(slot, step, &failed);
        return failed ? -1 : holds;
    }
    return 0;
}

// Gives the entry of the innermost open block as a reference, so callers can both read and set it.
// The value is 0 while no branch of the block has been taken, else the number of the IF step whose
// branch was taken, counted from 1. The depth is clamped so that the index stays inside the array.
int& CurrentEntry() {
    int depth = gRun.perRun.ifDepth;
    if (depth < 0) depth = 0;
    if (depth > kIfEntries - 1) depth = kIfEntries - 1;
    return gRun.perRun.ifEntry[depth];
}

}  // namespace

// Works on a copy because the splitting below and EvaluatePiece both write into the text. Null
// text and a failed allocation give 0, the same as a false condition.
int EvaluateCondition(const char* text) {
    if (!text) return 0;
    size_t n = strlen(text);
    HeapText copy(ResizeBuffer(nullptr, n + 1));
    if (!copy.p) return 0;
    memcpy(copy.p, text, n + 1);
    // "||" joins pieces of which one must hold, "&&" pieces that must all hold; a text that
    // mixes both is split at "||" only.
    const char* separator = strstr(copy.p, "||") ? "||" : strstr(copy.p, "&&") ? "&&" : nullptr;
    if (!separator) return EvaluatePiece(copy.p);
    bool isOr = separator[0] == '|';
    bool result = false;
    char* piece = copy.p;
    for (;;) {
        char* next = strstr(piece, separator);
        // Ends the current piece at the separator, so EvaluatePiece sees only that part.
        if (next) *next = 0;
        if (!*piece) break;  // an empty piece ends the evaluation with the last result
        result = EvaluatePiece(piece);
        // Stops once the result is settled: in "1=1||2=3" the second piece is not evaluated, nor
        // is it in "1=2&&3=3".
        if (isOr ? result : !result) break;
        if (!next) break;
        piece = next + 2;
    }
    return result;
}

// Walks the steps from `first` to `last`, both included, and drops the IF stack by one level for
// each step that counts, until no block is open. Only the stack changes; the steps themselves are
// left alone.
void CloseIfBlocks(int slot, int first, int last) {
    const ScriptSlot& sl = gSlots[slot];
    PerRunState& r = gRun.perRun;
    if (first < 0) first = 0;
    for (int i = first; i <= last && i < sl.stepCount && r.ifDepth >= 1; i++) {
        const Step& s = sl.steps[i];
        // Steps with either of the two lowest status bits set have no effect on the stack.
        if (s.run_status & 3) continue;
        if (EqualNoCase(s.action, "END IF") || (IsIfStep(s) && !Has(s.options, "Quick"))) {
            int& entry = r.ifEntry[r.ifDepth < kIfEntries ? r.ifDepth : kIfEntries - 1];
            WriteLog("    Leaving (and closing) IF block which was entered at [Step %d]", entry);
            // A new IF raises the depth without resetting the entry, so it must be 0 when a block
            // is left. Otherwise the next block at this depth would seem to have a branch taken
            // already, and its ELSE would be skipped.
            entry = 0;
            if (r.ifDepth > 0) r.ifDepth--;
        }
    }
}

// Returns 1 to carry on and 0 to make the step fail, which is also how a false condition is
// reported. Example: an IF at index 3 is false, so the depth is 1 and the entry stays 0. An ELSE
// IF at index 5 is true and sets the entry to 6. The ELSE after it sees the 6 and jumps on, and
// END IF resets the entry and lowers the depth.
int RunIfAction(int slot, int step) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return 0;
    Step& s = gSlots[slot].steps[step];
    PerRunState& r = gRun.perRun;
    s.run_result = kResultSuccess;
    const bool isIf = IsIfStep(s);
    const bool quick = isIf && Has(s.options, "Quick");
    const bool elseIf = isIf && !quick && Has(s.options, "ELSE");
    // Only a plain IF opens a block. A quick IF leaves the stack untouched, and an ELSE IF works
    // on the block already open.
    if (isIf && !quick && !elseIf) {
        // The depth is raised before the test and stays raised when the condition is false,
        // because the ELSE or END IF reached next still belongs to this block.
        if (++r.ifDepth > kIfEntries - 1) {
            WriteLog("    WARNING: Too many embedded IF statements");
            r.ifDepth = kIfEntries - 1;
        }
    } else if (elseIf) {
        // With an earlier branch taken, the condition is not even tested. If none was, control
        // falls through to the test below as for an IF.
        if (CurrentEntry()) {
            s.run_result = kResultNone;
            gRun.NextStepOverride = FindElseOrEndIf(slot, step, true);
            return 1;
        }
    } else if (EqualNoCase(s.action, "ELSE")) {
        // With no branch taken so far, the step just succeeds and the run goes on into the ELSE
        // part.
        if (CurrentEntry()) {
            s.run_result = kResultNone;
            gRun.NextStepOverride = FindElseOrEndIf(slot, step, true);
        }
        return 1;
    } else if (EqualNoCase(s.action, "END IF")) {
        int& entry = CurrentEntry();
        if (entry)
            WriteLog("    Closing IF block which evaluated to TRUE at [Step %d]", entry);
        else
            WriteLog("    Closing IF block which evaluated to false");
        // Reset before the depth drops, while the reference still stands for the block being
        // closed.
        entry = 0;
        if (r.ifDepth > 0) r.ifDepth--;
        return 1;
    }

    int holds = TestCondition(slot, step);
    // Must come before the result is used as a truth value, since -1 is nonzero and would pass for
    // true.
    if (holds < 0) return 0;
    if (Has(s.options, "NOT")) holds = !holds;
    WriteLog("    \"IF\" check evaluated to %s", holds ? "TRUE" : "FALSE");
    if (!holds) return 0;
    // One is added so that a branch taken at index 0 differs from 0, the mark for no branch; it is
    // also the step number shown in the log.
    if (!quick) CurrentEntry() = step + 1;
    return 1;
}
