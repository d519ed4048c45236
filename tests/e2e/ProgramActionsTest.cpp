// Programs, processes and services end to end: scripts run by runner.exe start the probe program
// (tests/system/ProbeChild.cpp), wait for it, open documents, run console commands, call other
// scripts, list and end processes and control a service of the Wine prefix.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

// Step texts are XML: the characters that would end a tag are written as entities.
std::string Xml(const std::string& text) {
    // Quotes stay as they are, since they end no tag. Each character is looked at once, so the
    // ampersand of an inserted entity is not escaped again.
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}
// Makes a step store its result in the user variable of that name, which the tests read back with
// Variable once the run is over.
std::string ToVariable(const char* name) { return std::string("<output value=\"") + name + "\">Variable</output>"; }
// Failure reports (with the step's error text) are logged and the run goes on.
const char kContinue[] = "<onfail value=\"%fails\">Increment Variable</onfail>";

// The path comes without quotes; callers that build a command line add them, because the folder
// may contain spaces.
std::string Probe() { return BinDir() + "\\probe_child.exe"; }

// FindLine gives the index of the match, and 0 is a match on the first line, so the result must
// not be used as a truth value.
bool HasLine(const std::vector<std::string>& lines, const std::string& pattern) { return FindLine(lines, pattern) >= 0; }

// Counts by program name over the whole system, so a probe left by another run counts as well.
// That is why tests that rely on the number call KillProbes first.
int CountProbes() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // The first member is dwSize, which Process32First needs set; the rest becomes zero.
    PROCESSENTRY32 entry = {sizeof(entry)};
    int n = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (!_stricmp(entry.szExeFile, "probe_child.exe")) n++;
    CloseHandle(snapshot);
    return n;
}

// Ends probes by name, whoever started them. Termination is asynchronous, so a process may stay
// listed for a moment after this returns.
void KillProbes() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {sizeof(entry)};
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (_stricmp(entry.szExeFile, "probe_child.exe")) continue;
        // A process may have ended since the snapshot was taken; then there is no handle and it is
        // passed over.
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (process) TerminateProcess(process, 0), CloseHandle(process);
    }
    CloseHandle(snapshot);
}

// Ties the file type .probedoc to the probe program for as long as the object lives. The
// destructor removes the keys even when an ASSERT leaves the test early.
struct RegisteredDocument {
    RegisteredDocument() {
        // The quotes around %1 keep a path with spaces together as one argument.
        std::string command = "\"" + Probe() + "\" \"%1\"";
        // A REG_SZ size counts the terminating zero: 13 letters and the zero make 14. The command
        // below adds 1 for the same reason.
        RegSetKeyValueA(HKEY_CLASSES_ROOT, ".probedoc", nullptr, REG_SZ, "ProbeDocument", 14);
        RegSetKeyValueA(HKEY_CLASSES_ROOT, "ProbeDocument\\shell\\open\\command", nullptr, REG_SZ, command.c_str(),
                        (DWORD)command.size() + 1);
    }
    ~RegisteredDocument() {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "ProbeDocument");
        RegDeleteTreeA(HKEY_CLASSES_ROOT, ".probedoc");
    }
};

// Returns 99, which is no Windows start type, when the configuration cannot be read. A service
// that cannot be opened ends there too, because the query fails on a null handle.
DWORD ServiceStartType(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_CONFIG);
    // The query places the strings behind the structure in the same buffer, so sizeof the
    // structure would be too small.
    std::vector<char> buffer(8192);
    DWORD needed = 0;
    auto* config = (QUERY_SERVICE_CONFIGA*)buffer.data();
    DWORD type = QueryServiceConfigA(service, config, (DWORD)buffer.size(), &needed) ? config->dwStartType : 99;
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return type;
}

DWORD ServiceState(const char* name) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_QUERY_STATUS);
    // Zeroed so that a failed query returns 0, which equals no service state (SERVICE_STOPPED is
    // 1).
    SERVICE_STATUS status = {};
    QueryServiceStatus(service, &status);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return status.dwCurrentState;
}

TEST(ProgramsEndToEnd, ProgramsDocumentsCommandsProcessesAndServices) {
    KillProbes();
    std::string dir = MakeTempDir("e2eprog");
    std::string out = dir + "\\probe.txt";
    // Set in this process because child processes inherit its environment by default: the runner
    // first, then the probe it starts.
    SetEnvironmentVariableA("PROBE_OUT", out.c_str());
    RegisteredDocument documentType;
    // With spaces and quotes in the name, wrong quoting on the way to the probe would split the
    // argument or change it, and the comparison with the recorded lines would show it. The test
    // does not create this file.
    std::string document = dir + "\\my \"draft\" doc.probedoc";
    std::string bigFile = dir + "\\out put\\big.txt";
    // The redirection in the command creates the file but not its folder.
    CreateDirectoryA((dir + "\\out put").c_str(), nullptr);
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof(system));
    const long bigSize = 100000;
    // With more than two quotes after /C, cmd drops the first and the last one. The outer pair is
    // there to be dropped, which leaves the program path and the target file each in their own
    // quotes.
    std::string console = std::string(system) + "\\CMD.EXE /C \"\"" + Probe() + "\" big " + std::to_string(bigSize) +
                          " > \"" + bigFile + "\"\"";
    DWORD serviceType = ServiceStartType("Spooler");
    // Leaves the test before anything about the service is changed when there is no start type to
    // put back.
    ASSERT_NE(serviceType, 99u);
    bool serviceRan = ServiceState("Spooler") == SERVICE_RUNNING;

    // The steps depend on their order. The second Start gives up after 1 second but leaves its
    // probe running, and that probe is what the IF, the process loop and Kill Process then find.
    // The startup type is set to Disabled only after Start Service, as a disabled service cannot
    // be started, and ends as Manual.
    ScriptRun run = RunScript(
        "e2eprog",
        {
            StepXml("Start", Tag("text", "\"" + Probe() + "\" exit 3") + Tag("options", "Wait For Exit") + ToVariable("code")),
            StepXml("Start", Tag("text", "\"" + Probe() + "\" sleep 20000") + Tag("options", "Wait") + Tag("timeout", "1") +
                              ToVariable("never") + kContinue),
            StepXml("IF Process is Running", Tag("text", "probe_child.exe")),
            StepXml("Set Variable", Tag("text", "yes") + ToVariable("alive")),
            StepXml("END IF"),
            StepXml("Start Process Loop", ToVariable("p")),
            StepXml("IF Text", Tag("text", "%p") + Tag("value1", "probe_child.exe") + Tag("options", "Equal,Value,Insensitive")),
            StepXml("Set Variable", Tag("text", "yes") + ToVariable("listed")),
            StepXml("END IF"),
            StepXml("NEXT LOOP"),
            StepXml("Kill Process", Tag("text", "probe_child.exe")),
            StepXml("Launch Document", Tag("text", Xml(document)) + Tag("options", "Wait") + ToVariable("doc")),
            StepXml("MS-DOS Command", Tag("text", Xml(console)) + Tag("options", "Wait For Exit,Hidden") + ToVariable("dos")),
            // Fails when the service was not running: counted apart.
            StepXml("Stop Service", Tag("text", "Spooler") + "<onfail value=\"%stopfails\">Increment Variable</onfail>"),
            StepXml("Start Service", Tag("text", "Spooler")),
            StepXml("Service Startup Type", Tag("text", "Spooler") + Tag("value1", "Disabled")),
            StepXml("Service Startup Type", Tag("text", "Spooler") + Tag("value1", "Manual")),
            StepXml("Call DLL Function", Tag("text", "F(1)") + Tag("value1", "x.dll") + kContinue),
        },
        1);
    // Cleared so that probes started by later tests do not inherit it.
    SetEnvironmentVariableA("PROBE_OUT", nullptr);
    const std::vector<std::string>& lines = run.lines;
    EXPECT_EQ(Variable(run, "code"), "3");
    // A step that timed out stores no exit code, so the variable was never made.
    EXPECT_EQ(Variable(run, "never"), "<missing>");
    EXPECT_TRUE(HasLine(lines, "Error:  Program still running after timeout limit of 1 seconds")) << run.result.log;
    EXPECT_EQ(Variable(run, "alive"), "yes") << "the time-out left the program running";
    EXPECT_EQ(Variable(run, "listed"), "yes");
    EXPECT_EQ(CountProbes(), 0) << "killed by name";
    std::vector<std::string> recorded = SplitLines(ReadFileText(out));
    EXPECT_EQ(recorded, (std::vector<std::string>{"argc 1", document})) << "one argument, exactly the name";
    EXPECT_EQ(Variable(run, "doc"), "0");
    EXPECT_EQ(Variable(run, "dos"), "0");
    // The exact size shows that the step waited until the whole output was in the file.
    EXPECT_EQ(ReadFileText(bigFile).size(), (size_t)bigSize);
    // The pattern has a plain > where Xml had written an entity: the runner decodes the step text
    // before it builds the command.
    EXPECT_TRUE(HasLine(lines, "    Translated run buffer: [*CMD.EXE /C \"\"*probe_child.exe\" big 100000 > \"*big.txt\"\"]"))
        << run.result.log;
    EXPECT_EQ(ServiceState("Spooler"), (DWORD)SERVICE_RUNNING);
    // Manual in the script is SERVICE_DEMAND_START in the service manager.
    EXPECT_EQ(ServiceStartType("Spooler"), (DWORD)SERVICE_DEMAND_START);
    EXPECT_TRUE(HasLine(lines, "Error:  The function call \"F\" could not be located")) << run.result.log;
    // A failing Stop Service counts in %stopfails, so this is 2 whether or not the service was
    // running before.
    EXPECT_EQ(Variable(run, "fails"), "2") << "the time-out and the DLL call";
    EXPECT_FALSE(HasLine(lines, "RUN FAILED")) << run.result.log;

    // The service as it was.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, "Spooler", SERVICE_CHANGE_CONFIG | SERVICE_STOP);
    // SERVICE_NO_CHANGE and the null pointers leave everything but the start type alone.
    ChangeServiceConfigA(service, SERVICE_NO_CHANGE, serviceType, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
    SERVICE_STATUS status;
    // The script left the service running, so it needs a stop only if it was not running at the
    // start.
    if (!serviceRan) ControlService(service, SERVICE_CONTROL_STOP, &status);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    DeleteProductKey(run.key);
    KillProbes();
}

TEST(ProgramsEndToEnd, ProcessKilledById) {
    KillProbes();
    STARTUPINFOA startup = {sizeof(startup)};
    PROCESS_INFORMATION info = {};
    std::string command = "\"" + Probe() + "\" sleep 30000";
    // CreateProcess may write into the command line, so it gets the string's own buffer and not a
    // literal.
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    // The process handle stays open until the run is over. While it is open Windows does not reuse
    // the id, so the second Kill Process cannot hit another program.
    CloseHandle(info.hThread);
    // The runner is prepared by hand because the script needs %pid as a user variable on the
    // command line.
    RunnerSetup setup;
    setup.productKey = UniqueProductKey("e2ekillid");
    std::string dir = PrepareRunner(setup, "e2ekillid");
    WriteScript(dir, "script.xml",
                ScriptText({StepXml("Kill Process", Tag("text", "%pid")),
                            StepXml("Kill Process", Tag("text", "%pid") + kContinue)}));
    RunnerResult result =
        FinishRunner(StartRunner(dir, "-r script.xml %pid=" + std::to_string(info.dwProcessId)), dir, 30000);
    // A process handle is signalled when the process has ended, so this checks the first Kill
    // Process; the error line below belongs to the second, which finds no such id any more.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 2000), WAIT_OBJECT_0) << result.log;
    CloseHandle(info.hProcess);
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_TRUE(HasLine(lines, "Error:  Unable to find process '" + std::to_string(info.dwProcessId) + "'")) << result.log;
    DeleteProductKey(setup.productKey);
}

TEST(ProgramsEndToEnd, CalledScriptsShareVariablesStartAtTheirLabelAndReturnTheirCode) {
    std::string dir = MakeTempDir("e2ecall");
    std::string folder = dir + "\\called scripts";
    CreateDirectoryA(folder.c_str(), nullptr);
    // The values tell where the script began: from the top it would leave "from the start" and
    // code 1, from the label it leaves "got hello" and 7. The label is the third step, hence the
    // "-s 3" expected in the log.
    std::string child = WriteScript(folder, "child script.xml",
                                    ScriptText({
                                        StepXml("Set Variable", Tag("text", "from the start") + ToVariable("out")),
                                        StepXml("Exit Run", Tag("text", "1")),
                                        StepXml("Label", Tag("text", "second part")),
                                        StepXml("Set Variable", Tag("text", "got %in") + ToVariable("out")),
                                        StepXml("Exit Run", Tag("text", "7")),
                                    }));
    // %in is set only here and %out only in the called script, so "got hello" needs variables to
    // pass both ways. The last step names the running script itself and must fail; kContinue lets
    // the run go on after it.
    ScriptRun run = RunScript("e2ecall",
                              {
                                  StepXml("Set Variable", Tag("text", "hello") + ToVariable("in")),
                                  StepXml("Call Script", Tag("text", child) + Tag("value1", "second part") +
                                                          Tag("options", "Wait For Exit") + ToVariable("rc")),
                                  StepXml("Call Script", Tag("text", "script.xml") + kContinue),
                              },
                              1);
    EXPECT_EQ(Variable(run, "out"), "got hello");
    EXPECT_EQ(Variable(run, "rc"), "7");
    EXPECT_TRUE(HasLine(run.lines, "    Translated run buffer: [\"*runner.exe\" -r \"*\" -s 3]")) << run.result.log;
    EXPECT_TRUE(HasLine(run.lines, "Error:  A script cannot call itself (it would cause an endless loop)")) << run.result.log;
    DeleteProductKey(run.key);
}

// A command without ".exe" reaches the shell's start; a step asked to wait still waits for the
// process the shell started and stores its own exit code.
TEST(ProgramsEndToEnd, WaitingStepsWaitForCommandsTheShellStarts) {
    // Different exit codes, 7 and 9, keep the results of the two steps apart.
    ScriptRun run = RunScript("e2eshellwait",
                              {
                                  StepXml("MS-DOS Command", Tag("text", "cmd /c exit 7") + Tag("options", "Wait") + ToVariable("dos")),
                                  StepXml("Start", Tag("text", "cmd /c exit 9") + Tag("options", "Wait For Exit,Hidden") +
                                                      ToVariable("start")),
                              },
                              1);
    EXPECT_EQ(Variable(run, "dos"), "7") << run.result.log;
    EXPECT_EQ(Variable(run, "start"), "9") << run.result.log;
    EXPECT_TRUE(HasLine(run.lines, "Run Completed*")) << run.result.log;
    DeleteProductKey(run.key);
}

// The end of a run ends the program it was waiting for: on a stop request (once the run thread
// is terminated) and when the runner's window is closed.
TEST(ProgramsEndToEnd, StoppingTheRunEndsTheProgramItWaitsFor) {
    for (bool close : {false, true}) {
        // A probe left from the previous pass would spoil the count of exactly 1 below.
        KillProbes();
        RunnerProcess runner = StartScript(
            close ? "e2ewaitclose" : "e2ewaitstop", 1,
            {StepXml("Start", Tag("text", "\"" + Probe() + "\" sleep 60000") + Tag("options", "Wait For Exit"))});
        ASSERT_TRUE(WaitForLogLine(runner.dir, "    Translated run buffer: *", 15000));
        // The log line can appear before the process exists, so the probe gets up to 5 seconds (50
        // times 100 ms) to show up.
        for (int i = 0; i < 50 && CountProbes() == 0; i++) Sleep(100);
        ASSERT_EQ(CountProbes(), 1);
        HWND window = FindRunnerWindow(runner.process, 5000);
        ASSERT_NE(window, nullptr);
        if (close)
            PostMessageA(window, WM_CLOSE, 0, 0);
        else
            PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 0), 0);
        RunnerResult result = runner.Finish(15000);
        EXPECT_NE(result.exitCode, 0xFFFFFFFFu) << close;
        // The probe may need a moment to disappear. Two seconds are far less than its own sleep,
        // so a count of 0 means that it was ended and did not finish by itself.
        for (int i = 0; i < 20 && CountProbes() != 0; i++) Sleep(100);
        EXPECT_EQ(CountProbes(), 0) << (close ? "closed" : "stopped") << "\n" << result.log;
    }
    // The count above is an EXPECT, so the test gets here even when a probe survived.
    KillProbes();
}

}  // namespace
