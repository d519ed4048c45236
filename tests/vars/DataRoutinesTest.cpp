// Shared data routines: date arithmetic, random integers, CRC-32, 64-bit numbers, sorting,
// counting, padding, title case, colour texts and the key ciphers.
#include "vars/DataRoutines.h"
#include "text/TextToolkit.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

namespace {

// The fields are stored as given, with no range check, so a month of 13 or a day of 40 can be
// built for the rejection test. Weekday and milliseconds stay 0.
SYSTEMTIME Time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    SYSTEMTIME t = {};
    t.wYear = (WORD)year, t.wMonth = (WORD)month, t.wDay = (WORD)day;
    t.wHour = (WORD)hour, t.wMinute = (WORD)minute, t.wSecond = (WORD)second;
    return t;
}

// Leaves out weekday and milliseconds, so a comparison through this text can't notice them; the
// weekday gets its own check.
std::string DateText(const SYSTEMTIME &t) {
    char text[64];
    FormatText(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond);
    return text;
}

// Months and years move the calendar field and then pull the day back to one that exists, so 29
// February 2024 plus one year is 28 February 2025, while plus four years keeps the 29th. Smaller
// units carry upwards: 23:30 plus one hour is 00:30 on the next day.
TEST(DataRoutines, AddToDateCarriesMonthsAndKeepsDaysValid) {
    struct Case {
        SYSTEMTIME from;
        int unit, count;
        const char *expected;
    } cases[] = {
        {Time(2020, 12, 15), kUnitMonth, 12, "2021-12-15 00:00:00"},
        {Time(2021, 1, 15), kUnitMonth, -1, "2020-12-15 00:00:00"},
        {Time(2021, 1, 31), kUnitMonth, 1, "2021-02-28 00:00:00"}, // no 31 February: last day
        {Time(2024, 2, 29), kUnitYear, 1, "2025-02-28 00:00:00"},
        {Time(2024, 2, 29), kUnitYear, 4, "2028-02-29 00:00:00"},
        {Time(2021, 3, 1, 23, 30), kUnitHour, 1, "2021-03-02 00:30:00"},
        {Time(2021, 3, 1), kUnitDay, -1, "2021-02-28 00:00:00"},
        {Time(2021, 3, 1, 0, 0, 59), kUnitSecond, 2, "2021-03-01 00:01:01"},
        {Time(2021, 3, 1), kUnitMinute, 90, "2021-03-01 01:30:00"},
    };
    for (const Case &c : cases) {
        SYSTEMTIME out = {};
        ASSERT_EQ(1, AddToDate(&c.from, &out, c.unit, c.count)) << c.expected;
        EXPECT_EQ(c.expected, DateText(out));
    }
    // The weekday is filled in: 15 December 2021 was a Wednesday.
    SYSTEMTIME out = {};
    SYSTEMTIME from = Time(2020, 12, 15);
    AddToDate(&from, &out, kUnitMonth, 12);
    // wDayOfWeek counts from Sunday as 0, so Wednesday is 3. The source date leaves the field 0,
    // which means the 3 has to come from the calculation.
    EXPECT_EQ(3, out.wDayOfWeek);
}

// A unit it doesn't handle, a null source or an impossible date returns 0. The destination is
// shared by the four calls and compared once at the end, so a write by one of them would show
// there.
TEST(DataRoutines, AddToDateLeavesTheDestinationAloneWhenItCannot) {
    SYSTEMTIME from = Time(2021, 5, 5), out = Time(1999, 9, 9);
    EXPECT_EQ(0, AddToDate(&from, &out, kUnitMillisecond, 5));
    EXPECT_EQ(0, AddToDate(&from, &out, -1, 5));
    EXPECT_EQ(0, AddToDate(nullptr, &out, kUnitDay, 5));
    SYSTEMTIME invalid = Time(2021, 13, 40);
    EXPECT_EQ(0, AddToDate(&invalid, &out, kUnitDay, 1));
    EXPECT_EQ("1999-09-09 00:00:00", DateText(out));
}

// With a real unit the result is b minus a, so a later b is positive. With unit -1 it is a plain
// comparison with the opposite sense: -1 when a is earlier, 1 when it is later, 0 when equal. From
// 1 June 2020 to 31 May 2021 is one year, because the year number changed, although twelve months
// have not passed.
TEST(DataRoutines, DateDifferenceCountsUnitBoundaries) {
    struct Case {
        SYSTEMTIME a, b;
        int unit, expected;
    } cases[] = {
        {Time(2021, 3, 1, 23), Time(2021, 3, 2, 1), kUnitDay, 1}, // both cut to whole days first
        {Time(2021, 3, 2, 1), Time(2021, 3, 1, 23), kUnitDay, -1},
        {Time(2021, 3, 1, 0), Time(2021, 3, 1, 23, 59), kUnitDay, 0},
        {Time(2021, 3, 1, 10), Time(2021, 3, 1, 12, 30), kUnitHour, 2},
        {Time(2021, 3, 1, 10, 0, 0), Time(2021, 3, 1, 10, 1, 30), kUnitSecond, 90},
        {Time(2021, 1, 31), Time(2021, 2, 1), kUnitMonth, 1},
        {Time(2021, 2, 1), Time(2021, 3, 1), kUnitMonth, 1}, // a 28-day month is still a month
        {Time(2020, 6, 1), Time(2021, 5, 31), kUnitYear, 1},
        {Time(2023, 6, 1), Time(2024, 6, 1), kUnitYear, 1},
        {Time(2020, 1, 1), Time(2020, 1, 2), -1, -1},
        {Time(2020, 1, 2), Time(2020, 1, 1), -1, 1},
        {Time(2020, 1, 2), Time(2020, 1, 2), -1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, DateDifference(&c.a, &c.b, c.unit)) << DateText(c.a) << " to " << DateText(c.b);
}

// Both limits belong to the range and may be given in either order. For a small range 4000 draws
// make missing an end practically impossible: for 1 to 6 the chance is (5/6)^4000.
TEST(DataRoutines, RandomInRangeStaysInsideAndReachesBothEnds) {
    struct Case {
        int low, high;
    } cases[] = {{1, 6}, {6, 1}, {-3, 3}, {5, 5}, {0, 100000}};
    for (const Case &c : cases) {
        // The case {6, 1} has its limits reversed, so the expected bounds are put in order here
        // before comparing.
        int lo = c.low < c.high ? c.low : c.high, hi = c.low < c.high ? c.high : c.low;
        bool sawLow = false, sawHigh = false, sawAboveShortRange = false;
        for (int i = 0; i < 4000; i++) {
            int v = RandomInRange(c.low, c.high);
            ASSERT_GE(v, lo);
            ASSERT_LE(v, hi);
            sawLow |= v == lo;
            sawHigh |= v == hi;
            sawAboveShortRange |= v > 32767;
        }
        // In 0 to 100000 a given end may well be missed in 4000 draws, so the wide case asks for a
        // value above 32767 instead, which an even spread gives about two times in three.
        if (hi - lo < 100) {
            EXPECT_TRUE(sawLow && sawHigh) << c.low << ".." << c.high;
        } else {
            EXPECT_TRUE(sawAboveShortRange) << "a wide range is covered beyond one 15-bit draw";
        }
    }
}

// 0xCBF43926 is the well-known check value of CRC-32 for the digits 1 to 9. Passing the CRC of
// "12345" as the third argument continues the sum, so data read in blocks gives the same result as
// one call over the whole.
TEST(DataRoutines, Crc32OfKnownTextsAndInBlocks) {
    EXPECT_EQ(0xCBF43926u, Crc32("123456789", 9));
    EXPECT_EQ(0x414FA339u, Crc32("The quick brown fox jumps over the lazy dog", 43));
    EXPECT_EQ(0u, Crc32("", 0));
    uint32_t first = Crc32("12345", 5);
    EXPECT_EQ(0xCBF43926u, Crc32("6789", 4, first));
}

// Reading skips leading blanks and stops at the first character that isn't a digit. Text without
// digits gives 0, so a caller can't tell it from a real zero. Too many digits stop at the limit
// instead of wrapping round.
TEST(DataRoutines, ParseInt64ReadsSignsAndSaturates) {
    EXPECT_EQ(12345678901234LL, ParseInt64("  12345678901234xyz"));
    EXPECT_EQ(-42, ParseInt64("\t-42"));
    EXPECT_EQ(7, ParseInt64("+7"));
    EXPECT_EQ(0, ParseInt64("abc"));
    EXPECT_EQ(INT64_MAX, ParseInt64("99999999999999999999999"));
    EXPECT_EQ(INT64_MIN, ParseInt64("-9223372036854775808"));
}

// The sort takes the address of the buffer pointer because it may have to replace the block with a
// larger one. The text is therefore read, and the block freed, through the same variable after the
// call, and the result is copied out before the free.
std::string Sorted(int order, const char *text, const char *delimiter, bool lineBreaks = false, int *count = nullptr) {
    char *buffer = ResizeBuffer(nullptr, 4096);
    CopyText(buffer, 4096, text);
    int n = SortDelimitedList(order, &buffer, delimiter, lineBreaks);
    if (count) *count = n;
    std::string result = buffer;
    FreeBuffer(buffer);
    return result;
}

// Equal lengths in short-first order are settled by the text: "aa" comes before "bb" although it
// stood later in the list. A text without the delimiter is left alone and counts 0 items, not 1.
// The delimiter may be longer than one character.
TEST(DataRoutines, SortDelimitedListInEachOrder) {
    struct Case {
        int order;
        const char *text;
        const char *delimiter;
        const char *expected;
        int count;
    } cases[] = {
        {kSortAscending, "pear;Apple;banana", ";", "Apple;banana;pear", 3},
        {kSortDescending, "pear;Apple;banana", ";", "pear;banana;Apple", 3},
        {kSortShortFirst, "ccc;a;bb", ";", "a;bb;ccc", 3},
        {kSortShortFirst, "bb;ccc;aa;a", ";", "a;aa;bb;ccc", 4},
        {kSortLongFirst, "bb;a;ccc;aa", ";", "ccc;bb;aa;a", 4},
        {kSortAscending, "c,,b,a,", ",", "a,b,c,", 3}, // empty items dropped, trailing delimiter kept
        {kSortAscending, "c||b||a", "||", "a||b||c", 3},
        {kSortAscending, "no delimiter here", ";", "no delimiter here", 0},
    };
    for (const Case &c : cases) {
        int count = -1;
        EXPECT_EQ(c.expected, Sorted(c.order, c.text, c.delimiter, false, &count)) << c.text;
        EXPECT_EQ(c.count, count) << c.text;
    }
}

// The input is 1500 items of 2 characters, 3000 in all, and fits the 4096-byte buffer. A line
// break after each delimiter makes 4 characters per item, 6000 in all, so the sort must enlarge
// the buffer. Duplicates are kept, as the count shows.
TEST(DataRoutines, SortDelimitedListWithLineBreaksGrowsTheBuffer) {
    std::string items;
    for (int i = 0; i < 1500; i++)
        items += (i % 2 ? "b;" : "a;");
    int count = 0;
    std::string sorted = Sorted(kSortAscending, items.c_str(), ";", true, &count);
    EXPECT_EQ(1500, count);
    EXPECT_EQ(1500u * 4, sorted.size());
    EXPECT_EQ("a;\r\na;\r\n", sorted.substr(0, 8));
    EXPECT_EQ("b;\r\n", sorted.substr(sorted.size() - 4));
}

TEST(DataRoutines, SortTextArrayAndFixedRecords) {
    const char *words[] = {"delta", "Bravo", "alpha", "charlie"};
    // The entries point at string literals, so the sort must move the pointers and leave the
    // characters alone. "alpha" before "Bravo" shows that case is ignored; by byte value the
    // capital would come first.
    char *texts[4];
    for (int i = 0; i < 4; i++)
        texts[i] = const_cast<char *>(words[i]);
    EXPECT_EQ(4, SortTextArray(kSortAscending, texts, 4));
    EXPECT_STREQ("alpha", texts[0]);
    EXPECT_STREQ("Bravo", texts[1]);
    EXPECT_STREQ("delta", texts[3]);
    // The other three words all have five letters, so just the first place is checked.
    SortTextArray(kSortLongFirst, texts, 4);
    EXPECT_STREQ("charlie", texts[0]);

    // The first argument selects descending order, the last two are the number of records and the
    // size of each. Seven records of one byte leave the terminator out of the sort, so the array
    // is still a string.
    char letters[] = "sorting";
    SortFixedRecords(false, letters, 7, 1);
    EXPECT_STREQ("ginorst", letters);
    SortFixedRecords(true, letters, 7, 1);
    EXPECT_STREQ("tsronig", letters);

    // Three records of three bytes move as whole blocks: the digit stays with its letters.
    char records[] = "cc1aa2bb3";
    SortFixedRecords(false, records, 3, 3);
    EXPECT_STREQ("aa2bb3cc1", records);
    SortFixedRecords(true, records, 3, 3);
    EXPECT_STREQ("cc1bb3aa2", records);
}

// Lengths are passed in, so zero bytes are ordinary data in both text and pattern. After a match
// the scan goes on behind it, which makes "aa" occur twice in "aaaa", not three times. An empty
// pattern counts 0.
TEST(DataRoutines, CountMatchesWithAndWithoutCase) {
    const char text[] = "abcABCabc";
    EXPECT_EQ(2, CountMatches(text, 9, "abc", 3, true));
    EXPECT_EQ(3, CountMatches(text, 9, "abc", 3, false));
    EXPECT_EQ(2, CountMatches("aaaa", 4, "aa", 2, true)); // non-overlapping
    const char bytes[] = {'x', 0, 'y', 'x', 0, 'y'};
    const char pattern[] = {'x', 0};
    EXPECT_EQ(2, CountMatches(bytes, 6, pattern, 2, true));
    EXPECT_EQ(0, CountMatches(text, 9, "", 0, true));
}

// Side 1 pads on the left, side 0 on the right. The fill repeats from its first character and may
// be cut: "ab" to width 7 needs five characters, "xyxyx". A text already wide enough is not
// shortened, and an empty fill changes nothing.
TEST(DataRoutines, PadToWidthOnEitherSide) {
    struct Case {
        const char *text;
        const char *fill;
        int width, side;
        const char *expected;
    } cases[] = {
        {"42", "0", 5, 1, "00042"},  {"42", "0", 5, 0, "42000"},      {"ab", "xy", 7, 0, "abxyxyx"},
        {"ab", "xy", 5, 1, "xyxab"}, {"abcdef", "-", 3, 0, "abcdef"}, {"ab", "", 5, 0, "ab"},
        {"ab", "-", 0, 0, "ab"},
    };
    for (const Case &c : cases) {
        char text[32];
        CopyText(text, sizeof(text), c.text);
        PadToWidth(text, sizeof(text), c.fill, c.width, c.side);
        EXPECT_STREQ(c.expected, text) << c.text << " " << c.width;
    }
    // The buffer size wins over the width: 6 bytes hold 5 characters and the terminator, so three
    // stars are added, not 48.
    char small[6] = "ab";
    PadToWidth(small, sizeof(small), "*", 50, 0);
    EXPECT_STREQ("ab***", small);
}

// A word starts at the beginning or after a space, tab or line feed; a hyphen doesn't start one,
// so "line" stays small. Other letters are lowered and the separators are kept.
TEST(DataRoutines, TitleCaseWords) {
    char text[] = "hELLO wide\tWORLD\nnew-line";
    TitleCaseWords(text);
    EXPECT_STREQ("Hello Wide\tWorld\nNew-line", text);
}

// Names ignore case, and hexadecimal needs six digits with an optional # or 0x. Whatever can't be
// read gives 0, the same value as black, so callers can't detect a failure from the result.
TEST(DataRoutines, ColoursFromText) {
    struct Case {
        const char *text;
        unsigned r, g, b;
    } cases[] = {
        {"lt gray", 192, 192, 192},
        {"LIGHT GRAY", 192, 192, 192},
        {"Dk Gray", 64, 64, 64},
        {"red", 255, 0, 0},
        {"Brown", 128, 128, 0},
        {"teal", 0, 128, 128},
        {"", 0, 0, 0},
        {"#FF0000", 255, 0, 0},
        {"0x00FF80", 0, 255, 128},
        {" \"1a2B3c\" ", 0x1A, 0x2B, 0x3C},
        {"#102030, more", 0x10, 0x20, 0x30},
        {"12345", 0, 0, 0},
        {"#GG0000", 0, 0, 0},
        {"mauve", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Red sits in the lowest byte, as in a Windows COLORREF, although the text writes it
        // first.
        uint32_t color = TextToColor(c.text);
        EXPECT_EQ(c.r, color & 0xFF) << c.text;
        EXPECT_EQ(c.g, (color >> 8) & 0xFF) << c.text;
        EXPECT_EQ(c.b, (color >> 16) & 0xFF) << c.text;
    }
}

TEST(DataRoutines, ColoursToText) {
    auto rgb = [](unsigned r, unsigned g, unsigned b) { return (uint32_t)(r | (g << 8) | (b << 16)); };
    // The value here is 0x0110FF, while the text puts red first: "#FF1001".
    char text[32];
    ColorToText(rgb(255, 16, 1), text, sizeof(text), false);
    EXPECT_STREQ("#FF1001", text);
    // With the last argument true the colour is reduced to a near name, which loses detail: (200,
    // 30, 40) becomes "Red", and "red" reads back as (255, 0, 0).
    struct Case {
        uint32_t color;
        const char *name;
    } cases[] = {
        {rgb(200, 30, 40), "Red"},      {rgb(10, 20, 30), "Black"},   {rgb(128, 128, 128), "Gray"},
        {rgb(230, 230, 230), "White"},  {rgb(20, 200, 30), "Green"},  {rgb(20, 30, 200), "Blue"},
        {rgb(200, 200, 100), "Yellow"}, {rgb(150, 140, 60), "Brown"}, {rgb(60, 200, 200), "Cyan"},
        {rgb(128, 200, 200), "Cyan"},   {rgb(200, 60, 200), "Pink"},  {rgb(150, 60, 150), "Purple"},
    };
    for (const Case &c : cases) {
        ColorToText(c.color, text, sizeof(text), true);
        EXPECT_STREQ(c.name, text) << std::hex << c.color;
    }
    // Both ways: a colour written without names reads back as itself.
    uint32_t color = rgb(0x12, 0xAB, 0xEF);
    ColorToText(color, text, sizeof(text), false);
    EXPECT_EQ(color, TextToColor(text));
}

// Each byte in 32 to 127 moves forward by its key byte and wraps within those 96 values, so 0x7F
// plus 1 is a space. Decoding with the same key and limits restores the text.
TEST(DataRoutines, RangeShiftCipherRoundTrips) {
    const char *texts[] = {"Hello, World! ~{}", "tab\there\r\n\x7F", "z"};
    // The byte 0xF0 is 240, larger than the 96 values of the range and negative as a signed char,
    // so it tries the wrapping harder than the letters do.
    const char *keys[] = {"k", "secret key", "\xF0\x01"};
    for (const char *original : texts)
        for (const char *key : keys) {
            char text[64];
            CopyText(text, sizeof(text), original);
            RangeShiftCipher(text, key, false, 32, 127);
            for (const char *p = text, *q = original; *p; p++, q++) {
                bool inside = (unsigned char)*q >= 32 && (unsigned char)*q <= 127;
                if (inside)
                    EXPECT_TRUE((unsigned char)*p >= 32 && (unsigned char)*p <= 127);
                else
                    EXPECT_EQ(*q, *p); // bytes outside the range stay
            }
            RangeShiftCipher(text, key, true, 32, 127);
            EXPECT_STREQ(original, text) << key;
        }
    char text[] = "abc";
    RangeShiftCipher(text, "\x01", false, 32, 127);
    EXPECT_STREQ("bcd", text);
    char wrap[] = "\x7F";
    RangeShiftCipher(wrap, "\x01", false, 32, 127);
    EXPECT_STREQ(" ", wrap);
    // Bytes outside the range do not use up key characters.
    char skip[] = "a\tb";
    // 'a' moves by 1 and 'b' by 2. If the tab used up a key character, 'b' would move by 1 and
    // become 'c'.
    RangeShiftCipher(skip, "\x01\x02", false, 32, 127);
    EXPECT_STREQ("b\td", skip);
}

// Length 0 means that the text is measured as a string; an empty key leaves it unchanged.
TEST(DataRoutines, XorWithKeyRoundTripsAndKeepsZeroBytes) {
    char text[] = "ABCD";
    XorWithKey(text, 0, "A");
    const char expected[] = {0, 3, 2, 5};
    EXPECT_EQ(0, memcmp(text, expected, 4));
    // 'A' xor 'A' is 0, so the coded text now starts with a zero byte and would measure as empty.
    // The way back has to pass the length 4.
    XorWithKey(text, 4, "A");
    EXPECT_STREQ("ABCD", text);
    char other[] = "secret";
    XorWithKey(other, 0, "");
    EXPECT_STREQ("secret", other);
}

} // namespace
