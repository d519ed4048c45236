// End to end: serial bytes both ways through runner.exe (ports from serial_bed.sh), and the
// screen saver held off during a run and given back at its end, also when the run is stopped.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

const char kDesktop[] = "Control Panel\\Desktop";

std::string Env(const char* name) {
    char value[64] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    // The call returns 0 for an unset variable and the needed size, at least 64 here, for one that
    // is too long; both come out as an empty string.
    return n && n < sizeof(value) ? value : "";
}

// Returns a marker for an absent value, so that the end of the test can tell it from an empty one
// and delete instead of write.
std::string ScreenSaveActive() {
    char value[64] = "";
    DWORD size = sizeof(value);
    if (RegGetValueA(HKEY_CURRENT_USER, kDesktop, "ScreenSaveActive", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "<missing>";
    return value;
}

void SetScreenSaveActive(const char* value) {
    // The size includes the ending zero, as a REG_SZ value requires.
    RegSetKeyValueA(HKEY_CURRENT_USER, kDesktop, "ScreenSaveActive", REG_SZ, value, (DWORD)strlen(value) + 1);
}

// Port B opened raw, for the test's end of the line.
HANDLE OpenPeer() {
    // The device prefix is required for port numbers above 9 and works for the lower ones too.
    std::string name = "\\\\.\\" + Env("SERIAL_PORT_B");
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    DCB dcb = {};
    dcb.DCBlength = sizeof(dcb);
    // The current state is read first, so the fields not set below keep the port's own values.
    GetCommState(h, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    SetCommState(h, &dcb);
    // MAXDWORD with zero totals makes ReadFile return at once with whatever has arrived, even
    // nothing, so the reading loop can watch its own time limit.
    COMMTIMEOUTS t = {MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(h, &t);
    // Drops bytes left over from earlier use of the port, which would otherwise be taken for the
    // runner's.
    PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return h;
}

std::string SerialStep(const char* action, const std::string& text, const char* extra = "") {
    return std::string("<action>") + action + "</action><text>" + text + "</text><value1>" + Env("SERIAL_PORT_A") +
           ":</value1><value2>9600</value2><value3>8</value3><value4>None</value4><value5>1</value5>"
           "<value6>Hardware</value6>" + extra;
}

TEST(HardwareEndToEnd, SerialBytesTravelBothWays) {
    ASSERT_FALSE(Env("SERIAL_PORT_A").empty()) << "run through serial_bed.sh";
    HANDLE peer = OpenPeer();
    ASSERT_NE(peer, INVALID_HANDLE_VALUE);
    std::string arrived;
    // Works on a thread of its own because RunScript returns only when the run is over. "to the
    // port" has 11 bytes, which ends the loop; the 20 s limit ends it if they do not all arrive.
    std::thread answering([&] {
        // Read what the runner sends, then answer once its receive step has begun.
        DWORD start = GetTickCount();
        while (arrived.size() < 11 && GetTickCount() - start < 20000) {
            char piece[256];
            DWORD got = 0;
            if (ReadFile(peer, piece, sizeof(piece), &got, nullptr) && got)
                arrived.append(piece, got);
            else
                Sleep(10);
        }
        Sleep(1500);
        DWORD written = 0;
        WriteFile(peer, "answer, 42", 10, &written, nullptr);
    });
    ScriptRun run = RunScript("e2e_serial", {
        SerialStep("Serial Port Send", "to the port"),
        SerialStep("Serial Port Receive", "", "<timeout>3</timeout><output value=\"%got\">Variable</output>"),
    });
    // Both the string and the port are used by the thread, so it has to finish before either is
    // read or closed here.
    answering.join();
    CloseHandle(peer);
    EXPECT_EQ(arrived, "to the port");
    EXPECT_EQ(Variable(run, "got"), "answer, 42") << run.result.log;
    EXPECT_NE(FindLine(run.lines, "    10 Total bytes received during serial transmission"), -1) << run.result.log;
}

TEST(HardwareEndToEnd, ScreenSaverHeldOffDuringTheRunAndRestored) {
    // The test changes a real setting of the current user, so the value found is kept and put back
    // at the end. Starting from "1" makes sure that a "0" seen later comes from the run.
    std::string original = ScreenSaveActive();
    SetScreenSaveActive("1");
    {
        RunnerProcess runner = StartScript("e2e_saver", 1, {"<action>Play Tone</action><text>1</text><timeout>2000</timeout>"},
                                           {{"DisableScreenSaver", 1}});
        // Once the step line is logged the run is under way, and the 2000 ms tone leaves time to
        // read the setting while it lasts.
        ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Play Tone*", 15000));
        EXPECT_EQ(ScreenSaveActive(), "0");
        RunnerResult result = runner.Finish(20000);
        EXPECT_NE(result.exitCode, 0xFFFFFFFFu);
        EXPECT_EQ(ScreenSaveActive(), "1");
    }
    {
        // A run stopped from outside (forced after its grace time) gives the value back too.
        RunnerProcess runner = StartScript("e2e_saver_stop", 1,
                                           {"<action>Play Tone</action><text>1</text><timeout>60000</timeout>"},
                                           {{"DisableScreenSaver", 1}});
        // The tone lasts 60 s but Finish waits only 15 s, so the run can end in time only through
        // the command posted below.
        ASSERT_TRUE(WaitForLogLine(runner.dir, "[STEP 1]: Play Tone*", 15000));
        EXPECT_EQ(ScreenSaveActive(), "0");
        HWND window = FindRunnerWindow(runner.process, 5000);
        ASSERT_NE(window, nullptr);
        // Posted rather than sent, so the test does not wait for the runner to handle it.
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 0), 0);
        RunnerResult result = runner.Finish(15000);
        EXPECT_NE(result.exitCode, 0xFFFFFFFFu);
        EXPECT_NE(FindLine(SplitLines(result.log), "Run forcibly terminated"), -1) << result.log;
        EXPECT_EQ(ScreenSaveActive(), "1");
    }
    // A value that did not exist before is removed again, not written as text.
    if (original == "<missing>")
        RegDeleteKeyValueA(HKEY_CURRENT_USER, kDesktop, "ScreenSaveActive");
    else
        SetScreenSaveActive(original.c_str());
}

}  // namespace
