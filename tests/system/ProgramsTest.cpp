// Category 2 in process: starting programs (exit codes, time-outs, the fallback through a
// document's associated program, argument quoting, console output through a redirection),
// finding and ending processes, auto-run entries, services and posted commands.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "platform/ProcessList.h"
#include "system/ProgramActions.h"
#include "system/Programs.h"
#include "text/TextToolkit.h"
#include "vars/UserVariables.h"

namespace {

// Runs program-related actions against the real system and checks what they leave behind. Most
// tests go through RunStep, which puts one step into slot 0, runs it and returns its result; some
// call StartProgram, FindProcess, AppendArgument or ControlPanelCommand directly. The helper
// program reports back by exit code, by window title, or by appending lines to the file named in
// PROBE_OUT, which SetUp sets before a child can inherit it. A child started without waiting is
// still coming up when the call returns, so tests poll for its window or its lines. TearDown ends
// leftover probes so that they do not enter the next test's counts.
const char kProbeName[] = "probe_child.exe";

// The path comes without quotes. Tests that build a whole command line add them, because the
// folder may hold blanks.
std::string Probe() { return BinDir() + "\\" + kProbeName; }

// Filled by position in the order action, text, options, value1, timeout, output, so a test that
// needs a later field must spell out the earlier ones as "". Inserting or moving a field changes
// the meaning of the RunStep calls below. The time-out is text because it may be a formula such as
// "=1+1".
struct RunStepArgs {
    const char* action;
    std::string text;
    const char* options = "";
    const char* value1 = "";
    const char* timeout = "";
    const char* output = "";  // variable name of the result ("" = no output)
};

// Gives each test a clean run state, a temp folder and a probe output file, plus helpers that run
// one step and read back its effects.
class Programs : public ::testing::Test {
protected:
    Programs() : fixture_("programs", 2) {}
    void SetUp() override {
        // The run state and the error text are globals shared by the tests in this process, so
        // what one test left, such as a current window, must be cleared before the next.
        gRun.perRun = PerRunState();
        gRun.currentSlot = 0;
        gRun.currentStep = 0;
        StepErrorText[0] = 0;
        dir_ = MakeTempDir("programs");
        out_ = dir_ + "\\probe.txt";
        SetEnvironmentVariableA("PROBE_OUT", out_.c_str());
    }
    void TearDown() override {
        // Some tests leave sleeping or windowed probes running on purpose. Without this they would
        // live on and be counted by CountProbes in a later test.
        FindProcess(kProbeName, kProcessTerminate, nullptr, 0, nullptr, kProcessToolHelp);
        SetEnvironmentVariableA("PROBE_OUT", nullptr);
    }
    // Returns the action's own result, 1 for success and 0 for failure in the tests below. The
    // strings in the step point into the argument, which lives until the call ends.
    static int RunStep(const RunStepArgs& a) {
        FillSlot({TestStep{a.action, 2, a.text.c_str(), 0, a.options, a.value1, "", a.timeout}});
        Step& s = gSlots[0].steps[0];
        s.run_attempts = 1;
        // Only a step that names an output gets a variable target: output "code" gives the type
        // "Variable" and the option "%code".
        if (a.output[0]) {
            CopyText(s.output, sizeof(s.output), "Variable");
            FormatText(s.output_option, sizeof(s.output_option), "%%%s", a.output);
        }
        return RunProgramAction(0, 0);
    }
    // A variable that cannot be read gives "<missing>", so a failed comparison tells an unset
    // variable from an empty one.
    static std::string Variable(const char* name) {
        char value[4096] = "";
        return ReadUserVariable(name, value, sizeof(value)) ? value : "<missing>";
    }
    std::vector<std::string> ProbeLines() const { return SplitLines(ReadFileText(out_)); }
    // Counts running probes from the process list, one process a line with the name before a '|'.
    // The 16 characters compared are the 15 of the name and the '|', so a longer name that merely
    // starts the same does not count.
    static int CountProbes() {
        // The buffer starts as zeros, so it reads as an empty list if nothing is written to it.
        std::vector<char> list(1 << 20);
        FindProcess(nullptr, kProcessCount, list.data(), list.size(), nullptr, kProcessToolHelp);
        int n = 0;
        for (const std::string& line : SplitLines(list.data()))
            if (_strnicmp(line.c_str(), "probe_child.exe|", 16) == 0) n++;
        return n;
    }
    EngineFixture fixture_;
    std::string dir_;
    std::string out_;
};

TEST_F(Programs, WaitGivesTheExitCodeAndTheTimeLimitLeavesTheProgramRunning) {
    std::string exit3 = "\"" + Probe() + "\" exit 3";
    // A negative limit waits for the exit without a time limit, a positive one is in milliseconds,
    // and 0 does not wait at all. With a wait the result is the program's exit code.
    EXPECT_EQ(StartProgram(exit3.c_str(), true, -1000, true), 3);
    EXPECT_EQ(StartProgram(exit3.c_str(), false, 5000, true), 3) << "hidden, with a limit";
    // GetExitCodeProcess reports 259 for a process that is still running, so a wait that relied on
    // that value alone would never see this program end.
    std::string exit259 = "\"" + Probe() + "\" exit 259";
    EXPECT_EQ(StartProgram(exit259.c_str(), true, -1000, true), 259) << "an exit code equal to STILL_ACTIVE";

    std::string sleeper = "\"" + Probe() + "\" sleep 20000";
    DWORD start = GetTickCount();
    EXPECT_EQ(StartProgram(sleeper.c_str(), true, 1000, true), kStartTimedOut);
    DWORD took = GetTickCount() - start;
    // The lower bound lies above the limit of 1000 ms: the call is expected to return at least 400
    // ms after it. The upper bound is far below the 20 seconds the child sleeps, which shows that
    // the call did not wait for its end.
    EXPECT_GE(took, 1400u);
    EXPECT_LT(took, 5000u);
    EXPECT_EQ(CountProbes(), 1) << "the program keeps running after the time limit";

    EXPECT_EQ(StartProgram(sleeper.c_str(), true, 0, true), 1) << "no wait";
    // The first sleeper is still in its 20 seconds, so the new one makes two.
    EXPECT_EQ(CountProbes(), 2);
}

TEST_F(Programs, StartStepsStoreTheExitCodeOrFailWithTheTimeOutMessage) {
    EXPECT_EQ(RunStep({"Start", "\"" + Probe() + "\" exit 7", "Wait For Exit", "", "", "code"}), 1);
    EXPECT_EQ(Variable("code"), "7");
    EXPECT_EQ(RunStep({"Start", "\"" + Probe() + "\" exit 4", "Wait,Hidden", "", "=1+1", "code"}), 1);
    EXPECT_EQ(Variable("code"), "4") << "a time-out given as a formula";

    DWORD start = GetTickCount();
    // The limit is in seconds here, while StartProgram takes milliseconds.
    EXPECT_EQ(RunStep({"Start", "\"" + Probe() + "\" sleep 20000", "Wait", "", "1", "code"}), 0);
    EXPECT_LT(GetTickCount() - start, 5000u);
    EXPECT_STREQ(StepErrorText, "Program still running after timeout limit of 1 seconds");
    // The 4 is left from the step before. A time-out that stored something would have replaced it.
    EXPECT_EQ(Variable("code"), "4") << "nothing stored on a time-out";

    // Cleared so that the check for an empty text below is not answered by the time-out message
    // above.
    StepErrorText[0] = 0;
    EXPECT_EQ(RunStep({"Start", "C:\\no such folder\\missing.exe"}), 0);
    EXPECT_STREQ(StepErrorText, "") << "a program that cannot be started fails without a message";
    EXPECT_GE(FindLine(fixture_.LogLines(), "    Unable to start [C:\\no such folder\\missing.exe] with any method"), 0);

    EXPECT_EQ(RunStep({"MS-DOS Command", ""}), 0);
    EXPECT_STREQ(StepErrorText, "No program name or command line provided");
    EXPECT_EQ(RunStep({"Call DLL Function", "F(1)", "", "x.dll"}), 0);
    // The step goes through the DLL call engine, which finds no function F in a missing DLL.
    EXPECT_STREQ(StepErrorText, "The function call \"F\" could not be located");
}

TEST_F(Programs, SingleActivatesTheRunningCopyInsteadOfStartingAnother) {
    std::string window = "\"" + Probe() + "\" window ProbeSingle";
    ASSERT_EQ(StartProgram(window.c_str(), true, 0, true), 1);
    // StartProgram returned without waiting, so the window may not exist yet. The loop gives it up
    // to 50 times 100 ms, 5 seconds.
    for (int i = 0; i < 50 && !FindWindowA(nullptr, "ProbeSingle"); i++) Sleep(100);
    ASSERT_TRUE(FindWindowA(nullptr, "ProbeSingle"));
    // The step names the probe without arguments. A second copy would therefore take the probe's
    // last branch and write "argc 0" to the output file, which is why an empty file below proves
    // that none ran.
    EXPECT_EQ(RunStep({"Start", Probe(), "Single"}), 1);
    EXPECT_EQ(CountProbes(), 1);
    // The running copy was activated: its window is the foreground window now.
    EXPECT_EQ(GetForegroundWindow(), FindWindowA(nullptr, "ProbeSingle"));
    EXPECT_GE(FindLine(fixture_.LogLines(), "    Found existing program already running - Activating [*probe_child.exe]"),
              0);
    EXPECT_EQ(ReadFileText(out_), "") << "no second copy ran";
    EXPECT_EQ(RunStep({"Start", Probe(), ""}), 1) << "without Single a second copy starts";
    std::vector<std::string> lines;
    for (int i = 0; i < 50 && (lines = ProbeLines()).empty(); i++) Sleep(100);
    EXPECT_EQ(lines, std::vector<std::string>{"argc 0"});
}

TEST_F(Programs, ArgumentsKeepBlanksAndQuotes) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"C:\\a b\\c.txt", "\"C:\\a b\\c.txt\""},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"\"C:\\already quoted.txt\"", "\"C:\\already quoted.txt\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        char out[128] = "";
        EXPECT_EQ(AppendArgument(out, sizeof(out), c.text), 1) << c.text;
        EXPECT_STREQ(out, c.quoted) << c.text;
    }
    char small[8] = "x";
    // With its quotes the text needs 10 characters and the buffer holds 8 bytes. The call must
    // refuse and leave the earlier content whole, not append a part of it.
    EXPECT_EQ(AppendArgument(small, sizeof(small), "too long"), 0);
    EXPECT_STREQ(small, "x");
}

TEST_F(Programs, HiddenStartsHideTheProgramsWindow) {
    // The windowed build of the probe: a program that shows a window of its own.
    std::string window = "\"" + BinDir() + "\\probe_window.exe\" window ProbeHidden";
    ASSERT_EQ(StartProgram(window.c_str(), false, 0, true), 1);
    // FindWindowA also finds windows that are not visible, so the window can be found first and
    // its visibility checked afterwards. The probe itself asks for WS_VISIBLE, so the hiding has
    // to come from the way it was started.
    HWND found = nullptr;
    for (int i = 0; i < 50 && !(found = FindWindowA(nullptr, "ProbeHidden")); i++) Sleep(100);
    ASSERT_TRUE(found);
    EXPECT_FALSE(IsWindowVisible(found));
    // TearDown ends probe_child.exe only, so this differently named program has to be ended here.
    FindProcess("probe_window.exe", kProcessTerminate, nullptr, 0, nullptr, kProcessToolHelp);
}

TEST_F(Programs, CommandsThatAreNoProgramFallBackToTheShell) {
    // No ".exe" and no quotes: the first word is the program and the rest its parameters.
    std::string program = Probe().substr(0, Probe().size() - 4);
    EXPECT_EQ(RunStep({"Start", program + " one two", ""}), 1) << StepErrorText;
    std::vector<std::string> lines;
    // The probe opens and closes the file for each line, so a read in between may see only some of
    // them. The loop waits for all three.
    for (int i = 0; i < 50 && (lines = ProbeLines()).size() < 3; i++) Sleep(100);
    EXPECT_EQ(lines, (std::vector<std::string>{"argc 2", "one", "two"}));
}

TEST_F(Programs, ControlPanelAppStartsTheApplet) {
    EXPECT_EQ(RunStep({"Control Panel App", "Mouse"}), 1) << StepErrorText;
    EXPECT_EQ(FindLine(fixture_.LogLines(), "    Unable to start*"), -1);
    // Gives the applet's rundll32.exe time to appear before it is ended by name. A step that
    // succeeded does not mean the applet is up.
    Sleep(500);
    FindProcess("rundll32.exe", kProcessTerminate, nullptr, 0, nullptr, kProcessToolHelp);
}

// A document type of the test's own: its files open with the probe, which records its arguments.
class RegisteredDocument {
public:
    // Registers the extension and its open command under HKEY_CLASSES_ROOT for as long as the
    // object lives. The quotes around %1 are part of the command, so a path with blanks can reach
    // the program as one argument.
    explicit RegisteredDocument(const std::string& program) {
        std::string command = "\"" + program + "\" \"%1\"";
        // The size counts the terminating zero: 13 characters and 1.
        RegSetKeyValueA(HKEY_CLASSES_ROOT, ".probedoc", nullptr, REG_SZ, "ProbeDocument", 14);
        RegSetKeyValueA(HKEY_CLASSES_ROOT, "ProbeDocument\\shell\\open\\command", nullptr, REG_SZ, command.c_str(),
                        (DWORD)command.size() + 1);
    }
    // Runs also when a failed ASSERT leaves the test early, so the registration does not outlive
    // it.
    ~RegisteredDocument() {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "ProbeDocument");
        RegDeleteTreeA(HKEY_CLASSES_ROOT, ".probedoc");
    }
};

TEST_F(Programs, DocumentsOpenWithTheirProgramAndArriveAsOneArgument) {
    RegisteredDocument type(Probe());
    // These files are never created; what counts is the text the probe receives. The names put
    // blanks, quotes, an ampersand, an apostrophe and a dot in a folder name in the way of the
    // quoting.
    const std::string names[] = {
        dir_ + "\\report.probedoc",
        dir_ + "\\a folder.with dot\\my \"draft\" & copy.probedoc",
        dir_ + "\\it's here\\x.probedoc",
    };
    for (const std::string& name : names) {
        // The probe appends to its file, so without this the lines of the earlier names would
        // still be there and the count of 2 would fail.
        DeleteFileA(out_.c_str());
        // The step waits for the probe to exit, so its output is complete and can be read without
        // polling.
        ASSERT_EQ(RunStep({"Launch Document", name, "Wait", "", "10", "code"}), 1) << name;
        std::vector<std::string> lines = ProbeLines();
        ASSERT_EQ(lines.size(), 2u) << name << "\n" << ReadFileText(out_);
        EXPECT_EQ(lines[0], "argc 1");
        EXPECT_EQ(lines[1], name);
    }
    // A name the script already put in quotes.
    DeleteFileA(out_.c_str());
    ASSERT_EQ(RunStep({"Launch Document", "\"" + names[2] + "\"", "Wait", "", "10", "code"}), 1);
    EXPECT_EQ(ProbeLines(), (std::vector<std::string>{"argc 1", names[2]}));
}

TEST_F(Programs, ConsoleOutputThroughARedirectionArrivesWhole) {
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof(system));
    std::string outDir = dir_ + "\\out put";
    CreateDirectoryA(outDir.c_str(), nullptr);
    std::string outFile = outDir + "\\big.txt";
    const long size = 200000;
    // CMD /C drops the first and the last quote of such a command and runs what is between them.
    // The outer pair is there to be dropped, which keeps the quotes around the program and around
    // the output file, whose folder has a blank.
    std::string command = std::string(system) + "\\CMD.EXE /C \"\"" + Probe() + "\" big " + std::to_string(size) +
                          " > \"" + outFile + "\"\"";
    ASSERT_EQ(RunStep({"MS-DOS Command", command, "Wait For Exit,Hidden", "", "30", "code"}), 1) << StepErrorText;
    EXPECT_EQ(Variable("code"), "0");
    std::string text = ReadFileText(outFile);
    ASSERT_EQ(text.size(), (size_t)size);
    // Every line holds its number and the bytes 0xC0..0xFF unchanged (the last one is cut).
    std::string high;
    for (int c = 0xC0; c <= 0xFF; c++) high += (char)c;
    // 8 digits, a blank, 10 letters and a blank make 20, then come the 64 bytes 0xC0 to 0xFF and
    // the line end. At 86 bytes a line, 200000 bytes hold 2325 full lines and 50 bytes of a cut
    // one, which the loop leaves out.
    const size_t lineSize = 20 + 64 + 2;
    size_t bad = 0;
    for (size_t k = 0; (k + 1) * lineSize <= text.size(); k++) {
        char number[16];
        snprintf(number, sizeof(number), "%08u ", (unsigned)k);
        if (text.compare(k * lineSize, lineSize, number + std::string("abcdefghij ") + high + "\r\n") != 0) bad++;
    }
    EXPECT_EQ(bad, 0u);
}

TEST_F(Programs, ProcessesAreListedAndEndedByNameAndById) {
    std::string sleeper = "\"" + Probe() + "\" sleep 30000";
    ASSERT_EQ(StartProgram(sleeper.c_str(), true, 0, true), 1);
    ASSERT_EQ(StartProgram(sleeper.c_str(), true, 0, true), 1);
    ASSERT_EQ(StartProgram(sleeper.c_str(), true, 0, true), 1);
    // Both ways of listing processes must give the same picture: three probes in the list, and a
    // total that may be higher because it covers other processes too.
    for (int method : {kProcessToolHelp, kProcessStatus}) {
        std::vector<char> list(1 << 20);
        int count = FindProcess(nullptr, kProcessCount, list.data(), list.size(), nullptr, method);
        int probes = 0;
        for (const std::string& line : SplitLines(list.data()))
            if (_strnicmp(line.c_str(), "probe_child.exe|", 16) == 0) probes++;
        EXPECT_EQ(probes, 3) << method;
        EXPECT_GE(count, 3) << method;
        EXPECT_NE(FindProcess(Probe().c_str(), kProcessFind, nullptr, 0, nullptr, method), 0)
            << "a path is reduced to its file name";
    }

    int id = FindProcess(kProbeName, kProcessFind, nullptr, 0, nullptr, kProcessToolHelp);
    ASSERT_NE(id, 0);
    // Text that is a number is taken as a process id, so one of the three copies ends and two
    // remain.
    EXPECT_EQ(RunStep({"Kill Process", std::to_string(id)}), 1);
    // Ending a process completes after the request returns, so the list is read a little later.
    Sleep(300);
    EXPECT_EQ(CountProbes(), 2);
    EXPECT_EQ(FindProcess(std::to_string(id).c_str(), kProcessFind, nullptr, 0, nullptr, kProcessToolHelp), 0);

    EXPECT_EQ(RunStep({"Kill Process", "PROBE_child.EXE"}), 1) << "by name, ignoring case: every copy";
    Sleep(300);
    EXPECT_EQ(CountProbes(), 0);
    EXPECT_EQ(RunStep({"Kill Process", kProbeName}), 0);
    EXPECT_STREQ(StepErrorText, "Unable to find process 'probe_child.exe'");
}

TEST_F(Programs, AutoRunEntriesAreAddedListedAndRemoved) {
    const char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::string command = "\"C:\\Tools\\ProbeAutoStart.exe\" /min";
    // Writes to the real Run key of the current user, so the Remove steps below also serve as the
    // clean-up. The entry takes its name from the program's file name without folder and
    // extension, and its data is the whole command with the parameters.
    ASSERT_EQ(RunStep({"Manage AutoRuns", command, "Add"}), 1);
    char data[512] = "";
    DWORD size = sizeof(data), type = 0;
    // RRF_NOEXPAND returns the value as stored, without replacing environment variables, so that
    // the type and the text can be compared with what was written.
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, kKey, "ProbeAutoStart", RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
    EXPECT_EQ(std::string(data), command);

    ASSERT_EQ(RunStep({"Manage AutoRuns", "", "List", "", "", "list"}), 1);
    EXPECT_NE(Variable("list").find("ProbeAutoStart=" + command + "\r\n"), std::string::npos) << Variable("list");

    StepErrorText[0] = 0;
    EXPECT_EQ(RunStep({"Manage AutoRuns", "NothingLikeThis", "Remove"}), 0);
    EXPECT_STREQ(StepErrorText, "") << "no match fails without a message";
    EXPECT_EQ(RunStep({"Manage AutoRuns", "probeautostart", "Remove"}), 1) << "matched by name, ignoring case";
    // With no buffers this only asks whether the value exists.
    EXPECT_NE(RegGetValueA(HKEY_CURRENT_USER, kKey, "ProbeAutoStart", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);

    EXPECT_EQ(RunStep({"Manage AutoRuns", command, "Add"}), 1);
    // The text contains the entry's data but is longer than it, so the match cannot depend on the
    // two being equal.
    EXPECT_EQ(RunStep({"Manage AutoRuns", "start it: " + command, "Remove"}), 1) << "matched by its data";
    EXPECT_NE(RegGetValueA(HKEY_CURRENT_USER, kKey, "ProbeAutoStart", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // Without Add, Remove or List there is nothing to do and the step fails.
    EXPECT_EQ(RunStep({"Manage AutoRuns", command, ""}), 0);
}

TEST_F(Programs, SendCommandPostsToTheCurrentWindow) {
    std::string window = "\"" + Probe() + "\" window ProbeCommands";
    ASSERT_EQ(StartProgram(window.c_str(), true, 0, true), 1);
    HWND target = nullptr;
    for (int i = 0; i < 50 && !(target = FindWindowA(nullptr, "ProbeCommands")); i++) Sleep(100);
    ASSERT_TRUE(target);
    // The step sends to the window recorded as current in the run state. SetUp clears the field
    // again for the next test.
    gRun.perRun.currentWindow = target;
    EXPECT_EQ(RunStep({"Send Command", "4242"}), 1);
    EXPECT_EQ(RunStep({"Send Command", "70000"}), 1) << "the id is cut to 16 bits";
    std::vector<std::string> lines;
    // The commands are posted, so the steps return before the probe has handled them. Posted
    // messages keep their order, which lets the lines be checked by position.
    for (int i = 0; i < 50 && (lines = ProbeLines()).size() < 2; i++) Sleep(100);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "command 4242");
    // 70000 - 65536 = 4464.
    EXPECT_EQ(lines[1], "command 4464");
}

TEST_F(Programs, ControlPanelNamesChooseTheirApplet) {
    struct Case {
        const char* text;
        const char* command;
    };
    const Case cases[] = {
        {"System", "rundll32.exe Shell32.dll Control_RunDLLA sysdm.cpl"},
        {"Advanced System Settings", "rundll32.exe Shell32.dll Control_RunDLLA sysdm.cpl,,3"},
        {"mouse", "rundll32.exe Shell32.dll Control_RunDLLA main.cpl @0"},
        {"Keyboard", "rundll32.exe Shell32.dll Control_RunDLLA main.cpl @1"},
        {"Network Connections", "control.exe netconnections"},
        {"User Accounts", "control.exe userpasswords"},
        {"Display", "rundll32.exe Shell32.dll Control_RunDLLA desk.cpl"},
        {"Something else", "control.exe"},
    };
    // Only the command text is compared and no applet is started. A name that is not known gives
    // plain control.exe, which opens the Control Panel itself.
    for (const Case& c : cases) EXPECT_STREQ(ControlPanelCommand(c.text), c.command) << c.text;
}

// Services of the Wine prefix: one that is installed and harmless to stop and start.
class Services : public Programs {
protected:
    static const char* const kService;
    // Returns 0 when the service cannot be opened or queried, because the status starts as zeros.
    // No service state has that value, so a failure cannot pass for a state.
    static DWORD State() {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_QUERY_STATUS);
        SERVICE_STATUS status = {};
        QueryServiceStatus(service, &status);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return status.dwCurrentState;
    }
    static DWORD StartType() {
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_QUERY_CONFIG);
        // The configuration's strings are stored behind the structure in the same buffer, so it
        // must be much larger than the structure alone.
        std::vector<char> buffer(8192);
        DWORD needed = 0;
        QUERY_SERVICE_CONFIGA* config = (QUERY_SERVICE_CONFIGA*)buffer.data();
        // 99 marks a failed query; the real start types run from 0 to 4.
        DWORD type = QueryServiceConfigA(service, config, (DWORD)buffer.size(), &needed) ? config->dwStartType : 99;
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return type;
    }
    // A service passes through a pending state after a start or stop request, so the wanted state
    // is polled for up to 100 times 100 ms, about 10 seconds.
    static bool WaitForState(DWORD wanted) {
        for (int i = 0; i < 100; i++) {
            if (State() == wanted) return true;
            Sleep(100);
        }
        return false;
    }
};
const char* const Services::kService = "Spooler";

TEST_F(Services, AreStoppedStartedAndTheirStartupTypeChanged) {
    // The start type and the running state are noted before anything is changed, since the end of
    // the test restores the service from them.
    DWORD originalType = StartType();
    ASSERT_NE(originalType, 99u) << "the service " << kService << " is missing";
    bool wasRunning = State() == SERVICE_RUNNING;
    // The stop step needs a running service, so a stopped one is started first.
    if (!wasRunning) {
        ASSERT_EQ(RunStep({"Start Service", kService}), 1) << StepErrorText;
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    }
    EXPECT_EQ(RunStep({"Stop Service", kService}), 1) << StepErrorText;
    EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(RunStep({"Start Service", kService}), 1) << StepErrorText;
    EXPECT_TRUE(WaitForState(SERVICE_RUNNING));
    EXPECT_EQ(RunStep({"Start Service", kService}), 0) << "already running";
    EXPECT_STRNE(StepErrorText, "");

    // Changing the start type does not stop a running service; it only affects later starts.
    EXPECT_EQ(RunStep({"Service Startup Type", kService, "", "Disabled"}), 1) << StepErrorText;
    EXPECT_EQ(StartType(), (DWORD)SERVICE_DISABLED);
    EXPECT_EQ(RunStep({"Service Startup Type", kService, "", "Automatic"}), 1) << StepErrorText;
    EXPECT_EQ(StartType(), (DWORD)SERVICE_AUTO_START);
    EXPECT_EQ(RunStep({"Service Startup Type", kService, "", "Manual"}), 1) << StepErrorText;
    EXPECT_EQ(StartType(), (DWORD)SERVICE_DEMAND_START);
    // Cleared so that the text checked below must come from the step that fails.
    StepErrorText[0] = 0;
    EXPECT_EQ(RunStep({"Service Startup Type", kService, "", "Sometimes"}), 0);
    EXPECT_STRNE(StepErrorText, "");

    StepErrorText[0] = 0;
    EXPECT_EQ(RunStep({"Stop Service", "NoSuchServiceHere"}), 0);
    EXPECT_STRNE(StepErrorText, "");

    // Put everything back as it was.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    // The handle asks for the two rights used below: changing the start type and stopping.
    SC_HANDLE service = OpenServiceA(manager, kService, SERVICE_CHANGE_CONFIG | SERVICE_STOP);
    // SERVICE_NO_CHANGE and the null pointers leave the other settings as they are; only the start
    // type is written.
    ChangeServiceConfigA(service, SERVICE_NO_CHANGE, originalType, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
    // The service was last started above, so it is stopped again only if it was not running at the
    // beginning.
    if (!wasRunning) {
        SERVICE_STATUS status;
        ControlService(service, SERVICE_CONTROL_STOP, &status);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_EQ(StartType(), originalType);
}

}  // namespace
