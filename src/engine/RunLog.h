// Run log: plain text, CR LF lines, appended one line at a time.
#pragma once
#include <cstdarg>

// Escape bytes in log texts: 0xB0 stands for '%', 0x02 for '"'.
constexpr char kLogPercent = '\xB0';
constexpr char kLogQuote = '\x02';

void WriteLog(const char* format, ...);
void WriteLogV(const char* format, va_list args);
void LogStep(int slot, int step);
void GetLogFilePath(char* buffer);
bool CheckFormatArgs(const char* format, va_list args);
