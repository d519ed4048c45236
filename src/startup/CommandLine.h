// Command-line reading and the pure rules of start-up (no Windows headers: host-buildable).
#pragma once

// Finds a switch such as "-r" as a whole word ('-' and '/' interchangeable, any case). Returns 0
// when absent; 1 when present and `value` is null; else the length of the value copied into
// `value` (1 when the value is empty).
int FindOption(const char* commandLine, const char* option, char* value, int valueSize);

// Receives one user variable given on the command line; returns 0 to stop the scan.
using UserVariableSink = int (*)(const char* name, const char* value, void* context);

// Splits the command line at percent signs (quote-aware) and hands every "name=value" piece to
// `sink`, up to the first empty piece. Returns the number of variables handed over.
int ScanCommandLineVariables(const char* commandLine, UserVariableSink sink, void* context);

struct WindowRect {
    int left, top, width, height;
};

// Main-window geometry from the stored settings, or the defaults for the screen when the stored
// size is unusable.
WindowRect MainWindowGeometry(int left, int top, int width, int height, int screenWidth, int screenHeight);

// "<program path cut at its first .EXE>.INI" into `out` (260 bytes).
void IniFileOf(const char* programFile, char* out, int size);

// Mutex name of the single-instance rule: the program path with every '\' replaced by '_'.
void InstanceMutexName(const char* programFile, char* out, int size);
