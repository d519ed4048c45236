// Text toolkit: in-place editing of zero-terminated single-byte ANSI strings.
// Pure logic: no Windows headers, so it builds for the host too and can be fuzzed.
#pragma once
#include <cstdarg>
#include <cstddef>

// <commdlg.h> (pulled in by <windows.h>) maps ReplaceText to ReplaceTextA. Undefine it here for
// files that include <windows.h> first; files that include it afterwards call ReplaceTextA,
// which the toolkit also provides with the same meaning.
#ifdef ReplaceText
#undef ReplaceText
#endif

// Heap text buffers: zero-filled, never smaller than 4096 bytes. `ResizeBuffer(nullptr, n)` gives
// a fresh buffer; otherwise the first min(size, old allocation) bytes are kept and the old block
// is freed (the same size returns the same block). Free with `FreeBuffer`.
char* ResizeBuffer(char* buffer, size_t size);
void FreeBuffer(char* buffer);
// A zero-filled heap text of exactly max(size, 1) bytes (no 4096-byte minimum), for texts that
// are only read after they are filled; free with `FreeBuffer`, grow with `ResizeBuffer`.
char* AllocText(size_t size);

// Owns a heap text (from ResizeBuffer or AllocText) for the length of a scope.
struct HeapText {
    char* p;
    explicit HeapText(char* text) : p(text) {}
    ~HeapText() { FreeBuffer(p); }
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    const char* c() const { return p ? p : ""; }
};
size_t BufferSize(const char* buffer);

// Bounded copy and formatting into fixed-size fields: always terminated, cut when too long.
// Return the number of characters stored.
size_t CopyText(char* out, size_t size, const char* text);
size_t FormatText(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t FormatTextV(char* out, size_t size, const char* format, va_list args);

int TextToInt(const char* text);

// Comparisons that ignore the case of ASCII letters only: locale-free, so a script behaves the
// same on every machine, and inline, since the checker makes several per step.
inline char FoldCase(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }
// Whether the first `n` characters are equal (all of them when n is -1); a terminator within
// them ends the comparison.
inline bool EqualNoCase(const char* a, const char* b, size_t n = (size_t)-1) {
    for (size_t i = 0; i < n; i++) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
        if (!a[i]) return true;
    }
    return true;
}
inline bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; text++, prefix++)
        if (FoldCase(*text) != FoldCase(*prefix)) return false;
    return true;
}

char* FindTextNoCase(const char* text, const char* pattern);
// True when `word` occurs in `text`, case ignored.
inline bool Has(const char* text, const char* word) { return FindTextNoCase(text, word) != nullptr; }
int CountText(const char* text, const char* pattern);
int CountTextNoCase(const char* text, const char* pattern);
int ReplaceText(char* text, const char* oldText, const char* newText, int which, bool caseSensitive);
// The same routine under the name that <commdlg.h>'s macro gives ReplaceText.
int ReplaceTextA(char* text, const char* oldText, const char* newText, int which, bool caseSensitive);
void TrimText(char* text, const char* pattern, int mode);
void InsertText(char* text, int position, const char* piece);
int GetToken(const char* text, const char* separator, int index, char* out, size_t size, bool caseSensitive,
             bool quoteAware);
char FirstNonBlank(const char* text);
// Index right after the first occurrence of `separator` at or after `start`; -1 when none.
int FindAfter(const char* text, int start, const char* separator, bool caseSensitive, bool quoteAware);

// Trim modes of TrimText.
enum TrimMode {
    kTrimCutAtFirst = 0,
    kTrimLeadingPattern = 1,
    kTrimTrailingPattern = 2,
    kTrimCutAtLast = 3,
    kTrimCutAfterLast = 4,
    kTrimFirstChar = 5,
    kTrimLastChar = 6,
    kTrimLeadingBlanks = 7,
    kTrimTrailingBlanks = 8,
    kTrimBeforeFirst = 9,
    kTrimThroughFirst = 10,
};
