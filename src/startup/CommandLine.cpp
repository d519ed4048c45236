// Command-line switches, command-line user variables and the other pure rules of start-up.
#include "startup/CommandLine.h"

#include <cstdlib>
#include <cstring>
#include "text/TextToolkit.h"

namespace {

// Blank skipping before a switch value never looks past this many characters of the line.
constexpr int kValueSkipLimit = 256;
constexpr int kMaxVariableName = 62;

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }
inline bool IsSwitchLead(char c) { return c == '-' || c == '/'; }

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

// True when `option` is written at `text`: without case, and '-' and '/' stand for each other.
bool SwitchAt(const char* text, const char* option) {
    for (; *option; ++option, ++text) {
        if (!*text) return false;
        if (IsSwitchLead(*option) && IsSwitchLead(*text)) continue;
        if (Lower(*option) != Lower(*text)) return false;
    }
    return true;
}

}  // namespace

// A switch counts only as a whole word: a blank (or the line's start) before it and a blank (or
// the line's end) after it, so "-L" is not found in "-Log" or in "file-L.xml".
int FindOption(const char* commandLine, const char* option, char* value, int valueSize) {
    if (value && valueSize > 0) value[0] = 0;
    if (!commandLine || !option || !*option) return 0;
    size_t optionLength = strlen(option);
    const char* found = nullptr;
    for (const char* p = commandLine; *p; ++p) {
        if (p != commandLine && !IsBlank(p[-1])) continue;
        if (!SwitchAt(p, option)) continue;
        char after = p[optionLength];
        if (after && !IsBlank(after)) continue;
        found = p;
        break;
    }
    if (!found) return 0;
    if (!value) return 1;

    int position = (int)(found - commandLine) + (int)optionLength;
    while (position < kValueSkipLimit && IsBlank(commandLine[position])) ++position;
    const char* start = commandLine + position;
    const char* end = start;
    if (IsQuote(*start)) {
        ++start;
        end = start;
        while (*end && !IsQuote(*end)) ++end;
    } else {
        while (*end && !IsBlank(*end)) ++end;
    }
    int length = (int)(end - start);
    if (valueSize > 0) {
        int copied = length < valueSize - 1 ? length : valueSize - 1;
        memcpy(value, start, (size_t)copied);
        value[copied] = 0;
    }
    return length > 0 ? length : 1;
}

// Piece 0 is everything before the first percent sign (the program and its switches); pieces
// 1, 2, ... are read until the first empty one, so "%a=1 %%b=2" sets only a. Quotes protect a
// percent sign inside a value.
int ScanCommandLineVariables(const char* commandLine, UserVariableSink sink, void* context) {
    if (!commandLine || !strchr(commandLine, '%') || !strchr(commandLine, '=')) return 0;
    size_t length = strlen(commandLine);
    // GetToken rewrites doubled quotes in its input, so it works on a copy of the line.
    char* line = ResizeBuffer(nullptr, length + 1);
    char* piece = ResizeBuffer(nullptr, length + 1);
    if (!line || !piece) {
        FreeBuffer(line);
        FreeBuffer(piece);
        return 0;
    }
    CopyText(line, length + 1, commandLine);
    int count = 0;
    for (int index = 1; GetToken(line, "%", index, piece, length + 1, false, true) && piece[0]; ++index) {
        char* equals = strchr(piece, '=');
        if (!equals) continue;
        *equals = 0;
        char name[kMaxVariableName + 1];
        CopyText(name, sizeof(name), piece[0] == '%' ? piece + 1 : piece);
        char* text = equals + 1;
        TrimText(text, "", kTrimTrailingBlanks);
        if (IsQuote(*text)) ++text;
        size_t textLength = strlen(text);
        if (textLength && IsQuote(text[textLength - 1])) text[textLength - 1] = 0;
        // A piece such as "=5" names no variable; writing it would set the key's default value.
        if (!name[0]) continue;
        ++count;
        if (!sink(name, text, context)) break;
    }
    FreeBuffer(line);
    FreeBuffer(piece);
    return count;
}

// A stored window smaller than 50 pixels either way (or with no height at all) is not usable;
// the default leaves a margin of 100 (200 on large screens) inside at most 1280 x 1024.
WindowRect MainWindowGeometry(int left, int top, int width, int height, int screenWidth, int screenHeight) {
    if (height != 0 && width >= 50 && height >= 50) return {left, top, width, height};
    bool large = screenHeight > 1024;
    int origin = large ? 100 : 50;
    int margin = large ? 200 : 100;
    int cappedWidth = screenWidth < 1280 ? screenWidth : 1280;
    int cappedHeight = screenHeight < 1024 ? screenHeight : 1024;
    return {origin, origin, cappedWidth - margin, cappedHeight - margin};
}

void IniFileOf(const char* programFile, char* out, int size) {
    char path[260];
    CopyText(path, sizeof(path), programFile);
    if (char* exe = FindTextNoCase(path, ".EXE")) *exe = 0;
    FormatText(out, (size_t)size, "%s.INI", path);
}

void InstanceMutexName(const char* programFile, char* out, int size) {
    CopyText(out, (size_t)size, programFile);
    for (char* p = out; *p; ++p)
        if (*p == '\\') *p = '_';
}
