// The run log: line formatting, escape bytes, cuts, the step line and concurrent writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "run/RunLog.h"
#include "run/RunState.h"

namespace {

// Turns an ellipsis call into the va_list that CheckFormatArgs takes. The result is kept in a
// local because va_end must run before the function returns.
bool Check(const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool ok = CheckFormatArgs(format, args);
    va_end(args);
    return ok;
}

TEST(CheckFormatArgs, RefusesOnlyANullTextArgument) {
    // A typed null, so what goes through the ellipsis is a char pointer, the type that %s reads.
    const char* none = nullptr;
    EXPECT_TRUE(Check("%d %s", 1, "x"));
    EXPECT_FALSE(Check("%s", none));
    EXPECT_FALSE(Check("%d %s", 1, none));
    EXPECT_TRUE(Check("no conversions"));
    // Each conversion takes the arguments of its own type, so the text argument is the one tested.
    EXPECT_FALSE(Check("100%% %s", none));
    EXPECT_TRUE(Check("%% %s", "x"));
    // A star takes an int of its own: 3 is the width, 4 the number, and the null comes third. A
    // check that missed the star would test 4 as the text pointer and accept the call.
    EXPECT_FALSE(Check("%*d %s", 3, 4, none));
    EXPECT_FALSE(Check("%.*s", 2, none));
    // I64 is the Microsoft prefix for 64-bit integers and ll the standard one. Both must step over
    // a whole long long to reach the text argument.
    EXPECT_FALSE(Check("%I64d %s", 1LL, none));
    EXPECT_FALSE(Check("%lld %s", 1LL, none));
    EXPECT_FALSE(Check("%f %s", 1.5, none));
    EXPECT_TRUE(Check("%5.2f %-8s|", 1.5, "x"));
    EXPECT_FALSE(Check(nullptr));
}

TEST(WriteLog, FormatsEscapesAndEndsLinesWithCrLf) {
    EngineFixture fixture("log_format", 1);
    const char* none = nullptr;
    WriteLog("plain");
    WriteLog("value %d of %s", 5, "ten");
    // Byte B0 comes out as a percent sign and byte 02 as a double quote, so a caller can log
    // either without writing it in the format.
    WriteLog("percent \xB0 and \x02quoted\x02");
    WriteLog("tab\there");
    // A lone LF gains a CR, while the CR LF already in the text is not doubled, so this one call
    // gives three lines.
    WriteLog("one\ntwo\r\nthree");
    // A null text argument costs the whole message, not just its place in it: the log gets a bare
    // line end, and the next call writes as usual.
    WriteLog("null %s here", none);
    WriteLog("after");
    EXPECT_EQ(fixture.LogText(),
              "plain\r\n"
              "value 5 of ten\r\n"
              "percent % and \"quoted\"\r\n"
              "tab here\r\n"
              "one\r\ntwo\r\nthree\r\n"
              "\r\n"
              "after\r\n");
}

TEST(WriteLog, CutsLinesAt991Characters) {
    EngineFixture fixture("log_cut", 1);
    std::string longText(1500, 'a');
    // 1202 characters in all. The conversion at the front shows whether the text was formatted or
    // copied.
    std::string longFormat = "%d" + std::string(1200, 'b');
    WriteLog("%s", longText.c_str());              // formatted, cut
    WriteLog("%s", longText.c_str() + 509);        // exactly 991: kept whole
    WriteLog("%s", (longFormat.c_str() + 2));      // plain text longer than a line
    WriteLog(longFormat.c_str(), 7);               // a long format is copied, not formatted
    std::vector<std::string> lines = fixture.LogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(991, 'a'));
    EXPECT_EQ(lines[1], std::string(991, 'a'));
    EXPECT_EQ(lines[2], std::string(991, 'b'));
    // The expected line is a literal "%d" followed by 989 b's. The argument 7 appears nowhere.
    EXPECT_EQ(lines[3], longFormat.substr(0, 991));
}

TEST(WriteLog, LevelZeroWritesNothingButRawAppendsDo) {
    EngineFixture fixture("log_off", 0);
    WriteLog("never %d", 1);
    WriteLog("never");
    EXPECT_EQ(fixture.LogText(), "");
    // AppendToLog ignores the level and adds no line end of its own: the 10 bytes are 8 of text
    // plus the CR LF passed in.
    EXPECT_EQ(AppendToLog("raw line\r\n", 10), 1);
    EXPECT_EQ(fixture.LogText(), "raw line\r\n");
}

TEST(WriteLog, KeepsLinesOfTwoThreadsApart) {
    EngineFixture fixture("log_threads", 1);
    const int kLines = 3000;
    // kLines is a constant, so the lambda can use it without capturing it. Each line is 208
    // characters: mark, space, five digits, space and 200 marks.
    auto writer = [](char mark) {
        std::string body(200, mark);
        for (int i = 0; i < kLines; ++i) WriteLog("%c %05d %s", mark, i, body.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::vector<std::string> lines = fixture.LogLines();
    ASSERT_EQ(lines.size(), 2u * kLines);
    // The next number expected from each thread. Lines of the two threads may alternate in any
    // way, but each thread's own numbers must rise by one without a gap, which also rules out lost
    // and doubled lines.
    int next[2] = {0, 0};
    for (const std::string& line : lines) {
        // The size and mark checks are ASSERTs because the code below reads line[0] and uses the
        // mark as an index into next.
        ASSERT_EQ(line.size(), 208u);
        char mark = line[0];
        ASSERT_TRUE(mark == 'a' || mark == 'b');
        char expected[16];
        snprintf(expected, sizeof(expected), "%c %05d ", mark, next[mark - 'a']++);
        EXPECT_EQ(line.substr(0, 8), expected);
        EXPECT_EQ(line.substr(8), std::string(200, mark));
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
}

// A thread killed while it holds the log (a forced stop, the window's tear-down) does not block
// the lines of the threads that remain.
TEST(WriteLog, SurvivesAWriterKilledInsideALine) {
    EngineFixture fixture("log_killed", 1);
    // Set by the victim once LockRunLog has returned, so the kill is certain to find the log held
    // rather than about to be taken.
    HANDLE inside = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE victim = CreateThread(
        nullptr, 0,
        [](LPVOID event) -> DWORD {
            LockRunLog();
            SetEvent((HANDLE)event);
            Sleep(INFINITE);
            return 0;
        },
        inside, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(inside, 5000), WAIT_OBJECT_0);
    TerminateThread(victim, 0);
    // TerminateThread only asks for the end of the thread. Waiting on the handle makes sure that
    // the victim is gone before the writer starts.
    WaitForSingleObject(victim, 5000);
    CloseHandle(victim);
    CloseHandle(inside);
    // The line is written on a thread of its own so that a log that stayed locked shows up as a
    // failed wait after 5 s instead of hanging the test.
    HANDLE writer = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            WriteLog("still writing");
            return 0;
        },
        nullptr, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(writer, 5000), WAIT_OBJECT_0);
    CloseHandle(writer);
    EXPECT_EQ(fixture.LogText(), "still writing\r\n");
}

TEST(GetLogFilePath, SettingElseProgramNameWithLogTxt) {
    EngineFixture fixture("log_path", 1);
    char path[260];
    GetLogFilePath(path);
    EXPECT_STREQ(path, fixture.LogPath().c_str());

    fixture.SetSettingText("Logfile", "");
    GetLogFilePath(path);
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string expected(program);
    // The last four characters, the extension with its dot, give way to the new ending:
    // C:\x\app.exe becomes C:\x\appLog.txt.
    expected.replace(expected.size() - 4, 4, "Log.txt");
    EXPECT_EQ(path, expected);
}

// One step, the log level to write it at and the line expected from it.
struct StepLineCase {
    int level;
    TestStep step;
    const char* pattern;  // '#' a digit, '*' any run
};

TEST(LogStep, StepLinesAtBothLevels) {
    std::string detail300(300, 'd');
    std::string options(258, 'o');
    // The quoted detail can come from the third, sixth or seventh field of the step. A CR LF pair
    // or a tab becomes one space, and percent signs and braces in the text pass through unchanged.
    // For "IF Text" the options turn into words, with "Quick" in either case shown as
    // (checkpoint); "Type" ignores it. Level 2 adds the time and lists the options as they are.
    const StepLineCase cases[] = {
        {1, {"Comment", 16, "hello"}, "[STEP 1]: Comment \"hello\""},
        {1, {"Set Variable", 16, "", 0, "", "abc"}, "[STEP 1]: Set Variable \"abc\""},
        {1, {"Comment", 16, "", 0, "", "", "a note"}, "[STEP 1]: Comment \"a note\""},
        {1, {"Delay", 7, ""}, "[STEP 1]: Delay"},
        {1, {"Comment", 16, "50% done"}, "[STEP 1]: Comment \"50% done\""},
        {1, {"Comment", 16, "a\r\nb\tc"}, "[STEP 1]: Comment \"a b c\""},
        {1, {"IF Text", 14, "x", 0, "ELSE IF,IF NOT,Quick"}, "[STEP 1]: IF Text ELSE NOT (checkpoint) \"x\""},
        {1, {"IF Text", 14, "x", 0, "quick"}, "[STEP 1]: IF Text (checkpoint) \"x\""},
        {1, {"Type", 4, "x", 0, "Quick"}, "[STEP 1]: Type \"x\""},
        {2, {"Comment", 16, "hello", 0, "Opt1,Opt2"},
         "[STEP 1] (##:##:##.####):  Comment  \"hello\", Options: Opt1,Opt2"},
        {2, {"Comment", 16, ""}, "[STEP 1] (##:##:##.####):  Comment "},
        {1, {"Comment", 16, "{100}%"}, "[STEP 1]: Comment \"{100}%\""},
    };
    // A fixture for each row gives it its own level and log. LogStep takes a zero-based step, so
    // step 0 is logged as [STEP 1].
    for (const StepLineCase& c : cases) {
        EngineFixture fixture("log_step", c.level);
        FillSlot({c.step});
        LogStep(0, 0);
        std::vector<std::string> lines = fixture.LogLines();
        ASSERT_EQ(lines.size(), 1u) << c.pattern;
        EXPECT_TRUE(LineMatches(c.pattern, lines[0])) << lines[0];
    }
    (void)detail300;
    (void)options;
}

TEST(LogStep, LongDetailAndOptionsAreCutAt229Characters) {
    std::string detail(300, 'd');
    std::string options(258, 'o');
    {
        EngineFixture fixture("log_step_cut", 1);
        FillSlot({{"Comment", 16, detail.c_str()}});
        LogStep(0, 0);
        std::string line = fixture.LogLines().at(0);
        ASSERT_EQ(line.size(), 230u);  // 229 before the closing quote
        // The prefix up to the opening quote is 19 characters, which leaves 210 of the 300 d's
        // before the cut at 229. The closing quote is added after the cut.
        EXPECT_EQ(line.substr(0, 21), "[STEP 1]: Comment \"dd");
        EXPECT_EQ(line.back(), '"');
    }
    {
        EngineFixture fixture("log_step_cut2", 2);
        FillSlot({{"Comment", 16, "short", 0, options.c_str()}});
        LogStep(0, 0);
        std::string line = fixture.LogLines().at(0);
        // At level 2 the options come last, so the cut falls inside them and nothing is added
        // after it.
        EXPECT_EQ(line.size(), 229u);
        EXPECT_NE(line.find("\"short\", Options: ooo"), std::string::npos);
    }
}

// The tracking window's text: loop counts inside a loop, and at most one update per 100 ms
// except for comments and for waits outside loops.
TEST(LogStep, TrackingText) {
    EngineFixture fixture("log_tracking", 0);
    FillSlot({{"Use Window", 3, "Notepad"}, {"Comment", 16, "", 0, "", "", "remark"}, {"Wait for Window", 7, "w"},
              {"Type", 4, "abc"}});
    HWND window = CreateWindowA("STATIC", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    gRun.trackingWindow = window;
    // Puts the last update a second back, so the first LogStep is not held up by the 100 ms limit.
    gRun.trackingTick = GetTickCount() - 1000;
    LoopStack& loops = gRun.perRun.loops[0];
    auto title = [&] {
        char text[512] = "";
        GetWindowTextA(window, text, sizeof(text));
        return std::string(text);
    };
    // A start step other than 0 marks the loop as active. Counter 2 and end value 5 give the "Loop
    // 2/5" in the title.
    loops.startStep[0] = 1;
    loops.counter[0] = 2;
    loops.endValue[0] = 5;
    LogStep(0, 0);
    EXPECT_EQ(title(), "Step 1 : Loop 2/5 : \"test.xml\"\n\x95 Use Window \"Notepad\"");
    LogStep(0, 3);  // within 100 ms: not shown
    EXPECT_EQ(title(), "Step 1 : Loop 2/5 : \"test.xml\"\n\x95 Use Window \"Notepad\"");
    LogStep(0, 1);  // comments always show
    EXPECT_EQ(title(), "Step 2 : Loop 2/5 : \"test.xml\"\n\x95 Comment \"remark\"");
    LogStep(0, 2);  // a wait inside a loop is throttled
    EXPECT_EQ(title(), "Step 2 : Loop 2/5 : \"test.xml\"\n\x95 Comment \"remark\"");
    loops.startStep[0] = 0;
    LogStep(0, 2);  // outside loops it always shows
    EXPECT_EQ(title(), "Step 3 : \"test.xml\"\n\x95 Wait for Window \"w\"");
    // Longer than the 100 ms limit by more than one step of GetTickCount, which moves in jumps of
    // about 10 to 16 ms.
    Sleep(120);
    LogStep(0, 3);
    EXPECT_EQ(title(), "Step 4 : \"test.xml\"\n\x95 Type \"abc\"");
    // The global handle is cleared before the window goes, so no later LogStep writes to a
    // destroyed window. The fresh PerRunState drops the loop values set above.
    gRun.trackingWindow = nullptr;
    gRun.perRun = PerRunState();
    DestroyWindow(window);
}

TEST(LogStep, StartsTheStepClock) {
    EngineFixture fixture("log_step_state", 0);
    FillSlot({{"Comment", 16, "x"}});
    // Stale values, as an earlier step would leave them. LogStep has to clear the attempts and the
    // error text and set the start tick, even at level 0.
    gSlots[0].steps[0].run_attempts = 4;
    strcpy(StepErrorText, "old reason");
    gRun.perRun.stepStartTick = 0;
    DWORD before = GetTickCount();
    LogStep(0, 0);
    EXPECT_EQ(gSlots[0].steps[0].run_attempts, 0);
    EXPECT_STREQ(StepErrorText, "");
    EXPECT_GE(gRun.perRun.stepStartTick - before, 0u);
    // The unsigned difference stays right when the tick count wraps, and a start tick earlier than
    // "before" would give a huge number and fail here.
    EXPECT_LE(gRun.perRun.stepStartTick - before, 1000u);
    EXPECT_EQ(fixture.LogText(), "");  // level 0: no line
}

}  // namespace
