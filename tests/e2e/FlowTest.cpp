// Flow control, IF blocks and failure modes end to end: scripts run by runner.exe, checked
// through its log and the user variables it stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// Checks that `expected` appear in this order as consecutive handler lines (lines beginning
// with four blanks), ignoring the step lines between them.
void ExpectDetailSequence(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    std::vector<std::string> details;
    // A line shorter than four characters compares unequal and is left out.
    for (const std::string& l : lines)
        if (l.compare(0, 4, "    ") == 0) details.push_back(l);
    // The lists are compared whole, so a missing, extra or repeated handler line fails the test as
    // much as a wrong order does.
    EXPECT_EQ(details, expected);
}

TEST(FlowEndToEnd, ForLoopOfThree) {
    // Steps are numbered from 1 in list order: the loop start is 1, its body 2, NEXT LOOP 3 and
    // the label behind the loop 4. The step numbers in the expected lines depend on this order.
    ScriptRun run = RunScript("e2eflowfor", {
                                         StepXml("Start 'For' Loop", "<text>3</text><output value=\"i\">Variable</output>"),
                                         StepXml("Label", "<text>body</text>"),
                                         StepXml("NEXT LOOP"),
                                         StepXml("Label", "<text>after</text>"),
                                     });
    // NEXT LOOP jumps back after the last pass as well. The third jump returns to step 1, where
    // the count is found used up, and only then does the run continue at step 4, the one behind
    // NEXT LOOP.
    ExpectDetailSequence(run.lines,
                         {
                             "    i = \"1\"", "    Loop 1 of 3", "    Jumping to START LOOP at [Step 1]...",
                             "    i = \"2\"", "    Loop 2 of 3", "    Jumping to START LOOP at [Step 1]...",
                             "    i = \"3\"", "    Loop 3 of 3", "    Jumping to START LOOP at [Step 1]...",
                             "    END OF LOOP from [Step 1], Final Value: 3, Total Loops: 3, Continuing with [Step 4]...",
                         });
    EXPECT_NE(FindLine(run.lines, "[STEP 4]: Label \"after\""), -1);
    // The loop variable keeps the value of the last pass after the loop has ended.
    EXPECT_EQ(Variable(run, "i"), "3");
    DeleteProductKey(run.key);
}

TEST(FlowEndToEnd, TextLoopNestedInAForLoop) {
    ScriptRun run = RunScript("e2eflownest", {
                                          StepXml("Start 'For' Loop", "<text>2</text>"),
                                          StepXml("Start Text Loop", "<text>a;b</text><value1>;</value1>"
                                                                  "<output value=\"item\">Variable</output>"),
                                          StepXml("NEXT LOOP"),
                                          StepXml("NEXT LOOP"),
                                      });
    // Splitting "a;b" at the semicolon gives two items, and the outer loop runs twice, so 2 x 2 =
    // 4 item lines are due. Each comparison adds 1 when true and 0 when false.
    int items = 0;
    for (const std::string& l : run.lines) items += l == "    item = \"a\" (1 bytes)" || l == "    item = \"b\" (1 bytes)";
    EXPECT_EQ(items, 4);
    // The inner loop has to end once in each outer pass, which shows that it starts afresh when it
    // is entered again. Its final value is 3, one past its two items, while the For loop ends on
    // its last value, 2.
    int inner = 0;
    for (const std::string& l : run.lines)
        inner += l == "    END OF LOOP from [Step 2], Final Value: 3, Total Loops: 2, Continuing with [Step 4]...";
    EXPECT_EQ(inner, 2);
    EXPECT_NE(FindLine(run.lines, "    END OF LOOP from [Step 1], Final Value: 2, Total Loops: 2, Continuing with [Step 5]..."),
              -1);
    // A text loop leaves its variable empty at its end, unlike a For loop, whose variable keeps
    // the last value.
    EXPECT_EQ(Variable(run, "item"), "");
    DeleteProductKey(run.key);
}

TEST(FlowEndToEnd, GosubReturnAndGotoStepNumber) {
    // The path is 1, 3, 4, 2, 5: GOSUB goes to the label at step 3, the return at step 4 leads to
    // step 2 behind the GOSUB, and the GOTO there skips the subroutine, which would otherwise be
    // entered a second time without a GOSUB.
    ScriptRun run = RunScript("e2eflowjump", {
                                          StepXml("GOSUB Label", "<text>sub</text>"),
                                          StepXml("GOTO Label", "<text>{STEP5}</text>"),
                                          StepXml("Label", "<text>sub</text>"),
                                          StepXml("Return from GOSUB"),
                                          StepXml("Label", "<text>end</text>"),
                                      });
    // The label {STEP5} is logged as written but leads to step number 5; no label in the script
    // has that text.
    ExpectDetailSequence(run.lines, {
                                        "    Jumping to label \"sub\" at [Step 3]",
                                        "    GOSUB stack depth: 1",
                                        "    Returning from GOSUB to [Step 2]",
                                        "    Jumping to label \"{STEP5}\" at [Step 5]",
                                    });
    DeleteProductKey(run.key);
}

TEST(FlowEndToEnd, IfElseIfElseTakesTheFirstTrueBranch) {
    // Builds the same eight steps for each value: conditions at 1 and 3, ELSE at 5, END IF at 7,
    // the branch bodies at 2, 4 and 6, and a label at 8 that is reached whichever branch was
    // taken.
    auto script = [](const std::string& value) {
        return std::vector<std::string>{
            StepXml("IF Text", "<text>" + value + "</text><value1>a</value1><options>Equal,Value,Exact</options>"),
            StepXml("Label", "<text>one</text>"),
            StepXml("IF Text", "<text>" + value + "</text><value1>b</value1><options>ELSE IF,Equal,Value,Exact</options>"),
            StepXml("Label", "<text>two</text>"),
            StepXml("ELSE"),
            StepXml("Label", "<text>three</text>"),
            StepXml("END IF"),
            StepXml("Label", "<text>after</text>"),
        };
    };
    // In the "Text Strings" lines value1 comes first and the tested text second. For "a", step 3
    // is not evaluated, since the block is already satisfied, and the run jumps to 7. For "b", the
    // false check leads to step 3, which is true, and the ELSE jumps to 7. For "z", two false
    // checks lead to 3 and then 5, and the closing line names no step because no condition held.
    struct Case {
        const char* value;
        const char* body;  // the one body step line expected
        std::vector<std::string> details;
    } cases[] = {
        {"a", "[STEP 2]: Label \"one\"",
         {"    Text Strings:  [a] (len:1) -- [a] (len:1)", "    \"IF\" check evaluated to TRUE",
          "    Jumping to next ELSE/END IF statement: [Step 7]", "    Closing IF block which evaluated to TRUE at [Step 1]"}},
        {"b", "[STEP 4]: Label \"two\"",
         {"    Text Strings:  [a] (len:1) -- [b] (len:1)", "    \"IF\" check evaluated to FALSE",
          "    Jumping to next ELSE/END IF statement: [Step 3]", "    Text Strings:  [b] (len:1) -- [b] (len:1)",
          "    \"IF\" check evaluated to TRUE", "    Jumping to next ELSE/END IF statement: [Step 7]",
          "    Closing IF block which evaluated to TRUE at [Step 3]"}},
        {"z", "[STEP 6]: Label \"three\"",
         {"    Text Strings:  [a] (len:1) -- [z] (len:1)", "    \"IF\" check evaluated to FALSE",
          "    Jumping to next ELSE/END IF statement: [Step 3]", "    Text Strings:  [b] (len:1) -- [z] (len:1)",
          "    \"IF\" check evaluated to FALSE", "    Jumping to next ELSE/END IF statement: [Step 5]",
          "    Closing IF block which evaluated to false"}},
    };
    for (const Case& c : cases) {
        ScriptRun run = RunScript("e2eflowif", script(c.value));
        SCOPED_TRACE(c.value);
        ExpectDetailSequence(run.lines, c.details);
        // Counts body lines of all three branches. A total of 1 together with the expected line
        // below proves that the right branch ran and that no other did.
        int bodies = 0;
        for (const std::string& l : run.lines) bodies += LineMatches("[STEP #]: Label \"one\"", l) ||
                                                         LineMatches("[STEP #]: Label \"two\"", l) ||
                                                         LineMatches("[STEP #]: Label \"three\"", l);
        EXPECT_EQ(bodies, 1);
        EXPECT_NE(FindLine(run.lines, c.body), -1);
        EXPECT_NE(FindLine(run.lines, "[STEP 8]: Label \"after\""), -1);
        DeleteProductKey(run.key);
    }
}

TEST(FlowEndToEnd, RetryTwiceThenRunFailed) {
    ScriptRun run = RunScript("e2eflowretry", {
                                           StepXml("Open a Web Page", "<onfail value=\"2\">Retry</onfail>"),
                                           StepXml("Label", "<text>never</text>"),
                                       });
    // Each attempt logs the step line again, so the first try and two retries make 3.
    int attempts = 0;
    for (const std::string& l : run.lines) attempts += LineMatches("[STEP 1]: Open a Web Page*", l);
    EXPECT_EQ(attempts, 3);
    // Compared for equality and expected once: a failed attempt that is going to be retried must
    // not report the run as failed.
    int failed = 0;
    for (const std::string& l : run.lines) failed += l == "RUN FAILED";
    EXPECT_EQ(failed, 1);
    EXPECT_NE(FindLine(run.lines, "    Retrying step (retry 2 of 2)"), -1);
    EXPECT_EQ(FindLine(run.lines, "[STEP 2]*"), -1);
    DeleteProductKey(run.key);
}

TEST(FlowEndToEnd, RestartRunUntilAnIncrementedCounterIsReached) {
    // Step 1 fails and counts its failures; step 2 restarts the run until the count is 3.
    ScriptRun run = RunScript("e2eflowrestart",
                        {
                            StepXml("Open a Web Page", "<onfail value=\"%count\">Increment Variable</onfail>"),
                            StepXml("IF Text", "<text>%count</text><value1>3</value1>"
                                            "<options>Quick,Equal,Value,Exact</options><onfail>Restart Run</onfail>"),
                            StepXml("Label", "<text>done</text>"),
                        });
    // The count is 1, 2 and 3 in the three passes. The IF step fails in the first two and restarts
    // the run each time, then holds in the third, which makes two restarts.
    int restarts = 0;
    for (const std::string& l : run.lines) restarts += l == "    Restarting Run at at [Step 1]";
    EXPECT_EQ(restarts, 2);
    // Reaching 3 shows that the counter survives a restart. No step sets it beforehand, so the
    // first failure has to count up from a missing variable.
    EXPECT_NE(FindLine(run.lines, "    Incrementing variable '%count' = 3"), -1);
    EXPECT_NE(FindLine(run.lines, "[STEP 3]: Label \"done\""), -1);
    EXPECT_EQ(Variable(run, "count"), "3");
    DeleteProductKey(run.key);
}

TEST(FlowEndToEnd, SilentStopAndIgnore) {
    // The same step fails twice under different modes: the first lets the run go on to step 2, the
    // second ends it before step 3.
    ScriptRun run = RunScript("e2eflowsilent", {
                                            StepXml("Open a Web Page", "<onfail>Ignore/Continue</onfail>"),
                                            StepXml("Open a Web Page", "<onfail>Silent Stop</onfail>"),
                                            StepXml("Label", "<text>never</text>"),
                                        });
    // These two lines have to be the only handler lines, so any further detail logged for either
    // failure would break the test.
    ExpectDetailSequence(run.lines, {"    Failure Mode: Ignore/Continue", "    Failure Mode: Silent Stop"});
    // A silent stop still marks the run as failed in the log.
    EXPECT_NE(FindLine(run.lines, "RUN FAILED"), -1);
    EXPECT_EQ(FindLine(run.lines, "[STEP 3]*"), -1);
    DeleteProductKey(run.key);
}

TEST(FlowEndToEnd, ExitRunSetsTheExitCode) {
    ScriptRun run = RunScript("e2eflowexit", {
                                          StepXml("Exit Run", "<text>7</text>"),
                                          StepXml("Label", "<text>never</text>"),
                                      });
    // The step's text becomes the exit code of the runner process itself, which a caller can read
    // without the log.
    EXPECT_EQ(run.result.exitCode, 7u);
    EXPECT_NE(FindLine(run.lines, "Stopping run at [STEP 1]"), -1);
    DeleteProductKey(run.key);
}

}  // namespace
