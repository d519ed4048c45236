// Window actions end to end: scripts run by runner.exe against the test target, checked in the
// target's report, in the variables the run stored and in the run log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "E2eRunHelpers.h"
#include "TargetDriver.h"
#include "TestSupport.h"

namespace {

// Builds the output element that stores a step's result in the variable `name`. The name is put
// into the XML unescaped, so it must not contain a quote, an ampersand or an angle bracket.
std::string Output(const char* name) { return std::string("<output value=\"") + name + "\">Variable</output>"; }
// The quotes keep a title with blanks together as one command-line argument; a title that itself
// held a quote would break the argument apart.
std::string Quoted(const std::string& title) { return "-title \"" + title + "\""; }
// Gives a window handle as decimal text, the form in which the runs store handles, so the same
// text serves as step input and as expected value. Window handles have 32 significant bits on
// Windows, so the cast to unsigned long loses nothing in a 64-bit build either.
std::string HandleText(HWND window) {
    char text[32];
    snprintf(text, sizeof text, "%lu", (unsigned long)(UINT_PTR)window);
    return text;
}

// Reads a string straight from the run's UserVariables key. A failed read gives "<missing>",
// whether the value is absent, has another type than REG_SZ or does not fit in 4096 bytes, so a
// variable that was never written can be told from one that is empty.
std::string UserVariable(const std::string& key, const char* name) {
    char value[4096] = {};
    DWORD size = sizeof value;
    std::string path = "SOFTWARE\\" + key + "\\UserVariables";
    if (RegGetValueA(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return "<missing>";
    return value;
}

// One script names the target by part of its title, by user data, by decimal and hexadecimal
// handle and by title plus class, and acts on it in between. The results are then compared from
// three sides: the stored variables, the run log and the report the target itself wrote.
TEST(WindowEndToEnd, ActionsOnTheTargetThroughAScript) {
    TargetApp app;
    // The first step searches with title.substr(7), which drops as many characters as "Script "
    // has. The title must be at least that long, because substr throws when the start lies past
    // the end.
    std::string title = UniqueTitle("Script Target");
    ASSERT_TRUE(StartTarget(app, Quoted(title)));
    std::string main = HandleText(app.main);
    ScriptRun run = RunScript(
        "e2ewin",
        {
            // The catalog's defaults: a part of the title, activated, the shortcut first.
            StepXml("Use Window", Tag("text", title.substr(7)) + Tag("options", "Partial Title,Activate,First") + Output("hwnd")),
            StepXml("Get Text", Output("title")),
            StepXml("Use Window", Tag("text", "777") + Tag("options", "Userdata") + Tag("value5", main)),
            StepXml("Set Text", Tag("text", "from script")),
            StepXml("Get Text", Tag("options", "Control") + Output("edit")),
            StepXml("Get Window Info", Tag("data", main) + Tag("options", "Handle,Class") + Output("class")),
            StepXml("Get Text", Tag("data", "0x" + [&] {
                     // This step passes its handle in hexadecimal with a 0x prefix, while the
                     // others pass decimal text: a handle of 6699 goes out as "0x1A2B" here and as
                     // "6699" elsewhere.
                     char hex[32];
                     snprintf(hex, sizeof hex, "%lX", (unsigned long)(UINT_PTR)app.Control(kIdList));
                     return std::string(hex);
                 }()) + Tag("options", "Handle,Control") + Output("items")),
            StepXml("Move Window", Tag("data", title) + Tag("options", "Window Title") + Tag("value1", "200") +
                                    Tag("value2", "210")),
            StepXml("IF Window Exists", Tag("text", title + "|" TARGET_MAIN_CLASS) + Tag("options", "Exact Title,Class")),
            StepXml("Set Variable", Tag("text", "yes") + Output("exists")),
            StepXml("END IF"),
            StepXml("IF Window Exists", Tag("text", "no such window anywhere 5f1c")),
            StepXml("Set Variable", Tag("text", "yes") + Output("ghost")),
            StepXml("END IF"),
            StepXml("Child Control Action", Tag("data", HandleText(app.Control(kIdCheckBox))) + Tag("options", "Handle,Check")),
            StepXml("Child Control Action", Tag("data", HandleText(app.Control(kIdPressMe))) + Tag("options", "Handle,Press")),
        },
        1);
    // The variables are worth comparing only after a run that reached its end, so a run without
    // this line stops the test here and prints its log.
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_EQ(main, Variable(run, "hwnd"));
    EXPECT_EQ(title, Variable(run, "title"));
    EXPECT_EQ("from script", Variable(run, "edit"));
    EXPECT_EQ(TARGET_MAIN_CLASS, Variable(run, "class"));
    // The items come back with a CR LF behind each one, the last included.
    EXPECT_EQ("Alpha\r\nBeta\r\nGamma\r\n", Variable(run, "items"));
    EXPECT_EQ("yes", Variable(run, "exists"));
    // The IF did not hold, so the Set Variable in its block was passed over and the variable was
    // never created. Had the block run, the value would be "yes".
    EXPECT_EQ("<missing>", Variable(run, "ghost"));
    EXPECT_NE(FindLine(run.lines, "    Window:  [" + title + "|" TARGET_MAIN_CLASS "]  (" + main + ")"), -1) << run.result.log;
    EXPECT_TRUE(app.Has("settext id=101 text=from script"));
    // Move Window received x and y only, so the pattern leaves the rest of the report line, the
    // size, open.
    EXPECT_TRUE(app.Has("pos id=0 x=200 y=210 *"));
    // The press clicked the button's centre with the mouse.
    EXPECT_TRUE(app.WaitFor("mouse id=103 lbuttondown x=50 y=13"));
    // A button notifies its parent once the mouse is released over it, after the button-down line
    // awaited above. Code 0 is BN_CLICKED.
    EXPECT_TRUE(app.WaitFor("command id=103 code=0")) << ReadFileText(app.report);
    DeleteProductKey(run.key);
}

// Covers further ways to name a window or control, then the show states. The state queries are
// part of the same script, so their answers reflect the moment between two steps and not the state
// after the run.
TEST(WindowEndToEnd, SearchFormsAndShowStatesThroughAScript) {
    TargetApp app;
    std::string title = UniqueTitle("Forms Target");
    ASSERT_TRUE(StartTarget(app, Quoted(title)));
    std::string main = HandleText(app.main);
    char hashForm[32], hForm[32];
    // The two forms differ in marker and letter case: a handle 0x1A2B becomes "#1A2B" here and
    // "1a2bh" on the next line.
    snprintf(hashForm, sizeof hashForm, "#%lX", (unsigned long)(UINT_PTR)app.Control(kIdCombo));
    snprintf(hForm, sizeof hForm, "%lxh", (unsigned long)(UINT_PTR)app.Control(kIdList));
    std::string byTitle = Tag("data", title) + Tag("options", "Window Title");
    // Makes a query step for one property of the target: info("Height", "height") sends the
    // options "Window Title,Height" and stores the answer in the variable height.
    auto info = [&](const char* option, const char* variable) {
        return StepXml("Get Window Info", Tag("data", title) + Tag("options", std::string("Window Title,") + option) +
                                           Output(variable));
    };
    // The order of the steps matters. Each state is queried before the Restore that undoes it, and
    // the last Restore comes before Resize, because the position and width checked below are those
    // of the restored window.
    ScriptRun run = RunScript(
        "e2eforms",
        {
            StepXml("Use Window", Tag("text", "&Press") + Tag("options", "Partial Title") + Tag("value5", main) + Output("amp")),
            StepXml("Use Window", Tag("text", "Press Me") + Tag("options", "Exact Title") + Tag("value5", main) + Output("exact")),
            StepXml("Use Window", Tag("text", title + "|targetappm*") + Tag("options", "Partial Title,Class") + Output("class")),
            StepXml("Get Window Info", Tag("data", hashForm) + Tag("options", "Handle,Control ID") + Output("hash")),
            StepXml("Get Window Info", Tag("data", hForm) + Tag("options", "Handle,Control Type") + Output("hform")),
            StepXml("Minimize", byTitle),
            info("Minimized", "minimized"),
            StepXml("Restore", byTitle),
            StepXml("Maximize", byTitle),
            info("Maximized", "maximized"),
            StepXml("Restore", byTitle),
            StepXml("Resize", byTitle + Tag("value1", "0") + Tag("value2", "300")),
            info("Height", "height"),
            StepXml("Set Window Style", byTitle + Tag("value1", "Always on Top")),
        },
        1);
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    // The partial search with an ampersand and the exact search without one must both arrive at
    // the same button.
    EXPECT_EQ(HandleText(app.Control(kIdPressMe)), Variable(run, "amp"));
    EXPECT_EQ(HandleText(app.Control(kIdPressMe)), Variable(run, "exact"));
    EXPECT_EQ(main, Variable(run, "class"));
    // The answer is the control ID of the combo box whose handle was passed with the # prefix,
    // which shows that the prefix form was read as that handle.
    EXPECT_EQ("109", Variable(run, "hash"));
    EXPECT_EQ("Listbox", Variable(run, "hform"));
    EXPECT_EQ("1", Variable(run, "minimized"));
    EXPECT_EQ("1", Variable(run, "maximized"));
    EXPECT_EQ("300", Variable(run, "height"));
    EXPECT_TRUE(app.Has("size id=0 state=minimized *"));
    EXPECT_TRUE(app.Has("size id=0 state=maximized *"));
    // Resize was given width 0 and height 300. The width stays at 640, so a zero leaves that
    // dimension as it is.
    EXPECT_TRUE(app.Has("pos id=0 x=100 y=100 w=640 h=300"));
    EXPECT_TRUE(GetWindowLongA(app.main, GWL_EXSTYLE) & WS_EX_TOPMOST);
    DeleteProductKey(run.key);
}

// Two targets compete for the foreground. The script brings the back one forward, then the front
// one by force, then the back one again through its checkbox, and the log is searched from one
// found line to the next so that the order of the activations is checked as well.
TEST(WindowEndToEnd, ActivationBringsTheTargetForward) {
    TargetApp back, front;
    std::string backTitle = UniqueTitle("Back Target"), frontTitle = UniqueTitle("Front Target");
    ASSERT_TRUE(StartTarget(back, Quoted(backTitle)));
    ASSERT_TRUE(StartTarget(front, Quoted(frontTitle) + " -x 80 -y 80"));
    // Windows may refuse a SetForegroundWindow request, so it is repeated up to 40 times with 50
    // ms between, about two seconds at most.
    for (int i = 0; i < 40 && GetForegroundWindow() != front.main; ++i) {
        SetForegroundWindow(front.main);
        Sleep(50);
    }
    // The first Activate step proves something only if the back target is not in the foreground
    // when the run begins.
    ASSERT_EQ(front.main, GetForegroundWindow());
    // Starting the target may already have written activation lines. This count marks where the
    // report stood before the run, so that older lines can be left out below.
    size_t before = back.Lines().size();
    std::string main = HandleText(back.main);
    ScriptRun run = RunScript("e2eactivate",
                              {
                                  StepXml("Use Window", Tag("text", backTitle) + Tag("options", "Exact Title,Activate")),
                                  StepXml("Use Window", Tag("text", frontTitle) + Tag("options", "Exact Title,Force")),
                                  // A checkbox hands the activation to its dialog.
                                  StepXml("Use Window", Tag("text", "105") + Tag("options", "Control ID,Activate") +
                                                         Tag("value5", main)),
                                  StepXml("Get Window Info", Output("foreground") +
                                                              Tag("options", "Use Current Window,Control ID")),
                                  StepXml("Close Window", Tag("data", frontTitle) + Tag("options", "Window Title") +
                                                           Tag("timeout", "1")),
                              },
                              2);
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    const std::vector<std::string>& l = run.lines;
    int first = FindLine(l, "    TRACE [A]: *");
    ASSERT_NE(first, -1) << run.result.log;
    EXPECT_NE(FindLine(l, "    Activate: HWND=" + main + ", IsWindow=1, IsWindowVisible=1, IsIconic=0, is_popup=1, "
                              "is_real_app_window=1, Force=0", first), -1) << run.result.log;
    // The quick foreground request comes first; whether the system grants it at once decides
    // between the quick method and the escalation through the hot-key command.
    int quickTry = FindLine(l, "    TRACE [2]: *", first);
    ASSERT_NE(quickTry, -1) << run.result.log;
    int quick = FindLine(l, "    Activate: Method=*", quickTry);
    ASSERT_NE(quick, -1) << run.result.log;
    // Either outcome passes, but a run that fell back to Method=Normal must also have logged TRACE
    // [4] after the quick try.
    if (l[quick] == "    Activate: Method=Normal") EXPECT_NE(FindLine(l, "    TRACE [4]: *", quickTry), -1);
    else EXPECT_EQ("    Activate: Method=Quick Foreground", l[quick]);
    int forced = FindLine(l, "    Activate: Method=Force", quick);
    ASSERT_NE(forced, -1) << run.result.log;
    // Both searches give the same index only if no TRACE [2] lies between the two lines. With
    // quick at 20, forced at 35 and the next TRACE [2] at 50, both return 50; an extra one at 30
    // would make them 30 and 50. If none follows at all, both are -1.
    EXPECT_EQ(FindLine(l, "    TRACE [2]: *", quick), FindLine(l, "    TRACE [2]: *", forced)) << "force skips the quick try";
    EXPECT_NE(FindLine(l, "    TRACE [6]: *", forced), -1);
    EXPECT_NE(FindLine(l, "    TRACE [7]: *", forced), -1);
    EXPECT_NE(FindLine(l, "    TRACE [B]: *", forced), -1);
    // The third step activated the checkbox's dialog, which is the back target again.
    EXPECT_NE(FindLine(l, "    Activate: HWND=" + main + ", *", forced), -1) << run.result.log;
    EXPECT_EQ(back.main, GetForegroundWindow());
    EXPECT_EQ("105", Variable(run, "foreground"));  // the current window stays the checkbox
    EXPECT_TRUE(front.Has("close id=0"));
    EXPECT_TRUE(front.WaitExit(3000));
    // The target saw itself activated and got the keyboard focus, after the run began.
    std::vector<std::string> lines = back.Lines();
    // Relies on the report only growing: with 12 lines before the run and 20 now, the last 8 are
    // searched.
    std::vector<std::string> fresh(lines.begin() + (long)before, lines.end());
    EXPECT_NE(FindLine(fresh, "activate id=0 state=1"), -1);
    EXPECT_NE(FindLine(fresh, "focus id=0"), -1);
    DeleteProductKey(run.key);
}

// The target opens two windows that match the same title, and the run has MultipleWindowError set
// to 1. Three searches differ only in how they treat the ambiguity; the third one must fail and
// end the run.
TEST(WindowEndToEnd, MultipleMatchesFailWhenTheSettingAsks) {
    TargetApp app;
    std::string title = UniqueTitle("Twin Script");
    ASSERT_TRUE(StartTarget(app, Quoted(title) + " -second"));
    std::string plain = Tag("text", title) + Tag("options", "Partial Title") + Tag("timeout", "0");
    RunnerProcess runner =
        StartScript("e2etwins", 1,
                    {
                        // "First" and an "Ignore" failure mode avoid the rule.
                        StepXml("Use Window", Tag("text", title) + Tag("options", "Partial Title,First") + Output("first")),
                        StepXml("Use Window", plain + "<onfail>Ignore Error</onfail>" + Output("ignored")),
                        StepXml("Use Window", plain + "<onfail>Silent</onfail>" + Output("failed")),
                        StepXml("Set Variable", Tag("text", "reached") + Output("after")),
                    },
                    {{"MultipleWindowError", 1}});
    RunnerResult result = runner.Finish(30000);
    std::vector<std::string> lines = SplitLines(result.log);
    // The key is rebuilt by hand from the script name and this process's ID. It has to agree with
    // the key StartScript used, or every variable below would read as "<missing>".
    char key[64];
    snprintf(key, sizeof key, "ZavikTest_e2etwins_%lu", (unsigned long)GetCurrentProcessId());
    EXPECT_NE(FindLine(lines, "*There are 2 top-level windows that match the search criteria*"), -1) << result.log;
    EXPECT_NE(FindLine(lines, "RUN FAILED"), -1) << result.log;
    EXPECT_EQ(HandleText(app.main), UserVariable(key, "first"));
    EXPECT_EQ(HandleText(app.second), UserVariable(key, "ignored"));
    // The failing step still stored the handle it had found, the same second window that the step
    // with the ignored error got.
    EXPECT_EQ(HandleText(app.second), UserVariable(key, "failed"));
    // Set Variable comes after the failed step, so a stored value would mean that the run had gone
    // on.
    EXPECT_EQ("<missing>", UserVariable(key, "after"));
    // The variables live below this key, so it is deleted after the last read.
    DeleteProductKey(key);
}

}  // namespace
