// File and folder actions end to end: scripts run by runner.exe, checked through the files they
// leave on disk, the user variables they store and their log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "TestSupport.h"

namespace {

std::string ToVariable(const char* name) { return std::string("<output value=\"") + name + "\">Variable</output>"; }

// FindLine gives a line index, so 0 is a match on the first line and a negative value means none.
bool HasLine(const ScriptRun& run, const std::string& pattern) { return FindLine(run.lines, pattern) >= 0; }

void PutFile(const std::string& path, const std::string& bytes) {
    // Creates the parent folders from the top down. Index 3 skips a drive prefix such as C:\, and
    // each later backslash ends one folder path: for C:\t\A\x.txt that is C:\t, then C:\t\A.
    // Creating a folder that exists fails, and that result is ignored on purpose of reuse.
    for (size_t i = 3; i < path.size(); ++i)
        if (path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    WriteFileText(path, bytes);
}

// True for a folder as well as for a file, since both have attributes.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(FileActionsEndToEnd, WriteReadAndInspectFiles) {
    std::string dir = MakeTempDir("e2efilesrw");
    PutFile(dir + "\\lines.txt", "first\r\nsecond needle\r\n");
    // The steps pass one value along: the first writes a zero byte through its escape, the second
    // reads the file into a variable, and the third writes that variable to a second file. The
    // test does not create the folder "out", so the first step has to make it.
    ScriptRun run = RunScript(
        "e2efilesrw",
        {
            StepXml("Write/Create File", Tag("value1", dir + "\\out\\data.bin") + Tag("text", "A{\\00}B")),
            StepXml("Read File", Tag("value1", dir + "\\out\\data.bin") + ToVariable("content")),
            StepXml("Write/Create File", Tag("value1", dir + "\\copy.bin") + Tag("text", "%content")),
            StepXml("Get File Info", Tag("value1", dir + "\\out\\data.bin") + Tag("options", "Size") + ToVariable("size")),
            StepXml("Count File Lines", Tag("value1", dir + "\\lines.txt") + ToVariable("lines")),
            StepXml("Search in File", Tag("value1", dir + "\\lines.txt") + Tag("value2", "needle") + ToVariable("offset")),
            StepXml("Read File Line", Tag("value1", dir + "\\lines.txt") + Tag("value2", "2") + ToVariable("line")),
        },
        2);
    // The length 3 is needed, because a string built from the literal alone would stop at the zero
    // byte.
    EXPECT_EQ(ReadFileText(dir + "\\out\\data.bin"), std::string("A\0B", 3));
    EXPECT_EQ(Variable(run, "content"), "A{\\00}B") << "a zero byte survives in a variable as its escape";
    EXPECT_EQ(ReadFileText(dir + "\\copy.bin"), std::string("A\0B", 3)) << "and comes back as the byte";
    EXPECT_EQ(Variable(run, "size"), "3");
    // The file has two line ends, and the empty text after the last one counts as a third line.
    EXPECT_EQ(Variable(run, "lines"), "3");
    // The offset counts bytes from 0: "first" and its line end take 7, "second " another 7, so
    // "needle" begins at 14.
    EXPECT_EQ(Variable(run, "offset"), "14");
    EXPECT_EQ(Variable(run, "line"), "second needle");
    EXPECT_TRUE(HasLine(run, "    Write File:  Attempted=3, Actual=3, Return=1")) << run.result.log;
    EXPECT_FALSE(HasLine(run, "*RUN FAILED*")) << run.result.log;
    DeleteProductKey(run.key);
}

TEST(FileActionsEndToEnd, CopyMoveAndDeleteWithTheirLogLines) {
    std::string dir = MakeTempDir("e2efilescp");
    PutFile(dir + "\\A\\x.txt", "x");
    PutFile(dir + "\\A\\B\\y.txt", "y");
    PutFile(dir + "\\D\\a.tmp", "a");
    PutFile(dir + "\\D\\b.tmp", "b");
    PutFile(dir + "\\m.txt", "m");
    // A file held open without sharing cannot be deleted: the wildcard delete still succeeds.
    HANDLE held = CreateFileA((dir + "\\D\\b.tmp").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Recursive applies the pattern in subfolders and keeps their layout, so A\x.txt goes to C and
    // A\B\y.txt to C\B. The rename is given a bare name, which is taken to lie in the folder of
    // the source file.
    ScriptRun run = RunScript(
        "e2efilescp",
        {
            StepXml("Copy File", Tag("value1", dir + "\\A\\*.txt") + Tag("options", "Recursive") + Tag("text", dir + "\\C")),
            StepXml("Delete File", Tag("value1", dir + "\\D\\*.tmp")),
            StepXml("Move/Rename File", Tag("value1", dir + "\\m.txt") + Tag("text", "renamed.txt")),
        });
    // The handle has to stay open until the run is over, or b.tmp could be deleted and the checks
    // below would fail.
    CloseHandle(held);
    EXPECT_EQ(ReadFileText(dir + "\\C\\x.txt"), "x");
    EXPECT_EQ(ReadFileText(dir + "\\C\\B\\y.txt"), "y");
    EXPECT_FALSE(Exists(dir + "\\D\\a.tmp"));
    EXPECT_TRUE(Exists(dir + "\\D\\b.tmp"));
    // A wildcard delete logs each file with its own outcome, so the locked file shows up in the
    // log although the step does not fail.
    EXPECT_TRUE(HasLine(run, "    Deleted:     \"" + dir + "\\D\\a.tmp\"")) << run.result.log;
    EXPECT_TRUE(HasLine(run, "    Not Deleted: \"" + dir + "\\D\\b.tmp\"")) << run.result.log;
    EXPECT_EQ(ReadFileText(dir + "\\renamed.txt"), "m");
    EXPECT_FALSE(Exists(dir + "\\m.txt"));
    EXPECT_FALSE(HasLine(run, "*RUN FAILED*")) << run.result.log;
    DeleteProductKey(run.key);
}

TEST(FileActionsEndToEnd, SplitFileLogsItsPieces) {
    std::string dir = MakeTempDir("e2efilessplit");
    PutFile(dir + "\\ten.bin", "0123456789");
    PutFile(dir + "\\one.bin", "abc");
    // The size of 3 splits ten bytes into 3+3+3+1, which makes four pieces. The other file is
    // exactly one piece long and must not produce an empty second one.
    ScriptRun run = RunScript("e2efilessplit", {
                                                   StepXml("Split File", Tag("value1", dir + "\\ten.bin") + Tag("value2", "3")),
                                                   StepXml("Split File", Tag("value1", dir + "\\one.bin") + Tag("value2", "3")),
                                               });
    EXPECT_TRUE(HasLine(run, "    Successfully divided \"" + dir + "\\ten.bin\" into 4 files")) << run.result.log;
    EXPECT_TRUE(HasLine(run, "    Successfully divided \"" + dir + "\\one.bin\" into 1 file")) << run.result.log;
    // Pieces are numbered from .001, so .004 holds the single byte left over.
    EXPECT_EQ(ReadFileText(dir + "\\ten.bin.001"), "012");
    EXPECT_EQ(ReadFileText(dir + "\\ten.bin.004"), "9");
    EXPECT_EQ(ReadFileText(dir + "\\one.bin.001"), "abc");
    DeleteProductKey(run.key);
}

TEST(FileActionsEndToEnd, AFailedCopyReportsTheSystemReasonAndKeepsTheTarget) {
    std::string dir = MakeTempDir("e2efilesfail");
    PutFile(dir + "\\target.txt", "old");
    // The source is missing, so the copy fails, and with this failure mode the run ends there. The
    // second step exists only to show that nothing after the failure runs.
    ScriptRun run = RunScript("e2efilesfail", {
                                                  StepXml("Copy File", Tag("value1", dir + "\\missing.txt") +
                                                                        Tag("text", dir + "\\target.txt") +
                                                                        "<onfail>Silent</onfail>"),
                                                  StepXml("Write/Create File", Tag("value1", dir + "\\after.txt") +
                                                                                Tag("text", "not reached")),
                                              });
    // The old content shows that the target was not emptied or replaced before the copy was known
    // to work.
    EXPECT_EQ(ReadFileText(dir + "\\target.txt"), "old");
    EXPECT_FALSE(Exists(dir + "\\after.txt"));
    int error = FindLine(run.lines, "*Error:  *");
    // An assertion that ends the test, because the index is used as a subscript next and -1 would
    // be out of range.
    ASSERT_GE(error, 0) << run.result.log;
    // The marker "Error:  " is 8 characters long, so a size greater than its position plus 10
    // means at least 3 characters of reason follow it.
    EXPECT_GT(run.lines[error].size(), run.lines[error].find("Error:  ") + 10) << "the system's reason follows";
    EXPECT_TRUE(HasLine(run, "RUN FAILED")) << run.result.log;
    DeleteProductKey(run.key);
}

}  // namespace
