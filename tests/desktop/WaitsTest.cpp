// The waits' building blocks that need no run: the file checksum, the typed-text key mapping and
// the restart command line.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstring>
#include <string>
#include "desktop/Waits.h"
#include "vars/DataRoutines.h"

namespace {

TEST(WaitChecksum, StandardCrc32AndContinuation) {
    // The check value of the standard reflected CRC-32.
    EXPECT_EQ(0xCBF43926u, Crc32("123456789", 9, 0));
    EXPECT_EQ(0u, Crc32("", 0, 0));
    // Blocks continue where the previous one stopped, as the file check reads in blocks.
    uint32_t part = Crc32("12345", 5, 0);
    EXPECT_EQ(0xCBF43926u, Crc32("6789", 4, part));
    // Same size, different content: a different sum (what "Wait for File" without Exist needs).
    EXPECT_NE(Crc32("abcd", 4, 0), Crc32("abce", 4, 0));
}

TEST(WaitTypedText, KeysGiveTheirCharacters) {
    const struct {
        int key;
        bool shift, caps;
        char expected;
    } cases[] = {
        {'A', false, false, 'a'}, {'A', true, false, 'A'}, {'A', false, true, 'A'}, {'A', true, true, 'a'},
        {'7', false, false, '7'}, {'7', true, false, '&'}, {'0', true, false, ')'},
        {VK_OEM_1, false, false, ';'}, {VK_OEM_1, true, false, ':'}, {VK_OEM_2, true, false, '?'},
        {VK_OEM_MINUS, true, false, '_'}, {VK_OEM_PLUS, false, false, '='}, {VK_SPACE, false, false, ' '},
        {VK_SPACE, true, false, ' '},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, KeyToChar(c.key, c.shift, c.caps)) << c.key << " shift " << c.shift << " caps " << c.caps;
    EXPECT_EQ(0, KeyToChar(VK_F5, false, false));
}

TEST(WaitRestart, CommandLineRestartsAtThisStep) {
    char line[600];
    RestartCommandLine("C:\\apps\\report.exe", "C:\\apps\\report.exe", 4, line, sizeof(line));
    EXPECT_STREQ("\"C:\\apps\\report.exe\" -s 4", line);
    // The product's own player, or a script file of the product's type, needs the script named.
    RestartCommandLine("C:\\Program Files\\Zavik.exe", "C:\\s\\daily.xml", 12, line, sizeof(line));
    EXPECT_STREQ("\"C:\\Program Files\\Zavik.exe\" -r \"C:\\s\\daily.xml\" -s 12", line);
    RestartCommandLine("C:\\r\\runner.exe", "C:\\s\\Night.zkm", 1, line, sizeof(line));
    EXPECT_STREQ("\"C:\\r\\runner.exe\" -r \"C:\\s\\Night.zkm\" -s 1", line);
}

}  // namespace

// ---- The waits that run on the run thread itself, called in-process ----

#include <thread>
#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "startup/Startup.h"
#include "text/TextToolkit.h"

namespace {

struct Timed {
    int result;
    DWORD ms;
};

Timed RunTimed(int step) {
    DWORD start = GetTickCount();
    int result = RunWaitAction(0, step);
    return {result, GetTickCount() - start};
}

// Does `action` after `delayMs` on a second thread.
template <typename F>
std::thread Later(DWORD delayMs, F action) {
    return std::thread([=] {
        Sleep(delayMs);
        action();
    });
}

TEST(PolledWaits, DelayRunsInSlicesAndStopsOnRequestFreezeDoesNot) {
    EngineFixture fixture("wait_delay", 1);
    FillSlot({{"Delay", 7, "", 0, "", "", "", "2.5"}, {"Freeze", 7, "", 0, "", "", "", "1"}});
    Timed full = RunTimed(0);
    EXPECT_EQ(1, full.result);
    EXPECT_GE(full.ms, 2450u);
    EXPECT_LT(full.ms, 3300u);
    EXPECT_NE(-1, FindLine(fixture.LogLines(), "    Duration: 2.5 second(s)"));

    std::thread stop = Later(600, [] { InterlockedExchange(&gRun.StopRequested, 1); });
    Timed stopped = RunTimed(0);
    stop.join();
    EXPECT_EQ(-1, stopped.result);
    EXPECT_LT(stopped.ms, 1200u);

    // The stop request is still standing: a freeze sleeps its whole time regardless.
    Timed frozen = RunTimed(1);
    EXPECT_EQ(1, frozen.result);
    EXPECT_GE(frozen.ms, 950u);
    InterlockedExchange(&gRun.StopRequested, 0);
}

TEST(PolledWaits, KeypressAndClick) {
    EngineFixture fixture("wait_input", 1);
    FillSlot({{"Wait for Keypress", 7, "{Esc}", 0, "", "", "", "5"},
              {"Wait for Keypress", 7, "{Esc}", 0, "", "", "", "0"},
              {"Wait for Keypress", 7, "{F9}", 0, "", "", "", "1"},
              {"Wait for Mouse", 7, "", 0, "Any Click", "", "", "5"},
              {"Wait for Mouse", 7, "", 0, "", "", "", "5"},
              {"Wait for Keypress", 7, "{AppKey}", 0, "", "", "", "5"}});
    gSlots[0].steps[0].run_attempts = 1;
    std::thread press = Later(900, [] {
        keybd_event(VK_ESCAPE, 0, 0, 0);
        keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0);
    });
    Timed key = RunTimed(0);
    press.join();
    EXPECT_EQ(1, key.result);
    EXPECT_GE(key.ms, 850u);
    EXPECT_LT(key.ms, 2500u);
    EXPECT_NE(-1, FindLine(fixture.LogLines(), "    Waiting for keypress {Esc} (27)"));

    Timed zero = RunTimed(1);  // a time-out of 0 gives up at once (after the settling pause)
    EXPECT_EQ(0, zero.result);
    EXPECT_LT(zero.ms, 800u);
    Timed none = RunTimed(2);
    EXPECT_EQ(0, none.result);
    EXPECT_GE(none.ms, 950u);

    std::thread click = Later(800, [] {
        mouse_event(MOUSEEVENTF_RIGHTDOWN, 0, 0, 0, 0);
        mouse_event(MOUSEEVENTF_RIGHTUP, 0, 0, 0, 0);
    });
    Timed clicked = RunTimed(3);
    click.join();
    EXPECT_EQ(1, clicked.result);
    EXPECT_LT(clicked.ms, 2500u);
    EXPECT_EQ(0, RunTimed(4).result);  // no mode word in the options: nothing to wait for

    // Every key name of the typing engine names its key: another key does not end the wait.
    gSlots[0].steps[5].run_attempts = 1;
    std::thread keys = Later(300, [] {
        keybd_event(VK_ESCAPE, 0, 0, 0);
        keybd_event(VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0);
        Sleep(900);
        keybd_event(VK_APPS, 0, 0, 0);
        keybd_event(VK_APPS, 0, KEYEVENTF_KEYUP, 0);
    });
    Timed apps = RunTimed(5);
    keys.join();
    EXPECT_EQ(1, apps.result);
    EXPECT_GE(apps.ms, 1100u);
    EXPECT_LT(apps.ms, 3000u);
    EXPECT_NE(-1, FindLine(fixture.LogLines(), "    Waiting for keypress {AppKey} (93)"));
}

std::string RunEntry(const char* name) {
    char value[600] = "";
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", name, RRF_RT_REG_SZ,
                     nullptr, value, &size) != ERROR_SUCCESS)
        return "<missing>";
    return value;
}

TEST(RestartWait, FirstRunWritesTheEntryAndStopsTheRestartedRunGoesOn) {
    EngineFixture fixture("wait_restart", 1);
    std::string name = "restart_" + std::to_string(GetCurrentProcessId()) + ".xml";
    std::string script = "C:\\scripts\\" + name;
    CopyText(gProgramFile, sizeof(gProgramFile), "C:\\apps\\nightly.exe");
    FillSlot({{"Comment", 1}, {"Wait for Restart", 7}, {"Wait for Restart", 7, "", 0, "Temporary"},
              {"Wait for Restart", 7, "", 0, "Remove"}},
             script.c_str());
    // First run: the entry is written and the run stops here.
    EXPECT_EQ(-1, RunWaitAction(0, 1));
    EXPECT_EQ("\"C:\\apps\\nightly.exe\" -s 2", RunEntry(name.c_str()));
    std::vector<std::string> lines = fixture.LogLines();
    EXPECT_NE(-1, FindLine(lines, "    Successfully saved restart configuration"));
    EXPECT_NE(-1, FindLine(lines, "    Script will be launched next time Windows is started [\"C:\\apps\\nightly.exe\" -s 2]"));
    // The run Windows starts finds the entry and goes on; a permanent entry stays.
    EXPECT_EQ(1, RunWaitAction(0, 1));
    EXPECT_EQ("\"C:\\apps\\nightly.exe\" -s 2", RunEntry(name.c_str()));
    // "Temporary" with the entry present: go on and take the entry away.
    EXPECT_EQ(1, RunWaitAction(0, 2));
    EXPECT_EQ("<missing>", RunEntry(name.c_str()));
    // "Temporary" without an entry writes one for this step and stops.
    EXPECT_EQ(-1, RunWaitAction(0, 2));
    EXPECT_EQ("\"C:\\apps\\nightly.exe\" -s 3", RunEntry(name.c_str()));
    EXPECT_EQ(1, RunWaitAction(0, 3));
    EXPECT_EQ("<missing>", RunEntry(name.c_str()));
    EXPECT_NE(-1, FindLine(fixture.LogLines(), "    Successfully removed restart entry for \"" + name + "\""));
    gProgramFile[0] = 0;
}

TEST(WaitHandler, InvalidStepsFailWithAReason) {
    EngineFixture fixture("wait_missing", 1);
    FillSlot({{"Wait for Image", 7, "pic.bmp"}, {"Wait for Pixel", 7, "FF0000"}});
    StepErrorText[0] = 0;
    EXPECT_EQ(0, RunWaitAction(0, 7));
    EXPECT_STREQ("Internal error: '0'", StepErrorText);
    StepErrorText[0] = 0;
}

}  // namespace
