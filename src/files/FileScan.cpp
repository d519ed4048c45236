/*
 * Searches file data block by block, counts its line breaks, and converts between numbers and the
 * text of file fields. The searcher and the break counter suit a loop that reads one block after
 * another: what must survive between blocks lives in the caller's `count` for the search and in
 * the counter object for the breaks. The text functions keep no state between calls.
 */
#include "files/FileScan.h"

#include <cstdio>
#include <cstring>
#include "text/TextToolkit.h"
#include "vars/DataRoutines.h"
#include "vars/Formatting.h"

// The pattern is not copied, so its bytes must outlive the searcher.
BlockSearcher::BlockSearcher(const char* pattern, size_t length)
    : pattern_((const unsigned char*)pattern), length_(length) {
    for (size_t& s : skip_) s = length ? length : 1;
    // The last pattern byte is left out so that no shift is 0, which would stall the search. For
    // "abcb", 'a' gives 3, 'b' 2, 'c' 1 and other bytes 4.
    for (size_t i = 0; i + 1 < length; ++i) skip_[pattern_[i]] = length - 1 - i;
}

int BlockSearcher::Scan(const char* block, size_t blockLength, size_t from, uint64_t wanted, uint64_t* count,
                        size_t* offset) const {
    // Also keeps the unsigned subtraction for `end` from wrapping around.
    if (!length_ || blockLength < length_) return 0;
    const unsigned char* text = (const unsigned char*)block;
    const size_t last = length_ - 1;
    const unsigned char lastByte = pattern_[last];
    size_t end = blockLength - length_;  // last start position that fits
    if (length_ == 1) {
        for (size_t i = from; i <= end;) {
            const void* hit = memchr(text + i, lastByte, end - i + 1);
            if (!hit) return 0;
            i = (const unsigned char*)hit - text;
            if (++*count >= wanted) {
                *offset = i;
                return 1;
            }
            ++i;
        }
        return 0;
    }
    size_t i = from;
    while (i <= end) {
        unsigned char tail = text[i + last];
        if (tail == lastByte && memcmp(text + i, pattern_, last) == 0) {
            if (++*count >= wanted) {
                *offset = i;
                return 1;
            }
            // Overlapping occurrences count too, so only step one byte on after a match.
            ++i;
            continue;
        }
        // Lines the byte under the pattern's last position up with its nearest earlier place in
        // the pattern, or moves past it.
        i += skip_[tail];
    }
    return 0;
}

void LineBreakCounter::Feed(const char* block, size_t length) {
    // An empty block must leave a remembered CR as it is, and it has no last byte to look at
    // below.
    if (!length) return;
    size_t i = 0;
    // An LF right after a CR that ended the previous block belongs to that break.
    if (lastWasCr_ && block[0] == '\n') i = 1;
    uint64_t breaks = 0;
    const char* p = block + i;
    const char* end = block + length;
    while (p < end) {
        // Find the next CR or LF quickly: most bytes are neither.
        const char* cr = (const char*)memchr(p, '\r', end - p);
        const char* lf = (const char*)memchr(p, '\n', (cr ? cr : end) - p);
        if (lf) {
            // LFs before the next CR are single breaks.
            const char* stop = cr ? cr : end;
            for (const char* q = lf; q < stop; ++q)
                if (*q == '\n') ++breaks;
            p = stop;
            continue;
        }
        if (!cr) break;
        ++breaks;
        p = cr + 1;
        if (p < end && *p == '\n') ++p;
    }
    breaks_ += breaks;
    lastWasCr_ = block[length - 1] == '\r';
}

void MegabytesText(uint64_t size, char* out, size_t outSize) {
    if (!out || !outSize) return;
    if (size >= 0x100000000ull) {
        FormatText(out, outSize, "%llu", (unsigned long long)(size / 1048576));
        return;
    }
    if (size >= 1 && size <= 10485) {
        CopyText(out, outSize, "0.01");
        return;
    }
    char text[kNumberTextSize];
    FormatNumber(text, sizeof(text), (double)size / 1048576.0, 15);
    char* point = strchr(text, '.');
    if (point) {
        // Digits are cut off, not rounded: 50,000 bytes are 0.0476 and give "0.04"; 1,100,000
        // bytes are 1.049 and give "1.0", which the trimming turns into "1".
        size_t keep = size <= 104857 ? 2 : 1;
        if (strlen(point + 1) > keep) point[1 + keep] = 0;
        size_t length = strlen(text);
        while (length && text[length - 1] == '0') text[--length] = 0;
        if (length && text[length - 1] == '.') text[--length] = 0;
    }
    CopyText(out, outSize, text);
}

int64_t ParseFilePosition(const char* text, bool allow64, bool* is64) {
    if (is64) *is64 = false;
    if (!text) return 0;
    size_t length = strlen(text);
    bool digitsOnly = length > 0;
    for (size_t i = 0; i < length && digitsOnly; ++i) digitsOnly = text[i] >= '0' && text[i] <= '9';
    // Nine digits reach at most 999,999,999, which fits 32 bits; ten may not.
    if (allow64 && digitsOnly && length > 9) {
        if (is64) *is64 = true;
        return ParseInt64(text);
    }
    return TextToInt(text);
}

void StripNumberText(char* text) {
    if (!text) return;
    // `to` never gets ahead of `from`, so the text can be compacted in place.
    char* to = text;
    for (const char* from = text; *from; ++from)
        if (!strchr("\t\r\n ,", *from)) *to++ = *from;
    *to = 0;
}
