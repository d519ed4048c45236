// Helpers shared by the tests: temporary folders, files, running the runner end to end,
// reading its log, and finding and answering its message boxes.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// Folder of the test programs (build/bin): runner.exe and pack.exe live there.
std::string BinDir();
// A new empty folder under the temporary folder, unique to this process and call.
std::string MakeTempDir(const char* name);
std::string ReadFileText(const std::string& path);
bool WriteFileText(const std::string& path, const std::string& text);
std::vector<std::string> SplitLines(const std::string& text);  // CR LF or LF separated

// A product key of its own for one test: "ZavikTest_<name>_<pid>", deleted when created.
std::string UniqueProductKey(const char* name);

struct RunnerSetup {
    std::string productKey;  // UserRegistryKey written to the runner's INI file
    int logLevel = 1;        // written as *\LogLevel before the run (-1: leave unset)
    DWORD timeoutMs = 60000;
};

struct RunnerResult {
    DWORD exitCode = 0xFFFFFFFF;  // 0xFFFFFFFF: did not end in time (it was terminated)
    std::string log;              // the whole run log
    std::string dir;              // the folder holding the runner copy, its INI and its log
};

// A copy of runner.exe in its own folder with an INI naming the product key. The caller may
// add files there before starting it.
std::string PrepareRunner(const RunnerSetup& setup, const char* name);
// Starts "runner.exe <arguments>" from `dir` without waiting; returns the process handle.
// `desktop` ("WinSta0\\name") starts it on another desktop than the caller's.
HANDLE StartRunner(const std::string& dir, const std::string& arguments, const char* desktop = nullptr);
// Waits for the process and collects exit code and log.
RunnerResult FinishRunner(HANDLE process, const std::string& dir, DWORD timeoutMs);
// Prepare, start and finish in one call.
RunnerResult RunRunner(const RunnerSetup& setup, const char* name, const std::string& arguments);
// One end-to-end run of a script made of step bodies, under a product key of its own.
struct ScriptRun {
    RunnerResult result;
    std::vector<std::string> lines;  // the run log's lines
    std::string key;                 // the product key the runner used
    DWORD elapsedMs = 0;
};
ScriptRun RunScript(const char* name, const std::vector<std::string>& steps, int logLevel = 1);
// A user variable the run left; "<missing>" when there is none.
std::string Variable(const ScriptRun& run, const char* name);

// Step bodies: "<action>action</action>" followed by more tags, and one tag with its value.
std::string StepXml(const std::string& action, const std::string& more = "");
std::string Tag(const char* name, const std::string& value);

// Writes a script file into `dir` and returns its path.
std::string WriteScript(const std::string& dir, const char* fileName, const std::string& steps);
// A script text from step bodies: each item is the inside of one <step>...</step>.
std::string ScriptText(const std::vector<std::string>& steps);

// Settings under the test's own product key ("*\\" names resolve to it).
void SetProductSetting(const std::string& productKey, const char* name, DWORD value);
void SetProductSettingText(const std::string& productKey, const char* name, const char* value);
std::string GetProductSettingText(const std::string& productKey, const char* name);
void DeleteProductKey(const std::string& productKey);

// Log lines compared loosely: in `pattern`, '#' matches one digit and '*' any run of characters.
bool LineMatches(const std::string& pattern, const std::string& line);
// Index of the first line at or after `from` that matches, -1 when none.
int FindLine(const std::vector<std::string>& lines, const std::string& pattern, int from = 0);

// Dialogs: wait for a top-level window of that exact caption (any process), read the text of
// its static controls, press a button by its text (PostMessage, never a blocking send).
HWND WaitForDialog(const char* caption, DWORD timeoutMs);
std::string DialogText(HWND dialog);
bool PressDialogButton(HWND dialog, const char* buttonText);

// A console program run to its end with its standard output and error going to one file.
struct ProgramResult {
    DWORD exitCode = 0xFFFFFFFF;  // 0xFFFFFFFF: did not end in time (it was terminated)
    std::string output;           // standard output and error together
    DWORD elapsedMs = 0;
};
// Runs `commandLine` in `dir` (its output file goes there too) and waits up to `timeoutMs`.
ProgramResult RunProgram(const std::string& commandLine, const std::string& dir, DWORD timeoutMs = 120000);
