// Placeholder until the text toolkit lands: bounded copy and formatting only.
#include "text/TextToolkit.h"
#include <cstdio>
#include <cstring>

size_t CopyText(char* out, size_t size, const char* text) {
    if (!out || !size) return 0;
    size_t n = text ? strnlen(text, size - 1) : 0;
    memcpy(out, text ? text : "", n);
    out[n] = 0;
    return n;
}

size_t FormatTextV(char* out, size_t size, const char* format, va_list args) {
    if (!out || !size) return 0;
    int n = vsnprintf(out, size, format, args);
    if (n < 0) { out[0] = 0; return 0; }
    return (size_t)n < size ? (size_t)n : size - 1;
}

size_t FormatText(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = FormatTextV(out, size, format, args);
    va_end(args);
    return n;
}

void TrimText(char* text, const char* pattern, int mode) {
    if (mode != kTrimTrailingBlanks || !text) return;
    size_t n = strlen(text);
    while (n && strchr(" \t\r\n", text[n - 1])) text[--n] = 0;
}
