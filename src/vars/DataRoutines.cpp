// Data routines shared by the data actions, the waits and the file writers.
#include "vars/DataRoutines.h"
#include "text/TextToolkit.h"
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// 100-nanosecond file-time ticks of the fixed units (milliseconds to days).
constexpr int64_t kUnitTicks[] = {10000LL, 10000000LL, 600000000LL, 36000000000LL, 864000000000LL};

// Zero is also a valid tick count (the start of 1601), so callers must test `ok` rather than the
// result.
int64_t FileTimeOf(const SYSTEMTIME *time, bool *ok) {
    FILETIME ft;
    *ok = SystemTimeToFileTime(time, &ft) != 0;
    if (!*ok) return 0;
    return (int64_t)(((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime);
}

// Negative ticks lie before 1601 and would turn into huge values in the unsigned halves of a
// FILETIME.
bool SystemTimeOf(int64_t ticks, SYSTEMTIME *time) {
    if (ticks < 0) return false;
    FILETIME ft;
    ft.dwLowDateTime = (DWORD)(uint64_t)ticks;
    ft.dwHighDateTime = (DWORD)((uint64_t)ticks >> 32);
    return FileTimeToSystemTime(&ft, time) != 0;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month indexes the table unchecked, so it must already be within 1 to 12.
int MonthLength(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Works on unsigned bytes so that characters above 127 sort after ASCII instead of comparing as
// negative.
inline unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

// Case-insensitive comparison of two byte ranges (ASCII letters folded).
int CompareNoCase(const char *a, size_t aLen, const char *b, size_t bLen) {
    size_t n = aLen < bLen ? aLen : bLen;
    for (size_t i = 0; i < n; i++) {
        int d = (int)Fold((unsigned char)a[i]) - (int)Fold((unsigned char)b[i]);
        if (d) return d;
    }
    // With an equal common part the shorter range sorts first: "ab" comes before "abc".
    return aLen < bLen ? -1 : (aLen > bLen ? 1 : 0);
}

// A view of characters owned elsewhere, not necessarily terminated; the memory must stay in place
// while the item is in use.
struct Item {
    const char *text;
    size_t length;
};

// True when `a` sorts before `b` in the given order.
bool ItemBefore(int order, const Item &a, const Item &b) {
    // Each order below returns false for two equal items, as the strict ordering of
    // std::stable_sort requires.
    int alpha = CompareNoCase(a.text, a.length, b.text, b.length);
    switch (order) {
    case kSortDescending:
        return alpha > 0;
    // Equal lengths fall back to alphabetical order here, and to reverse alphabetical order for
    // the long-first sort.
    case kSortShortFirst:
        return a.length != b.length ? a.length < b.length : alpha < 0;
    case kSortLongFirst:
        return a.length != b.length ? a.length > b.length : alpha > 0;
    default:
        return alpha < 0;
    }
}

// A stable sort keeps items that differ in letter case alone, such as "Abc" and "abc", in their
// incoming order.
void SortItems(int order, std::vector<Item> &items) {
    std::stable_sort(items.begin(), items.end(),
                     [order](const Item &a, const Item &b) { return ItemBefore(order, a, b); });
}

// Library generator state of RandomInRange between calls.
DWORD gLastSeedTick = 0;
// Seeds the generator when the performance counter gives nothing and the tick count has moved 10
// ms or less since the last clock seed.
unsigned gLastDraw = 0;

unsigned Rotate16(unsigned value, int by) {
    value &= 0xFFFF;
    by &= 15;
    // With `by` at 0 the right shift is by 16, which yields 0 for a masked value, so the value
    // comes back unchanged.
    return ((value << by) | (value >> (16 - by))) & 0xFFFF;
}

// Picks a 15-bit start value from the performance counter, else from the clock, else from the last
// draw, and spreads it over 16 bits before seeding.
void SeedRandom() {
    unsigned startValue;
    LARGE_INTEGER counter;
    if (QueryPerformanceCounter(&counter) && counter.QuadPart) {
        startValue = (unsigned)(counter.QuadPart & 0x7FFF);
    } else if (GetTickCount() - gLastSeedTick > 10) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        gLastSeedTick = GetTickCount();
        startValue = (gLastSeedTick + now.wMilliseconds) & 0x7FFF;
    } else {
        // The clock has hardly moved, so seeding from it could repeat the same sequence;
        // continuing from the last draw avoids that.
        startValue = gLastDraw;
    }
    // The number of set bits decides the rotation: start value 5 (binary 101) has two, so the seed
    // is 20.
    int bits = 0;
    for (unsigned v = startValue; v; v >>= 1)
        bits += (int)(v & 1);
    srand(Rotate16(startValue, bits));
}

// Keeps 15 bits because RAND_MAX may be as low as 32767, and remembers the draw as a fallback seed
// for SeedRandom.
unsigned Draw15() {
    gLastDraw = (unsigned)rand() & 0x7FFF;
    return gLastDraw;
}

} // namespace

int DateDifference(const SYSTEMTIME *first, const SYSTEMTIME *second, int unit) {
    // A missing date gives 0, the same answer as two equal dates.
    if (!first || !second) return 0;
    bool ok1, ok2;
    int64_t a = FileTimeOf(first, &ok1);
    int64_t b = FileTimeOf(second, &ok2);
    // Invalid dates also answer 0 here, so a caller that must tell them from equal dates has to
    // validate them first.
    if (unit < 0) {
        if (!ok1 || !ok2) return 0;
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    // Months and years count calendar boundaries, as days count midnights: both dates are cut
    // to their month (or year) first, so 31 January to 1 February is one month.
    if (unit == kUnitMonth) return (second->wYear * 12 + second->wMonth) - (first->wYear * 12 + first->wMonth);
    if (unit >= kUnitYear) return (int)second->wYear - (int)first->wYear;
    // Month and year differences read the fields directly and are done by now; the fixed units
    // depend on a successful tick conversion.
    if (!ok1 || !ok2) return 0;
    // Units 5 and above have returned already, which keeps the index within the five table
    // entries.
    int64_t ticks = kUnitTicks[unit];
    // Each date is divided before subtracting, which counts boundaries crossed: 23:59 to 00:01 the
    // next day is one day, though two minutes apart. The low 32 bits of the difference are
    // returned.
    return (int)(uint32_t)(uint64_t)(b / ticks - a / ticks);
}

int AddToDate(const SYSTEMTIME *date, SYSTEMTIME *result, int unit, int count) {
    // Milliseconds, unit 0, are refused here although DateDifference accepts them.
    if (!date || !result || unit <= 0) return 0;
    bool ok;
    int64_t ticks = FileTimeOf(date, &ok);
    if (!ok) return 0;
    SYSTEMTIME out;
    if (unit == kUnitMonth || unit >= kUnitYear) {
        int year = date->wYear, month = date->wMonth;
        if (unit == kUnitMonth) {
            // Months are counted from year 0 so that a carry in either direction is one division:
            // January 2024 minus one month is index 24287, which is year 2023, month 12.
            int64_t index = (int64_t)year * 12 + (month - 1) + count;
            year = (int)(index >= 0 ? index / 12 : (index - 11) / 12);
            month = (int)(index - (int64_t)year * 12) + 1;
        } else {
            year += count;
        }
        // SYSTEMTIME covers the years 1601 to 30827; checking first also keeps the casts to WORD
        // from cutting the value.
        if (year < 1601 || year > 30827) return 0;
        SYSTEMTIME moved = *date;
        moved.wYear = (WORD)year;
        moved.wMonth = (WORD)month;
        // A day that the target month lacks (31 January + 1 month) becomes its last day.
        int last = MonthLength(year, month);
        if (moved.wDay > last) moved.wDay = (WORD)last;
        // Going through ticks and back recomputes the day of the week, which `moved` still holds
        // from the old date.
        int64_t movedTicks = FileTimeOf(&moved, &ok);
        if (!ok || !SystemTimeOf(movedTicks, &out)) return 0;
    } else {
        int64_t step = kUnitTicks[unit];
        // Tests by division, before multiplying, that the sum neither exceeds INT64_MAX nor falls
        // below tick 0. Widening `count` before negating it keeps the smallest int from
        // overflowing.
        if (count > 0 ? (INT64_MAX - ticks) / step < count : (ticks / step) < -(int64_t)count) return 0;
        if (!SystemTimeOf(ticks + step * count, &out)) return 0;
    }
    // The result is written last, so it stays untouched on failure, and `date` and `result` may be
    // the same object.
    memset(result, 0, sizeof(*result));
    *result = out;
    return 1;
}

int RandomInRange(int low, int high) {
    int64_t lowest = low < high ? low : high;
    // Computed in 64 bits, since the full int range holds 2^32 values, one more than 32 bits can
    // express.
    uint64_t range = (uint64_t)((int64_t)high - (int64_t)low < 0 ? (int64_t)low - high : (int64_t)high - low) + 1;
    SeedRandom();
    uint64_t value;
    if (range < 32767) {
        // Dividing the draw into equal blocks avoids the bias of a remainder. For range 6 the
        // divisor is 5461, so draws up to 32765 give 0 to 5, while 32766 and 32767 give 6 and are
        // drawn again.
        unsigned divisor = 32767u / (unsigned)range;
        if (divisor < 1) divisor = 1;
        do
            value = Draw15() / divisor;
        while (value >= range);
    } else {
        // Three draws of 15 bits cover every range of 32-bit integers; values from the
        // incomplete top block are drawn again so that every result is equally likely. A
        // 15-bit starting value would allow only 32,768 different results, so the generator is seeded
        // from the whole counter here.
        LARGE_INTEGER counter;
        if (QueryPerformanceCounter(&counter)) srand((unsigned)(counter.QuadPart ^ (counter.QuadPart >> 32)));
        const uint64_t span = 1ULL << 45;
        // The largest multiple of `range` within 45 bits; below it each remainder occurs equally
        // often.
        uint64_t limit = span - span % range;
        do
            value = ((uint64_t)Draw15() << 30) | ((uint64_t)Draw15() << 15) | Draw15();
        while (value >= limit);
        value %= range;
    }
    return (int)(lowest + (int64_t)value);
}

uint32_t Crc32(const void *bytes, size_t length, uint32_t previous) {
    static uint32_t table[256];
    static bool ready = false;
    // The table is built on the first call: each entry is the effect of shifting one byte value
    // through the reflected polynomial, bit by bit.
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    // Undoes the final inversion of an earlier call so that blocks chain; a `previous` of 0 gives
    // the usual all-ones start. With length 0, `previous` comes back unchanged.
    uint32_t crc = ~previous;
    const unsigned char *p = (const unsigned char *)bytes;
    for (size_t i = 0; i < length; i++)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

int64_t ParseInt64(const char *text) {
    if (!text) return 0;
    while (isspace((unsigned char)*text))
        text++;
    bool negative = false;
    // Consumes either sign, but just the minus sets the flag.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint64_t value = 0;
    // The negative side reaches one further, as INT64_MIN has no positive counterpart.
    const uint64_t limit = negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX;
    for (; *text >= '0' && *text <= '9'; text++) {
        unsigned digit = (unsigned)(*text - '0');
        // Checks before multiplying: with 922337203685477580 read so far, a next digit of 7 still
        // fits the positive limit, while 8 saturates. The remaining digits are then ignored.
        if (value > (limit - digit) / 10) {
            value = limit;
            break;
        }
        value = value * 10 + digit;
    }
    // Negating in unsigned arithmetic also handles the magnitude of INT64_MIN, which a signed
    // negation could not.
    return negative ? (int64_t)(0 - value) : (int64_t)value;
}

// Splits a copy of the text at the delimiter, sorts views into that copy, and writes the items
// back over the original, growing it first when necessary.
int SortDelimitedList(int order, char **text, const char *delimiter, bool lineBreaks) {
    if (!text || !*text || !delimiter || !*delimiter) return 0;
    if (CountTextNoCase(*text, delimiter) == 0) return 0;
    size_t delimLength = strlen(delimiter);
    size_t length = strlen(*text);
    // Remembered now because the rebuilt text gets a closing delimiter just when the original had
    // one.
    bool endedWithDelimiter =
        length >= delimLength && memcmp(*text + length - delimLength, delimiter, delimLength) == 0;

    // Items point into a copy, so the text can be rebuilt in place.
    std::vector<char> copy(*text, *text + length + 1);
    std::vector<Item> items;
    const char *start = copy.data();
    for (;;) {
        const char *hit = strstr(start, delimiter);
        size_t itemLength = hit ? (size_t)(hit - start) : strlen(start);
        // Empty items are dropped, so doubled or leading delimiters vanish from the result.
        if (itemLength) items.push_back({start, itemLength});
        if (!hit) break;
        start = hit + delimLength;
    }
    SortItems(order, items);

    // An upper bound: one terminator, plus a delimiter for each item even if the last one ends up
    // without it, plus two bytes per item for line breaks.
    size_t needed = 1;
    for (const Item &item : items)
        needed += item.length + delimLength + (lineBreaks ? 2 : 0);
    // A result no longer than the old text fits by definition, so the block size is asked for just
    // beyond that.
    if (needed > length + 1) {
        if (needed > BufferSize(*text)) {
            // The old block is freed when the text moves, so the caller's pointer is updated and
            // other pointers into the text become stale.
            char *grown = ResizeBuffer(*text, needed);
            if (!grown) return 0;
            *text = grown;
        }
    }
    char *out = *text;
    for (size_t i = 0; i < items.size(); i++) {
        memcpy(out, items[i].text, items[i].length);
        out += items[i].length;
        // "b,a" becomes "a,b" and "b,a," becomes "a,b,"; a line break, when asked for, follows the
        // last item too.
        if (i + 1 < items.size() || endedWithDelimiter) {
            memcpy(out, delimiter, delimLength);
            out += delimLength;
        }
        if (lineBreaks) {
            *out++ = '\r';
            *out++ = '\n';
        }
    }
    *out = 0;
    // A text made up of delimiters alone ends up empty and also returns 0.
    return (int)items.size();
}

// Reorders the pointers in the array; the characters themselves are neither moved nor copied.
int SortTextArray(int order, char **texts, int count) {
    if (!texts || count <= 0) return 0;
    std::vector<Item> items;
    items.reserve((size_t)count);
    for (int i = 0; i < count; i++)
        items.push_back({texts[i], texts[i] ? strlen(texts[i]) : 0});
    // A null entry sorts as an empty text, and the array afterwards holds a pointer to a constant
    // empty string in its place.
    for (Item &item : items)
        if (!item.text) item.text = "";
    SortItems(order, items);
    for (int i = 0; i < count; i++)
        texts[i] = const_cast<char *>(items[(size_t)i].text);
    return count;
}

// Records are compared as unsigned bytes from the first one on, so multi-byte little-endian
// numbers do not come out in numeric order.
void SortFixedRecords(bool descending, void *buffer, int count, int recordSize) {
    if (!buffer || count < 2 || recordSize <= 0) return;
    unsigned char *bytes = (unsigned char *)buffer;
    if (recordSize == 1) {
        // Single bytes (the characters of a text): a counting sort.
        size_t counts[256] = {};
        for (int i = 0; i < count; i++)
            counts[bytes[i]]++;
        size_t at = 0;
        for (int v = 0; v < 256; v++) {
            // Descending order walks the byte values from 255 down, writing each one as often as
            // it was counted.
            int b = descending ? 255 - v : v;
            memset(bytes + at, b, counts[b]);
            at += counts[b];
        }
        return;
    }
    // Equal records are byte-identical, so sorting indices and gathering gives the same
    // result as swapping whole records, in O(n log n).
    std::vector<int> order((size_t)count);
    for (int i = 0; i < count; i++)
        order[(size_t)i] = i;
    size_t size = (size_t)recordSize;
    // The comparison must be strict in both directions, as std::sort does not allow equal elements
    // to precede each other.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        int d = memcmp(bytes + (size_t)a * size, bytes + (size_t)b * size, size);
        return descending ? d > 0 : d < 0;
    });
    // Records are gathered in a second block, because writing into the buffer directly would
    // overwrite records still to be read.
    std::vector<unsigned char> sorted((size_t)count * size);
    for (size_t i = 0; i < order.size(); i++)
        memcpy(&sorted[i * size], bytes + (size_t)order[i] * size, size);
    memcpy(bytes, sorted.data(), sorted.size());
}

// Lengths are passed in rather than measured, so both buffers may contain zero bytes.
int CountMatches(const char *buffer, int length, const char *pattern, int patternLength, bool caseSensitive) {
    if (!buffer || !pattern || length <= 0 || patternLength <= 0 || patternLength > length) return 0;
    int count = 0;
    for (int i = 0; i + patternLength <= length;) {
        int k = 0;
        if (caseSensitive) {
            while (k < patternLength && buffer[i + k] == pattern[k])
                k++;
        } else {
            while (k < patternLength && Fold((unsigned char)buffer[i + k]) == Fold((unsigned char)pattern[k]))
                k++;
        }
        if (k == patternLength) {
            count++;
            // Skips the whole match, so matches never overlap: "aa" is found twice in "aaaa", not
            // three times.
            i += patternLength;
        } else {
            i++;
        }
    }
    return count;
}

void PadToWidth(char *text, size_t size, const char *fill, int width, int side) {
    if (!text || !fill || !*fill || width < 1 || size == 0) return;
    // Leaves one byte of the buffer for the terminator.
    if ((size_t)width > size - 1) width = (int)(size - 1);
    size_t length = strlen(text);
    // A text already at or beyond the width stays as it is; nothing is cut.
    if (length >= (size_t)width) return;
    size_t missing = (size_t)width - length;
    size_t fillLength = strlen(fill);
    // The ranges can overlap, hence memmove; the extra byte carries the terminator along.
    if (side == 1) memmove(text + missing, text, length + 1);
    char *at = side == 1 ? text : text + length;
    // The fill starts with its first character on either side: "7" padded on the left to width 4
    // with "ab" becomes "aba7".
    for (size_t i = 0; i < missing; i++)
        at[i] = fill[i % fillLength];
    text[width] = 0;
}

void TitleCaseWords(char *text) {
    if (!text) return;
    bool wordStart = true;
    for (char *p = text; *p; p++) {
        char c = *p;
        if (wordStart && c >= 'a' && c <= 'z')
            *p = (char)(c - 32);
        else if (!wordStart && c >= 'A' && c <= 'Z')
            *p = (char)(c + 32);
        // Blanks, tabs and line breaks are what starts a new word, so "well-known" becomes
        // "Well-known". Bytes outside the ASCII letters are left alone.
        wordStart = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    }
}

namespace {

struct NamedColor {
    const char *name;
    unsigned char r, g, b;
};

// Names are matched with letter case ignored, and several share a value, such as LIGHT GRAY and LT
// GRAY.
const NamedColor kColorNames[] = {
    {"BLACK", 0, 0, 0},        {"GRAY", 128, 128, 128}, {"LIGHT GRAY", 192, 192, 192}, {"LT GRAY", 192, 192, 192},
    {"DARK GRAY", 64, 64, 64}, {"DK GRAY", 64, 64, 64}, {"WHITE", 255, 255, 255},      {"RED", 255, 0, 0},
    {"GREEN", 0, 255, 0},      {"BLUE", 0, 0, 255},     {"YELLOW", 255, 255, 0},       {"BROWN", 128, 128, 0},
    {"CYAN", 0, 255, 255},     {"TEAL", 0, 128, 128},   {"PINK", 255, 0, 255},         {"PURPLE", 128, 0, 128},
};

// Red goes in the low byte, the COLORREF layout, so pure red is 0x0000FF and pure blue 0xFF0000.
inline uint32_t Rgb(unsigned r, unsigned g, unsigned b) {
    return (uint32_t)(r | (g << 8) | (b << 16));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Tries the whole text as a colour name, then as six hexadecimal digits. Unrecognized text gives
// 0, which is also the value of black.
uint32_t TextToColor(const char *text) {
    if (!text || !*text) return 0;
    for (const NamedColor &c : kColorNames)
        if (CompareNoCase(text, strlen(text), c.name, strlen(c.name)) == 0) return Rgb(c.r, c.g, c.b);

    char clean[260];
    CopyText(clean, sizeof(clean), text);
    TrimText(clean, nullptr, kTrimLeadingBlanks);
    TrimText(clean, nullptr, kTrimTrailingBlanks);
    // Anything from the first comma on is ignored.
    if (char *comma = strchr(clean, ',')) *comma = 0;
    char *out = clean;
    // Filters in place: `out` never runs ahead of `p`, so no character is overwritten before it is
    // read. Quotes, blanks and each "0x" are dropped.
    for (const char *p = clean; *p; p++) {
        if (*p == '"' || *p == '\'' || *p == ' ') continue;
        if (*p == '0' && (p[1] == 'x' || p[1] == 'X')) {
            p++;
            continue;
        }
        *out++ = *p;
    }
    *out = 0;
    const char *digits = clean[0] == '#' ? clean + 1 : clean;
    if (strlen(digits) != 6) return 0;
    int v[6];
    for (int i = 0; i < 6; i++)
        if ((v[i] = HexValue(digits[i])) < 0) return 0;
    // The digits are in red, green, blue order while red ends up lowest: "#FF8000" gives 0x0080FF.
    return Rgb((unsigned)(v[0] * 16 + v[1]), (unsigned)(v[2] * 16 + v[3]), (unsigned)(v[4] * 16 + v[5]));
}

size_t ColorToText(uint32_t color, char *out, size_t size, bool named) {
    int r = (int)(color & 0xFF), g = (int)((color >> 8) & 0xFF), b = (int)((color >> 16) & 0xFF);
    // Written in the digit order that TextToColor reads, so the two convert back and forth without
    // loss.
    if (!named) return FormatText(out, size, "#%02X%02X%02X", r, g, b);
    const char *name = "";
    // The first matching test wins, so the order matters: (200, 200, 200) also meets the White
    // test but is caught as Gray. A colour that fits no test, such as (100, 60, 0), gives an empty
    // name.
    if (r < 64 && g < 64 && b < 64)
        name = "Black";
    else if (r == g && g == b && r < 224)
        name = "Gray";
    else if (r >= 192 && g >= 192 && b >= 192)
        name = "White";
    else if (r >= 64 && r >= 2 * g - 3 && r >= 2 * b - 3)
        name = "Red";
    else if (g >= 2 * r - 3 && g >= 64 && g >= 2 * b - 3)
        name = "Green";
    else if (b >= 2 * r - 3 && b >= 2 * g - 3 && b >= 64)
        name = "Blue";
    else if (r >= 192 && g >= 192 && b <= 128)
        name = "Yellow";
    else if (r >= 128 && g >= 128 && b <= 128)
        name = "Brown";
    else if (r >= 128 && r == 128 && g >= 128 && b >= 128)
        name = "Cyan";
    else if (r < 128 && g >= 128 && b >= 128)
        name = "Cyan";
    else if (r >= 196 && r >= 2 * g - 3 && b >= 196)
        name = "Pink";
    else if (r >= 128 && r >= 2 * g - 3 && b >= 128)
        name = "Purple";
    return CopyText(out, size, name);
}

// Shifts by the key's character codes and wraps inside the range. `low` must be at least 1, since
// a resulting 0 would end the text, and `high` at most 255 to fit a byte.
void RangeShiftCipher(char *text, const char *key, bool decode, int low, int high) {
    if (!text || !key || !*key || high < low) return;
    int span = high - low + 1;
    size_t keyLength = strlen(key), k = 0;
    for (unsigned char *p = (unsigned char *)text; *p; p++) {
        int v = *p;
        // Bytes outside the range neither change nor use up a key character. Shifted bytes stay
        // inside it, so decoding skips the same bytes and keeps the key in step.
        if (v < low || v > high) continue;
        int shift = (unsigned char)key[k];
        k = (k + 1) % keyLength;
        v += decode ? -shift : shift;
        // The second modulo lifts negative remainders. In the range 65 to 90, 'Z' shifted by 66
        // gives 91 % 26 = 13, which is 'N'; decoding gives -53 % 26 = -1, lifted to 25, 'Z' again.
        v = low + ((v - low) % span + span) % span;
        *p = (unsigned char)v;
    }
}

// Applying the same key twice restores the bytes. A byte equal to its key character becomes 0, so
// the second pass needs the explicit length instead of the text length.
void XorWithKey(char *bytes, int length, const char *key) {
    if (!bytes || !key || !*key) return;
    if (length <= 0) length = (int)strlen(bytes);
    size_t keyLength = strlen(key);
    for (int i = 0; i < length; i++)
        bytes[i] = (char)(bytes[i] ^ key[(size_t)i % keyLength]);
}
