// The locale's answers: separators, date order, day and month names, the year picture and
// today's week number (LocaleText.cpp on Windows).
#pragma once
#include <cstddef>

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

// Week number of today (WeekNumberOf in Calendar.h gives it for any day).
int WeekNumber();
