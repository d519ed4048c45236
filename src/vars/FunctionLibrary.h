// Functions a formula can call, and the readers behind them: date and time text readers (day
// serial numbers are in Calendar.h), rounding, hexadecimal text and number words. Pure logic;
// the functions that need the platform are in SystemFunctions.cpp behind the hooks declared at
// the end.
#pragma once
#include <cstddef>
#include <cstdint>
#include "vars/Calendar.h"
#include "vars/Formatting.h"

// A formula value: a number and a text of at most 4095 characters. It counts as text when the
// text is not empty; a number has an empty text, a text has the number 0.
constexpr int kFormulaTextSize = 4096;
struct FormulaValue {
    double number;
    char text[kFormulaTextSize];
};
// The scratch result of one function (cut to a value text when stored on the stack).
constexpr int kFormulaResultSize = 8192;
struct FormulaResult {
    double number;
    char text[kFormulaResultSize];
};

// What a function sees besides its arguments.
struct FormulaCallContext {
    bool previousIsText; // the token right before the call is a text operand (LEN)
    bool deferActions;   // an IF follows: MSGBOX, SETFOCUS, CLOSEWINDOW and RUN are deferred
};

// Runs the function or operator-less opcode `opcode` on `count` arguments (first = deepest).
// Returns 0 for an opcode that is no function.
int RunFormulaFunction(unsigned char opcode, const FormulaValue *args, int count, FormulaResult *result,
                       const FormulaCallContext &context);


// Text readers; 1 when something was read.
int ParseTimeText(const char *text, int *hours, int *minutes, int *seconds);
int ParseDateText(const char *text, int *year, int *month, int *day);

double RoundDigits(double x, int digits);
double TruncDigits(double x, int digits);
uint32_t ParseHex(const char *text);
// English words of a number text ("$" and "," ignored); returns the length written.
size_t NumberToWords(const char *numberText, char *out, size_t size);
// Turns a text into a safe file name in place.
void CleanFileName(char *text);

// Platform hooks (SystemFunctions.cpp).
int MonthFromName(const char *name);                 // 1..12, 0 when no month name
int CompareTextLocale(const char *a, const char *b); // case-sensitive locale collation
unsigned RandomDraw15();                             // reseeded draw of 15 bits
int RunSystemFunction(unsigned char opcode, const FormulaValue *args, int count, FormulaResult *result,
                      const FormulaCallContext &context);
// Carries out a deferred action (its opcode byte followed by its argument) chosen by IF.
void RunDeferredAction(const char *text, FormulaResult *result);
bool IsDeferredActionOpcode(unsigned char opcode);
