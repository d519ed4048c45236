// Text toolkit: the small set of routines every part of the runner uses to edit zero-terminated
// single-byte texts in place. Case-insensitive comparisons fold ASCII letters only, so the
// result never depends on the thread's locale or code page.
#include "text/TextToolkit.h"
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Heap buffers carry their allocation size in a hidden header in front of the text. The header
// is 16 bytes so the text keeps the alignment malloc gives (Step arrays live in these blocks).
constexpr size_t kHeaderSize = 16;
constexpr size_t kMinBufferSize = 4096;

struct FoldTable {
    unsigned char lower[256];
    FoldTable() {
        for (int i = 0; i < 256; i++) lower[i] = (unsigned char)((i >= 'A' && i <= 'Z') ? i + 32 : i);
    }
};
const FoldTable kFold;

inline unsigned char Fold(char c) { return kFold.lower[(unsigned char)c]; }

inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }

// Compares `len` bytes of `text` with `pattern`; `text` must hold at least `len` bytes or end
// earlier (a zero byte never equals a pattern byte).
inline bool MatchAt(const char* text, const char* pattern, size_t len, bool caseSensitive) {
    if (caseSensitive) return strncmp(text, pattern, len) == 0;
    for (size_t i = 0; i < len; i++)
        if (Fold(text[i]) != Fold(pattern[i])) return false;
    return true;
}

// First occurrence of `pattern` (length `len` > 0) in `text`, or nullptr.
const char* Find(const char* text, const char* pattern, size_t len, bool caseSensitive) {
    if (caseSensitive) return strstr(text, pattern);
    unsigned char first = Fold(pattern[0]);
    for (const char* p = text; *p; p++)
        if (Fold(*p) == first && MatchAt(p, pattern, len, false)) return p;
    return nullptr;
}

// Start of the rightmost occurrence of `pattern` in `text`, or nullptr.
const char* FindLast(const char* text, size_t textLen, const char* pattern, size_t len) {
    if (len > textLen) return nullptr;
    for (const char* p = text + (textLen - len) + 1; p-- > text;)
        if (MatchAt(p, pattern, len, false)) return p;
    return nullptr;
}

int CountOccurrences(const char* text, const char* pattern, bool caseSensitive) {
    if (!text || !pattern || !*pattern) return 0;
    size_t len = strlen(pattern);
    int count = 0;
    for (const char* p = Find(text, pattern, len, caseSensitive); p; p = Find(p + len, pattern, len, caseSensitive))
        count++;
    return count;
}

}  // namespace

char* ResizeBuffer(char* buffer, size_t size) {
    if (size < kMinBufferSize) size = kMinBufferSize;
    size_t oldSize = buffer ? BufferSize(buffer) : 0;
    if (buffer && size == oldSize) return buffer;
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    char* block = (char*)calloc(1, size + kHeaderSize);
    // On failure the old buffer stays valid and owned by the caller, as with realloc.
    if (!block) return nullptr;
    memcpy(block, &size, sizeof(size));
    char* fresh = block + kHeaderSize;
    if (buffer) {
        memcpy(fresh, buffer, size < oldSize ? size : oldSize);
        FreeBuffer(buffer);
    }
    return fresh;
}

char* AllocText(size_t size) {
    if (size == 0) size = 1;
    if (size > SIZE_MAX - kHeaderSize) return nullptr;
    char* block = (char*)calloc(1, size + kHeaderSize);
    if (!block) return nullptr;
    memcpy(block, &size, sizeof(size));
    return block + kHeaderSize;
}

void FreeBuffer(char* buffer) {
    if (buffer) free(buffer - kHeaderSize);
}

size_t BufferSize(const char* buffer) {
    if (!buffer) return 0;
    size_t size;
    memcpy(&size, buffer - kHeaderSize, sizeof(size));
    return size;
}

size_t CopyText(char* out, size_t size, const char* text) {
    if (!out || !size) return 0;
    size_t n = text ? strnlen(text, size - 1) : 0;
    memmove(out, text ? text : "", n);
    out[n] = 0;
    return n;
}

size_t FormatTextV(char* out, size_t size, const char* format, va_list args) {
    if (!out || !size) return 0;
    if (!format) { out[0] = 0; return 0; }
    int n = vsnprintf(out, size, format, args);
    // Some C runtimes return -1 on truncation and leave the field unterminated: terminate it
    // and report what was actually stored.
    out[size - 1] = 0;
    if (n < 0 || (size_t)n >= size) return strlen(out);
    return (size_t)n;
}

size_t FormatText(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = FormatTextV(out, size, format, args);
    va_end(args);
    return n;
}

// The first run of decimal digits anywhere in the text, negative when a '-' stands right before
// it. A number too large for an int saturates instead of wrapping to a wrong value.
int TextToInt(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p && (*p < '0' || *p > '9')) p++;
    if (!*p) return 0;
    bool negative = p > text && p[-1] == '-';
    long long value = 0;
    const long long limit = negative ? -(long long)INT_MIN : INT_MAX;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > limit) value = limit;  // keeps consuming digits, stays saturated
    }
    return (int)(negative ? -value : value);
}

char* FindTextNoCase(const char* text, const char* pattern) {
    if (!text || !pattern || !*text || !*pattern) return nullptr;
    return (char*)Find(text, pattern, strlen(pattern), false);
}

int CountText(const char* text, const char* pattern) { return CountOccurrences(text, pattern, true); }

int CountTextNoCase(const char* text, const char* pattern) { return CountOccurrences(text, pattern, false); }

// Replaces occurrences of `oldText` found left to right without overlap; an inserted text is
// never searched again. `which`: 0 every occurrence, N > 0 only the N-th, -1 only the last.
// Returns the number of occurrences in the text (the ones replaced or not). The caller
// guarantees room for the grown text.
int ReplaceText(char* text, const char* oldText, const char* newText, int which, bool caseSensitive) {
    if (!text || !oldText || !*oldText) return 0;
    if (!newText) newText = "";
    size_t oldLen = strlen(oldText), newLen = strlen(newText);
    int count = CountOccurrences(text, oldText, caseSensitive);
    if (!count) return count;

    if (which != 0) {
        int target = which < 0 ? count : which;
        if (target > count) return count;
        char* p = (char*)Find(text, oldText, oldLen, caseSensitive);
        for (int i = 1; i < target; i++) p = (char*)Find(p + oldLen, oldText, oldLen, caseSensitive);
        size_t tail = strlen(p + oldLen) + 1;
        memmove(p + newLen, p + oldLen, tail);
        memcpy(p, newText, newLen);
        return count;
    }

    // Every occurrence in one pass. When the text grows, the original is first moved to the end
    // of the final length so that writing from the front never overtakes the unread source.
    size_t len = strlen(text);
    size_t shift = newLen > oldLen ? (size_t)count * (newLen - oldLen) : 0;
    if (shift) memmove(text + shift, text, len + 1);
    const char* src = text + shift;
    char* dst = text;
    for (const char* hit = Find(src, oldText, oldLen, caseSensitive); hit;
         hit = Find(src, oldText, oldLen, caseSensitive)) {
        size_t keep = (size_t)(hit - src);
        memmove(dst, src, keep);
        dst += keep;
        memmove(dst, newText, newLen);
        dst += newLen;
        src = hit + oldLen;
    }
    memmove(dst, src, strlen(src) + 1);
    return count;
}

// For files in which <commdlg.h>'s ReplaceText macro renamed the call (see the header).
int ReplaceTextA(char* text, const char* oldText, const char* newText, int which, bool caseSensitive) {
    return ReplaceText(text, oldText, newText, which, caseSensitive);
}

void TrimText(char* text, const char* pattern, int mode) {
    if (!text || !*text) return;
    if (!pattern) pattern = "";
    size_t len = strlen(text), patLen = strlen(pattern);
    switch (mode) {
    case kTrimFirstChar: memmove(text, text + 1, len); return;
    case kTrimLastChar: text[len - 1] = 0; return;
    case kTrimLeadingBlanks: {
        size_t skip = 0;
        while (IsBlank(text[skip])) skip++;
        if (skip) memmove(text, text + skip, len - skip + 1);
        return;
    }
    case kTrimTrailingBlanks:
        while (len && IsBlank(text[len - 1])) text[--len] = 0;
        return;
    default: break;
    }
    if (!patLen) return;
    switch (mode) {
    case kTrimCutAtFirst: {
        char* p = (char*)Find(text, pattern, patLen, false);
        if (p) *p = 0;
        return;
    }
    case kTrimLeadingPattern: {
        size_t skip = 0;
        while (len - skip >= patLen && MatchAt(text + skip, pattern, patLen, false)) skip += patLen;
        if (skip) memmove(text, text + skip, len - skip + 1);
        return;
    }
    case kTrimTrailingPattern:
        while (len >= patLen && MatchAt(text + len - patLen, pattern, patLen, false)) {
            len -= patLen;
            text[len] = 0;
        }
        return;
    case kTrimCutAtLast:
    case kTrimCutAfterLast: {
        char* p = (char*)FindLast(text, len, pattern, patLen);
        if (p) p[mode == kTrimCutAtLast ? 0 : patLen] = 0;
        return;
    }
    case kTrimBeforeFirst:
    case kTrimThroughFirst: {
        const char* p = Find(text, pattern, patLen, false);
        if (!p) return;
        if (mode == kTrimThroughFirst) p += patLen;
        memmove(text, p, len - (size_t)(p - text) + 1);
        return;
    }
    default: return;
    }
}

void InsertText(char* text, int position, const char* piece) {
    if (!text) return;
    if (position < 0) position = 0;
    size_t len = strlen(text), pos = (size_t)position;
    size_t pieceLen = piece ? strlen(piece) : 0;
    if (pos > len) {
        memset(text + len, ' ', pos - len);
        text[pos] = 0;
        len = pos;
    }
    memmove(text + pos + pieceLen, text + pos, len - pos + 1);
    if (pieceLen) memcpy(text + pos, piece, pieceLen);
}

char FirstNonBlank(const char* text) {
    if (!text) return 0;
    while (IsBlank(*text)) text++;
    return *text;
}

// With quote-awareness an occurrence is inside quotes when exactly one quote character (either
// kind) lies between the search start and the occurrence; the search then resumes after the next
// quote character (the closing one). An unclosed quote hides every later separator.
int FindAfter(const char* text, int start, const char* separator, bool caseSensitive, bool quoteAware) {
    if (!text || !separator || !*separator || start < 0) return -1;
    size_t len = strlen(text), sepLen = strlen(separator);
    if ((size_t)start > len) return -1;
    const char* from = text + start;
    for (;;) {
        const char* hit = Find(from, separator, sepLen, caseSensitive);
        if (!hit) return -1;
        if (quoteAware) {
            int quotes = 0;
            for (const char* q = from; q < hit; q++)
                if (IsQuote(*q)) quotes++;
            if (quotes == 1) {
                const char* close = hit;
                while (*close && !IsQuote(*close)) close++;
                if (!*close) return -1;
                from = close + 1;
                continue;
            }
        }
        return (int)(hit - text + sepLen);
    }
}

// The quote-aware form works on a private copy in which each doubled quote is replaced by a
// marker byte (0x01 for '', 0x7F for ""), so that it neither opens nor closes a quoted part;
// the markers become single quote characters again in the result. The caller's text is never
// changed.
int GetToken(const char* text, const char* separator, int index, char* out, size_t size, bool caseSensitive,
             bool quoteAware) {
    if (out && size) out[0] = 0;
    if (!text || !*text || !separator || !*separator || !out || !size || index < 0) return 0;

    char local[1024];
    char* heap = nullptr;
    const char* work = text;
    if (quoteAware) {
        size_t len = strlen(text);
        char* copy = local;
        if (len >= sizeof(local)) {
            heap = (char*)malloc(len + 1);
            if (!heap) return 0;
            copy = heap;
        }
        size_t w = 0;
        for (size_t r = 0; r < len; r++) {
            if (IsQuote(text[r]) && text[r + 1] == text[r]) {
                copy[w++] = text[r] == '\'' ? '\x01' : '\x7F';
                r++;
            } else {
                copy[w++] = text[r];
            }
        }
        copy[w] = 0;
        work = copy;
    }

    int begin = 0;
    for (int i = 0; i < index; i++) {
        begin = FindAfter(work, begin, separator, caseSensitive, quoteAware);
        if (begin < 0) {
            free(heap);
            return 0;
        }
    }
    int after = FindAfter(work, begin, separator, caseSensitive, quoteAware);
    size_t pieceLen = after < 0 ? strlen(work + begin) : (size_t)after - strlen(separator) - (size_t)begin;
    if (pieceLen > size - 1) pieceLen = size - 1;
    memcpy(out, work + begin, pieceLen);
    out[pieceLen] = 0;
    if (quoteAware) {
        for (char* p = out; *p; p++) {
            if (*p == '\x01') *p = '\'';
            else if (*p == '\x7F') *p = '"';
        }
    }
    free(heap);
    return 1;
}
