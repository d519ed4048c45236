// examples/notepad.xml end to end against the system's own Notepad: typed text, menu items by
// path (its Copy fills the clipboard), the system menu, and quitting without saving.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "TestSupport.h"
#include "desktop/Clipboard.h"

namespace {

TEST(NotepadExample, TypesChoosesMenusAndQuitsWithoutSaving) {
    SetClipboardText("");
    // The example starts Notepad itself where programs can be started; here the test does.
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    char command[] = "notepad.exe";
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    WaitForInputIdle(pi.hProcess, 10000);

    RunnerSetup setup;
    setup.productKey = UniqueProductKey("notepad");
    RunnerResult run = RunRunner(setup, "notepad", "-r \"" RUNNER_SOURCE_DIR "\\examples\\notepad.xml\"");
    DeleteProductKey(setup.productKey);
    std::vector<std::string> lines = SplitLines(run.log);
    EXPECT_NE(FindLine(lines, "Notepad example finished"), -1) << run.log;
    EXPECT_EQ(FindLine(lines, "*Failure Mode: Error*"), -1) << run.log;

    bool closed = WaitForSingleObject(pi.hProcess, 10000) == WAIT_OBJECT_0;
    EXPECT_TRUE(closed) << "Notepad did not quit";
    if (!closed) TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);

    char clip[512] = "";
    ReadClipboardText(clip, sizeof clip);
    EXPECT_STREQ("Typed by the runner: letters, digits 0123456789, punctuation (!?;:) and caf\xE9.\r\n"
                 "Second line\tafter a tab.",
                 clip);
}

}  // namespace
