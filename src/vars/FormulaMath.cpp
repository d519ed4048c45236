// Coordinate pairs such as "100, 200" or "%x+10, %y*2": kept apart from the evaluator core
// because it expands variables first.
#include "vars/Expand.h"
#include "vars/Formula.h"
#include "vars/FunctionLibrary.h"
#include <cmath>
#include <cstring>

namespace {

inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// One coordinate field: arithmetic of digits and "+-*/()." is evaluated, anything else gives its
// first integer.
int EvaluateMathField(const char *field) {
    // Two flags are gathered in one pass: whether an operator occurs, and whether the field holds
    // nothing but arithmetic characters. Both must hold before the evaluator is used.
    bool arithmetic = false, plain = true;
    for (const char *p = field; *p; p++) {
        if (strchr("*/+-", *p)) arithmetic = true;
        if (!(IsDigit(*p) || strchr(" \t\r\n.*/+-()", *p))) plain = false;
    }
    // "12" has no operator and "x-5" is not plain, so both go to the digit scan below and give 12
    // and -5.
    if (plain && arithmetic) return (int)IntegerPart(std::trunc(EvaluateFormula(field, nullptr, 0)));
    const char *p = field;
    while (*p && !IsDigit(*p))
        p++;
    if (!*p) return 0;
    bool negative = p > field && p[-1] == '-';
    long long value = 0;
    for (; IsDigit(*p); p++) {
        value = value * 10 + (*p - '0');
        // The cap is one above the largest int so that -2147483648 stays reachable; a positive
        // value is cut once more after the sign is applied.
        if (value > 2147483648LL) value = 2147483648LL;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) value = 2147483647LL;
    return (int)value;
}

} // namespace

// Either output may be null. Without a comma the second field is empty and reads as 0; anything
// after a second comma is ignored.
int EvaluateMath(const char *text, int *first, int *second) {
    if (first) *first = 0;
    if (second) *second = 0;
    char expanded[4096] = "";
    ExpandVariablesInto(text ? text : "", expanded, sizeof(expanded));
    char fields[2][259];
    const char *start = expanded;
    for (int i = 0; i < 2; i++) {
        const char *comma = start ? strchr(start, ',') : nullptr;
        size_t length = start ? (comma ? (size_t)(comma - start) : strlen(start)) : 0;
        // Leaves one byte of the 259 for the terminator.
        if (length > 258) length = 258;
        if (start) memcpy(fields[i], start, length);
        fields[i][length] = 0;
        start = comma ? comma + 1 : nullptr;
    }
    if (first) *first = EvaluateMathField(fields[0]);
    if (second) *second = EvaluateMathField(fields[1]);
    return 1;
}
