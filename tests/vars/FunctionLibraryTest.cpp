// Formula function library: day serials and date readers, rounding, text functions, number
// words, hexadecimal text, and the functions that reach windows, files and the shell.
#include "vars/FunctionLibrary.h"
#include "TestSupport.h"
#include "text/TextToolkit.h"
#include "vars/Formatting.h"
#include "vars/Formula.h"
#include "system/MiscActions.h"
#include "vars/SystemFunctions.h"
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <windows.h>

namespace {

// Checks the function library mostly through whole formulas: Eval returns number and text,
// ExpectNumbers compares the number and ExpectTexts the text. Date, time and word helpers are also
// called directly where a formula would hide their separate outputs. The system tests act on real
// windows, files and processes and compare with what the Windows API reports. Message box tests
// need a second thread, because the box blocks the thread that evaluates the formula.
struct Result {
    double number;
    std::string text;
};

// The buffer must hold the 4000-character result of the substitution test without cutting it.
Result Eval(const std::string &formula) {
    char text[8192];
    double number = EvaluateFormula(formula.c_str(), text, sizeof(text));
    return {number, text};
}

// Adds the quotes without escaping, so the text itself must not contain a double quote.
std::string Quoted(const std::string &text) {
    return "\"" + text + "\"";
}

struct TextCase {
    const char *formula;
    const char *expected;
};
struct NumberCase {
    const char *formula;
    double expected;
};

// The number is ignored here; a row that matters in both ways needs its own check.
void ExpectTexts(const TextCase *cases, size_t count) {
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(cases[i].expected, Eval(cases[i].formula).text) << cases[i].formula;
}

// The text goes into the failure message alone, where a formula error becomes readable. For times,
// which are fractions of a day, the default tolerance is below a tenth of a millisecond.
void ExpectNumbers(const NumberCase *cases, size_t count, double tolerance = 1e-9) {
    for (size_t i = 0; i < count; i++) {
        Result r = Eval(cases[i].formula);
        EXPECT_NEAR(cases[i].expected, r.number, tolerance) << cases[i].formula << " -> " << r.text;
    }
}

// Serial 1 is 1 January 1900. January and February give 59 days, and serial 60 is a 29 February
// that the real calendar did not have. 1 March 1900 is therefore 61, and later serials are one
// higher than a true day count.
TEST(DaySerials, AnchorsAroundTheSpreadsheetLeapDay) {
    struct Case {
        int year, month, day, serial;
    } cases[] = {
        {1900, 1, 1, 1},      {1900, 2, 28, 59},    {1900, 2, 29, 60},   {1900, 3, 1, 61},
        {2009, 3, 15, 39887}, {2023, 3, 15, 45000}, {2010, 1, 1, 40179}, {1999, 1, 1, 36161},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.serial, DateSerial(c.year, c.month, c.day)) << c.year << "-" << c.month << "-" << c.day;
        int y, m, d;
        SerialToDate(c.serial, &y, &m, &d);
        EXPECT_EQ(c.year, y);
        EXPECT_EQ(c.month, m);
        EXPECT_EQ(c.day, d);
    }
    // Every serial maps to a date that maps back to it.
    for (int serial = 1; serial < 80000; serial += 7) {
        // The steps run 1, 8, up to 57 and then 64, passing over serial 60, which the table above
        // covers. The range goes beyond 2100, a year without a leap day.
        int y, m, d;
        SerialToDate(serial, &y, &m, &d);
        // An assertion ends the test at the first mismatch instead of reporting thousands that
        // follow from it.
        ASSERT_EQ(serial, DateSerial(y, m, d)) << y << "-" << m << "-" << d;
    }
}

// Parts out of range roll over. Month 14 of 2009 is February 2010, and day 35 of its 28 days is 7
// March. Day 0 is the last day of the month before and -1 the day before that, so January -1 of
// 2023 is 30 December 2022. Month 0 is the December before. Year 99 means 1999.
TEST(DaySerials, DateNormalisesLikeASpreadsheet) {
    struct Case {
        int year, month, day;
        int y, m, d; // the normalised date
    } cases[] = {
        {2009, 14, 35, 2010, 3, 7}, {2009, 3, 0, 2009, 2, 28}, {99, 1, 1, 1999, 1, 1},      {2024, 0, 1, 2023, 12, 1},
        {2024, 13, 1, 2025, 1, 1},  {2024, 2, 30, 2024, 3, 1}, {2023, 1, -1, 2022, 12, 30}, {2024, -11, 1, 2023, 1, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DateSerial(c.y, c.m, c.d), DateSerial(c.year, c.month, c.day))
            << c.year << "," << c.month << "," << c.day;
    // The table compares DateSerial with itself, so this fixed number ties it to the scale: 1
    // January 2010 is 40179, and 7 March is 65 days later.
    EXPECT_EQ(40244, DateSerial(2009, 14, 35));
    // A year of zero or below has no serial and gives 0.
    EXPECT_EQ(0, DateSerial(0, 1, 1));
    EXPECT_EQ(0, DateSerial(-5, 1, 1));
    // Sunday is 0 here. The formula function WEEKDAY starts with Sunday as 1 and returns 2 for the
    // same Monday.
    EXPECT_EQ(1, DayOfWeek(2024, 1, 1)); // a Monday
    EXPECT_EQ(0, DayOfWeek(2023, 12, 31));
}

// Times are fractions of a day and wrap at midnight: TIME(25,0,0) is 1/24. HOUR rounds to seconds
// first, so 0.99999999 counts as midnight and gives 0. DATEVALUE ignores a time in its text and
// TIMEVALUE ignores a date. DAYSINYEAR gives 365 for 1900 although the serials count a 29 February
// in that year.
TEST(FormulaFunctions, Dates) {
    const NumberCase cases[] = {
        {"=DATE(2009,14,35)", 40244},
        {"=DATE(2009,14,35)=DATE(2010,3,7)", 1},
        {"=DATE(2009,3,0)=DATE(2009,2,28)", 1},
        {"=DATE(99,1,1)=DATE(1999,1,1)", 1},
        {"=YEAR(60)", 1900},
        {"=MONTH(60)", 2},
        {"=DAY(60)", 29},
        {"=DAY(61)", 1},
        {"=MONTH(61)", 3},
        {"=DAY(59)", 28},
        {"=YEAR(45000)", 2023},
        {"=WEEKDAY(DATE(2024,1,1))", 2},
        {"=WEEKDAY(DATE(2023,12,30))", 7},
        {"=DAYOFYEAR(DATE(2024,3,1))", 61},
        {"=DAYOFYEAR(DATE(2023,12,31))", 365},
        {"=DAYSINYEAR(DATE(2024,6,1))", 366},
        {"=DAYSINYEAR(DATE(1900,6,1))", 365},
        {"=DAYSINMONTH(DATE(2023,2,10))", 28},
        {"=MONTHLEN(DATE(2024,2,10))", 29},
        {"=DAYSINMONTH(0)", 0},
        {"=TIME(18,0,0)", 0.75},
        {"=TIME(25,0,0)", 1.0 / 24},
        {"=HOUR(0.75)", 18},
        {"=HOUR(DATE(2020,1,1)+TIME(13,5,0))", 13},
        {"=MINUTE(TIME(10,35,20))", 35},
        {"=SECOND(TIME(10,35,20))", 20},
        {"=HOUR(0.99999999)", 0},
        {"=TIMEVALUE(\"2:30 PM\")", 14.5 / 24},
        {"=TIMEVALUE(\"12:30 PM\")", 12.5 / 24},
        {"=TIMEVALUE(\"12:00 AM\")", 0}, // midnight
        {"=TIMEVALUE(\"12:15:30 am\")", (15 * 60 + 30) / 86400.0},
        {"=TIMEVALUE(\"14:30:15\")", (14 * 3600 + 30 * 60 + 15) / 86400.0},
        {"=TIMEVALUE(\"2009-03-15 10:30\")", 10.5 / 24},
        {"=DATEVALUE(\"15 March 2009\")", 39887},
        {"=DATEVALUE(\"March 15, 2009\")", 39887},
        {"=DATEVALUE(\"2009-03-15\")", 39887},
        {"=DATEVALUE(\"2009/3/15 10:30\")", 39887},
        {"=DATEVALUE(\"15-Mar-2009\")", 39887},
        {"=DATEVALUE(\"15  March 2009\")", 39887},
        {"=DATEVALUE(\"xy\")", 0},
    };
    ExpectNumbers(cases, sizeof(cases) / sizeof(cases[0]));

    SYSTEMTIME now;
    GetLocalTime(&now);
    // The expected serial is built from the local clock, not from UTC, and serves as the lower
    // bound for NOW as well.
    double today = DateSerial(now.wYear, now.wMonth, now.wDay);
    EXPECT_EQ(today, Eval("=TODAY()").number);
    double nowSerial = Eval("=NOW()").number;
    // NOW is the serial of today plus the part of the day that has passed, so it stays below the
    // next serial.
    EXPECT_GE(nowSerial, today);
    EXPECT_LT(nowSerial, today + 1);
    // A month and day without a year are in this year.
    EXPECT_EQ(DateSerial(now.wYear, 3, 15), Eval("=DATEVALUE(\"March 15\")").number);
}

// Named months and year-first dates read the same everywhere. Unlike DateSerial, the reader limits
// parts instead of rolling them over: "2009-14-40" is 31 December 2009. A month with a year but no
// day gives day 1, and a month with a day but no year takes the current year.
TEST(DateReaders, DateTextsInEveryShape) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Short all-number dates follow the user's date order.
    int order[4] = {0, LocaleDateOrder(1), LocaleDateOrder(2), LocaleDateOrder(3)};
    // The positions minus one become array indices below, so a position of 0 would reach in front
    // of the array. The check has to come before the loops.
    ASSERT_TRUE(order[1] && order[2] && order[3]);
    const char *parts[4] = {"", "09", "3", "15"};
    std::string fields[3];
    // Puts each part at the place the user's short date gives it. With month, day, year the year
    // has position 3, so "09" lands in fields[2] and the text becomes "3/15/09".
    for (int part = 1; part <= 3; part++)
        fields[order[part] - 1] = parts[part];
    std::string shortDate = fields[0] + "/" + fields[1] + "/" + fields[2];
    const char *longParts[4] = {"", "2009", "03", "15"};
    // The second text has a four-digit year, a month with a leading zero and points between the
    // parts, and must give the same date.
    for (int part = 1; part <= 3; part++)
        fields[order[part] - 1] = longParts[part];
    std::string pointDate = fields[0] + "." + fields[1] + "." + fields[2];

    struct Case {
        std::string text;
        int year, month, day, ok;
    } cases[] = {
        {"15 March 2009", 2009, 3, 15, 1},
        {"March 15, 2009", 2009, 3, 15, 1},
        {"2009-03-15", 2009, 3, 15, 1},
        {"  mar 15 2009", 2009, 3, 15, 1},
        {shortDate, 2009, 3, 15, 1},
        {pointDate, 2009, 3, 15, 1},
        {"March 2009", 2009, 3, 1, 1},
        {"March 15", now.wYear, 3, 15, 1},
        {"1/2/75", 0, 0, 0, 1},
        {"2009-14-40", 2009, 12, 31, 1},
        {"ab", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Impossible start values make an output that was not written visible in the comparison.
        int y = -1, m = -1, d = -1;
        EXPECT_EQ(c.ok, ParseDateText(c.text.c_str(), &y, &m, &d)) << c.text;
        // Year 0 marks rows whose full date is not compared. "1/2/75" is January or February
        // depending on the locale, so its year alone is checked; failed reads are checked by their
        // return value.
        if (c.year) {
            EXPECT_EQ(c.year, y) << c.text;
            EXPECT_EQ(c.month, m) << c.text;
            EXPECT_EQ(c.day, d) << c.text;
        } else if (c.ok) {
            EXPECT_EQ(1975, y) << "two-digit years from 30 are in the 1900s";
        }
    }
}

// A point works as a separator like the colon, and blanks around separators are skipped. A date in
// front and words behind do not disturb the time. Missing seconds are 0. On the 12-hour clock, 12
// AM is hour 0 and 12 PM stays 12.
TEST(DateReaders, TimeTexts) {
    struct Case {
        const char *text;
        int h, m, s;
    } cases[] = {
        {"2:30 PM", 14, 30, 0},          {"12:00 AM", 0, 0, 0},      {"12:45 pm", 12, 45, 0},
        {"11:59:58 PM", 23, 59, 58},     {"9.05", 9, 5, 0},          {" 7 : 08 : 09 ", 7, 8, 9},
        {"3/15/2009 06:07:08", 6, 7, 8}, {"10:30 extra", 10, 30, 0},
    };
    for (const Case &c : cases) {
        // The outputs start at -1, so a row expecting 0 fails if the reader leaves that part
        // unset.
        int h = -1, m = -1, s = -1;
        ParseTimeText(c.text, &h, &m, &s);
        EXPECT_EQ(c.h, h) << c.text;
        EXPECT_EQ(c.m, m) << c.text;
        EXPECT_EQ(c.s, s) << c.text;
    }
}

// Halves round away from zero, also in front of the point: ROUND(-1250,-2) is -1300. TRUNC and
// QUOTIENT cut toward zero, while INT goes down, so INT(-1.5) is -2. A zero divisor, a negative
// root and a reversed random range give 0. HEX2DEC stops at the first character that is no
// hexadecimal digit, so "0x1g2" is 1, and it reads the number 10 by its digits as 16.
TEST(FormulaFunctions, RoundingAndMathematics) {
    const NumberCase cases[] = {
        {"=ROUND(2.345,2)", 2.35},
        {"=ROUND(-2.345,2)", -2.35},
        {"=ROUND(1299,-2)", 1300},
        {"=ROUND(1250,-2)", 1300},
        {"=ROUND(-1250,-2)", -1300},
        {"=ROUND(1249,-2)", 1200},
        {"=ROUND(5,2)", 5},
        {"=ROUND(2.5,0)", 3},
        {"=ROUND(0.125,2)", 0.13},
        {"=ROUND(1.005,2)", 1.01},
        {"=TRUNC(-2.567,1)", -2.5},
        {"=TRUNC(2.567,-1)", 0},
        {"=TRUNC(1299,-2)", 1200},
        {"=TRUNC(2.3,1)", 2.3},
        {"=TRUNC(-7.9,0)", -7},
        {"=ABS(-2)", 2},
        {"=CEILING(1.2)", 2},
        {"=CEIL(-1.2)", -1},
        {"=FLOOR(-1.2)", -2},
        {"=INT(-1.5)", -2},
        {"=INT(1.5)", 1},
        {"=SQRT(16)", 4},
        {"=SQR(-4)", 0},
        {"=DECIMAL(-2.25)", -0.25},
        {"=DECIMAL(7)", 0},
        {"=MOD(7,3)", 1},
        {"=MOD(7.5,2)", 1.5},
        {"=MOD(7,0)", 0},
        {"=QUOTIENT(7,2)", 3},
        {"=QUOTIENT(-7,2)", -3},
        {"=QUOTIENT(7,0)", 0},
        {"=MAX(3,-4)", 3},
        {"=MIN(3,-4)", -4},
        {"=GCD(12,18)", 6},
        {"=GCD(-12,18)", 6},
        {"=GCD(0,0)", 0},
        {"=LCM(4,6)", 12},
        {"=LCM(0,5)", 0},
        {"=LCM(-4,6)", 12},
        {"=ISODD(3)", 1},
        {"=ISODD(-3)", 1},
        {"=ISODD(4)", 0},
        {"=PI()", 3.14159265358979},
        {"=SIN(0)", 0},
        {"=COS(0)", 1},
        {"=TAN(0)", 0},
        {"=ATAN(1)*4", 3.14159265358979},
        {"=HEX2DEC(\"0xFF\")", 255},
        {"=HEX2DEC(\"zz\")", 0},
        {"=HEX2DEC(\"1F g\")", 31},
        {"=HEX2DEC(\"x\\1A\")", 26},
        {"=HEX2DEC(\"FFFFFFFF\")", 4294967295.0},
        {"=HEX2DEC(10)", 16},
        {"=HEX2DEC(\"0x1g2\")", 1},
        {"=VALUE(\"abc12.5xyz\")", 12.5},
        {"=VALUE(\"-3.5kg\")", -3.5},
        {"=VALUE(\"none\")", 0},
        {"=VALUE(42)", 42},
        {"=TYPE(\"a\")", 2},
        {"=TYPE(5)", 1},
        {"=RANDBETWEEN(5,1)", 0},
    };
    // The tolerance is tighter than the default so that a rounding result must be right almost to
    // the last bits; the fifteen-digit value of pi still fits.
    ExpectNumbers(cases, sizeof(cases) / sizeof(cases[0]), 1e-12);

    // Results are 32 bits wide and unsigned, so -1 and 4294967295 print the same eight digits.
    const TextCase texts[] = {
        {"=DEC2HEX(255)", "FF"},
        {"=DEC2HEX(-1)", "FFFFFFFF"},
        {"=DEC2HEX(0)", "0"},
        {"=DEC2HEX(4294967295)", "FFFFFFFF"},
    };
    ExpectTexts(texts, sizeof(texts) / sizeof(texts[0]));
}

// RAND may return 0 but not 1, whereas both limits of RANDBETWEEN belong to its range.
TEST(FormulaFunctions, RandomNumbersStayInRange) {
    bool sawHigh = false, sawWide = false;
    for (int i = 0; i < 300; i++) {
        double r = Eval("=RAND()").number;
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 1);
        double b = Eval("=RANDBETWEEN(1,3)").number;
        ASSERT_TRUE(b == 1 || b == 2 || b == 3);
        // Seeing a 3 proves that the upper limit can be drawn. With even draws, missing it 300
        // times in a row has practically no chance.
        sawHigh |= b == 3;
        double w = Eval("=RANDBETWEEN(0,1000000)").number;
        ASSERT_GE(w, 0);
        ASSERT_LE(w, 1000000);
        // The C library's rand on Windows ends at 32767. A larger value shows that wide ranges are
        // not served by one such number.
        sawWide |= w > 32768;
    }
    EXPECT_TRUE(sawHigh);
    EXPECT_TRUE(sawWide);
}

// Positions start at 1, and a start of 0 acts like 1. REPLACE behind the end appends, and a
// negative length inserts without removing. The text given to LTRIM is not a plain set of
// characters: "yxyxz" trimmed by "xy" keeps its last x. TRIM leaves tabs, which TRIMWHITE removes.
// CHR uses the low byte, so 321 is 65, or "A". SUBSTITUTE does not search its own replacements, or
// replacing "a" by "aa" would not end.
TEST(FormulaFunctions, Texts) {
    const TextCase cases[] = {
        {"=MID(\"abcdef\",0,2)", "ab"},
        {"=MID(\"abcdef\",3,2)", "cd"},
        {"=MID(\"abc\",5,1)", ""},
        {"=MID(\"abc\",2,0)", ""},
        {"=MID(\"abc\",2,99)", "bc"},
        {"=RIGHT(\"abc\",5)", "abc"},
        {"=RIGHT(\"abc\",2)", "bc"},
        {"=LEFT(\"abc\",-1)", ""},
        {"=LEFT(\"abc\",2)", "ab"},
        {"=LEFT(12345,2)", "12"},
        {"=CHOOSE(2,\"a;b;c\",\";\")", "b"},
        {"=CHOOSE(5,\"a;b\",\";\")", ""},
        {"=CHOOSE(0,\"a;b\",\";\")", "a"},
        {"=CHOOSE(2,\"a::b::c\",\"::\")", "b"},
        {"=CHOOSE(2,\"a;;c\",\";\")", ""},
        {"=LTRIM(\"xxabc\",\"x\")", "abc"},
        {"=RTRIM(\"abcyy\",\"y\")", "abc"},
        {"=LTRIM(\"ababxc\",\"ab\")", "xc"},
        {"=LTRIM(\"yxyxz\",\"xy\")", "xz"},
        {"=RTRIM(\"yyy\",\"y\")", ""},
        {"=TRIM(\"  a b  \")", "a b"},
        {"=TRIMWHITE(\" \t a \r\n\")", "a"},
        {"=TRIM(\"\ta \")", "\ta"},
        {"=PROPER(\"hello WORLD-wide\")", "Hello World-Wide"},
        {"=UPPER(\"abc1\")", "ABC1"},
        {"=LOWER(\"ÀBC\")", "Àbc"},
        {"=UPPER(5)", "5"},
        {"=STRREV(\"abc\")", "cba"},
        {"=CHAR(65)", "A"},
        {"=CHR(321)", "A"},
        {"=CHAR(0)", ""},
        {"=SUBSTITUTE(\"a-b-c\",\"-\",\"+\")", "a+b+c"},
        {"=SUBSTITUTE(\"aXa\",\"x\",\"-\")", "aXa"},
        {"=SUBSTITUTEI(\"aXa\",\"x\",\"-\")", "a-a"},
        {"=SUBSTITUTE(\"aa\",\"a\",\"aa\")", "aaaa"},
        {"=SUBSTITUTE(\"abc\",\"\",\"x\")", "abc"},
        {"=REPLACE(\"abcdef\",2,3,\"XY\")", "aXYef"},
        {"=REPLACE(\"abc\",10,1,\"Z\")", "abcZ"},
        {"=REPLACE(\"abc\",0,1,\"Z\")", "Zbc"},
        {"=REPLACE(\"abc\",2,-5,\"Z\")", "aZbc"},
        {"=REPT(\"ab\",3)", "ababab"},
        {"=REPT(\"ab\",-1)", ""},
        {"=PAD(\"ab\",5,\"xy\")", "abxyx"},
        {"=PAD(\"abcdef\",3,\"x\")", "abcdef"},
        {"=PAD(\"ab\",5,\"\")", "ab"},
        {"=CHOP(\"key=value\",\"=\")", "key"},
        {"=CHOP(\"key\",\"=\")", "key"},
        {"=FILENAMECLEAN(\"C:\\a/b?:c\")", "C: a b c"},
        {"=FILENAMECLEAN(' a<b>|c*\"d\" ')", "a b c d"},
        {"=FILENAMECLEAN(\"\\\\srv\\share\")", "\\\\srv\\share"},
        {"=TEXT(\"1,234.5\",\"@\")", "1234.5"},
        {"=TEXT(2.5,\"@\")", "2.5"},
        {"=TEXT(39887.75,\"dd/mm/yyyy hh:mm\")", "15/03/2009 18:00"},
        {"=TEXT(0.5,\"hh:mm:ss\")", "12:00:00"},
        {"=TEXT(\"1234.567\",\"0.00\")", "1234.57"},
    };
    ExpectTexts(cases, sizeof(cases) / sizeof(cases[0]));

    // LEN of a number counts its printed digits, and LEN(0) is 1 although a zero result has an
    // empty text. REPT stops at 4095 characters instead of the 6000 asked for. COUNTIF does not
    // count overlaps: "aaaa" holds "aa" twice. CODE returns a signed byte, so 0xE9, or 233,
    // becomes 233-256, which is -23. FIND respects case and SEARCH does not; 0 means not found.
    const NumberCase numbers[] = {
        {"=LEN(\"abc\")", 3},
        {"=LEN(12345)", 5},
        {"=LEN(\"\")", 0},
        {"=LEN(0)", 1},
        {"=LEN(REPT(\"abc\",2000))", 4095},
        {"=FIND(\"b\",\"abcb\")", 2},
        {"=FIND(\"B\",\"abc\")", 0},
        {"=SEARCH(\"B\",\"abc\")", 2},
        {"=FIND(\"\",\"abc\")", 1},
        {"=COUNTIF(\"abcabcab\",\"ab\")", 3},
        {"=COUNTIF(\"aaaa\",\"aa\")", 2},
        {"=COUNTIF(\"aAa\",\"A\")", 1},
        {"=CODE(\"A\")", 65},
        {"=ASC(\"\")", 0},
        {"=CODE(\"\xE9\")", -23},
    };
    ExpectNumbers(numbers, sizeof(numbers) / sizeof(numbers[0]));
}

// One hundred replacements of 40 characters make 4000, which fits; with 41 they make 4100, which
// does not. The function then returns an error text and no shortened result.
TEST(FormulaFunctions, SubstituteLimit) {
    // This is a piece of formula, not the hundred letters themselves, so REPT runs inside the
    // tested formula.
    std::string hundred = "REPT(\"a\",100)";
    std::string with40(40, 'w'), with41(41, 'w');
    Result fits = Eval("=SUBSTITUTE(" + hundred + ",\"a\"," + Quoted(with40) + ")");
    EXPECT_EQ(4000u, fits.text.size());
    EXPECT_EQ("Expression too big", Eval("=SUBSTITUTE(" + hundred + ",\"a\"," + Quoted(with41) + ")").text);
    EXPECT_EQ("Expression too big", Eval("=SUBSTITUTEI(" + hundred + ",\"A\"," + Quoted(with41) + ")").text);
}

// Decimals are read digit by digit and trailing zeros are dropped: .05 is "Zero Five" and .1230 is
// "One Two Three". Currency signs and thousands commas are skipped. Two billion still has words,
// three billion is out of range, and a negative number gives an empty text.
TEST(FormulaFunctions, NumberWords) {
    struct Case {
        const char *number;
        const char *words;
    } cases[] = {
        {"0", "Zero"},
        {"3000000000", "(Out of Range)"},
        {"-5", ""},
        {"1234.05", "One Thousand Two Hundred Thirty Four point Zero Five"},
        {"2000000000", "Two Billion"},
        {"115", "One Hundred Fifteen"},
        {"10", "Ten"},
        {"1000001", "One Million One"},
        {"$1,999,019", "One Million Nine Hundred Ninety Nine Thousand Nineteen"},
        {"0.50", "Zero point Five"},
        {"70.1230", "Seventy point One Two Three"},
    };
    for (const Case &c : cases) {
        char words[512];
        NumberToWords(c.number, words, sizeof(words));
        EXPECT_STREQ(c.words, words) << c.number;
    }
    // Through a formula the argument can be a number. A numeric 0 must still be read as a value
    // and not as an empty text.
    const TextCase formulas[] = {
        {"=NUM2WORDS(0)", "Zero"},
        {"=NUM2WORDS(3000000000)", "(Out of Range)"},
        {"=NUM2WORDS(-5)", ""},
        {"=NUM2WORDS(1234.05)", "One Thousand Two Hundred Thirty Four point Zero Five"},
        {"=NUM2WORDS(\"1,012\")", "One Thousand Twelve"},
    };
    ExpectTexts(formulas, sizeof(formulas) / sizeof(formulas[0]));
}

// A condition that is a text counts as true unless it is empty. In the last row the inner IF gives
// "y" before the outer one picks its branch.
TEST(FormulaFunctions, IfChoosesABranch) {
    const TextCase cases[] = {
        {"=IF(1,\"a\",\"b\")", "a"},
        {"=IF(0,\"a\",\"b\")", "b"},
        {"=IF(\"\",\"a\",\"b\")", "b"},
        {"=IF(\"x\",\"a\",\"b\")", "a"},
        {"=IF(2>1,IF(0,\"x\",\"y\"),\"z\")", "y"},
    };
    ExpectTexts(cases, sizeof(cases) / sizeof(cases[0]));
    // A chosen number comes back as a number, not just as its text.
    EXPECT_EQ(7, Eval("=IF(0,1,7)").number);
}

// A visible top-level window of the test thread.
HWND MakeWindow(const char *title) {
    // STATIC is a window class that Windows provides, so no class has to be registered and no
    // window procedure written.
    HWND window = CreateWindowExA(0, "STATIC", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    // Windows may refuse to bring the window to the front; the handle is returned either way.
    if (window) SetForegroundWindow(window);
    return window;
}

// Formulas read handles as decimal numbers. Window handles carry 32 significant bits, so the cast
// to unsigned long loses nothing, and a double holds the value exactly.
std::string HandleText(HWND window) {
    return std::to_string((unsigned long)(uintptr_t)window);
}

// Follows one window through search, focus and closing, then repeats the closing inside nested IFs
// and on its own. Closing has to be finished when the formula returns, because IsWindow is asked
// right afterwards.
TEST(SystemFunctions, WindowsByTitleAndHandle) {
    HWND window = MakeWindow("Formula Probe Window 4711");
    ASSERT_TRUE(window);
    EXPECT_EQ(window, FindWindowByTitle("Formula Probe Window 4711"));
    EXPECT_EQ(window, FindWindowByTitle("formula probe"));   // prefix, without case
    EXPECT_EQ(window, FindWindowByTitle("PROBE WINDOW 47")); // part of the title
    // A title that matches nothing gives a null handle, not some other window.
    EXPECT_EQ(nullptr, FindWindowByTitle("No Such Window Anywhere 99"));
    EXPECT_EQ((double)(uintptr_t)window, Eval("=FINDWINDOW(\"Formula Probe Window 4711\")").number);
    EXPECT_EQ(1, Eval("=ISWINDOW(" + HandleText(window) + ")").number);
    EXPECT_EQ(0, Eval("=ISWINDOW(0)").number);
    // SETFOCUS reports 1 for an existing window and 0 for a null handle; the IF conditions further
    // down depend on these two answers.
    EXPECT_EQ(1, Eval("=SETFOCUS(" + HandleText(window) + ")").number);
    EXPECT_EQ(0, Eval("=SETFOCUS(0)").number);

    // Inside IF the close waits for the branch: the other branch leaves the window alone.
    Result skipped = Eval("=IF(0,CLOSEWINDOW(" + HandleText(window) + "),5)");
    EXPECT_EQ(5, skipped.number);
    EXPECT_TRUE(IsWindow(window));
    // The deferred close runs once its branch is chosen, and its answer becomes the result of the
    // whole IF, both as number and as text.
    Result closed = Eval("=IF(1,CLOSEWINDOW(" + HandleText(window) + "),5)");
    EXPECT_EQ(1, closed.number);
    EXPECT_EQ("1", closed.text);
    EXPECT_FALSE(IsWindow(window));

    // Nested IFs: only the branches chosen all the way out act; an action as the condition
    // runs to give its answer.
    HWND nested = MakeWindow("Formula Nested Target");
    ASSERT_TRUE(nested);
    // The inner IF picks the close, but the outer condition is 0 and drops that branch, so the
    // window must survive and the result is 3.
    EXPECT_EQ(3, Eval("=IF(0,IF(1,CLOSEWINDOW(" + HandleText(nested) + "),0),3)").number);
    EXPECT_TRUE(IsWindow(nested));
    // The condition needs a value before a branch can be chosen, so SETFOCUS cannot wait here as
    // an action in a branch does.
    EXPECT_EQ(7, Eval("=IF(SETFOCUS(" + HandleText(nested) + "),7,8)").number);
    EXPECT_EQ(8, Eval("=IF(SETFOCUS(0),7,8)").number);
    EXPECT_EQ(1, Eval("=IF(1,IF(1,CLOSEWINDOW(" + HandleText(nested) + "),0),3)").number);
    EXPECT_FALSE(IsWindow(nested));

    // Outside an IF there is no choice to wait for, and the window is closed directly.
    HWND other = MakeWindow("Formula Close Target");
    ASSERT_TRUE(other);
    EXPECT_EQ(1, Eval("=CLOSEWINDOW(" + HandleText(other) + ")").number);
    EXPECT_FALSE(IsWindow(other));
}

// Evaluates `formula` while another thread answers the message box it shows; returns the
// box's text ("(no box)" when none came).
std::string AnswerMessageBox(const std::string &formula, Result *result) {
    std::string shown = "(no box)";
    // The thread has to start before the formula, because the box keeps the calling thread inside
    // Eval until its button is pressed.
    std::thread answer([&shown] {
        HWND box = WaitForDialog(" ", 10000);
        // Without a box the preset text stays, and the caller's search for its message fails with
        // "(no box)" in the report.
        if (!box) return;
        shown = DialogText(box);
        PressDialogButton(box, "OK");
    });
    *result = Eval(formula);
    // The other thread writes to shown through a reference, so it must have ended before the
    // string is returned.
    answer.join();
    return shown;
}

// Covers the same box shown directly and from a chosen branch. In both cases pressing OK gives the
// number 0 and an empty text.
TEST(SystemFunctions, MessageBoxesShowTheirText) {
    Result r;
    std::string shown = AnswerMessageBox("=MSGBOX(\"direct hello\",0)", &r);
    EXPECT_NE(std::string::npos, shown.find("direct hello")) << shown;
    EXPECT_EQ(0, r.number);
    EXPECT_EQ("", r.text);
    // Inside IF the box waits for the choice and keeps its text.
    shown = AnswerMessageBox("=IF(2>1,MSGBOX(\"deferred hello\",0),\"no\")", &r);
    EXPECT_NE(std::string::npos, shown.find("deferred hello")) << shown;
    EXPECT_EQ(0, r.number);
    EXPECT_EQ("", r.text);
    // The branch not taken shows nothing.
    EXPECT_EQ("no", Eval("=IF(0,MSGBOX(\"never\",0),\"no\")").text);
}

// FILEEXIST accepts wildcards and needs at least one matching file. Files and folders are kept
// apart: each function answers 0 for the other kind. A missing file has size 0.
TEST(SystemFunctions, FilesAndFolders) {
    std::string dir = MakeTempDir("formula_files");
    std::string file = dir + "\\data.txt";
    ASSERT_TRUE(WriteFileText(file, "0123456789"));
    EXPECT_EQ(1, Eval("=FILEEXIST(" + Quoted(file) + ")").number);
    EXPECT_EQ(0, Eval("=FILEEXIST(" + Quoted(dir) + ")").number); // a folder is no file
    EXPECT_EQ(0, Eval("=FILEEXIST(" + Quoted(dir + "\\none.txt") + ")").number);
    EXPECT_EQ(1, Eval("=FILEEXIST(" + Quoted(dir + "\\*.txt") + ")").number);
    EXPECT_EQ(0, Eval("=FILEEXIST(" + Quoted(dir + "\\*.bin") + ")").number);
    EXPECT_EQ(1, Eval("=FOLDEREXIST(" + Quoted(dir) + ")").number);
    EXPECT_EQ(0, Eval("=FOLDEREXIST(" + Quoted(file) + ")").number);
    EXPECT_EQ(10, Eval("=FILESIZE(" + Quoted(file) + ")").number);
    EXPECT_EQ(0, Eval("=FILESIZE(" + Quoted(dir + "\\none.txt") + ")").number);
    // An empty name stands for the running program, so its own path is looked up for the
    // comparison.
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof(self));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(self, GetFileExInfoStandard, &data));
    // The low half of the size is enough as long as the test program is smaller than 4 GB.
    EXPECT_EQ((double)data.nFileSizeLow, Eval("=FILESIZE(\"\")").number);
}

// The commands write to relative names, so the files show that the parameters arrived and that the
// started process uses the current folder of this one.
TEST(SystemFunctions, ShellRunSplitsFileAndParameters) {
    std::string dir = MakeTempDir("formula_run");
    char previous[MAX_PATH];
    GetCurrentDirectoryA(sizeof(previous), previous);
    // The current folder belongs to the whole process, so its former value is saved first and set
    // again before the results are checked.
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    // Blanks in front are skipped, and without quotes the file name ends at the next blank. The
    // rest is passed on as parameters, including the redirection that cmd.exe carries out.
    int plain = RunWithShell("  cmd.exe /c echo one>one.txt");
    // With quotes the file name ends at the closing quote, and a blank at the end does no harm.
    int quoted = RunWithShell("\"cmd.exe\" /c echo two>two.txt ");
    int missing = RunWithShell("no_such_program_4711.exe");
    double missingByFormula = Eval("=RUN(\"no_such_program_4711.exe\")").number;
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(1, plain);
    EXPECT_EQ(1, quoted);
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, missingByFormula);
    for (const char *name : {"one.txt", "two.txt"}) {
        std::string path = dir + "\\" + name;
        bool found = false;
        // The shell returns before the command has finished, so the file is awaited for up to 100
        // times 50 ms, or five seconds.
        for (int i = 0; i < 100 && !found; i++) {
            found = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (!found) Sleep(50);
        }
        EXPECT_TRUE(found) << path;
    }
}

// Compares INFO and related functions with direct system calls. Item names are accepted in any mix
// of cases tried here, and an unknown item gives 0.
TEST(SystemFunctions, SystemInformation) {
    char folder[MAX_PATH];
    GetCurrentDirectoryA(sizeof(folder), folder);
    std::string current = folder;
    // INFO returns the folder without a closing backslash, which Windows does include for the root
    // of a drive.
    while (!current.empty() && current.back() == '\\')
        current.pop_back();
    EXPECT_EQ(current, Eval("=INFO(\"directory\")").text);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), Eval("=INFO(\"screenx\")").number);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), Eval("=INFO(\"ScreenY\")").number);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), Eval("=INFO(\"monitor\")").number);
    double total = Eval("=INFO(\"totmem\")").number, used = Eval("=INFO(\"memused\")").number;
    double free = Eval("=INFO(\"memfree\")").number;
    EXPECT_GT(total, 0);
    // Total, used and free memory come from separate calls while other programs run, so the sum
    // may be off by up to 5 percent of the total.
    EXPECT_NEAR(total - free, used, total * 0.05);
    double bpp = Eval("=INFO(\"bpp\")").number;
    EXPECT_GT(bpp, 0);
    // The number of colours stops at 24 bits: a 32-bit screen has 2^24 colours, or 16777216.
    EXPECT_EQ(std::pow(2.0, bpp > 24 ? 24 : bpp), Eval("=INFO(\"maxcolor\")").number);
    OSVERSIONINFOA version = {};
    // GetVersionExA fails unless the structure's size is filled in first.
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExA(&version);
    EXPECT_EQ(std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion),
              Eval("=INFO(\"osversion\")").text);
    char osName[256];
    OsNameText(osName, sizeof(osName));
    EXPECT_EQ(osName, Eval("=INFO(\"osname\")").text);
    EXPECT_EQ(0, Eval("=INFO(\"nonsense\")").number);
    EXPECT_GT(Eval("=GETTICKCOUNT()").number, 0);
    std::string pixel = Eval("=GETPIXEL(0,0)").text;
    // The text is a # and six hexadecimal digits. Stopping on another length keeps the checks of
    // single characters below meaningful.
    ASSERT_EQ(7u, pixel.size()) << pixel;
    // A null window gives the device context of the whole screen, which has to be released after
    // use.
    HDC screen = GetDC(nullptr);
    COLORREF color = GetPixel(screen, 0, 0);
    ReleaseDC(nullptr, screen);
    char expected[8];
    // COLORREF keeps red in its lowest byte, so the channels are taken out one by one to print
    // them in the order red, green, blue.
    FormatText(expected, sizeof(expected), "#%02X%02X%02X", GetRValue(color), GetGValue(color), GetBValue(color));
    EXPECT_EQ(expected, pixel);
    EXPECT_EQ('#', pixel[0]);
    EXPECT_EQ(6u, strspn(pixel.c_str() + 1, "0123456789ABCDEF")) << pixel;
    // The lowest bit of GetKeyState is the toggle state, so for Caps Lock the function tells
    // whether the lock is on, not whether the key is held down.
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, Eval("=ISKEYPRESSED({CapsLock})").number);
}

// Either text may be null. The last argument names a unit, and for a bare number the unit decides
// which field the number fills.
TEST(SystemFunctions, DateTimeByLocale) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    int order[4] = {0, LocaleDateOrder(1), LocaleDateOrder(2), LocaleDateOrder(3)};
    // As in the date reader test, a position of 0 would give a negative index in the loop below.
    ASSERT_TRUE(order[1] && order[2] && order[3]);
    const char *parts[4] = {"", "2009", "3", "15"};
    std::string fields[3];
    for (int part = 1; part <= 3; part++)
        fields[order[part] - 1] = parts[part];
    std::string date = fields[0] + "/" + fields[1] + "/" + fields[2];
    SYSTEMTIME t = {};
    ASSERT_EQ(1, ParseDateTimeByLocale(date.c_str(), nullptr, &t, "days"));
    EXPECT_EQ(2009, t.wYear);
    EXPECT_EQ(3, t.wMonth);
    EXPECT_EQ(15, t.wDay);
    // The weekday is worked out from the date, since the input does not contain it; SYSTEMTIME
    // counts from Sunday as 0.
    EXPECT_EQ(0, t.wDayOfWeek); // a Sunday

    // The structure still holds the date from 2009. Without a date text the current one must
    // replace it, which the check of the year shows.
    ASSERT_EQ(1, ParseDateTimeByLocale(nullptr, "2:30:15 PM", &t, "hours"));
    EXPECT_EQ(14, t.wHour);
    EXPECT_EQ(30, t.wMinute);
    EXPECT_EQ(15, t.wSecond);
    EXPECT_EQ(now.wYear, t.wYear);

    // A lone "7" with the unit {day} is the seventh of the current month, not a full date.
    ASSERT_EQ(1, ParseDateTimeByLocale("7", nullptr, &t, "{day}"));
    EXPECT_EQ(7, t.wDay);
    EXPECT_EQ(now.wMonth, t.wMonth);
    // The same rule holds for times: "45" with {Minute} sets the minutes, and the unit is accepted
    // with a capital letter.
    ASSERT_EQ(1, ParseDateTimeByLocale(nullptr, "45", &t, "{Minute}"));
    EXPECT_EQ(45, t.wMinute);
}

} // namespace
