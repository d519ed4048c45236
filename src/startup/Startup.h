// Start-up of the runner: its steps and the process's whole life.
#pragma once
#include <windows.h>
#include <cstdint>
#include "run/ProcessState.h"

// Finds a command-line switch (see the start-up code for the rules).
int FindOption(const char* commandLine, const char* option, char* value, int valueSize);
// Process exit code once the message loop has ended.
int ExitCodeOfRun();

// The whole life of the runner process: start-up, message loop, exit code.
int RunnerMain(HINSTANCE instance, const char* commandLine);

// Start-up steps, usable on their own.
void ReadUserRegistryKey(const char* programFile);
int WriteCommandLineVariables(const char* commandLine);
HWND FindOutputList();
