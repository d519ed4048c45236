// The locale answers behind the number and date formatting: separators, the short date's
// order, day and month names and the year picture, read from the user's locale each time;
// and today's week number.
#include <windows.h>
#include <cstring>
#include <string>
#include "text/TextToolkit.h"
#include "vars/Calendar.h"
#include "vars/LocaleText.h"

namespace {

// Answers questions about number and date layout by asking Windows for the user's default locale.
// Nothing is cached, so a changed setting shows at the next call. Each locale lookup has its own
// fallback for failure: a plain separator, position 0, an empty name or the bare year. The last
// two functions read the local clock instead of the locale.
std::string LocaleInfo(LCTYPE type) {
    char buffer[64] = "";
    if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof(buffer))) buffer[0] = 0;
    return buffer;
}

}  // namespace

char LocaleDecimalSeparator() {
    std::string s = LocaleInfo(LOCALE_SDECIMAL);
    return s.empty() ? '.' : s[0];
}

char LocaleThousandsSeparator() {
    std::string s = LocaleInfo(LOCALE_STHOUSAND);
    return s.empty() ? ',' : s[0];
}

// Formats 22 November 2000 and looks where its parts land; the marks 20, 11 and 22 differ, so none
// is taken for another. "11/22/2000" gives month 1, day 2 and year 3; in "2000-11-22" the month
// starts at offset 5 and the day at 8, which gives 2 and 3.
int LocaleDateOrder(int part) {
    SYSTEMTIME t = {};
    t.wYear = 2000;
    t.wMonth = 11;
    t.wDay = 22;
    t.wDayOfWeek = 3;
    char text[64] = "";
    if (!GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, text, sizeof(text))) return 0;
    size_t len = strlen(text);
    auto at = [&](size_t pos, const char* two) { return pos + 2 <= len && strncmp(text + pos, two, 2) == 0; };
    if (part == 1) {
        if (at(0, "20")) return 1;
        if (at(3, "20")) return 2;
        if (at(6, "20")) return 3;
        return 0;
    }
    if (part != 2 && part != 3) return 0;
    const char* hit = strstr(text, part == 2 ? "11" : "22");
    if (!hit) return 0;
    switch (hit - text) {
    case 0: return 1;
    case 3:
    case 5: return 2;
    case 8: return 3;
    default: return 0;
    }
}

void LocaleDayMonthName(int index, int kind, char* out, size_t size) {
    if (!out || !size) return;
    out[0] = 0;
    LCTYPE type;
    switch (kind) {
    case kDayFull:
    case kDayShort:
        if (index < 0 || index > 6) return;
        // The locale numbers weekdays from Monday (1) to Sunday (7).
        type = (kind == kDayFull ? LOCALE_SDAYNAME1 : LOCALE_SABBREVDAYNAME1) + (index + 6) % 7;
        break;
    case kMonthFull:
    case kMonthShort:
        if (index < 1 || index > 12) return;
        type = (kind == kMonthFull ? LOCALE_SMONTHNAME1 : LOCALE_SABBREVMONTHNAME1) + index - 1;
        break;
    default: return;
    }
    char name[64] = "";
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, type, name, sizeof(name))) {
        name[31] = 0;
        CopyText(out, size, name);
    }
}

void LocaleYearText(int year, int month, int day, const char* picture, char* out, size_t size) {
    if (!out || !size) return;
    SYSTEMTIME t = {};
    t.wYear = (WORD)year;
    t.wMonth = (WORD)month;
    t.wDay = (WORD)day;
    t.wDayOfWeek = (WORD)DayOfWeek(year, month, day);
    char text[32] = "";
    // Windows refuses a date outside its supported range; the bare year is written then.
    if (!GetDateFormatA(LOCALE_USER_DEFAULT, 0, &t, picture, text, sizeof(text)))
        FormatText(text, sizeof(text), "%d", year);
    CopyText(out, size, text);
}

int WeekNumber() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // The difference of the serials plus one makes 1 January day 1 and 1 February day 32.
    int dayOfYear = DateSerial(now.wYear, now.wMonth, now.wDay) - DateSerial(now.wYear, 1, 1) + 1;
    return WeekNumberOf(DayOfWeek(now.wYear, 1, 1), dayOfYear);
}

// One clock reading fills all six fields, so they belong to the same moment.
void ReadLocalClock(CivilTime *now) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    *now = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}
