// Variable and setting actions end to end: scripts run by runner.exe, checked through the user
// variables and settings they leave under the test's own product key and through the run log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// A number setting under the product key; -1 when missing.
long NumberSetting(const ScriptRun& run, const char* name) {
    // RegGetValueA reads size as the room in the buffer before it writes the value's length there,
    // so it has to start at four bytes, not zero.
    DWORD value = 0, size = sizeof(value);
    std::string key = "SOFTWARE\\" + run.key;
    // The type filter makes a value that isn't a DWORD fail as well, so -1 covers a missing key, a
    // missing name and a wrong type.
    if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return -1;
    return (long)value;
}

// The name goes into the XML unescaped. Steps that create a variable pass it bare ("n"), while
// steps that work on an existing one pass it with the percent sign ("%n").
std::string Output(const char* name) { return std::string("<output value=\"") + name + "\">Variable</output>"; }

TEST(VariableActionsEndToEnd, SetIncrementDecrementAndDelete) {
    ScriptRun run = RunScript("e2evars", {
                                       StepXml("Set Variable", "<text>41.5</text>" + Output("n")),
                                       StepXml("Increment Variable", Output("%n")),
                                       StepXml("Set Variable", "<text>16777217</text>" + Output("big")),
                                       StepXml("Increment Variable", Output("%big")),
                                       StepXml("Increment Variable", Output("%big")),
                                       StepXml("Set Variable", "<text>3</text>" + Output("d")),
                                       StepXml("Decrement Variable", Output("%d")),
                                       StepXml("Decrement Variable", Output("%d")),
                                       StepXml("Increment Variable", Output("%fresh")),
                                       StepXml("Set Variable", "<text>temporary</text>" + Output("gone")),
                                       StepXml("Delete Variable", Output("%gone")),
                                       StepXml("Set Variable", "<text>[%gone] {\\41}</text>" + Output("after")),
                                   });
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    // 41.5 plus 1: the fraction survives the increment.
    EXPECT_EQ(Variable(run, "n"), "42.5");
    // 16777217 is 2^24 + 1, the first whole number a single-precision float can't hold. Two
    // increments leave it unchanged, which fits a value read as the float 16777216 and then raised
    // by 1 in wider precision, both times.
    EXPECT_EQ(Variable(run, "big"), "16777217");
    // 3 goes to 2 and then to 1, so the second step works on the stored result of the first.
    EXPECT_EQ(Variable(run, "d"), "1");
    // No step sets this variable beforehand: incrementing a missing one counts from zero and
    // creates it.
    EXPECT_EQ(Variable(run, "fresh"), "1");
    // Once deleted, "%gone" is no variable any more and stays as written; the byte escape is
    // stored as written too.
    EXPECT_EQ(Variable(run, "gone"), "<missing>");
    EXPECT_EQ(Variable(run, "after"), "[%gone] {\\41}");
    EXPECT_NE(FindLine(run.lines, "    n = \"42.5\""), -1);
    // Deleted last, because the checks above read their values from this key.
    DeleteProductKey(run.key);
}

// The script has one delay step and six comments. The delay step counts among the seven pauses, so
// its setting must act from that very step: 7 * 250 = 1750 ms. Only a lower bound is checked,
// since starting the runner adds time of its own.
TEST(VariableActionsEndToEnd, GlobalStepDelayStoresBothSettingsAndSlowsTheRun) {
    std::vector<std::string> steps = {StepXml("Set Step Delay", "<timeout>250</timeout><options>Global</options>")};
    for (int i = 0; i < 6; i++) steps.push_back(StepXml("Comment", "<text>wait</text>"));
    ScriptRun run = RunScript("e2edelay", steps);
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    // The Global option has to write the same number under both names, so each is checked.
    EXPECT_EQ(GetProductSettingText(run.key, "InterStepDelay"), "250");
    EXPECT_EQ(GetProductSettingText(run.key, "InterStepDelay-0"), "250");
    // Seven successful steps, each followed by 250 ms.
    EXPECT_GE(run.elapsedMs, 7u * 250u);
    DeleteProductKey(run.key);
}

TEST(VariableActionsEndToEnd, LogLevelRaisedMidRun) {
    ScriptRun run = RunScript("e2eloghi", {
                                        StepXml("Comment", "<text>before</text>"),
                                        StepXml("Zavik Setting Change", "<text>Log</text><options>HI</options>"),
                                        StepXml("Comment", "<text>after</text>"),
                                    },
                        1);
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    // "Return" lines belong to the high level only: none for the first step, one for the last.
    EXPECT_EQ(FindLine(run.lines, "    [STEP 1] Return: Success"), -1) << run.result.log;
    // Steps are numbered from 1, so the setting change is step 2 and "after" is step 3. The return
    // line of step 2 itself is left unchecked.
    EXPECT_NE(FindLine(run.lines, "    [STEP 3] Return: Success"), -1) << run.result.log;
    // The option HI is stored as the number 2 and outlasts the run.
    EXPECT_EQ(NumberSetting(run, "LogLevel"), 2);
    DeleteProductKey(run.key);
}

TEST(VariableActionsEndToEnd, TrackingWindowTogglesOnTheWindowThreadAndWriteToLog) {
    ScriptRun run = RunScript("e2etrack", {
                                        StepXml("Zavik Setting Change", "<text>Run Tracking</text><options>ON</options>"),
                                        StepXml("Comment", "<text>tracked</text>"),
                                        StepXml("Zavik Setting Change", "<text>Run Tracking</text><options>OFF</options>"),
                                        StepXml("Write to Log", "<text>note from step {currentstep}</text>"),
                                        StepXml("Set Variable", "<text>yes</text>" + Output("done")),
                                    });
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_EQ(Variable(run, "done"), "yes");
    // OFF has to leave a stored 0; a setting that was never written would give -1 here.
    EXPECT_EQ(NumberSetting(run, "RunTrackingShow"), 0);
    // {currentstep} is replaced while the script runs; Write to Log is the fourth step, hence 4.
    EXPECT_NE(FindLine(run.lines, "note from step 4"), -1) << run.result.log;
    DeleteProductKey(run.key);
}

}  // namespace
