// Number, date-time and duration texts.
#include <gtest/gtest.h>
#include <windows.h>
#include <cmath>
#include <cstring>
#include <string>
#include "vars/Calendar.h"
#include "vars/Formatting.h"

namespace {

// Runs the formatting functions on tables of inputs and compares the text they write with literal
// expected strings. Small wrappers give a function a stack buffer and return its content as a
// string, so that a table loop can compare with EXPECT_EQ. Tests whose expected text depends on
// month names or separators ask EnglishLocale first and skip themselves elsewhere. The tests share
// no state and can run in any order.
std::string Number(double x, int digits) {
    char out[kNumberTextSize];
    FormatNumber(out, sizeof(out), x, digits);
    return out;
}

// Wraps FormatValueText. The field is far larger than the expected texts in these tables, so a
// mismatch comes from the formatting and not from a cut.
std::string Text(double x, const char* format) {
    char out[1024];
    FormatValueText(out, sizeof(out), x, format);
    return out;
}

// DurationText takes the value before the buffer, while the two functions wrapped above take the
// buffer first.
std::string Duration(int64_t ms) {
    char out[64];
    DurationText(ms, out, sizeof(out));
    return out;
}

// A month name alone is not enough: the tables also contain "1,234.50", so the decimal point and
// the thousands comma must both match. Months count from 1, which makes index 3 March.
bool EnglishLocale() {
    char name[64];
    LocaleDayMonthName(3, kMonthFull, name, sizeof(name));
    return strcmp(name, "March") == 0 && LocaleDecimalSeparator() == '.' && LocaleThousandsSeparator() == ',';
}

}  // namespace

// The digit count includes the integer part, even a lone zero: 2/3 at 15 digits leaves 14
// decimals, hence "0.66666666666667". For the same reason 1e-20 becomes "0", and 0.1 + 0.2, which
// is slightly above 0.3 in binary, loses its error in the fifteenth decimal. Negative zero prints
// without a sign.
TEST(FormatNumber, SignificantDigitsWithoutTrailingZeros) {
    struct Case {
        double x;
        int digits;
        const char* expected;
    } cases[] = {
        {0, 15, "0"},
        {-0.0, 15, "0"},
        {3.5, 15, "3.5"},
        {10, 15, "10"},
        {0.001234, 15, "0.001234"},
        {1e-20, 15, "0"},
        {-2.25, 15, "-2.25"},
        {123456789.123, 15, "123456789.123"},
        {1000000, 15, "1000000"},
        {2.0 / 3.0, 15, "0.66666666666667"},
        {5, 7, "5"},
        {1234567, 7, "1234567"},
        {0.1 + 0.2, 15, "0.3"},
        {-1e-3, 7, "-0.001"},
        {999999999999999.0, 15, "999999999999999"},
        {9999999.7, 7, "10000000"},  // rounding adds a digit before the point
        {1.5, 1, "1.5"},             // fewer than two digits count as two
    };
    for (const Case& c : cases) EXPECT_EQ(Number(c.x, c.digits), c.expected) << c.x << " at " << c.digits;
}

// 123456789 has nine integer digits and seven are allowed, so it turns into one digit plus six
// decimals, rounded to 1.234568e+08. By contrast 9999999.7 at seven digits stays in plain form in
// the table above, although rounding gives it an eighth digit.
TEST(FormatNumber, ExponentialFormWhenTheIntegerPartIsTooLong) {
    // The exponent's width follows the C library (two or three digits).
    std::string big = Number(1e20, 15);
    EXPECT_TRUE(big == "1.00000000000000e+20" || big == "1.00000000000000e+020") << big;
    std::string counter = Number(123456789, 7);
    EXPECT_TRUE(counter == "1.234568e+08" || counter == "1.234568e+008") << counter;
    std::string negative = Number(-3e300, 15);
    // Seventeen characters are the sign, one digit, the point and fourteen decimals. The
    // comparison stops before the exponent, whose width may vary.
    EXPECT_EQ(negative.substr(0, 17), "-3.00000000000000") << negative;
    EXPECT_LE(negative.size(), 30u);
}

TEST(FormatNumber, NonFiniteValuesAndSmallFields) {
    EXPECT_EQ(Number(INFINITY, 15), "inf");
    EXPECT_EQ(Number(-INFINITY, 15), "-inf");
    EXPECT_EQ(Number(NAN, 15), "nan");
    char small[4];
    // The return value is the number of characters that were stored, not the length the full
    // number would need. Four bytes hold "123" and the terminator.
    EXPECT_EQ(FormatNumber(small, sizeof(small), 12345, 15), 3u);
    EXPECT_STREQ(small, "123");
}

// The third column is the least number of decimals to keep or to add: "7" with 2 becomes "7.00",
// while "7.10" with 1 loses one zero. Without a point nothing is stripped, so "100" keeps its
// zeros. A text can also grow, as ".500" gains a zero in front.
TEST(StripTrailingZeros, ZerosPointsAndForcedDecimals) {
    struct Case {
        const char* text;
        int decimals;
        const char* expected;
    } cases[] = {
        {"2.5000", 0, "2.5"}, {"3.000", 0, "3"},    {".500", 0, "0.5"},  {"100", 0, "100"},
        {"-0.250", 0, "-0.25"}, {"7", 2, "7.00"},   {"7.5", 3, "7.500"}, {"7.10", 1, "7.1"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        char text[32];
        // The function edits its argument in place, so the literal is copied into a writable field
        // with room for added zeros.
        strcpy(text, c.text);
        StripTrailingZeros(text, sizeof(text), c.decimals);
        EXPECT_STREQ(text, c.expected) << c.text << " with " << c.decimals;
    }
    // Six decimals are asked for, but five bytes leave room for "7.", two zeros and the
    // terminator.
    char tight[5] = "7";
    StripTrailingZeros(tight, sizeof(tight), 6);  // never writes past the field
    EXPECT_STREQ(tight, "7.00");
}

// Milliseconds are cut to whole seconds, so 1999 is still "1 second", and negative values read
// like zero. From 60 seconds on the text is a clock. Exactly 24 hours stays "24:00:00"; the day
// part appears one second later. 90061000 ms is one day plus 3661 seconds, which gives "1 Day +
// 1:01:01".
TEST(DurationText, Ranges) {
    struct Case {
        int64_t ms;
        const char* expected;
    } cases[] = {
        {0, "less than 1 second"},
        {-5, "less than 1 second"},
        {999, "less than 1 second"},
        {1000, "1 second"},
        {1999, "1 second"},
        {2000, "2 seconds"},
        {59999, "59 seconds"},
        {60000, "1:00"},
        {61000, "1:01"},
        {3599000, "59:59"},
        {3600000, "1:00:00"},
        {86400000, "24:00:00"},
        {86401000, "1 Day + 0:00:01"},
        {90061000, "1 Day + 1:01:01"},
        {2 * 86400000LL + 5000, "2 Days + 0:00:05"},
    };
    for (const Case& c : cases) EXPECT_EQ(Duration(c.ms), c.expected) << c.ms;
}

// Weekday 1 is Monday and day 1 is 1 January. In the last row the year starts on a Wednesday; day
// 365 is 52 full weeks later and so a Wednesday too. Its week has its Thursday in the next year,
// which makes it week 1 there.
TEST(WeekNumber, FirstOfJanuaryRules) {
    struct Case {
        int jan1Weekday, dayOfYear, expected;
    } cases[] = {
        {1, 1, 1},    // 1 January on a Monday is in week 1
        {1, 7, 1},    // ... and so is the Sunday after it
        {1, 8, 2},    // the next Monday starts week 2
        {4, 1, 1},    // a Thursday start still counts as week 1
        {4, 5, 2},    // the Monday after it is week 2
        {5, 4, 1},    // a Friday start: the first Monday (4 January) is week 1
        {5, 11, 2},
        {1, 364, 52},
        {3, 365, 1},  // 31 December of a year starting on Wednesday belongs to week 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(WeekNumberOf(c.jan1Weekday, c.dayOfYear), c.expected) << c.jan1Weekday << "/" << c.dayOfYear;
    // WeekNumber takes no date, so its result varies with the day of the run and can be checked
    // for its range alone.
    int today = WeekNumber();
    EXPECT_GE(today, 0);
    EXPECT_LE(today, 53);
}

// The whole part of the value is a day serial and the fraction is the time: 39887 is 15 March 2009
// and .75 is 18:00. The token mm is a month or minutes depending on its neighbours. Time is
// rounded before it is split: 39887.999999999 reaches midnight and must also move the day from 15
// to 16.
TEST(FormatValueText, DateTimeFormats) {
    if (!EnglishLocale()) GTEST_SKIP() << "needs an English user locale";
    struct Case {
        double x;
        const char* format;
        const char* expected;
    } cases[] = {
        {39887.75, "dd/mm/yyyy hh:mm", "15/03/2009 18:00"},
        {39887.75, "mmmm d, yyyy", "March 15, 2009"},
        {39887.75, "h:mm AM/PM", "6:00 PM"},
        {39887.75, "dddd, mmm dd", "Sunday, Mar 15"},
        {39887.75, "ddd d/m/yy", "Sun 15/3/09"},
        {39887.75, "yyyy-mm-dd", "2009-03-15"},
        {39887.75, "mm/yyyy", "03/2009"},  // month and year, not minutes
        {39813.5, "MMMM dddd", "December Wednesday"},
        {60, "d mmmm yyyy", "29 February 1900"},  // the day spreadsheets count in 1900
        {61, "ddd d mmm", "Thu 1 Mar"},
        {0.5, "hh:mm:ss", "12:00:00"},
        {0.5, "h AM/PM", "12 PM"},
        {0.0, "h AM/PM", "12 AM"},                 // midnight on the 12-hour clock
        {0.75 + 61.0 / 86400, "h:m:s", "18:1:1"},   // minutes without a leading zero next to colons
        {0.25 + 125.0 / 86400, "mm ss", "02 05"},   // minutes before seconds
        {0.25 + 125.0 / 86400, "hh mm", "06 02"},   // a format without a date shows minutes
        {0.9999999, "hh:mm", "00:00"},              // rounds up to the next midnight, never 24:00
        {39887.999999999, "dd hh:mm", "16 00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.x, c.format), c.expected) << c.x << " " << c.format;
}

// 0.25 has no whole days, so the date tokens fall back to the current local date while the
// fraction still gives 06:00.
TEST(FormatValueText, MissingDatePartsAreToday) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char expected[32];
    snprintf(expected, sizeof(expected), "%04d-%02d-%02d 06:00", now.wYear, now.wMonth, now.wDay);
    std::string got = Text(0.25, "yyyy-mm-dd hh:mm");
    if (got != expected) {  // the day may have changed between the two readings
        // The formatted text is kept and the expectation is rebuilt: if midnight passed in
        // between, the second reading has the date the formatter saw.
        GetLocalTime(&now);
        snprintf(expected, sizeof(expected), "%04d-%02d-%02d 06:00", now.wYear, now.wMonth, now.wDay);
    }
    EXPECT_EQ(got, expected);
}

// A 0 in the format forces a digit and # does not, so 0.5 is ".50" with "#.00". Parentheses
// replace the minus sign: -7 with "(0)" is "(7)". The value 1.005 is stored slightly below its
// decimal form and must still round to 1.01, so rounding has to work on the decimal value rather
// than on the raw binary one.
TEST(FormatValueText, NumberFormats) {
    if (!EnglishLocale()) GTEST_SKIP() << "needs an English user locale";
    struct Case {
        double x;
        const char* format;
        const char* expected;
    } cases[] = {
        {1234.5, "#,##0.00", "1,234.50"},    {1234.567, "#,##0.00", "1,234.57"},
        {1234.567, "@", "1234.567"},         {0.25, "0.0", "0.3"},
        {0.5, "#.00", ".50"},                {-0.5, "#.00", "-.50"},
        {5, "$0.00", "$5.00"},               {-7, "(0)", "(7)"},
        {-1234, "(#,##0)", "(1,234)"},       {-100000, "#,##0", "-100,000"},
        {1234567.891, "#,##0", "1,234,568"}, {999, "#,##0", "999"},
        {1.5, "#00.00", "01.50"},            {42, "0", "42"},
        {3, "0.", "3."},                     {1234, "", "1234"},
        {2.5, "0", "3"},                     {-2.5, "0", "-3"},  // halves round away from zero
        {1.005, "0.00", "1.01"},             {-1.005, "0.00", "-1.01"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.x, c.format), c.expected) << c.x << " " << c.format;
}

// Returns the number of separators removed, which is why the grouping rows expect 0 although they
// insert commas. Going to plain form, a comma is dropped where it really groups digits: "1,23" has
// two digits behind it and ",123" none in front, so both stay.
TEST(LocaleNumberText, SeparatorsBothWays) {
    if (!EnglishLocale()) GTEST_SKIP() << "needs an English user locale";
    struct Case {
        const char* text;
        int mode;
        const char* expected;
        int removed;
    } cases[] = {
        {"1,234.50", kLocaleToPlain, "1234.50", 1},
        {"1,234,567", kLocaleToPlain, "1234567", 2},
        {"a,b", kLocaleToPlain, "a,b", 0},
        {",123", kLocaleToPlain, ",123", 0},
        {"1,23", kLocaleToPlain, "1,23", 0},
        {"1234567.25", kLocaleGrouping, "1,234,567.25", 0},
        {"-123456", kLocaleGrouping, "-123,456", 0},
        {"-123", kLocaleGrouping, "-123", 0},
        {"123", kLocaleGrouping, "123", 0},
        {"1,234", kLocaleGrouping, "1,234", 0},  // an existing separator stays single
        {"$1234", kLocaleGrouping, "$1,234", 0},
        {"12.5", kPlainToLocale, "12.5", 0},
    };
    for (const Case& c : cases) {
        // Grouping lengthens the text in place, for example by two commas for "1234567.25", so the
        // field must be larger than the input.
        char text[64];
        strcpy(text, c.text);
        EXPECT_EQ(LocaleNumberText(text, sizeof(text), c.mode), c.removed) << c.text;
        EXPECT_STREQ(text, c.expected) << c.text << " mode " << c.mode;
    }
}

// Days run from 0 for Sunday to 6, months from 1 to 12. An index outside its range gives an empty
// name.
TEST(LocaleNames, DaysMonthsAndDateOrder) {
    if (!EnglishLocale()) GTEST_SKIP() << "needs an English user locale";
    struct Case {
        int index, kind;
        const char* expected;
    } cases[] = {
        {0, kDayFull, "Sunday"},     {6, kDayShort, "Sat"},       {1, kMonthFull, "January"},
        {12, kMonthShort, "Dec"},    {13, kMonthFull, ""},        {7, kDayFull, ""},
        {0, kMonthFull, ""},         {-1, kDayShort, ""},
    };
    for (const Case& c : cases) {
        // The field starts as "x", so a row expecting "" passes only if the function really clears
        // it.
        char name[32] = "x";
        LocaleDayMonthName(c.index, c.kind, name, sizeof(name));
        EXPECT_STREQ(name, c.expected) << c.index << "/" << c.kind;
    }
    // Whatever the short date format, the three parts take three different places.
    int year = LocaleDateOrder(1), month = LocaleDateOrder(2), day = LocaleDateOrder(3);
    EXPECT_GE(year, 1);
    EXPECT_GE(month, 1);
    EXPECT_GE(day, 1);
    EXPECT_NE(year, month);
    EXPECT_NE(month, day);
    EXPECT_NE(year, day);
    // Parts 1, 2 and 3 are year, month and day; another number has no place and gives 0.
    EXPECT_EQ(LocaleDateOrder(4), 0);
}

// A value text that is not empty replaces x: the row with 99 and "abc" prints 0.00, and
// "1000+234.5" is calculated first. With an empty value text x is used. A pattern ending in a
// point drops it here, so 0.5 with "0." is "1", while FormatValueText keeps it and prints 3 as
// "3.".
TEST(FormatNumberPattern, PatternsOnNumbersAndFormulaValues) {
    if (!EnglishLocale()) GTEST_SKIP() << "needs an English user locale";
    struct Case {
        double x;
        const char* valueText;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {0, "1234.5", "#,##0.00", "1,234.50"},
        {0, "1000+234.5", "#,##0.00", "1,234.50"},  // the value text is a formula
        {5, "", "$0.0", "$5.0"},
        {-7, "", "(0)", "(7)"},
        {3.14159, "", "#.##", "3.14"},
        {1234567, "", "#,###", "1,234,567"},
        {-1234.5, "", "(#,##0.00)", "(1,234.50)"},
        {2, "", "000", "002"},
        {-2.5, "", "0", "-3"},
        {0.5, "", "0.", "1"},
        {99, "abc", "0.00", "0.00"},  // a value text that is no number gives its first integer
    };
    for (const Case& c : cases) {
        char out[64];
        FormatNumberPattern(c.x, c.valueText, c.pattern, out, sizeof(out));
        EXPECT_STREQ(out, c.expected) << c.x << " '" << c.valueText << "' " << c.pattern;
    }
}
