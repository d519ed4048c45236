// End to end: a runner killed (TerminateProcess) in the middle of a loop that writes a user
// variable, two settings (Set Step Delay: the slot's and the global inter-step delay), a file
// through Write/Create File with "Erase", and its run log leaves each of them complete: the old
// content or the new one, never cut or empty. User variables take the variable cache's direct
// write; settings go through the settings store's own write.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

constexpr size_t kFill = 3000;

// One pass's value: its number, kFill letters, an end mark. Complete when it has all three.
bool IsCompleteValue(const std::string& value) {
    size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') digits++;
    if (!digits || value.size() != digits + kFill + 4) return false;
    return value.compare(digits, kFill, std::string(kFill, 'x')) == 0 && value.compare(digits + kFill, 4, "|end") == 0;
}

}  // namespace

TEST(KillEndToEnd, KilledWhileWritingLeavesOldOrNewContent) {
    // Kill moments spread over the writes of a pass (a pass takes a few milliseconds).
    for (DWORD delay : {0u, 37u, 111u, 263u}) {
        std::string dir = MakeTempDir("e2ekill");
        std::string file = dir + "\\data.txt";
        RunnerProcess runner = StartScript(
            "e2e_kill", 1,
            {StepXml("Start 'For' Loop", "<text>1000000</text><output value=\"i\">Variable</output>"),
             StepXml("Set Variable", "<text>%i" + std::string(kFill, 'x') + "|end</text><output value=\"big\">Variable</output>"),
             // "0 <value>": the delay reads as 0, the setting holds the whole text.
             StepXml("Set Step Delay", "<timeout>0 %big</timeout><options>Global</options>"),
             StepXml("Write/Create File", "<value1>" + file + "</value1><text>%big</text><options>Erase</options>"),
             StepXml("NEXT LOOP")});
        ASSERT_TRUE(WaitForLogLine(runner.dir, "*Loop 20 of *", 30000)) << "delay " << delay;
        Sleep(delay);
        ASSERT_TRUE(TerminateProcess(runner.process, 9));
        WaitForSingleObject(runner.process, 5000);

        std::string content = ReadFileText(file);
        EXPECT_TRUE(IsCompleteValue(content)) << "delay " << delay << ": file of " << content.size() << " bytes";
        ScriptRun state;
        state.key = "ZavikTest_e2e_kill_" + std::to_string(GetCurrentProcessId());  // as StartScript named it
        std::string big = Variable(state, "big");
        EXPECT_TRUE(IsCompleteValue(big)) << "delay " << delay << ": variable of " << big.size() << " bytes";
        for (const char* setting : {"InterStepDelay-0", "InterStepDelay"}) {
            std::string value = GetProductSettingText(state.key, setting);
            EXPECT_TRUE(value.compare(0, 2, "0 ") == 0 && IsCompleteValue(value.substr(2)))
                << "delay " << delay << ": " << setting << " of " << value.size() << " bytes";
        }
        std::string log = ReadFileText(runner.dir + "\\runnerLog.txt");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '\n') << "the log's last line is complete";
        DeleteProductKey(state.key);
    }
}
