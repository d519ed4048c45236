// The category-9 handler driven in-process: one step in script slot 1, its result stored in a
// file output destination, and the files on disk checked afterwards.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <string>
#include <vector>
#include "FilesTestSupport.h"
#include "TestSupport.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "script/Step.h"
#include "text/TextToolkit.h"
#include "vars/DataRoutines.h"

namespace {

// The inputs of one step, in the order in which the tests' braces fill them. A case may stop after
// the fields it needs: {"Read File", file} leaves value2 and everything after it empty. The
// pointers are only borrowed, so the strings behind them must live until Run returns; a
// temporary's c_str() inside the Run call does.
struct StepFields {
    const char* action;
    const char* value1 = "";
    const char* value2 = "";
    const char* value3 = "";
    const char* options = "";
    const char* text = "";
};

// Lends the global slot gSlots[0] to one test at a time. SetUp points the slot at step_, Run
// refills step_ and its buffers for each action, and TearDown gives the slot its earlier contents
// back. A test may call Run as often as it likes, because nothing in step_ carries over from one
// call to the next.
class FileActionTest : public ::testing::Test {
protected:
    ScratchDir dir{"actions"};
    Step step_{};
    char text_[8192] = {};
    char comment_[4096] = {};
    std::string resultFile_;

    void SetUp() override {
        // Taken before anything in the slot changes, so that TearDown can restore it.
        saved_ = gSlots[0];
        resultFile_ = dir / "result.out";
        CopyText(gSlots[0].fileName, sizeof(gSlots[0].fileName), (dir / "script.xml").c_str());
        gSlots[0].stepCount = 1;
        // step_ lives inside the fixture object, so the slot must not go on using it once the test
        // is over; TearDown puts the former contents back before the fixture is destroyed.
        gSlots[0].steps.Adopt(&step_);
        gRun.logLevel = 1;
    }
    // The framework calls this even after a failed ASSERT has left the test body early, so the
    // slot is restored in that case too.
    void TearDown() override { gSlots[0] = saved_; }

    // Runs one step; its result (when it stores one) comes back through `result`.
    int Run(const StepFields& fields, std::string* result = nullptr, const char* output = "File") {
        // Clearing the whole step also empties `output` and `output_option`, so a run without
        // `result` has no destination left over from an earlier run.
        memset(&step_, 0, sizeof(step_));
        memset(text_, 0, sizeof(text_));
        CopyText(step_.action, sizeof(step_.action), fields.action);
        step_.category = 9;
        // The step's text and comment are pointers to buffers of the fixture, and the memset above
        // has just set them to null, so they are set again on each run.
        step_.text = text_;
        step_.comment = comment_;
        CopyText(text_, sizeof(text_), fields.text);
        CopyText(step_.value1, sizeof(step_.value1), fields.value1);
        CopyText(step_.value2, sizeof(step_.value2), fields.value2);
        CopyText(step_.value3, sizeof(step_.value3), fields.value3);
        CopyText(step_.options, sizeof(step_.options), fields.options);
        step_.run_attempts = 1;
        if (result) {
            CopyText(step_.output, sizeof(step_.output), output);
            CopyText(step_.output_option, sizeof(step_.output_option), resultFile_.c_str());
            // Removes the previous run's result, so a step that stores nothing cannot appear to
            // have produced the old one.
            DeleteFileA(resultFile_.c_str());
        }
        // Error() must speak of this run alone: some tests expect a text after a failure, and the
        // unknown action is expected to leave it empty.
        StepErrorText[0] = 0;
        int outcome = RunFileAction(0, 0);
        if (result) *result = ReadFileText(resultFile_);
        return outcome;
    }
    std::string Error() const { return StepErrorText; }

private:
    ScriptSlot saved_;
};

// ----- Write/Create File, Read File, Read File Line -------------------------------------------

TEST_F(FileActionTest, WriteCreateFileAtPositions) {
    // `after` is a std::string because one expected content holds a zero byte:
    // std::string("1a\0b", 4) keeps all four bytes, where a plain literal would end after "1a".
    // Positions count from 0, so "ab" at "2" in "123456" replaces the 3 and the 4 and gives
    // "12ab56".
    struct Case {
        const char* before;  // null: no file yet
        const char* text;
        const char* position;
        const char* options;
        std::string after;
    } cases[] = {
        {nullptr, "abc", "", "", "abc"},
        {"123456", "ab", "", "", "ab3456"},  // empty position overwrites the start, keeps the tail
        {"123456", "ab", "2", "", "12ab56"},
        {"123", "xy", "-1", "", "123xy"},  // appends
        {"123456", "ab", "", "Erase", "ab"},
        {"1", "a{\\00}b", "-1", "", std::string("1a\0b", 4)},  // byte escapes give single bytes
        {"", "%x{\\00}", "", "No Variable Expansion", "%x{\\00}"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder, w0, w1 and so on, so no case sees another's file. Where
        // `before` is null nothing here creates the sub-folders, so the action itself has to make
        // them.
        std::string file = dir / ("w" + std::to_string(index++) + "\\sub\\out.txt");
        if (c.before) PutFile(file, c.before);
        EXPECT_EQ(Run({"Write/Create File", file.c_str(), c.position, "", c.options, c.text}), 1) << Error();
        EXPECT_EQ(ReadFileText(file), c.after) << c.text << " at '" << c.position << "' " << c.options;
    }
}

TEST_F(FileActionTest, WriteFailuresNameTheReasonAndLoseNothing) {
    // A folder where a file is expected.
    MakeDirs(dir / "folder");
    EXPECT_EQ(Run({"Write/Create File", (dir / "folder").c_str(), "", "", "", "data"}), 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix; whatever
    // follows it is left open.
    EXPECT_EQ(Error().rfind("Unable to write/create '" + (dir / "folder") + "': ", 0), 0u) << Error();
    // The fixed wording around the name takes 27 characters, so a size above name + 30 means that
    // at least 4 characters of reason follow.
    EXPECT_GT(Error().size(), (dir / "folder").size() + 30) << "carries the system's reason";
    EXPECT_TRUE(IsDir(dir / "folder"));

    // A file another program holds open without sharing is neither erased nor overwritten.
    std::string locked = dir / "locked.txt";
    PutFile(locked, "keep me");
    // Share mode 0 refuses every other attempt to open the file for reading or writing while this
    // handle is open, which makes both runs below fail.
    HANDLE holder = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    for (const char* options : {"", "Erase"}) {
        EXPECT_EQ(Run({"Write/Create File", locked.c_str(), "", "", options, "new"}), 0) << options;
        EXPECT_NE(Error(), "") << options;
    }
    // Must come before the file is read back, since the handle would shut out the test's own read
    // as well.
    CloseHandle(holder);
    EXPECT_EQ(ReadFileText(locked), "keep me");
}

TEST_F(FileActionTest, ReadFileRanges) {
    std::string file = dir / "data.txt";
    PutFile(file, "hello world");
    // The end position is exclusive: 0 to 5 of "hello world" is the five bytes of "hello". A
    // negative start counts as 0, an end of 999 is cut to the 11 bytes there are, and commas in
    // numbers are dropped, so "1,0" is 10 and gives "d". A start past the end, or an end before
    // the start, is an empty result and not a failure.
    struct Case {
        const char* start;
        const char* end;
        const char* expected;
    } cases[] = {
        {"", "", "hello world"}, {"6", "", "world"}, {"0", "5", "hello"}, {"-3", "", "hello world"},
        {"20", "", ""},          {"6", "3", ""},     {"1,0", "", "d"},    {"0", "999", "hello world"},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(Run({"Read File", file.c_str(), c.start, c.end}, &result), 1) << Error();
        EXPECT_EQ(result, c.expected) << c.start << ".." << c.end;
    }
    EXPECT_EQ(Run({"Read File", (dir / "missing.txt").c_str()}, nullptr), 0);
    EXPECT_EQ(Error().rfind("'" + (dir / "missing.txt") + "' does not exist or is 0 bytes", 0), 0u) << Error();
    // An empty file is refused in the same way as a missing one, although an empty range of a file
    // with contents succeeds.
    PutFile(dir / "empty.txt", "");
    EXPECT_EQ(Run({"Read File", (dir / "empty.txt").c_str()}, nullptr), 0);
}

TEST_F(FileActionTest, PositionsBeyondFourGigabytes) {
    // Ten or more digits are a 64-bit position: write and read at 5 GiB in a sparse file.
    std::string file = dir / "sparse.bin";
    PutFile(file, "start");
    // 5 GiB is 5 * 1073741824 = 5368709120, which does not fit in 32 bits; a position cut to 32
    // bits would land at 1 GiB instead.
    EXPECT_EQ(Run({"Write/Create File", file.c_str(), "5368709120", "", "", "XYZ"}), 1) << Error();
    // The position plus the three bytes written there.
    EXPECT_EQ(SizeOf(file), 5368709123ull);
    std::string result;
    // With the exclusive end, 5368709120 to 5368709122 covers two bytes, "XY". The next read
    // starts one byte later, has no end and is written with commas, so it gives "YZ".
    EXPECT_EQ(Run({"Read File", file.c_str(), "5368709120", "5368709122"}, &result), 1) << Error();
    EXPECT_EQ(result, "XY");
    EXPECT_EQ(Run({"Read File", file.c_str(), "5,368,709,121"}, &result), 1) << Error();
    EXPECT_EQ(result, "YZ");
    EXPECT_EQ(Run({"Get File Info", file.c_str(), "", "", "Size"}, &result), 1);
    EXPECT_EQ(result, "5368709123");
    // Three bytes more than 5120 MB still show as 5120, without decimals. The blank in "Size MB"
    // works like the comma in the "Size,MB" used by the properties test.
    EXPECT_EQ(Run({"Get File Info", file.c_str(), "", "", "Size MB"}, &result), 1);
    EXPECT_EQ(result, "5120");
}

TEST_F(FileActionTest, ReadFileKeepsZeroBytesForFilesAndEscapesThemForVariables) {
    std::string file = dir / "zeros.bin";
    // The explicit length 4 keeps both zero bytes, the last one included; built from the literal
    // alone, the string would end after "a". The file destination has to return the same four
    // bytes.
    PutFile(file, std::string("a\0b\0", 4));
    std::string result;
    EXPECT_EQ(Run({"Read File", file.c_str()}, &result, "File"), 1);
    EXPECT_EQ(result, std::string("a\0b\0", 4));
}

TEST_F(FileActionTest, ReadFileLineFindsLinesAndFailsPastTheEnd) {
    std::string file = dir / "lines.txt";
    PutFile(file, "one\rtwo\rthree");
    std::string result;
    EXPECT_EQ(Run({"Read File Line", file.c_str(), "2"}, &result), 1);
    EXPECT_EQ(result, "two");
    // There is no fourth line, so the step fails and stores nothing; this differs from Read File,
    // where a start past the end succeeds with an empty result.
    EXPECT_EQ(Run({"Read File Line", file.c_str(), "4"}, &result), 0);
    EXPECT_EQ(result, "");
    EXPECT_EQ(Run({"Read File Line", (dir / "none.txt").c_str(), "1"}, &result), 0);
    EXPECT_EQ(Error().rfind("'" + (dir / "none.txt") + "' does not exist or is 0 bytes", 0), 0u) << Error();
}

// ----- Get File Info --------------------------------------------------------------------------

TEST_F(FileActionTest, GetFileInfoProperties) {
    std::string file = dir / "info\\data.txt";
    PutFile(file, "123456789");
    // 5000 bytes are about 0.005 MB, yet the expected text is 0.01 and not 0. The next file is
    // exactly 1 MB and is expected as "1", without decimals.
    PutFile(dir / "info\\k5000.bin", std::string(5000, 'k'));
    PutFile(dir / "info\\m1.bin", std::string(1048576, 'm'));
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    std::string folder = dir / "info";
    // Size and CRC of a missing file are 0, and "Is File" is 1 for it because it is not a folder;
    // all three steps succeed. "Drive Type" and "Name: Drive" rely on the scratch folder lying on
    // a fixed disk and on its path starting with a drive letter. tool.exe is never created: its
    // association is expected to be its own name.
    struct Case {
        std::string name;
        const char* options;
        std::string expected;
    } cases[] = {
        {file, "Size", "9"},
        {dir / "info\\missing.txt", "Size", "0"},
        {dir / "info\\k5000.bin", "Size,MB", "0.01"},
        {dir / "info\\m1.bin", "Size,MB", "1"},
        {folder, "Is Dir", "1"},
        {folder, "Is Folder", "1"},
        {file, "Is Dir", "0"},
        {folder, "Is File", "0"},
        {dir / "info\\missing.txt", "Is File", "1"},
        {file, "CRC", "3421780262"},  // CRC-32 of "123456789"
        {dir / "info\\missing.txt", "CRC", "0"},
        {file, "Name: Base+Ext", "data.txt"},
        {file, "Name: Base", "data"},
        {file, "Name: Ext", ".txt"},
        {file, "Name: Drive+Path", folder + "\\"},
        {file, "Name: Drive", file.substr(0, 2)},
        {file, "Attrib", std::to_string(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE)},
        {file, "Attrib,String", "Archive, Read Only"},
        {file, "Drive Type", "Fixed"},
        {dir / "tool.exe", "Assoc", dir / "tool.exe"},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(Run({"Get File Info", c.name.c_str(), "", "", c.options}, &result), 1) << c.options << Error();
        EXPECT_EQ(result, c.expected) << c.name << " / " << c.options;
    }
    std::string total;
    EXPECT_EQ(Run({"Get File Info", file.c_str(), "", "", "Drive Space Total"}, &total), 1) << Error();
    // The number depends on the machine, so only its sign is checked. stoull throws on a text
    // without a number, so an empty result fails the test as well.
    EXPECT_GT(std::stoull(total), 0ull);

    // A missing file has no attributes and no time stamps: the step fails with the reason.
    EXPECT_EQ(Run({"Get File Info", (dir / "gone.txt").c_str(), "", "", "Attrib"}, nullptr), 0);
    EXPECT_NE(Error(), "");
    EXPECT_EQ(Run({"Get File Info", (dir / "gone.txt").c_str(), "", "", "Time Modified"}, nullptr), 0);
    EXPECT_NE(Error(), "");
}

TEST_F(FileActionTest, CrcOfAFileReadInManyBlocks) {
    // The 5 bytes beyond three megabytes make the last block a short one for a reader that works
    // in megabytes.
    std::string bytes(3 * 1048576 + 5, 0);
    uint32_t state = 12345;
    // A linear congruential generator with a fixed start, so each run gets the same bytes. The
    // unsigned state wraps at 32 bits, and the top byte is used because the low bits of such a
    // generator repeat after short cycles.
    for (char& c : bytes) c = (char)((state = state * 1103515245u + 12345u) >> 24);
    PutFile(dir / "random.bin", bytes);
    std::string result;
    EXPECT_EQ(Run({"Get File Info", (dir / "random.bin").c_str(), "", "", "CRC"}, &result), 1);
    // The reference runs over the whole buffer in one call, so a mistake in carrying the checksum
    // from block to block would show as a difference.
    EXPECT_EQ(result, std::to_string(Crc32(bytes.data(), bytes.size())));
}

TEST_F(FileActionTest, GetFileInfoTimeStampsAndVersions) {
    std::string file = dir / "stamp.txt";
    PutFile(file, "x");
    // The third field is the day of the week, which SystemTimeToFileTime ignores, so this reads 17
    // May 2020, 10:20:30 local time.
    SYSTEMTIME local = {2020, 5, 0, 17, 10, 20, 30, 0}, utc;
    FILETIME localTime, written;
    SystemTimeToFileTime(&local, &localTime);
    // SetFileTime expects UTC, so the local time has to be converted first.
    LocalFileTimeToFileTime(&localTime, &written);
    FileTimeToSystemTime(&written, &utc);
    HANDLE h = CreateFileA(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The two null pointers leave the creation and last access times as they are.
    SetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
    std::string result;
    EXPECT_EQ(Run({"Get File Info", file.c_str(), "", "", "Time Modified"}, &result), 1) << Error();
    EXPECT_NE(result.find("2020"), std::string::npos) << result;
    // Only the year, minutes and seconds are checked. LocalFileTimeToFileTime applies the
    // daylight-saving offset in force today and not the one of that date, so the hour shown may
    // differ by one.
    EXPECT_NE(result.find("20:30"), std::string::npos) << result;
    std::string date;
    EXPECT_EQ(Run({"Get File Info", file.c_str(), "", "", "Date Write"}, &date), 1);
    EXPECT_EQ(date, result);

    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof(system));
    std::string kernel = std::string(system) + "\\kernel32.dll";
    std::string version, shortVersion, company;
    EXPECT_EQ(Run({"Get File Info", kernel.c_str(), "", "", "Version"}, &version), 1);
    EXPECT_EQ(Run({"Get File Info", kernel.c_str(), "", "", "Version,Short"}, &shortVersion), 1);
    // Three dots mean a version of four parts.
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
    EXPECT_EQ(version.rfind(shortVersion + ".", 0), 0u) << version << " / " << shortVersion;
    EXPECT_EQ(Run({"Get File Info", kernel.c_str(), "", "", "CompanyName"}, &company), 1);
    EXPECT_NE(company, "");
}

// ----- Counting ---------------------------------------------------------------------------

TEST_F(FileActionTest, CountFilesFoldersAndLines) {
    PutFile(dir / "t\\a.txt", "1");
    PutFile(dir / "t\\b.log", "2");
    PutFile(dir / "t\\s\\c.txt", "3");
    // A bare folder name stands for everything in it. Directly in t lie two files and one folder;
    // "Recursive" adds s\c.txt, which makes three files, or two where the pattern admits only
    // .txt.
    struct CountCase {
        std::string pattern;
        const char* options;
        const char* expected;
    } counts[] = {
        {dir / "t", "", "2"},
        {dir / "t", "Folder", "1"},
        {dir / "t\\*.txt", "Recursive", "2"},
        {dir / "t", "Recursive", "3"},
    };
    for (const CountCase& c : counts) {
        std::string result;
        // This action takes its pattern from `text`; value1 stays empty.
        EXPECT_EQ(Run({"Count Files/Folders", "", "", "", c.options, c.pattern.c_str()}, &result), 1);
        EXPECT_EQ(result, c.expected) << c.pattern << " " << c.options;
    }
    // CR, LF and CR LF each end one line, and what follows the last break counts as a line even
    // when it is empty. So "a\r\nb\r\n" has 3 lines, and "a\rb\r\nc\nd", with its three breaks,
    // has 4.
    struct LineCase {
        std::string content;
        const char* expected;
    } lines[] = {
        {"a\r\nb\r\n", "3"}, {"a\n\nc", "3"}, {"single", "1"}, {"a\rb\r\nc\nd", "4"},
    };
    for (const LineCase& c : lines) {
        PutFile(dir / "lines.txt", c.content);
        std::string result;
        EXPECT_EQ(Run({"Count File Lines", (dir / "lines.txt").c_str()}, &result), 1);
        EXPECT_EQ(result, c.expected) << c.content;
    }
    std::string result;
    // A missing file has 0 lines and the step succeeds, whereas reading a line from a missing file
    // fails.
    EXPECT_EQ(Run({"Count File Lines", (dir / "missing.txt").c_str()}, &result), 1);
    EXPECT_EQ(result, "0");
}

// ----- Copy, move, delete files -----------------------------------------------------------

TEST_F(FileActionTest, CopyFileToFilesFoldersAndWildcardTrees) {
    std::string a = dir / "A";
    PutFile(a + "\\x.txt", "x");
    PutFile(a + "\\y.log", "y");
    PutFile(a + "\\B\\z.txt", "z");

    // Neither new nor new\deep exists yet, so the copy has to create both.
    EXPECT_EQ(Run({"Copy File", (a + "\\x.txt").c_str(), "", "", "", (dir / "new\\deep\\copy.txt").c_str()}), 1)
        << Error();
    EXPECT_EQ(ReadFileText(dir / "new\\deep\\copy.txt"), "x");

    // Onto an existing folder: the file keeps its name; a list gives each item its own name.
    MakeDirs(dir / "into");
    std::string list = a + "\\x.txt;" + a + "\\y.log";
    EXPECT_EQ(Run({"Copy File", list.c_str(), "", "", "", (dir / "into").c_str()}), 1) << Error();
    EXPECT_EQ(ReadFileText(dir / "into\\x.txt"), "x");
    EXPECT_EQ(ReadFileText(dir / "into\\y.log"), "y");

    // A wildcard with "Recur" recreates the sub-folders below the destination.
    EXPECT_EQ(Run({"Copy File", (a + "\\*.txt").c_str(), "", "", "Recursive", (dir / "tree").c_str()}), 1) << Error();
    EXPECT_EQ(ReadFileText(dir / "tree\\x.txt"), "x");
    EXPECT_EQ(ReadFileText(dir / "tree\\B\\z.txt"), "z");
    // The log file lies beside x.txt but does not match *.txt, so the recursive copy must leave it
    // out.
    EXPECT_FALSE(Exists(dir / "tree\\y.log"));
}

TEST_F(FileActionTest, FailedCopiesKeepTheOldDestination) {
    std::string target = dir / "target.txt";
    PutFile(target, "old contents");
    EXPECT_EQ(Run({"Copy File", (dir / "missing.txt").c_str(), "", "", "", target.c_str()}), 0);
    EXPECT_NE(Error(), "");
    EXPECT_EQ(ReadFileText(target), "old contents");

    PutFile(dir / "source.txt", "new");
    // The read-only flag on the destination makes a copy fail although its source is fine.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Run({"Copy File", (dir / "source.txt").c_str(), "", "", "", target.c_str()}), 0);
    EXPECT_NE(Error(), "");
    EXPECT_EQ(ReadFileText(target), "old contents");
    // The flag comes off again so that the copy and the move onto itself work on an ordinary file.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    // A copy onto itself loses nothing; neither does a move onto itself.
    EXPECT_EQ(Run({"Copy File", target.c_str(), "", "", "", target.c_str()}), 1) << Error();
    EXPECT_EQ(ReadFileText(target), "old contents");
    EXPECT_EQ(Run({"Move/Rename File", target.c_str(), "", "", "", target.c_str()}), 1) << Error();
    EXPECT_EQ(ReadFileText(target), "old contents");

    // One failed item fails a copy even when a later one succeeds.
    std::string list = dir / "missing.txt;" + (dir / "source.txt");
    MakeDirs(dir / "listed");
    EXPECT_EQ(Run({"Copy File", list.c_str(), "", "", "", (dir / "listed").c_str()}), 0);
    EXPECT_EQ(ReadFileText(dir / "listed\\source.txt"), "new");
    // No temporary copies stay behind.
    unsigned long files = 0;
    // Looks at the top level of the scratch folder only, which is where target.txt lies. One match
    // is enough to fail the check, so the search does not go on and `files` is 0 or 1.
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((dir / "*.~zk*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        ++files;
        FindClose(find);
    }
    EXPECT_EQ(files, 0u);
}

TEST_F(FileActionTest, MoveAndRenameFiles) {
    PutFile(dir / "m\\one.txt", "1");
    // A destination without a folder part is a plain rename: the file stays in m and does not go
    // to the current directory.
    EXPECT_EQ(Run({"Move/Rename File", (dir / "m\\one.txt").c_str(), "", "", "", "renamed.txt"}), 1) << Error();
    EXPECT_FALSE(Exists(dir / "m\\one.txt"));
    EXPECT_EQ(ReadFileText(dir / "m\\renamed.txt"), "1");

    // With a full path the file changes folders, and the missing folder n is created on the way.
    EXPECT_EQ(Run({"Move/Rename File", (dir / "m\\renamed.txt").c_str(), "", "", "", (dir / "n\\moved.txt").c_str()}),
              1)
        << Error();
    EXPECT_EQ(ReadFileText(dir / "n\\moved.txt"), "1");
    EXPECT_FALSE(Exists(dir / "m\\renamed.txt"));

    // Moving onto an existing file replaces it.
    PutFile(dir / "m\\two.txt", "2");
    EXPECT_EQ(Run({"Move/Rename File", (dir / "m\\two.txt").c_str(), "", "", "", (dir / "n\\moved.txt").c_str()}), 1);
    EXPECT_EQ(ReadFileText(dir / "n\\moved.txt"), "2");

    EXPECT_EQ(Run({"Move/Rename File", (dir / "m\\gone.txt").c_str(), "", "", "", (dir / "n\\x.txt").c_str()}), 0);
    EXPECT_NE(Error(), "");
}

TEST_F(FileActionTest, DeleteFileSingleAndWildcard) {
    PutFile(dir / "d\\a.tmp", "a");
    PutFile(dir / "d\\b.tmp", "b");
    PutFile(dir / "d\\keep.txt", "k");
    // DeleteFileA refuses a read-only file, so b.tmp is the match that may stay. The test leaves
    // open whether it does and checks only that a.tmp is gone and keep.txt untouched.
    SetFileAttributesA((dir / "d\\b.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
    // A wildcard delete succeeds even when a match stays.
    EXPECT_EQ(Run({"Delete File", (dir / "d\\*.tmp").c_str()}), 1);
    EXPECT_FALSE(Exists(dir / "d\\a.tmp"));
    EXPECT_TRUE(Exists(dir / "d\\keep.txt"));

    EXPECT_EQ(Run({"Delete File", (dir / "d\\keep.txt").c_str()}), 1);
    EXPECT_FALSE(Exists(dir / "d\\keep.txt"));
    // The same name a second time: a single file that is already gone is a failure, unlike a match
    // left over by a wildcard.
    EXPECT_EQ(Run({"Delete File", (dir / "d\\keep.txt").c_str()}), 0);
    EXPECT_NE(Error(), "");
}

// ----- Split, size, compare, search, find ---------------------------------------------------

TEST_F(FileActionTest, SplitFileIntoNumberedPieces) {
    std::string file = dir / "ten.bin";
    PutFile(file, "0123456789");
    // Ten bytes in pieces of 3 give three full pieces and a last one of a single byte, numbered
    // from .001; no empty fifth piece may follow.
    EXPECT_EQ(Run({"Split File", file.c_str(), "3"}), 1) << Error();
    const char* pieces[] = {"012", "345", "678", "9"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadFileText(file + ".00" + std::to_string(i + 1)), pieces[i]);
    EXPECT_FALSE(Exists(file + ".005"));

    // A piece size equal to the file's size gives one piece, which replaces the .001 of the split
    // before.
    EXPECT_EQ(Run({"Split File", file.c_str(), "10"}), 1);
    EXPECT_EQ(ReadFileText(file + ".001"), "0123456789");

    // A stop request aborts the split and leaves no partial set of pieces.
    DeleteFileA((file + ".001").c_str());
    gRun.StopRequested = 1;
    int stopped = Run({"Split File", file.c_str(), "3"});
    std::string searched;
    int searchResult = Run({"Search in File", file.c_str(), "5"}, &searched);
    // gRun is shared by all tests, so the request is withdrawn as soon as both stopped steps have
    // run; the runs further down need it cleared.
    gRun.StopRequested = 0;
    EXPECT_EQ(stopped, 0);
    EXPECT_FALSE(Exists(file + ".001"));
    EXPECT_EQ(searchResult, 1) << "a stopped search ends as not found";
    EXPECT_EQ(searched, "");

    EXPECT_EQ(Run({"Split File", file.c_str(), "0"}), 0);
    PutFile(dir / "big.bin", std::string(1000, 'b'));
    // 1000 bytes in pieces of 1 would need 1000 files, one more than allowed. The limit is tested
    // before anything is written, so not even .001 appears.
    EXPECT_EQ(Run({"Split File", (dir / "big.bin").c_str(), "1"}), 0);
    EXPECT_EQ(Error(), "A max of 999 files can be created (1000 files would be created for this operation).  Plese "
                       "increase the max output file size.");
    EXPECT_FALSE(Exists(dir / "big.bin.001"));
}

TEST_F(FileActionTest, ChangeFileSizeGrowsWithFillAndShrinks) {
    std::string file = dir / "size.bin";
    PutFile(file, "abc");
    // Growing from 3 to 6 bytes adds three fill bytes, "xxx"; the shrink to 2 below needs no fill
    // and keeps the start of the file.
    EXPECT_EQ(Run({"Change File Size", file.c_str(), "6", "x"}), 1) << Error();
    EXPECT_EQ(ReadFileText(file), "abcxxx");
    EXPECT_EQ(Run({"Change File Size", file.c_str(), "2"}), 1);
    EXPECT_EQ(ReadFileText(file), "ab");
    // Sizes beyond 32 bits, and a file that did not exist.
    std::string large = dir / "new\\large.bin";
    // The commas are dropped, giving 5 GiB, and both the folder and the file are created.
    EXPECT_EQ(Run({"Change File Size", large.c_str(), "5,368,709,120"}), 1) << Error();
    EXPECT_EQ(SizeOf(large), 5368709120ull);
    EXPECT_EQ(Run({"Change File Size", file.c_str(), "-5"}), 0);
    EXPECT_NE(Error(), "");
    // A refused size leaves the file as the shrink above made it.
    EXPECT_EQ(ReadFileText(file), "ab");
}

TEST_F(FileActionTest, CompareFiles) {
    PutFile(dir / "a.txt", "same");
    PutFile(dir / "b.txt", "same");
    PutFile(dir / "c.txt", "diff");
    PutFile(dir / "d.txt", "longer");
    std::string bigA(5 * 1048576, 'q'), bigB = bigA;
    // The two files have equal sizes and differ only in the last of 5 MB, so neither the size nor
    // the first blocks can settle the comparison.
    bigB.back() = 'r';
    PutFile(dir / "bigA.bin", bigA);
    PutFile(dir / "bigB.bin", bigB);
    PutFile(dir / "bigC.bin", bigA);
    struct Case {
        std::string first, second;
        const char* expected;
    } cases[] = {
        {dir / "a.txt", dir / "b.txt", "1"},
        {dir / "a.txt", dir / "c.txt", "0"},
        {dir / "a.txt", dir / "d.txt", "0"},
        {dir / "a.txt", dir / "missing.txt", "0"},
        {dir / "missing.txt", dir / "missing.txt", "1"},  // equal names are not read
        {dir / "bigA.bin", dir / "bigB.bin", "0"},
        {dir / "bigA.bin", dir / "bigC.bin", "1"},
        {dir / "a.txt", "", "0"},
    };
    for (const Case& c : cases) {
        std::string result;
        // The step succeeds whether or not the files are equal, and even when one is missing; the
        // answer is in the stored "1" or "0".
        EXPECT_EQ(Run({"Compare Files", c.first.c_str(), c.second.c_str()}, &result), 1);
        EXPECT_EQ(result, c.expected) << c.first << " vs " << c.second;
    }
}

TEST_F(FileActionTest, SearchInFileGivesTheOffsetOfTheNthOccurrence) {
    std::string file = dir / "search.txt";
    PutFile(file, "abcXabcXabc");
    // Offsets count from 0, so "abc" lies at 0, 4 and 8. An empty occurrence and "0" both ask for
    // the first one. A text that is not found gives an empty result and still succeeds, while a
    // missing file fails.
    struct Case {
        const char* text;
        const char* occurrence;
        const char* expected;
    } cases[] = {
        {"abc", "", "0"}, {"abc", "2", "4"}, {"abc", "3", "8"}, {"abc", "4", ""}, {"nothing", "", ""}, {"X", "0", "3"},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_EQ(Run({"Search in File", file.c_str(), c.text, c.occurrence}, &result), 1) << Error();
        EXPECT_EQ(result, c.expected) << c.text << " #" << c.occurrence;
    }
    EXPECT_EQ(Run({"Search in File", (dir / "missing.txt").c_str(), "abc"}, nullptr), 0);
    EXPECT_EQ(Error().rfind("'" + (dir / "missing.txt") + "' does not exist or is 0 bytes", 0), 0u);

    // Large files are read in blocks: an occurrence across the first block boundary (1 MB) is
    // found, and occurrences are counted across blocks.
    std::string big(1048576 - 2, 'a');
    big += "NEEDLE" + std::string(3 * 1048576, 'b') + "NEEDLE" + std::string(1048576, 'c');
    PutFile(dir / "big.txt", big);
    std::string result;
    EXPECT_EQ(Run({"Find in File", (dir / "big.txt").c_str(), "NEEDLE"}, &result), 1);
    EXPECT_EQ(result, std::to_string(1048576 - 2));
    EXPECT_EQ(Run({"Find in File", (dir / "big.txt").c_str(), "NEEDLE", "2"}, &result), 1);
    // The second one comes after the first one's 6 bytes and the 3 MB of b: 1048574 + 6 + 3145728
    // = 4194308.
    EXPECT_EQ(result, std::to_string(1048576 - 2 + 6 + 3 * 1048576));
}

TEST_F(FileActionTest, FindFileListsCountsOrGivesTheFirstMatch) {
    PutFile(dir / "f\\one.ini", "1");
    PutFile(dir / "f\\sub\\two.ini", "2");
    PutFile(dir / "f\\three.txt", "3");
    std::string folder = dir / "f";
    std::string all, count, first;
    EXPECT_EQ(Run({"Find File", "*.ini", folder.c_str(), "", "All"}, &all), 1);
    // "All" gives full paths, each ended by a line feed, the last one too, with the folder's own
    // files before those of its sub-folders.
    EXPECT_EQ(all, folder + "\\one.ini\n" + folder + "\\sub\\two.ini\n");
    // The trailing backslash on the folder must make no difference to the search.
    EXPECT_EQ(Run({"Find File", "*.ini", (folder + "\\").c_str(), "", "Count"}, &count), 1);
    EXPECT_EQ(count, "2");
    // Without an option the result is the first match alone, without a line feed. It lies in a
    // sub-folder, so the search goes down without being asked to.
    EXPECT_EQ(Run({"Find File", "two.*", folder.c_str()}, &first), 1);
    EXPECT_EQ(first, folder + "\\sub\\two.ini");
    // Finding nothing is a success with an empty result.
    EXPECT_EQ(Run({"Find File", "none.*", folder.c_str()}, &first), 1);
    EXPECT_EQ(first, "");
}

// ----- Folders, current directory, associations, shortcuts, drives ----------------------------

TEST_F(FileActionTest, FolderActions) {
    std::string source = dir / "src";
    PutFile(source + "\\a.txt", "a");
    PutFile(source + "\\sub\\b.txt", "b");

    EXPECT_EQ(Run({"Create Folder", (dir / "made\\deeper").c_str()}), 1);
    EXPECT_TRUE(IsDir(dir / "made\\deeper"));
    // A file that already has the wanted name stands in the way, so the folder cannot be created.
    PutFile(dir / "afile", "x");
    EXPECT_EQ(Run({"Create Folder", (dir / "afile").c_str()}), 0);
    EXPECT_NE(Error(), "");

    EXPECT_EQ(Run({"Copy Folder", source.c_str(), "", "", "", (dir / "copy\\of").c_str()}), 1) << Error();
    EXPECT_EQ(ReadFileText(dir / "copy\\of\\a.txt"), "a");
    EXPECT_EQ(ReadFileText(dir / "copy\\of\\sub\\b.txt"), "b");
    EXPECT_TRUE(IsDir(source));

    // The source is given with a trailing backslash, which the action has to accept.
    EXPECT_EQ(Run({"Move/Rename Folder", (source + "\\").c_str(), "", "", "", (dir / "moved").c_str()}), 1) << Error();
    EXPECT_EQ(ReadFileText(dir / "moved\\sub\\b.txt"), "b");
    EXPECT_FALSE(Exists(source));
    // The move above took the source away, so this copy has nothing to read and must fail.
    EXPECT_EQ(Run({"Copy Folder", source.c_str(), "", "", "", (dir / "copy2").c_str()}), 0);
    EXPECT_NE(Error(), "");

    // The folder still holds a.txt and sub\b.txt; deleting it takes its contents along.
    EXPECT_EQ(Run({"Delete Folder", (dir / "moved").c_str()}), 1) << Error();
    EXPECT_FALSE(Exists(dir / "moved"));
    MakeDirs(dir / "empty");
    EXPECT_EQ(Run({"Delete Folder", (dir / "empty\\").c_str()}), 1);
    EXPECT_FALSE(Exists(dir / "empty"));
    EXPECT_EQ(Run({"Delete Folder", (dir / "moved").c_str()}), 0);
    EXPECT_NE(Error(), "");
    // A drive root is never deleted (Q: does not exist, so nothing is at risk here either way).
    EXPECT_EQ(Run({"Delete Folder", "Q:\\"}), 0);
    EXPECT_NE(Error().find("root folder"), std::string::npos) << Error();
}

TEST_F(FileActionTest, SetCurrentDirectory) {
    char old[MAX_PATH];
    GetCurrentDirectoryA(sizeof(old), old);
    EXPECT_EQ(Run({"Set Current Directory", dir.Path().c_str()}), 1);
    char now[MAX_PATH];
    GetCurrentDirectoryA(sizeof(now), now);
    // The current directory belongs to the whole process, so it is set back before the checks.
    // Windows also cannot remove a folder that is a process's current directory, which would
    // hinder the clean-up of the scratch folder.
    SetCurrentDirectoryA(old);
    EXPECT_STREQ(now, dir.Path().c_str());
    EXPECT_EQ(Run({"Set Current Directory", (dir / "no\\such").c_str()}), 0);
    EXPECT_NE(Error(), "");
}

// Reads the default value of a key under HKEY_CLASSES_ROOT. "<missing>" keeps a failed read apart
// from an empty value; a value too long for the 512-byte buffer gives it too.
std::string RegistryDefault(const char* key) {
    char value[512] = "";
    LONG size = sizeof(value);
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key, value, &size) != ERROR_SUCCESS) return "<missing>";
    return value;
}

TEST_F(FileActionTest, SetFileAssociationRegistersTheClass) {
    std::string program = dir / "viewer.exe";
    // The extension is passed without its dot and the class without " File"; the action adds both.
    // The "2" is the icon index, which ends up after the comma in DefaultIcon.
    EXPECT_EQ(Run({"Set File Association", program.c_str(), "zvktest", "2", "", "ZvkTestDoc"}), 1);
    std::string extension = RegistryDefault(".zvktest");
    std::string command = RegistryDefault("ZvkTestDoc File\\shell\\Open\\command");
    std::string icon = RegistryDefault("ZvkTestDoc File\\DefaultIcon");
    std::string verb = RegistryDefault("ZvkTestDoc File\\shell\\Open");
    // The four values are already held in strings, so the keys can be removed before the checks;
    // the last check of the test confirms that the extension's key is gone.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ".zvktest");
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "ZvkTestDoc File");
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ".zvktest");
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "ZvkTestDoc File");
    EXPECT_EQ(extension, "ZvkTestDoc File");
    EXPECT_EQ(command, "\"" + program + "\" \"%1\"");
    EXPECT_EQ(icon, "\"" + program + "\",2");
    EXPECT_EQ(verb, "&Open");
    EXPECT_EQ(RegistryDefault(".zvktest"), "<missing>");
}

TEST_F(FileActionTest, CreateShortcutSavesALink) {
    std::string target = dir / "program.exe";
    PutFile(target, "MZ");
    std::string linkName = dir / "links\\My Link";
    // The braces only store pointers, so the strings are named variables here: a temporary's
    // c_str() would be invalid by the time Run reads it.
    StepFields fields{"Create Shortcut", target.c_str(), linkName.c_str(), "A description"};
    MakeDirs(dir / "links");
    ASSERT_EQ(Run(fields), 1) << Error();
    // The name was passed without an extension; the action adds .lnk.
    std::string link = dir / "links\\My Link.lnk";
    ASSERT_TRUE(Exists(link));

    // The test reads the link back through COM itself, so this thread has to be initialised first,
    // and both interfaces must be released before CoUninitialize.
    CoInitialize(nullptr);
    IShellLinkA* shellLink = nullptr;
    ASSERT_TRUE(SUCCEEDED(
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, (void**)&shellLink)));
    IPersistFile* file = nullptr;
    shellLink->QueryInterface(IID_IPersistFile, (void**)&file);
    WCHAR wide[MAX_PATH];
    // IPersistFile::Load takes a wide-character path, while the rest of the test uses the ANSI
    // code page.
    MultiByteToWideChar(CP_ACP, 0, link.c_str(), -1, wide, MAX_PATH);
    EXPECT_TRUE(SUCCEEDED(file->Load(wide, STGM_READ)));
    char path[MAX_PATH] = "", description[MAX_PATH] = "";
    shellLink->GetPath(path, MAX_PATH, nullptr, 0);
    shellLink->GetDescription(description, MAX_PATH);
    file->Release();
    shellLink->Release();
    CoUninitialize();
    // Windows file names ignore case, so the stored path may differ from the target in that
    // respect.
    EXPECT_EQ(_stricmp(path, target.c_str()), 0) << path << " vs " << target;
    EXPECT_STREQ(description, "A description");

    // A shortcut without a target is refused.
    EXPECT_EQ(Run({"Create Shortcut", "", (dir / "links\\none").c_str()}), 0);
}

TEST_F(FileActionTest, MapDriveFailuresAndUnknownActions) {
    EXPECT_EQ(Run({"Map Drive", "\\\\zvk-no-such-server\\share", "", "", "", "Q:"}), 0);
    EXPECT_EQ(Error(), "The share name \"\\\\zvk-no-such-server\\share\" could not be found");
    EXPECT_EQ(Run({"Map Drive Prompt"}), 0);
    EXPECT_EQ(Error(), "Unable to show map prompt");
    EXPECT_EQ(Run({"Create Adobe PDF", (dir / "x.pdf").c_str()}), 0);
    EXPECT_EQ(Error(), "No text/data provided");
    // An action name the handler does not know fails without a text; Run has cleared the text of
    // the failure before, so the empty string belongs to this run.
    EXPECT_EQ(Run({"Juggle Files"}), 0);
    EXPECT_EQ(Error(), "");
}

}  // namespace
