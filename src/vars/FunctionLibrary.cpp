// The formula functions that need no platform: mathematics, text, dates and IF, with the day
// serial numbers and the date and time readers they share with the waits and data actions.
#include "vars/FunctionLibrary.h"
#include "text/TextToolkit.h"
#include "vars/Calendar.h"
#include "vars/Formatting.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Longest text SetText stores, with one byte of kFormulaTextSize left for the terminator.
constexpr int kMaxText = kFormulaTextSize - 1;
constexpr double kPi = 3.14159265358979323846;

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
inline bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int HexDigitValue(char c) {
    // Valid only for a character IsHexDigit accepted. Setting bit 0x20 folds upper case to lower
    // case, so 'B' and 'b' both give 11.
    return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
inline char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
}
inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c;
}
// ASCII only: any other byte, such as part of an accented letter, ends a word for opcode 0xE9,
// which capitalizes the letter after it.
inline bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A month outside 1 to 12 gives 0 days, which also keeps the table index in range.
int MonthLength(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A decimal number at the start of `text` (sign, digits, one point), reading at most `limit`
// characters; the platform's locale never changes the decimal point here.
double ReadDecimal(const char *text, size_t limit = 64) {
    // Only a sign, digits and one point are copied here, so strtod never meets an exponent or a
    // hexadecimal prefix: "1e5" reads as 1. Text with no leading number gives 0.
    char local[72];
    size_t n = 0;
    if (limit > 64) limit = 64;
    const char *p = text;
    if (*p == '-' || *p == '+') local[n++] = *p++;
    bool point = false;
    for (; n < limit && (IsDigit(*p) || (*p == '.' && !point)); p++) {
        if (*p == '.') point = true;
        local[n++] = *p;
    }
    local[n] = 0;
    return strtod(local, nullptr);
}

// Emptying the text keeps an earlier text result from standing beside the number; SetText zeroes
// the number for the same reason.
void SetNumber(FormulaResult *r, double x) {
    r->number = x;
    r->text[0] = 0;
}

// Longer text is cut to kMaxText. memmove allows `text` to point into r->text itself.
void SetText(FormulaResult *r, const char *text, size_t length) {
    r->number = 0;
    if (length > (size_t)kMaxText) length = (size_t)kMaxText;
    memmove(r->text, text, length);
    r->text[length] = 0;
}

void SetText(FormulaResult *r, const char *text) {
    SetText(r, text, strlen(text));
}

// The text of an argument: its text, or for a non-zero number that number printed, so that
// text functions also work on numeric values (a variable holding "12345" arrives as a number).
struct ArgTexts {
    // One buffer for each argument position, so the printed forms of up to four arguments can be
    // used together. The pointers returned by Of last only as long as this object or the argument
    // it was given, and `slot` must be 0 to 3.
    char numbers[4][kNumberTextSize];
    const char *Of(const FormulaValue &v, int slot) {
        // A zero without text cannot be told from an empty text, so it yields the empty text
        // rather than "0".
        if (v.text[0] || v.number == 0) return v.text;
        FormatNumber(numbers[slot], sizeof(numbers[slot]), v.number, 15);
        return numbers[slot];
    }
};

bool StartsWith(const char *text, const char *prefix, size_t length) {
    return strncmp(text, prefix, length) == 0;
}

// Leading copies of `set` as a whole, then (as many times as the set has characters) the
// leading run of each of its characters.
void TrimLeft(FormulaResult *r, const char *text, const char *set) {
    size_t setLength = strlen(set);
    const char *p = text;
    // An empty set would match at every position without moving `p`, so the text is left as it is.
    if (setLength) {
        while (StartsWith(p, set, setLength))
            p += setLength;
        // Characters are stripped in the order of the set, so a run in another order needs a
        // further pass: with the set "ab", "bac" loses "b" in the first pass and "a" in the
        // second, leaving "c".
        for (size_t pass = 0; pass < setLength; pass++)
            for (size_t i = 0; i < setLength; i++)
                while (*p && *p == set[i])
                    p++;
    }
    SetText(r, p);
}

// Mirror of TrimLeft: whole copies of the set go first, then single characters, but here only the
// end index moves. Comparing `end` with the set length first keeps the comparison from starting
// before the text.
void TrimRight(FormulaResult *r, const char *text, const char *set) {
    size_t setLength = strlen(set);
    size_t end = strlen(text);
    if (setLength) {
        while (end >= setLength && StartsWith(text + end - setLength, set, setLength))
            end -= setLength;
        for (size_t pass = 0; pass < setLength; pass++)
            for (size_t i = 0; i < setLength; i++)
                while (end > 0 && text[end - 1] == set[i])
                    end--;
    }
    SetText(r, text, end);
}

// Every occurrence of `old` replaced by `with`, scanning on after each inserted text.
void Substitute(FormulaResult *r, const char *text, const char *old, const char *with, bool caseSensitive) {
    size_t oldLength = strlen(old), withLength = strlen(with);
    // An empty search text would be found at every position without advancing, so the text is
    // returned unchanged.
    if (!oldLength) {
        SetText(r, text);
        return;
    }
    int count = caseSensitive ? CountText(text, old) : CountTextNoCase(text, old);
    // Only the inserted text is counted, and before anything is written: 100 hits with a
    // 41-character replacement make 4100 and give the error text. The product is taken in long
    // long so that it cannot overflow an int.
    if ((long long)count * (long long)withLength >= 4097) {
        SetText(r, "Expression too big");
        return;
    }
    size_t out = 0;
    const char *p = text;
    for (;;) {
        const char *hit = caseSensitive ? strstr(p, old) : FindTextNoCase(p, old);
        size_t keep = hit ? (size_t)(hit - p) : strlen(p);
        // Both copies are clipped to the space left, one byte being kept for the terminator. `out`
        // therefore never passes kFormulaResultSize - 1, and the unsigned subtraction cannot wrap.
        if (out + keep >= kFormulaResultSize) keep = kFormulaResultSize - 1 - out;
        memcpy(r->text + out, p, keep);
        out += keep;
        if (!hit) break;
        size_t add = withLength;
        if (out + add >= kFormulaResultSize) add = kFormulaResultSize - 1 - out;
        memcpy(r->text + out, with, add);
        out += add;
        p = hit + oldLength;
    }
    if (out > (size_t)kMaxText) out = (size_t)kMaxText;
    r->text[out] = 0;
    r->number = 0;
}

// The n-th field (1-based) of `text` split at `delimiter`, compared with case.
void ChooseField(FormulaResult *r, int n, const char *text, const char *delimiter) {
    // Numbers below 1 mean the first field. With ";" as delimiter, field 2 of "a;b;c" is "b" and
    // field 4 is empty.
    if (n < 1) n = 1;
    size_t delimLength = strlen(delimiter);
    const char *start = text;
    for (int field = 1;; field++) {
        // An empty delimiter never hits, so the whole text is field 1 and there are no others.
        const char *hit = delimLength ? strstr(start, delimiter) : nullptr;
        if (field == n) {
            SetText(r, start, hit ? (size_t)(hit - start) : strlen(start));
            return;
        }
        if (!hit) break;
        start = hit + delimLength;
    }
    SetText(r, "");
}

// The text is copied first because CleanFileName edits its argument in place and the function's
// argument must stay as it was.
void FileNameCleanInto(FormulaResult *r, const char *text) {
    CopyText(r->text, kFormulaTextSize, text);
    CleanFileName(r->text);
    r->number = 0;
}

// Seconds of the day of a serial's fraction, rounded to the nearest second.
int SecondsOfDay(double serial) {
    // Subtracting the floor keeps the fraction positive for negative serials as well: -0.25 gives
    // 0.75, which is 18:00.
    double fraction = serial - std::floor(serial);
    long long s = (long long)(fraction * 86400.0 + 0.5);
    // Rounding can reach 86400 just before midnight; the remainder turns that into 0, so the hour
    // never reads 24.
    return (int)(s % 86400);
}

// Any non-empty text counts as true, even the text "0"; only an empty text with the number 0 is
// false.
bool IsTrueValue(const FormulaValue &v) {
    return v.text[0] || v.number != 0;
}

// Digit-only texts (with separators and blanks) lose their thousands commas before TEXT reads them.
double TextFunctionNumber(const FormulaValue &v) {
    if (!v.text[0]) return v.number;
    char local[kFormulaTextSize];
    bool plain = true;
    // "1,234.50" holds nothing but digits, separators and blanks, so its comma is dropped and it
    // reads as 1234.5. In any other text the commas stay and end the number.
    for (const char *p = v.text; *p; p++)
        if (!IsDigit(*p) && *p != ',' && *p != '.' && !IsBlank(*p)) plain = false;
    size_t n = 0;
    for (const char *p = v.text; *p && n < sizeof(local) - 1; p++)
        if (!(plain && *p == ',')) local[n++] = *p;
    local[n] = 0;
    // ReadDecimal expects the sign or first digit at once and would read 0 from a text with
    // leading blanks.
    const char *start = local;
    while (IsBlank(*start))
        start++;
    return ReadDecimal(start);
}

double RandomBetween(int low, int high) {
    if (high < low) return 0;
    // Computed in long long because the width may exceed an int: the full int range has 4294967296
    // values.
    unsigned long long range = (unsigned long long)((long long)high - low + 1);
    unsigned long long draw = RandomDraw15();
    // Ranges wider than one draw take more draws, so every value of the range can come up.
    if (range > 32768) draw = (draw << 30) | ((unsigned long long)RandomDraw15() << 15) | RandomDraw15();
    // The remainder lies between 0 and range - 1, so both `low` and `high` can come up.
    return (double)((long long)low + (long long)(draw % range));
}

} // namespace

// Returns 1 to 12, or 0 for a null, empty or unknown name. The names come from LocaleDayMonthName,
// so what is recognized follows the locale.
int MonthFromName(const char *name) {
    if (!name || !*name) return 0;
    char month[64];
    static const int kKinds[] = {kMonthFull, kMonthShort};
    for (int kind : kKinds)
        for (int i = 1; i <= 12; i++) {
            LocaleDayMonthName(i, kind, month, sizeof(month));
            // A hit at the very start together with equal lengths amounts to a whole-word
            // comparison that ignores case. "Mar" therefore fails against "March" and is found
            // among the short names.
            if (month[0] && strlen(month) == strlen(name) && FindTextNoCase(name, month) == name) return i;
        }
    return 0;
}

namespace {

// Splits `text` at `separator` into three fields of at most 31 characters; the third field
// gets the rest of the text. Returns the number of fields present (1 to 3).
int SplitThree(const char *text, char separator, char fields[3][32]) {
    int count = 1;
    const char *start = text;
    for (int i = 0; i < 3; i++) {
        // The last field is not searched for a separator and keeps any that follow: "1/2/3/4"
        // splits into "1", "2" and "3/4".
        const char *end = i < 2 ? strchr(start, separator) : nullptr;
        size_t length = end ? (size_t)(end - start) : strlen(start);
        if (length > 31) length = 31;
        memcpy(fields[i], start, length);
        fields[i][length] = 0;
        if (!end) {
            // Fields that are missing are emptied, so callers may read all three whatever the
            // count.
            for (int k = i + 1; k < 3; k++)
                fields[k][0] = 0;
            return count;
        }
        count++;
        start = end + 1;
        // A blank separator: runs of blanks count as one.
        if (separator == ' ')
            while (*start == ' ')
                start++;
    }
    return count;
}

void TrimBlanks(char *text) {
    TrimText(text, nullptr, kTrimLeadingBlanks);
    TrimText(text, nullptr, kTrimTrailingBlanks);
}

// An empty text is not a number here; ParseDateText relies on this to tell a date with a missing
// field from three short numbers.
bool AllDigits(const char *text) {
    if (!*text) return false;
    for (; *text; text++)
        if (!IsDigit(*text)) return false;
    return true;
}

bool HasDigit(const char *text) {
    for (; *text; text++)
        if (IsDigit(*text)) return true;
    return false;
}

} // namespace

// Reads "h:m:s" or "h.m.s" with an optional AM or PM; missing parts are 0. "2:30 PM" gives 14, 30,
// 0. Only a null or empty text returns 0, and the parts are not limited to clock ranges here.
int ParseTimeText(const char *text, int *hours, int *minutes, int *seconds) {
    *hours = *minutes = *seconds = 0;
    if (!text || !*text) return 0;
    char work[256];
    CopyText(work, sizeof(work), text);
    // Both flags are read before the marker is cut out of the text, since the hour can be adjusted
    // only after the split.
    bool marked = FindTextNoCase(work, " AM") || FindTextNoCase(work, " PM");
    bool afternoon = FindTextNoCase(work, " PM") != nullptr;
    if (marked) {
        ReplaceText(work, " AM", "", 0, false);
        ReplaceText(work, " PM", "", 0, false);
    }
    // A point separates only when there is no colon, so "15.03.2009 14:30" still splits at the
    // time.
    char separator = strchr(work, ':') ? ':' : '.';
    char fields[3][32];
    SplitThree(work, separator, fields);
    for (auto &field : fields)
        TrimBlanks(field);
    // A date may stand before the time: "2009-03-15 14:30" leaves "2009-03-15 14" in the first
    // field, of which only the part after the last blank is the hour. The length + 1 moves the
    // terminator along.
    if (char *blank = strrchr(fields[0], ' ')) memmove(fields[0], blank + 1, strlen(blank + 1) + 1);
    if (char *tab = strrchr(fields[0], '\t')) memmove(fields[0], tab + 1, strlen(tab + 1) + 1);
    // Cuts off whatever follows the minutes after a blank.
    for (char *p = fields[1]; *p; p++)
        if (IsBlank(*p)) *p = 0;
    *hours = fields[0][0] ? TextToInt(fields[0]) : 0;
    *minutes = fields[1][0] ? TextToInt(fields[1]) : 0;
    *seconds = fields[2][0] ? TextToInt(fields[2]) : 0;
    // The limit of 11 keeps 12 PM at 12 and leaves an hour already written as 14 alone.
    if (afternoon && *hours <= 11) *hours += 12;
    // 12 AM is midnight, the first hour of the day.
    if (marked && !afternoon && *hours == 12) *hours = 0;
    return 1;
}

// Splits the text into three fields, then decides which is which: three short numbers follow the
// locale order, otherwise a word is the month and a four-digit number the year. Returns 0, with
// all outputs 0, when nothing is recognized. On success the month is 1 to 12 and the day 1 to 31,
// whatever the length of the month.
int ParseDateText(const char *text, int *year, int *month, int *day) {
    *year = *month = *day = 0;
    if (!text) return 0;
    while (IsBlank(*text))
        text++;
    if (strlen(text) <= 2) return 0;

    // A point separates only when nothing else does, as in "15.03.2009".
    char separator = strchr(text, '-')   ? '-'
                     : strchr(text, '/') ? '/'
                     : strchr(text, ' ') ? ' '
                     : strchr(text, '.') ? '.'
                                         : 0;
    char fields[3][32];
    int count = 1;
    if (separator) {
        count = SplitThree(text, separator, fields);
    } else {
        // Without a separator the whole text is the first field, which may be a month name alone.
        CopyText(fields[0], sizeof(fields[0]), text);
        fields[1][0] = fields[2][0] = 0;
    }
    // Commas and dashes are dropped, so that "15," in "March 15, 2009" becomes the pure number
    // "15". The write position never passes the read position, so the field can be compacted in
    // place.
    for (auto &field : fields) {
        char *out = field;
        for (const char *p = field; *p; p++)
            if (*p != ',' && *p != '-') *out++ = *p;
        *out = 0;
        TrimBlanks(field);
    }
    // The third field holds the rest of the text, which may include a time: "15 14:30" from
    // "2009-03-15 14:30" is cut to "15".
    for (char *p = fields[2]; *p; p++)
        if (*p == '\n' || *p == '\r' || *p == ' ' || *p == '/') *p = 0;

    int y = 0, m = 0, d = 0;
    // Marks the fields already read, so that the later steps, which fill in what is missing, do
    // not read one field as two parts of the date.
    bool used[3] = {false, false, false};
    auto valueAt = [&](int position) -> int { // 1-based field position from the locale order
        // A position outside the three fields counts as missing and gives 0, which the defaults at
        // the end replace.
        if (position < 1 || position > 3) return 0;
        used[position - 1] = true;
        return TextToInt(fields[position - 1]);
    };
    // Stays true only for three numbers of one or two digits, as in "03/04/09". Nothing in such a
    // text tells the parts apart, so the locale order decides alone.
    bool shortNumbers = true;
    for (auto &field : fields)
        if (!AllDigits(field) || strlen(field) > 2) shortNumbers = false;

    if (shortNumbers) {
        y = valueAt(LocaleDateOrder(1));
        m = valueAt(LocaleDateOrder(2));
        d = valueAt(LocaleDateOrder(3));
    } else {
        // The first non-empty field without a digit is taken as the month name. A word
        // MonthFromName does not know leaves the month at 0, which becomes January below.
        int monthField = -1;
        for (int i = 0; i < 3 && monthField < 0; i++)
            if (fields[i][0] && !HasDigit(fields[i])) monthField = i;
        if (monthField >= 0) {
            m = MonthFromName(fields[monthField]);
            used[monthField] = true;
            if (monthField < 2) {
                // The neighbour among the first two fields, so "March 15" and "15 March" are read
                // alike.
                int other = 1 - monthField;
                // No third field and a short neighbour: that number is the day, and the year stays
                // 0 to become the current one. The length test keeps "March 2009" out of this
                // branch.
                if (!fields[2][0] && fields[other][0] && strlen(fields[other]) <= 2) {
                    d = TextToInt(fields[other]);
                    used[other] = true;
                } else if (fields[0][0] && fields[2][0]) {
                    // Month name, day and year, as in "March 15, 2009" or "15 March 2009": the
                    // third field is the year even when it has only two digits.
                    y = TextToInt(fields[2]);
                    d = TextToInt(fields[other]);
                    used[2] = used[other] = true;
                }
            }
        }
        // Looks for a four-digit number among the fields the month name step has not read.
        int yearField = -1;
        for (int i = 0; i < 3 && yearField < 0; i++)
            if (!used[i] && strlen(fields[i]) == 4 && AllDigits(fields[i])) yearField = i;
        if (yearField >= 0) {
            y = TextToInt(fields[yearField]);
            used[yearField] = true;
        }
        if (monthField >= 0) {
            // Only the first field still unread is considered, and it gives the day only if no day
            // was found above.
            for (int i = 0; i < 3; i++)
                if (!used[i]) {
                    if (!d) d = TextToInt(fields[i]);
                    used[i] = true;
                    break;
                }
        } else if (yearField == 0) {
            // A leading year means year, month, day in every locale, as in "2009-03-15".
            m = valueAt(2);
            d = valueAt(3);
        } else {
            // Otherwise the locale gives the positions: "03/15/2009" is 15 March where the month
            // comes first. Where the day comes first, "15/03/2009" is the same date.
            m = valueAt(LocaleDateOrder(2));
            d = valueAt(LocaleDateOrder(3));
        }
        // Two fields give month and day where still missing, from fields not read yet ("March
        // 2009" keeps day 1 rather than reading the year as a day).
        if (count == 2) {
            if (!m && !used[0]) m = TextToInt(fields[0]);
            if (!d && !used[1]) d = TextToInt(fields[1]);
        }
    }

    if (!y && !m && !d) return 0;
    // Short years are completed: 9 becomes 2009 and 85 becomes 1985. A year of 0 was not given and
    // takes the current one from the clock.
    if (y >= 1 && y <= 29)
        y += 2000;
    else if (y >= 30 && y <= 999)
        y += 1900;
    else if (y == 0) {
        CivilTime now;
        ReadLocalClock(&now);
        y = now.year;
    }
    // A missing month or day becomes 1; values too large are cut to the limit instead of rejected.
    if (m <= 0) m = 1;
    if (m > 12) m = 12;
    if (d <= 0) d = 1;
    if (d > 31) d = 31;
    *year = y, *month = m, *day = d;
    return 1;
}

double RoundDigits(double x, int digits) {
    // Zero, infinities and NaN come back unchanged.
    if (x == 0 || !std::isfinite(x)) return x;
    // Narrowing to 16 bits also means that negating `d` below cannot overflow.
    int d = (int16_t)digits;
    double sign = x < 0 ? -1 : 1, ax = std::fabs(x);
    if (d >= 0) {
        double whole;
        // Only the fraction is scaled, so the digits of a large whole part are not disturbed. For
        // 2.345 and 2 digits, 0.345 becomes about 34.5, the floor after the additions is 35, and
        // the result is 2.35.
        double fraction = std::modf(ax, &whole);
        if (fraction == 0 || d > 15) return x;
        double scale = std::pow(10.0, d);
        // The small addition keeps decimal halves that binary cannot hold exactly (2.345 is
        // 2.34499...) rounding up.
        return sign * (whole + std::floor(fraction * scale + 0.5 + 0.000001) / scale);
    }
    // Negative digits round to tens, hundreds, ...: half away from zero, like the positive case.
    double scale = std::pow(10.0, -d);
    // Rounding to a power of ten too large for a double leaves nothing of the number.
    if (!std::isfinite(scale)) return 0;
    // 1250 with -2 digits: 12.5 becomes 13, giving 1300. The sign was taken off first, so -1250
    // gives -1300.
    return sign * std::floor(ax / scale + 0.5 + 1e-9) * scale;
}

// Cuts toward zero without rounding: 2.39 to 1 digit is 2.3, -2.39 is -2.3, and 1299 to -2 digits
// is 1200.
double TruncDigits(double x, int digits) {
    if (x == 0 || !std::isfinite(x)) return x;
    double sign = x < 0 ? -1 : 1, ax = std::fabs(x);
    if (digits > 15) return x;
    double scale = std::pow(10.0, digits < 0 ? -digits : digits);
    if (!std::isfinite(scale)) return 0;
    double scaled = digits >= 0 ? ax * scale : ax / scale;
    // 2.3 * 10 is 22.999999999999996 in binary: a product within rounding noise of a whole
    // number counts as that number.
    double nearest = std::nearbyint(scaled);
    // The tolerance is relative above 1, because the rounding noise of a product grows with its
    // size.
    if (std::fabs(scaled - nearest) <= 1e-9 * (scaled > 1 ? scaled : 1)) scaled = nearest;
    scaled = std::floor(scaled);
    return sign * (digits >= 0 ? scaled / scale : scaled * scale);
}

// Digits are read after the first "0x" or "0X" anywhere in the text, else after the first
// backslash, else from the start: "color 0xFF" gives 255. Null, or no digit at that place, gives
// 0.
uint32_t ParseHex(const char *text) {
    if (!text) return 0;
    const char *start = text;
    const char *lower = strstr(text, "0x");
    const char *upper = strstr(text, "0X");
    const char *prefix = lower && upper ? (lower < upper ? lower : upper) : (lower ? lower : upper);
    if (prefix)
        start = prefix + 2;
    else if (const char *slash = strchr(text, '\\'))
        start = slash + 1;
    uint32_t value = 0;
    // Reading stops at the first character that is not a hexadecimal digit; only the lowest
    // eight digits fit the 32-bit value.
    for (int i = 0; i < 31 && IsHexDigit(start[i]); i++)
        value = value * 16 + (uint32_t)HexDigitValue(start[i]);
    return value;
}

// Spells a number in English: "$1,234.50" gives "One Thousand Two Hundred Thirty Four point Five".
// A negative number leaves `out` empty, and one above two billion gives "(Out of Range)".
size_t NumberToWords(const char *numberText, char *out, size_t size) {
    static const char *const kUnits[] = {"", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine"};
    static const char *const kTeens[] = {"",        "Eleven",  "Twelve",    "Thirteen", "Fourteen",
                                         "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
    static const char *const kTens[] = {"",      "Ten",   "Twenty",  "Thirty", "Forty",
                                        "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
    static const char *const kDigits[] = {"Zero", "One", "Two",   "Three", "Four",
                                          "Five", "Six", "Seven", "Eight", "Nine"};
    static const char *const kGroups[] = {" Billion", " Million", " Thousand", ""};
    if (!out || !size) return 0;
    out[0] = 0;
    char clean[64];
    size_t n = 0;
    for (const char *p = numberText ? numberText : ""; *p && n < sizeof(clean) - 1; p++)
        if (*p != '$' && *p != ',') clean[n++] = *p;
    clean[n] = 0;
    const char *start = clean;
    while (IsBlank(*start))
        start++;
    double x = strtod(start, nullptr);
    if (x > 2000000000.0) return CopyText(out, size, "(Out of Range)");
    if (x < 0) return 0;
    if (x == 0) return CopyText(out, size, "Zero");

    char words[512] = "";
    // Appends a word with a single blank between words. Empty words are skipped, which lets the
    // caller pass table entry 0 for a missing tens or units digit.
    auto add = [&](const char *word) {
        if (!*word) return;
        size_t length = strlen(words);
        FormatText(words + length, sizeof(words) - length, "%s%s", length ? " " : "", word);
    };
    long long whole = (long long)std::floor(x);
    // Groups of three digits from the top: 1234567890 splits into 1, 234, 567 and 890.
    long long groups[4] = {whole / 1000000000, whole / 1000000 % 1000, whole / 1000 % 1000, whole % 1000};
    for (int g = 0; g < 4; g++) {
        int v = (int)groups[g];
        // An empty group is skipped with its name, so 1000000 reads "One Million" without a
        // "Thousand".
        if (v < 1 || v > 999) continue;
        int hundreds = v / 100, tens = v / 10 % 10, units = v % 10;
        if (hundreds) {
            add(kUnits[hundreds]);
            add("Hundred");
        }
        if (tens == 1) {
            // kTeens is indexed by the units digit and starts at eleven; ten itself has units 0
            // and is written directly.
            add(units ? kTeens[units] : "Ten");
        } else {
            add(kTens[tens]);
            add(kUnits[units]);
        }
        // The table entries begin with a blank; + 1 skips it because `add` puts in its own.
        if (*kGroups[g]) add(kGroups[g] + 1);
    }
    // The digits after the point come from the text itself, so 1234.05 reads "Zero Five".
    const char *point = strchr(start, '.');
    char fraction[11] = "";
    if (point) {
        size_t k = 0;
        for (const char *p = point + 1; IsDigit(*p) && k < 10; p++)
            fraction[k++] = *p;
        // Trailing zeros are not spoken: "5.00" leaves an empty fraction and reads "Five".
        while (k && fraction[k - 1] == '0')
            k--;
        fraction[k] = 0;
    }
    if (fraction[0]) {
        // A number below one has produced no words yet: "0.5" reads "Zero point Five".
        if (!words[0]) add("Zero");
        add("point");
        for (const char *p = fraction; *p; p++)
            add(kDigits[*p - '0']);
    }
    return CopyText(out, size, words);
}

// Edits the text in place and never lengthens it. Most characters not allowed in a file name
// become blanks, while '?' and the double quote are removed: "a/b:c?.txt" becomes "a b c.txt".
void CleanFileName(char *text) {
    if (!text || !*text) return;
    // A text starting with two backslashes is a network path and keeps its slashes; elsewhere both
    // kinds of slash become blanks.
    bool unc = text[0] == '\\' && text[1] == '\\';
    for (char *p = text; *p; p++) {
        // A colon as the second character belongs to a drive letter, as in "C:", and stays.
        bool driveColon = p == text + 1 && *p == ':';
        if (!unc && (*p == '\\' || *p == '/'))
            *p = ' ';
        else if ((*p == ':' && !driveColon) || *p == '>' || *p == '<' || *p == '*' || *p == '|' || *p == '\r' ||
                 *p == '\n' || *p == '\t')
            *p = ' ';
    }
    // The replaced characters can leave runs of blanks, which are shortened with the longest
    // pattern first.
    ReplaceText(text, "    ", " ", 0, true);
    ReplaceText(text, "   ", " ", 0, true);
    ReplaceText(text, "  ", " ", 0, true);
    char *out = text;
    for (const char *p = text; *p; p++)
        if (*p != '?' && *p != '"') *out++ = *p;
    *out = 0;
    TrimBlanks(text);
}

// Runs one function, chosen by its opcode byte. The result starts as the number 0 with an empty
// text, so a case may simply break to return that. `num`, `integer` and `text` give 0 or "" for
// arguments past `count`, but cases that index `args` directly need those entries to exist.
// Returns 1 for the opcodes handled here.
int RunFormulaFunction(unsigned char opcode, const FormulaValue *args, int count, FormulaResult *result,
                       const FormulaCallContext &context) {
    result->number = 0;
    result->text[0] = 0;
    // Must outlive the switch: the pointers that `text` returns for numeric arguments point into
    // it.
    ArgTexts texts;
    auto num = [&](int i) { return i < count ? args[i].number : 0.0; };
    auto integer = [&](int i) { return IntegerPart(num(i)); };
    auto text = [&](int i) -> const char * { return i < count ? texts.Of(args[i], i) : ""; };
    int y, m, d;

    switch (opcode) {
    // Mathematics
    case 'P':
        SetNumber(result, kPi);
        break;
    case 'A':
        SetNumber(result, std::fabs(num(0)));
        break;
    case 'C':
        SetNumber(result, std::ceil(num(0)));
        break;
    case 'F':
        SetNumber(result, std::floor(num(0)));
        break;
    case 'i':
        // Negative numbers go down, not toward zero: -2.5 gives -3, while 2.5 gives 2.
        SetNumber(result, num(0) < 0 ? std::floor(num(0)) : std::trunc(num(0)));
        break;
    case 'S':
        // A negative number gives 0 instead of NaN.
        SetNumber(result, num(0) < 0 ? 0 : std::sqrt(num(0)));
        break;
    case 'I':
        SetNumber(result, std::sin(num(0)));
        break;
    case 'O':
        SetNumber(result, std::cos(num(0)));
        break;
    case 'G':
        SetNumber(result, std::tan(num(0)));
        break;
    case 'B':
        SetNumber(result, std::atan(num(0)));
        break;
    case 'J': {
        char printed[kNumberTextSize];
        // The fraction is taken from the printed digits, because subtracting the whole part of 2.3
        // would give 0.2999999999999998. The sign is put back at the end.
        FormatNumber(printed, sizeof(printed), num(0), 15);
        const char *point = strchr(printed, '.');
        char fraction[kNumberTextSize + 2] = "0";
        if (point) FormatText(fraction, sizeof(fraction), "0%s", point);
        double value = point ? ReadDecimal(fraction) : 0;
        SetNumber(result, num(0) < 0 ? -value : value);
        break;
    }
    case 0xBA:
        // A zero divisor gives 0 instead of NaN. The remainder takes the sign of the dividend: -7
        // and 3 give -1.
        SetNumber(result, num(1) == 0 ? 0 : std::fmod(num(0), num(1)));
        break;
    case 'Q':
        SetNumber(result, num(1) == 0 ? 0 : IntegerPart(num(0) / num(1)));
        break;
    case 'X':
        SetNumber(result, num(0) > num(1) ? num(0) : num(1));
        break;
    case 'N':
        SetNumber(result, num(0) < num(1) ? num(0) : num(1));
        break;
    case 'R':
        SetNumber(result, RoundDigits(num(0), integer(1)));
        break;
    case 'U':
        SetNumber(result, TruncDigits(num(0), integer(1)));
        break;
    case 0xBD:
    case 0xBC: {
        // Widened to long long before llabs, since the absolute value of the smallest int does not
        // fit an int.
        long long a = std::llabs((long long)integer(0)), b = std::llabs((long long)integer(1));
        // Euclid's method leaves the greatest common divisor in `x`: 12 and 18 give 6. The least
        // common multiple is then 12 / 6 * 18 = 36; dividing first keeps the product small, and
        // the test for 0 avoids dividing by a zero `x`.
        long long x = a, z = b;
        while (z) {
            long long t = x % z;
            x = z;
            z = t;
        }
        if (opcode == 0xBD)
            SetNumber(result, (double)x);
        else
            SetNumber(result, a == 0 || b == 0 ? 0 : (double)(a / x * b));
        break;
    }
    case 0xEF:
        SetNumber(result, (integer(0) & 1) ? 1 : 0);
        break;
    case 0xE8:
        SetNumber(result, (double)ParseHex(text(0)));
        break;
    case 0xEB:
        // A negative number prints as its 32-bit pattern: -1 gives "FFFFFFFF".
        FormatText(result->text, kFormulaTextSize, "%X", (unsigned)(uint32_t)integer(0));
        break;
    case 'Z':
        // Dividing by 32768 keeps the result below 1.
        SetNumber(result, RandomDraw15() / 32768.0);
        break;
    case 0xEE:
        SetNumber(result, RandomBetween(integer(0), integer(1)));
        break;
    case 'V': {
        if (!args[0].text[0]) {
            SetNumber(result, num(0));
            break;
        }
        const char *p = args[0].text;
        // Skips to the first character that can begin a number, so "USD 12.50" gives 12.5.
        while (*p && !IsDigit(*p) && *p != '-' && *p != '.')
            p++;
        char number[64];
        size_t n = 0;
        // Dashes and points are collected freely; strtod stops at the first it cannot use, so
        // "2009-03-15" gives 2009.
        while ((IsDigit(*p) || *p == '-' || *p == '.') && n < sizeof(number) - 1)
            number[n++] = *p++;
        number[n] = 0;
        SetNumber(result, strtod(number, nullptr));
        break;
    }
    case 0xA1:
        // Gives 1 for a non-zero number and 2 for a text. A zero without text counts as text,
        // because the two look the same in a FormulaValue.
        SetNumber(result, (args[0].text[0] || args[0].number == 0) ? 2 : 1);
        break;

    // Text
    case 'L': {
        // An argument without text is either an empty text or a number, and `previousIsText` tells
        // which. A number counts its printed characters, so 12345 gives 5.
        if (args[0].text[0])
            SetNumber(result, (double)strlen(args[0].text));
        else if (context.previousIsText)
            SetNumber(result, 0);
        else {
            char printed[kNumberTextSize];
            SetNumber(result, (double)FormatNumber(printed, sizeof(printed), args[0].number, 15));
        }
        break;
    }
    case 'l':
    case 'r': {
        const char *s = text(0);
        int n = integer(1);
        size_t length = strlen(s);
        // A negative count takes nothing and one beyond the end takes the whole text. The sign is
        // tested before the conversion to size_t, which would turn -1 into a huge count.
        size_t take = n < 0 ? 0 : ((size_t)n < length ? (size_t)n : length);
        SetText(result, opcode == 'l' ? s : s + length - take, take);
        break;
    }
    case 'M': {
        const char *s = text(0);
        int start = integer(1), n = integer(2);
        size_t length = strlen(s);
        if (start < 1) start = 1;
        // Positions count from 1: "abcdef" from 3 for 2 gives "cd". A start beyond the end leaves
        // the empty result set at the top.
        if (n <= 0 || (size_t)start > length) break;
        size_t take = length - (size_t)(start - 1);
        if ((size_t)n < take) take = (size_t)n;
        SetText(result, s + start - 1, take);
        break;
    }
    case 'f':
    case 's': {
        const char *what = text(0);
        const char *s = text(1);
        // Positions count from 1 and 0 means not found; an empty search text is found at position
        // 1.
        const char *hit = !*what ? s : (opcode == 'f' ? strstr(s, what) : FindTextNoCase(s, what));
        SetNumber(result, hit ? (double)(hit - s + 1) : 0);
        break;
    }
    case 'Y':
    case 'y':
        Substitute(result, text(0), text(1), text(2), opcode == 'Y');
        break;
    case 0xE5: {
        const char *s = text(0);
        int start = integer(1), n = integer(2);
        const char *with = text(3);
        size_t length = strlen(s);
        // "abcdef" with start 2, count 3 and "X" keeps "a", skips "bcd" and gives "aXef". A count
        // of 0 inserts, and a start beyond the end appends.
        if (start < 1) start = 1;
        if (n < 0) n = 0;
        size_t from = (size_t)start - 1;
        if (from > length) from = length;
        size_t to = from + (size_t)n;
        if (to > length) to = length;
        if (to > (size_t)kMaxText) to = (size_t)kMaxText;
        char joined[kFormulaResultSize];
        FormatText(joined, sizeof(joined), "%.*s%s%s", (int)from, s, with, s + to);
        SetText(result, joined);
        break;
    }
    case 'q': {
        const char *s = text(0);
        size_t length = strlen(s), out = 0;
        // Only whole copies are added: the loop stops before one that would pass kMaxText. An
        // empty text ends it at once, however large the count.
        for (int i = 0; length && i < integer(1) && out + length <= (size_t)kMaxText; i++, out += length)
            memcpy(result->text + out, s, length);
        result->text[out] = 0;
        break;
    }
    case 0xE4: {
        const char *s = text(0);
        const char *fill = text(2);
        int width = integer(1);
        if (width > kMaxText) width = kMaxText;
        size_t length = strlen(s), fillLength = strlen(fill);
        SetText(result, s);
        // Text that already has the width is returned uncut, and an empty fill would make the
        // remainder below divide by zero.
        if (!fillLength || width < 0 || length >= (size_t)width) break;
        // The fill repeats from its first character: "ab" to width 5 with "xy" gives "abxyx".
        for (size_t i = length; i < (size_t)width; i++)
            result->text[i] = fill[(i - length) % fillLength];
        result->text[width] = 0;
        break;
    }
    case 0xEC: {
        const char *s = text(0);
        const char *marker = text(1);
        // Keeps what stands before the marker; if the marker is empty or not found, the whole text
        // stays.
        const char *hit = *marker ? strstr(s, marker) : nullptr;
        SetText(result, s, hit ? (size_t)(hit - s) : strlen(s));
        break;
    }
    case 'z':
        ChooseField(result, integer(0), text(1), text(2));
        break;
    case 'W':
        SetNumber(result, CountText(text(0), text(1)));
        break;
    case 'b':
        TrimLeft(result, text(0), text(1));
        break;
    case 'c':
        TrimRight(result, text(0), text(1));
        break;
    case 'x':
    case 0xA2: {
        const char *s = text(0);
        // Opcode 'x' trims spaces only; 0xA2 also takes tabs and line ends.
        auto trimmed = [opcode](char c) { return c == ' ' || (opcode == 0xA2 && IsBlank(c)); };
        while (*s && trimmed(*s))
            s++;
        size_t length = strlen(s);
        while (length && trimmed(s[length - 1]))
            length--;
        SetText(result, s, length);
        break;
    }
    case 'u':
    case 'w':
    case 0xE9:
    case 0xE0: {
        SetText(result, text(0));
        char *s = result->text;
        size_t length = strlen(s);
        for (size_t i = 0; i < length; i++) {
            if (opcode == 'u')
                s[i] = Upper(s[i]);
            else if (opcode == 'w')
                s[i] = Lower(s[i]);
            else if (opcode == 0xE9)
                s[i] = i > 0 && IsLetter(s[i - 1]) ? Lower(s[i]) : Upper(s[i]);
        }
        if (opcode == 0xE0)
            for (size_t i = 0; i < length / 2; i++) {
                char t = s[i];
                s[i] = s[length - 1 - i];
                s[length - 1 - i] = t;
            }
        // PROPER looks at the previous letter before it changed case, which is the same letter.
        break;
    }
    case 'H': {
        // Only the lowest 8 bits count, so 321 gives the same character as 65, "A". Code 0 would
        // be the terminator and gives an empty text.
        char c = (char)(integer(0) & 0xFF);
        SetText(result, &c, c ? 1 : 0);
        break;
    }
    case 'K':
        // Bytes from 128 up come out negative, 200 as -56; opcode 'H' masks with 0xFF and turns
        // -56 back into the same byte. An empty text gives 0.
        SetNumber(result, (signed char)text(0)[0]);
        break;
    case 0xE2:
        NumberToWords(text(0), result->text, kFormulaTextSize);
        break;
    case 'T':
        FormatValueText(result->text, kFormulaTextSize, TextFunctionNumber(args[0]), text(1));
        break;
    case 0xF2:
        FileNameCleanInto(result, text(0));
        break;

    // Dates and times
    case 'a':
    case 'n': {
        CivilTime now;
        // The clock is read once, so for 'n' the date and the time belong to the same moment even
        // around midnight.
        ReadLocalClock(&now);
        double serial = DateSerial(now.year, now.month, now.day);
        if (opcode == 'n') serial += TimeFraction(now.hour, now.minute, now.second);
        SetNumber(result, serial);
        break;
    }
    case 'D':
        SetNumber(result, DateSerial(integer(0), integer(1), integer(2)));
        break;
    case 't':
        SetNumber(result, TimeFraction(integer(0), integer(1), integer(2)));
        break;
    case 'v': {
        ParseDateText(text(0), &y, &m, &d);
        SetNumber(result, DateSerial(y, m, d));
        break;
    }
    case 'j': {
        int h, mi, s;
        ParseTimeText(text(0), &h, &mi, &s);
        SetNumber(result, TimeFraction(h, mi, s));
        break;
    }
    case 'g':
    case 'm':
    case 'd':
    case 'k':
    case 0xEA:
    case 0xE6:
    case 0xE7: {
        // Only the whole part of the serial is used, so a time of day in the argument does not
        // matter.
        int serial = integer(0);
        SerialToDate(serial, &y, &m, &d);
        double value = 0;
        switch (opcode) {
        case 'g':
            value = y;
            break;
        case 'm':
            value = m;
            break;
        case 'd':
            value = d;
            break;
        case 'k':
            value = DayOfWeek(y, m, d) + 1;
            break;
        case 0xEA: {
            // Adds the lengths of the months before this one: 1 March in a leap year is 1 + 31 +
            // 29 = 61.
            int dayOfYear = d;
            for (int i = 1; i < m; i++)
                dayOfYear += MonthLength(y, i);
            value = dayOfYear;
            break;
        }
        case 0xE6:
            value = IsLeapYear(y) ? 366 : 365;
            break;
        default:
            // A serial below 1 gives 0 here, while the other cases use whatever SerialToDate
            // returned.
            value = serial < 1 ? 0 : MonthLength(y, m);
            break;
        }
        SetNumber(result, value);
        break;
    }
    case 'h':
        // Hour, minute and second all start from the same rounded SecondsOfDay, so they agree with
        // each other: 0.75 is 64800 seconds, or hour 18.
        SetNumber(result, SecondsOfDay(num(0)) / 3600);
        break;
    case 'e':
        SetNumber(result, SecondsOfDay(num(0)) % 3600 / 60);
        break;
    case 'o':
        SetNumber(result, SecondsOfDay(num(0)) % 60);
        break;

    // Control
    case '?': {
        // An action written as the condition must run to give its answer.
        bool condition = IsTrueValue(args[0]);
        if (IsDeferredActionOpcode((unsigned char)args[0].text[0])) {
            // `result` serves only as scratch space here: its number gives the condition, and the
            // chosen branch fills it anew.
            RunDeferredAction(args[0].text, result);
            condition = result->number != 0;
        }
        const FormulaValue &chosen = condition ? args[1] : args[2];
        // The chosen action runs here, unless an enclosing IF still has to choose this branch.
        if (IsDeferredActionOpcode((unsigned char)chosen.text[0]) && !context.deferActions) {
            RunDeferredAction(chosen.text, result);
            // Of an action that has run, only the number is kept as the result.
            result->text[0] = 0;
        } else {
            // A plain value is copied, and so is an action that must still wait: its text goes out
            // with the opcode byte in front, by which the enclosing IF recognizes and runs it.
            result->number = chosen.number;
            CopyText(result->text, kFormulaTextSize, chosen.text);
        }
        break;
    }
    default:
        // Opcodes without a case above are passed on with the same arguments and the already
        // cleared result; the return value is then the one RunSystemFunction gives.
        return RunSystemFunction(opcode, args, count, result, context);
    }
    return 1;
}
