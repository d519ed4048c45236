// The operating system's name and the end of the Windows session.
#pragma once
#include <windows.h>
#include <cstddef>

// Name of the running operating system (with its service-pack text after one blank) into `out`
// when given; returns its code: 1 Windows 95, 3 98, 4 ME, 5 NT 4, 6 2000, 7 XP, 8 2003 Server,
// 9 Vista, 10 Windows 7, 11 a later system, 0 unknown.
int OsNameText(char* out, size_t size);
// The code and name of a version (platform as in OSVERSIONINFO); the name without service pack.
int OsNameCode(DWORD platform, DWORD major, DWORD minor, const char** name);

// Ends the Windows session as the ExitWindowsEx flags ask (log off, reboot, shut down, forced);
// 1 when the system accepted.
int EndWindows(UINT flags, HWND owner);
// Tests only: the call that finally asks the system to end the session (nullptr = ExitWindowsEx).
using SessionEndCall = BOOL (*)(UINT flags, DWORD reason);
void SetSessionEndCall(SessionEndCall call);
