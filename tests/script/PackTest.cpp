// pack.exe: stand-alone runners from scripts, refused scripts, embedded files, and a packed
// runner started without "-r" running its own script.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "TestSupport.h"
#include "script/Resources.h"
#include "script/ScriptLoader.h"

namespace {

// Starts pack.exe as a separate program and checks what it leaves behind: exit code, printed text
// and the runner file. Pack and Quote build a command line, RunProgram returns the code and
// output, and the written runner is then loaded into script slots, read for resources or started.
// The slots are global, so the fixture empties them around each test. The codes expected are 0 for
// success, 1 for a refused job and 2 for wrong usage.
std::string Pack(const std::string& arguments) { return "\"" + BinDir() + "\\pack.exe\" " + arguments; }
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Takes slot a as the reference. The count check comes first because two empty slots would
// otherwise compare as equal. A failed ASSERT leaves this helper only; the calling test goes on.
void ExpectSameSteps(int a, int b) {
    ASSERT_GT(gSlots[a].stepCount, 0);
    ASSERT_EQ(gSlots[a].stepCount, gSlots[b].stepCount);
    for (int i = 0; i < gSlots[a].stepCount; i++) {
        Step x = gSlots[a].steps[i], y = gSlots[b].steps[i];
        EXPECT_STREQ(x.text, y.text) << "step " << i + 1;
        EXPECT_STREQ(x.comment, y.comment) << "step " << i + 1;
        // x and y are copies, so clearing pointers here leaves the slots' own texts alone. The
        // texts were compared above by content; their addresses differ between slots and would
        // make memcmp fail.
        x.text = y.text = x.comment = y.comment = nullptr;
        EXPECT_EQ(memcmp(&x, &y, sizeof(Step)), 0) << "step " << i + 1 << " " << x.action;
    }
}

class PackTest : public testing::Test {
protected:
    void SetUp() override {
        // Slots outlive the fixture object, so steps left by an earlier test would otherwise be
        // seen here.
        for (int i = 0; i < kSlotCount; i++) FreeSlot(i);
        dir_ = MakeTempDir("pack");
    }
    void TearDown() override {
        // Runs after a failed ASSERT in the test body too, so an aborted test still gives up its
        // steps.
        for (int i = 0; i < kSlotCount; i++) FreeSlot(i);
    }
    std::string dir_;
};

}  // namespace

TEST_F(PackTest, ExamplesLoadTheSameFromTextResourceAndTrailer) {
    const char* examples[] = {"hello.xml", "files.xml", "windows.xml"};
    for (const char* example : examples) {
        std::string script = std::string(RUNNER_SOURCE_DIR) + "\\examples\\" + example;
        std::string resource = dir_ + "\\resource_" + example + ".exe";
        std::string trailer = dir_ + "\\trailer_" + example + ".exe";
        ProgramResult packed = RunProgram(Pack(Quote(script) + " -o " + Quote(resource)), dir_);
        ASSERT_EQ(packed.exitCode, 0u) << packed.output;
        EXPECT_NE(packed.output.find("resource 9002"), std::string::npos) << packed.output;
        ProgramResult trailed = RunProgram(Pack(Quote(script) + " -o " + Quote(trailer) + " --trailer"), dir_);
        ASSERT_EQ(trailed.exitCode, 0u) << trailed.output;

        ASSERT_GT(LoadScriptFile(script.c_str(), 0), 1) << example;
        ASSERT_GT(LoadScriptFile(resource.c_str(), 1), 1) << example;
        ASSERT_GT(LoadScriptFile(trailer.c_str(), 2), 1) << example;
        ExpectSameSteps(0, 1);
        ExpectSameSteps(0, 2);
        // The trailer form carries no resource 9002.
        char probe[8];
        EXPECT_EQ(LoadResourceData(trailer.c_str(), kScriptResourceId, nullptr, probe, 4), 0);
        for (int i = 0; i < 3; i++) FreeSlot(i);
    }
}

TEST_F(PackTest, RefusesScriptsThatWouldNotLoad) {
    struct Case {
        std::string script;
        const char* reason;
    } cases[] = {
        {ScriptText({"<action>Comment</action>", "<action></action>"}), "Empty <action> tag in step #2"},
        {ScriptText({"<action>Comment</action>", "<action>Fly to the Moon</action>"}),
         "step 2: unknown action \"Fly to the Moon\""},
        {"just text", "does not appear to contain Zavik actions"},
        {"<Zavik></Zavik>", "no steps"},
    };
    for (const Case& c : cases) {
        // All cases reuse bad.xml and bad.exe, so a runner written by one case also fails the file
        // check of the cases after it.
        std::string script = WriteScript(dir_, "bad.xml", c.script);
        std::string out = dir_ + "\\bad.exe";
        ProgramResult result = RunProgram(Pack(Quote(script) + " -o " + Quote(out)), dir_);
        EXPECT_EQ(result.exitCode, 1u) << result.output;
        EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
        EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES) << "no runner is written";
    }
    // Without -o the answer is the usage text and code 2, even though this test never creates the
    // script: the arguments are judged before the file.
    ProgramResult usage = RunProgram(Pack("only-a-script.xml"), dir_);
    EXPECT_EQ(usage.exitCode, 2u);
    EXPECT_NE(usage.output.find("usage:"), std::string::npos);
    std::string script = WriteScript(dir_, "good.xml", ScriptText({"<action>Comment</action>"}));
    ProgramResult noRunner = RunProgram(Pack(Quote(script) + " -o x.exe --runner " + Quote(dir_ + "\\none.exe")), dir_);
    EXPECT_EQ(noRunner.exitCode, 1u);
    EXPECT_NE(noRunner.output.find("cannot copy"), std::string::npos) << noRunner.output;
}

TEST_F(PackTest, EmbeddedFilesBecomeNumberedResources) {
    std::string script = WriteScript(dir_, "embed.xml", ScriptText({"<action>Comment</action>"}));
    std::string first = dir_ + "\\first.bin", second = dir_ + "\\second.txt";
    // The length is given because the data starts with a zero byte: 3 control bytes, 8 for "
    // binary " and the last 0xFF make 12.
    std::string firstData("\x00\x01\x02 binary \xFF", 12);
    WriteFileText(first, firstData);
    WriteFileText(second, "second file");
    std::string out = dir_ + "\\embedded.exe";
    ProgramResult result = RunProgram(
        Pack(Quote(script) + " -o " + Quote(out) + " --embed " + Quote(first) + " --embed " + Quote(second)), dir_);
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_NE(result.output.find("first.bin as resource 1"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("second.txt as resource 2"), std::string::npos) << result.output;
    char buffer[64] = {};
    EXPECT_EQ(LoadResourceData(out.c_str(), 1, nullptr, buffer, sizeof(buffer) - 1), 12);
    EXPECT_EQ(std::string(buffer, 12), firstData);
    EXPECT_EQ(LoadResourceData(out.c_str(), 2, nullptr, buffer, sizeof(buffer) - 1), 11);
    // Byte 11 still held 0xFF from the first file, so this matches only if the loader puts a zero
    // behind the 11 bytes it read.
    EXPECT_STREQ(buffer, "second file");
    // The catalog stays in the stand-alone runner.
    EXPECT_GT(LoadResourceData(out.c_str(), kCatalogResourceId, nullptr, buffer, 4), 0);
}

TEST_F(PackTest, StandAloneRunnerRunsItsOwnScript) {
    RunnerSetup setup;
    setup.productKey = UniqueProductKey("standalone");
    for (bool trailer : {false, true}) {
        // Each pass gets its own runner folder, because the last run of a pass replaces runner.exe
        // in it.
        std::string runnerDir = PrepareRunner(setup, trailer ? "standalone_trailer" : "standalone");
        std::string script = WriteScript(
            dir_, "own.xml",
            ScriptText({"<action>Write to Log</action><text>stand-alone step one</text>",
                        "<action>Write to Log</action><text>stand-alone step two</text>"}));
        std::string packed = dir_ + "\\packed.exe";
        ProgramResult result = RunProgram(
            Pack(Quote(script) + " -o " + Quote(packed) + " --runner " + Quote(runnerDir + "\\runner.exe") +
                 (trailer ? " --trailer" : "")),
            dir_);
        ASSERT_EQ(result.exitCode, 0u) << result.output;
        // The plain runner given the packed file or the text with "-r", then the packed runner
        // started without "-r": the same two steps run each time.
        const std::string runs[] = {"-r " + Quote(packed), "-r " + Quote(script), ""};
        // The empty entry must come last: it overwrites the plain runner that the two "-r" runs
        // need.
        for (const std::string& arguments : runs) {
            if (arguments.empty())
                ASSERT_TRUE(CopyFileA(packed.c_str(), (runnerDir + "\\runner.exe").c_str(), FALSE));
            // An old log holds the same two lines and would let a run that did nothing pass.
            DeleteFileA((runnerDir + "\\runnerLog.txt").c_str());
            RunnerResult run = FinishRunner(StartRunner(runnerDir, arguments), runnerDir, 30000);
            std::vector<std::string> lines = SplitLines(run.log);
            int one = FindLine(lines, "*stand-alone step one*");
            EXPECT_GE(one, 0) << arguments << "\n" << run.log;
            // The search starts behind step one, so the right lines in the wrong order fail.
            EXPECT_GT(FindLine(lines, "*stand-alone step two*", one + 1), one) << arguments << "\n" << run.log;
        }
    }
    DeleteProductKey(setup.productKey);
}
