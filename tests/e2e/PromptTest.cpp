// Prompt actions end to end: the runner's message boxes and choosers are found, read and
// answered by the dialog helper; the answers come back as variables and as {command}.
#include <gtest/gtest.h>

#include <windows.h>
#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

std::string Output(const char* name) { return std::string("<output value=\"") + name + "\">Variable</output>"; }

std::string SetVariable(const char* name, const std::string& value) {
    return StepXml("Set Variable", Tag("text", value) + Output(name));
}

// The value a "Set Variable" or chooser step logged for `name`, from the log line
// `    name = "value" (n bytes)` or `    name = "value"`; "<missing>" when there is none.
std::string Logged(const std::vector<std::string>& lines, const std::string& name) {
    std::string prefix = "    " + name + " = \"";
    std::string found = "<missing>";
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        // Short values are logged without their byte count.
        size_t end = line.rfind("\" (");
        if (end == std::string::npos || end < prefix.size()) end = line.size() - 1;
        if (end >= prefix.size()) found = line.substr(prefix.size(), end - prefix.size());
    }
    return found;
}

// The file-name box of the open and save dialogs (a combo box in the explorer style).
bool TypeFileName(HWND dialog, const std::string& name) {
    HWND box = GetDlgItem(dialog, 0x47c);
    if (!box) box = GetDlgItem(dialog, 0x480);
    if (!box) return false;
    SendMessageTimeoutA(box, WM_SETTEXT, 0, (LPARAM)name.c_str(), SMTO_ABORTIFHUNG, 2000, nullptr);
    return true;
}

// Bound of the waits for a chooser that is slow to show on a loaded machine.
const DWORD kSlowDialogMs = 30000;

// Waits until `window` is destroyed; false when it still exists after `timeoutMs`.
bool WaitGone(HWND window, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (IsWindow(window)) {
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

void Confirm(HWND dialog) { PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }
void Cancel(HWND dialog) { PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); }

TEST(PromptEndToEnd, MessageBoxesAnsweredAndTimed) {
    RunnerProcess runner = StartScript(
        "e2e_prompt_box", 1,
        {StepXml("Ask Yes/No Question", Tag("text", "Shall we go on?") + Tag("value1", "Question e2e") + Output("yes")),
         SetVariable("c1", "{command}|{cmd_id}"),
         StepXml("Custom Message",
              Tag("text", "Pick one") + Tag("value1", "Custom e2e") + Tag("options", "Yes,Cancel,QUESTION") + Output("custom")),
         SetVariable("c2", "{command}|{cmd_id}"),
         StepXml("Display Message", Tag("text", "Going away by itself") + Tag("value1", "Timed e2e") + Tag("timeout", "2")),
         SetVariable("done", "yes")});
    HWND box = WaitForDialog("Question e2e", 15000);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Shall we go on?", DialogText(box));
    ASSERT_TRUE(PressDialogButton(box, "Yes"));
    box = WaitForDialog("Custom e2e", 5000);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("Pick one", DialogText(box));
    ASSERT_TRUE(PressDialogButton(box, "Cancel"));
    HWND timed = WaitForDialog("Timed e2e", 5000);
    ASSERT_NE(nullptr, timed);
    DWORD shown = GetTickCount();
    while (IsWindow(timed) && GetTickCount() - shown < 6000) Sleep(20);
    DWORD lasted = GetTickCount() - shown;
    EXPECT_FALSE(IsWindow(timed));
    EXPECT_LT(lasted, 3000u);
    RunnerResult result = runner.Finish(10000);
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_EQ("1", Logged(lines, "yes")) << result.log;
    EXPECT_EQ("Yes|6", Logged(lines, "c1"));
    EXPECT_EQ("2", Logged(lines, "custom"));
    EXPECT_EQ("Cancel|2", Logged(lines, "c2"));
    EXPECT_EQ("yes", Logged(lines, "done"));
    EXPECT_NE(-1, FindLine(lines, "    2 second(s) allowed for message to close"));
}

TEST(PromptEndToEnd, FileAndFolderChoosers) {
    std::string dir = MakeTempDir("choosers");
    ASSERT_TRUE(WriteFileText(dir + "\\a.txt", "a"));
    ASSERT_TRUE(WriteFileText(dir + "\\b.txt", "b"));
    RunnerProcess runner = StartScript(
        "e2e_prompt_choose", 1,
        {SetVariable("one", dir + "\\a.txt"),
         StepXml("Select File", Tag("text", "Text Files (*.txt)") + Tag("value1", "Choose one e2e") + Output("one")),
         SetVariable("c1", "{command}|{cmd_id}"),
         StepXml("Select File", Tag("value1", "Choose none e2e") + Output("none")),
         SetVariable("c2", "{command}|{cmd_id}"),
         SetVariable("two", dir + "\\a.txt"),
         StepXml("Select File", Tag("value1", "Choose two e2e") + Tag("options", "Multi") + Output("two")),
         StepXml("Select File", Tag("value1", "Save e2e") + Tag("options", "Save") + Output("saved")),
         SetVariable("folder", dir),
         StepXml("Select Folder", Tag("value1", "Pick a folder e2e") + Output("folder")),
         SetVariable("c3", "{command}"),
         StepXml("Select Folder", Tag("value1", "Pick nothing e2e") + Output("nofolder")),
         SetVariable("c4", "{command}")});

    HWND dialog = WaitForDialog("Choose one e2e", 15000);
    ASSERT_NE(nullptr, dialog);
    Sleep(300);
    Confirm(dialog);  // the offered file, taken from the variable
    dialog = WaitForDialog("Choose none e2e", 8000);
    ASSERT_NE(nullptr, dialog);
    Sleep(300);
    Cancel(dialog);
    dialog = WaitForDialog("Choose two e2e", 8000);
    ASSERT_NE(nullptr, dialog);
    Sleep(300);
    ASSERT_TRUE(TypeFileName(dialog, "\"a.txt\" \"b.txt\""));
    Confirm(dialog);
    dialog = WaitForDialog("Save e2e", 8000);
    ASSERT_NE(nullptr, dialog);
    Sleep(300);
    ASSERT_TRUE(TypeFileName(dialog, dir + "\\new.txt"));
    Confirm(dialog);
    // The folder browser's window has the system's caption; the step's caption is its text.
    // It fills its tree of the shell's folders before it shows, which on a busy machine can
    // take many seconds: the waits for it are bounded generously.
    dialog = WaitForDialog("Browse for Folder", kSlowDialogMs);
    ASSERT_NE(nullptr, dialog);
    EXPECT_NE(std::string::npos, DialogText(dialog).find("Pick a folder e2e"));
    Sleep(500);
    Confirm(dialog);  // the offered folder, taken from the variable
    // The second browser has the same caption: the first must be gone before it is looked for.
    ASSERT_TRUE(WaitGone(dialog, kSlowDialogMs));
    dialog = WaitForDialog("Browse for Folder", kSlowDialogMs);
    ASSERT_NE(nullptr, dialog);
    Sleep(300);
    Cancel(dialog);

    RunnerResult result = runner.Finish(15000);
    std::vector<std::string> lines = SplitLines(result.log);
    EXPECT_EQ(dir + "\\a.txt", Logged(lines, "one")) << result.log;
    EXPECT_EQ("OK|1", Logged(lines, "c1"));
    EXPECT_EQ("<missing>", Logged(lines, "none"));
    EXPECT_EQ("Cancel|0", Logged(lines, "c2"));
    EXPECT_EQ(dir + "\\a.txt;" + dir + "\\b.txt", Logged(lines, "two"));
    EXPECT_EQ(dir + "\\new.txt", Logged(lines, "saved"));
    EXPECT_EQ(dir, Logged(lines, "folder"));
    EXPECT_EQ("OK", Logged(lines, "c3"));
    EXPECT_EQ("<missing>", Logged(lines, "nofolder"));
    EXPECT_EQ("Cancel", Logged(lines, "c4"));
}

}  // namespace
