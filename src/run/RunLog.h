// Run log: plain text, CR LF lines, appended one line at a time.
#pragma once
#include <cstdarg>
#include <cstddef>

// Escape bytes in log texts: 0xB0 stands for '%', 0x02 for '"'.
constexpr char kLogPercent = '\xB0';
constexpr char kLogQuote = '\x02';

// Longest log line (without its CR LF) and longest step line before the detail's closing quote.
constexpr int kLogLineMax = 991;
constexpr int kStepLineMax = 229;

void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteLogV(const char* format, va_list args);
void LogStep(int slot, int step);
void GetLogFilePath(char* buffer);
bool CheckFormatArgs(const char* format, va_list args);

// Appends raw bytes to the log file whatever the log level ("Write to Log", the tear-down's
// note); returns 1 when they were written.
int AppendToLog(const char* bytes, size_t length);
// Receives every log line as written (CR LF included), under the log's lock; null = none.
using LogLineTap = void (*)(const char* bytes, size_t length);
void SetLogLineTap(LogLineTap tap);
// Closes the log file so that the next line opens it again under the then current path
// (run start, "*\\RestartLog", a changed "*\\Logfile").
void CloseLogFile();
// Holds every log writer back (taken around the forced termination of the run thread, so that
// the thread never dies inside a line and leaves the log locked).
void LockRunLog();
void UnlockRunLog();
// Status-line text of a status window; the runner has none, so this does nothing.
void SetStatusText(void* window, int force, int part, const char* format, ...);
