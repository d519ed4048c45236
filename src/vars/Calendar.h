// Calendar arithmetic: day serial numbers (1 = 1 January 1900, 60 = the spreadsheet's
// 29 February 1900), weekdays and week numbers, and the local clock. Pure logic but for the
// clock, which the platform answers (LocaleText.cpp).
#pragma once

// Day serial numbers.
int DateSerial(int year, int month, int day);
void SerialToDate(int serial, int *year, int *month, int *day);
double TimeFraction(int hours, int minutes, int seconds);
int DayOfWeek(int year, int month, int day); // 0 = Sunday
// Week number of a day given by the weekday of 1 January (0 = Sunday) and the 1-based day of
// the year.
int WeekNumberOf(int jan1Weekday, int dayOfYear);

// Calendar date and time of the local clock.
struct CivilTime {
    int year, month, day, hour, minute, second;
};
void ReadLocalClock(CivilTime *now);
