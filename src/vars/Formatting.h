// Numbers, dates, times and durations as text, and locale-dependent number texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include "vars/LocaleText.h"

// The integer part of a number: truncated toward zero, wrapped to 32 bits.
int32_t IntegerPart(double x);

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


// "less than 1 second", "5 seconds", "1:01", "1:01:01", "2 Days + 1:01:01".
void DurationText(int64_t milliseconds, char* out, size_t size);
