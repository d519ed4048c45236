// The operating system's name and the end of the Windows session.
#include "platform/SystemInfo.h"

#include "text/AutoHandle.h"
#include "text/TextToolkit.h"

namespace {

SessionEndCall gSessionEndCall = nullptr;

}  // namespace

int OsNameCode(DWORD platform, DWORD major, DWORD minor, const char** name) {
    struct Entry {
        int code;
        const char* name;
    };
    static const Entry kNames[] = {
        {0, "Unknown Operating System"}, {1, "Windows 95"},   {3, "Windows 98"},          {4, "Windows ME"},
        {5, "Windows NT 4"},             {6, "Windows 2000"}, {7, "Windows XP"},          {8, "Windows 2003 Server"},
        {9, "Windows Vista"},            {10, "Windows 7"},   {11, "Unknown Operating System"},
    };
    int code = 0;
    if (platform == VER_PLATFORM_WIN32_WINDOWS) {
        code = minor == 0 ? 1 : minor == 10 ? 3 : minor == 90 ? 4 : 0;
    } else if (platform == VER_PLATFORM_WIN32_NT) {
        if (major <= 4)
            code = 5;
        else if (major == 5)
            code = minor == 0 ? 6 : minor == 1 ? 7 : minor == 2 ? 8 : 0;
        else if (major == 6)
            code = minor == 0 ? 9 : minor == 1 ? 10 : 11;
        else
            code = 11;
    }
    if (name)
        for (const Entry& e : kNames)
            if (e.code == code) *name = e.name;
    return code;
}

int OsNameText(char* out, size_t size) {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    const char* name = "Unknown Operating System";
    int code = 0;
    if (GetVersionExA(&version)) code = OsNameCode(version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion, &name);
    if (out && size) {
        if (version.szCSDVersion[0])
            FormatText(out, size, "%s %s", name, version.szCSDVersion);
        else
            CopyText(out, size, name);
    }
    return code;
}

void SetSessionEndCall(SessionEndCall call) { gSessionEndCall = call; }

int EndWindows(UINT flags, HWND owner) {
    (void)owner;
    int code = OsNameText(nullptr, 0);
    if (code > 1) {
        // Ending the session needs the shutdown privilege, which a token holds but has disabled.
        AutoHandle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) return 0;
        TOKEN_PRIVILEGES privileges = {};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        if (LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid))
            AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
    // Programs are not asked to close one by one before a forced end: the window search's
    // close-all mode is not part of this build, so the system's own forced end does it.
    DWORD reason = SHTDN_REASON_MAJOR_OTHER | SHTDN_REASON_MINOR_OTHER | SHTDN_REASON_FLAG_PLANNED;
    BOOL accepted = gSessionEndCall ? gSessionEndCall(flags, reason) : ExitWindowsEx(flags, reason);
    return accepted ? 1 : 0;
}
