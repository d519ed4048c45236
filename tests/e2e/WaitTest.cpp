// Timer waits end to end: the runner blocks its run thread while its main window checks the
// condition, and the test changes the world (files, folders, the clipboard) while it waits.
#include <gtest/gtest.h>

#include <windows.h>
#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

std::string Mark(const char* name) {
    return StepXml("Set Variable", Tag("text", "reached") + "<output value=\"" + name + "\">Variable</output>");
}

// Milliseconds from `start` until the log shows `pattern`, or -1.
int MsUntilLine(const std::string& dir, const std::string& pattern, DWORD start, DWORD timeoutMs) {
    if (!WaitForLogLine(dir, pattern, timeoutMs)) return -1;
    return (int)(GetTickCount() - start);
}

TEST(WaitEndToEnd, FileAppearsLaterAndAnotherTimesOut) {
    std::string dir = MakeTempDir("wait_file");
    std::string late = dir + "\\late.txt", never = dir + "\\never.txt";
    RunnerProcess runner = StartScript(
        "e2e_waitfile", 1,
        {StepXml("Wait for File", Tag("text", late) + Tag("options", "Exist") + Tag("timeout", "10")), Mark("first"),
         StepXml("Wait for File", Tag("text", never) + Tag("options", "Exist") + Tag("timeout", "1+1") +
                                   "<onfail>Ignore/Continue</onfail>"),
         Mark("second")});
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Wait for File*", 15000));
    DWORD start = GetTickCount();
    Sleep(1500);
    ASSERT_TRUE(WriteFileText(late, "here"));
    int met = MsUntilLine(runner.dir, "    first = \"reached\"*", start, 10000);
    // Checked after one second, then every three: the file written at 1.5 s is seen at about 4 s.
    EXPECT_GE(met, 3000);
    EXPECT_LT(met, 6500);
    DWORD timeoutStart = GetTickCount();
    RunnerResult result = runner.Finish(15000);
    std::vector<std::string> lines = SplitLines(result.log);
    int timedOut = FindLine(lines, "    Failure Mode: Ignore/Continue");
    ASSERT_NE(-1, timedOut) << result.log;
    EXPECT_NE(-1, FindLine(lines, "    second = \"reached\"*", timedOut));
    DWORD tookMs = GetTickCount() - timeoutStart;
    EXPECT_GE(tookMs, 1800u);  // the time-out "1+1" is a formula: two seconds
    EXPECT_LT(tookMs, 5000u);
}

TEST(WaitEndToEnd, FileChangeOfTheSameSizeAndFolderChange) {
    std::string dir = MakeTempDir("wait_change");
    std::string file = dir + "\\data.txt", folder = dir + "\\watched";
    ASSERT_TRUE(WriteFileText(file, "aaaa"));
    CreateDirectoryA(folder.c_str(), nullptr);
    CreateDirectoryA((folder + "\\sub").c_str(), nullptr);
    RunnerProcess runner = StartScript(
        "e2e_waitchange", 1,
        {StepXml("Wait for File", Tag("text", file) + Tag("timeout", "15")), Mark("changed"),
         StepXml("Wait for Folder", Tag("text", folder) + Tag("timeout", "15")), Mark("folder"),
         StepXml("Wait for Folder", Tag("text", folder + "\\later") + Tag("options", "Exist") + Tag("timeout", "1") +
                                     "<onfail>Ignore/Continue</onfail>"),
         Mark("nofolder")});
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Wait for File*", 15000));
    Sleep(2000);  // the first check (at one second) records size and checksum
    DWORD start = GetTickCount();
    ASSERT_TRUE(WriteFileText(file, "bbbb"));
    int met = MsUntilLine(runner.dir, "    changed = \"reached\"*", start, 8000);
    EXPECT_NE(-1, met);
    EXPECT_LT(met, 4000);
    // The folder wait hands over to its watcher at its first check; a change in a subfolder ends
    // it half a second after it happens.
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 3]: Wait for Folder*", 5000));
    Sleep(2000);
    start = GetTickCount();
    ASSERT_TRUE(WriteFileText(folder + "\\new.txt", "x"));
    met = MsUntilLine(runner.dir, "    folder = \"reached\"*", start, 8000);
    EXPECT_NE(-1, met);
    EXPECT_LT(met, 2500);
    RunnerResult result = runner.Finish(10000);
    std::vector<std::string> lines = SplitLines(result.log);
    int timedOut = FindLine(lines, "    Failure Mode: Ignore/Continue");
    EXPECT_NE(-1, timedOut) << result.log;  // no "later" folder within its second
    EXPECT_NE(-1, FindLine(lines, "    nofolder = \"reached\"*", timedOut));
}

TEST(WaitEndToEnd, StopCommandEndsAWaitAtOnce) {
    RunnerProcess runner = StartScript(
        "e2e_waitstop", 1,
        {StepXml("Wait for File", Tag("text", "C:\\no\\such\\file.txt") + Tag("options", "Exist") + Tag("timeout", "60")),
         Mark("after")},
        {{"DefaultReturnCode", 7}});
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Wait for File*", 15000));
    HWND window = FindRunnerWindow(runner.process, 5000);
    ASSERT_NE(nullptr, window);
    Sleep(1500);
    DWORD start = GetTickCount();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 0), 0);
    RunnerResult result = runner.Finish(10000);
    DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 2000u);  // neither the next check (3 s) nor the forced stop (3.5 s)
    EXPECT_EQ(7u, result.exitCode);
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_NE(-1, FindLine(lines, "Stopping run at [STEP 1]")) << result.log;
    EXPECT_EQ(-1, FindLine(lines, "Run forcibly terminated"));
    EXPECT_EQ(-1, FindLine(lines, "    after = *"));
}

TEST(WaitEndToEnd, DelayIsStoppedBetweenItsSlices) {
    RunnerProcess runner = StartScript("e2e_delaystop", 1, {StepXml("Delay", Tag("timeout", "30")), Mark("after")},
                                       {{"DefaultReturnCode", 3}});
    ASSERT_TRUE(WaitForLogLine(runner.dir, "    Duration: 30 second(s)", 15000));
    HWND window = FindRunnerWindow(runner.process, 5000);
    ASSERT_NE(nullptr, window);
    DWORD start = GetTickCount();
    PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 0), 0);
    RunnerResult result = runner.Finish(10000);
    EXPECT_LT(GetTickCount() - start, 1500u);
    EXPECT_EQ(3u, result.exitCode);
    EXPECT_NE(-1, FindLine(SplitLines(result.log), "Stopping run at [STEP 1]")) << result.log;
}

}  // namespace
