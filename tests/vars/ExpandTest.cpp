// Expansion of step texts: the passes and their order, user and memory variables, flags,
// escapes, the nested form and the scrambler.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "TestSupport.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/UserVariables.h"
#include "vars/WindowsConstants.h"

namespace {

// Every test works under a product key of its own, so user variables never touch a real one.
class Expand : public ::testing::Test {
protected:
    // The product key name and the run state are globals shared with the code under test, so both
    // are set anew for each test. Memory variables live outside gRun.perRun and have to be freed
    // separately.
    void SetUp() override {
        key_ = UniqueProductKey("expand");
        CopyText(gUserRegistryKey, sizeof(gUserRegistryKey), key_.c_str());
        gRun.perRun = PerRunState();
        gRun.currentSlot = 0;
        gRun.currentStep = 0;
        FreeMemoryVariables();
    }
    // The key is deleted through the fixture's own copy of its name, and then the global name is
    // emptied so that it doesn't go on pointing at a deleted key.
    void TearDown() override {
        FreeMemoryVariables();
        gRun.perRun = PerRunState();
        DeleteProductKey(key_);
        gUserRegistryKey[0] = 0;
    }
    // The ASSERT leaves this helper alone, not the calling test, which carries on after a failed
    // write with the failure recorded.
    static void Set(const char* name, const char* value) { ASSERT_EQ(WriteUserVariable(name, value), 1) << name; }
    // The string is built from the reported length, so zero bytes in the result survive. It is
    // also a copy, which matters because the returned buffer is used again by the next expansion.
    static std::string Run(const char* text, int flags = 0) {
        int length = -1;
        char* result = ExpandVariables(text, flags, &length);
        return std::string(result, (size_t)length);
    }
    std::string key_;
};

struct Case {
    const char* text;
    const char* expected;
};

// The expected text is a plain C string, so it can't hold a zero byte; tests with such results
// compare them on their own.
void ExpectAll(const Case* cases, size_t count, int flags = 0) {
    for (size_t i = 0; i < count; i++) {
        int length = -1;
        char* result = ExpandVariables(cases[i].text, flags, &length);
        EXPECT_EQ(std::string(result, (size_t)length), cases[i].expected) << "text: " << cases[i].text;
    }
}

}  // namespace

// A null text expands to an empty one. With kExpandNone a variable, a byte escape and something
// like a formula all come through as written.
TEST_F(Expand, TextsWithoutMarkersAndTheNoExpansionFlag) {
    Set("a", "x");
    const Case cases[] = {{"", ""}, {"plain text, no markers", "plain text, no markers"}, {"50 percent", "50 percent"}};
    ExpectAll(cases, 3);
    EXPECT_EQ(Run(nullptr), "");
    EXPECT_EQ(Run("%a {\\41} =1+1", kExpandNone), "%a {\\41} =1+1");
}

// In "%%%a" the first two signs become one literal percent and the third starts the name, giving
// "%x". In "%%name" the variable exists, yet the name stays as text.
TEST_F(Expand, EscapedPercentNeverStartsAName) {
    Set("name", "N");
    Set("a", "x");
    const Case cases[] = {
        {"100%%", "100%"},
        {"%%name", "%name"},
        {"%%%a", "%x"},
        {"\xFF 100%% \x1E", "\xFF 100% \x1E"},  // bytes of the text are never taken for the escape
    };
    ExpectAll(cases, sizeof(cases) / sizeof(cases[0]));
}

// The longest name that exists wins, and the rest of the word is text: "%n2" finds n2, while "%n3"
// falls back to n and gives "2" followed by "3". A name that matches nothing stays, percent sign
// included.
TEST_F(Expand, UserVariablesTakeTheLongestExistingName) {
    Set("a", "x");
    Set("n", "2");
    Set("n2", "q");
    Set("e", "");
    Set("Mixed", "m");
    Set("caf\xE9", "c");
    const Case cases[] = {
        {"%a", "x"},
        {"%a%", "x%"},
        {"%abc", "xbc"},
        {"%zz", "%zz"},
        {"%n2", "q"},
        {"%n3", "23"},
        {"<%e>", "<>"},  // an empty value removes the name
        {"%MIXED and %mixed", "m and m"},
        {"%caf\xE9! %CAF\xC9!", "c! c!"},  // names outside ASCII ignore case as the registry does
        {"%a\\%n", "x\\2"},  // a backslash ends the name
        {"%", "%"},
        {"% a", "% a"},
    };
    ExpectAll(cases, sizeof(cases) / sizeof(cases[0]));
}

// "%list[%i]" first becomes "%list[3]" and is then looked up as one name. The plain variable
// "list" is set as well, so that a wrong order would show as "L[3]".
TEST_F(Expand, SubscriptsAreExpandedBeforeTheNamesThatHoldThem) {
    Set("i", "3");
    Set("list[3]", "third");
    Set("list", "L");
    const Case cases[] = {
        {"[%i]", "[3]"},
        {"%list[%i]", "third"},
        {"%list[%i] and %list", "third and L"},
        {"{step[%i].action}", "{step[3].action}"},
    };
    ExpectAll(cases, sizeof(cases) / sizeof(cases[0]), kExpandSinglePass);
}

// A value that contains "%b" is inserted as it is, which also stops two variables naming each
// other from looping. The parameter names are the exception, and there too the longer one wins:
// P10, not P1 followed by "0".
TEST_F(Expand, InsertedValuesAreNotExpandedAgainByTheSamePass) {
    Set("a", "%b");
    Set("b", "B");
    Set("s", "[%b]");
    Set("parameter1", "P1");
    Set("parameter10", "P10");
    Set("x", "<%parameter1 %PARAMETER10>");
    const Case cases[] = {
        {"%a", "%b"},
        {"[%s]", "[[%b]]"},
        // results of DLL calls are reached inside inserted values too
        {"%x", "<P1 P10>"},
        {"%parameter1", "P1"},
    };
    ExpectAll(cases, sizeof(cases) / sizeof(cases[0]));
}

// An environment variable needs a percent sign at both ends; a user variable takes none at its
// end, so "%unset_env_name%" keeps the last one. When a pair encloses no known name, its closing
// sign can still open the next: "%nothing here" stays and EXPAND_TEST_VAR is found after it.
TEST_F(Expand, EnvironmentVariablesWinOverUserVariables) {
    char path[32768];
    DWORD n = GetEnvironmentVariableA("PATH", path, sizeof(path));
    ASSERT_GT(n, 0u);
    Set("PATH", "mine");
    Set("unset_env_name", "user");
    ASSERT_TRUE(SetEnvironmentVariableA("EXPAND_TEST_VAR", "env value"));
    EXPECT_EQ(Run("%PATH%"), std::string(path, n));
    EXPECT_EQ(Run("<%EXPAND_TEST_VAR%>"), "<env value>");
    EXPECT_EQ(Run("%unset_env_name%"), "user%");
    EXPECT_EQ(Run("%nothing here%EXPAND_TEST_VAR%"), "%nothing hereenv value");
    // The environment belongs to the process, so the variable is removed before other tests run.
    SetEnvironmentVariableA("EXPAND_TEST_VAR", nullptr);
}

TEST_F(Expand, UserVariablesNeedASlotAndAreReadFreshEachTime) {
    Set("v", "one");
    EXPECT_EQ(Run("%v"), "one");
    Set("v", "two");  // as another process would: nothing is cached
    EXPECT_EQ(Run("%v"), "two");
    int length = 0;
    // The longer form takes the slot as its second argument. With -1 there is no slot, and the
    // name is left as text although the variable exists.
    EXPECT_STREQ(ExpandVariables("%v", -1, 0, 0, &length), "%v");
    ASSERT_EQ(DeleteUserVariable("v"), 1);
    EXPECT_EQ(Run("%v"), "%v");
}

// An escape is exactly two hexadecimal digits in either case, so "{\4}", "{\4G}" and "{\414}" stay
// as text. "{\00}" puts a zero byte in the middle, which is why the length is checked and the
// bytes are compared with memcmp.
TEST_F(Expand, HexadecimalEscapesMakeBytesWithTheirLength) {
    int length = 0;
    char* result = ExpandVariables("{\\41}{\\00}{\\42}", 0, &length);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(memcmp(result, "A\0B", 3), 0);
    EXPECT_EQ(Run("{\\41}{\\00}{\\42}", kExpandKeepBytes), "{\\41}{\\00}{\\42}");
    const Case cases[] = {{"{\\4a}{\\4B}", "JK"}, {"{\\4}{\\4G}{\\414}", "{\\4}{\\4G}{\\414}"}, {"x{\\7E}", "x~"}};
    ExpectAll(cases, sizeof(cases) / sizeof(cases[0]));
}

// The letter may be in either case, several escapes may share one pair of braces, and an unknown
// letter leaves the whole group as written.
TEST_F(Expand, EscapeSequences) {
    const Case cases[] = {
        {"a{\\r\\n}b", "a\r\nb"}, {"a{\\n}b{\\t}c", "a\nb\tc"}, {"{\\R}", "\r"}, {"{\\x}", "{\\x}"},
    };
    ExpectAll(cases, sizeof(cases) / sizeof(cases[0]));
}

// User and memory variables are both replaced, while {TODAY}, the line break escape and the
// formula wait for a full expansion.
TEST_F(Expand, SinglePassSkipsEscapesAndFormulasButNotVariables) {
    Set("name", "N");
    ASSERT_EQ(SetMemoryVariable(1, "mem"), 1);
    EXPECT_EQ(Run("{TODAY} {\\n} %name {1}", kExpandSinglePass), "{TODAY} {\\n} N mem");
    EXPECT_EQ(Run("=1+1", kExpandSinglePass), "=1+1");
}

// Slot 9 holds an empty value and disappears, whereas slot 2 was not set and stays as text, as do
// {10} and {0}. The length 15 is 5 for the bracketed value plus 3, 4 and 3 for those three.
TEST_F(Expand, MemoryVariablesKeepTheirBytes) {
    ASSERT_EQ(SetMemoryVariable(1, "a\0b", 3), 1);
    ASSERT_EQ(SetMemoryVariable(9, ""), 1);
    int length = 0;
    char* result = ExpandVariables("[{1}]{9}{2}{10}{0}", 0, &length);
    ASSERT_EQ(length, 15);
    EXPECT_EQ(std::string(result, 15), std::string("[a\0b]{2}{10}{0}", 15));
    int size = 0;
    // Read as a C string the value ends at its zero byte, so the size is the way to get all three
    // bytes.
    EXPECT_STREQ(GetMemoryVariable(1, &size), "a");
    EXPECT_EQ(size, 3);
    FreeMemoryVariable(1);
    EXPECT_EQ(GetMemoryVariable(1), nullptr);
    EXPECT_EQ(Run("{1}"), "{1}");
    EXPECT_EQ(SetMemoryVariable(10, "x"), 0);
    // Later passes still work on the text after a zero byte.
    ASSERT_EQ(SetMemoryVariable(2, "\0", 1), 1);
    result = ExpandVariables("{2}MB_OK{\\41}", 0, &length);
    // The literal is written in two pieces because "\00A" would be read as one octal escape
    // followed by 'A', losing the digit 0 that MB_OK turns into.
    EXPECT_EQ(std::string(result, (size_t)length), std::string("\0" "0A", 3));
}

// The digits after the name are a minimum width filled with zeros, from 1 to 32; 0, 33 or a letter
// leaves the text alone. The counter can hold a fraction, which the plain form shows and the width
// form drops: 2.5 gives "2.5" and "02".
TEST_F(Expand, LoopCounters) {
    LoopStack& loops = gRun.perRun.loops[0];
    loops.startStep[0] = 1;
    loops.counter[0] = 7;
    const Case cases[] = {
        {"{loop}", "7"},      {"{loop3}", "007"},    {"{LoopCount2}", "07"}, {"{loops1}", "7"},
        {"{loop33}", "{loop33}"}, {"{loop0}", "{loop0}"}, {"{loopx}", "{loopx}"},
    };
    ExpectAll(cases, sizeof(cases) / sizeof(cases[0]));
    EXPECT_EQ(Run("{loop32}"), std::string(31, '0') + "7");
    loops.counter[0] = 2.5;
    EXPECT_EQ(Run("{loop} {loop2}"), "2.5 02");
    gRun.perRun = PerRunState();
    EXPECT_EQ(Run("{loop}"), "0");
    int length = 0;
    // Slot 9 is not one the loop counters resolve for, so the marker stays instead of becoming 0.
    EXPECT_STREQ(ExpandVariables("{loop}", 9, 0, 0, &length), "{loop}");
}

// Names joined by | are combined into one number and the blanks around them go too: 0 | 64 gives
// "64" directly after the comma. Values print as unsigned 32-bit, so HWND_TOPMOST, which is -1,
// reads 4294967295. Case counts, and "vbYesNo" needs its closing underscore.
TEST_F(Expand, WindowsConstantNames) {
    // The count is fixed here, so adding or removing a constant means changing this number as
    // well.
    EXPECT_EQ(kWindowsConstantCount, 208);
    const Case cases[] = {
        {"MessageBox( 0, \"Hi\", \"Title\", MB_OK | MB_ICONINFORMATION )", "MessageBox( 0, \"Hi\", \"Title\",64)"},
        {"SW_SHOW SW_SHOWNORMAL", "5 1"},
        {"vbYesNo_", "4_"},
        {"vbYesNo", "vbYesNo"},
        {"IDOK ID_CANCEL", "1 2"},
        {"WS_POPUP", "2147483648"},
        {"HWND_TOPMOST HWND_NOTOPMOST GWL_USERDATA", "4294967295 4294967294 4294967275"},
        {"WS_OVERLAPPEDWINDOW WS_EX_PALETTEWINDOW", "13565952 392"},
        {"mb_ok", "mb_ok"},
        {"WS_CHILD|WS_VISIBLE", "1342177280"},
        {"my_file.txt", "my_file.txt"},
    };
    ExpectAll(cases, sizeof(cases) / sizeof(cases[0]));
    char small[12] = "WS_CHILD";  // "1073741824" needs 11 bytes: fits exactly
    EXPECT_EQ(ExpandWindowsConstants(small, sizeof(small)), 1);
    EXPECT_STREQ(small, "1073741824");
    // Nine bytes hold the name and its terminator but not the ten digits. The call returns 0 and
    // keeps the name rather than writing a shortened number.
    char tight[9] = "WS_CHILD";  // no room: left as it is
    EXPECT_EQ(ExpandWindowsConstants(tight, sizeof(tight)), 0);
    EXPECT_STREQ(tight, "WS_CHILD");
}

// A formula starts with = as the first character after any blanks. If it can be evaluated, the
// result replaces the whole text, sign and blanks included. If not, as with SUM or a lone "=%v",
// the text stays with its = and just the variables are filled in. A value enters as one operand,
// so -2.5 times 2 is -5.
TEST_F(Expand, FormulasWithVariables) {
    Set("v", "abc");
    Set("n", "5");
    Set("neg", "-2.5");
    Set("i", "3");
    Set("list[3]", "4");
    ASSERT_EQ(SetMemoryVariable(1, "21"), 1);
    const Case cases[] = {
        {"=1-1", "0"},
        {"=%v&\"d\"", "abcd"},
        {"=%n*2", "10"},
        {"  =%neg*2", "-5"},
        {"=SUM(1,2)", "=SUM(1,2)"},
        {"=sum(%n)", "=sum(5)"},  // not evaluated: no value markers are left behind
        {"=%v", "=abc"},
        {"x=1+1", "x=1+1"},
        {"=A1+B1", "A1+B1"},  // evaluated: an unquoted word is one text operand
        {"=%list[%i]+1", "5"},  // the subscripted name is one value
        {"={1}*2", "42"},
        {"=\"%n\"&%n", "55"},
    };
    ExpectAll(cases, sizeof(cases) / sizeof(cases[0]));
}

// ExpandVariables returns a buffer that the next call uses again. ExpandVariablesInto writes to
// the caller's buffer instead and leaves that earlier result, its address and its length
// untouched.
TEST_F(Expand, NestedExpansionKeepsTheEarlierResult) {
    Set("a", "first");
    Set("b", "second");
    char* earlier = ExpandVariables("%a");
    char out[8];
    // Eight bytes hold seven characters and the terminator, so the text is cut after "second " and
    // the return value is the number of characters written. With size 0 it is 0.
    EXPECT_EQ(ExpandVariablesInto("%b and more", out, sizeof(out)), 7);
    EXPECT_STREQ(out, "second ");
    EXPECT_EQ(ExpansionBuffer(), earlier);
    EXPECT_STREQ(earlier, "first");
    EXPECT_EQ(ExpansionLength(), 5);
    EXPECT_EQ(ExpandVariablesInto("%b", out, 0), 0);
    // The input may be the current result itself.
    char* again = ExpandVariables(earlier);
    EXPECT_STREQ(again, "first");
}

// Three values of 200000 characters and two hyphens make 600002. Growth can move the buffer, so
// the pointer is taken from each call and not kept from the one before.
TEST_F(Expand, LargeValuesGrowTheBuffer) {
    std::string big(200000, 'z');
    ASSERT_EQ(SetMemoryVariable(3, big.c_str()), 1);
    int length = 0;
    char* result = ExpandVariables("{3}-{3}-{3}", 0, &length);
    ASSERT_EQ(length, 600002);
    EXPECT_EQ(std::string(result, (size_t)length), big + "-" + big + "-" + big);
    ASSERT_EQ(WriteUserVariable("bigvar", big.c_str()), 1);
    result = ExpandVariables("<%bigvar>", 0, &length);
    EXPECT_EQ(std::string(result, (size_t)length), "<" + big + ">");
}

TEST_F(Expand, ClipboardText) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // Eight bytes are the seven letters and the terminator that CF_TEXT requires.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
    memcpy(GlobalLock(block), "clipped", 8);
    GlobalUnlock(block);
    ASSERT_NE(SetClipboardData(CF_TEXT, block), nullptr);
    // Once SetClipboardData succeeds the system owns the block, so it isn't freed here. The
    // clipboard has to be closed before the expansion, which needs to read it.
    CloseClipboard();
    EXPECT_EQ(Run("[{clipboard}] [%CLIPBOARD]"), "[clipped] [clipped]");
}

TEST_F(Expand, HighLogLevelShowsFormulasAndSystemVariables) {
    std::string dir = MakeTempDir("expandlog");
    std::string log = dir + "\\expand.log";
    ASSERT_GT(WriteSetting(log.c_str(), 0, "*\\Logfile"), 0);
    // A log file still open from earlier work is closed, so that the next line goes to the path
    // just set.
    CloseLogFile();
    Set("n", "5");
    gRun.logLevel = 2;
    ExpandVariables("=%n*2");
    std::string longText(300, 'a');
    std::string longFormula = "=\"" + longText + "\"&1";
    // The returned result keeps all 301 characters; the cut applies to the log lines alone.
    EXPECT_EQ(ExpandVariables(longFormula.c_str()), longText + "1");
    ExpandVariables("Today is {TODAY}");
    gRun.logLevel = 1;
    ExpandVariables("=%n*3");  // normal level: no formula lines
    gRun.logLevel = 0;
    // Closing the log before reading it back makes sure that the lines are in the file.
    CloseLogFile();

    std::vector<std::string> lines = SplitLines(ReadFileText(log));
    int pre = FindLine(lines, "    Pre-Formula:  =5*2");
    ASSERT_GE(pre, 0) << ReadFileText(log);
    // The search starts at the line before and must end exactly one further on, so the two formula
    // lines have to be neighbours.
    EXPECT_EQ(FindLine(lines, "    Post-Formula: 10", pre), pre + 1);
    int cut = FindLine(lines, "    Pre-Formula:  =\"aaa*");
    ASSERT_GE(cut, 0);
    ASSERT_LT(cut + 1, (int)lines.size());
    for (int i : {cut, cut + 1}) {  // both lines are cut to 228 characters and marked
        EXPECT_EQ(lines[i].size(), 231u) << lines[i];
        EXPECT_EQ(lines[i].substr(228), "...");
    }
    EXPECT_TRUE(LineMatches("    Post-Formula: aaa*", lines[cut + 1]));
    EXPECT_GE(FindLine(lines, "    System Variables Processing Performed: \"{TODAY}\"..."), 0);
    EXPECT_LT(FindLine(lines, "*=5*3"), 0);
}

// Each byte is rotated by its key character modulo 8. 'A' is 0x41 and one step left gives 0x82;
// 'B' is 0x42 and two steps give 0x09, the top bit coming back in at the bottom.
TEST(Scramble, RotatesEachByteByItsKeyCharacter) {
    char text[] = "AB";
    ScrambleText(text, "\x01\x0A", false);  // left by 1, then by 10 % 8 = 2
    EXPECT_EQ((unsigned char)text[0], 0x82);
    EXPECT_EQ((unsigned char)text[1], 0x09);
    ScrambleText(text, "\x01\x0A", true);
    EXPECT_STREQ(text, "AB");

    // Rotation keeps the number of set bits, so the text keeps its length as a string. All 255
    // non-zero byte values are tried against a key of nine characters, which is repeated along the
    // text.
    char all[256];
    for (int i = 1; i < 256; i++) all[i - 1] = (char)i;
    all[255] = 0;
    ScrambleText(all, "SECRETKEY", false);
    EXPECT_EQ(strlen(all), 255u);  // a non-zero byte never becomes zero
    ScrambleText(all, "SECRETKEY", true);
    for (int i = 1; i < 256; i++) EXPECT_EQ((unsigned char)all[i - 1], i);

    char same[] = "unchanged";
    ScrambleText(same, "", false);
    EXPECT_STREQ(same, "unchanged");
    char password[] = "p4ssw0rd";
    // The form with a number takes no key text. What is asked of it is that it changes the text
    // and that the same number undoes the change.
    ScrambleText(password, -1, false);
    EXPECT_STRNE(password, "p4ssw0rd");
    ScrambleText(password, -1, true);
    EXPECT_STREQ(password, "p4ssw0rd");
}

namespace {

// Runs reg.exe (another process) with `arguments` and waits for it; true when it succeeded.
bool RunReg(const std::string& arguments) {
    std::string command = "reg.exe " + arguments;
    // CreateProcessA takes the command line as a non-const pointer, so it gets a writable copy
    // with its own terminator.
    std::vector<char> line(command.begin(), command.end());
    line.push_back(0);
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        return false;
    // After 30 seconds the wait gives up. A process still running then reports STILL_ACTIVE, which
    // isn't 0, so a timeout counts as a failure; the starting value 1 does the same if the code
    // can't be read.
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code == 0;
}

}  // namespace

// The values read by one step are kept by the variable cache; a change that another process
// makes before the next step (a new value, a new longer name, a deleted variable) is seen there.
TEST_F(Expand, ChangesByAnotherProcessAreSeenByTheNextStep) {
    Set("x", "old");
    Set("n", "1");
    // There is no x1 yet, so "%x1" is the value of x followed by "1". Once the other process adds
    // x1, the same text must switch to the longer name, so remembered names have to be refreshed
    // as well as values.
    EXPECT_EQ(Run("%x|%x1|%n"), "old|old1|1");
    EXPECT_EQ(Run("=%n+1"), "2");
    std::string key = "HKCU\\Software\\" + key_ + "\\UserVariables";
    ASSERT_TRUE(RunReg("add \"" + key + "\" /v x /t REG_SZ /d new /f"));
    EXPECT_EQ(Run("%x|%x1|%n"), "new|new1|1");
    ASSERT_TRUE(RunReg("add \"" + key + "\" /v x1 /t REG_SZ /d longer /f"));
    EXPECT_EQ(Run("%x|%x1"), "new|longer");
    char value[32] = "";
    EXPECT_EQ(ReadUserVariable("x1", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "longer");
    // x1 stays when x is deleted, so the two names now differ: "%x" is left as text and "%x1"
    // still has its value.
    ASSERT_TRUE(RunReg("delete \"" + key + "\" /v x /f"));
    EXPECT_EQ(Run("%x|%x1"), "%x|longer");
    EXPECT_EQ(UserVariableExists("x"), 0);
    // The process's own write right after a read is seen too.
    Set("n", "5");
    EXPECT_EQ(Run("=%n+1"), "6");
    // The whole product key made anew by another process under the same name.
    ASSERT_TRUE(RunReg("delete \"HKCU\\Software\\" + key_ + "\" /f"));
    ASSERT_TRUE(RunReg("add \"" + key + "\" /v n /t REG_SZ /d 41 /f"));
    EXPECT_EQ(Run("=%n+1"), "42");
    EXPECT_EQ(Run("%x1"), "%x1");
    // Changes by another process right after a write of our own (whose notification the next
    // read does not wait for): a value, then the whole product key made anew.
    Set("n", "7");
    ASSERT_TRUE(RunReg("add \"" + key + "\" /v n /t REG_SZ /d 70 /f"));
    // 70 plus 1 is 71; a value remembered from the program's own write would give 8.
    EXPECT_EQ(Run("=%n+1"), "71");
    Set("n", "8");
    ASSERT_TRUE(RunReg("delete \"HKCU\\Software\\" + key_ + "\" /f"));
    ASSERT_TRUE(RunReg("add \"" + key + "\" /v n /t REG_SZ /d 80 /f"));
    EXPECT_EQ(Run("=%n+1"), "81");
    // The program's own write must land in the key made anew, or the read would still find 80.
    Set("n", "9");
    EXPECT_EQ(Run("%n"), "9");
}
