// End to end: the runner's start-up (command line, single instance, user variables, exit code)
// and its tear-down, observed through dialogs, the registry, files and the run log.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "TestSupport.h"

namespace {

// The length matters: the start-step test relies on steps 3 and 9 lying past the end. Tests that
// need another step extend a copy.
const std::vector<std::string> kShortScript = {"<action>Comment</action><text>one</text>",
                                               "<action>Comment</action><text>two</text>"};

// A runner in its own folder, under its own product key, with a short script beside it.
struct Runner {
    // Relative to SOFTWARE under HKEY_CURRENT_USER; tests use it to set and read the runner's
    // settings.
    std::string key;
    std::string dir;
    std::string script;
};

// The key must be chosen before PrepareRunner, which gets it through the setup together with the
// log level. The script always gets the same file name, so a test can overwrite it later and
// `script` stays valid.
Runner PrepareShortRun(const char* name, int logLevel = 1) {
    Runner runner;
    RunnerSetup setup;
    setup.productKey = runner.key = UniqueProductKey(name);
    setup.logLevel = logLevel;
    runner.dir = PrepareRunner(setup, name);
    runner.script = WriteScript(runner.dir, "script.xml", ScriptText(kShortScript));
    return runner;
}

// For runs that need no answer to a dialog: it starts the runner and goes straight to waiting for
// its end. The path is quoted because the folder may contain spaces.
RunnerResult RunShort(const Runner& runner, const std::string& extraArguments) {
    HANDLE process = StartRunner(runner.dir, "-r \"" + runner.script + "\" " + extraArguments);
    return FinishRunner(process, runner.dir, 30000);
}

// Carries the wanted process into the EnumWindows callback and the match back out; `found` stays
// null when nothing matches.
struct DialogSearch {
    DWORD pid;
    HWND found;
};

// "#32770" is the window class Windows gives to dialogs, message boxes included. Checking the
// process keeps out dialogs of other programs, and of a second runner in the tests that start two.
// Hidden dialogs are passed over until they show.
BOOL CALLBACK MatchDialog(HWND window, LPARAM param) {
    DialogSearch* search = (DialogSearch*)param;
    char cls[64] = "";
    GetClassNameA(window, cls, sizeof(cls));
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && strcmp(cls, "#32770") == 0 && IsWindowVisible(window)) {
        search->found = window;
        // FALSE ends the enumeration at the first match; TRUE asks for the next window.
        return FALSE;
    }
    return TRUE;
}

// A message box of one runner process, whatever its caption.
HWND WaitForProcessDialog(HANDLE process, DWORD timeoutMs) {
    DialogSearch search{GetProcessId(process), nullptr};
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
    // gives 0x20, that is 32 ms.
    DWORD start = GetTickCount();
    // The windows are searched at least once, even with a timeout of 0.
    do {
        EnumWindows(MatchDialog, (LPARAM)&search);
        if (search.found) return search.found;
        // Does two jobs: it is the 20 ms pause between searches, and it gives up early when the
        // process has ended, since no box can come from it any more.
        if (WaitForSingleObject(process, 20) == WAIT_OBJECT_0) return nullptr;
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

// The buffer starts empty, so a window without a caption, or one already gone, gives "". Captions
// longer than 511 characters are cut.
std::string WindowCaption(HWND window) {
    char text[512] = "";
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

TEST(StartupEndToEnd, UsageBoxShowsTheOptionsAndExitsWithZero) {
    Runner runner = PrepareShortRun("usage");
    // The quotes and the space before the dash are part of the argument, so the switch has to be
    // recognised with both around it.
    HANDLE process = StartRunner(runner.dir, "\" -?\"");
    ASSERT_NE(nullptr, process);
    HWND box = WaitForProcessDialog(process, 15000);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Startup Options", WindowCaption(box));
    // This literal goes through no formatting, so each "%%" is expected as two percent signs in
    // the box. The text also ends with a tab.
    EXPECT_EQ("Startup (Command Line) Options:\n\n\t-L\tTurn logging on\n\t-F\tTurn logging off\n\t-S "
              "[step]\tStart at Step\n\t%%x=1\tSet user variable\n\nExample:  Program.exe /L %%foo=\"New Value\"\t",
              DialogText(box));
    ASSERT_TRUE(PressDialogButton(box, "OK"));
    RunnerResult result = FinishRunner(process, runner.dir, 10000);
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_EQ("", result.log) << "no run after the usage box";
}

TEST(StartupEndToEnd, DashCWarnsWithTheCommandLineThenRuns) {
    Runner runner = PrepareShortRun("dashc");
    // Kept in a variable because the box must repeat it word for word.
    std::string arguments = "-c -r \"" + runner.script + "\"";
    HANDLE process = StartRunner(runner.dir, arguments);
    HWND box = WaitForProcessDialog(process, 15000);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Zavik Error", WindowCaption(box));
    std::string text = DialogText(box);
    // Position 0 means that the text starts with this message. What follows the bracket begins
    // with a part that the test leaves open; only its end, the arguments and the closing bracket,
    // is checked below.
    EXPECT_EQ(0u, text.find("The \"-c\" command line switch is only available from a console window when using "
                            "\"Zavik.com\"\n\nYour Command Line:   [")) << text;
    EXPECT_NE(std::string::npos, text.find(arguments + "]")) << text;
    ASSERT_TRUE(PressDialogButton(box, "OK"));
    RunnerResult result = FinishRunner(process, runner.dir, 20000);
    EXPECT_EQ(0u, result.exitCode);
    // The switch only warns: once the box is answered, the script runs to its end.
    EXPECT_NE(-1, FindLine(SplitLines(result.log), "Run Completed: *")) << result.log;
}

TEST(StartupEndToEnd, ScriptThatDoesNotLoadEndsWithZero) {
    Runner runner = PrepareShortRun("noload");
    // The folder does hold a script.xml, but the argument names a file that was never written.
    HANDLE process = StartRunner(runner.dir, "-r \"" + runner.dir + "\\missing.xml\"");
    HWND box = WaitForProcessDialog(process, 15000);
    ASSERT_NE(nullptr, box) << "the loader reports the missing file";
    ASSERT_TRUE(PressDialogButton(box, "OK"));
    RunnerResult result = FinishRunner(process, runner.dir, 10000);
    EXPECT_EQ(0u, result.exitCode);
    // FindLine gives -1 when no line matches, so this expects that no run was begun.
    EXPECT_EQ(-1, FindLine(SplitLines(result.log), "---- START OF RUN*"));
}

// The run thread is made before the start delay; a start step that starts no run lets it go,
// and the runner ends as before: with 0, and nothing run.
TEST(StartupEndToEnd, StartStepBeyondTheLastStepEndsWithZero) {
    // Both start steps lie past the two-step script. With "-u" added the expected code is 1
    // instead of 0, and in neither case may a run start.
    struct Case {
        const char* arguments;
        unsigned exitCode;
    } cases[] = {{"-s 9", 0}, {"-u -s 3", 1}};
    for (const Case& c : cases) {
        Runner runner = PrepareShortRun("badstart");
        RunnerResult result = RunShort(runner, c.arguments);
        EXPECT_EQ(c.exitCode, result.exitCode) << c.arguments;
        EXPECT_EQ(-1, FindLine(SplitLines(result.log), "---- START OF RUN*")) << c.arguments;
    }
}

// Without "-r" the runner loads its own program file; a plain runner carries no script, so the
// first instance stops at the loader's message while holding the single-instance mutex.
TEST(StartupEndToEnd, SecondInstanceOfTheSameProgramExitsAtOnce) {
    Runner runner = PrepareShortRun("single");
    HANDLE first = StartRunner(runner.dir, "");
    HWND box = WaitForProcessDialog(first, 15000);
    ASSERT_NE(nullptr, box);

    // Started only after the first runner's box is up. Without that wait the two would race, and
    // the second might get the mutex first.
    HANDLE second = StartRunner(runner.dir, "");
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 10000)) << "the second instance must not wait";
    // Starts at 1 so that a failed query cannot pass for the expected 0.
    DWORD code = 1;
    GetExitCodeProcess(second, &code);
    EXPECT_EQ(0u, code);
    // The second process does not go through FinishRunner, so its handle is closed here.
    CloseHandle(second);

    // A timeout of 0 only asks for the state: WAIT_TIMEOUT means that the process is still
    // running.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first, 0)) << "the first instance is still there";
    ASSERT_TRUE(PressDialogButton(box, "OK"));
    EXPECT_EQ(0u, FinishRunner(first, runner.dir, 10000).exitCode);
}

TEST(StartupEndToEnd, WithDashRTwoRunnersOfTheSameProgramBothStart) {
    Runner runner = PrepareShortRun("multi");
    // A missing script makes each runner stop at the loader's message, which keeps both alive at
    // the same time without a long run.
    std::string arguments = "-r \"" + runner.dir + "\\missing.xml\"";
    HANDLE first = StartRunner(runner.dir, arguments);
    HWND firstBox = WaitForProcessDialog(first, 15000);
    ASSERT_NE(nullptr, firstBox);
    HANDLE second = StartRunner(runner.dir, arguments);
    // The first box is still open and looks alike; searching by process is what finds the second
    // one. Neither is answered until both are up.
    HWND secondBox = WaitForProcessDialog(second, 15000);
    ASSERT_NE(nullptr, secondBox) << "the second runner got as far as loading its script";
    ASSERT_TRUE(PressDialogButton(firstBox, "OK"));
    ASSERT_TRUE(PressDialogButton(secondBox, "OK"));
    EXPECT_EQ(0u, FinishRunner(first, runner.dir, 10000).exitCode);
    EXPECT_EQ(0u, FinishRunner(second, runner.dir, 10000).exitCode);
}

TEST(StartupEndToEnd, CommandLineUserVariablesAreStored) {
    // One percent sign stores the variable in the registry; with two, as in the second row,
    // nothing is found there. A percent sign inside quotes is plain text, as in "50% off", and
    // both kinds of quotes are taken off the value.
    const struct {
        const char* arguments;
        const char* a;
        const char* b;
    } cases[] = {
        {"%a=1 %b=\"x y\"", "1", "x y"},
        {"%a=1 %%b=2", "1", ""},
        {"%a=\"50% off\" %b='q'", "50% off", "q"},
    };
    Runner runner = PrepareShortRun("cmdvars");
    std::string variables = runner.key + "\\UserVariables";
    for (const auto& c : cases) {
        // The rows share one product key, so old values must go first. The first row stores "x y"
        // in b, which would otherwise make the second row, expecting it empty, fail.
        DeleteProductKey(variables);
        RunnerResult result = RunShort(runner, c.arguments);
        EXPECT_NE(-1, FindLine(SplitLines(result.log), "Run Completed: *")) << c.arguments;
        EXPECT_EQ(c.a, GetProductSettingText(variables, "a")) << c.arguments;
        EXPECT_EQ(c.b, GetProductSettingText(variables, "b")) << c.arguments;
    }
}

TEST(StartupEndToEnd, LoggingSwitches) {
    // Case does not matter, and a slash works like a dash. "-Lx" is not taken as the switch, so
    // the stored 0 still applies. "-F" also removes the stored level, and it wins in "-L /f":
    // level 1 was stored, yet there is no log and no setting afterwards.
    const struct {
        const char* arguments;
        int storedLevel;
        bool logged;
        bool high;
        bool settingKept;
    } cases[] = {
        {"-L", 0, true, true, true},     {"/l", 0, true, true, true},    {"-Lx", 0, false, false, true},
        {"-F", 1, false, false, false},  {"-L /f", 1, false, false, false}, {"", 1, true, false, true},
    };
    for (const auto& c : cases) {
        // A fresh key for each row, because "-F" deletes the very setting that the next row needs.
        Runner runner = PrepareShortRun("logsw", c.storedLevel);
        RunnerResult result = RunShort(runner, c.arguments);
        std::vector<std::string> lines = SplitLines(result.log);
        EXPECT_EQ(c.logged, FindLine(lines, "Run Completed: *") != -1) << c.arguments << "\n" << result.log;
        // The step's return line is written at the high level only, which tells "-L" from a stored
        // level 1.
        EXPECT_EQ(c.high, FindLine(lines, "    [STEP #] Return: Success") != -1) << c.arguments << "\n" << result.log;
        // A stored 0 still reads back as text, so an empty answer means that the setting is gone,
        // not that it is zero.
        EXPECT_EQ(c.settingKept, !GetProductSettingText(runner.key, "LogLevel").empty()) << c.arguments;
        DeleteProductKey(runner.key);
    }
}

TEST(StartupEndToEnd, ExitCodeIsTheExitActionsElseTheDefaultReturnCode) {
    // The last row matters most: an explicit 0 from the action must beat the stored 7, so 0 may
    // not be treated as "no code given".
    const struct {
        int stored;  // -1: not set
        const char* exitStep;  // appended to the script when given
        DWORD expected;
    } cases[] = {
        {7, nullptr, 7},
        {-1, nullptr, 0},
        {7, "<action>Exit Run</action><text>5</text>", 5},
        {7, "<action>Exit Run</action><text>0</text>", 0},
    };
    for (const auto& c : cases) {
        Runner runner = PrepareShortRun("retcode");
        // With -1 the setting is never written, which tests the runner's own default, 0.
        if (c.stored >= 0) SetProductSetting(runner.key, "DefaultReturnCode", (DWORD)c.stored);
        if (c.exitStep) {
            std::vector<std::string> steps = kShortScript;
            steps.push_back(c.exitStep);
            // Overwrites the script from PrepareShortRun under the same name, so `runner.script`
            // needs no change.
            WriteScript(runner.dir, "script.xml", ScriptText(steps));
        }
        RunnerResult result = RunShort(runner, "");
        EXPECT_NE(-1, FindLine(SplitLines(result.log), "Run Completed: *")) << result.log;
        EXPECT_EQ(c.expected, result.exitCode) << (c.exitStep ? c.exitStep : "no Exit action");
        DeleteProductKey(runner.key);
    }
}

// The last runner's tear-down: external-file settings go, user variables go when
// "*\ResetUserVariables" asks for it, and overflow files go once nothing refers to them.
TEST(StartupEndToEnd, TearDownClearsWhatTheRunLeftBehind) {
    Runner runner = PrepareShortRun("teardown");
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    // The file names follow the registry path with underscores for backslashes, then the value's
    // name: "big" under UserVariables becomes "..._UserVariables_big.dat". GetTempPathA ends its
    // result with a backslash, so none is added.
    std::string prefix = std::string(temp) + "SOFTWARE_" + runner.key;
    std::string kept = prefix + "_BigSetting.dat";
    std::string variableFile = prefix + "_UserVariables_big.dat";
    ASSERT_TRUE(WriteFileText(kept, "kept"));
    ASSERT_TRUE(WriteFileText(variableFile, "variable"));
    // A value that starts with "FILE::" names the file holding the real text. One such value is an
    // ordinary setting and the other a user variable, so that the tear-down has to treat their
    // files differently.
    SetProductSettingText(runner.key, "BigSetting", ("FILE::" + kept).c_str());
    SetProductSettingText(runner.key + "\\UserVariables", "big", ("FILE::" + variableFile).c_str());
    SetProductSettingText(runner.key + "\\UserVariables", "small", "1");
    // Two entries with different suffixes, to show that more than one is cleared.
    SetProductSetting(runner.key, "FileOpenFromExternal_1", 1);
    SetProductSetting(runner.key, "FileOpenFromExternal_8", 8);
    SetProductSetting(runner.key, "ResetUserVariables", 1);

    RunnerResult result = RunShort(runner, "");
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_NE(-1, FindLine(lines, "WM_DESTROY: ResetUserVariables: 1")) << result.log;
    EXPECT_EQ("", GetProductSettingText(runner.key + "\\UserVariables", "small"));
    HKEY key;
    // Not only the values but the UserVariables key itself must be gone, so opening it has to
    // fail.
    EXPECT_NE(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, ("SOFTWARE\\" + runner.key + "\\UserVariables").c_str(), 0, KEY_READ,
                            &key));
    EXPECT_EQ("", GetProductSettingText(runner.key, "FileOpenFromExternal_1"));
    EXPECT_EQ("", GetProductSettingText(runner.key, "FileOpenFromExternal_8"));
    // GetFileAttributesA returns this value when it cannot find the file.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(variableFile.c_str())) << "its variable was deleted";
    EXPECT_EQ("kept", ReadFileText(kept)) << "its setting still refers to it";
    // The runner rightly leaves this file in the shared temp folder, so the test removes it
    // itself.
    DeleteFileA(kept.c_str());
    DeleteProductKey(runner.key);
}

}  // namespace
