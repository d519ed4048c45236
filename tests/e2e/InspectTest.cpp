// inspect.exe against the test target: the tree it lists, the window and control it names at a
// point, and the steps it prints, run by the real runner to see that each finds the window or
// control it was printed for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "E2eRunHelpers.h"
#include "TargetDriver.h"
#include "TestSupport.h"

namespace {

// Adds the quotes but escapes nothing, so the text itself must hold no quotation mark. It keeps a
// path or title with spaces together as one argument.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Decimal, because the plain output gives each handle in decimal inside parentheses. The result is
// compared as a string with Described::handle and pasted into line patterns. Window handles have
// only 32 significant bits even in a 64-bit process, so the cast to unsigned long loses nothing.
std::string HandleText(HWND window) {
    char text[32];
    snprintf(text, sizeof text, "%lu", (unsigned long)(UINT_PTR)window);
    return text;
}

// The arguments go onto the command line as they are, so callers quote titles themselves. The
// static directory is made on the first call and shared by all later calls in this test process.
ProgramResult Inspect(const std::string& arguments, DWORD timeoutMs = 120000) {
    static std::string dir = MakeTempDir("inspect");
    return RunProgram(Quoted(BinDir() + "\\inspect.exe") + " " + arguments, dir, timeoutMs);
}

// One described window in the plain output: its facts line, its search line and its steps.
struct Described {
    // Stays empty when the facts line has no parenthesised number; such an entry equals no
    // HandleText result, so FindDescribed cannot return it.
    std::string handle;  // decimal
    std::string facts;
    std::string search;
    std::vector<std::string> steps;
};

// Strips leading spaces only. Output lines are indented by depth, and ParseDescribed needs their
// first word at position 0. A line of nothing but spaces becomes empty.
std::string Trimmed(const std::string& line) {
    size_t start = line.find_first_not_of(' ');
    return start == std::string::npos ? "" : line.substr(start);
}

// Reads the output as a sequence of blocks: a facts line opens a new entry, and the search and
// step lines after it belong to the newest entry. Such lines before the first facts line are
// dropped, as is every other kind of line.
std::vector<Described> ParseDescribed(const std::string& output) {
    std::vector<Described> all;
    for (const std::string& raw : SplitLines(output)) {
        std::string line = Trimmed(raw);
        // Looked for anywhere in the line, not just at its start, because the --point output puts
        // "window " or "control " before it.
        size_t at = line.find("hwnd=0x");
        // A printed step can quote a window's text, so a step line that happens to contain the
        // marker must not open a new entry.
        if (at != std::string::npos && line.rfind("<step>", 0) != 0) {
            // Both searches start at the marker, so they meet the handle's parentheses before any
            // in the window's text. In "hwnd=0x1A (26) class=..." the text from open + 2, with
            // length close - open - 2, is "26".
            size_t open = line.find(" (", at), close = line.find(')', at);
            Described d;
            d.facts = line;
            if (open != std::string::npos && close != std::string::npos) d.handle = line.substr(open + 2, close - open - 2);
            all.push_back(d);
        } else if (!all.empty() && line.rfind("search ", 0) == 0) {
            all.back().search = line;
        } else if (!all.empty() && line.rfind("<step>", 0) == 0) {
            all.back().steps.push_back(line);
        }
    }
    return all;
}

// The result points into `all`, so it holds only while that vector exists and is not changed. It
// is null when the window was not described.
const Described* FindDescribed(const std::vector<Described>& all, HWND window) {
    for (const Described& d : all)
        if (d.handle == HandleText(window)) return &d;
    return nullptr;
}

// Runs the printed steps of every described window in one script, with the multiple-match
// rule on; the last Use Window of each window's steps stores the handle it found in
// "found<n>". Checks that every one found its own window.
void RunPrintedSteps(const char* name, const std::vector<Described>& all) {
    std::vector<std::string> steps;
    for (size_t n = 0; n < all.size(); ++n) {
        // A control's steps can select its top-level window first and the control afterwards, so
        // only the last Use Window is expected to end at the described window. -1 means there was
        // none.
        int lastUse = -1;
        for (size_t i = 0; i < all[n].steps.size(); ++i)
            if (all[n].steps[i].find("<action>Use Window</action>") != std::string::npos) lastUse = (int)i;
        // A failed ASSERT here leaves only this helper, not the calling test, which is why the
        // tests call it as their last step.
        ASSERT_NE(lastUse, -1) << all[n].facts;
        for (size_t i = 0; i < all[n].steps.size(); ++i) {
            std::string step = all[n].steps[i];
            ASSERT_EQ(0u, step.rfind("<step>", 0));
            // 6 is the length of "<step>" and 7 that of "</step>": a line of 16 characters yields
            // the 3 between the tags.
            step = step.substr(6, step.size() - 6 - 7);  // the inside of <step>...</step>
            // Numbering by window keeps the results apart in the one shared script: window 0
            // stores into found0, window 1 into found1. They are read back below by the same
            // numbers, without the percent sign.
            if ((int)i == lastUse) step += "<output value=\"%found" + std::to_string(n) + "\">Variable</output>";
            steps.push_back(step);
        }
    }
    // Started with StartScript so that the setting can be passed along; the ScriptRun that
    // Variable needs is therefore filled in by hand below.
    RunnerProcess runner = StartScript(name, 1, steps, {{"MultipleWindowError", 1}});
    ScriptRun run;
    char key[96];
    // The key name contains this test process's ID, so two test processes running at once do not
    // share stored variables.
    snprintf(key, sizeof key, "ZavikTest_%s_%lu", name, (unsigned long)GetCurrentProcessId());
    run.key = key;
    run.result = runner.Finish(120000);
    run.lines = SplitLines(run.result.log);
    // EXPECT rather than ASSERT, so that a failed run still reaches the deletion of the key at the
    // end.
    EXPECT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    for (size_t n = 0; n < all.size(); ++n)
        EXPECT_EQ(all[n].handle, Variable(run, ("found" + std::to_string(n)).c_str())) << all[n].facts << "\n"
                                                                                         << all[n].steps.back();
    // Must come after the loop above, which still reads the stored variables.
    DeleteProductKey(run.key);
}

TEST(Inspect, TreeListsTheTargetAndEveryPrintedStepFindsItsWindow) {
    TargetApp app;
    // The title holds a variable's name that the printed steps themselves store into: a step that
    // let expansion touch it would look for another title once that variable is set.
    std::string title = UniqueTitle("Inspected %text Target");
    ASSERT_TRUE(StartTarget(app, "-title " + Quoted(title) + " -second"));
    ProgramResult result = Inspect("--window " + Quoted(title) + " --options \"Exact Title\"");
    ASSERT_EQ(0u, result.exitCode) << result.output;
    std::vector<std::string> lines = SplitLines(result.output);
    // One control of the target and what its line must say. The handle is left out because it
    // differs on every run; the pattern built below adds it.
    struct Row {
        int id;
        const char* line;  // facts after the handle: class, text, ID, user data, kind
    };
    const Row rows[] = {
        {kIdLabel, "class=\"Static\" text=\"&Name:\" id=100 user=0 kind=\"Static\" *"},
        {kIdEdit, "class=\"Edit\" text=\"hello\" id=101 user=777 kind=\"Edit\" *"},
        {kIdMultiEdit, "class=\"Edit\" text=\"line one\\r\\nline two\" id=102 user=0 kind=\"Multiline Edit\" *"},
        {kIdPressMe, "class=\"Button\" text=\"&Press Me\" id=103 user=0 kind=\"Button\" *"},
        {kIdCheckBox, "class=\"Button\" text=\"Check &Box\" id=105 user=0 kind=\"Checkbox\" *"},
        {kIdRadio1, "class=\"Button\" text=\"Radio &1\" id=106 user=0 kind=\"Radio Button\" *"},
        {kIdList, "class=\"ListBox\" text=\"\" id=108 user=0 kind=\"Listbox\" *"},
        {kIdCombo, "class=\"ComboBox\" text=\"*\" id=109 user=0 kind=\"Combo Box\" *"},
        {kIdGroup, "class=\"Button\" text=\"Group\" id=110 user=0 kind=\"Static\" *"},
        {kIdListView, "class=\"SysListView32\" text=\"\" id=114 user=0 kind=\"Listview\" *"},
    };
    for (const Row& row : rows) {
        // The two leading spaces are part of the check: controls are listed indented beneath their
        // top-level window, whose own line below starts at the margin.
        std::string pattern = "  hwnd=0x* (" + HandleText(app.Control(row.id)) + ") " + row.line;
        EXPECT_NE(FindLine(lines, pattern), -1) << pattern << "\n" << result.output;
    }
    EXPECT_NE(FindLine(lines, "hwnd=0x* (" + HandleText(app.main) + ") class=\"" TARGET_MAIN_CLASS "\" text=\"" + title +
                                  "\" id=* user=4242 kind=\"Unknown Window Type\" rect=* process=\"target_app.exe\" pid=" +
                                  std::to_string(app.pid)),
              -1)
        << result.output;

    std::vector<Described> all = ParseDescribed(result.output);
    // The two windows of one title are told apart by their classes; a labelled control by its
    // text; an edit by class and control ID inside its window.
    struct Expected {
        HWND window;
        const char* search;
    };
    const Expected expected[] = {
        {app.main, "search \"Exact Title,Class\"; matches 1 top-level, 0 child; unique"},
        {app.second, "search \"Exact Title,Class\"; matches 1 top-level, 0 child; unique"},
        {app.Control(kIdPressMe), "search \"Exact Title\"; matches 0 top-level, 1 child; unique"},
        {app.Control(kIdEdit), "search \"Class,Control ID\" within its top-level window; matches 0 top-level, 1 child; unique"},
    };
    for (const Expected& e : expected) {
        const Described* d = FindDescribed(all, e.window);
        ASSERT_NE(d, nullptr) << result.output;
        EXPECT_EQ(e.search, d->search) << d->facts;
    }
    // Covers the windows that have no entry in the table above too. The steps are run only
    // afterwards, and they can find the right window only if the search is unique.
    for (const Described& d : all) EXPECT_NE(d.search.find("; unique"), std::string::npos) << d.facts << "\n" << d.search;
    RunPrintedSteps("inspectsteps", all);
}

// Screen coordinates, for child controls as well, which is what SetCursorPos and --point work
// with. Edges 60 and 161 give 110, since the division drops the half.
POINT Centre(HWND window) {
    RECT r = {};
    GetWindowRect(window, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Written without a space, so the same text serves as the argument and as the inside of the JSON
// "point" array.
std::string PointArgument(POINT p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

TEST(Inspect, TwoLikeTargetsGetStepsThatTellThemApart) {
    TargetApp first, second;
    std::string title = UniqueTitle("Twin Inspected");
    ASSERT_TRUE(StartTarget(first, "-title " + Quoted(title)));
    ASSERT_TRUE(StartTarget(second, "-title " + Quoted(title) + " -x 640 -y 300"));
    // Title, class and user data are the same: only the handle names one main window, and a
    // control is found inside the window that handle names.
    std::vector<Described> all;
    for (TargetApp* app : {&first, &second}) {
        // The point is looked up on the screen, so the target must not be covered by its twin.
        // Tries for about 2 s (40 times 50 ms) and then goes on either way.
        for (int i = 0; i < 40 && GetForegroundWindow() != app->main; ++i) {
            SetForegroundWindow(app->main);
            Sleep(50);
        }
        ProgramResult result = Inspect("--point " + PointArgument(Centre(app->Control(kIdPressMe))));
        ASSERT_EQ(0u, result.exitCode) << result.output;
        std::vector<Described> described = ParseDescribed(result.output);
        const Described* main = FindDescribed(described, app->main);
        ASSERT_NE(main, nullptr) << result.output;
        EXPECT_EQ("search \"Handle\": by handle, valid only while this window exists; unique", main->search);
        ASSERT_FALSE(main->steps.empty());
        EXPECT_NE(main->steps[0].find("<comment>Handle: valid only while this window exists</comment>"), std::string::npos);
        const Described* button = FindDescribed(described, app->Control(kIdPressMe));
        ASSERT_NE(button, nullptr) << result.output;
        // With a single target this button was found by its text alone; here two buttons carry the
        // same text, so the search falls to class and control ID inside the window.
        EXPECT_EQ("search \"Class,Control ID\" within its top-level window; matches 0 top-level, 1 child; unique",
                  button->search);
        // Copied out because `described`, and the pointers into it, end with this pass of the
        // loop.
        all.insert(all.end(), described.begin(), described.end());
    }
    // Run while both targets are still open, since the main windows' steps name handles that end
    // with their windows.
    RunPrintedSteps("inspecttwins", all);
}

TEST(Inspect, PointAtAButtonNamesThatButton) {
    TargetApp app;
    std::string title = UniqueTitle("Pointed Target");
    ASSERT_TRUE(StartTarget(app, "-title " + Quoted(title)));
    for (int i = 0; i < 40 && GetForegroundWindow() != app.main; ++i) {
        SetForegroundWindow(app.main);
        Sleep(50);
    }
    std::string point = PointArgument(Centre(app.Control(kIdPressMe)));
    ProgramResult plain = Inspect("--point " + point);
    ASSERT_EQ(0u, plain.exitCode) << plain.output;
    std::vector<std::string> lines = SplitLines(plain.output);
    EXPECT_NE(FindLine(lines, "window hwnd=0x* (" + HandleText(app.main) + ") *"), -1) << plain.output;
    int control = FindLine(lines, "control hwnd=0x* (" + HandleText(app.Control(kIdPressMe)) +
                                      ") class=\"Button\" text=\"&Press Me\" id=103 * kind=\"Button\" *");
    // Has to stop the test here: the index is where the two searches below begin, so that they
    // find the control's steps and not those of the window listed above it.
    ASSERT_NE(control, -1) << plain.output;
    // The step's text has no ampersand although the facts line shows "&Press Me".
    EXPECT_NE(FindLine(lines, "    <step><action>Use Window</action><text>Press Me</text><options>Exact Title</options></step>",
                       control),
              -1)
        << plain.output;
    EXPECT_NE(FindLine(lines, "    <step><action>Child Control Action</action><options>Press</options></step>", control), -1)
        << plain.output;

    ProgramResult json = Inspect("--point " + point + " --json");
    ASSERT_EQ(0u, json.exitCode) << json.output;
    // Checked as pieces of text, without parsing the JSON. Handles and IDs appear as bare decimal
    // numbers. The std::string wrappers give all the list's elements one type, which the loop
    // needs.
    for (const std::string& part :
         {"{\"point\":[" + point + "],\"window\":{\"hwnd\":" + HandleText(app.main) + ",",
          "\"control\":{\"hwnd\":" + HandleText(app.Control(kIdPressMe)) + ",", std::string("\"text\":\"&Press Me\",\"id\":103,"),
          std::string("\"kind\":\"Button\""), std::string("\"criteria\":\"Exact Title\""), std::string("\"unique\":true")})
        EXPECT_NE(json.output.find(part), std::string::npos) << part << "\n" << json.output;
}

// Waits until the text of `path` matches `pattern` on some line; the text read last goes to `text`.
bool WaitForOutputLine(const std::string& path, const std::string& pattern, std::string& text, DWORD timeoutMs) {
    // The file is read at least once, even with a time-out of 0. The unsigned subtraction stays
    // right when the tick count wraps round.
    DWORD start = GetTickCount();
    do {
        text = ReadFileText(path);
        if (FindLine(SplitLines(text), pattern) != -1) return true;
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

TEST(Inspect, FollowDescribesEachControlThePointerRestsOn) {
    TargetApp app;
    ASSERT_TRUE(StartTarget(app, "-title " + Quoted(UniqueTitle("Followed Target"))));
    for (int i = 0; i < 40 && GetForegroundWindow() != app.main; ++i) {
        SetForegroundWindow(app.main);
        Sleep(50);
    }
    POINT press = Centre(app.Control(kIdPressMe)), check = Centre(app.Control(kIdCheckBox));
    // Placed before the program starts, so the button is the first control the pointer rests on.
    SetCursorPos(press.x, press.y);
    std::string dir = MakeTempDir("follow"), path = dir + "\\follow.txt";
    // The child can write to the file only if the handle is inheritable and CreateProcessA is also
    // told to inherit handles.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    // The sharing flags let this test read the file while the program still has it open for
    // writing.
    HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    std::string line = Quoted(BinDir() + "\\inspect.exe") + " --follow";
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, dir.c_str(), &si, &pi));
    // The child holds its own inherited copy, so closing this one does not cut off its output.
    CloseHandle(out);
    std::string text;
    EXPECT_TRUE(WaitForOutputLine(path, "control hwnd=0x* (" + HandleText(app.Control(kIdPressMe)) + ") * id=103 *", text, 20000))
        << text;
    SetCursorPos(check.x, check.y);
    EXPECT_TRUE(WaitForOutputLine(path, "control hwnd=0x* (" + HandleText(app.Control(kIdCheckBox)) + ") * id=105 *", text, 20000))
        << text;
    // The test ends the program itself. The lines checked below were read from the file before
    // this, so nothing depends on output still buffered in the process.
    TerminateProcess(pi.hProcess, 0);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // The pointer rested on each control once: each is described once.
    std::vector<std::string> lines = SplitLines(text);
    // The second search starts one line after the first hit, so any hit is a repeated description
    // of the button.
    int pressLine = FindLine(lines, "control * id=103 *");
    EXPECT_EQ(-1, FindLine(lines, "control * id=103 *", pressLine + 1)) << text;
}

TEST(Inspect, AHungWindowCostsNoMoreThanTheTimeOuts) {
    TargetApp live, hung;
    ASSERT_TRUE(StartTarget(live, "-title " + Quoted(UniqueTitle("Live Inspected"))));
    ASSERT_TRUE(StartTarget(hung, "-title " + Quoted(UniqueTitle("Hung Inspected")) + " -x 700 -y 450 -hung"));
    // The target reports this line when it stops answering; measuring earlier could time a window
    // that still responds.
    ASSERT_TRUE(hung.WaitFor("hung"));
    for (int i = 0; i < 40 && GetForegroundWindow() != live.main; ++i) {
        SetForegroundWindow(live.main);
        Sleep(50);
    }
    // The same inspection on a live target gives the baseline. The limit below is relative to it,
    // so the cost of starting the program counts on both sides: 1500 ms here would allow 5500 ms
    // for the hung one.
    ProgramResult answering = Inspect("--point " + PointArgument(Centre(live.Control(kIdPressMe))), 30000);
    ProgramResult stopped = Inspect("--point " + PointArgument(Centre(hung.Control(kIdPressMe))), 30000);
    printf("inspecting a control: %lu ms answering, %lu ms not answering\n", answering.elapsedMs, stopped.elapsedMs);
    ASSERT_EQ(0u, stopped.exitCode) << stopped.output;
    std::vector<std::string> lines = SplitLines(stopped.output);
    // Even without answers the control must be identified by handle and ID, and its line must end
    // with the not-answering mark.
    EXPECT_NE(FindLine(lines, "control hwnd=0x* (" + HandleText(hung.Control(kIdPressMe)) + ") * id=103 * not-answering"), -1)
        << stopped.output;
    EXPECT_NE(FindLine(lines, "    search *; unique"), -1) << stopped.output;
    // Reading the facts and each of the few searches pay at most one 100 ms time-out each for the
    // hung program; the margin covers a loaded machine's spread in starting a program under Wine.
    EXPECT_LT(stopped.elapsedMs, answering.elapsedMs + 4000) << stopped.output;
}

}  // namespace
