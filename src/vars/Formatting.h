// Numbers, dates, times and durations as text, and locale-dependent number texts.
#pragma once
#include <cstddef>
#include <cstdint>

// Enough room for every FormatNumber result (at most 30 characters).
constexpr size_t kNumberTextSize = 32;

// General number printer: `digits` significant digits (15 for stored values, 7 for loop
// counters), no trailing zeros; exponential form when the integer part needs more digits.
size_t FormatNumber(char* out, size_t size, double number, int digits);
// Removes insignificant zeros after a point; with `decimals` > 0 pads to that many decimals.
void StripTrailingZeros(char* text, size_t size, int decimals);
// The TEXT function: a date-time format ("dd/mm/yyyy hh:mm", "h AM/PM", ...), a number format
// ("#,##0.00", "$0.00", "(0)") or "@" (the general number printer).
void FormatValueText(char* out, size_t size, double number, const char* format);
// The number-format action: `valueText`, when not empty, is evaluated as a formula instead of
// taking `number`.
void FormatNumberPattern(double number, const char* valueText, const char* pattern, char* out, size_t size);

// The number that the format codes print: moved by 1e-10 away from zero so that halves round up
// in magnitude.
double NudgeAwayFromZero(double x);

// The locale answers (separators, date order, names, the year picture and today's week
// number) come from LocaleText.cpp on Windows; everything else here is pure logic.

// Locale number texts (mode bits): 1 locale separators to plain ("1,234.5" -> "1234.5"),
// 2 plain point to the locale's decimal separator, 4 insert thousands separators. Returns the
// number of thousands separators removed by bit 1.
enum LocaleNumberMode { kLocaleToPlain = 1, kPlainToLocale = 2, kLocaleGrouping = 4 };
int LocaleNumberText(char* text, size_t size, int mode);
// The locale's decimal and thousands separators ("." and "," when the locale gives none).
char LocaleDecimalSeparator();
char LocaleThousandsSeparator();
// Position (1..3) of the year (part 1), month (2) or day (3) in the short date format; 0 unknown.
int LocaleDateOrder(int part);
// kind 1 full / 2 abbreviated weekday name (index 0 = Sunday), 3 full / 4 abbreviated month
// name (index 1 = January). Empty for an index out of range.
enum DayMonthKind { kDayFull = 1, kDayShort = 2, kMonthFull = 3, kMonthShort = 4 };
void LocaleDayMonthName(int index, int kind, char* out, size_t size);
// The year of a date as the locale writes it for the picture "yyyy" or "yyy" (the plain year
// when the locale gives nothing).
void LocaleYearText(int year, int month, int day, const char* picture, char* out, size_t size);

// Week number of today, and of a day given by the weekday of 1 January (0 = Sunday) and the
// 1-based day of the year.
int WeekNumber();
int WeekNumberOf(int jan1Weekday, int dayOfYear);

// "less than 1 second", "5 seconds", "1:01", "1:01:01", "2 Days + 1:01:01".
void DurationText(int64_t milliseconds, char* out, size_t size);
