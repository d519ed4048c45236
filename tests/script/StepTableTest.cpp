// The step table: records made from packed steps hold exactly what was packed, stay where they
// are, and follow inserts; the run state is reset without making records.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "script/ScriptLoader.h"
#include "script/Step.h"
#include "text/TextToolkit.h"

namespace {

// A record whose bytes are runs of noise and zeros of every length (gaps of 1..9 zero bytes
// included, which the packer keeps inside a run or splits at), with heap texts.
Step NoisyStep(uint32_t variant, size_t textSize, size_t commentSize) {
    Step step;
    memset(&step, 0, sizeof(step));
    uint8_t* bytes = (uint8_t*)&step;
    uint32_t state = variant * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (size_t i = 0; i < sizeof(step);) {
        size_t run = next() % 40, gap = next() % 10;
        for (size_t j = 0; j < run && i < sizeof(step); j++, i++) bytes[i] = (uint8_t)(next() | 1);
        i += gap;
    }
    step.text = step.comment = nullptr;
    if (textSize) {
        step.text = AllocText(textSize);
        for (size_t i = 0; i + 1 < textSize; i++) step.text[i] = (char)('a' + next() % 26);
        // A text cut short keeps its old bytes behind the terminator, as a rewrite leaves it.
        if (textSize > 10) step.text[textSize / 2] = 0;
    }
    if (commentSize) {
        step.comment = AllocText(commentSize);
        CopyText(step.comment, commentSize, "a comment");
    }
    return step;
}

void FreeTexts(Step& step) {
    FreeBuffer(step.text);
    FreeBuffer(step.comment);
}

// Same record bytes (texts apart), same text buffers byte for byte.
void ExpectSame(const Step& a, const Step& b, int index) {
    Step x = a, y = b;
    x.text = x.comment = y.text = y.comment = nullptr;
    EXPECT_EQ(0, memcmp(&x, &y, sizeof(x))) << "record " << index;
    for (auto field : {&Step::text, &Step::comment}) {
        const char* p = a.*field;
        const char* q = b.*field;
        ASSERT_EQ(p == nullptr, q == nullptr) << "record " << index;
        if (!p) continue;
        ASSERT_EQ(BufferSize(p), BufferSize(q)) << "record " << index;
        EXPECT_EQ(0, memcmp(p, q, BufferSize(p))) << "record " << index;
    }
}

}  // namespace

TEST(StepTable, RecordsHoldExactlyWhatWasPacked) {
    struct Case {
        size_t text, comment;
    } cases[] = {{0, 0}, {1, 0}, {5, 4096}, {4096, 17}, {300000, 0} /* a block of its own */, {70, 70}};
    StepTable table = {};
    std::vector<Step> originals;
    for (int round = 0; round < 50; round++)
        for (const Case& c : cases) {
            originals.push_back(NoisyStep((uint32_t)originals.size(), c.text, c.comment));
            ASSERT_TRUE(table.Append(originals.back()));
        }
    ASSERT_EQ((int)originals.size(), table.Count());
    for (int i = (int)originals.size() - 1; i >= 0; i--) ExpectSame(originals[(size_t)i], table[i], i);

    // A record is made once: later look-ups give the same record, with what was written to it.
    Step& first = table[3];
    first.run_attempts = 7;
    CopyText(first.action, sizeof(first.action), "changed");
    EXPECT_EQ(&first, &table[3]);
    EXPECT_EQ(7, table[3].run_attempts);
    EXPECT_STREQ("changed", table[3].action);

    for (Step& s : originals) FreeTexts(s);
    table.Free();
    EXPECT_FALSE(table);
    EXPECT_EQ(0, table.Count());
}

TEST(StepTable, InsertsKeepRecordsAndRunStateResetsOnlyMadeRecords) {
    StepTable table = {};
    for (int i = 0; i < 6; i++) {
        Step s = {};
        FormatText(s.action, sizeof(s.action), "step %d", i);
        s.run_result = kResultSuccess;  // as packed: a step that never ran keeps it
        ASSERT_TRUE(table.Append(s));
    }
    Step& four = table[4];
    four.run_attempts = 3;
    // Steps 4 and 5 go before step 1.
    table.Rotate(1, 4, 6);
    const char* expected[] = {"step 0", "step 4", "step 5", "step 1", "step 2", "step 3"};
    for (int i = 0; i < 6; i++) EXPECT_STREQ(expected[i], table[i].action) << i;
    EXPECT_EQ(&four, &table[1]) << "a record does not move when steps are inserted";

    table.ResetRunState(6);
    EXPECT_EQ(0, four.run_attempts);
    EXPECT_EQ(kResultNone, four.run_result);
    table.Free();
}

TEST(StepTable, PeekReadsPackedStepsWithoutMakingRecords) {
    struct Case {
        size_t text, comment;
    } cases[] = {{0, 0}, {5, 0}, {0, 4096}, {300, 70}};
    StepTable table = {};
    std::vector<Step> originals;
    for (const Case& c : cases) {
        originals.push_back(NoisyStep((uint32_t)originals.size() + 7, c.text, c.comment));
        ASSERT_TRUE(table.Append(originals.back()));
    }
    char texts[64];
    for (int i = 0; i < (int)originals.size(); i++) {
        Step scratch;
        const Step& peeked = table.Peek(i, scratch, texts, sizeof(texts));
        EXPECT_EQ(&scratch, &peeked) << "step " << i << " is read from its packed form";
        Step x = originals[(size_t)i], y = peeked;
        x.text = x.comment = y.text = y.comment = nullptr;
        EXPECT_EQ(0, memcmp(&x, &y, sizeof(x))) << "record " << i;
        // Each text is cut to its half of the buffer (31 characters and the terminator).
        for (auto field : {&Step::text, &Step::comment}) {
            const char* original = originals[(size_t)i].*field;
            ASSERT_EQ(original == nullptr, peeked.*field == nullptr) << "record " << i;
            if (original) {
                EXPECT_EQ(std::string(original).substr(0, 31), peeked.*field) << "record " << i;
            }
        }
    }
    // Once made, the record itself is what Peek gives.
    Step& made = table[2];
    Step scratch;
    EXPECT_EQ(&made, &table.Peek(2, scratch, texts, sizeof(texts)));
    for (Step& s : originals) FreeTexts(s);
    table.Free();
}

// One scratch read over steps of different shapes, forwards and back: each read holds exactly its
// own step (nothing left over from the one before) with both texts whole.
TEST(StepTable, ReadDecodesEveryStepWholeIntoOneScratch) {
    struct Case {
        size_t text, comment;
    } cases[] = {{0, 0}, {5, 0}, {0, 4096}, {300, 70}, {20000, 1}, {1, 9000}};
    StepTable table = {};
    std::vector<Step> originals;
    for (const Case& c : cases) {
        originals.push_back(NoisyStep((uint32_t)originals.size() + 11, c.text, c.comment));
        ASSERT_TRUE(table.Append(originals.back()));
    }
    StepScratch scratch;
    std::vector<int> order;
    for (int i = 0; i < (int)originals.size(); i++) order.push_back(i);
    for (int i = (int)originals.size() - 1; i >= 0; i--) order.push_back(i);
    for (int i : order) {
        const Step& read = table.Read(i, scratch);
        EXPECT_EQ(&scratch.step, &read) << "step " << i << " is read from its packed form";
        Step x = originals[(size_t)i], y = read;
        x.text = x.comment = y.text = y.comment = nullptr;
        EXPECT_EQ(0, memcmp(&x, &y, sizeof(x))) << "record " << i;
        for (auto field : {&Step::text, &Step::comment}) {
            const char* original = originals[(size_t)i].*field;
            ASSERT_EQ(original == nullptr, read.*field == nullptr) << "record " << i;
            if (original) {
                EXPECT_STREQ(original, read.*field) << "record " << i;
            }
        }
    }
    // Once made, the record itself is what Read gives.
    Step& made = table[3];
    EXPECT_EQ(&made, &table.Read(3, scratch));
    for (Step& s : originals) FreeTexts(s);
    table.Free();
}

TEST(StepTable, PeekHeadReadsTheHeadAndTextOfPackedSteps) {
    struct Case {
        size_t text;   // 0: no text
        size_t room;   // text buffer of the reader
        bool cut;
    } cases[] = {{0, 16, false},  {1, 16, false},  {15, 16, false},  {16, 8, true},
                 {20, 11, false}, {20, 10, true},  {300, 16, true},  {300, 301, false}};
    StepTable table = {};
    std::vector<Step> originals;
    for (const Case& c : cases) {
        originals.push_back(NoisyStep((uint32_t)originals.size() + 31, c.text, 0));
        ASSERT_TRUE(table.Append(originals.back()));
    }
    for (int i = 0; i < (int)originals.size(); i++) {
        const Case& c = cases[i];
        const Step& original = originals[(size_t)i];
        Step scratch;
        memset(&scratch, 0xA5, sizeof(scratch));
        std::vector<char> text(c.room);
        bool cut = !c.cut;
        const Step& head = table.PeekHead(i, scratch, text.data(), text.size(), &cut);
        EXPECT_EQ(&scratch, &head) << "step " << i << " is read from its packed form";
        Step x = original, y = head;
        x.text = x.comment = y.text = y.comment = nullptr;
        EXPECT_EQ(0, memcmp(&x, &y, StepTable::kHeadBytes)) << "head of step " << i;
        EXPECT_EQ(0xA5, ((const uint8_t*)&head)[StepTable::kHeadBytes]) << "beyond the head of step " << i;
        EXPECT_EQ(c.cut, cut) << "step " << i;
        ASSERT_EQ(original.text == nullptr, head.text == nullptr) << "step " << i;
        if (original.text) {
            std::string whole(original.text, strnlen(original.text, BufferSize(original.text)));
            EXPECT_EQ(whole.substr(0, c.room - 1), head.text) << "step " << i;
        }
        EXPECT_EQ(nullptr, head.comment);
        // Without a text buffer only the head is read.
        EXPECT_EQ(nullptr, table.PeekHead(i, scratch, nullptr, 0, nullptr).text);
    }
    // A step with a record is read from it.
    Step& made = table[4];
    Step scratch;
    EXPECT_EQ(&made, &table.PeekHead(4, scratch, nullptr, 0, nullptr));
    for (Step& s : originals) FreeTexts(s);
    table.Free();
}

TEST(StepTable, TwoThreadsAskingForTheSameRecordGetTheSameOne) {
    StepTable table = {};
    const int kSteps = 2000;
    for (int i = 0; i < kSteps; i++) {
        Step s = NoisyStep((uint32_t)i, 64, 0);
        ASSERT_TRUE(table.Append(s));
        FreeTexts(s);
    }
    std::vector<Step*> seen[2] = {std::vector<Step*>(kSteps), std::vector<Step*>(kSteps)};
    std::thread other([&] {
        for (int i = 0; i < kSteps; i++) seen[1][(size_t)i] = &table[i];
    });
    for (int i = 0; i < kSteps; i++) seen[0][(size_t)i] = &table[i];
    other.join();
    EXPECT_EQ(seen[0], seen[1]);
    table.Free();
}

TEST(StepTable, ALoadedScriptKeepsItsStepsPacked) {
    // 20,000 short steps take far less than their records would (about 3.9 KB each).
    std::string script = "<Zavik>\r\n";
    for (int i = 0; i < 20000; i++) script += "<step><action>Comment</action><text>step " + std::to_string(i) + "</text></step>\r\n";
    script += "</Zavik>\r\n";
    FreeSlot(6);
    auto heapBytes = [] {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof(counters);
        K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
        return (size_t)counters.PagefileUsage;
    };
    size_t before = heapBytes();
    ASSERT_EQ(20000, ParseScriptText(script.c_str(), 6, -1));
    size_t after = heapBytes();
    EXPECT_LT(after - before, (size_t)20000 * 1024) << "at most 1 KB per short step";
    EXPECT_STREQ("step 19999", gSlots[6].steps[19999].text);
    EXPECT_STREQ("Comment", gSlots[6].steps[0].action);
    FreeSlot(6);
}

TEST(StepTable, ARecordLetGoComesBackWithItsRunStateAndAChangedOneStays) {
    // What a handler may have done to a step's record before the run moves on.
    struct Case {
        const char* what;
        void (*change)(Step&);
    } cases[] = {
        {"run state only", [](Step&) {}},
        {"action", [](Step& s) { CopyText(s.action, sizeof(s.action), "changed"); }},
        {"a value", [](Step& s) { CopyText(s.value3, sizeof(s.value3), "v"); }},
        {"text bytes", [](Step& s) { s.text[0] = s.text[0] == 'x' ? 'y' : 'x'; }},
        {"text grown", [](Step& s) { s.text = ResizeBuffer(s.text, BufferSize(s.text) + 100); }},
        {"comment dropped", [](Step& s) {
             FreeBuffer(s.comment);
             s.comment = nullptr;
         }},
        {"a byte behind the text's end", [](Step& s) { s.text[BufferSize(s.text) - 1] = 'z'; }},
    };
    StepTable table = {};
    std::vector<Step> expected;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        Step s = NoisyStep((uint32_t)i + 100, 64, 20);
        ASSERT_TRUE(table.Append(s));
        expected.push_back(s);
    }
    for (size_t i = 0; i < expected.size(); i++) {
        Step& record = table[(int)i];
        record.run_attempts = 2 + (int)i;
        record.run_result = kResultFailed;
        cases[i].change(record);
        // The record as it stands, texts copied: what the step must read after Release.
        Step& want = expected[i];
        FreeTexts(want);
        want = record;
        want.text = record.text ? AllocText(BufferSize(record.text)) : nullptr;
        want.comment = record.comment ? AllocText(BufferSize(record.comment)) : nullptr;
        if (want.text) memcpy(want.text, record.text, BufferSize(record.text));
        if (want.comment) memcpy(want.comment, record.comment, BufferSize(record.comment));
        table.Release((int)i);
    }
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        ExpectSame(expected[i], table[(int)i], (int)i);
    }
    // Released or not, a new run starts from a clean run state, also after steps are inserted.
    for (size_t i = 0; i < expected.size(); i++) table.Release((int)i);
    table.Rotate(0, 1, (int)expected.size());
    table.ResetRunState((int)expected.size());
    for (int i = 0; i < (int)expected.size(); i++) {
        EXPECT_EQ(0, table[i].run_attempts) << i;
        EXPECT_EQ(kResultNone, table[i].run_result) << i;
    }
    EXPECT_STREQ(expected[0].action, table[(int)expected.size() - 1].action);
    for (Step& s : expected) FreeTexts(s);
    table.Free();
}

TEST(StepTable, StepsRunAndLetGoTakeLittleMemory) {
    // Every step of a 20,000-step script gets its record and gives it up again, as a run does.
    std::string script = "<Zavik>\r\n";
    for (int i = 0; i < 20000; i++) script += "<step><action>Comment</action><text>step " + std::to_string(i) + "</text></step>\r\n";
    script += "</Zavik>\r\n";
    FreeSlot(6);
    auto heapBytes = [] {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof(counters);
        K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
        return (size_t)counters.PagefileUsage;
    };
    size_t before = heapBytes();
    ASSERT_EQ(20000, ParseScriptText(script.c_str(), 6, -1));
    for (int i = 0; i < 20000; i++) {
        Step& s = gSlots[6].steps[i];
        s.run_attempts++;
        s.run_result = kResultSuccess;
        gSlots[6].steps.Release(i);
    }
    size_t after = heapBytes();
    EXPECT_LT(after - before, (size_t)20000 * 1024) << "at most 1 KB per step that has run";
    EXPECT_STREQ("step 12345", gSlots[6].steps[12345].text);
    EXPECT_EQ(1, gSlots[6].steps[12345].run_attempts);
    EXPECT_EQ(kResultSuccess, gSlots[6].steps[19999].run_result);
    FreeSlot(6);
}
