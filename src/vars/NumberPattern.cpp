// The number-format action's patterns ("#,##0.00", "$0.0", "(0)"), applied to a number or to
// the value of a formula.
#include <cmath>
#include <cstring>
#include "text/TextToolkit.h"
#include "vars/Formatting.h"
#include "vars/Formula.h"

// Turns a number, or the value of a formula text when one is given, into text shaped by a picture.
// The pattern is reduced to flags for grouping, dollar sign and parentheses plus two digit counts,
// which build a printf format. The flags are then applied to the printed text in that order.
void FormatNumberPattern(double number, const char* valueText, const char* pattern, char* out, size_t size) {
    if (!out || !size) return;
    if (!pattern) pattern = "";
    double x = number;
    if (valueText && *valueText) {
        char result[256];
        x = EvaluateFormula(valueText, result, sizeof(result));
        if (x == 0) x = TextToInt(valueText);
    }
    char work[256];
    CopyText(work, sizeof(work), pattern);
    bool grouping = strchr(work, ',') != nullptr;
    bool dollar = strchr(work, '$') != nullptr;
    bool parens = strchr(work, '(') || strchr(work, ')');
    size_t k = 0;
    for (size_t r = 0; work[r]; r++)
        if (work[r] != ',') work[k++] = work[r];
    work[k] = 0;

    const char* point = strchr(work, '.');
    int decimals = 0, zeros = 0;
    if (point)
        for (const char* p = point + 1; *p; p++)
            if (*p != ')' && *p != '$') decimals++;
    for (const char* p = work; *p && p != point; p++)
        if (*p == '0') zeros++;

    // The width counts the point and the decimals too: "#,##0.00" has one zero before the point
    // and two decimals, which gives "%04.2f", while "000" gives "%03.0f" and prints 7 as 007.
    char printfFormat[32];
    if (zeros == 0)
        FormatText(printfFormat, sizeof(printfFormat), "%%.%df", decimals);
    else
        FormatText(printfFormat, sizeof(printfFormat), "%%0%d.%df", (point && decimals ? 1 : 0) + zeros + decimals, decimals);
    char text[512];
    FormatText(text, 256, printfFormat, NudgeAwayFromZero(x));
    if (grouping && std::fabs(x) >= 1000) {
        int mode = kLocaleGrouping | (LocaleDecimalSeparator() != '.' ? kPlainToLocale : 0);
        LocaleNumberText(text, sizeof(text), mode);
    }
    if (dollar) InsertText(text, 0, "$");
    // The dollar sign is already in, so -5 under "$(0)" goes from "$-5" to "$5" and then to
    // "($5)".
    if (parens && x < 0) {
        char* minus = strchr(text, '-');
        if (minus) memmove(minus, minus + 1, strlen(minus));
        InsertText(text, 0, "(");
        strcat(text, ")");
    }
    CopyText(out, size, text);
}

