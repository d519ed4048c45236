// Formula evaluator: spreadsheet-like formulas such as "=ROUND(%price*1.2,2)" after variable
// expansion, and integer pairs such as mouse coordinates.
#pragma once
#include <cstddef>

// Returns the number and fills `resultText` (may be null) with the result text: the text of a
// text result, the printed number of a non-zero numeric result, or an error text such as
// "Formula Error: \"MID\" requires 3 parameters". A text without any of "0123456789(&" is
// returned unchanged with the number 0.
double EvaluateFormula(const char *formula, char *resultText, size_t resultSize);
// Expands `text` and reads its first two comma-separated fields as integers; a field of
// digits and arithmetic ("%x+10") is evaluated. Returns 1.
int EvaluateMath(const char *text, int *first, int *second);
