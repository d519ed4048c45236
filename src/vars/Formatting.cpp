// Numbers, dates, times and durations as text: the general number printer used wherever a
// computed number is stored as text, the TEXT function's format codes, the number-format
// action's patterns, the locale's separators and names, the week number and the run log's
// duration text. Pure logic: what the locale and the clock answer comes through the hooks in
// LocaleText.h and Calendar.h (LocaleText.cpp on Windows).
#include "vars/Formatting.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include "text/TextToolkit.h"
#include "vars/Calendar.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

// Replaces every case-insensitive occurrence of `code`, left to right; an inserted text is never
// searched again.
void ReplaceCode(std::string& text, const char* code, const std::string& with) {
    size_t codeLen = strlen(code);
    for (size_t pos = 0; pos + codeLen <= text.size();) {
        bool match = true;
        for (size_t i = 0; i < codeLen && match; i++) match = Lower(text[pos + i]) == Lower(code[i]);
        if (!match) {
            pos++;
            continue;
        }
        text.replace(pos, codeLen, with);
        pos += with.size();
    }
}

bool ContainsNoCase(const std::string& text, const char* code) {
    return FindTextNoCase(text.c_str(), code) != nullptr;
}

bool ContainsChar(const std::string& text, char c) { return text.find(c) != std::string::npos; }

std::string Number(int value, int minDigits) {
    char buffer[16];
    FormatText(buffer, sizeof(buffer), "%0*d", minDigits, value);
    return buffer;
}

}  // namespace

// A tiny amount away from zero, so that a half that binary fractions store just below it
// (1.005, 2.675) still rounds up; away from zero, so negative numbers round like positive ones.
double NudgeAwayFromZero(double x) { return x < 0 ? x - 0.0000000001 : x + 0.0000000001; }

namespace {

// Placeholders for names, put in early so that the letters of a name are never read as codes.
constexpr char kAmPm = '\x01';
constexpr char kMonthFullMark = '\x03';
constexpr char kMonthShortMark = '\x04';
constexpr char kDayFullMark = '\x05';
constexpr char kDayShortMark = '\x06';

// A calendar date and time with its weekday (0 = Sunday).
struct DateTimeParts {
    int wYear, wMonth, wDay, wDayOfWeek, wHour, wMinute, wSecond;
};

// Reads a day serial with a time fraction; a missing date (integer part below 1) is today's.
DateTimeParts SerialToTime(double number) {
    CivilTime today;
    ReadLocalClock(&today);
    DateTimeParts t = {today.year, today.month, today.day, DayOfWeek(today.year, today.month, today.day),
                       today.hour, today.minute, today.second};
    // A number that is no date (beyond 31 December 9999, or not a number at all) shows today.
    if (!std::isfinite(number)) number = 0;
    double whole = std::trunc(number);
    double fraction = std::fabs(number - whole);
    long serial = whole >= 1 && whole <= 2958465 ? (long)whole : 0;
    long seconds = (long)(fraction * 86400.0 + 0.5);
    // A fraction that rounds up to a full day is midnight of the next day, never "24:00".
    if (seconds >= 86400) {
        seconds -= 86400;
        if (serial >= 1) serial++;
    }
    // Serial 2958465 is 31 December 9999, the last day a date-time can show.
    if (serial >= 1 && serial <= 2958465) {
        int year, month, day;
        SerialToDate((int)serial, &year, &month, &day);
        t.wYear = year;
        t.wMonth = month;
        t.wDay = day;
        t.wDayOfWeek = DayOfWeek(year, month, day);
    }
    t.wHour = (int)(seconds / 3600);
    t.wMinute = (int)(seconds % 3600 / 60);
    t.wSecond = (int)(seconds % 60);
    return t;
}

void FormatDateTime(std::string& r, const DateTimeParts& t, bool ampmCode) {
    // 1-2: names that must not be read as codes later become placeholders.
    ReplaceCode(r, "AM/PM", std::string(1, kAmPm));
    ReplaceCode(r, "MMMM", std::string(1, kMonthFullMark));
    ReplaceCode(r, "MMM", std::string(1, kMonthShortMark));

    // 3: hours; with AM/PM on a 12-hour clock, where midnight is 12 (not 0).
    if (ContainsChar(r, 'H') || ContainsChar(r, 'h')) {
        int hour = t.wHour;
        if (ampmCode) {
            if (hour > 12) hour -= 12;
            if (hour == 0) hour = 12;
        }
        ReplaceCode(r, "hh", Number(hour, 2));
        ReplaceCode(r, "h", Number(hour, 1));
    }
    // 4: minutes next to a colon.
    if (ContainsNoCase(r, ":M") || ContainsNoCase(r, "M:")) {
        ReplaceCode(r, ":mm", ":" + Number(t.wMinute, 2));
        ReplaceCode(r, ":m", ":" + Number(t.wMinute, 1));
        ReplaceCode(r, "mm:", Number(t.wMinute, 2) + ":");
        ReplaceCode(r, "m:", Number(t.wMinute, 1) + ":");
    }
    // 5: minutes before seconds ("mm ss", "m s").
    for (size_t i = 0; i < r.size(); i++) {
        if (Lower(r[i]) != 'm') continue;
        size_t end = i;
        while (end < r.size() && Lower(r[end]) == 'm') end++;
        size_t next = end;
        while (next < r.size() && r[next] == ' ') next++;
        size_t run = end - i;
        if (next < r.size() && Lower(r[next]) == 's' && run <= 2) {
            std::string minute = Number(t.wMinute, run == 2 ? 2 : 1);
            r.replace(i, run, minute);
            i += minute.size() - 1;
        } else {
            i = end - 1;
        }
    }
    // 6: a format without a day or a year that still has "m" shows minutes (a time-only format).
    bool hasM = ContainsChar(r, 'M') || ContainsChar(r, 'm');
    bool hasD = ContainsChar(r, 'D') || ContainsChar(r, 'd');
    bool hasY = ContainsChar(r, 'Y') || ContainsChar(r, 'y');
    if (hasM && !hasD && !hasY) {
        ReplaceCode(r, "mm", Number(t.wMinute, 2));
        ReplaceCode(r, "m", Number(t.wMinute, 1));
    }
    // 7: seconds.
    if (ContainsChar(r, 'S') || ContainsChar(r, 's')) {
        ReplaceCode(r, "ss", Number(t.wSecond, 2));
        ReplaceCode(r, "s", Number(t.wSecond, 1));
    }
    // 8: years; the long forms through the locale, "yy" and "y" as the two-digit year.
    if (hasY) {
        for (const char* picture : {"yyyy", "yyy"}) {
            if (!ContainsNoCase(r, picture)) continue;
            char year[32] = "";
            LocaleYearText(t.wYear, t.wMonth, t.wDay, picture, year, sizeof(year));
            ReplaceCode(r, picture, year);
        }
        ReplaceCode(r, "yy", Number(t.wYear % 100, 2));
        ReplaceCode(r, "y", Number(t.wYear % 100, 2));
    }
    // 9: months.
    if (ContainsChar(r, 'M') || ContainsChar(r, 'm') || ContainsChar(r, kMonthFullMark) ||
        ContainsChar(r, kMonthShortMark)) {
        ReplaceCode(r, "mmmm", std::string(1, kMonthFullMark));
        ReplaceCode(r, "mmm", std::string(1, kMonthShortMark));
        ReplaceCode(r, "mm", Number(t.wMonth, 2));
        ReplaceCode(r, "m", Number(t.wMonth, 1));
    }
    // 10: days.
    if (hasD) {
        ReplaceCode(r, "dddd", std::string(1, kDayFullMark));
        ReplaceCode(r, "ddd", std::string(1, kDayShortMark));
        ReplaceCode(r, "dd", Number(t.wDay, 2));
        ReplaceCode(r, "d", Number(t.wDay, 1));
    }
    // 11: the names.
    char name[64];
    ReplaceCode(r, std::string(1, kAmPm).c_str(), t.wHour < 12 ? "AM" : "PM");
    LocaleDayMonthName(t.wMonth, kMonthFull, name, sizeof(name));
    ReplaceCode(r, std::string(1, kMonthFullMark).c_str(), name);
    LocaleDayMonthName(t.wMonth, kMonthShort, name, sizeof(name));
    ReplaceCode(r, std::string(1, kMonthShortMark).c_str(), name);
    LocaleDayMonthName(t.wDayOfWeek, kDayFull, name, sizeof(name));
    ReplaceCode(r, std::string(1, kDayFullMark).c_str(), name);
    LocaleDayMonthName(t.wDayOfWeek, kDayShort, name, sizeof(name));
    ReplaceCode(r, std::string(1, kDayShortMark).c_str(), name);
}

// Number formats: "0" and "#" digits, an optional point, "," for grouping, "$" and "(...)".
void FormatNumberCodes(char* out, size_t size, double number, const char* format) {
    char cleaned[256];
    CopyText(cleaned, sizeof(cleaned), format);
    bool grouping = strchr(cleaned, ',') != nullptr;
    bool dollar = strchr(cleaned, '$') != nullptr;
    bool parens = strchr(cleaned, '(') && strchr(cleaned, ')');
    size_t w = 0;
    for (size_t r = 0; cleaned[r]; r++)
        if (!strchr("$(),_ ", cleaned[r])) cleaned[w++] = cleaned[r];
    cleaned[w] = 0;

    const char* point = strchr(cleaned, '.');
    int zeros = 0, decimals = 0;
    for (const char* p = cleaned; *p && p != point; p++)
        if (*p == '0') zeros++;
    if (point)
        for (const char* p = point + 1; *p; p++)
            if (*p != '.') decimals++;
    bool negative = number < 0;
    // The point takes a place in the printed width only when decimals follow it; counting it for
    // "0." would print 3 as "03.".
    int width = decimals + zeros + (point && decimals ? 1 : 0) + (negative ? 1 : 0);

    char printfFormat[32];
    FormatText(printfFormat, sizeof(printfFormat), "%%%s%d.%df", cleaned[0] == '0' ? "0" : "", width, decimals);
    char text[512];
    FormatText(text, 256, printfFormat, NudgeAwayFromZero(number));

    size_t len = strlen(text);
    if (point && !strchr(text, '.') && len + 1 < sizeof(text)) strcat(text, ".");
    if (zeros == 0 && point) {
        if (strncmp(text, "0.", 2) == 0) memmove(text, text + 1, strlen(text));
        else if (strncmp(text, "-0.", 3) == 0) memmove(text + 1, text + 2, strlen(text + 1));
    }
    if (strchr(text, '.') && strchr(text, ' '))
        for (char* p = text; *p == ' '; p++) *p = '0';
    if (grouping && std::fabs(number) >= 1000) {
        // A locale whose decimal separator is not the point gets its own separator first, so
        // that grouping starts at the right place.
        int mode = kLocaleGrouping | (LocaleDecimalSeparator() != '.' ? kPlainToLocale : 0);
        LocaleNumberText(text, sizeof(text), mode);
    }
    if (dollar) InsertText(text, 0, "$");
    if (parens && negative) {
        size_t r = 0, k = 0;
        for (; text[r]; r++)
            if (text[r] != '-') text[k++] = text[r];
        text[k] = 0;
        InsertText(text, 0, "(");
        strcat(text, ")");
    }
    CopyText(out, size, text);
}

}  // namespace

size_t FormatNumber(char* out, size_t size, double x, int digits) {
    if (!out || !size) return 0;
    if (x == 0) return CopyText(out, size, "0");
    if (std::isnan(x)) return CopyText(out, size, "nan");
    if (std::isinf(x)) return CopyText(out, size, x < 0 ? "-inf" : "inf");
    int d = digits > 2 ? digits : 2;
    double magnitude = std::fabs(x);
    int e = (int)std::trunc(std::log10(magnitude)) + 1;
    // log10 rounds just below a power of ten up to it (999999999999999 gives 15.0); for numbers
    // of at least 1, e is the count of digits before the point, so correct it by comparison.
    if (magnitude >= 1 && e > 1 && e < 300 && magnitude < std::pow(10.0, e - 1)) e--;
    char text[400];
    if (d < e) {
        FormatText(text, sizeof(text), "%#.*e", d - 1, x);
        text[30] = 0;
        return CopyText(out, size, text);
    }
    int decimals = d - e < 15 ? d - e : 15;
    FormatText(text, sizeof(text), "%#*.*f", d + 1, decimals, x);
    text[30] = 0;
    StripTrailingZeros(text, sizeof(text), 0);
    return CopyText(out, size, text);
}

void StripTrailingZeros(char* text, size_t size, int decimals) {
    if (!text || !size) return;
    char* point = strchr(text, '.');
    if (point) {
        size_t len = strlen(text);
        while (len && text[len - 1] == '0') text[--len] = 0;
        if (len && text[len - 1] == '.') {
            text[--len] = 0;
        } else if (text[0] == '.' && len + 2 <= size) {
            memmove(text + 1, text, len + 1);
            text[0] = '0';
        }
    }
    if (decimals > 0) {
        size_t len = strlen(text);
        point = strchr(text, '.');
        if (!point) {
            if (len + 2 > size) return;
            text[len++] = '.';
            text[len] = 0;
            point = text + len - 1;
        }
        while ((int)(len - (size_t)(point - text) - 1) < decimals && len + 2 <= size) {
            text[len++] = '0';
            text[len] = 0;
        }
    }
}

void FormatValueText(char* out, size_t size, double number, const char* format) {
    if (!out || !size) return;
    if (!format) format = "";
    if (format[0] == '@') {
        FormatNumber(out, size, number, 15);
        return;
    }
    if (!strpbrk(format, "YyMmDdHhSs")) {
        FormatNumberCodes(out, size, number, format);
        return;
    }
    std::string r(format, strnlen(format, 1022));
    DateTimeParts t = SerialToTime(number);
    FormatDateTime(r, t, ContainsNoCase(r, "AM/PM"));
    CopyText(out, size, r.c_str());
}

int LocaleNumberText(char* text, size_t size, int mode) {
    if (!text || !size) return 0;
    const char dec = LocaleDecimalSeparator();
    const char sep = LocaleThousandsSeparator();
    int removed = 0;
    if ((mode & kLocaleToPlain) && (strchr(text, dec) || strchr(text, sep))) {
        for (size_t i = 1; text[i]; i++) {
            size_t len = strlen(text);
            if (text[i] == sep && sep != dec && IsDigit(text[i - 1]) && IsDigit(text[i + 1]) && text[i + 2] &&
                IsDigit(text[i + 3])) {
                memmove(text + i, text + i + 1, len - i);
                removed++;
            }
        }
        if (dec != '.')
            for (size_t i = 0; text[i]; i++)
                if (text[i] == dec && (IsDigit(text[i + 1]) || text[i + 1] == 0 || text[i + 1] == ')'))
                    text[i] = '.';
    }
    if ((mode & kPlainToLocale) && dec != '.') {
        char* p = strchr(text, '.');
        if (p) *p = dec;
    }
    if (mode & kLocaleGrouping) {
        char* d = strchr(text, dec);
        long i = (long)(d ? d - text : (long)strlen(text)) - 1;
        int count = 0;
        for (; i >= 0; i--) {
            char c = text[i];
            if (!IsDigit(c)) break;
            if (++count < 3 || i == 0) continue;
            if (i == 1 && text[0] == '-') break;
            if (text[i - 1] == sep) {
                count = 0;
                i--;  // an existing separator in its place stays
                continue;
            }
            if (!IsDigit(text[i - 1])) break;
            size_t len = strlen(text);
            if (len + 2 > size) break;
            memmove(text + i + 1, text + i, len - (size_t)i + 1);
            text[i] = sep;
            count = 0;
        }
    }
    return removed;
}

void DurationText(int64_t milliseconds, char* out, size_t size) {
    if (!out || !size) return;
    if (milliseconds <= 0) milliseconds = 1;
    if (milliseconds < 1000) {
        CopyText(out, size, "less than 1 second");
        return;
    }
    int64_t s = milliseconds / 1000;
    if (s < 60) {
        FormatText(out, size, "%d second%s", (int)s, s == 1 ? "" : "s");
    } else if (s < 3600) {
        FormatText(out, size, "%d:%02d", (int)(s / 60), (int)(s % 60));
    } else if (s <= 86400) {
        FormatText(out, size, "%d:%02d:%02d", (int)(s / 3600), (int)(s % 3600 / 60), (int)(s % 60));
    } else {
        int64_t days = s / 86400, rest = s % 86400;
        FormatText(out, size, "%d Day%s + %d:%02d:%02d", (int)days, days > 1 ? "s" : "", (int)(rest / 3600),
                   (int)(rest % 3600 / 60), (int)(rest % 60));
    }
}

int32_t IntegerPart(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9.2e18) return (int32_t)(uint32_t)UINT64_C(0x7FFFFFFFFFFFFFFF);
    if (x <= -9.2e18) return 0;
    return (int32_t)(uint32_t)(uint64_t)(int64_t)x;
}
