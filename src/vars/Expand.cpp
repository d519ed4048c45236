// Expansion of step texts. Every text a step hands to an action passes through here: escaped
// percents, value markers for formulas, memory variables, loop counters, environment
// variables, user variables, Windows constant names, escapes, system variables, the clipboard,
// the formula itself and hexadecimal byte escapes, in that order.
//
// The result lives in one process-wide buffer until the next expansion. The run thread and the
// user-interface thread never expand at the same time (they hand control to each other), so
// the buffer has no lock. Nothing is cached between expansions: user variables are read from
// the registry each time, so values written by other processes are always seen.
//
// Pure logic: what comes from outside the text is read through ExpandSources.h and the pure
// headers below, so that the host build (fuzzing) runs this same code over in-memory values.
#include "vars/Expand.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "platform/Clipboard.h"
#include "run/RunLog.h"
#include "run/StepStructure.h"
#include "script/Step.h"
#include "text/TextToolkit.h"
#include "vars/ExpandSources.h"
#include "vars/Formatting.h"
#include "vars/Formula.h"
#include "vars/SystemVariables.h"
#include "vars/WindowsConstants.h"

namespace {

constexpr size_t kNotFound = (size_t)-1;
constexpr char kMarker = '\x02';         // encloses an inserted value inside a formula
constexpr size_t kExpandRoom = 65536;     // spare room of a buffer for texts that get expanded
constexpr size_t kCopyRoom = 1024;        // spare room of a buffer for texts copied unchanged
constexpr size_t kNameCandidate = 62;     // longest user variable name tried
constexpr size_t kFormulaResult = 1048576;
constexpr size_t kFormulaWarning = 4079;
constexpr int kLogFormulaCut = 228;

char* gBuffer = nullptr;
int gLength = 0;
char gEmptyResult[16];  // what callers get when memory ran out: an empty text

struct MemoryVariable {
    char* data = nullptr;
    int size = 0;
};
MemoryVariable gMemory[kMemoryVariables];

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsHex(char c) { return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }
inline int HexValue(char c) { return IsDigit(c) ? c - '0' : Lower(c) - 'a' + 10; }

// The text being expanded: a ResizeBuffer block with an explicit byte length, since memory
// variables may bring zero bytes along. When memory runs out the block is freed and `buf` is
// null; every later step then does nothing.
struct Work {
    char* buf = nullptr;
    size_t len = 0;

    bool Reserve(size_t need) {
        if (!buf) return false;
        size_t capacity = BufferSize(buf);
        if (need + 1 <= capacity) return true;
        size_t grown = capacity * 2 > need + kExpandRoom ? capacity * 2 : need + kExpandRoom;
        char* bigger = ResizeBuffer(buf, grown);
        if (!bigger) {
            FreeBuffer(buf);
            buf = nullptr;
            len = 0;
            return false;
        }
        buf = bigger;
        return true;
    }

    bool Replace(size_t pos, size_t oldLen, const char* with, size_t withLen) {
        if (!Reserve(len - oldLen + withLen)) return false;
        memmove(buf + pos + withLen, buf + pos + oldLen, len - pos - oldLen + 1);
        if (withLen) memcpy(buf + pos, with, withLen);
        len = len - oldLen + withLen;
        return true;
    }

    size_t Find(size_t from, const char* pattern, bool noCase = true) const {
        size_t patLen = strlen(pattern);
        if (!buf || !patLen || from >= len || len - from < patLen) return kNotFound;
        char lo = noCase ? Lower(pattern[0]) : pattern[0], up = noCase ? Upper(pattern[0]) : pattern[0];
        for (size_t i = from; i + patLen <= len; i++) {
            if (buf[i] != lo && buf[i] != up) continue;
            size_t k = 1;
            if (noCase)
                while (k < patLen && Lower(buf[i + k]) == Lower(pattern[k])) k++;
            else
                while (k < patLen && buf[i + k] == pattern[k]) k++;
            if (k == patLen) return i;
        }
        return kNotFound;
    }

    // Whether `pattern` stands at `pos` (ignoring case).
    bool At(size_t pos, const char* pattern) const {
        size_t patLen = strlen(pattern);
        if (!buf || pos > len || len - pos < patLen) return false;
        for (size_t k = 0; k < patLen; k++)
            if (Lower(buf[pos + k]) != Lower(pattern[k])) return false;
        return true;
    }

    size_t FindChar(size_t from, char c) const {
        if (!buf || from >= len) return kNotFound;
        const void* hit = memchr(buf + from, c, len - from);
        return hit ? (size_t)((const char*)hit - buf) : kNotFound;
    }

    bool Has(const char* pattern, bool noCase = true) const { return Find(0, pattern, noCase) != kNotFound; }
    bool HasChar(char c) const { return FindChar(0, c) != kNotFound; }

    // Runs a routine that works on zero-terminated text (it returns 1 when it changed the
    // text, 0 when not, -1 when memory ran out and the buffer was freed). A text with inner
    // zero bytes (from a memory variable) is handled piece by piece between them, or only its
    // first piece with `firstOnly`.
    template <typename Routine>
    void OnText(Routine routine, bool firstOnly = false) {
        if (!buf) return;
        if (!memchr(buf, 0, len)) {
            int result = routine(*this);
            if (result < 0 || !buf) {
                buf = nullptr;
                len = 0;
            } else if (result > 0) {
                len = strlen(buf);
            }
            return;
        }
        std::string joined;
        for (size_t start = 0; start <= len;) {
            size_t pieceLen = strlen(buf + start);
            Work piece;
            piece.buf = ResizeBuffer(nullptr, pieceLen + kCopyRoom);
            if (!piece.buf) return Fail();
            memcpy(piece.buf, buf + start, pieceLen);
            piece.len = pieceLen;
            if (!firstOnly || start == 0) piece.OnText(routine);
            if (!piece.buf) return Fail();
            joined.append(piece.buf, piece.len);
            FreeBuffer(piece.buf);
            start += pieceLen + 1;
            if (start <= len) joined.push_back(0);
        }
        if (!Reserve(joined.size())) return;
        memcpy(buf, joined.data(), joined.size());
        len = joined.size();
        buf[len] = 0;
    }

    void Fail() {
        FreeBuffer(buf);
        buf = nullptr;
        len = 0;
    }
};

// A byte that does not occur in the text stands for an escaped "%" until the percent restore;
// control characters come first because 0xFF is a letter in ANSI texts.
char ChoosePlaceholder(const Work& w) {
    static const char kCandidates[] = "\x1E\x1F\x1D\x1C\x1B\x1A\x19\x18\x17\x16\x15\x14\x13\x12\x11\x10\x0F\x0E\xFF";
    for (const char* c = kCandidates; *c; c++)
        if (!w.HasChar(*c)) return *c;
    return '\xFF';
}

// Pass 1: "%%" becomes the placeholder byte.
char EscapePercents(Work& w) {
    if (!w.Has("%%")) return 0;
    char placeholder = ChoosePlaceholder(w);
    size_t out = 0;
    for (size_t i = 0; i < w.len; i++) {
        if (w.buf[i] == '%' && i + 1 < w.len && w.buf[i + 1] == '%') {
            w.buf[out++] = placeholder;
            i++;
        } else {
            w.buf[out++] = w.buf[i];
        }
    }
    w.len = out;
    w.buf[out] = 0;
    return placeholder;
}

bool StartsWithEquals(const char* text) { return FirstNonBlank(text) == '='; }

// Pass 2: in a formula, every variable ("%name", "%list[%i]", "{name}") is enclosed in marker
// bytes so that the evaluator takes its value as one operand. Quoted parts are skipped. The
// nesting depth of brackets and braces inside a variable keeps "%list[%i]" one unit.
bool MarkFormulaValues(Work& w) {
    std::string out;
    out.reserve(w.len + 64);
    int depth = -1;  // -1 outside a variable
    bool marked = false;
    for (size_t i = 0; i < w.len;) {
        char c = w.buf[i];
        if (depth < 0) {
            if (c == '"' || c == '\'') {
                size_t close = w.FindChar(i + 1, c);
                size_t end = close == kNotFound ? w.len : close + 1;
                out.append(w.buf + i, end - i);
                i = end;
                continue;
            }
            if (c == '%') {
                out += kMarker;
                out += c;
                depth = 0;
                marked = true;
                i++;
                continue;
            }
            if (c == '{' && w.FindChar(i + 1, '}') != kNotFound) {
                out += kMarker;
                depth = 0;
                marked = true;
                // the brace itself is read as the variable's first character below
            } else {
                out += c;
                i++;
                continue;
            }
        }
        if (c == '[' || c == '{') {
            depth++;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        } else if (depth == 0 && !(IsLetter(c) || IsDigit(c) || c == '.' || c == '_' || c == '}')) {
            out += kMarker;  // the variable ends before this character, which is read again
            depth = -1;
            continue;
        }
        out += c;
        i++;
    }
    if (depth >= 0) out += kMarker;
    if (!marked) return false;
    if (!w.Reserve(out.size())) return false;
    memcpy(w.buf, out.data(), out.size());
    w.len = out.size();
    w.buf[w.len] = 0;
    return true;
}

// Pass 3: "{1}" to "{9}" become the content of the memory variables that are set.
void ExpandMemoryVariables(Work& w) {
    if (!w.HasChar('{') || !w.HasChar('}')) return;
    for (size_t i = w.FindChar(0, '{'); i != kNotFound; i = w.FindChar(i, '{')) {
        if (i + 2 < w.len && w.buf[i + 1] >= '1' && w.buf[i + 1] <= '9' && w.buf[i + 2] == '}') {
            const MemoryVariable& m = gMemory[w.buf[i + 1] - '1'];
            if (m.data) {
                if (!w.Replace(i, 3, m.data, (size_t)m.size)) return;
                i += (size_t)m.size;
                continue;
            }
        }
        i++;
    }
}

// Pass 4: "{loop}", "{loops}", "{loopcount}" give the counter of the innermost loop; with a width
// 1..32 ("{loop3}") the integer counter zero-padded to that many digits.
void ExpandLoopCounters(Work& w, int slot) {
    if (slot < 0 || slot >= kSlotCount || !w.Has("{loop")) return;
    double counter = LoopCounter(slot);
    double truncated = counter < -2147483647.0 ? -2147483647.0 : counter > 2147483647.0 ? 2147483647.0 : counter;
    int whole = (int)truncated;
    char plain[kNumberTextSize];
    FormatNumber(plain, sizeof(plain), counter, 7);
    for (size_t i = w.Find(0, "{loop"); i != kNotFound; i = w.Find(i, "{loop")) {
        size_t p = i + 5;
        if (w.At(p, "count")) p += 5;
        else if (p < w.len && Lower(w.buf[p]) == 's') p++;
        int width = 0;
        if (p < w.len && w.buf[p] >= '1' && w.buf[p] <= '9') {
            width = w.buf[p++] - '0';
            if (p < w.len && IsDigit(w.buf[p])) width = width * 10 + (w.buf[p++] - '0');
        }
        if (p >= w.len || w.buf[p] != '}' || width > 32) {
            i++;
            continue;
        }
        char padded[48];
        const char* value = plain;
        if (width) {
            FormatText(padded, sizeof(padded), "%0*d", width, whole);
            value = padded;
        }
        size_t valueLen = strlen(value);
        if (!w.Replace(i, p + 1 - i, value, valueLen)) return;
        i += valueLen;
    }
}

// Pass 5: "%NAME%" naming an environment variable becomes its value, as the system's own
// expansion does: a name that is not set stays, and its closing "%" may open the next name.
void ExpandEnvironment(Work& w) {
    size_t first = w.FindChar(0, '%');
    if (first == kNotFound || w.FindChar(first + 1, '%') == kNotFound) return;
    std::vector<char> value;
    char name[1024];
    for (size_t i = first; i != kNotFound;) {
        size_t close = w.FindChar(i + 1, '%');
        if (close == kNotFound) break;
        size_t nameLen = close - i - 1;
        if (nameLen && nameLen < sizeof(name) && !memchr(w.buf + i + 1, 0, nameLen)) {
            memcpy(name, w.buf + i + 1, nameLen);
            name[nameLen] = 0;
            size_t got = ReadEnvironmentValue(name, value);
            if (got) {
                if (!w.Replace(i, nameLen + 2, value.data(), got)) return;
                i = w.FindChar(i + got, '%');
                continue;
            }
        }
        i = close;
    }
}

// Replaces the user variable whose name is the longest prefix of the text after the "%" at
// `at`. Returns the length of the inserted value, or kNotFound when no variable matched.
size_t ReplaceUserVariable(Work& w, UserVariableLookup& key, size_t at, size_t minName = 1) {
    size_t start = at + 1, n = 0;
    while (n < kNameCandidate && start + n < w.len) {
        char c = w.buf[start + n];
        if (c == '%' || c == '\\' || c == 0) break;
        n++;
    }
    size_t nameLen = key.LongestName(w.buf + start, n);
    if (!nameLen || nameLen < minName) return kNotFound;
    char name[kNameCandidate + 1];
    memcpy(name, w.buf + start, nameLen);
    name[nameLen] = 0;
    int valueLen = 0;
    char* value = key.ReadValue(name, &valueLen);
    if (!value) return kNotFound;  // unreadable: treated as missing
    bool ok = w.Replace(at, nameLen + 1, value, (size_t)valueLen);
    FreeBuffer(value);
    return ok ? (size_t)valueLen : kNotFound;
}

// Pass 6: user variables. The subscripts ("[%i]") go first so that "%list[%i]" finds the name
// "list[3]"; then every other "%". A value inserted by the first scan is not scanned again.
void ExpandUserVariablesWith(Work& w, UserVariableLookup& key, int slot);

void ExpandUserVariables(Work& w, int slot) {
    if (!w.HasChar('%')) return;
    WithUserVariables([&](UserVariableLookup& key) { ExpandUserVariablesWith(w, key, slot); });
}

void ExpandUserVariablesWith(Work& w, UserVariableLookup& key, int slot) {
    if (slot >= 0 && slot < kSlotCount && key.HasValues()) {
        struct Range {
            size_t begin, end;
        };
        std::vector<Range> inserted;
        for (size_t i = w.Find(0, "[%", false); i != kNotFound && w.buf;) {
            size_t valueLen = ReplaceUserVariable(w, key, i + 1);
            if (valueLen == kNotFound) {
                i = w.Find(i + 2, "[%", false);
                continue;
            }
            // Earlier ranges lie to the left and keep their places.
            inserted.push_back({i + 1, i + 1 + valueLen});
            i = w.Find(i + 1 + valueLen, "[%", false);
        }
        size_t k = 0;
        long long shift = 0;
        for (size_t i = w.FindChar(0, '%'); i != kNotFound && w.buf;) {
            while (k < inserted.size() && (size_t)((long long)inserted[k].end + shift) <= i) k++;
            if (k < inserted.size() && (size_t)((long long)inserted[k].begin + shift) <= i) {
                i = w.FindChar((size_t)((long long)inserted[k].end + shift), '%');
                continue;
            }
            size_t before = w.len;
            size_t valueLen = ReplaceUserVariable(w, key, i);
            if (valueLen == kNotFound) {
                i = w.FindChar(i + 1, '%');
                continue;
            }
            shift += (long long)w.len - (long long)before;
            i = w.FindChar(i + valueLen, '%');
        }
    }
    // The results of DLL calls, "%parameter1".."%parameter9", also inside inserted values.
    if (!key.HasValues()) return;
    for (size_t i = w.Find(0, "%parameter"); i != kNotFound && w.buf; i = w.Find(i, "%parameter")) {
        size_t digit = i + 10;
        if (digit >= w.len || w.buf[digit] < '1' || w.buf[digit] > '9') {
            i++;
            continue;
        }
        size_t valueLen = ReplaceUserVariable(w, key, i, 10);
        i += valueLen == kNotFound ? 1 : valueLen;
    }
}

// Pass 7: Windows constant names.
void ExpandConstants(Work& w) {
    if (!w.HasChar('_') && !w.Has("ID", false)) return;
    w.OnText([](Work& piece) {
        // A name never grows by more than a quarter ("WS_CHILD" gives "1073741824").
        if (!piece.Reserve(piece.len + piece.len / 4 + 64)) return -1;
        return ExpandWindowsConstants(piece.buf, BufferSize(piece.buf)) ? 1 : 0;
    });
}

// Pass 8: "{\r}", "{\n}", "{\r\n}" and "{\t}".
void ExpandEscapes(Work& w) {
    if (!w.Has("{\\") || !w.HasChar('}')) return;
    struct Escape {
        const char* code;
        const char* text;
    };
    static const Escape kEscapes[] = {{"{\\r\\n}", "\r\n"}, {"{\\r}", "\r"}, {"{\\n}", "\n"}, {"{\\t}", "\t"}};
    for (size_t i = w.Find(0, "{\\"); i != kNotFound; i = w.Find(i, "{\\")) {
        bool replaced = false;
        for (const Escape& e : kEscapes) {
            if (!w.At(i, e.code)) continue;
            size_t textLen = strlen(e.text);
            w.Replace(i, strlen(e.code), e.text, textLen);
            i += textLen;
            replaced = true;
            break;
        }
        if (!replaced) i++;
    }
}

// The first "{" that opens a possible system variable name: a letter-range character other
// than "\", then letters, digits or "[]._", closed by "}" at most 32 characters after the "{".
size_t FindSystemVariableCandidate(const Work& w) {
    for (size_t i = w.FindChar(0, '{'); i != kNotFound; i = w.FindChar(i + 1, '{')) {
        if (i + 2 >= w.len) return kNotFound;
        char first = w.buf[i + 1];
        if (first < 'A' || first > 'z' || first == '\\') continue;
        for (size_t k = i + 2; k < w.len && k <= i + 32; k++) {
            char c = w.buf[k];
            if (c == '}') return i;
            if (!(IsLetter(c) || IsDigit(c) || strchr("[]._", c))) break;
        }
    }
    return kNotFound;
}

// Pass 9: system variables.
void ExpandSystem(Work& w, int slot, int step) {
    size_t first = FindSystemVariableCandidate(w);
    if (first == kNotFound) return;
    if (ExpandLogLevel() >= 2)
        WriteLog("    System Variables Processing Performed: \"%.*s\"...", (int)(w.len - first < 7 ? w.len - first : 7),
                 w.buf + first);
    w.OnText([&](Work& piece) { return ExpandSystemVariables(&piece.buf, slot, step); });
}

// Pass 11: the clipboard text for "{CLIPBOARD}" (and "%CLIPBOARD" when no user variable of that
// name took it).
void ExpandClipboard(Work& w) {
    if (!w.Has("{CLIPBOARD}") && !w.Has("%CLIPBOARD")) return;
    int size = ReadClipboardText(nullptr, 0);
    std::vector<char> text((size_t)(size > 0 ? size : 0) + 1, 0);
    if (size > 0) ReadClipboardText(text.data(), (size_t)size);
    text[(size_t)(size > 0 ? size : 0)] = 0;
    size_t textLen = strlen(text.data());
    for (const char* name : {"{CLIPBOARD}", "%CLIPBOARD"}) {
        size_t nameLen = strlen(name);
        for (size_t i = w.Find(0, name); i != kNotFound && w.buf; i = w.Find(i, name)) {
            if (!w.Replace(i, nameLen, text.data(), textLen)) return;
            i += textLen;
        }
    }
}

// Markers around a value of digits, "-" and "." are removed so the number takes part in
// arithmetic; the others stay and act as quotes.
void UnmarkNumbers(Work& w) {
    size_t out = 0;
    for (size_t i = 0; i < w.len; i++) {
        char c = w.buf[i];
        if (c == kMarker) {
            size_t close = w.FindChar(i + 1, kMarker);
            if (close != kNotFound) {
                bool numeric = true;
                for (size_t k = i + 1; k < close && numeric; k++)
                    numeric = IsDigit(w.buf[k]) || w.buf[k] == '-' || w.buf[k] == '.';
                if (!numeric) w.buf[out++] = kMarker;
                memmove(w.buf + out, w.buf + i + 1, close - i - 1);
                out += close - i - 1;
                if (!numeric) w.buf[out++] = kMarker;
                i = close;
                continue;
            }
        }
        w.buf[out++] = c;
    }
    w.len = out;
    w.buf[out] = 0;
}

void RemoveMarkers(Work& w) {
    size_t out = 0;
    for (size_t i = 0; i < w.len; i++)
        if (w.buf[i] != kMarker) w.buf[out++] = w.buf[i];
    w.len = out;
    w.buf[out] = 0;
}

void LogFormulaLine(const char* prefix, const char* text) {
    char line[kLogFormulaCut + 8];
    size_t n = FormatText(line, kLogFormulaCut + 1, "%s%s", prefix, text);
    if (strlen(prefix) + strlen(text) > (size_t)kLogFormulaCut) CopyText(line + n, sizeof(line) - n, "...");
    WriteLog("%s", line);
}

// Pass 12: a text that began with "=" is evaluated as a formula.
bool EvaluateAsFormula(Work& w) {
    bool candidate = false;
    for (size_t i = 0; i < w.len && !candidate; i++)
        candidate = IsDigit(w.buf[i]) || w.buf[i] == '(' || w.buf[i] == '&';
    if (!candidate || w.Has("SUM(")) return false;
    UnmarkNumbers(w);
    bool high = ExpandLogLevel() >= 2;
    if (high) LogFormulaLine("    Pre-Formula:  ", w.buf);
    char* result = ResizeBuffer(nullptr, kFormulaResult);
    if (!result) {
        FreeBuffer(w.buf);
        w.buf = nullptr;
        w.len = 0;
        return true;
    }
    double number = EvaluateFormula(w.buf, result, kFormulaResult);
    if (!result[0]) FormatNumber(result, kFormulaResult, number, 15);
    size_t resultLen = strlen(result);
    if (high) LogFormulaLine("    Post-Formula: ", result);
    if (resultLen > kFormulaWarning) WriteLog("    WARNING!  Formulas in Zavik are limited to 4k (4096 bytes)");
    w.Replace(0, w.len, result, resultLen);
    FreeBuffer(result);
    return true;
}

// Pass 13: "{\hh}" becomes the byte of that value, zero bytes included.
void ExpandHexEscapes(Work& w) {
    if (!w.Has("{\\") || !w.HasChar('}')) return;
    size_t out = 0;
    for (size_t i = 0; i < w.len; i++) {
        if (w.buf[i] == '{' && i + 4 < w.len && w.buf[i + 1] == '\\' && IsHex(w.buf[i + 2]) && IsHex(w.buf[i + 3]) &&
            w.buf[i + 4] == '}') {
            w.buf[out++] = (char)(HexValue(w.buf[i + 2]) * 16 + HexValue(w.buf[i + 3]));
            i += 4;
        } else {
            w.buf[out++] = w.buf[i];
        }
    }
    w.len = out;
    w.buf[out] = 0;
}

// Publishes a finished text as the expansion buffer, freeing the previous one only now: the
// input may have been a text inside it.
char* Publish(Work& w, int* length) {
    FreeBuffer(gBuffer);
    gBuffer = w.buf;
    gLength = w.buf ? (int)w.len : 0;
    if (length) *length = gLength;
    if (!gBuffer) {
        gEmptyResult[0] = 0;
        return gEmptyResult;
    }
    return gBuffer;
}

}  // namespace

// Only these characters (and "ID", which may start a Windows constant name) can begin anything
// that expansion replaces; every other text is copied unchanged.
bool NeedsExpansion(const char* text) { return strpbrk(text, "%{=_") || strstr(text, "ID"); }

char* ExpandVariables(const char* text, int flags, int* length) {
    return ExpandVariables(text, ExpandCurrentSlot(), ExpandCurrentStep(), flags, length);
}

char* ExpandVariables(const char* text, int slot, int step, int flags, int* length) {
    if (!text) text = "";
    Work w;
    w.len = strlen(text);
    bool expand = !(flags & kExpandNone) && w.len && NeedsExpansion(text);
    w.buf = ResizeBuffer(nullptr, w.len + (expand ? kExpandRoom : kCopyRoom));
    if (!w.buf) return Publish(w, length);
    memcpy(w.buf, text, w.len);
    if (!expand) return Publish(w, length);

    bool single = (flags & kExpandSinglePass) != 0;
    bool formula = StartsWithEquals(text);
    char placeholder = EscapePercents(w);                                                   // 1
    bool marked = formula && (w.HasChar('%') || w.HasChar('{')) && MarkFormulaValues(w);  // 2
    ExpandMemoryVariables(w);                                                               // 3
    ExpandLoopCounters(w, slot);                                                            // 4
    ExpandEnvironment(w);                                                                   // 5
    ExpandUserVariables(w, slot);                                                           // 6
    ExpandConstants(w);                                                                     // 7
    if (!single) ExpandEscapes(w);                                                          // 8
    if (!single) ExpandSystem(w, slot, step);                                               // 9
    if (placeholder && w.buf)                                                               // 10
        for (size_t i = 0; i < w.len; i++)
            if (w.buf[i] == placeholder) w.buf[i] = '%';
    ExpandClipboard(w);  // 11
    if (formula && !single && w.buf && w.len)  // 12
        w.OnText([](Work& piece) { return EvaluateAsFormula(piece) ? 1 : 0; }, true);
    // A formula text that was not evaluated goes on without its markers: they were only ever
    // meant for the evaluator.
    if (marked && w.buf && w.HasChar(kMarker)) RemoveMarkers(w);
    if (!(flags & kExpandKeepBytes)) ExpandHexEscapes(w);  // 13
    return Publish(w, length);
}

namespace {

int ExpandInto(const char* text, int slot, int step, int flags, char* out, size_t size) {
    if (!out || !size || (int)size <= 0) return 0;
    if (!text || !*text) {
        out[0] = 0;
        return 0;
    }
    // The earlier result stays where it is (so pointers to it stay valid) while the nested
    // expansion uses a buffer of its own.
    char* savedBuffer = gBuffer;
    int savedLength = gLength;
    gBuffer = nullptr;
    int length = 0;
    char* result = ExpandVariables(text, slot, step, flags, &length);
    size_t n = (size_t)length < size - 1 ? (size_t)length : size - 1;
    memcpy(out, result, n);
    out[n] = 0;
    FreeBuffer(gBuffer);
    gBuffer = savedBuffer;
    gLength = savedLength;
    return (int)n;
}

}  // namespace

int ExpandVariablesInto(const char* text, char* out, size_t size, int flags) {
    return ExpandInto(text, ExpandCurrentSlot(), ExpandCurrentStep(), flags, out, size);
}

int ExpandVariablesInto(const char* text, int slot, int step, char* out, size_t size) {
    return ExpandInto(text, slot, step, 0, out, size);
}

char* ExpansionBuffer() { return gBuffer; }

int ExpansionLength() { return gLength; }

char* GrowExpansionBuffer(size_t size) {
    char* grown = ResizeBuffer(gBuffer, size);
    if (grown) gBuffer = grown;
    return grown;
}

void FreeExpansionState() {
    FreeBuffer(gBuffer);
    gBuffer = nullptr;
    gLength = 0;
    FreeMemoryVariables();
}

int SetMemoryVariable(int n, const char* data, int length) {
    if (n < 1 || n > kMemoryVariables) return 0;
    if (!data) data = "";
    size_t size = length < 0 ? strlen(data) : (size_t)length;
    MemoryVariable& m = gMemory[n - 1];
    if (m.data && BufferSize(m.data) > size) {
        // Only this function writes the buffer and everything past the content is zero, so
        // only the old content's tail needs clearing (the buffer is at least 64 KB: clearing
        // it whole was most of a Dataset loop pass).
        size_t old = (size_t)m.size;
        memmove(m.data, data, size);
        if (old > size) memset(m.data + size, 0, old - size);
    } else {
        char* fresh = ResizeBuffer(nullptr, size + kExpandRoom);
        if (!fresh) return 0;
        memcpy(fresh, data, size);
        FreeBuffer(m.data);
        m.data = fresh;
    }
    m.size = (int)size;
    return 1;
}

const char* GetMemoryVariable(int n, int* length) {
    if (length) *length = 0;
    if (n < 1 || n > kMemoryVariables || !gMemory[n - 1].data) return nullptr;
    if (length) *length = gMemory[n - 1].size;
    return gMemory[n - 1].data;
}

void FreeMemoryVariable(int n) {
    if (n < 1 || n > kMemoryVariables) return;
    FreeBuffer(gMemory[n - 1].data);
    gMemory[n - 1] = MemoryVariable();
}

void FreeMemoryVariables() {
    for (int n = 1; n <= kMemoryVariables; n++) FreeMemoryVariable(n);
}

void ScrambleText(char* text, const char* key, bool decode) {
    if (!text || !*text || !key || !*key) return;
    size_t keyLen = strlen(key);
    for (size_t i = 0; text[i]; i++) {
        unsigned bits = (unsigned char)key[i % keyLen] % 8;
        unsigned char b = (unsigned char)text[i];
        if (bits)
            b = decode ? (unsigned char)((b >> bits) | (b << (8 - bits)))
                       : (unsigned char)((b << bits) | (b >> (8 - bits)));
        text[i] = (char)b;
    }
}

void LoginPasswordKey(char* key, size_t size) {
    if (!key || !size) return;
    ReadPasswordScrambleKey(key, size);
    if (!key[0]) CopyText(key, size, "QZMVRKTLW");
}

void ScrambleText(char* text, int length, bool decode) {
    if (!text) return;
    char key[64];
    LoginPasswordKey(key, sizeof(key));
    if (length >= 0 && (size_t)length < strlen(text)) {
        // Only the first `length` bytes take part.
        char saved = text[length];
        text[length] = 0;
        ScrambleText(text, key, decode);
        text[length] = saved;
        return;
    }
    ScrambleText(text, key, decode);
}

char* ExpandCopy(int slot, int step, const char* field) {
    const Step& s = gSlots[slot].steps[step];
    int flags = Has(s.options, "No Variable Expansion") ? kExpandNone : 0;
    const char* expanded = ExpandVariables(field ? field : "", slot, step, flags, nullptr);
    if (!expanded) expanded = "";
    size_t n = strlen(expanded);
    char* copy = ResizeBuffer(nullptr, n + 1);
    if (copy) memcpy(copy, expanded, n + 1);
    return copy;
}
