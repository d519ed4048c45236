// "Windows API" end to end: runner.exe calls Windows functions from a script on its main
// window's thread; a message box is answered here, texts come back into user variables,
// constants are expanded, and a faulting call fails its step while the run goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

std::string Api(const std::string& call, const std::string& more = "") {
    return "<action>Windows API</action><text>" + call + "</text>" + more;
}

// A failed step reports its reason in the log, counts itself and the run goes on.
const char kContinue[] = "<onfail value=\"%fails\">Increment Variable</onfail>";

TEST(DllCallEndToEnd, WindowsApiStepsOfAScript) {
    const char* name = "e2edllcall";
    RunnerProcess runner = StartScript(
        name, 1,
        {
            Api("%b = MessageBox( 0, &quot;Hello from the script&quot;, &quot;zvk e2e box&quot;, "
                "MB_OK | MB_ICONINFORMATION )",
                "<output value=\"shown\">Variable</output>"),
            Api("GetWindowsDirectory( %windir, 260 )"),
            Api("GetWindowsDirectoryA( 5, 260 )", kContinue),
            Api("NoSuchFunction( 1 )", kContinue),
            Api("%n = lstrlen( &quot;abcd&quot; )"),
            "<action>Set Variable</action><text>MB_OK | MB_ICONINFORMATION | WS_CHILD</text>"
            "<output value=\"style\">Variable</output>",
        });
    HWND box = WaitForDialog("zvk e2e box", 20000);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(DialogText(box).find("Hello from the script"), std::string::npos) << DialogText(box);
    PressDialogButton(box, "OK");
    RunnerResult result = runner.Finish(30000);
    ASSERT_NE(result.exitCode, 0xFFFFFFFFu) << result.log;

    ScriptRun run;
    run.key = "ZavikTest_" + std::string(name) + "_" + std::to_string(GetCurrentProcessId());
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_NE(FindLine(lines, "Run Completed*"), -1) << result.log;
    EXPECT_EQ(Variable(run, "shown"), "1");
    EXPECT_EQ(Variable(run, "b"), "1");
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof(windows));
    EXPECT_EQ(Variable(run, "windir"), windows);
    EXPECT_EQ(Variable(run, "n"), "4");
    EXPECT_EQ(Variable(run, "parameter1"), "abcd");
    EXPECT_EQ(Variable(run, "style"), "1073741888");
    // The failed steps name their reasons in the log and the run went on past them.
    EXPECT_EQ(Variable(run, "fails"), "2");
    EXPECT_NE(result.log.find("crashed: access violation"), std::string::npos) << result.log;
    EXPECT_NE(result.log.find("The function call \"NoSuchFunction\" could not be located"), std::string::npos)
        << result.log;
    DeleteProductKey(run.key);
}

}  // namespace

// "Call DLL Function" is a category-2 step: the program actions hand it to the call engine on
// the main window's thread, in the C and in the Windows convention.
TEST(DllCallEndToEnd, CallDllFunctionStepsOfAScript) {
    ScriptRun run = RunScript(
        "e2ecalldll",
        {
            "<action>Call DLL Function</action><text>strlen(&quot;hello&quot;)</text><value1>msvcrt.dll</value1>"
            "<options>cdecl</options><output value=\"c\">Variable</output>",
            "<action>Call DLL Function</action><text>lstrlenA(&quot;abc&quot;)</text><value1>kernel32.dll</value1>"
            "<output value=\"w\">Variable</output>",
            "<action>Call DLL Function</action><text>NoSuchFunction(1)</text><value1>kernel32.dll</value1>" +
                std::string(kContinue),
            // A call text that is empty, as written or once expanded, fails as every program
            // action without a command does.
            "<action>Set Variable</action><text></text><output value=\"blank\">Variable</output>",
            "<action>Call DLL Function</action><text>%blank</text><value1>kernel32.dll</value1>" + std::string(kContinue),
            "<action>Call DLL Function</action><text></text><value1>kernel32.dll</value1>" + std::string(kContinue),
        });
    EXPECT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_EQ(Variable(run, "c"), "5");
    EXPECT_EQ(Variable(run, "w"), "3");
    EXPECT_EQ(Variable(run, "fails"), "3");
    EXPECT_NE(run.result.log.find("The function call \"NoSuchFunction\" could not be located"), std::string::npos)
        << run.result.log;
    int first = FindLine(run.lines, "*Error:  No program name or command line provided*");
    EXPECT_NE(first, -1) << run.result.log;
    EXPECT_NE(FindLine(run.lines, "*Error:  No program name or command line provided*", first + 1), -1) << run.result.log;
    EXPECT_EQ(run.result.log.find("No function call was given"), std::string::npos) << run.result.log;
    DeleteProductKey(run.key);
}
