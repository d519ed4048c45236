/*
 * Gives tests the pieces for running a program in isolation and looking at what it left behind. A
 * runner test passes through PrepareRunner, StartRunner and FinishRunner: a fresh folder gets a
 * copy of the runner and an INI naming a registry key, the process runs there, and its exit code
 * and log come back. RunRunner and RunScript chain these steps. Folder and key names carry the
 * process id, so test programs running side by side stay apart. The rest matches log lines, reads
 * registry values, answers dialogs and captures console output.
 */
#include "TestSupport.h"

#include <cstdio>
#include <cstring>

// Cuts the path of the running test program at its last backslash, so the result has no trailing
// one and callers add their own.
std::string BinDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\'));
}

// The process id separates programs and the counter separates calls, so one name can be used
// repeatedly. The path is returned even when the folder could not be made; only stderr tells.
std::string MakeTempDir(const char* name) {
    static int counter = 0;
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    char dir[MAX_PATH];
    snprintf(dir, sizeof(dir), "%srt_%s_%lu_%d", tmp, name, (unsigned long)GetCurrentProcessId(), ++counter);
    if (!CreateDirectoryA(dir, nullptr)) fprintf(stderr, "%s was not made: error %lu\n", dir, GetLastError());
    return dir;
}

// A file that cannot be opened gives the same empty string as an empty file. Binary mode keeps the
// CRs, which SplitLines removes.
std::string ReadFileText(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

bool WriteFileText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered data may fail to reach the disk only then.
    return fclose(f) == 0 && ok;
}

// Empty lines are kept, but a final line break adds none: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The delete clears what an earlier process with the same id may have left. A second call with the
// same name in one process returns the same key and wipes its settings.
std::string UniqueProductKey(const char* name) {
    char key[128];
    snprintf(key, sizeof(key), "ZavikTest_%s_%lu", name, (unsigned long)GetCurrentProcessId());
    DeleteProductKey(key);
    return key;
}

static std::string ProductKeyPath(const std::string& productKey) { return "SOFTWARE\\" + productKey; }

void SetProductSetting(const std::string& productKey, const char* name, DWORD value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, ProductKeyPath(productKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE*)&value, sizeof(value));
    RegCloseKey(key);
}

void SetProductSettingText(const std::string& productKey, const char* name, const char* value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, ProductKeyPath(productKey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    // The size of a REG_SZ value includes the terminating null, hence the + 1.
    RegSetValueExA(key, name, 0, REG_SZ, (const BYTE*)value, (DWORD)strlen(value) + 1);
    RegCloseKey(key);
}

// Returns text for either kind of setting: a DWORD of 5 comes back as "5". A missing key, a
// missing value and a value too long for the buffer all give an empty string.
std::string GetProductSettingText(const std::string& productKey, const char* name) {
    char buf[8192] = "";
    // One byte is held back for the terminator set below, since the registry may store a string
    // without its null.
    DWORD size = sizeof(buf) - 1, type = 0;
    // "UserVariables\\x" names the value x of the subkey UserVariables.
    std::string keyPath = ProductKeyPath(productKey), valueName = name;
    size_t slash = valueName.find_last_of('\\');
    if (slash != std::string::npos) {
        keyPath += "\\" + valueName.substr(0, slash);
        valueName = valueName.substr(slash + 1);
    }
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
    LONG rc = RegQueryValueExA(key, valueName.c_str(), nullptr, &type, (BYTE*)buf, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "";
    if (type == REG_DWORD) return std::to_string(*(DWORD*)buf);
    buf[size] = 0;
    return buf;
}

// Results are ignored, so deleting a key that does not exist is harmless; UniqueProductKey depends
// on that.
void DeleteProductKey(const std::string& productKey) {
    RegDeleteTreeA(HKEY_CURRENT_USER, ProductKeyPath(productKey).c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, ProductKeyPath(productKey).c_str());
}

// A key generated here is not handed back. A caller that wants to read settings after the run must
// put its own key into `setup`, as RunScript does.
std::string PrepareRunner(const RunnerSetup& setup, const char* name) {
    std::string dir = MakeTempDir(name);
    std::string exe = dir + "\\runner.exe";
    if (!CopyFileA((BinDir() + "\\runner.exe").c_str(), exe.c_str(), FALSE))
        fprintf(stderr, "runner.exe was not copied to %s: error %lu\n", dir.c_str(), GetLastError());
    std::string key = setup.productKey.empty() ? UniqueProductKey(name) : setup.productKey;
    WriteFileText(dir + "\\runner.INI", "[Zavik Studio]\r\nUserRegistryKey=" + key + "\r\n");
    if (setup.logLevel >= 0) SetProductSetting(key, "LogLevel", (DWORD)setup.logLevel);
    return dir;
}

// The caller owns the returned handle and normally passes it to FinishRunner, which closes it. A
// null result may be passed on too.
HANDLE StartRunner(const std::string& dir, const std::string& arguments, const char* desktop) {
    std::string cmd = "\"" + dir + "\\runner.exe\" " + arguments;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.lpDesktop = const_cast<char*>(desktop);
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    // `dir` is also the working directory, so a relative argument such as RunScript's "script.xml"
    // refers to the file placed there.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
        // Said at once: the test's own failures then show an empty log and nothing else.
        DWORD error = GetLastError();
        // The error code was saved beforehand because GetFileAttributesA can replace the thread's
        // last error.
        fprintf(stderr, "runner did not start (%s): error %lu; runner.exe %s\n", cmd.c_str(), (unsigned long)error,
                GetFileAttributesA((dir + "\\runner.exe").c_str()) == INVALID_FILE_ATTRIBUTES ? "missing" : "present");
        return nullptr;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Closes `process`, so the handle must not be used afterwards. With a null handle it skips the
// wait, keeps the default exit code and still reads whatever log the folder holds.
RunnerResult FinishRunner(HANDLE process, const std::string& dir, DWORD timeoutMs) {
    RunnerResult result;
    result.dir = dir;
    if (process) {
        if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
            TerminateProcess(process, 0xFFFFFFFF);
            // Termination completes asynchronously; waiting lets the runner be gone before its log
            // is read.
            WaitForSingleObject(process, 5000);
            result.exitCode = 0xFFFFFFFF;
        } else {
            GetExitCodeProcess(process, &result.exitCode);
        }
        CloseHandle(process);
    }
    result.log = ReadFileText(dir + "\\runnerLog.txt");
    if (process && result.log.empty())
        fprintf(stderr, "runner in %s ended with exit code %lu and wrote no log\n", dir.c_str(),
                (unsigned long)result.exitCode);
    return result;
}

RunnerResult RunRunner(const RunnerSetup& setup, const char* name, const std::string& arguments) {
    std::string dir = PrepareRunner(setup, name);
    return FinishRunner(StartRunner(dir, arguments), dir, setup.timeoutMs);
}

std::string WriteScript(const std::string& dir, const char* fileName, const std::string& text) {
    std::string path = dir + "\\" + fileName;
    WriteFileText(path, text);
    return path;
}

// Steps are inserted without escaping, so each must already be valid XML content.
std::string ScriptText(const std::vector<std::string>& steps) {
    std::string text = "<Zavik>\r\n";
    for (const std::string& s : steps) text += "<step>" + s + "</step>\r\n";
    return text + "</Zavik>\r\n";
}

// Matches the whole string, not a part of it. At '*' it tries the rest of the pattern on each
// remaining tail, the empty one included: for "t=*#" and "t=a7", '#' fails on "a7" and then
// matches "7". A pattern meant as a prefix therefore needs a final '*'.
static bool Matches(const char* p, const char* s) {
    for (;; ++p, ++s) {
        if (*p == '*') {
            for (const char* t = s;; ++t) {
                if (Matches(p + 1, t)) return true;
                if (!*t) return false;
            }
        }
        if (!*p) return !*s;
        if (!*s) return false;
        if (*p == '#') {
            if (*s < '0' || *s > '9') return false;
        } else if (*p != *s) {
            return false;
        }
    }
}

bool LineMatches(const std::string& pattern, const std::string& line) { return Matches(pattern.c_str(), line.c_str()); }

// Passing the previous result plus one as `from` finds the next match, which lets a test check the
// order of lines.
int FindLine(const std::vector<std::string>& lines, const std::string& pattern, int from) {
    for (int i = from; i < (int)lines.size(); ++i)
        if (LineMatches(pattern, lines[i])) return i;
    return -1;
}

// Looks at least once, even with a timeout of 0. A window that exists but is still hidden does not
// count, so polling goes on until it is shown.
HWND WaitForDialog(const char* caption, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    do {
        HWND w = FindWindowA(nullptr, caption);
        if (w && IsWindowVisible(w)) return w;
        Sleep(20);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

// Carries data through the LPARAM of EnumChildWindows: CollectStatic fills `text`, while
// FindButton reads `button` and sets `found`. `button` is borrowed and must outlive the
// enumeration.
struct ChildSearch {
    std::string text;
    const char* button;
    HWND found;
};

// Joins the texts with line feeds in enumeration order. Controls without text, such as an icon,
// are skipped so that they add no blank lines.
static BOOL CALLBACK CollectStatic(HWND child, LPARAM param) {
    ChildSearch* search = (ChildSearch*)param;
    char cls[64] = "";
    GetClassNameA(child, cls, sizeof(cls));
    if (_stricmp(cls, "Static") == 0) {
        char text[8192] = "";
        GetWindowTextA(child, text, sizeof(text));
        if (text[0]) {
            if (!search->text.empty()) search->text += "\n";
            search->text += text;
        }
    }
    return TRUE;
}

std::string DialogText(HWND dialog) {
    ChildSearch search{"", nullptr, nullptr};
    EnumChildWindows(dialog, CollectStatic, (LPARAM)&search);
    return search.text;
}

// Compares without regard to case, so "yes" finds "&Yes". Returning FALSE ends the enumeration at
// the first match.
static BOOL CALLBACK FindButton(HWND child, LPARAM param) {
    ChildSearch* search = (ChildSearch*)param;
    char text[256] = "";
    GetWindowTextA(child, text, sizeof(text));
    // Buttons may carry an accelerator ampersand ("&Yes").
    std::string plain;
    for (const char* p = text; *p; ++p)
        if (*p != '&') plain += *p;
    if (_stricmp(plain.c_str(), search->button) == 0) {
        search->found = child;
        return FALSE;
    }
    return TRUE;
}

bool PressDialogButton(HWND dialog, const char* buttonText) {
    ChildSearch search{"", buttonText, nullptr};
    EnumChildWindows(dialog, FindButton, (LPARAM)&search);
    if (!search.found) return false;
    // This is the notification a dialog gets from a real click: control ID and BN_CLICKED in
    // wParam, the button's handle in lParam. True means the button was found, not that the dialog
    // has handled the message.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(search.found), BN_CLICKED), (LPARAM)search.found);
    return true;
}

// The key is chosen here rather than in PrepareRunner so that it can be kept in `run.key`, where
// Variable looks. `elapsedMs` covers starting the runner, waiting for it and reading its log.
ScriptRun RunScript(const char* name, const std::vector<std::string>& steps, int logLevel) {
    ScriptRun run;
    RunnerSetup setup;
    setup.productKey = UniqueProductKey(name);
    setup.logLevel = logLevel;
    setup.timeoutMs = 30000;
    std::string dir = PrepareRunner(setup, name);
    WriteScript(dir, "script.xml", ScriptText(steps));
    DWORD start = GetTickCount();
    run.result = FinishRunner(StartRunner(dir, "-r script.xml"), dir, setup.timeoutMs);
    run.elapsedMs = GetTickCount() - start;
    run.lines = SplitLines(run.result.log);
    run.key = setup.productKey;
    return run;
}

// Only string values are accepted; another type also yields "<missing>". An empty variable gives
// an empty string, so the two cases can be told apart.
std::string Variable(const ScriptRun& run, const char* name) {
    char value[4096] = "";
    DWORD size = sizeof(value) - 1;
    std::string key = "SOFTWARE\\" + run.key + "\\UserVariables";
    if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "<missing>";
    return value;
}

std::string StepXml(const std::string& action, const std::string& more) {
    return "<action>" + action + "</action>" + more;
}

// The value is not escaped, which allows nesting one Tag result inside another.
std::string Tag(const char* name, const std::string& value) {
    return std::string("<") + name + ">" + value + "</" + name + ">";
}

// If the output file cannot be created or the program does not start, the result keeps its default
// exit code and an elapsed time of 0.
ProgramResult RunProgram(const std::string& commandLine, const std::string& dir, DWORD timeoutMs) {
    ProgramResult result;
    // A fresh file per run: a child that has just ended may still hold its copy of the handle.
    static int runs = 0;
    std::string outputFile = dir + "\\output" + std::to_string(++runs) + ".txt";
    // The handle must be inheritable, and CreateProcessA must be told to inherit handles, for the
    // child to write to it.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    // Sharing lets the file be opened for reading below even while a process started by the child
    // still holds the inherited handle.
    HANDLE out = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return result;
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    std::string line = commandLine;
    DWORD start = GetTickCount();
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, dir.c_str(), &si, &pi)) {
        // After a time-out the exit code stays 0xFFFFFFFF; the 1 given to TerminateProcess is
        // never read back.
        if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &result.exitCode);
        else TerminateProcess(pi.hProcess, 1);
        result.elapsedMs = GetTickCount() - start;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    result.output = ReadFileText(outputFile);
    return result;
}
