// Calendar arithmetic: day serial numbers (1 = 1 January 1900, 60 = the spreadsheet's
// 29 February 1900), weekdays and week numbers. Pure logic.
#include "vars/Calendar.h"

namespace {

// Julian day number of a Gregorian date (any month or day, carried arithmetically).
long long JulianDay(long long year, long long month, long long day) {
    // The year is counted from March, so a is 1 for January and February and 0 otherwise; the leap
    // day then falls at the end of the shifted year.
    long long a = (14 - month) / 12;
    long long y = year + 4800 - a;
    long long m = month + 12 * a - 3;
    // C++ division truncates toward zero, so negative years are adjusted to round down.
    long long yDiv4 = y >= 0 ? y / 4 : (y - 3) / 4;
    long long yDiv100 = y >= 0 ? y / 100 : (y - 99) / 100;
    long long yDiv400 = y >= 0 ? y / 400 : (y - 399) / 400;
    return day + (153 * m + 2) / 5 + 365 * y + yDiv4 - yDiv100 + yDiv400 - 32045;
}

// Inverse of JulianDay: peels off 400-year blocks of 146097 days, then 4-year blocks of 1461, then
// months counted from March.
void FromJulianDay(long long jdn, int *year, int *month, int *day) {
    long long a = jdn + 32044;
    long long b = (4 * a + 3) / 146097;
    long long c = a - 146097 * b / 4;
    long long d = (4 * c + 3) / 1461;
    long long e = c - 1461 * d / 4;
    long long m = (5 * e + 2) / 153;
    *day = (int)(e - (153 * m + 2) / 5 + 1);
    *month = (int)(m + 3 - 12 * (m / 10));
    *year = (int)(100 * b + d - 4800 + m / 10);
}

constexpr long long kSerialOffset = 2415019; // Julian day number of serial 0 after March 1900

}  // namespace

int DateSerial(int year, int month, int day) {
    // The Gregorian calendar lacks this day; the arithmetic below would give it 61, the serial of
    // 1 March.
    if (year == 1900 && month == 2 && day == 29) return 60;
    // Months outside 1..12 carry whole years; days carry through the months arithmetically.
    long long y = year, m = month - 1;
    // Rounds down for months below 1: month 0 gives m = -1, which becomes December of the year
    // before.
    y += m >= 0 ? m / 12 : (m - 11) / 12;
    m = m - (m >= 0 ? m / 12 : (m - 11) / 12) * 12 + 1;
    if (y <= 0) return 0;
    // Years 1 to 1899 are offsets from 1900, so 99 means 1999.
    if (y < 1900) y += 1900;
    long long serial = JulianDay(y, m, 1) + day - 1 - kSerialOffset;
    // Dates before March 1900 sit one lower because serial 60 is taken: 1 January computes as 2
    // and becomes 1.
    if (serial <= 60) serial -= 1;
    if (serial < 0) return 0;
    if (serial > 2958465) return 0; // beyond 31 December 9999
    return (int)serial;
}

void SerialToDate(int serial, int *year, int *month, int *day) {
    if (serial == 60) {
        *year = 1900, *month = 2, *day = 29;
        return;
    }
    long long s = serial < 60 ? (long long)serial + 1 : serial;
    FromJulianDay(s + kSerialOffset, year, month, day);
}

double TimeFraction(int hours, int minutes, int seconds) {
    // Summed in 64 bits so large hour counts cannot overflow; -1 hour wraps to 82800 seconds,
    // which is 23:00.
    long long s = (long long)hours * 3600 + (long long)minutes * 60 + seconds;
    s %= 86400;
    if (s < 0) s += 86400;
    return (double)s / 86400.0;
}

int DayOfWeek(int year, int month, int day) {
    static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12) return 0;
    // January and February belong to the previous year here, so a leap day counts from March on.
    if (month < 3) year -= 1;
    int w = (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
    return w < 0 ? w + 7 : w;
}

int WeekNumberOf(int jan1Weekday, int dayOfYear) {
    int c = jan1Weekday - 1;
    if (c > 3) c = jan1Weekday - 8;
    int d = (c + dayOfYear - 1) / 7;
    if (d > 52) return 0;
    if (d == 52 && c != 3) return 1;
    return d + 1;
}
