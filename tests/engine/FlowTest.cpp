// Flow control, conditions, failure handling and output destinations, driven in-process: steps
// are filled into slot 0 and either run through StartRun or handed to a handler directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "platform/Clipboard.h"
#include "flow/Conditions.h"
#include "run/Dispatch.h"
#include "engine/FailureHandling.h"
#include "flow/FlowControl.h"
#include "engine/OutputDestinations.h"
#include "run/RunState.h"
#include "run/StepStructure.h"
#include "engine/RunThread.h"
#include "platform/SettingsStore.h"
#include "startup/Startup.h"
#include "platform/Environment.h"
#include "data/Dataset.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"

namespace {

constexpr int kFlow = 13;
constexpr int kIf = 14;
constexpr int kInternet = 11;  // every action of this category fails

// One step as a script would give it.
struct Row {
    const char* action;
    int category;
    const char* text = "";
    const char* options = "";
    const char* value1 = "";
    const char* value2 = "";
    const char* output = "";
    const char* outputOption = "";
    const char* failMode = "";
    const char* failOption = "";
    const char* timeout = "";
    // Rows are filled by position, so the field order is fixed and a row that sets the status has
    // to spell out the ten columns before it. In the tables below 1 marks a skipped step and 2 a
    // breakpoint.
    int status = 0;
};

// The caller owns the buffer and has to release it with FreeBuffer. The extra byte holds the
// terminator.
char* Heap(const char* text) {
    char* buffer = ResizeBuffer(nullptr, strlen(text) + 1);
    CopyText(buffer, BufferSize(buffer), text);
    return buffer;
}

// Replaces whatever slot 0 held, so run results have to be read before the next Load. Handlers
// count steps from 0 while log lines and {STEP n} count from 1: rows[3] is step 3 for
// RunFlowAction and "[Step 4]" in the log.
void Load(const std::vector<Row>& rows, const char* fileName = "C:\\scripts\\flow.xml") {
    ClearSlot();
    ScriptSlot& slot = gSlots[0];
    for (size_t i = 0; i < rows.size(); i++) {
        const Row& r = rows[i];
        Step s = {};
        CopyText(s.action, sizeof(s.action), r.action);
        s.category = r.category;
        s.text = Heap(r.text);
        s.comment = Heap("");
        CopyText(s.options, sizeof(s.options), r.options);
        CopyText(s.value1, sizeof(s.value1), r.value1);
        CopyText(s.value2, sizeof(s.value2), r.value2);
        CopyText(s.output, sizeof(s.output), r.output);
        CopyText(s.output_option, sizeof(s.output_option), r.outputOption);
        CopyText(s.fail_mode, sizeof(s.fail_mode), r.failMode);
        CopyText(s.fail_option, sizeof(s.fail_option), r.failOption);
        CopyText(s.timeout, sizeof(s.timeout), r.timeout);
        s.run_status = r.status;
        slot.steps.Append(s);
        FreeBuffer(s.text);
        FreeBuffer(s.comment);
    }
    slot.stepCount = (int)rows.size();
    CopyText(slot.fileName, sizeof(slot.fileName), fileName);
}

// The structure scans read the packed steps they pass: none of them gets a record.
void ExpectNoRecords() {
    const ScriptSlot& slot = gSlots[0];
    Step scratch;
    // The proof is the address: Peek is expected to hand back the caller's scratch step when a
    // step has no record of its own. What lands in the small text buffer is not looked at.
    char texts[8];
    for (int i = 0; i < slot.stepCount; i++)
        EXPECT_EQ(&scratch, &slot.steps.Peek(i, scratch, texts, sizeof(texts))) << "step " << i << " has a record";
}

// Runs slot 0 through the run engine until the run closes the (fake) main window.
void RunSlot(DWORD timeoutMs = 20000) {
    // The window lives for this call only. Its destructor ends a run that is still going, so a
    // timed-out run no longer changes the slot when the caller looks at it. A failed ASSERT leaves
    // just this helper, and the calling test goes on to its own checks.
    FakeMainWindow window;
    ASSERT_NE(StartRun(0, window.Handle(), kStartRunCode, true, 0, 0), nullptr);
    ASSERT_TRUE(window.WaitForClose(timeoutMs)) << "the run did not end";
}

// Lines that handlers write (they begin with four blanks), in order.
std::vector<std::string> DetailLines(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.compare(0, 4, "    ") == 0) out.push_back(l);
    return out;
}

// Adds one for each matching line. In the patterns of these tests * stands for any text and # for
// a digit, so "    Loop # of 3" counts the passes of a loop that ends at 3.
int CountLines(const std::vector<std::string>& lines, const std::string& pattern) {
    int n = 0;
    for (const std::string& l : lines) n += LineMatches(pattern, l);
    return n;
}

// Reads through the program's own registry functions under the fixed product path, which the
// fixture's gUserRegistryKey turns to the test's key. Existence is asked first, because an empty
// variable and an absent one have to give different answers.
std::string UserVariable(const char* name) {
    char value[4096] = "";
    if (!RegistryAccess(kRegExists, 0, nullptr, 0, "SOFTWARE\\Zavik\\UserVariables\\%s", name)) return "<missing>";
    ReadSettingText(value, sizeof(value), "SOFTWARE\\Zavik\\UserVariables\\%s", name);
    return value;
}

// Answers the next message box of `caption` with `button` on a helper thread and keeps its text.
class BoxAnswer {
public:
    // Has to be created before the call that shows the box, since that call does not return until
    // the box is answered. The helper thread waits up to 15 seconds and then gives up, leaving
    // found_ false and the text empty.
    BoxAnswer(std::string caption, std::string button)
        : caption_(std::move(caption)), button_(std::move(button)), thread_([this] {
              HWND box = WaitForDialog(caption_.c_str(), 15000);
              if (!box) return;
              // The text has to be read before the button is pressed, because the press closes the
              // box.
              text_ = DialogText(box);
              found_ = true;
              PressDialogButton(box, button_.c_str());
          }) {}
    // Destroying a std::thread that is still joinable terminates the process, so a test that never
    // asked for the result joins here.
    ~BoxAnswer() {
        if (thread_.joinable()) thread_.join();
    }
    // Joining first means the helper has finished writing, so its results can be read without a
    // lock. The call may block until the wait for the box runs out; later calls return at once.
    bool Found() {
        if (thread_.joinable()) thread_.join();
        return found_;
    }
    std::string Text() {
        // Called for its join; without it text_ could be read while the helper is still writing
        // it.
        Found();
        return text_;
    }

private:
    std::string caption_, button_, text_;
    bool found_ = false;
    // Must stay the last member. Members are initialised in the order of their declaration, and
    // the thread starts using the caption, the button and both results as soon as it is
    // constructed.
    std::thread thread_;
};

// Gives each test a fresh settings key, log and run state. Tests that drive handlers directly
// depend on the reset of gRun.perRun, because no StartRun prepares the loop, GOSUB and IF stacks
// for them.
class FlowTest : public ::testing::Test {
protected:
    FlowTest() { FreshRun(); }
    ~FlowTest() override { FreeLoopBuffers(); }
    // A new settings key and log for the next case of a table (this also empties slot 0).
    void FreshRun(int logLevel = 1) {
        fixture_.reset();  // the old fixture restores the settings key before the new one sets it
        fixture_.reset(new EngineFixture("flow", logLevel));
        // Drops loops, GOSUB entries and IF blocks that an earlier case left open.
        gRun.perRun = PerRunState();
    }
    std::vector<std::string> Lines() const { return fixture_->LogLines(); }
    std::vector<std::string> Details() const { return DetailLines(fixture_->LogLines()); }
    const std::string& Key() const { return fixture_->Key(); }
    std::unique_ptr<EngineFixture> fixture_;
};

// ---- Loop matching ----

TEST_F(FlowTest, MatchingLoopEndAndStartSkipNestedAndDisabledLoops) {
    Load({
        {"Start 'For' Loop", kFlow},           // 0
        {"Start Text Loop", kFlow},            // 1
        {"Break out of Loop", kFlow},          // 2
        {"NEXT LOOP", kFlow},                  // 3
        {"Start Files Loop", kFlow, "", "", "", "", "", "", "", "", "", 1},  // 4 skipped: not counted
        {"next loop", kFlow},                  // 5
        {"NEXT LOOP", kFlow, "", "", "", "", "", "", "", "", "", 2},         // 6 breakpoint: not counted
        {"Label", kFlow},                      // 7
    });
    struct Case {
        // From step 0 the scan meets the start at 1, whose end is step 3, passes over 4, and
        // reaches its own end at 5. A step inside a loop, such as 2, gets the end of the innermost
        // loop around it. Step 7 has no loop end after it, and the answer is 8, the number of
        // steps.
        int step, end;
    } ends[] = {{0, 5}, {1, 3}, {2, 3}, {7, 8}};
    for (const Case& c : ends) EXPECT_EQ(MatchingLoopEnd(0, c.step), c.end) << "from step " << c.step;
    struct StartCase {
        // Backwards the same pairing holds: the end at 5 passes the finished loop 1 to 3 and finds
        // step 0. From step 0 there is nothing above, and the answer is 0.
        int step, start;
    } starts[] = {{3, 1}, {5, 0}, {0, 0}};
    for (const StartCase& c : starts) EXPECT_EQ(MatchingLoopStart(0, c.step), c.start) << "from step " << c.step;
    ExpectNoRecords();
}

TEST_F(FlowTest, FindLabelStepByNameAndByNumber) {
    const std::string longName(3000, 'x');
    Load({
        {"Comment", kFlow, "start"},                                           // 0
        {"Label", kFlow, "start", "", "", "", "", "", "", "", "", 1},          // 1 skipped: not found
        {"Label", kFlow, "Start"},                                             // 2
        {"Label", kFlow, longName.c_str()},                                    // 3 longer than a scan reads at once
        {"Label", kFlow, (longName + "y").c_str()},                            // 4
        {"Label", kFlow, ""},                                                  // 5
    });
    // Names match without regard to case, and "START" passes the comment with the same text and
    // the skipped label before it reaches step 2. The long names guard against comparing a cut-off
    // text: 1023 characters must not match the label of 3000, and the one with "y" must not stop
    // at step 3. Numbers count from 1, so "{step 6}" is step 5; "{STEP 2}" names the skipped label
    // and "{STEP 9}" lies past the six steps.
    struct Case {
        std::string label;
        int step;
    } cases[] = {{"START", 2}, {longName, 3}, {longName + "y", 4}, {longName.substr(0, 1023), -1},
                 {"missing", -1}, {"{STEP 1}", 0}, {"{step 6}", 5}, {"{STEP 2}", -1}, {"{STEP 9}", -1}};
    for (const Case& c : cases) EXPECT_EQ(FindLabelStep(0, c.label.c_str()), c.step) << c.label.substr(0, 40);
    // Only the long labels, whose text a scan cannot read from the packed step at once, get records.
    Step scratch;
    char texts[8];
    for (int i : {0, 1, 2, 5}) EXPECT_EQ(&scratch, &gSlots[0].steps.Peek(i, scratch, texts, sizeof(texts))) << i;
}

// ---- Loops run through the engine ----

TEST_F(FlowTest, ForLoopOfThreeLogsEveryPassAndTheEnd) {
    Load({
        {"Start 'For' Loop", kFlow, "3", "", "", "", "Variable", "%i"},
        {"Label", kFlow, "body"},
        {"NEXT LOOP", kFlow},
        {"Label", kFlow, "after"},
    });
    RunSlot();
    // Each pass logs its output, its count and then the jump made by NEXT LOOP. The fourth visit
    // to step 1 finds 4 past the end 3 and logs the end without another output, which is why the
    // variable still holds 3.
    std::vector<std::string> expected = {
        "    i = \"1\"", "    Loop 1 of 3", "    Jumping to START LOOP at [Step 1]...",
        "    i = \"2\"", "    Loop 2 of 3", "    Jumping to START LOOP at [Step 1]...",
        "    i = \"3\"", "    Loop 3 of 3", "    Jumping to START LOOP at [Step 1]...",
        "    END OF LOOP from [Step 1], Final Value: 3, Total Loops: 3, Continuing with [Step 4]...",
    };
    EXPECT_EQ(Details(), expected);
    EXPECT_EQ(UserVariable("i"), "3");
    EXPECT_EQ(gSlots[0].steps[3].run_result, kResultSuccess);
}

TEST_F(FlowTest, ForLoopValuesFollowStartEndAndIncrement) {
    // The final value is the last one that was in range, one increment before the value that ended
    // the loop: from 10 by -3 the loop stops at -2 and reports 1. The range 1 to 0 has no pass at
    // all and reports 1 - 1 = 0. Empty fields act as start 1, end 1 and increment 1.
    struct Case {
        const char* end;
        const char* from;
        const char* by;
        std::vector<std::string> values;
        const char* finalValue;
    } cases[] = {
        {"3", "", "", {"1", "2", "3"}, "3"},
        {"1", "10", "-3", {"10", "7", "4", "1"}, "1"},
        {"2", "0.5", "0.5", {"0.5", "1", "1.5", "2"}, "2"},
        {"", "", "", {"1"}, "1"},
        {"0", "1", "1", {}, "0"},
    };
    for (const Case& c : cases) {
        FreshRun();
        Load({
            {"Start 'For' Loop", kFlow, c.end, "", c.from, c.by},
            {"NEXT LOOP", kFlow},
        });
        RunSlot();
        std::vector<std::string> lines = Lines();
        std::vector<std::string> values;
        // The value begins at column 9, behind four blanks and "Loop ", and ends before " of ": "
        // Loop 0.5 of 2" gives "0.5".
        for (const std::string& l : lines)
            if (LineMatches("    Loop * of *", l)) values.push_back(l.substr(9, l.find(" of ") - 9));
        EXPECT_EQ(values, c.values) << "end " << c.end << " from " << c.from << " by " << c.by;
        std::string end = "    END OF LOOP from [Step 1], Final Value: " + std::string(c.finalValue) + ", Total Loops: " +
                          std::to_string(c.values.size()) + ", Continuing with [Step 3]...";
        EXPECT_NE(FindLine(lines, end), -1) << end;
    }
}

// Driven by hand, because a real run of this script would not come to an end.
TEST_F(FlowTest, ForLoopWithIncrementZeroCountsOnButNeverEndsByItself) {
    Load({
        {"Start 'For' Loop", kFlow, "3", "", "1", "0"},
        {"NEXT LOOP", kFlow},
    });
    for (int pass = 1; pass <= 6; pass++) {
        // Set to -1 before each handler call so that the value read afterwards is known to come
        // from that call. A loop start sets 1 to enter the body, and NEXT LOOP sets 0 to go back
        // to the start.
        gRun.NextStepOverride = -1;
        ASSERT_EQ(RunFlowAction(0, 0), 1);
        EXPECT_EQ(gRun.NextStepOverride, 1) << "pass " << pass << " ended the loop";
        ASSERT_EQ(RunFlowAction(0, 1), 1);
        EXPECT_EQ(gRun.NextStepOverride, 0);
    }
    // Six passes were completed, and the counter already stands at the seventh. It counts passes
    // even though the increment is zero.
    EXPECT_EQ(LoopCounter(0), 7);
    EXPECT_EQ(gRun.perRun.loops[0].passes[0], 6);
}

TEST_F(FlowTest, TextLoopGivesEveryPieceThenAnEmptyLastPass) {
    Load({
        {"Start Text Loop", kFlow, "a,b", "", ",", "", "Variable", "%item"},
        {"Label", kFlow, "body"},
        {"NEXT LOOP", kFlow},
    });
    RunSlot();
    std::vector<std::string> d = Details();
    // The third visit finds no piece left, yet it still stores an empty value before the loop
    // ends. So the final value is 3, the number of visits, while the total counts the 2 completed
    // passes.
    std::vector<std::string> expected = {
        "    item = \"a\" (1 bytes)", "    Jumping to START LOOP at [Step 1]...",
        "    item = \"b\" (1 bytes)", "    Jumping to START LOOP at [Step 1]...",
        "    item = \"\"",
        "    END OF LOOP from [Step 1], Final Value: 3, Total Loops: 2, Continuing with [Step 4]...",
    };
    EXPECT_EQ(d, expected);
    EXPECT_EQ(UserVariable("item"), "");
}

TEST_F(FlowTest, TextLoopSplitsAtLineFeedsWhenNoSeparatorIsGiven) {
    Load({
        {"Start Text Loop", kFlow, "one\ntwo", "", "", "", "Variable", "%line"},
        {"NEXT LOOP", kFlow},
    });
    RunSlot();
    std::vector<std::string> lines = Lines();
    int one = FindLine(lines, "    line = \"one\" (3 bytes)");
    // Searching from the line after "one" checks the order of the pieces as well as their
    // presence.
    int two = FindLine(lines, "    line = \"two\" (3 bytes)", one + 1);
    EXPECT_NE(one, -1);
    EXPECT_NE(two, -1);
    EXPECT_NE(FindLine(lines, "    END OF LOOP from [Step 1], Final Value: 3, Total Loops: 2, *", two + 1), -1);
}

TEST_F(FlowTest, NestedLoopsEachEndAtTheirOwnNextLoop) {
    Load({
        {"Start 'For' Loop", kFlow, "2"},  // 1
        {"Start 'For' Loop", kFlow, "3"},  // 2
        {"Label", kFlow, "inner"},        // 3
        {"NEXT LOOP", kFlow},             // 4
        {"NEXT LOOP", kFlow},             // 5
        {"Label", kFlow, "after"},        // 6
    });
    RunSlot();
    std::vector<std::string> lines = Lines();
    // The two end values tell the loops apart in the log: the inner loop to 3 runs once per outer
    // pass, 2 x 3 = 6 passes, and the outer loop to 2 runs twice.
    EXPECT_EQ(CountLines(lines, "    Loop # of 3"), 6);
    EXPECT_EQ(CountLines(lines, "    Loop # of 2"), 2);
    // The inner loop has to end twice with full counts, which shows that it starts again from 1 in
    // the second outer pass.
    EXPECT_EQ(CountLines(lines, "    END OF LOOP from [Step 2], Final Value: 3, Total Loops: 3, Continuing with [Step 5]..."), 2);
    EXPECT_EQ(CountLines(lines, "    END OF LOOP from [Step 1], Final Value: 2, Total Loops: 2, Continuing with [Step 6]..."), 1);
    EXPECT_EQ(CountLines(lines, "    Jumping to START LOOP at [Step 2]..."), 6);
    EXPECT_EQ(gSlots[0].steps[5].run_result, kResultSuccess);
}

TEST_F(FlowTest, BreakEndsTheLoopAndClosesIfBlocksInside) {
    Load({
        {"Start 'For' Loop", kFlow, "5"},                                  // 1
        {"IF Text", kIf, "x", "Equal,Value,Exact", "x"},                   // 2 true: opens a block
        {"Break out of Loop", kFlow},                                      // 3
        {"END IF", kIf},                                                   // 4
        {"NEXT LOOP", kFlow},                                              // 5
        {"Label", kFlow, "after"},                                         // 6
    });
    RunSlot();
    std::vector<std::string> lines = Lines();
    EXPECT_EQ(CountLines(lines, "    Loop # of 5"), 1);
    EXPECT_NE(FindLine(lines, "    Leaving (and closing) IF block which was entered at [Step 2]"), -1);
    // The break came before NEXT LOOP, so the first pass was entered but not completed: value 1,
    // total 0.
    EXPECT_NE(FindLine(lines, "    END OF LOOP from [Step 1], Final Value: 1, Total Loops: 0, Continuing with [Step 6]..."), -1);
    // The jump went past END IF, so the break itself had to close the open block; otherwise the
    // depth would stay at 1.
    EXPECT_EQ(gRun.perRun.ifDepth, 0);
    EXPECT_EQ(gSlots[0].steps[3].run_result, kResultNone);
}

TEST_F(FlowTest, WhileLoopAndBreakWithExpressionsOnTheLoopCounter) {
    Load({
        {"Start 'While' Loop", kFlow, "{loop} < 3", "", "", "", "Variable", "%w"},
        {"NEXT LOOP", kFlow},
    });
    RunSlot();
    // {loop} is 1, 2 and 3 on the three visits, and 3 < 3 ends the loop. Two passes were
    // completed, and the output was stored before the end, so the variable reads 3.
    EXPECT_NE(FindLine(Lines(), "    END OF LOOP from [Step 1], Final Value: 3, Total Loops: 2, Continuing with [Step 3]..."),
              -1);
    EXPECT_EQ(UserVariable("w"), "3");

    FreshRun();
    Load({
        {"Start 'For' Loop", kFlow, "3", "", "1", "0"},  // 1: increment 0 never ends by itself
        {"IF Expression", kIf, "{loop} >= 5"},           // 2
        {"Break out of Loop", kFlow},                    // 3
        {"END IF", kIf},                                 // 4
        {"NEXT LOOP", kFlow},                            // 5
        {"Label", kFlow, "after"},                       // 6
    });
    RunSlot();
    std::vector<std::string> lines = Lines();
    // The IF holds when {loop} reaches 5, so five passes are entered. The break cuts the fifth
    // short, which gives the final value 5 and a total of 4.
    EXPECT_EQ(CountLines(lines, "    Loop # of 3"), 5);
    EXPECT_NE(FindLine(lines, "    Expression: [5 >= 5]"), -1);
    EXPECT_NE(FindLine(lines, "    Leaving (and closing) IF block which was entered at [Step 2]"), -1);
    EXPECT_NE(FindLine(lines, "    END OF LOOP from [Step 1], Final Value: 5, Total Loops: 4, Continuing with [Step 6]..."), -1);
    EXPECT_EQ(gSlots[0].steps[5].run_result, kResultSuccess);
}

// The loop stack has 16 entries with the newest at index 0, holding step numbers counted from 1.
// After 17 starts entry 0 holds 17 and entry 15 holds 2.
TEST_F(FlowTest, SeventeenthNestedLoopPushesTheOutermostOut) {
    std::vector<Row> rows(17, Row{"Start 'For' Loop", kFlow, "1"});
    Load(rows);
    for (int i = 0; i < 17; i++) ASSERT_EQ(RunFlowAction(0, i), 1);
    const LoopStack& l = gRun.perRun.loops[0];
    EXPECT_EQ(l.startStep[0], 17);
    EXPECT_EQ(l.startStep[15], 2) << "step 1's loop should have fallen off the stack";
}

TEST_F(FlowTest, FilesAndFoldersLoopsListMatches) {
    std::string dir = MakeTempDir("flowfiles");
    CreateDirectoryA((dir + "\\sub").c_str(), nullptr);
    WriteFileText(dir + "\\a.txt", "a");
    WriteFileText(dir + "\\b.txt", "b");
    WriteFileText(dir + "\\sub\\c.txt", "c");
    // A path that ends in a backslash stands for all files of that folder, and Recursive adds
    // those in sub. The folders loop returns sub and leaves the files out; it has no count line to
    // check.
    struct Case {
        const char* action;
        std::string text;
        const char* options;
        std::vector<std::string> items;
        const char* countLine;
    } cases[] = {
        {"Start Files Loop", dir + "\\*.txt", "", {dir + "\\a.txt", dir + "\\b.txt"}, "    2 total files match for file spec [*]"},
        {"Start Files Loop", dir + "\\", "Recursive", {dir + "\\a.txt", dir + "\\b.txt", dir + "\\sub\\c.txt"},
         "    3 total files match for file spec [*\\*.*]"},
        {"Start Files Loop", dir + "\\a.txt", "", {dir + "\\a.txt"}, "    1 file match for file spec [*a.txt]"},
        {"Start Folders Loop", dir + "\\*", "", {dir + "\\sub"}, nullptr},
    };
    for (const Case& c : cases) {
        FreshRun();
        Load({
            {c.action, kFlow, c.text.c_str(), c.options, "", "", "Output"},
            {"NEXT LOOP", kFlow},
        });
        RunSlot();
        std::vector<std::string> lines = Lines();
        std::vector<std::string> items;
        // Output lines start in the first column with the full path, while lines written by the
        // handlers start with blanks, so the folder as prefix picks out the items.
        for (const std::string& l : lines)
            if (l.compare(0, dir.size(), dir) == 0) items.push_back(l);
        // The order in which a folder lists its entries depends on the file system, so the items
        // are compared sorted.
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, c.items) << c.action << " " << c.text;
        if (c.countLine) {
            EXPECT_NE(FindLine(lines, c.countLine), -1) << c.countLine;
        }
        EXPECT_NE(FindLine(lines, "    END OF LOOP from [Step 1], *Total Loops: " + std::to_string(c.items.size()) + ",*"),
                  -1);
    }
}

TEST_F(FlowTest, FilesLoopWarnsAboutASpecWithoutWildcards) {
    std::string dir = MakeTempDir("flowspec");
    Load({
        {"Start Files Loop", kFlow, (dir + "\\nothing").c_str()},
        {"NEXT LOOP", kFlow},
    });
    RunSlot();
    std::vector<std::string> lines = Lines();
    // A plain name without wildcards is allowed and finds a file of exactly that name, as the
    // a.txt case of the test before shows. When nothing matches, the warning precedes an ordinary
    // loop end with no passes.
    EXPECT_NE(FindLine(lines, "    WARNING!  The filespec does not appear to contain any wildcards"), -1);
    EXPECT_NE(FindLine(lines, "    0 total files match for file spec [*nothing]"), -1);
    EXPECT_NE(FindLine(lines, "    END OF LOOP from [Step 1], Final Value: 1, Total Loops: 0, Continuing with [Step 3]..."), -1);
}

TEST_F(FlowTest, FileLineLoopReadsEachLine) {
    std::string dir = MakeTempDir("flowlines");
    WriteFileText(dir + "\\lines.txt", "first\r\nsecond");
    // The loop is given a bare file name, and the script's path is set to the temporary folder, so
    // the file is found beside the script. The second line has no line break behind it and must
    // still count as a line.
    Load({
        {"Start File Line Loop", kFlow, "lines.txt", "", "", "", "Output"},
        {"NEXT LOOP", kFlow},
    }, (dir + "\\script.xml").c_str());
    RunSlot();
    std::vector<std::string> lines = Lines();
    int first = FindLine(lines, "first");
    EXPECT_NE(first, -1);
    EXPECT_NE(FindLine(lines, "second", first + 1), -1);
    EXPECT_NE(FindLine(lines, "    END OF LOOP from [Step 1], Final Value: *, Total Loops: 2, *"), -1);
}

TEST_F(FlowTest, RegistryLoopListsValuesOrSubkeys) {
    std::string base = "HKEY_CURRENT_USER\\SOFTWARE\\" + Key() + "\\LoopTest";
    // The last part of a path is the value's name, so these calls write "x" into the value one,
    // "y" into two, and a value three below the subkey Child.
    WriteSetting("x", 0, "%s\\one", base.c_str());
    WriteSetting("y", 0, "%s\\two", base.c_str());
    WriteSetting("z", 0, "%s\\Child\\three", base.c_str());
    struct Case {
        // The same key is reached by its full path, with a trailing backslash, by the short form
        // with * and through a root name without its first letter. With Parent the loop gives
        // subkeys in place of values, and a key that does not exist gives no pass.
        std::string path;
        const char* options;
        std::vector<std::string> items;
    } cases[] = {
        {base, "", {"one", "two"}},
        {base, "Parent", {"Child"}},
        {base + "\\", "", {"one", "two"}},
        // The product key's short form reaches the same key (the test's own product key).
        {"*\\LoopTest", "", {"one", "two"}},
        {"KEY_CURRENT_USER\\SOFTWARE\\Zavik\\LoopTest\\Child", "", {"three"}},
        {base + "\\Missing", "", {}},
    };
    for (const Case& c : cases) {
        gRun.perRun = PerRunState();
        Load({
            {"Start Registry Loop", kFlow, c.path.c_str(), c.options, "", "", "Variable", "%reg"},
            {"NEXT LOOP", kFlow},
        });
        std::vector<std::string> items;
        // No case has more than two items, so the limit of five passes only stops a loop that
        // fails to end.
        for (int pass = 0; pass < 5; pass++) {
            gRun.NextStepOverride = -1;
            RunFlowAction(0, 0);
            // An override of 1 leads into the body; another value means that the loop has ended
            // and stored no item for this visit.
            if (gRun.NextStepOverride != 1) break;
            items.push_back(UserVariable("reg"));
            RunFlowAction(0, 1);
        }
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, c.items) << c.path << " " << c.options;
    }
}

TEST_F(FlowTest, ProcessLoopListsTheRunningProcessesInTheChosenForm) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string name = strrchr(self, '\\') + 1;
    std::string id = std::to_string(GetCurrentProcessId());
    // The order of the option words decides the order of the fields: "ID,Name" gives the number
    // first and "EXE,ID" the file name first. The test process itself is what gets looked for,
    // since it is certain to be running.
    struct Case {
        const char* options;
        std::string wanted;
    } cases[] = {{"", name}, {"ID", id}, {"ID,Name", id + "," + name}, {"EXE,ID", name + "," + id}};
    for (const Case& c : cases) {
        gRun.perRun = PerRunState();
        Load({
            {"Start Process Loop", kFlow, "", c.options, "", "", "Variable", "%proc"},
            {"NEXT LOOP", kFlow},
        });
        bool found = false;
        // Stops at the first hit and leaves the loop open; the reset of perRun at the start of the
        // next case discards it. The limit keeps a loop that does not end from hanging the test.
        for (int pass = 0; pass < 2000 && !found; pass++) {
            gRun.NextStepOverride = -1;
            RunFlowAction(0, 0);
            if (gRun.NextStepOverride != 1) break;
            found = UserVariable("proc") == c.wanted;
            RunFlowAction(0, 1);
        }
        EXPECT_TRUE(found) << "options \"" << c.options << "\" never gave " << c.wanted;
    }
}

TEST_F(FlowTest, WhileLoopOutputsThePassThenEndsOnAFalseCondition) {
    Load({
        {"Start 'While' Loop", kFlow, "2 > 1", "", "", "", "Variable", "%pass"},
        {"NEXT LOOP", kFlow},
    });
    for (int pass = 1; pass <= 2; pass++) {
        gRun.NextStepOverride = -1;
        ASSERT_EQ(RunFlowAction(0, 0), 1);
        EXPECT_EQ(gRun.NextStepOverride, 1);
        EXPECT_EQ(UserVariable("pass"), std::to_string(pass));
        ASSERT_EQ(RunFlowAction(0, 1), 1);
    }
    // The condition is changed in place between two visits, so the running loop keeps its counter
    // and meets a false condition on the third visit.
    CopyText(gSlots[0].steps[0].text, 4096, "1 > 2");
    gRun.NextStepOverride = -1;
    ASSERT_EQ(RunFlowAction(0, 0), 1);
    // Step 2 is the one after NEXT LOOP. The script has just two steps, so the override equals the
    // step count and lies behind the last step.
    EXPECT_EQ(gRun.NextStepOverride, 2);
    EXPECT_EQ(UserVariable("pass"), "3") << "the last pass still gives its output";
    EXPECT_NE(FindLine(Lines(), "    END OF LOOP from [Step 1], Final Value: 3, Total Loops: 2, Continuing with [Step 3]..."),
              -1);
    // Step numbers on the loop stack count from 1, so 0 marks an entry that is no longer in use.
    EXPECT_EQ(gRun.perRun.loops[0].startStep[0], 0);
}

TEST_F(FlowTest, WindowsLoopStartsAtTheGivenWindowAndWalksControls) {
    // The loop needs a visible top-level window with a title of its own to start from, and two
    // child controls for the Controls case.
    HWND top = CreateWindowA("STATIC", "FlowLoopWindow", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(top, nullptr);
    HWND first = CreateWindowA("BUTTON", "first", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, top, nullptr, nullptr, nullptr);
    HWND second = CreateWindowA("BUTTON", "second", WS_CHILD | WS_VISIBLE, 0, 30, 50, 20, top, nullptr, nullptr, nullptr);
    std::string handle = std::to_string((unsigned long)(ULONG_PTR)top);
    struct Case {
        const char* options;
        std::vector<std::string> items;
    } cases[] = {
        {"", {"FlowLoopWindow"}},
        {"handle", {handle}},
        {"Controls", {"first", "second"}},
    };
    for (const Case& c : cases) {
        gRun.perRun = PerRunState();
        Load({
            {"Start Windows Loop", kFlow, "", c.options, handle.c_str(), "", "Variable", "%win"},
            {"NEXT LOOP", kFlow},
        });
        std::vector<std::string> items;
        // Takes as many passes as there are expected items and does not wait for the end. Without
        // Controls the loop starts at the given window, and what follows it would depend on the
        // desktop.
        for (size_t pass = 0; pass < c.items.size(); pass++) {
            gRun.NextStepOverride = -1;
            ASSERT_EQ(RunFlowAction(0, 0), 1);
            ASSERT_EQ(gRun.NextStepOverride, 1) << c.options << " ended early";
            items.push_back(UserVariable("win"));
            RunFlowAction(0, 1);
        }
        EXPECT_EQ(items, c.items) << c.options;
    }
    // Controls: after the last control the loop ends.
    gRun.NextStepOverride = -1;
    RunFlowAction(0, 0);
    EXPECT_EQ(gRun.NextStepOverride, 2);
    (void)first;
    (void)second;
    DestroyWindow(top);
}

TEST_F(FlowTest, DatasetLoopWalksTheRowsOfTheLastResult) {
    // Two columns of widths 3 and 2, three rows: each value sits at (width + 1) * row.
    char names[] = "a1\0\0a2\0\0a3\0\0";
    // Width 2 makes a stride of 3, so the values of rows 0, 1 and 2 start at bytes 0, 3 and 6. The
    // names above have width 3 and start at 0, 4 and 8.
    char codes[] = "x\0\0y\0\0z\0\0";
    DatasetColumn columns[2] = {};
    CopyText(columns[0].name, 64, "name");
    columns[0].width = 3;
    columns[0].values = names;
    CopyText(columns[1].name, 64, "code");
    columns[1].width = 2;
    columns[1].values = codes;
    gDataset.rowCount = 3;
    gDataset.columnCount = 2;
    gDataset.columns = columns;
    Load({
        {"Start Dataset Loop", kFlow, "", "", "", "", "Variable", "%row"},
        {"NEXT LOOP", kFlow},
    });
    std::vector<std::string> rows;
    for (int pass = 0; pass < 5; pass++) {
        gRun.NextStepOverride = -1;
        RunFlowAction(0, 0);
        if (gRun.NextStepOverride != 1) break;
        rows.push_back(UserVariable("row"));
        RunFlowAction(0, 1);
    }
    // The global still points at arrays on this function's stack, so it is emptied before they go
    // out of scope.
    gDataset = Dataset();
    // A row is given as its column values joined by a comma and a blank. The fourth visit finds no
    // row, hence the final value 4 and the total 3 in the log.
    std::vector<std::string> expected = {"a1, x", "a2, y", "a3, z"};
    EXPECT_EQ(rows, expected);
    EXPECT_NE(FindLine(Lines(), "    END OF LOOP from [Step 1], Final Value: 4, Total Loops: 3, Continuing with [Step 3]..."),
              -1);
}

TEST_F(FlowTest, DatasetLoopEndsAtOnceWithoutAQueryResult) {
    Load({
        {"Start Dataset Loop", kFlow, "", "", "", "", "Output"},
        {"NEXT LOOP", kFlow},
    });
    RunSlot();
    EXPECT_NE(FindLine(Lines(), "    END OF LOOP from [Step 1], Final Value: 1, Total Loops: 0, Continuing with [Step 3]..."),
              -1);
}

// ---- Jumps and subroutines ----

TEST_F(FlowTest, GosubAndReturnComeBackAfterTheCall) {
    // Step 2 jumps over the subroutine. Without it the run would fall into step 3 after the return
    // and meet Return from GOSUB a second time, with no call left to return to.
    Load({
        {"GOSUB Label", kFlow, "sub"},      // 1
        {"GOTO Label", kFlow, "end"},       // 2
        {"Label", kFlow, "sub"},            // 3
        {"Return from GOSUB", kFlow},       // 4
        {"Label", kFlow, "end"},            // 5
    });
    RunSlot();
    std::vector<std::string> expected = {
        "    Jumping to label \"sub\" at [Step 3]",
        "    GOSUB stack depth: 1",
        "    Returning from GOSUB to [Step 2]",
        "    Jumping to label \"end\" at [Step 5]",
    };
    // The return goes to the step after the call, [Step 2], and not back to the GOSUB itself.
    EXPECT_EQ(Details(), expected);
    EXPECT_EQ(gRun.perRun.gosubDepth, 0);
}

// Steps 2 to 4 belong to a category whose actions fail, so running one of them would show up as a
// failure. The step number is also accepted without a blank before it, as "{STEP5}".
TEST_F(FlowTest, GotoStepNumberSkipsTheStepsBetween) {
    Load({
        {"GOTO Label", kFlow, "{STEP5}"},
        {"Download File", kInternet},
        {"Download File", kInternet},
        {"Download File", kInternet},
        {"Label", kFlow, "five"},
    });
    RunSlot();
    std::vector<std::string> lines = Lines();
    EXPECT_NE(FindLine(lines, "    Jumping to label \"{STEP5}\" at [Step 5]"), -1);
    EXPECT_EQ(FindLine(lines, "[STEP 2]*"), -1);
    EXPECT_NE(FindLine(lines, "[STEP 5]*"), -1);
    EXPECT_EQ(gSlots[0].steps[4].run_result, kResultSuccess);
}

TEST_F(FlowTest, FlowErrorsLeaveTheirReason) {
    struct Case {
        const char* action;
        const char* text;
        // Becomes the status of the second step: with 1 the label is skipped, and then neither its
        // number nor its name may find it.
        int skipTarget;
        const char* error;
    } cases[] = {
        {"GOTO Label", "", 0, "No label name provided"},
        {"GOTO Label", "nowhere", 0, "Label \"nowhere\" not found"},
        {"GOTO Label", "{STEP2}", 1, "Label \"{STEP2}\" not found"},
        {"GOTO Label", "target", 1, "Label \"target\" not found"},
        {"Return from GOSUB", "", 0, "No matching GOSUB found"},
        {"Break out of Loop", "", 0, "\"Break out of Loop\" is not inside a running loop"},
        {"NEXT LOOP", "", 0, "\"NEXT LOOP\" has no matching loop start"},
    };
    for (const Case& c : cases) {
        gRun.perRun = PerRunState();
        Load({
            {c.action, kFlow, c.text},
            {"Label", kFlow, "target", "", "", "", "", "", "", "", "", c.skipTarget},
        });
        // Cleared for each case, so that the message of an earlier case cannot pass for this
        // one's.
        StepErrorText[0] = 0;
        EXPECT_EQ(RunFlowAction(0, 0), 0) << c.action << " " << c.text;
        EXPECT_STREQ(StepErrorText, c.error);
    }
}

TEST_F(FlowTest, GosubStackIsCappedAt63) {
    Load({
        {"GOSUB Label", kFlow, "sub"},
        {"GOSUB Label", kFlow, "sub"},
        {"Label", kFlow, "sub"},
    });
    // Calling the same handler again without a return piles up entries. The stack holds the
    // zero-based number of the calling step and is used from index 1, so 63 calls fill entries 1
    // to 63.
    for (int i = 0; i < 63; i++) ASSERT_EQ(RunFlowAction(0, 0), 1);
    EXPECT_EQ(gRun.perRun.gosubDepth, 63);
    ASSERT_EQ(RunFlowAction(0, 1), 1);
    EXPECT_EQ(gRun.perRun.gosubDepth, 63);
    // The call from step 1 replaces the 0 that the 63rd call from step 0 had left there, and the
    // depth does not move. Entry 62 below it must keep its 0.
    EXPECT_EQ(gRun.perRun.gosubStack[63], 1) << "the 64th call overwrites the top entry";
    EXPECT_EQ(gRun.perRun.gosubStack[62], 0);
}

TEST_F(FlowTest, GotoOutOfAnIfBlockClosesIt) {
    Load({
        {"IF Text", kIf, "x", "Equal,Value,Exact", "x"},  // 1 true
        {"GOTO Label", kFlow, "out"},                      // 2
        {"END IF", kIf},                                   // 3
        {"Label", kFlow, "out"},                           // 4
    });
    RunSlot();
    // END IF at step 3 is jumped over, so the jump has to close the block and bring the depth back
    // to 0.
    EXPECT_NE(FindLine(Lines(), "    Leaving (and closing) IF block which was entered at [Step 1]"), -1);
    EXPECT_EQ(gRun.perRun.ifDepth, 0);
}

TEST_F(FlowTest, RunRepeatsAndExit) {
    Load({
        {"Set Run Repeats", kFlow, "3"},
        {"Set Run Repeats", kFlow, "-1"},
        {"Exit Run", kFlow, "7"},
        {"Exit Zavik Studio", kFlow, ""},
    });
    // A text of 3 means three runs in total, so 2 remain after the current one. The count is set
    // when it was 0; a step that finds another value leaves it alone and only logs it.
    gRun.RepeatCount[0] = 0;
    EXPECT_EQ(RunFlowAction(0, 0), 1);
    EXPECT_EQ(gRun.RepeatCount[0], 2);
    EXPECT_EQ(RunFlowAction(0, 0), 1);
    EXPECT_EQ(gRun.RepeatCount[0], 2) << "a running count is only reported";
    gRun.RepeatCount[0] = 0;
    EXPECT_EQ(RunFlowAction(0, 1), 1);
    EXPECT_EQ(gRun.RepeatCount[0], kRepeatForever);
    EXPECT_EQ(RunFlowAction(0, 1), 1);
    // A count of -1 is reported as no repeats remaining, unlike kRepeatForever, which the call
    // before reported as an eternity.
    gRun.RepeatCount[0] = -1;
    EXPECT_EQ(RunFlowAction(0, 1), 1);
    gRun.RepeatCount[0] = 0;
    // Five calls give three lines, because the two calls that set a count write nothing here.
    std::vector<std::string> expected = {
        "    2 Run Repeat(s) remaining",
        "    An eternity of Run Repeats still remaining....",
        "    0 Run Repeat(s) remaining",
    };
    EXPECT_EQ(Details(), expected);
    // ReturnCode is global and outlives the test, so it is saved and restored around the exit
    // actions. Both return -1 to end the run, and an empty text gives code 0.
    int saved = ReturnCode;
    EXPECT_EQ(RunFlowAction(0, 2), -1);
    EXPECT_EQ(ReturnCode, 7);
    EXPECT_EQ(RunFlowAction(0, 3), -1);
    EXPECT_EQ(ReturnCode, 0);
    ReturnCode = saved;
}

// ---- IF blocks ----

TEST_F(FlowTest, IfElseChainRunsExactlyOneBranch) {
    struct Case {
        const char* first;   // subject of the IF
        const char* second;  // subject of the ELSE IF
        int branch;          // body step that runs: 1, 3 or 5
    } cases[] = {{"x", "x", 1}, {"n", "x", 3}, {"n", "n", 5}};
    for (const Case& c : cases) {
        gRun.perRun = PerRunState();
        Load({
            {"IF Text", kIf, c.first, "Equal,Value,Exact", "x"},         // 0
            {"Label", kFlow, "one"},                                     // 1
            {"IF Text", kIf, c.second, "ELSE IF,Equal,Value,Exact", "x"},  // 2
            {"Label", kFlow, "two"},                                     // 3
            {"ELSE", kIf},                                               // 4
            {"Label", kFlow, "three"},                                   // 5
            {"END IF", kIf},                                             // 6
        });
        RunSlot();
        const StepTable& s = gSlots[0].steps;
        // Just one of the three bodies may have run. The other two must still show kResultNone, as
        // Load left them.
        for (int body : {1, 3, 5})
            EXPECT_EQ(s[body].run_result, body == c.branch ? kResultSuccess : kResultNone)
                << "branch " << c.branch << ", body step " << body;
        EXPECT_EQ(s[6].run_result, kResultSuccess);
        EXPECT_EQ(gRun.perRun.ifDepth, 0);
        // A false IF or ELSE IF is marked as passed over.
        EXPECT_EQ(s[0].run_result, c.branch == 1 ? kResultSuccess : kResultIgnored);
        if (c.branch == 5) EXPECT_EQ(s[2].run_result, kResultIgnored);
    }
    // The cases share one log, since only perRun is reset between them. Lines from all three
    // branches can therefore be looked up after the loop.
    std::vector<std::string> lines = Lines();
    EXPECT_NE(FindLine(lines, "    Closing IF block which evaluated to TRUE at [Step 1]"), -1);
    EXPECT_NE(FindLine(lines, "    Closing IF block which evaluated to false"), -1);
    EXPECT_NE(FindLine(lines, "    Jumping to next ELSE/END IF statement: [Step 7]"), -1);
}

TEST_F(FlowTest, BranchesAfterATakenOneJumpToEndIfAndAreMarkedNotRun) {
    Load({
        {"IF Text", kIf, "x", "Equal,Value,Exact", "x"},          // 0 true
        {"Label", kFlow, "one"},                                  // 1
        {"IF Text", kIf, "x", "ELSE IF,Equal,Value,Exact", "x"},  // 2
        {"Label", kFlow, "two"},                                  // 3
        {"ELSE", kIf},                                            // 4
        {"END IF", kIf},                                          // 5
    });
    ASSERT_EQ(RunIfAction(0, 0), 1);
    // The first block uses entry 1, and the entry holds the number of its IF step counted from 1.
    EXPECT_EQ(gRun.perRun.ifEntry[1], 1);
    // The condition of the ELSE IF at step 2 would hold as well, but a branch was already taken,
    // so both steps must lead to END IF at step 5 and keep the result of a step that did not run.
    for (int step : {2, 4}) {
        gRun.NextStepOverride = -1;
        EXPECT_EQ(RunIfAction(0, step), 1);
        EXPECT_EQ(gRun.NextStepOverride, 5) << "step " << step;
        EXPECT_EQ(gSlots[0].steps[step].run_result, kResultNone) << "step " << step;
    }
    EXPECT_EQ(RunIfAction(0, 5), 1);
    EXPECT_EQ(gRun.perRun.ifDepth, 0);
    EXPECT_EQ(gRun.perRun.ifEntry[1], 0);
}

TEST_F(FlowTest, FindElseOrEndIfSkipsNestedBlocks) {
    Load({
        {"IF Text", kIf},                       // 0
        {"IF Text", kIf},                       // 1 nested block
        {"ELSE", kIf},                          // 2 belongs to the nested block
        {"END IF", kIf},                        // 3
        {"IF Text", kIf, "", "Quick"},          // 4 opens no block
        {"ELSE", kIf, "", "", "", "", "", "", "", "", "", 1},  // 5 skipped
        {"IF Text", kIf, "", "ELSE IF"},        // 6
        {"ELSE", kIf},                          // 7
        {"END IF", kIf},                        // 8
    });
    // From step 0 the scan passes the nested block 1 to 3 with its ELSE, the Quick IF at 4, which
    // opens nothing, and the skipped ELSE at 5, and stops at the ELSE IF in step 6. With the last
    // argument true it looks for END IF alone and goes on to 8.
    EXPECT_EQ(FindElseOrEndIf(0, 0, false), 6);
    EXPECT_EQ(FindElseOrEndIf(0, 0, true), 8);
    EXPECT_EQ(FindElseOrEndIf(0, 1, false), 2);
    EXPECT_EQ(FindElseOrEndIf(0, 6, false), 7);
    // Nothing follows the last END IF, so the answer is 9, the number of steps, and the warning
    // checked below is logged.
    EXPECT_EQ(FindElseOrEndIf(0, 8, false), 9);
    ExpectNoRecords();
    EXPECT_NE(FindLine(Lines(), "    WARNING: Matching ELSE/END IF statement not found!"), -1);
}

TEST_F(FlowTest, SixteenNestedIfsWarnAndShareTheLastEntry) {
    std::vector<Row> rows(17, Row{"IF Text", kIf, "x", "Equal,Value,Exact", "x"});
    Load(rows);
    for (int i = 0; i < 17; i++) ASSERT_EQ(RunIfAction(0, i), 1);
    // The depth stops at 15. The 16th and 17th IF each log the warning and write their number into
    // the last entry, which ends up holding 17.
    EXPECT_EQ(gRun.perRun.ifDepth, 15);
    EXPECT_EQ(gRun.perRun.ifEntry[15], 17);
    EXPECT_EQ(CountLines(Lines(), "    WARNING: Too many embedded IF statements"), 2);
}

TEST_F(FlowTest, IfTextOptions) {
    // Equal needs Exact or Insensitive to match text, although two empty strings count as equal
    // without either. Only holds when the subject is made up of characters from the pattern, so
    // "aab" passes for "ab" and "abc" does not; Any is content with one such character. Starts and
    // Ends ignore case. With no option at all the subject just has to be non-empty.
    struct Case {
        const char* subject;
        const char* pattern;
        const char* options;
        int holds;
    } cases[] = {
        {"ab", "abc", "Equal,Value,Exact", 0},
        {"abc", "abc", "Equal,Value,Exact", 1},
        {"abc", "ABC", "Equal,Value,Exact", 0},
        {"abc", "ABC", "Equal,Value,Insensitive", 1},
        {"abc", "abc", "Equal,Value", 0},
        {"", "", "Equal,Value", 1},
        {"", "x", "Equal,Value,Exact", 0},
        {"", "", "Is Empty", 1},
        {"a", "", "Is Empty", 0},
        {"abcd", "4", "Length,Equal", 1},
        {"abc", "4", "Length,Less", 1},
        {"abcde", "4", "Length,More", 1},
        {"abc", "", "Length,Less", 0},
        {"Hello World", "World", "Contains,Exact", 1},
        {"Hello World", "world", "Contains,Exact", 0},
        {"Hello World", "world", "Contains,Insensitive", 1},
        {"aab", "ab", "Contains,Only", 1},
        {"abc", "ab", "Contains,Only", 0},
        {"xyz", "az", "Contains,Any", 1},
        {"xyz", "ab", "Contains,Any", 0},
        {"", "a", "Contains,Any", 0},
        {"Hello", "hel", "Starts", 1},
        {"Hello", "LLO", "Ends", 1},
        {"Hello", "xHello", "Ends", 0},
        {"x", "", "", 1},
        {"", "", "", 0},
        {"abc", "abc", "Equal,Value,Exact,NOT", 0},
    };
    for (const Case& c : cases) {
        // Quick makes the action return the outcome of the condition and open no block, so a
        // single step without END IF is enough and the cases cannot affect one another through the
        // IF depth.
        std::string options = std::string("Quick,") + c.options;
        Load({{"IF Text", kIf, c.subject, options.c_str(), c.pattern}});
        EXPECT_EQ(RunIfAction(0, 0), c.holds) << "[" << c.subject << "] [" << c.pattern << "] " << c.options;
    }
    EXPECT_NE(FindLine(Lines(), "    Text Strings:  [abc] (len:3) -- [ab] (len:2)"), -1);
    EXPECT_NE(FindLine(Lines(), "    \"IF\" check evaluated to FALSE"), -1);
}

TEST_F(FlowTest, EvaluateConditionTable) {
    // Texts that differ only in case satisfy neither = nor !=. Numbers compare by value, so 10 > 9
    // holds although "10" sorts before "9" as text. A lone text is false when it is blank or zero,
    // "000" included, and true otherwise, as "00x" shows. The spelling => is not taken as >=.
    struct Case {
        const char* text;
        int holds;
    } cases[] = {
        {"\"abc\" = \"ABC\"", 0},
        {"\"abc\" != \"ABC\"", 0},
        {"\"abc\" != \"abd\"", 1},
        {"abc = abc", 1},
        {"0", 0},
        {"000", 0},
        {"00x", 1},
        {" ", 0},
        {"1", 1},
        {"10 > 9", 1},
        {"10 >= 10", 1},
        {"2 < 1", 0},
        {"3 <> 3", 0},
        {"3 >< 4", 1},
        {"3 == 3", 1},
        {"1+1 = 2", 1},
        {"b > a", 1},
        {"1 = 2 || 2 = 2", 1},
        {"1 = 1 && 2 = 3", 0},
        {"1 = 1 && 2 = 2", 1},
        {"5 => 3", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(EvaluateCondition(c.text), c.holds) << c.text;
}

TEST_F(FlowTest, IfVariableKinds) {
    WriteSetting("12.5", 0, "SOFTWARE\\Zavik\\UserVariables\\num");
    WriteSetting("", 0, "SOFTWARE\\Zavik\\UserVariables\\blank");
    SetEnvironmentVariableA("FLOW_TEST_ENV", "set");
    // A variable that does not exist is not empty: Empty holds for %blank, which is stored with no
    // text, and fails for %missing_var. With no kind chosen the answer is 0 even for a variable
    // that exists.
    struct Case {
        const char* text;
        const char* options;
        int holds;
    } cases[] = {
        {"%num", "Exist", 1},
        {"%missing_var", "Exist", 0},
        {"%num", "Numeric", 1},
        {"%blank", "Empty", 1},
        {"%missing_var", "Empty", 0},
        {"%num", "Empty", 0},
        {"%FLOW_TEST_ENV%", "Defined", 1},
        {"%FLOW_TEST_NONE%", "Defined", 0},
        {"%num", "", 0},
    };
    for (const Case& c : cases) {
        std::string options = std::string("Quick,") + c.options;
        Load({{"IF Variable", kIf, c.text, options.c_str()}});
        EXPECT_EQ(RunIfAction(0, 0), c.holds) << c.text << " " << c.options;
    }
    // A null value removes the variable from the process environment, so later tests do not see
    // it.
    SetEnvironmentVariableA("FLOW_TEST_ENV", nullptr);
}

TEST_F(FlowTest, IfFileFolderRegistryClipboardAndProcess) {
    std::string dir = MakeTempDir("flowexists");
    WriteFileText(dir + "\\f.txt", "x");
    std::string key = "HKEY_CURRENT_USER\\SOFTWARE\\" + Key() + "\\Probe";
    WriteSetting("v", 0, "%s\\value", key.c_str());
    HKEY probe = nullptr;
    // Written with the registry API directly, to get a binary value of zero length. Such a value
    // has no data at all and must still count as existing.
    RegCreateKeyExA(HKEY_CURRENT_USER, ("SOFTWARE\\" + Key() + "\\Probe").c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                    &probe, nullptr);
    RegSetValueExA(probe, "empty", 0, REG_BINARY, nullptr, 0);
    RegCloseKey(probe);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof(self));
    // The clipboard cases depend on this text: the plain comparison respects case, and Partial
    // does not.
    SetClipboardText("Clip Text");
    struct Case {
        const char* action;
        std::string text;
        const char* options;
        int holds;
    } cases[] = {
        {"IF File Exists", dir + "\\f.txt", "", 1},
        {"IF File Exists", dir + "\\g.txt", "", 0},
        {"IF Folder Exists", dir, "", 1},
        {"IF Folder Exists", dir + "\\f.txt", "", 0},
        {"IF Registry Value Exists", key + "\\value", "", 1},
        {"IF Registry Value Exists", key + "\\other", "", 0},
        {"IF Registry Key Exists", key + "\\", "", 1},
        {"IF Registry Key Exists", key + "\\Missing\\", "", 0},
        {"IF Registry Value Exists", key + "\\empty", "", 1},
        {"IF Process is Running", strrchr(self, '\\') + 1, "", 1},
        {"IF Process is Running", "no-such-process.exe", "", 0},
        {"IF Clipboard Contains", "Clip Text", "", 1},
        {"IF Clipboard Contains", "clip text", "", 0},
        {"IF Clipboard Contains", "clip", "Partial", 1},
        {"IF Clipboard Contains", "", "Any Text", 1},
        {"IF Clipboard Contains", "", "Is Empty", 0},
        {"IF Window Exists", "anything", "", 0},
    };
    for (const Case& c : cases) {
        std::string options = std::string("Quick,") + c.options;
        Load({{c.action, kIf, c.text.c_str(), options.c_str()}});
        EXPECT_EQ(RunIfAction(0, 0), c.holds) << c.action << " " << c.text;
    }
    // The case for an empty clipboard comes last, because the table above needs the text to be
    // there.
    SetClipboardText("");
    Load({{"IF Clipboard Contains", kIf, "", "Quick,Is Empty"}});
    EXPECT_EQ(RunIfAction(0, 0), 1);
}

TEST_F(FlowTest, IfKeyIsPressedReadsTheKeyState) {
    // F13 is missing from ordinary keyboards, so typing on the machine is unlikely to disturb the
    // check.
    Load({{"IF Key is Pressed", kIf, "{F13}", "Quick"}});
    EXPECT_EQ(RunIfAction(0, 0), 0);
    keybd_event(VK_F13, 0, 0, 0);
    EXPECT_EQ(RunIfAction(0, 0), 1);
    // The key goes down for the whole system and has to be released again. The check before it
    // uses EXPECT, which does not leave the test, so the release is sent even when that check
    // fails.
    keybd_event(VK_F13, 0, KEYEVENTF_KEYUP, 0);
    EXPECT_EQ(RunIfAction(0, 0), 0);
}

// ---- Failure handling ----

TEST_F(FlowTest, RetryTwiceRunsTheStepThreeTimes) {
    Load({
        {"Download File", kInternet, "", "", "", "", "", "", "Retry", "2"},
        {"Label", kFlow, "never"},
    });
    RunSlot();
    std::vector<std::string> lines = Lines();
    // One first attempt and two retries, each with its own step line. The failure of the run is
    // logged once, after the last attempt.
    EXPECT_EQ(CountLines(lines, "[STEP 1]: Download File"), 3);
    int first = FindLine(lines, "    Retrying step (retry 1 of 2)");
    EXPECT_NE(first, -1);
    EXPECT_NE(FindLine(lines, "    Retrying step (retry 2 of 2)", first + 1), -1);
    EXPECT_EQ(CountLines(lines, "RUN FAILED"), 1);
    EXPECT_EQ(gSlots[0].steps[1].run_result, kResultNone);
    EXPECT_EQ(gSlots[0].steps[0].run_result, kResultFailed);
}

TEST_F(FlowTest, FailureModesDecideTheNextStep) {
    // The label "target" is the last step, so a run that simply continues reaches it too. What
    // sets Jump to Label apart is that the "next" step stays unrun while "target" runs.
    struct Case {
        const char* mode;
        const char* option;
        bool continues;      // the step after the failing one runs
        bool jumpsToLabel;   // the "target" label step runs
        int runFailed;       // "RUN FAILED" lines
        int result;          // run_result of the failed step
    } cases[] = {
        {"Ignore/Continue", "", true, true, 0, kResultIgnored},
        {"Silent Stop", "", false, false, 1, kResultFailed},
        {"Stop", "", false, false, 1, kResultFailed},
        {"Jump to Label", "target", false, true, 0, kResultFailed},
        {"Increment Variable", "%failures", true, true, 0, kResultFailed},
    };
    for (const Case& c : cases) {
        FreshRun();
        Load({
            {"Download File", kInternet, "", "", "", "", "", "", c.mode, c.option},
            {"Label", kFlow, "next"},
            {"Label", kFlow, "target"},
        });
        RunSlot();
        std::vector<std::string> lines = Lines();
        const StepTable& s = gSlots[0].steps;
        EXPECT_EQ(s[1].run_result == kResultSuccess, c.continues) << c.mode;
        EXPECT_EQ(s[2].run_result == kResultSuccess, c.jumpsToLabel) << c.mode;
        EXPECT_EQ(CountLines(lines, "RUN FAILED"), c.runFailed) << c.mode;
        EXPECT_EQ(s[0].run_result, c.result) << c.mode;
        EXPECT_NE(FindLine(lines, std::string("    Failure Mode: ") + c.mode), -1) << c.mode;
        // Applies to the two modes that let the run go on although the step counts as failed, Jump
        // to Label and Increment Variable. For them FailStep holds the number of the failed step,
        // counted from 1.
        if (c.runFailed == 0 && c.result == kResultFailed)
            EXPECT_EQ(ReadSettingInt("SOFTWARE\\Zavik\\FailStep"), 1) << c.mode;
    }
    // FreshRun gives each case a new key, so this reads the variables of the last case. Increment
    // Variable therefore has to stay at the end of the table.
    EXPECT_EQ(UserVariable("failures"), "1");
    EXPECT_NE(FindLine(Lines(), "    Incrementing variable '%failures' = 1"), -1);
}

TEST_F(FlowTest, JumpToAMissingLabelWarnsAndStops) {
    Load({
        {"Download File", kInternet, "", "", "", "", "", "", "Jump to Label", "nowhere"},
        {"Label", kFlow, "next"},
    }, "C:\\scripts\\jump.xml");
    // Created before RunSlot, which blocks until the run has ended, and the run cannot end while
    // its box is open. The caption consists of the script's file name without its folder and the
    // step number.
    BoxAnswer box("jump.xml - Step 1", "OK");
    RunSlot();
    EXPECT_TRUE(box.Found());
    EXPECT_EQ(box.Text(), "Label \"nowhere\" not found");
    std::vector<std::string> lines = Lines();
    EXPECT_NE(FindLine(lines, "    Label \"nowhere\" not found"), -1);
    EXPECT_EQ(CountLines(lines, "RUN FAILED"), 1);
    EXPECT_EQ(gSlots[0].steps[1].run_result, kResultNone);
}

TEST_F(FlowTest, ErrorModeShowsTheFailureReport) {
    Sleep(300);  // a box closed by an earlier test must not count as the last one
    struct Case {
        const char* mode;
        bool continues;
    } cases[] = {{"", false}, {"Show Error", false}, {"Error and Continue", true}};
    for (const Case& c : cases) {
        // No FreshRun between the cases, so one log collects all of them and the line for the
        // empty mode can be checked after the loop.
        Load({
            {"Download File", kInternet, "", "", "", "", "", "", c.mode},
            {"Label", kFlow, "next"},
        }, "C:\\scripts\\report.xml");
        BoxAnswer box("report.xml - Step 1", "OK");
        RunSlot();
        ASSERT_TRUE(box.Found()) << c.mode;
        std::string text = box.Text();
        EXPECT_TRUE(LineMatches("Failure during Run\n\nFile:\treport.xml\nStep:\t1\nTime:\t##:##\nAction:\t\"Download File\"\t\nError:  "
                                "Internet actions are not available in the runner.",
                                text))
            << text;
        EXPECT_EQ(gSlots[0].steps[1].run_result == kResultSuccess, c.continues) << c.mode;
        Sleep(300);  // boxes within 250 ms of the last one are not shown
    }
    EXPECT_NE(FindLine(Lines(), "    Failure Mode: (no failure mode selected)"), -1);
}

TEST_F(FlowTest, ASecondErrorWithin250msShowsNoBox) {
    Sleep(300);
    Load({
        {"Download File", kInternet, "", "", "", "", "", "", "Error and Continue"},
        {"Download File", kInternet, "", "", "", "", "", "", "Error and Continue"},
        {"Label", kFlow, "end"},
    }, "C:\\scripts\\twice.xml");
    // The run is started here and not through RunSlot, because the test itself answers the first
    // box while the run waits. If a second box did appear, nobody would answer it and WaitForClose
    // would run into its 15 seconds.
    FakeMainWindow window;
    ASSERT_NE(StartRun(0, window.Handle(), kStartRunCode, true, 0, 0), nullptr);
    HWND first = WaitForDialog("twice.xml - Step 1", 15000);
    ASSERT_NE(first, nullptr);
    PressDialogButton(first, "OK");
    EXPECT_TRUE(window.WaitForClose(15000));
    EXPECT_EQ(FindWindowA(nullptr, "twice.xml - Step 2"), nullptr);
    EXPECT_EQ(gSlots[0].steps[2].run_result, kResultSuccess);
    // The limit applies to the box alone: the step goes on as if answered, and its report is still
    // written.
    EXPECT_EQ(CountLines(Lines(), "Failure during Run"), 2) << "both reports are logged";
}

TEST_F(FlowTest, ProgramModeStartsTheProgramAndStops) {
    std::string dir = MakeTempDir("flowprogram");
    // The command refers to the folder through an environment variable, and the log line checked
    // below must show it expanded.
    SetEnvironmentVariableA("FLOW_PROGRAM_DIR", dir.c_str());
    Load({
        {"Download File", kInternet, "", "", "", "", "", "", "Run Program",
         "cmd.exe /c echo started > \"%FLOW_PROGRAM_DIR%\\marker.txt\""},
        {"Label", kFlow, "never"},
    });
    RunSlot();
    std::string marker = dir + "\\marker.txt";
    // The run does not wait for the program it starts, so the marker file may appear after the run
    // has ended. It is polled for up to 100 x 50 ms, five seconds.
    for (int i = 0; i < 100 && GetFileAttributesA(marker.c_str()) == INVALID_FILE_ATTRIBUTES; i++) Sleep(50);
    EXPECT_NE(GetFileAttributesA(marker.c_str()), INVALID_FILE_ATTRIBUTES) << "the program did not run";
    std::vector<std::string> lines = Lines();
    EXPECT_NE(FindLine(lines, "    Running program: [cmd.exe /c echo started > \"" + dir + "\\marker.txt\"]"), -1);
    EXPECT_EQ(CountLines(lines, "RUN FAILED"), 1);
    EXPECT_EQ(gSlots[0].steps[1].run_result, kResultNone);
    SetEnvironmentVariableA("FLOW_PROGRAM_DIR", nullptr);
}

TEST_F(FlowTest, FailureLogAndSnapshotRequests) {
    // Logging off, but the step asks for its failure to be logged.
    FreshRun(0);
    Load({{"Download File", kInternet, "", "", "", "", "", "", "Silent Stop"}});
    // A Row has no columns for these two flags, so they are set on the loaded step, after Load and
    // before the run.
    gSlots[0].steps[0].fail_log = 1;
    gSlots[0].steps[0].fail_snapshot = 1;
    RunSlot();
    std::vector<std::string> lines = Lines();
    EXPECT_NE(FindLine(lines, "Failure during Run"), -1);
    EXPECT_NE(FindLine(lines, "Action: \"Download File\" "), -1);
    EXPECT_EQ(FindLine(lines, "    Failure Mode:*"), -1) << "only the report is logged";
    EXPECT_EQ(FindLine(lines, "RUN FAILED"), -1);

    // A snapshot request saves the screen beside the log as a BMP file.
    FreshRun();
    Load({{"Download File", kInternet, "", "", "", "", "", "", "Ignore"}});
    gSlots[0].steps[0].fail_snapshot = 1;
    RunSlot();
    // Takes ".log" off the path; the snapshot's name starts with what is left, followed by the
    // step number and a part that varies, which the search covers with *.
    std::string base = fixture_->LogPath().substr(0, fixture_->LogPath().rfind('.'));
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((base + " [Step 1] FAILURE *.bmp").c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    FindClose(find);
    // FindFirstFileA returns the bare file name, so the folder is put in front of it again.
    std::string folder = base.substr(0, base.rfind('\\') + 1);
    std::string bmp = ReadFileText(folder + found.cFileName);
    // A BMP file begins with a 14-byte file header and a 40-byte info header and the letters "BM",
    // so more than 54 bytes means that pixel data follows.
    ASSERT_GT(bmp.size(), 54u);
    EXPECT_EQ("BM", bmp.substr(0, 2));
    EXPECT_EQ(FindLine(Lines(), "    Unable to save the failure snapshot*"), -1);
}

TEST_F(FlowTest, AskModeFollowsTheAnswer) {
    struct Case {
        const char* button;
        bool continues;
        const char* line;
    } cases[] = {{"Yes", true, "    User chose to CONTINUE"}, {"No", false, "    User chose to STOP"}};
    for (const Case& c : cases) {
        Load({
            {"Download File", kInternet, "", "", "", "", "", "", "Ask User"},
            {"Label", kFlow, "next"},
        }, "C:\\scripts\\ask.xml");
        BoxAnswer box("ask.xml - Step 1", c.button);
        RunSlot();
        ASSERT_TRUE(box.Found());
        EXPECT_NE(box.Text().find("\n\nContinue?"), std::string::npos);
        EXPECT_EQ(gSlots[0].steps[1].run_result == kResultSuccess, c.continues) << c.button;
        EXPECT_NE(FindLine(Lines(), c.line), -1);
        // Lets more than 250 ms pass after the answer, so that the next case's box is not held
        // back as following too soon.
        Sleep(300);
    }
}

TEST_F(FlowTest, TimeoutRetriesTheStepUntilItRunsOut) {
    // The last column is the step's timeout, one second here. The step fails at once on each
    // attempt and is tried again until that second is over; only then does Ignore decide what
    // happens.
    Load({{"Download File", kInternet, "", "", "", "", "", "", "Ignore", "", "1"}});
    DWORD start = GetTickCount();
    RunSlot();
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 1000u);
    EXPECT_GT(gSlots[0].steps[0].run_attempts, 1);
    EXPECT_EQ(gSlots[0].steps[0].run_result, kResultIgnored);
}

// The row combines the action name Delay with a category that fails, which is a simple way to get
// a failing Delay. The run ends without a failure mode or report, and the step keeps the result it
// had while running.
TEST_F(FlowTest, AFailedDelayEndsTheRunWithoutReport) {
    Load({
        {"Delay", kInternet},
        {"Label", kFlow, "next"},
    });
    RunSlot();
    EXPECT_EQ(CountLines(Lines(), "RUN FAILED"), 0);
    EXPECT_EQ(CountLines(Lines(), "    Failure Mode:*"), 0);
    EXPECT_EQ(gSlots[0].steps[0].run_result, kResultRunning);
    EXPECT_EQ(gSlots[0].steps[1].run_result, kResultNone);
}

// ---- Output destinations ----

class OutputTest : public FlowTest {
protected:
    // Loads a script of one step and hands `result` to the output code as if that step had
    // produced it. A length of -1 goes with ordinary terminated text, while an explicit length
    // allows zero bytes inside. With `attempts` above 1 the step looks like one that has been
    // retried.
    void Save(const char* output, const char* option, const char* result, int length = -1, int attempts = 1) {
        Load({{"Get Text", 12, "", "", "", "", output, option}});
        gSlots[0].steps[0].run_attempts = attempts;
        SaveStepOutput(0, 0, result, length);
    }
};

TEST_F(OutputTest, VariablesByDestinationWord) {
    Save("Variable", "%total", "42");
    EXPECT_EQ(UserVariable("total"), "42");
    Save("variable", "%lower", "some text");
    EXPECT_EQ(UserVariable("lower"), "some text");
    Save("Value", "{3}", "memory");
    int length = 0;
    const char* memory = GetMemoryVariable(3, &length);
    ASSERT_NE(memory, nullptr);
    EXPECT_STREQ(memory, "memory");
    EXPECT_EQ(length, 6);
    // The three bytes include a zero. They must be stored whole, although the log line prints the
    // text up to the zero and gives the full size, "a" (3 bytes).
    Save("Memory", "{9}", "a\0b", 3);
    memory = GetMemoryVariable(9, &length);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(memcmp(memory, "a\0b", 3), 0);
    // "Number" is not a destination, and the next call names no variable. Both log the warning and
    // store nothing.
    Save("Number", "%x", "1");
    Save("Variable", "", "nameless");
    std::vector<std::string> expected = {
        "    total = \"42\"",
        "    lower = \"some text\" (9 bytes)",
        "    {3} = \"memory\" (6 bytes)",
        "    {9} = \"a\" (3 bytes)",
        "    WARNING: Invalid \"Save Output\" destination for [Step 1]",
        "    WARNING: Invalid \"Save Output\" destination for [Step 1]",
    };
    EXPECT_EQ(Details(), expected);
    EXPECT_EQ(UserVariable("x"), "<missing>");
    // Memory variables are not part of the fixture's key, so they are released separately.
    FreeMemoryVariables();
}

TEST_F(OutputTest, IndirectVariableNamesAreExpanded) {
    WriteSetting("7", 0, "SOFTWARE\\Zavik\\UserVariables\\i");
    WriteSetting("old", 0, "SOFTWARE\\Zavik\\UserVariables\\cell");
    // The name is put together from "cell" and the value of %i, which is 7, so the result goes to
    // cell7. The variable cell exists as well and must not be taken for the target.
    Save("Variable", "%cell%i", "value");
    EXPECT_EQ(UserVariable("cell7"), "value");
    EXPECT_EQ(UserVariable("cell"), "old");
}

TEST_F(OutputTest, ARetriedStepKeepsItsEarlierResult) {
    Save("Variable", "%kept", "5");
    // From the second attempt on, "0" and an empty result do not replace what is stored. The same
    // "0" on a first attempt does, as the last call shows.
    Save("Variable", "%kept", "0", -1, 2);
    EXPECT_EQ(UserVariable("kept"), "5");
    Save("Variable", "%kept", "", -1, 2);
    EXPECT_EQ(UserVariable("kept"), "5");
    Save("Variable", "%kept", "0", -1, 1);
    EXPECT_EQ(UserVariable("kept"), "0");
}

TEST_F(OutputTest, FileDestinationOverwritesOrDeletes) {
    std::string dir = MakeTempDir("flowout");
    // The folder "new" does not exist yet, so the first save has to create it.
    std::string file = dir + "\\new\\out.txt";
    Save("File", file.c_str(), "first");
    EXPECT_EQ(ReadFileText(file), "first");
    Save("File", file.c_str(), "x\0y", 3);
    EXPECT_EQ(ReadFileText(file), std::string("x\0y", 3));
    // An empty result deletes the file and does not leave one of zero length.
    Save("File", file.c_str(), "");
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(FindLine(Lines(), "    Saving 5 byte(s) to file [*out.txt]: \"first\""), -1);
}

TEST_F(OutputTest, OutputLinesEndAtTheFirstEmptyLine) {
    Save("Output", "", "line one\r\n\r\nline three");
    std::vector<std::string> lines = Lines();
    // The blank behind the text belongs to the line as it is logged. The empty line that follows
    // ends the output, so "line three" must not appear.
    EXPECT_NE(FindLine(lines, "line one "), -1);
    EXPECT_EQ(FindLine(lines, "line three"), -1);
    // Lines are cut to 254 characters; the whole result to 487 with a marker.
    std::string longLine = std::string(300, 'x') + "\n" + "tail";
    Save("Output", "", longLine.c_str());
    EXPECT_NE(FindLine(Lines(), std::string(254, 'x')), -1);
    EXPECT_NE(FindLine(Lines(), "tail"), -1);
    std::string longText;
    // Six lines of 99 letters and a line feed make 600 characters. The cut at 487 leaves four
    // whole lines, 400 characters, and 87 letters of the fifth, to which the marker is added.
    for (int i = 0; i < 6; i++) longText += std::string(99, 'a') + "\n";
    Save("Output", "", longText.c_str());
    EXPECT_EQ(CountLines(Lines(), std::string(99, 'a')), 4);
    EXPECT_NE(FindLine(Lines(), std::string(87, 'a') + "  <<< DATA TRUNCATED >>> "), -1);
}

TEST_F(OutputTest, ClipboardAndEnvironment) {
    Save("Clipboard", "", "to the clipboard");
    char text[64] = "";
    ReadClipboardText(text, sizeof(text));
    EXPECT_STREQ(text, "to the clipboard");
    // The percent signs only mark the name; the variable that is set is FLOW_OUT. It is cleared
    // again below.
    Save("Environment", "%FLOW_OUT%", "env value");
    char value[64] = "";
    GetEnvironmentVariableA("FLOW_OUT", value, sizeof(value));
    EXPECT_STREQ(value, "env value");
    SetEnvironmentVar("FLOW_OUT", "");
}

TEST_F(OutputTest, MessageBoxCancelStopsTheRun) {
    gRun.StopRequested = 0;
    {
        // The answering thread has to be waiting before Save, which shows the box and goes on once
        // it is pressed. The block makes its destructor join here, before a second answer with the
        // same caption is set up.
        BoxAnswer box("[Step 1] Data Result  (Press Cancel to Stop)", "OK");
        Save("Message", "", "shown");
        EXPECT_EQ(box.Text(), "shown");
    }
    EXPECT_EQ(gRun.StopRequested, 0);
    {
        BoxAnswer box("[Step 1] Data Result  (Press Cancel to Stop)", "Cancel");
        Save("Message", "", "stop here");
        EXPECT_TRUE(box.Found());
    }
    EXPECT_EQ(gRun.StopRequested, 1);
    // gRun outlives the test, and a stop request left in it could reach a later one.
    gRun.StopRequested = 0;
}

}  // namespace
