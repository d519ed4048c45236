// examples/notepad.xml and examples/windows.xml end to end against the system's own Notepad,
// which the scripts start themselves: typed text, menu items by path (its Copy fills the
// clipboard), the system menu, reading the title, waits, and quitting without saving. Then
// scripts that open a file in Notepad, read and replace its text, and save a new document
// through the system's Save As dialog.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "TestSupport.h"
#include "platform/Clipboard.h"

using std::string;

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

string Step(const string& action, const string& more = "") { return StepXml(action, more); }
string Output(const char* name) { return string("<output value=\"") + name + "\">Variable</output>"; }

// Typing only queues the keys: the target takes them later. A script that reads the target
// afterwards waits until the text it typed is there (up to 10 s), as these steps do: the
// Notepad window (handle in %np) is searched for its edit control, whose text goes to %variable.
std::vector<string> WaitForEditText(const char* variable, const string& expected) {
    return {
        Step("Start 'For' Loop", Tag("text", "50")),
        Step("Use Window", Tag("text", "Edit") + Tag("options", "Class") + Tag("value5", "%np")),
        Step("Get Text", Tag("options", "Control") + Output(variable)),
        Step("IF Text", Tag("text", string("%") + variable) + Tag("value1", expected) + Tag("options", "Equal,Value,Exact")),
        Step("Break out of Loop"),
        Step("END IF"),
        Step("Delay", Tag("timeout", "0.2")),
        Step("NEXT LOOP"),
    };
}

ScriptRun RunSteps(const char* name, const std::vector<std::vector<string>>& parts) {
    std::vector<string> steps;
    for (const auto& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return RunScript(name, steps, 1);
}

// Notepad opened on a file named on its command line: its edit control is read, "Edit; Select
// all" and typing replace the text, and Close Window on the changed document ends Notepad
// (its question whether to save is never answered), so the file keeps its text.
TEST(NotepadEndToEnd, OpensAFileReplacesItsTextAndClosesWithoutSaving) {
    ASSERT_TRUE(NotepadQuit()) << "a Notepad was left running";
    string dir = MakeTempDir("e2enotepad");
    string file = dir + "\\letter.txt";
    ASSERT_TRUE(WriteFileText(file, "First draft"));
    const string title = "letter.txt - Notepad";
    ScriptRun run = RunSteps(
        "e2enotepad",
        {{Step("Start", Tag("text", "notepad.exe \"" + file + "\"")),
          Step("Use Window", Tag("text", title) + Tag("options", "Title,Activate") + Tag("timeout", "20") + Output("np")),
          Step("Use Window", Tag("text", "Edit") + Tag("options", "Class") + Tag("value5", "%np")),
          Step("Get Text", Tag("options", "Control") + Output("before")),
          Step("Use Window", Tag("text", title) + Tag("options", "Title,Activate")),
          Step("Select Menu Item", Tag("text", "&amp;Edit; Select &amp;all")),
          Step("Type", Tag("text", "Typed over"))},
         WaitForEditText("after", "Typed over"),
         {Step("Close Window", Tag("data", title) + Tag("options", "Window Title") + Tag("timeout", "2"))}});
    EXPECT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_EQ(FindLine(run.lines, "*Failure Mode: Error*"), -1) << run.result.log;
    EXPECT_EQ(Variable(run, "before"), "First draft");
    EXPECT_EQ(Variable(run, "after"), "Typed over") << run.result.log;
    EXPECT_TRUE(NotepadQuit()) << "Notepad did not quit";
    EXPECT_EQ(ReadFileText(file), "First draft");
    DeleteProductKey(run.key);
}

// A new document saved through the system's Save As dialog: Ctrl+S opens it, the full path is
// typed over the proposed name and Enter pressed; the script waits for the file and for Notepad
// to carry the file's name in its title.
TEST(NotepadEndToEnd, SavesANewDocumentThroughTheSaveAsDialog) {
    ASSERT_TRUE(NotepadQuit()) << "a Notepad was left running";
    string dir = MakeTempDir("e2esaveas");
    string file = dir + "\\saved.txt";
    const string title = "saved.txt - Notepad";
    ScriptRun run = RunSteps(
        "e2esaveas",
        {{Step("Start", Tag("text", "notepad.exe")),
          Step("Use Window", Tag("text", "Notepad") + Tag("options", "Title,Activate") + Tag("timeout", "20") + Output("np")),
          Step("Type", Tag("text", "Saved by a script"))},
         WaitForEditText("typed", "Saved by a script"),
         {Step("Use Window", Tag("text", "%np") + Tag("options", "Handle,Activate")),
          Step("Type", Tag("text", "{ctrl}s{ctrlup}")),
          Step("Wait for Window", Tag("text", "Save As") + Tag("value1", "Open") + Tag("timeout", "20")),
          Step("Use Window", Tag("text", "Save As") + Tag("options", "Exact Title,Activate")),
          Step("Type", Tag("text", "{Home}{ShiftDown}{End}{ShiftUp}" + file + "{Enter}")),
          Step("Wait for File", Tag("text", file) + Tag("options", "Exist") + Tag("timeout", "20")),
          Step("Wait for Window", Tag("text", title) + Tag("value1", "Open") + Tag("timeout", "20")),
          Step("Close Window", Tag("data", title) + Tag("options", "Window Title") + Tag("timeout", "2"))}});
    EXPECT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_EQ(FindLine(run.lines, "*Failure Mode: Error*"), -1) << run.result.log;
    EXPECT_EQ(Variable(run, "typed"), "Saved by a script") << run.result.log;
    EXPECT_TRUE(NotepadQuit()) << "Notepad did not quit";
    EXPECT_EQ(ReadFileText(file), "Saved by a script");
    DeleteProductKey(run.key);
}

}  // namespace
