// Category 16 in process: the variable actions and their stored values, the step delay, the
// runner's settings, the output list, the log, the clipboard and the session-end refusal path.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "platform/Clipboard.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "startup/MainWindow.h"
#include "platform/SettingsStore.h"
#include "startup/Startup.h"
#include "platform/Environment.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "system/MiscActions.h"
#include "vars/UserVariables.h"

namespace {

// Drives the variable, delay, settings, output, clipboard and session-end actions one step at a
// time. A test describes a step in a MiscStep, RunStep writes it to slot 0 and calls
// RunMiscAction, and the test then compares the result with what the step left in variables,
// settings, the registry, windows or log lines. The fixture resets the shared run state before
// each test, but StepErrorText and variables carry over between steps within one test, so some
// cases clear them by hand. The closing OsName test needs no fixture and checks a table of version
// numbers.
struct MiscStep {
    // Cases fill these fields by position, so reordering them would silently change what existing
    // steps mean.
    const char* action;
    const char* text = "";
    const char* outputOption = "";
    const char* options = "";
    const char* timeout = "";
    const char* output = "Variable";
};

class MiscActions : public ::testing::Test {
protected:
    MiscActions() : fixture_("misc", 1) {}
    // Slot and step are zero-based here while texts count from 1, so step 0 shows up as "1" for
    // {currentstep} and as "[Step 1]" in log lines.
    void SetUp() override {
        gRun.perRun = PerRunState();
        gRun.currentSlot = 0;
        gRun.currentStep = 0;
        FreeMemoryVariables();
        StepErrorText[0] = 0;
    }
    // The delay lies outside perRun, so SetUp does not reset it; without this line the 40 left by
    // the step delay test would reach later tests.
    void TearDown() override {
        FreeMemoryVariables();
        gRun.interStepDelay[0] = 0;
    }
    // Runs one step as the only step of slot 0; returns the handler's result.
    static int RunStep(const MiscStep& m) {
        // The TestStep given here carries no output target, so both output fields are copied into
        // the step after the slot has been filled.
        FillSlot({TestStep{m.action, 16, m.text, 0, m.options, "", "", m.timeout}});
        Step& s = gSlots[0].steps[0];
        CopyText(s.output, sizeof(s.output), m.output);
        CopyText(s.output_option, sizeof(s.output_option), m.outputOption);
        return RunMiscAction(0, 0);
    }
    // Returns a marker for a variable that does not exist, which keeps it apart from one that
    // exists with an empty value.
    static std::string Variable(const char* name) {
        char value[4096] = "";
        return ReadUserVariable(name, value, sizeof(value)) ? value : "<missing>";
    }
    EngineFixture fixture_;
};

TEST_F(MiscActions, SetVariableExpandsAsItsOptionsSay) {
    ASSERT_EQ(WriteUserVariable("who", "world"), 1);
    struct Case {
        const char* text;
        const char* options;
        const char* stored;
    };
    // With no option %who becomes "world"; "Single" leaves {TODAY} as typed, and "No Variable
    // Expansion" leaves even %who alone.
    const Case cases[] = {
        {"hello %who", "", "hello world"},
        {"{\\41}", "", "{\\41}"},  // byte escapes are kept until the value is used
        {"{TODAY}", "Single", "{TODAY}"},
        {"%who {\\41}", "No Variable Expansion", "%who {\\41}"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunStep({"Set Variable", c.text, "%v", c.options}), 1) << c.text;
        EXPECT_EQ(Variable("v"), c.stored) << c.text << " / " << c.options;
    }
    // The stored text is still the five characters {\41}; expanding %v turns hexadecimal 41 into
    // the letter A.
    RunStep({"Set Variable", "{\\41}", "v"});
    EXPECT_STREQ(ExpandVariables("%v", 0, 0, 0), "A");

    // A destination that cannot take the value fails the step with its reason.
    StepErrorText[0] = 0;
    // Output "File" makes the third field a path. Windows allows neither "|" nor "<" in a name, so
    // creating this file fails on any machine.
    EXPECT_EQ(RunStep({"Set Variable", "data", "C:\\no|such<folder\\out.txt", "", "", "File"}), 0);
    EXPECT_STRNE(StepErrorText, "");
}

TEST_F(MiscActions, MissingNameIsWarnedExceptForDelete) {
    RunStep({"Set Variable", "x", ""});
    RunStep({"Delete Variable", "", ""});
    int warnings = 0;
    // The comparison is exact, including the four leading blanks, and adds 1 per matching line.
    // Two steps ran without a name, so a total of 1 means that only one of them warned.
    for (const std::string& line : fixture_.LogLines()) warnings += line == "    WARNING: No variable name provided";
    EXPECT_EQ(warnings, 1);
}

TEST_F(MiscActions, IncrementAndDecrementInSinglePrecision) {
    struct Case {
        const char* action;
        const char* before;  // nullptr: the variable does not exist
        const char* name;
        const char* after;
    };
    // 16777216 is 2^24, beyond which a float no longer holds every whole number. 16777217 is
    // therefore read as 16777216 and, plus 1, gives 16777217 again; the sum itself must not be
    // rounded to float, or it would fall back to 16777216. Missing variables and text that is no
    // number count as 0.
    const Case cases[] = {
        {"Increment Variable", "41.5", "%n", "42.5"},
        {"Increment Variable", "16777217", "%n", "16777217"},
        {"Increment Variable", "16777216", "%n", "16777217"},
        {"Increment Variable", nullptr, "%n", "1"},
        {"Decrement Variable", "0", "%n", "-1"},
        {"Decrement Variable", "-2.25", "%n", "-3.25"},
        {"Increment Variable", "not a number", "%n", "1"},
        {"Increment Variable", "5", "n", "6"},  // a name without its "%" still means the variable
    };
    for (const Case& c : cases) {
        // Removes the previous row's result, so that the nullptr row really starts without a
        // variable.
        DeleteUserVariable("n");
        if (c.before) {
            ASSERT_EQ(WriteUserVariable("n", c.before), 1);
        }
        EXPECT_EQ(RunStep({c.action, "", c.name}), 1);
        EXPECT_EQ(Variable("n"), c.after) << c.action << " on " << (c.before ? c.before : "(missing)");
    }
    // Twice in a row on 16777217 gives 16777217 again: the float holds 16777216.
    WriteUserVariable("n", "16777217");
    RunStep({"Increment Variable", "", "%n"});
    RunStep({"Increment Variable", "", "%n"});
    EXPECT_EQ(Variable("n"), "16777217");
}

TEST_F(MiscActions, DeleteVariableForms) {
    WriteUserVariable("keep", "1");
    WriteUserVariable("gone", "1");
    WriteUserVariable("i", "3");
    WriteUserVariable("list[3]", "third");
    WriteUserVariable("list[2]", "second");
    SetMemoryVariable(1, "one");
    SetMemoryVariable(3, "three");

    EXPECT_EQ(RunStep({"Delete Variable", "", "%gone"}), 1);
    EXPECT_EQ(Variable("gone"), "<missing>");
    EXPECT_EQ(Variable("keep"), "1");

    // The index is resolved first: %i is 3, so list[3] goes and list[2] stays.
    EXPECT_EQ(RunStep({"Delete Variable", "", "%list[%i]"}), 1);
    EXPECT_EQ(Variable("list[3]"), "<missing>");
    EXPECT_EQ(Variable("list[2]"), "second");

    // A number in braces names a memory variable, which is kept apart from the user variables;
    // number 1 must survive.
    EXPECT_EQ(RunStep({"Delete Variable", "", "{3}"}), 1);
    EXPECT_EQ(GetMemoryVariable(3), nullptr);
    EXPECT_STREQ(GetMemoryVariable(1), "one");

    // "All" needs no name and empties both stores, the user variables and the memory variables.
    EXPECT_EQ(RunStep({"Delete Variable", "", "", "All"}), 1);
    EXPECT_EQ(Variable("keep"), "<missing>");
    EXPECT_EQ(Variable("list[2]"), "<missing>");
    EXPECT_EQ(GetMemoryVariable(1), nullptr);
}

TEST_F(MiscActions, SetEnvironmentVariableForProcessAndUser) {
    const char* name = "ZVK_MISC_ENV_TEST";
    // The name is given without percent signs, and the step's own output_option is afterwards
    // found rewritten with them.
    EXPECT_EQ(RunStep({"Set Environment Variable", "value {currentstep}", name}), 1);
    char value[64] = "";
    GetEnvironmentVariableA(name, value, sizeof(value));
    EXPECT_STREQ(value, "value 1");
    EXPECT_STREQ(gSlots[0].steps[0].output_option, "%ZVK_MISC_ENV_TEST%");
    char stored[64] = "";
    // The value must also reach the user's registry environment, which outlives the process, hence
    // the removal below.
    ReadSettingText(stored, sizeof(stored), "HKEY_CURRENT_USER\\Environment\\%s", name);
    EXPECT_STREQ(stored, "value 1");

    // An empty text removes it again, everywhere.
    EXPECT_EQ(RunStep({"Set Environment Variable", "", "%ZVK_MISC_ENV_TEST%"}), 1);
    EXPECT_EQ(GetEnvironmentVariableA(name, value, sizeof(value)), 0u);
    EXPECT_EQ(RegistryAccess(kRegExists, 0, nullptr, 0, "HKEY_CURRENT_USER\\Environment\\%s", name), 0);

    // A backslash in the name never makes a key of the user's environment.
    SetEnvironmentVar("ZVK_MISC_KEY\\PART", "x");
    HKEY key = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Environment\\ZVK_MISC_KEY", 0, KEY_READ, &key), ERROR_SUCCESS);
    if (key) RegCloseKey(key);
    SetEnvironmentVar("ZVK_MISC_KEY\\PART", "");

    // No name: the step fails with the system's reason.
    EXPECT_EQ(RunStep({"Set Environment Variable", "x", "%%"}), 0);
    EXPECT_STRNE(StepErrorText, "");
}

TEST_F(MiscActions, StepDelayStoresTheSlotAndTheGlobalSetting) {
    // The 250 comes from the time-out field. "Global" stores it both under the slot's own setting
    // and under the one without a slot number.
    EXPECT_EQ(RunStep({"Set Step Delay", "", "", "Global", "250"}), 1);
    EXPECT_EQ(gRun.interStepDelay[0], 250);
    EXPECT_EQ(ReadSettingInt("*\\InterStepDelay-0"), 250);
    EXPECT_EQ(ReadSettingInt("*\\InterStepDelay"), 250);

    // An empty time-out takes the text; without "Global" only the slot's setting changes.
    EXPECT_EQ(RunStep({"Set Step Delay", "40", "", "", ""}), 1);
    EXPECT_EQ(gRun.interStepDelay[0], 40);
    EXPECT_EQ(ReadSettingInt("*\\InterStepDelay-0"), 40);
    EXPECT_EQ(ReadSettingInt("*\\InterStepDelay"), 250);
}

TEST_F(MiscActions, SettingChangesForLogLevelAndHighlighting) {
    struct Case {
        const char* text;
        const char* options;
        const char* setting;
        int value;
    };
    // Names and options match in either case. An empty option means 0 for the log level but 1 for
    // highlighting.
    const Case cases[] = {
        {"Log", "HI", "LogLevel", 2},           {"Log", "ON", "LogLevel", 1},
        {"log level", "off", "LogLevel", 0},    {"Log", "", "LogLevel", 0},
        {"Highlight", "OFF", "HiliteRunningStep", 0}, {"Highlight", "", "HiliteRunningStep", 1},
    };
    for (const Case& c : cases) {
        // Starting from 1 makes the rows that expect 0 or 2 prove a change in the running level,
        // not just in the stored setting.
        gRun.logLevel = 1;
        EXPECT_EQ(RunStep({"Zavik Setting Change", c.text, "", c.options}), 1);
        EXPECT_EQ(ReadSettingInt("*\\%s", c.setting), c.value) << c.text << " " << c.options;
        if (!strcmp(c.setting, "LogLevel")) {
            EXPECT_EQ(gRun.logLevel, c.value) << c.options;
        }
    }
    // The last log level row leaves 0 in gRun, and SetUp does not restore it.
    gRun.logLevel = 1;
}

TEST_F(MiscActions, RunTrackingWindowOpensAndCloses) {
    ASSERT_EQ(gMainWindow, nullptr);  // the test thread stands in for the user-interface thread
    EXPECT_EQ(RunStep({"Zavik Setting Change", "Run Tracking", "", "ON"}), 1);
    EXPECT_EQ(ReadSettingInt("*\\RunTrackingShow"), 1);
    // The handle is kept in a local because closing sets gRun.trackingWindow to null; the old
    // handle then shows that the window was destroyed and not merely hidden.
    HWND window = gRun.trackingWindow;
    ASSERT_TRUE(window && IsWindow(window));
    char className[64] = "";
    GetClassNameA(window, className, sizeof(className));
    EXPECT_STREQ(className, kTrackingWindowClass);

    EXPECT_EQ(RunStep({"Zavik Setting Change", "Track", "", "OFF"}), 1);
    EXPECT_EQ(ReadSettingInt("*\\RunTrackingShow"), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(gRun.trackingWindow, nullptr);
}

TEST_F(MiscActions, WriteToLogAndToTheOutputList) {
    WriteUserVariable("v", "X");
    gRun.logLevel = 0;  // written whatever the log level
    EXPECT_EQ(RunStep({"Write to Log", "line %v"}), 1);
    gRun.logLevel = 1;
    std::vector<std::string> lines = fixture_.LogLines();
    EXPECT_NE(FindLine(lines, "line X"), -1);

    // A real list box that is never shown. It has no sort style, so items keep the order in which
    // they were added.
    HWND list = CreateWindowA("LISTBOX", "", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, GetModuleHandleA(nullptr),
                              nullptr);
    ASSERT_TRUE(list);
    gOutputList = list;
    std::string longText(300, 'y');
    EXPECT_EQ(RunStep({"Write to Output", "first %v"}), 1);
    EXPECT_EQ(RunStep({"Write to Output", longText.c_str()}), 1);
    // Reset before the ASSERT below, which can leave the test early and would otherwise leave the
    // global pointing at this list.
    gOutputList = nullptr;
    ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 2);
    char item[512] = "";
    SendMessageA(list, LB_GETTEXT, 0, (LPARAM)item);
    EXPECT_STREQ(item, "first X");
    SendMessageA(list, LB_GETTEXT, 1, (LPARAM)item);
    // Of the 300 characters 258 arrive: a longer line is cut and the step still succeeds. The
    // 512-byte buffer rules out a cut on the reading side.
    EXPECT_EQ(std::string(item), std::string(258, 'y'));
    DestroyWindow(list);
    // Without an output list the step still succeeds.
    EXPECT_EQ(RunStep({"Write to Output", "nowhere"}), 1);
}

TEST_F(MiscActions, ClipboardTextSetAndCleared) {
    WriteUserVariable("v", "clip");
    ASSERT_EQ(RunStep({"Set Clipboard Text", "%v text"}), 1);
    char text[64] = "";
    ASSERT_GT(ReadClipboardText(text, sizeof(text)), 0);
    EXPECT_STREQ(text, "clip text");
    EXPECT_EQ(RunStep({"Clear Clipboard"}), 1);
    // Text was on the clipboard just before, so 0 here proves that the step emptied it.
    EXPECT_EQ(ReadClipboardText(nullptr, 0), 0);
}

// Records the flags of each call and holds the answer the fake will give; the default FALSE means
// refusal.
struct SessionEndLog {
    std::vector<UINT> flags;
    BOOL answer = FALSE;
};
SessionEndLog gSessionEnds;

// Stands in for the system call, so no session really ends. It sets the last error on refusal
// because the step takes its failure reason from there.
BOOL FakeSessionEnd(UINT flags, DWORD) {
    gSessionEnds.flags.push_back(flags);
    if (!gSessionEnds.answer) SetLastError(ERROR_ACCESS_DENIED);
    return gSessionEnds.answer;
}

TEST_F(MiscActions, SessionEndsAreLoggedAndReportTheSystemsAnswer) {
    // Must come before the first step below, which would otherwise try to end the real session.
    SetSessionEndCall(FakeSessionEnd);
    gSessionEnds = SessionEndLog();
    struct Case {
        const char* action;
        const char* line;
        UINT flags;
    };
    // Restart and Shutdown are forced, while Logoff carries no force flag.
    const Case cases[] = {
        {"Logoff", "Logoff at [Step 1]...", EWX_LOGOFF},
        {"Restart", "Rebooting at [Step 1]...", EWX_REBOOT | EWX_FORCE},
        {"Shutdown", "Shutdown at [Step 1]...", EWX_SHUTDOWN | EWX_FORCE},
    };
    for (const Case& c : cases) {
        StepErrorText[0] = 0;
        // Clears only the recorded flags; the answer stays FALSE, so all three steps are refused,
        // yet each must still write its log line.
        gSessionEnds.flags.clear();
        EXPECT_EQ(RunStep({c.action}), 0) << c.action;  // refused
        ASSERT_EQ(gSessionEnds.flags.size(), 1u) << c.action;
        EXPECT_EQ(gSessionEnds.flags[0], c.flags) << c.action;
        EXPECT_STRNE(StepErrorText, "") << c.action;
        EXPECT_NE(FindLine(fixture_.LogLines(), c.line), -1) << c.line;
    }
    gSessionEnds.answer = TRUE;
    EXPECT_EQ(RunStep({"Shutdown"}), 1);
    SetSessionEndCall(nullptr);
}

TEST_F(MiscActions, DispatchOfTheRemainingNames) {
    EXPECT_EQ(RunStep({"Comment", "anything"}), 1);
    EXPECT_EQ(RunStep({"Some Future Action"}), 1);  // a name that matches none succeeds
    EXPECT_EQ(RunStep({"Image Capture"}), 0);  // neither a file name nor the clipboard
    EXPECT_STREQ(StepErrorText, "Missing file name for the captured image");
    StepErrorText[0] = 0;
    // "Windows API" reaches the DLL call engine (its own tests are under tests/system).
    EXPECT_EQ(RunStep({"Windows API", "NoSuchApi( 1 )"}), 0);
    EXPECT_STREQ(StepErrorText, "The function call \"NoSuchApi\" could not be located");
}

TEST(OsName, CodesAndNames) {
    struct Case {
        DWORD platform, major, minor;
        int code;
        const char* name;
    };
    // Platform is matched before version: 4.0 is Windows 95 on one platform and NT 4 on the other.
    // Codes 0 and 11 share the unknown name, 11 standing for NT versions from 6.2 on, so only the
    // code tells them apart.
    const Case cases[] = {
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 1, "Windows 95"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 3, "Windows 98"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 4, "Windows ME"},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 3, 0, "Unknown Operating System"},
        {VER_PLATFORM_WIN32_NT, 3, 51, 5, "Windows NT 4"},
        {VER_PLATFORM_WIN32_NT, 4, 0, 5, "Windows NT 4"},
        {VER_PLATFORM_WIN32_NT, 5, 0, 6, "Windows 2000"},
        {VER_PLATFORM_WIN32_NT, 5, 1, 7, "Windows XP"},
        {VER_PLATFORM_WIN32_NT, 5, 2, 8, "Windows 2003 Server"},
        {VER_PLATFORM_WIN32_NT, 6, 0, 9, "Windows Vista"},
        {VER_PLATFORM_WIN32_NT, 6, 1, 10, "Windows 7"},
        {VER_PLATFORM_WIN32_NT, 6, 2, 11, "Unknown Operating System"},
        {VER_PLATFORM_WIN32_NT, 10, 0, 11, "Unknown Operating System"},
        {VER_PLATFORM_WIN32s, 3, 1, 0, "Unknown Operating System"},
    };
    for (const Case& c : cases) {
        const char* name = nullptr;
        EXPECT_EQ(OsNameCode(c.platform, c.major, c.minor, &name), c.code) << c.major << "." << c.minor;
        EXPECT_STREQ(name, c.name) << c.major << "." << c.minor;
    }
    // The running system: a name of the table, with its service pack after a blank.
    char text[256] = "";
    int code = OsNameText(text, sizeof(text));
    const char* name = nullptr;
    // The structure's size has to be filled in before the call, or GetVersionExA fails.
    OSVERSIONINFOA version = {sizeof(version)};
    GetVersionExA(&version);
    EXPECT_EQ(code, OsNameCode(version.dwPlatformId, version.dwMajorVersion, version.dwMinorVersion, &name));
    // Compares only the first strlen(name) characters, since a service pack may follow.
    EXPECT_EQ(std::string(text).compare(0, strlen(name), name), 0) << text;
}

}  // namespace
