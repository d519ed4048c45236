// Command-line switches, command-line user variables and the main window's geometry rule.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>
#include "startup/CommandLine.h"

namespace {

// Checks the start-up helpers on literal inputs: finding a switch and its value, handing
// %name=value pairs to a callback, choosing the main window's rectangle, and deriving file and
// mutex names from the program path. Most tests loop over a table of inputs and expected results,
// and the failing input is usually printed with the message. The variable tests go through Scan,
// which passes Collect as the callback and gets the pairs back in order of appearance. No state is
// shared between tests.
struct OptionCase {
    const char* line;
    const char* option;
    // 0 means the switch is absent and 1 that it has no value; otherwise it is the value's full
    // length, even if the buffer cuts it: 26 letters return 26 but store 15 and the terminator. A
    // one-character value also returns 1, so only the buffer tells "-s 5" from a bare "-s".
    int expected;  // return value with a value buffer of 16 bytes
    const char* value;
};

TEST(FindOption, FindsWholeWordSwitchesAndReadsTheirValues) {
    const OptionCase cases[] = {
        {"runner.exe -L", "-L", 1, ""},
        {"runner.exe /l", "-L", 1, ""},
        {"runner.exe -f -L", "/F", 2, "-L"},
        {"runner.exe -Log", "-L", 0, ""},
        {"runner.exe file-L", "-L", 0, ""},
        {"runner.exe -Lx -L", "-L", 1, ""},
        {"\"C:\\my dir\\runner.exe\" -r file.xml -s 3", "-r", 8, "file.xml"},
        {"runner.exe /R file.xml", "-r", 8, "file.xml"},
        {"runner.exe -r \"C:\\a b\\x.xml\" -s 3", "-r", 12, "C:\\a b\\x.xml"},
        {"runner.exe -r 'a b\" rest", "-r", 3, "a b"},
        {"runner.exe -r \"a b", "-r", 3, "a b"},
        {"runner.exe -s    5", "-s", 1, "5"},
        {"runner.exe -s\t12 -r x", "-s", 2, "12"},
        {"runner.exe -r", "-r", 1, ""},
        {"runner.exe -r abcdefghijklmnopqrstuvwxyz", "-r", 26, "abcdefghijklmno"},
        {"runner.exe", "-r", 0, ""},
        {"", "-r", 0, ""},
    };
    for (const OptionCase& c : cases) {
        // The junk shows that the buffer is emptied even when the switch is not found.
        char value[16] = "junk";
        EXPECT_EQ(c.expected, FindOption(c.line, c.option, value, sizeof(value))) << c.line;
        EXPECT_STREQ(c.value, value) << c.line;
        // Without a buffer the result only tells presence, so a value's length no longer shows.
        EXPECT_EQ(c.expected ? 1 : 0, FindOption(c.line, c.option, nullptr, 0)) << c.line;
    }
}

TEST(FindOption, BlankSkippingStopsAtThe256thCharacter) {
    std::string line = "runner.exe -r" + std::string(300, ' ') + "file.xml";
    char value[64] = "junk";
    EXPECT_EQ(1, FindOption(line.c_str(), "-r", value, sizeof(value)));
    EXPECT_STREQ("", value);

    line = "runner.exe -r" + std::string(200, ' ') + "file.xml";
    EXPECT_EQ(8, FindOption(line.c_str(), "-r", value, sizeof(value)));
    EXPECT_STREQ("file.xml", value);
}

using Variables = std::vector<std::pair<std::string, std::string>>;

// The context is the list owned by Scan; the strings are copied into it, so they outlive the call.
int Collect(const char* name, const char* value, void* context) {
    ((Variables*)context)->emplace_back(name, value);
    // Nonzero asks for the next variable; zero ends the scan.
    return 1;
}

Variables Scan(const char* line) {
    Variables found;
    int count = ScanCommandLineVariables(line, Collect, &found);
    EXPECT_EQ((int)found.size(), count) << line;
    return found;
}

// Pieces without "=" or without a name are skipped, but an empty piece, as in "%%", ends the scan.
// The first "=" splits name from value, unquoted values lose only trailing blanks, and names are
// cut to 62 characters.
TEST(CommandLineVariables, SplitsAtPercentSignsUpToTheFirstEmptyPiece) {
    const std::string longName(70, 'n');
    const std::pair<std::string, Variables> cases[] = {
        {"runner.exe %a=1 %b=\"x y\"", {{"a", "1"}, {"b", "x y"}}},
        {"runner.exe %a=1 %%b=2", {{"a", "1"}}},
        {"runner.exe -L %foo=\"New Value\"", {{"foo", "New Value"}}},
        {"runner.exe %a=\"50%\" %b=2", {{"a", "50%"}, {"b", "2"}}},
        {"runner.exe %a='q'   %b=  two  ", {{"a", "q"}, {"b", "  two"}}},
        {"runner.exe %a=x=y", {{"a", "x=y"}}},
        {"runner.exe %a=", {{"a", ""}}},
        {"runner.exe %note %a=1", {{"a", "1"}}},
        {"runner.exe %x=1 %=5 %y=2", {{"x", "1"}, {"y", "2"}}},
        {"runner.exe %" + longName + "=v", {{longName.substr(0, 62), "v"}}},
        {"runner.exe %a", {}},
        {"runner.exe a=1", {}},
        {"runner.exe %%a=1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, Scan(c.first.c_str())) << c.first;
}

TEST(CommandLineVariables, SinkCanStopTheScan) {
    int calls = 0;
    auto stopAtFirst = [](const char*, const char*, void* context) {
        ++*(int*)context;
        return 0;
    };
    ScanCommandLineVariables("runner.exe %a=1 %b=2", stopAtFirst, &calls);
    EXPECT_EQ(1, calls);
}

// A stored size counts only if both sides are at least 50. Otherwise the screen decides: 1280x1024
// leaves 50 on each side, giving 1180x924, while 1200x1100 leaves 100, giving width 1000 and a
// height held at 824.
TEST(MainWindowGeometry, UsesStoredSizeOrScreenDefaults) {
    struct Case {
        int left, top, width, height, screenWidth, screenHeight;
        WindowRect expected;
    } cases[] = {
        {10, 20, 300, 400, 1920, 1080, {10, 20, 300, 400}},
        {10, 20, 50, 50, 800, 600, {10, 20, 50, 50}},
        {10, 20, 300, 0, 1920, 1080, {100, 100, 1080, 824}},
        {10, 20, 49, 400, 1024, 768, {50, 50, 924, 668}},
        {10, 20, 300, 49, 1280, 1024, {50, 50, 1180, 924}},
        {0, 0, 0, 0, 2560, 1440, {100, 100, 1080, 824}},
        {0, 0, 0, 0, 1200, 1100, {100, 100, 1000, 824}},
    };
    for (const Case& c : cases) {
        WindowRect r = MainWindowGeometry(c.left, c.top, c.width, c.height, c.screenWidth, c.screenHeight);
        EXPECT_EQ(c.expected.left, r.left);
        EXPECT_EQ(c.expected.top, r.top);
        EXPECT_EQ(c.expected.width, r.width) << c.screenWidth << "x" << c.screenHeight;
        EXPECT_EQ(c.expected.height, r.height) << c.screenWidth << "x" << c.screenHeight;
    }
}

TEST(ProgramFileNames, IniFileAndMutexName) {
    // The path is cut at its first ".exe" in either case, even within a folder name, before ".INI"
    // is added.
    const std::pair<const char*, const char*> ini[] = {
        {"C:\\dir\\runner.exe", "C:\\dir\\runner.INI"},
        {"C:\\dir\\Runner.EXE", "C:\\dir\\Runner.INI"},
        {"C:\\x.exe.d\\run.exe", "C:\\x.INI"},
        {"C:\\dir\\runner", "C:\\dir\\runner.INI"},
    };
    for (const auto& c : ini) {
        char out[260];
        IniFileOf(c.first, out, sizeof(out));
        EXPECT_STREQ(c.second, out);
    }
    char name[260];
    // Windows reserves the backslash in mutex names for namespace prefixes, so each one becomes an
    // underscore; colon and blank stay.
    InstanceMutexName("C:\\a dir\\b.exe", name, sizeof(name));
    EXPECT_STREQ("C:_a dir_b.exe", name);
}

}  // namespace
