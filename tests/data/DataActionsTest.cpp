// Category 12 in process: the dispatch by action name, the operands each text operation takes
// from the step, what it stores, the step accessors of data steps, and the ciphers across runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"
#include "vars/FunctionLibrary.h"
#include "vars/UserVariables.h"

namespace {

using std::string;

// One data step as a test writes it, filled by position, so reaching a later field means giving
// the ones before it, empty if need be. The last two defaults send the result to the user variable
// `out`, which is why most cases name no output and then read Stored("out").
struct DataStep {
    const char* action;
    string text;
    const char* options = "";
    const char* value1 = "";
    const char* value2 = "";
    const char* value3 = "";
    const char* output = "Variable";
    const char* outputOption = "%out";
};

// Fills the four fields that the TestStep built in RunSteps does not carry. It has to run after
// FillSlot, because it writes into the step records that call created.
void SetFields(Step& s, const DataStep& d) {
    CopyText(s.value2, sizeof(s.value2), d.value2);
    CopyText(s.value3, sizeof(s.value3), d.value3);
    CopyText(s.output, sizeof(s.output), d.output);
    CopyText(s.output_option, sizeof(s.output_option), d.outputOption);
}

// Gives the tests a way to run steps through RunDataAction directly, without a run thread or a
// window, and to read back what they stored in the registry. The fixture works at log level 1,
// which the test of the missing-output warning relies on to find its line in the log.
class DataActions : public ::testing::Test {
protected:
    DataActions() : fixture_("data", 1) {}
    // Runs once per test, so run state set by one RunStep call is still there for the next call in
    // the same test, but not for the next test.
    void SetUp() override {
        gRun.perRun = PerRunState();
        gRun.currentSlot = 0;
        gRun.currentStep = 0;
        StepErrorText[0] = 0;
    }
    // Runs the steps as slot 0 one after another; returns the last handler's result.
    static int RunSteps(const std::vector<DataStep>& steps) {
        // The texts are passed as pointers into `steps`, which outlives the whole call. The 12 is
        // the category, and it comes back as the value of {step[1].category} in the accessor test.
        std::vector<TestStep> tests;
        for (const DataStep& d : steps) tests.push_back(TestStep{d.action, 12, d.text.c_str(), 0, d.options, d.value1});
        FillSlot(tests);
        // All steps are completed before the first one runs, so a step can refer to the fields of
        // any other step in the list.
        for (size_t i = 0; i < steps.size(); i++) SetFields(gSlots[0].steps[i], steps[i]);
        int result = 0;
        for (int i = 0; i < (int)steps.size(); i++) {
            gRun.currentStep = i;
            // Cleared before each step, so after the call StepErrorText belongs to the last step
            // alone and an earlier failure cannot be mistaken for it.
            StepErrorText[0] = 0;
            result = RunDataAction(0, i);
        }
        return result;
    }
    // The step is always index 0 of slot 0. Tests that need several steps loaded together call
    // RunSteps instead.
    static int RunStep(const DataStep& d) { return RunSteps({d}); }
    // The stored value with every byte (a text value's terminator left off); "<missing>" when none.
    static string Stored(const char* name) {
        int size = RegistryAccess(kRegExists, 0, nullptr, 0, "SOFTWARE\\Zavik\\UserVariables\\%s", name);
        // A size of zero covers both an empty value and an absent one. The registry type left by
        // the query tells them apart: a nonzero type means that the value exists and is empty.
        if (size <= 0) return gLastRegistryType ? "" : "<missing>";
        string buffer((size_t)size * 2 + 16, '\0');
        int got = RegistryAccess(kRegRead, 0, &buffer[0], (DWORD)buffer.size(), "SOFTWARE\\Zavik\\UserVariables\\%s",
                                 name);
        if (got <= 0) return "<unreadable>";
        // The buffer was made larger than the reported size, so it is cut to the count actually
        // read. Zero bytes inside the value are kept because the length never comes from a
        // terminator.
        buffer.resize((size_t)got);
        // Only REG_SZ loses a byte, and only one. Values of another type are returned whole, so a
        // trailing zero that is part of the data still counts in a comparison.
        if (gLastRegistryType == REG_SZ && !buffer.empty() && buffer.back() == 0) buffer.pop_back();
        return buffer;
    }
    EngineFixture fixture_;
};

// Table of single steps, each with the text expected in `out`. Positions count from 1 and 0 means
// not found: "Find" of "b" in "abcb" from position 3 gives 4. "Mid String" takes the length in
// value1 and the start in value2, so 3 and 2 on "abcdef" give "bcd". Clock ticks are milliseconds:
// 3723000 is 3600 + 120 + 3 seconds, hence 1:02:03. The last row shows that an unknown action name
// stores its text unchanged and still succeeds.
TEST_F(DataActions, TextOperationsTakeTheirOperandsFromTheStep) {
    struct Case {
        DataStep step;
        string expected;
    };
    const Case cases[] = {
        {{"Mid String", "abcdef", "", "3", "2"}, "bcd"},
        {{"Mid String", "abcdef", "", "3", "0"}, "abc"},
        {{"Mid String", "abcdef", "", "3", "9"}, ""},  // a start beyond the end gives nothing
        {{"Get Sub String", "a,b,c", "", ",", "2"}, "b"},
        {{"Get Sub String", "a,b,c", "", ",", "5"}, ""},
        {{"Find", "abcb", "", "B"}, "2"},
        {{"Find", "abcb", " SENSITIVE", "B"}, "0"},
        {{"Find", "abcb", "", "b", "3"}, "4"},
        {{"Find", "abcb", "", "zz"}, "0"},
        {{"Find", "a{\\00}b", "BINARY", "{\\00}b"}, "2"},
        {{"Count Items", "a-a-A", "", "a"}, "3"},
        {{"Count Items", "a-a-A", "CASE SENSITIVE", "a"}, "2"},
        {{"Get Length", "a{\\00}b"}, "3"},
        {{"Chop", "a.b.c", "Chop After", "."}, "a.b."},
        {{"Chop", "a.b.c", "Chop After and Including", "."}, "a"},
        {{"Insert", "abc", "", "2", "XY"}, "aXYbc"},
        {{"Replace", "aXbxc", "", "x", "-"}, "a-b-c"},
        {{"Replace", "aXbxc", "FIRST", "x", "-"}, "a-bxc"},
        {{"Replace", "aXbxc", "CASE SENSITIVE", "x", "-"}, "aXb-c"},
        {{"Replace", "a,b", "", ",", "{\\00}"}, "a{\\00}b"},  // zero bytes stored as escapes
        {{"Sort", "pear,apple,fig", "", ","}, "apple,fig,pear"},
        {{"Binary Data", "A{\\00}B", "Len"}, "3"},
        {{"Binary Data", "A{\\00}B", "Convert HEX"}, "410042"},
        {{"Binary Data", "A{\\00}B", "Convert {\\"}, "A{\\00}B"},
        {{"Contains", "", "Only", "abc"}, "1"},
        {{"Contains", "Hello", "", "ll"}, "3"},
        {{"Find Text", "one two three", "", "TWO"}, "two three"},
        {{"Change Case", "Hello", "UPPER"}, "HELLO"},
        {{"Trim", "--x--", "", "-", "Front and End"}, "x"},
        {{"Pad Text", "7", "Front", "3", "0"}, "007"},
        {{"Pad Text", "7", "Front", "3", ""}, "7"},
        {{"Left Text String", "abcdef", "", "2"}, "ab"},
        {{"Right Text String", "abcdef", "", "2"}, "ef"},
        {{"Format Number", "42", "", "%05d"}, "00042"},
        {{"Format Number", "1/3", "", "%.2f"}, "0.33"},
        {{"Format Number", "255", "", "%x"}, "ff"},
        {{"Format Number", "ff", "", "%hx"}, "255"},
        {{"Format Number", "ff", "", "0x%h"}, "255"},
        {{"Format Number", "1234.5", "", "#,##0.00"}, "1,234.50"},
        {{"Format Number", "word", "", "[%s]"}, "[word]"},
        {{"Clock Ticks to Text", "3723000"}, "1:02:03"},
        {{"Something Else", "kept as it is"}, "kept as it is"},
    };
    for (const Case& c : cases) {
        // Without the delete, a step that stored nothing could pass on the value of the row before
        // it, as with the two neighbouring rows that both expect "255". It also separates a stored
        // empty text from "<missing>" in the rows that expect "".
        RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\UserVariables\\out");
        EXPECT_EQ(RunStep(c.step), 1) << c.step.action << " [" << c.step.text << "] " << StepErrorText;
        EXPECT_EQ(Stored("out"), c.expected) << c.step.action << " [" << c.step.text << "] " << c.step.options;
    }
}

TEST_F(DataActions, FormatsAreTakenAsWrittenAndCheckedBeforeUse) {
    // Gives %d a value that would spoil the format if value1 were expanded.
    ASSERT_EQ(WriteUserVariable("d", "oops"), 1);
    // value1 of a format action is not expanded: "%d" is a conversion, not the variable d.
    EXPECT_EQ(RunStep({"Format Number", "7", "", "%d"}), 1);
    EXPECT_EQ(Stored("out"), "7");
    // Each of these asks printf for more than the single value on offer, or for something other
    // than printing: %n writes to memory and * takes its width from an extra argument.
    const char* refused[] = {"%d%d", "%d %n", "%*d", "%s%s%s%s"};
    for (const char* format : refused) {
        // A known value is put back each time, so the last check shows that a refused format
        // leaves the output variable untouched.
        ASSERT_EQ(WriteUserVariable("out", "before"), 1);
        EXPECT_EQ(RunStep({"Format Number", "7", "", format}), 0) << format;
        EXPECT_NE(strstr(StepErrorText, "not usable"), nullptr) << StepErrorText;
        EXPECT_EQ(Stored("out"), "before") << format;
    }
}

TEST_F(DataActions, NumbersDatesAndTimes) {
    char words[1024];
    // The expected words come from the same library function, so this checks that the comma in
    // "1,234" is ignored and the result stored, not the wording itself.
    NumberToWords("1234", words, sizeof(words));
    EXPECT_EQ(RunStep({"Number to Words", "1,234"}), 1);
    EXPECT_EQ(Stored("out"), words);
    // An empty format groups the digits with the user's thousands separator.
    const char sep = LocaleThousandsSeparator();
    EXPECT_EQ(RunStep({"Format Number", "1234567"}), 1);
    EXPECT_EQ(Stored("out"), string("1") + sep + "234" + sep + "567");
    // Both limits are inclusive: the text gives the lower one and value1 the upper one.
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(RunStep({"Random Number", "5", "", "7"}), 1);
        int n = TextToInt(Stored("out").c_str());
        EXPECT_TRUE(n >= 5 && n <= 7) << n;
    }

    // Dates are written in the user's short format, both as operands and as expected results, so
    // the cases hold under any regional setting.
    auto date = [](int y, int m, int d) {
        SYSTEMTIME t = {};
        t.wYear = (WORD)y, t.wMonth = (WORD)m, t.wDay = (WORD)d;
        char text[64];
        GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, text, sizeof(text));
        return string(text);
    };
    auto time = [](int h, int m, int s, DWORD flags) {
        SYSTEMTIME t = {};
        t.wYear = 2024, t.wMonth = 1, t.wDay = 1, t.wHour = (WORD)h, t.wMinute = (WORD)m, t.wSecond = (WORD)s;
        char text[64];
        GetTimeFormatA(LOCALE_USER_DEFAULT, LOCALE_NOUSEROVERRIDE | flags, &t, nullptr, text, sizeof(text));
        return string(text);
    };
    string newYear = date(2024, 1, 1);
    struct Case {
        DataStep step;
        string expected;
        int code;
    };
    // `code` is the handler's result. A positive difference is returned as well as stored: 1
    // January to 1 March 2024 is 31 + 29 = 60 days. A negative one returns 1 and keeps its sign
    // only in the stored text. Adding a month to 31 January stops at 29 February, the last day of
    // that month.
    const Case cases[] = {
        {{"Date Add", date(2023, 12, 31), "", "", "days", "1"}, newYear, 1},
        {{"Date Add", date(2024, 1, 31), "", "", "months", "1"}, date(2024, 2, 29), 1},
        {{"Date Add", newYear, "Subtract", "", "years", "1"}, date(2023, 1, 1), 1},
        {{"Date Difference", newYear, "", date(2024, 3, 1).c_str(), "days"}, "60", 60},
        {{"Date Difference", date(2024, 3, 1), "", newYear.c_str(), "days"}, "-60", 1},
        {{"Time Add", time(10, 30, 15, 0), "", "", "hours", "1"}, time(11, 30, 15, TIME_NOSECONDS), 1},
        {{"Time Add", "14:30", "", "", "minutes", "45"},
         time(15, 15, 0, TIME_NOSECONDS | TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER), 1},
        {{"Time Difference", "10:00:00", "", "10:30:00", "minutes"}, "30", 30},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunStep(c.step), c.code) << c.step.action << " " << c.step.text;
        EXPECT_EQ(Stored("out"), c.expected) << c.step.action << " " << c.step.text << " " << c.step.value3;
    }
    SYSTEMTIME monday = {};
    monday.wYear = 2024, monday.wMonth = 1, monday.wDay = 1;
    char weekday[64];
    // Windows works out the day name from the date itself, so wDayOfWeek can stay zero. The name
    // comes in the user's language, like the one the step stores.
    GetDateFormatA(LOCALE_USER_DEFAULT, 0, &monday, "dddd", weekday, sizeof(weekday));
    EXPECT_EQ(RunStep({"Get Weekday", newYear}), 1);
    EXPECT_EQ(Stored("out"), weekday);
}

TEST_F(DataActions, CiphersRoundTripThroughStoredVariables) {
    // Each method: encrypt into one variable, then decrypt it with fresh steps (as a later run
    // would, with nothing but the stored value and the key).
    const char* methods[] = {"ASCII", "Bit", "XOR"};
    const string plain = "Pay 100 to kim@example.com";
    for (const char* method : methods) {
        EXPECT_EQ(RunStep({"Encrypt Text", plain, method, "kim", "", "", "Variable", "%secret"}), 1) << method;
        string secret = Stored("secret");
        // Catches a method that is not recognised and passes the text through, which the round
        // trip alone would not notice.
        EXPECT_NE(secret, plain) << method;
        ClearSlot();
        EXPECT_EQ(RunStep({"Decrypt Text", "%secret", method, "kim", "", "", "Variable", "%back"}), 1) << method;
        EXPECT_EQ(Stored("back"), plain) << method;
    }
    // XOR turns "kim" under the key "kim" into three zero bytes: they survive the store.
    EXPECT_EQ(RunStep({"Encrypt Text", "kimono", "XOR", "kim", "", "", "Variable", "%secret"}), 1);
    EXPECT_EQ(Stored("secret").substr(0, 3), string(3, '\0'));
    EXPECT_EQ(RunStep({"Decrypt Text", "%secret", "XOR", "kim", "", "", "Variable", "%back"}), 1);
    EXPECT_EQ(Stored("back"), "kimono");
    // Nothing to encrypt with, or no method: the step fails and stores nothing.
    ASSERT_EQ(WriteUserVariable("out", "before"), 1);
    EXPECT_EQ(RunStep({"Encrypt Text", "text", "XOR", ""}), 0);
    EXPECT_NE(StepErrorText[0], 0);
    EXPECT_EQ(RunStep({"Encrypt Text", "", "XOR", "key"}), 0);
    EXPECT_EQ(RunStep({"Encrypt Text", "text", "", "key"}), 0);
    // The message is that of the step just run, the one without a method, and it has to name the
    // methods that can be chosen.
    EXPECT_NE(strstr(StepErrorText, "ASCII"), nullptr) << StepErrorText;
    EXPECT_EQ(RunStep({"Decrypt Text", "%nosuchvariable", "XOR", "key"}), 0);
    // One check covers all four failed steps, since each of them would have written to the default
    // output `out`.
    EXPECT_EQ(Stored("out"), "before");
}

TEST_F(DataActions, LargeTextsAndAccessors) {
    string big;
    for (int i = 0; i < 40000; i++) big += "line,";
    EXPECT_EQ(RunStep({"Get Length", big}), 1);
    EXPECT_EQ(Stored("out"), std::to_string(big.size()));
    EXPECT_EQ(RunStep({"Replace", big, "", ",", ";;"}), 1);
    string replaced = Stored("out");
    // 40000 commas each grow by one character, so 200000 becomes 240000.
    EXPECT_EQ(replaced.size(), big.size() + 40000);
    EXPECT_EQ(replaced.substr(0, 12), "line;;line;;");
    EXPECT_EQ(RunStep({"Count Items", big, "", "line"}), 1);
    EXPECT_EQ(Stored("out"), "40000");
    EXPECT_EQ(RunStep({"Find", big + "end", "", "END"}), 1);
    // The match begins right after the 200000 characters of `big`, at position 200001 counted from
    // 1.
    EXPECT_EQ(Stored("out"), std::to_string(big.size() + 1));

    // The step accessors read the fields of a data step.
    std::vector<DataStep> steps = {
        {"Mid String", "abcdef", "Some Option", "3", "2", "x"},
        {"Find Text", "{step[1].action}|{step[1].category}|{step[1].value1}|{step[1].value2}|{step[1].options}|{step[1].output}", "", "|"},
    };
    EXPECT_EQ(RunSteps(steps), 1);
    // Steps are numbered from 1 in the accessors, so step[1] is the "Mid String" step. "Find Text"
    // returns the text from the first bar onwards, which is why the action name in front of it is
    // missing here.
    EXPECT_EQ(Stored("out"), "|12|3|2|Some Option|Variable");
}

TEST_F(DataActions, WithoutAnOutputTheStepWarnsAndSucceeds) {
    // The six empty strings run through to the output fields, overriding their defaults. A missing
    // output is only a warning, so the result is still 1.
    EXPECT_EQ(RunStep({"Get Length", "abc", "", "", "", "", "", ""}), 1);
    string log = fixture_.LogText();
    EXPECT_NE(log.find("    WARNING: No \"Save Output\" option chosen!  Function will have no effect"), string::npos)
        << log;
}

// The dispatch sends the database actions to the ODBC handler: with no data source named, the
// query actions fail with the driver manager's reason, and listing the data sources works.
TEST_F(DataActions, DatabaseActionsReachTheDatabaseHandler) {
    const char* queries[] = {"Execute SQL Query", "Get Columns", "Get Tables"};
    for (const char* action : queries) {
        EXPECT_EQ(RunStep({action, "SELECT 1"}), 0) << action;
        EXPECT_NE(strstr(StepErrorText, "Data source name not found"), nullptr) << action << ": " << StepErrorText;
    }
    // Only the result is checked, because the list of data sources depends on the machine.
    EXPECT_EQ(RunStep({"Get Data Sources", ""}), 1);
}

}  // namespace
