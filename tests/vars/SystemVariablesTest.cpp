// System variables: the clock names at fixed times, the script and step names, the step
// accessors and their limits, window names, gates that compare with case, and the tables.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"
#include "vars/SystemVariables.h"

namespace {

// Expands variable names in short texts and compares the results with fixed strings, or with what
// Windows itself reports for the same thing. The fixture puts FakeClock in place of the system
// clock and clears the run state, so a test sets gFakeNow first and then calls Run, which expands
// for slot 0. Tests about steps fill that slot through FillSlot, and others write the shared state
// in gRun, the settings store or the last command before they expand. The last two tests call the
// table lookups directly and need none of this.
SYSTEMTIME gFakeNow;

void FakeClock(SYSTEMTIME* now) { *now = gFakeNow; }

// A local time with its weekday filled in by the system.
SYSTEMTIME MakeTime(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0) {
    // The round trip through FILETIME is what sets wDayOfWeek: the first conversion ignores that
    // field and the second computes it. Without it the weekday would stay 0, a Sunday. The
    // arguments must form a real date, since the result depends on both conversions succeeding.
    SYSTEMTIME t = {};
    t.wYear = (WORD)year;
    t.wMonth = (WORD)month;
    t.wDay = (WORD)day;
    t.wHour = (WORD)hour;
    t.wMinute = (WORD)minute;
    t.wSecond = (WORD)second;
    t.wMilliseconds = (WORD)ms;
    FILETIME file;
    SystemTimeToFileTime(&t, &file);
    FileTimeToSystemTime(&file, &t);
    return t;
}

// fixture_ is a member, so it is built before SetUp runs and destroyed after TearDown; the resets
// of gRun therefore happen while it exists. The run state is global and is reset on both sides, so
// that a window or repeat count set by one test does not reach the next.
class SystemVariables : public ::testing::Test {
protected:
    SystemVariables() : fixture_("sysvars", 1) {}
    void SetUp() override {
        gRun.perRun = PerRunState();
        gRun.currentSlot = 0;
        gRun.currentStep = 0;
        SetSystemVariableClock(FakeClock);
    }
    void TearDown() override {
        // Takes FakeClock out again, so that code running after this test does not read a stale
        // gFakeNow.
        SetSystemVariableClock(nullptr);
        gRun.perRun = PerRunState();
        gRun.RepeatCount[0] = 0;
    }
    // Expands for slot 0 at the given 0-based step.
    static std::string Run(const char* text, int step = 0) { return ExpandVariables(text, 0, step, 0); }
    EngineFixture fixture_;
};

TEST_F(SystemVariables, HourNamesOnTheTwelveHourClock) {
    struct Case {
        int hour, minute;
        const char* expected;
    };
    // The columns follow the order of the names in the Run call below. Midnight and noon are the
    // edge cases: hour 0 gives 12 with AM but 00 for {hour24}, and hour 12 gives 12 with PM. At
    // 13:05 the plain names drop the leading zero (1 and 5) where {hour2} and {minute} keep it (01
    // and 05).
    const Case cases[] = {
        {0, 30, "12|12|00|AM|12|12|30|30"},
        {13, 5, "1|01|13|PM|1|1|05|5"},
        {12, 0, "12|12|12|PM|12|12|00|0"},
        {11, 59, "11|11|11|AM|11|11|59|59"},
    };
    for (const Case& c : cases) {
        gFakeNow = MakeTime(2026, 3, 14, c.hour, c.minute);
        EXPECT_EQ(Run("{hour}|{hour2}|{hour24}|{AMPM}|{hour12}|{hour1}|{minute}|{minute1}"), c.expected)
            << c.hour << ":" << c.minute;
    }
}

TEST_F(SystemVariables, CalendarNamesAcrossLeapYears) {
    struct Case {
        int year, month, day;
        const char* text;
        const char* expected;
    };
    // The years cover the whole leap rule: 2024 divides by 4, 2100 is a century without a leap
    // day, 2000 divides by 400. Day 61 for 1 March 2024 is 31 + 29 + 1. Week numbers follow the
    // weekday, not blocks of seven days from 1 January: that day is a Thursday in 2026, and Monday
    // the 5th is already in week 2. {year1} is the last digit alone, 6 for 2026.
    const Case cases[] = {
        {2024, 2, 10, "{month_days} {monthdays}", "29 29"},
        {2100, 2, 10, "{month_days}", "28"},
        {2000, 2, 10, "{month_days}", "29"},
        {2026, 4, 10, "{month_days}", "30"},
        {2026, 12, 3, "{month_days}", "31"},
        {2024, 12, 31, "{dayofyear}", "366"},
        {2023, 12, 31, "{dayofyear}", "365"},
        {2024, 3, 1, "{dayofyear}", "61"},
        {2026, 1, 1, "{dayofyear}", "1"},
        {2026, 5, 7, "{year2}/{year1}/{year}/{year4}", "26/6/2026/2026"},
        {2026, 5, 7, "{month}/{month2}/{month1}/{day}/{day2}/{day1}", "05/05/5/07/07/7"},
        {2026, 1, 1, "{weeknum}", "1"},
        {2026, 1, 5, "{weeknum}", "2"},
        {2026, 12, 31, "{weeknum}", "53"},
        {2026, 3, 14, "{weekday1} {weekday2}", "6 06"},  // a Saturday
        {2026, 3, 15, "{weekday1} {weekday2}", "0 00"},  // a Sunday
    };
    for (const Case& c : cases) {
        gFakeNow = MakeTime(c.year, c.month, c.day, 9, 41, 7, 250);
        EXPECT_EQ(Run(c.text), c.expected) << c.text << " on " << c.year << "-" << c.month << "-" << c.day;
    }
    gFakeNow = MakeTime(2026, 3, 14, 9, 41, 7, 250);
    EXPECT_EQ(Run("{second}|{second2}|{second1}|{millisecond}"), "07|07|7|250");
}

TEST_F(SystemVariables, LocaleNamesAndTheDefaultFormatsFollowTheClock) {
    gFakeNow = MakeTime(2026, 3, 14, 9, 41, 7);
    char date[128], time[128];
    // The expected texts come from the same user locale at run time, so the test holds on a
    // machine with other regional settings.
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &gFakeNow, nullptr, date, sizeof(date));
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &gFakeNow, nullptr, time, sizeof(time));
    EXPECT_EQ(Run("{TODAY}"), date);
    EXPECT_EQ(Run("{today}"), date);
    EXPECT_EQ(Run("{TIME}"), time);
    EXPECT_EQ(Run("{NOW}"), std::string(date) + " " + time);
    char month[80], monthShort[80], day[80], dayShort[80];
    // Months count from 1, so 3 is March, while weekdays count from 0 for Sunday, so 6 is
    // Saturday, the weekday of the date set above.
    LocaleDayMonthName(3, kMonthFull, month, sizeof(month));
    LocaleDayMonthName(3, kMonthShort, monthShort, sizeof(monthShort));
    LocaleDayMonthName(6, kDayFull, day, sizeof(day));
    LocaleDayMonthName(6, kDayShort, dayShort, sizeof(dayShort));
    // If the lookup gave empty names, both sides of the next comparisons could be empty and still
    // agree.
    ASSERT_STRNE(month, "");
    EXPECT_EQ(Run("{month_name}|{monthname}|{month_abbr}|{monthabbr}"),
              std::string(month) + "|" + month + "|" + monthShort + "|" + monthShort);
    EXPECT_EQ(Run("{weekday}|{weekday_abbr}|{weekdayabbr}"), std::string(day) + "|" + dayShort + "|" + dayShort);
}

TEST_F(SystemVariables, EscapeNames) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // {ENTER} gives a line feed alone, while {newline} and {RN} give carriage return and line
    // feed. {enterprise} begins like {ENTER} but stays as written, which shows that a name must
    // match up to its closing brace and that unknown names are left in the text.
    const Case cases[] = {
        {"a{ENTER}b{linefeed}c{n}d", "a\nb\nc\nd"},
        {"a{newline}b{RN}c", "a\r\nb\r\nc"},
        {"a{r}b{return}c", "a\rb\rc"},
        {"a{t}b{TAB}c{tab}d", "a\tb\tc\td"},
        {"a{SPACE}b", "a b"},
        {"{enterprise} {nothing}", "{enterprise} {nothing}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.text), c.expected) << c.text;
}

TEST_F(SystemVariables, ScriptAndStepNames) {
    FillSlot(std::vector<TestStep>(7, TestStep{"Comment", 16}), "C:\\scripts\\daily run.xml");
    struct Case {
        const char* text;
        const char* expected;
    };
    // {FILEBASENAME} keeps the extension, {FILEPATH} has no closing backslash and {FILEEXT}
    // includes the dot.
    const Case cases[] = {
        {"{currentstep}/{current_step}/{totalsteps}/{total_steps}", "5/5/7/7"},
        {"{currentfile}/{current_file}", "1/1"},
        {"{FILENAME}", "C:\\scripts\\daily run.xml"},
        {"{FILEBASENAME}|{FILEPATH}|{FILEEXT}", "daily run.xml|C:\\scripts|.xml"},
        {"{filename}", "C:\\scripts\\daily run.xml"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.text, 4), c.expected) << c.text;

    // The failed step is read from a stored setting, not from gRun, so the test has to write it
    // there first.
    WriteSetting(nullptr, 3, "SOFTWARE\\Zavik\\FailStep");
    EXPECT_EQ(Run("{failstep}={fail_step}"), "3=3");
    gRun.RepeatCount[0] = 7;
    // The digit after the name is the least width, filled with zeros: a count of 7 gives 00007 for
    // width 5. A negative count is shown as 0, padded in the same way, so -4 gives 000 for width
    // 3.
    EXPECT_EQ(Run("{repeatcount5}|{repeats4}|{repeatcount3}|{repeats2}|{repeatcount}|{repeats}|{repeat}"),
              "00007|0007|007|07|7|7|7");
    gRun.RepeatCount[0] = -4;
    EXPECT_EQ(Run("{repeats3}|{repeat}"), "000|0");
}

TEST_F(SystemVariables, StepAccessors) {
    std::vector<TestStep> steps(10, TestStep{"Comment", 16});
    // Longer than the accessor gives back: 300 characters go in and 254 are expected out.
    std::string longText(300, 'x');
    steps[0] = TestStep{"Set Variable", 16, "first text", 1, "Single", "v-one", "a note", "12"};
    steps[2] = TestStep{"Type", 4, longText.c_str()};
    FillSlot(steps);
    // These fields are written straight into the slot, so this must come after FillSlot has built
    // its steps. Index 1 here is step[2] in the texts.
    Step& second = gSlots[0].steps[1];
    CopyText(second.output, sizeof(second.output), "Variable");
    CopyText(second.output_option, sizeof(second.output_option), "%result");
    CopyText(second.value3, sizeof(second.value3), "third value");
    CopyText(second.fail_mode, sizeof(second.fail_mode), "Jump to Label");
    // {step[2].image} is expected to be one more than this, 63.
    second.ActionId = 62;
    second.run_attempts = 4;

    struct Case {
        const char* text;
        std::string expected;
    };
    // A step number past the end gives an empty text, and so does an unknown field. A number below
    // 1 instead ends the work on accessors: it stays as written together with everything after it,
    // even a valid {step[1].action}, while accessors before it are already replaced.
    const Case cases[] = {
        {"{step[1].action}|{step[1].text}|{step[1].comment}", "Set Variable|first text|a note"},
        {"{step[1].options}|{step[1].timeout}|{step[1].value1}", "Single|12|v-one"},
        {"{step[1].category}|{step[1].run_status}", "16|1"},
        {"{step[2].output_option}|{step[2].output}", "%result|Variable"},
        {"{step[2].image}|{step[2].run_attempts}|{step[2].value3}", "63|4|third value"},
        {"{step[2].fail_mode}|{STEP[2].action}", "Jump to Label|Comment"},
        {"{step[3].text}", std::string(254, 'x')},
        {"[{step[999].action}]", "[]"},
        {"[{step[11].action}]", "[]"},
        {"[{step[1].bogus}][{step[1].ACTION}]", "[][]"},  // field names compare with case
        {"{step[0].action}{step[1].action}", "{step[0].action}{step[1].action}"},
        {"{step[1].action}{step[-2].action}{step[1].action}", "Set Variable{step[-2].action}{step[1].action}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.text), c.expected) << c.text;

    // A step whose text is an accessor of itself gives that text back once, not endlessly.
    FreeBuffer(gSlots[0].steps[3].text);
    // The step holds its text in a buffer of its own, so the old one is freed before this one
    // takes its place, and the size has to be passed as a number because sizeof would measure the
    // pointer.
    gSlots[0].steps[3].text = ResizeBuffer(nullptr, 64);
    CopyText(gSlots[0].steps[3].text, 64, "<{step[4].text}>");
    EXPECT_EQ(Run("{step[4].text}"), "<{step[4].text}>");
}

TEST_F(SystemVariables, WindowNamesOfTheCurrentWindow) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "SysVarsTestWindow";
    RegisterClassA(&wc);
    // A popup without a frame or WS_VISIBLE has exactly the size asked for and does not take the
    // foreground from another window.
    HWND window = CreateWindowA("SysVarsTestWindow", "Sys Title", WS_POPUP, 100, 120, 300, 200, nullptr, nullptr,
                                wc.hInstance, nullptr);
    ASSERT_TRUE(window);
    SetWindowLongPtrA(window, GWLP_USERDATA, 77);
    gRun.perRun.currentWindow = window;
    // The left and top edges are reported counting from 1, so 100 and 120 become 101 and 121;
    // width and height are unchanged.
    EXPECT_EQ(Run("{window_x},{window_y},{window_width},{window_height}"), "101,121,300,200");
    EXPECT_EQ(Run("{WINDOW}|{WIN_TITLE}|{win_text}"), "Sys Title|Sys Title|Sys Title");
    EXPECT_EQ(Run("{WIN_CLASS}|{WINCLASS}"), "SysVarsTestWindow|SysVarsTestWindow");
    EXPECT_EQ(Run("{WIN_DATA}|{WIN_USERDATA}|{WINDATA}|{WINUSERDATA}|{USERDATA}|{WIN_ID}"), "77|77|77|77|77|0");
    EXPECT_EQ(Run("{HWND}"), std::to_string((unsigned long long)(ULONG_PTR)window));

    // A window that has gone: the rectangle names stay, the others are empty.
    DestroyWindow(window);
    EXPECT_EQ(Run("{window_x}|{window_height}|{WIN_CLASS}|{WINDOW}|{WIN_DATA}"), "{window_x}|{window_height}|||");

    // Without a current window the foreground window becomes it.
    gRun.perRun.currentWindow = nullptr;
    // The result is dropped because the call matters for its side effect on currentWindow.
    Run("{WINDOW}");
    EXPECT_EQ(gRun.perRun.currentWindow, GetForegroundWindow());
}

TEST_F(SystemVariables, GatesThatCompareWithCase) {
    std::string monitors = std::to_string(GetSystemMetrics(SM_CMONITORS));
    EXPECT_EQ(Run("{Monitors}"), "{Monitors}");
    EXPECT_EQ(Run("{monitors}"), monitors);
    EXPECT_EQ(Run("{screen_x}x{screen_y}"),
              std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" + std::to_string(GetSystemMetrics(SM_CYSCREEN)));
    // The second monitor's names need "2}" and "_" as written; one monitor gives 0.
    if (GetSystemMetrics(SM_CMONITORS) == 1) {
        EXPECT_EQ(Run("{screen_x2},{screen_y2}"), "0,0");
        EXPECT_EQ(Run("{SCREEN_X2}"), "0");
    }
}

TEST_F(SystemVariables, MachineAndRunnerNames) {
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof(exe));
    std::string dir = exe;
    // Keeps the last backslash, as the directory name is expected to end with one.
    dir.erase(dir.rfind('\\') + 1);
    EXPECT_EQ(Run("{zavik_exe}"), exe);
    // The prefixes stand for the same program and are matched without regard to case.
    EXPECT_EQ(Run("{Morvane_exe}|{KELVARO_dir}"), std::string(exe) + "|" + dir);
    EXPECT_EQ(Run("{zavik_list}{Morvane_status}{Kelvaro_menu}{zavik_output}{zavik_hwnd}"), "00000");

    char folder[MAX_PATH];
    GetWindowsDirectoryA(folder, sizeof(folder));
    EXPECT_EQ(Run("{WINDIR}"), folder);
    GetSystemDirectoryA(folder, sizeof(folder));
    EXPECT_EQ(Run("{SYSDIR}"), folder);

    std::string dirNow = MakeTempDir("sysvarscwd");
    char previous[MAX_PATH];
    GetCurrentDirectoryA(sizeof(previous), previous);
    // Set with a closing backslash, to show that {CURDIR} comes back without it. The current
    // directory belongs to the whole process, so it is put back below; the check between is an
    // EXPECT, which lets the test go on to that line when it fails.
    SetCurrentDirectoryA((dirNow + "\\").c_str());
    EXPECT_EQ(Run("{CURDIR}"), dirNow);
    SetCurrentDirectoryA(previous);

    // Numbers of the machine: plain decimal numbers.
    for (const char* name : {"{memtotal}", "{memfree}", "{mouse_x}", "{mouse_y}", "{color_depth}", "{ticks}",
                             "{timezone}"}) {
        std::string value = Run(name);
        // The search below finds no wrong character in an empty text either, so emptiness has to
        // be ruled out first.
        ASSERT_FALSE(value.empty()) << name;
        EXPECT_EQ(value.find_first_not_of("-0123456789"), std::string::npos) << name << " = " << value;
    }
    EXPECT_GT(std::stoull(Run("{memtotal}")), 0ull);
    EXPECT_LE(std::stoull(Run("{memfree}")), std::stoull(Run("{memtotal}")));
}

TEST_F(SystemVariables, TempFileIsMadeOnceAndKept) {
    std::string first = Run("{tempfile}");
    std::string second = Run("{TEMPFILE}");
    // The same path twice, in either case of the name, shows that the first expansion creates the
    // file and later ones reuse it.
    EXPECT_EQ(first, second);
    ASSERT_FALSE(first.empty());
    EXPECT_NE(GetFileAttributesA(first.c_str()), INVALID_FILE_ATTRIBUTES);
    std::string tempDir = Run("{tempdir}");
    ASSERT_FALSE(tempDir.empty());
    // With the closing backslash, the prefix check below cannot match a folder whose name merely
    // starts the same. The ASSERT above matters too, as back() needs a text that is not empty.
    EXPECT_EQ(tempDir.back(), '\\');
    EXPECT_EQ(first.compare(0, tempDir.size(), tempDir), 0) << first;
}

TEST_F(SystemVariables, LoginNamesAndTheLastCommand) {
    WriteSetting("jdoe", 0, "*\\UserVariables\\login_username");
    char stored[64];
    CopyText(stored, sizeof(stored), "s3cret pass");
    // Works in place, so stored holds the scrambled form from here on. That form is what the
    // setting keeps, and expansion has to turn it back into the readable text.
    ScrambleText(stored, -1, false);
    ASSERT_STRNE(stored, "s3cret pass");
    WriteSetting(stored, 0, "*\\UserVariables\\login_password");
    EXPECT_EQ(Run("{login_username}|{login_name}|{login_password}"), "jdoe|jdoe|s3cret pass");

    // 6 is the Windows value IDYES, hence "Yes". A number without a name, such as 42, gives an
    // empty {command} while {cmd_id} still shows it.
    SetLastCommand(6);
    EXPECT_EQ(Run("{command}|{cmd}|{command_id}|{cmd_id}"), "Yes|Yes|6|6");
    SetLastCommand(42);
    EXPECT_EQ(Run("[{command}]{cmd_id}"), "[]42");
    // TearDown does not reset the last command, so the test does it itself.
    SetLastCommand(0);
}

TEST(SystemVariableTables, LanguageNames) {
    struct Case {
        int language;
        const char* name;
    };
    // The numbers are Windows primary language identifiers. The last two cases, 0 and 71, are not
    // in the table's range and fall back to English.
    const Case cases[] = {{1, "Arabic"},   {7, "German"},     {9, "English"}, {12, "French"}, {22, "Portuguese"},
                          {25, "Russian"}, {39, "Lithuanian"}, {41, "Farsi"}, {70, "Punjabi"}, {0, "English"},
                          {71, "English"}};
    for (const Case& c : cases) EXPECT_STREQ(LanguageName(c.language), c.name) << c.language;
}

TEST(SystemVariableTables, WindowsNamesInTheirTestOrder) {
    struct Case {
        unsigned major, minor;
        bool server;
        const char* name;
    };
    // The order of the tests shows in the server cases: 5.1 is Windows XP even with the server
    // flag, while 6.0 and 6.1 change their name with it. Both parts of the version count, as 4.90,
    // 4.10 and 4.0 differ. Versions from 6.2 on that are tried here give "Unknown".
    const Case cases[] = {
        {5, 1, true, "Windows XP"},       {6, 0, true, "Windows Server 2008"}, {6, 1, true, "Windows Server 2008"},
        {6, 0, false, "Windows Vista"},   {6, 1, false, "Windows 7"},          {5, 2, false, "Windows 2003"},
        {5, 0, false, "Windows 2000"},    {4, 90, false, "Windows ME"},        {4, 10, false, "Windows 98"},
        {4, 0, false, "Windows NT"},      {6, 2, true, "Unknown"},             {10, 0, false, "Unknown"},
    };
    for (const Case& c : cases) EXPECT_STREQ(WindowsVersionName(c.major, c.minor, c.server), c.name);
}

}  // namespace
