// examples/notepad.xml and examples/windows.xml end to end against the system's own Notepad,
// which the scripts start themselves: typed text, menu items by path (its Copy fills the
// clipboard), the system menu, reading the title, waits, and quitting without saving.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "TestSupport.h"
#include "platform/Clipboard.h"

namespace {

// Number of running Notepad processes.
int NotepadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (_stricmp(entry.szExeFile, "notepad.exe") == 0) count++;
    CloseHandle(snapshot);
    return count;
}

// Waits up to 10 s for every Notepad to have quit; ends any left so later tests start clean.
bool NotepadQuit() {
    for (int i = 0; i < 100; i++) {
        if (NotepadCount() == 0) return true;
        Sleep(100);
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (_stricmp(entry.szExeFile, "notepad.exe") != 0) continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (process) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    return false;
}

std::vector<std::string> RunExample(const char* name) {
    RunnerSetup setup;
    setup.productKey = UniqueProductKey(name);
    RunnerResult run = RunRunner(setup, name, std::string("-r \"" RUNNER_SOURCE_DIR "\\examples\\") + name + ".xml\"");
    DeleteProductKey(setup.productKey);
    return SplitLines(run.log);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(NotepadExample, StartsNotepadTypesChoosesMenusAndQuitsWithoutSaving) {
    ASSERT_TRUE(NotepadQuit()) << "a Notepad was left running";
    SetClipboardText("");
    std::vector<std::string> lines = RunExample("notepad");
    EXPECT_NE(FindLine(lines, "    Translated run buffer: [*notepad.exe]"), -1) << Joined(lines);
    EXPECT_NE(FindLine(lines, "Notepad example finished"), -1) << Joined(lines);
    EXPECT_EQ(FindLine(lines, "*Failure Mode: Error*"), -1) << Joined(lines);
    EXPECT_TRUE(NotepadQuit()) << "Notepad did not quit";

    char clip[512] = "";
    ReadClipboardText(clip, sizeof clip);
    EXPECT_STREQ("Typed by the runner: letters, digits 0123456789, punctuation (!?;:) and caf\xE9.\r\n"
                 "Second line\tafter a tab.",
                 clip);
}

TEST(NotepadExample, WindowsExampleReadsTheTitleAndClosesWithoutSaving) {
    ASSERT_TRUE(NotepadQuit()) << "a Notepad was left running";
    std::vector<std::string> lines = RunExample("windows");
    EXPECT_NE(FindLine(lines, "    Translated run buffer: [*notepad.exe]"), -1) << Joined(lines);
    EXPECT_NE(FindLine(lines, "Window title: *Notepad*"), -1) << Joined(lines);
    EXPECT_NE(FindLine(lines, "Done"), -1) << Joined(lines);
    EXPECT_EQ(FindLine(lines, "*Failure Mode: Error*"), -1) << Joined(lines);
    EXPECT_TRUE(NotepadQuit()) << "Notepad did not quit";
}

}  // namespace
