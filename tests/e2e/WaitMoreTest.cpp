// More timer waits end to end: the clipboard, a date and time a few seconds ahead, and a quiet
// desktop.
#include <gtest/gtest.h>

#include <windows.h>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

// Logs a line such as clip = "reached" once the script gets past the step before it. A wait that
// times out under Ignore/Continue gets there too, so the tests also look for the "Failure Mode"
// line to tell the two apart.
std::string Mark(const char* name) {
    return StepXml("Set Variable", Tag("text", "reached") + "<output value=\"" + name + "\">Variable</output>");
}

bool PutOnClipboard(const char* text) {
    // Only one process can have the clipboard open at a time, so this fails while another holds
    // it.
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    // CF_TEXT data must end with a null character, so the terminator is counted and copied.
    size_t n = strlen(text) + 1;
    // SetClipboardData requires movable memory, which is why the block has to be locked to get a
    // pointer for the copy.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, n);
    memcpy(GlobalLock(memory), text, n);
    GlobalUnlock(memory);
    // After success the system owns the block, so it must not be freed here.
    bool ok = SetClipboardData(CF_TEXT, memory) != nullptr;
    CloseClipboard();
    return ok;
}

TEST(WaitMoreEndToEnd, ClipboardGetsTheText) {
    // Replaces whatever the clipboard held, so that the first wait can't be met by leftover text
    // containing "needle".
    ASSERT_TRUE(PutOnClipboard("nothing yet"));
    // The first wait finds "NEEDLE" inside "hay needle stack", so Partial Text ignores case.
    RunnerProcess runner = StartScript(
        "e2e_waitclip", 1,
        {StepXml("Wait for Clipboard", Tag("text", "NEEDLE") + Tag("options", "Partial Text") + Tag("timeout", "15")),
         Mark("clip"),
         StepXml("Wait for Clipboard", Tag("text", "needle") + Tag("options", "Exact Text") + Tag("timeout", "2") +
                                        "<onfail>Ignore/Continue</onfail>"),
         Mark("exact")});
    // The text may change only once step 1 is logged; otherwise the wait could find it already
    // there.
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Wait for Clipboard*", 15000));
    Sleep(1500);
    ASSERT_TRUE(PutOnClipboard("hay needle stack"));
    RunnerResult result = runner.Finish(15000);
    std::vector<std::string> lines = SplitLines(result.log);
    int clip = FindLine(lines, "    clip = \"reached\"*");
    ASSERT_NE(-1, clip) << result.log;
    // "Exact" compares the whole text with case: "hay needle stack" is not "needle".
    int failed = FindLine(lines, "    Failure Mode: Ignore/Continue", clip);
    EXPECT_NE(-1, failed) << result.log;
    EXPECT_NE(-1, FindLine(lines, "    exact = \"reached\"*", failed));
}

TEST(WaitMoreEndToEnd, DateAndTimeAFewSecondsAhead) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    // SYSTEMTIME fields can't be added to directly. As a 64-bit count of 100 ns units, 4 seconds
    // are 40,000,000, and converting back carries over minutes, hours and days.
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    ULARGE_INTEGER t = {{ft.dwLowDateTime, ft.dwHighDateTime}};
    t.QuadPart += 4ull * 10000000ull;
    ft = {t.LowPart, t.HighPart};
    SYSTEMTIME target;
    FileTimeToSystemTime(&ft, &target);
    char timeText[32];
    // Milliseconds are dropped, so the target lies between three and four seconds ahead: from
    // 10:00:00.900 the sum is 10:00:04.900, but the text says 10:00:04.
    snprintf(timeText, sizeof(timeText), "%02d:%02d:%02d", target.wHour, target.wMinute, target.wSecond);
    // Near midnight the target falls on tomorrow: give the date then.
    std::string date;
    if (target.wDay != now.wDay) {
        char d[32];
        snprintf(d, sizeof(d), "%d/%d/%d", target.wMonth, target.wDay, target.wYear);
        date = Tag("value1", d);
    }
    DWORD start = GetTickCount();
    // A second wait for a day ahead gives up after its time-out of two seconds.
    char tomorrow[32];
    // The text is today's day and month in the next year, far beyond the two-second limit.
    snprintf(tomorrow, sizeof(tomorrow), "%d/%d/%d", now.wMonth, now.wDay, now.wYear + 1);
    ScriptRun run = RunScript("e2e_waitdate", {StepXml("Wait for Date/Time", Tag("text", timeText) + date +
                                                                              Tag("timeout", "20")),
                                               Mark("due"),
                                               StepXml("Wait for Date/Time", Tag("value1", tomorrow) +
                                                                              Tag("timeout", "2") +
                                                                              "<onfail>Ignore/Continue</onfail>"),
                                               Mark("late")});
    DWORD took = GetTickCount() - start;
    ASSERT_NE(-1, FindLine(run.lines, "    due = \"reached\"*")) << run.result.log;
    EXPECT_NE(-1, FindLine(run.lines, "    \"Wait for Date/Time\" Duration Remaining: *"));
    EXPECT_NE(-1, FindLine(run.lines, "    \"Wait for Date/Time\" Done!  Final Comparison: *"));
    // Only the second wait carries this onfail setting, so the line belongs to it.
    int late = FindLine(run.lines, "    Failure Mode: Ignore/Continue");
    EXPECT_NE(-1, late);
    EXPECT_NE(-1, FindLine(run.lines, "    late = \"reached\"*", late));
    // A little over three seconds at least for the first wait plus two for the second gives about
    // five; the limit leaves some slack below that.
    EXPECT_GE(took, 4500u);
    EXPECT_LT(took, 12000u);
}

// Needs a desktop without input while it runs. The second wait asks for 30 but may last only 3, so
// it is expected to fail.
TEST(WaitMoreEndToEnd, IdleDesktopAndIdleTimeOut) {
    DWORD start = GetTickCount();
    ScriptRun run = RunScript("e2e_waitidle",
                              {StepXml("Wait for Idle", Tag("text", "1") + Tag("timeout", "20")), Mark("idle"),
                               StepXml("Wait for Idle", Tag("text", "30") + Tag("timeout", "3") +
                                                         "<onfail>Ignore/Continue</onfail>"),
                               Mark("after")});
    DWORD took = GetTickCount() - start;
    int idle = FindLine(run.lines, "    idle = \"reached\"*");
    ASSERT_NE(-1, idle) << run.result.log;
    EXPECT_NE(-1, FindLine(run.lines, "    Failure Mode: Ignore/Continue", idle));
    EXPECT_NE(-1, FindLine(run.lines, "    after = \"reached\"*", idle));
    // Less than the first wait's own time-out of 20, so that wait must have ended by being met.
    EXPECT_LT(took, 20000u);
}

void Type(const char* keys) {
    for (const char* k = keys; *k; ++k) {
        // Virtual-key codes of letters and digits equal their uppercase ASCII codes. A lowercase
        // 'o' (0x6F) would press the numeric keypad's divide key, so only letters and digits may
        // be passed.
        BYTE key = (BYTE)toupper((unsigned char)*k);
        keybd_event(key, 0, 0, 0);
        Sleep(60);
        keybd_event(key, 0, KEYEVENTF_KEYUP, 0);
        Sleep(60);
    }
}

// The keys typed add up to "xok": the leading x shows that the target only has to be the end of
// what was typed.
TEST(WaitMoreEndToEnd, TypedTextEndsWithTheTarget) {
    RunnerProcess runner = StartScript(
        "e2e_waittyped", 1,
        {StepXml("Wait for Typed Text", Tag("text", "ok") + Tag("timeout", "15")), Mark("typed")});
    // The keys are system-wide input and aren't repeated, so the wait must have begun before the
    // first one.
    ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Wait for Typed Text*", 15000));
    Sleep(800);
    Type("xo");
    Sleep(300);
    // Reads the log while the runner is still waiting, before the final key.
    EXPECT_EQ(-1, FindLine(RunnerLogLines(runner.dir), "    typed = *"));  // "o" alone is not "ok"
    DWORD start = GetTickCount();
    Type("k");
    ASSERT_TRUE(WaitForLogLine(runner.dir, "    typed = \"reached\"*", 3000));
    // The time includes about 120 ms that Type spends on the key itself.
    EXPECT_LT(GetTickCount() - start, 1500u);
    RunnerResult result = runner.Finish(10000);
    EXPECT_NE(-1, FindLine(SplitLines(result.log), "Run Completed*"));
}

}  // namespace
