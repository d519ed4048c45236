// Shared file primitives under Wine: name resolution, byte access at 64-bit offsets, folder
// creation, listing, counting, deleting, line reading, special folders, versions, associations.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "FilesTestSupport.h"
#include "TestSupport.h"
#include "platform/FilePrimitives.h"

namespace {

// The buffer starts uninitialised and is turned into the returned string even when *result is 0,
// so the tests using this rely on ResolveFilePath writing a terminated string on failure as well.
// For a name that is not found they expect that name back unchanged.
std::string Resolve(const std::string& name, const std::string& script, int* result) {
    char out[260];
    *result = ResolveFilePath(name.c_str(), script.c_str(), out, sizeof(out));
    return out;
}

// Changes the current folder for one test and puts the old one back.
class CurrentDir {
public:
    // Changing the current folder affects the whole process, so the old one is stored before the
    // switch. The order of the two calls matters: the other way round, the destructor would go
    // back to the test's folder.
    explicit CurrentDir(const std::string& path) {
        GetCurrentDirectoryA(sizeof(old_), old_);
        SetCurrentDirectoryA(path.c_str());
    }
    ~CurrentDir() { SetCurrentDirectoryA(old_); }

private:
    char old_[MAX_PATH];
};

TEST(ResolveFilePath, SearchesCurrentThenScriptFolderThenPath) {
    ScratchDir dir("resolve");
    // both.txt exists in two places with different owners, while the other two names exist in one
    // place each. The returned path therefore shows which search step found the file.
    std::string current = dir / "cur", script = dir / "script", onPath = dir / "onpath";
    PutFile(current + "\\both.txt", "c");
    PutFile(script + "\\both.txt", "s");
    PutFile(script + "\\scriptonly.txt", "s");
    PutFile(onPath + "\\zvk_pathonly_tool.exe", "p");
    char oldPath[32768];
    // The returned length leaves out the terminator and is used below to build the string. 32768
    // characters is enough for the longest value Windows allows for an environment variable.
    DWORD oldLength = GetEnvironmentVariableA("PATH", oldPath, sizeof(oldPath));
    // Behind a PATH longer than any path buffer.
    std::string longPath = std::string(oldPath, oldLength);
    // The 40 made-up entries add 990 characters by themselves, so the real folder, appended last,
    // lies far behind the first 260 characters. Code that copied PATH into a path-sized buffer
    // would miss it.
    for (int i = 0; i < 40; ++i) longPath += ";C:\\zvk_no_such_folder_" + std::to_string(i);
    SetEnvironmentVariableA("PATH", (longPath + ";" + onPath).c_str());
    // Declared after dir, so it is destroyed first: the process leaves the scratch folder before
    // dir's destructor runs. Windows does not remove a folder that is some process's current one.
    CurrentDir cd(current);
    std::string scriptFile = script + "\\test.xml";

    struct Case {
        std::string name;
        std::string expected;
        int result;
    } cases[] = {
        {"both.txt", current + "\\both.txt", 1},          // current folder before the script's
        {"scriptonly.txt", script + "\\scriptonly.txt", 1},
        {"zvk_pathonly_tool.exe", onPath + "\\zvk_pathonly_tool.exe", 1},
        {script + "\\both.txt", script + "\\both.txt", 1},  // a full existing path stays
        {"zvk_missing_file.txt", "zvk_missing_file.txt", 0},
        {dir / "nowhere\\x.txt", dir / "nowhere\\x.txt", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes a call that leaves the result unset fail in the 0 cases too.
        int result = -1;
        EXPECT_EQ(Resolve(c.name, scriptFile, &result), c.expected) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
    // The system folder is searched too.
    int result = 0;
    // None of the scratch folders holds this name, so a result of 1 has to come from elsewhere.
    // The exact folder depends on the installation, which is why the test checks for an existing
    // file and not for a fixed path.
    std::string kernel = Resolve("kernel32.dll", scriptFile, &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(Exists(kernel)) << kernel;
    // PATH belongs to the whole process and would leak into later tests. The checks above are
    // EXPECT, which carry on after a failure, so this line is still reached when one of them
    // fails.
    SetEnvironmentVariableA("PATH", std::string(oldPath, oldLength).c_str());
}

TEST(ResolveFilePath, AppPathsFolderIsTrustedWithoutTheFile) {
    ScratchDir dir("apppaths");
    std::string folder = dir / "app";
    // The folder is made but no zvkapp.exe is put into it, so the expected result of 1 can come
    // from the registry entry alone.
    MakeDirs(folder);
    const char* key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zvkapp.exe";
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    // The registry value is a list separated by semicolons. The expected path joins its first
    // entry with the file name, so "folder;C:\elsewhere" has to give "folder\zvkapp.exe".
    std::string value = folder + ";C:\\elsewhere";
    // The size of a REG_SZ value includes the terminating zero, hence the + 1.
    RegSetValueExA(h, "Path", 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1);
    RegCloseKey(h);
    int result = 0;
    std::string resolved = Resolve("zvkapp.exe", "", &result);
    // The key is machine-wide, so it is removed as soon as the lookup is done and before the
    // results are checked.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(resolved, folder + "\\zvkapp.exe");
}

TEST(CreateFolderPath, CreatesMissingParentsAndRefusesFiles) {
    ScratchDir dir("mkdir");
    std::string deep = dir / "a\\b\\c\\d";
    EXPECT_EQ(CreateFolderPath(deep.c_str()), 1);
    EXPECT_TRUE(IsDir(deep));
    EXPECT_EQ(CreateFolderPath(deep.c_str()), 1);  // already there
    std::string withSlash = dir / "e\\f\\";
    EXPECT_EQ(CreateFolderPath(withSlash.c_str()), 1);
    EXPECT_TRUE(IsDir(dir / "e\\f"));
    PutFile(dir / "file.txt", "x");
    // A file in the way is refused both as the last part of the path and, on the next line, as a
    // parent. Success thus means that a folder is there, not just that the name exists.
    EXPECT_EQ(CreateFolderPath((dir / "file.txt").c_str()), 0);
    EXPECT_EQ(CreateFolderPath((dir / "file.txt\\below").c_str()), 0);
    EXPECT_EQ(CreateFolderPath(""), 0);
    // 300 characters in one name exceed the 260 of MAX_PATH, and the call has to report that with
    // 0.
    std::string tooLong = dir.Path() + "\\" + std::string(300, 'x');
    EXPECT_EQ(CreateFolderPath(tooLong.c_str()), 0);
}

TEST(FileBytes, WriteAtOffsetsAppendsClampsAndCreatesFolders) {
    ScratchDir dir("bytes");
    // Neither "new" nor "folder" exists yet, so the first write has to create both before it can
    // create the file.
    std::string file = dir / "new\\folder\\data.bin";
    EXPECT_EQ(WriteFileBytes(file.c_str(), 0, "hello", 5), 5u);
    EXPECT_EQ(ReadFileText(file), "hello");
    EXPECT_EQ(WriteFileBytes(file.c_str(), -1, " world", 6), 6u);  // append
    EXPECT_EQ(ReadFileText(file), "hello world");
    EXPECT_EQ(WriteFileBytes(file.c_str(), 1000, "!", 1), 1u);  // beyond the end: at the end
    EXPECT_EQ(ReadFileText(file), "hello world!");
    EXPECT_EQ(WriteFileBytes(file.c_str(), 0, "J", 1), 1u);  // overwrite, keep the rest
    EXPECT_EQ(ReadFileText(file), "Jello world!");
    // Writing nothing returns 0, the same value as a failed write. A caller has to compare the
    // result with the length it asked for.
    EXPECT_EQ(WriteFileBytes(file.c_str(), 0, "", 0), 0u);
    EXPECT_EQ(WriteFileBytes("", 0, "x", 1), 0u);

    // The file now holds the 12 bytes "Jello world!". A negative offset counts from the end: -6
    // starts at 12 - 6 = 6 and reads "wor". -100 lies before the start and is moved to 0, while 12
    // and 500 are at or past the end and read nothing.
    struct Case {
        long long offset;
        unsigned max;
        const char* expected;
    } cases[] = {
        {0, 5, "Jello"}, {6, 100, "world!"}, {-6, 3, "wor"}, {-100, 2, "Je"}, {12, 5, ""}, {500, 5, ""},
    };
    for (const Case& c : cases) {
        char buffer[128];
        // Filled with non-zero bytes so that the zero checked at buffer[got] must have been
        // written by the call. That terminator comes on top of max, so a caller's buffer needs max
        // + 1 bytes.
        memset(buffer, 'z', sizeof(buffer));
        uint32_t got = ReadFileBytes(file.c_str(), c.offset, buffer, c.max);
        EXPECT_EQ(std::string(buffer, got), c.expected) << c.offset;
        EXPECT_EQ(buffer[got], 0) << "terminated after the data";
    }
    char buffer[8];
    EXPECT_EQ(ReadFileBytes((dir / "missing").c_str(), 0, buffer, 4), 0u);
}

TEST(FileBytes, SizesAndOffsetsAbove4GB) {
    ScratchDir dir("large");
    std::string file = dir / "sparse.bin";
    // 5 GB + 7 is 5368709127. Cut to 32 bits it would become 1073741831, so a size or offset that
    // loses its upper half gives a clearly different result.
    const long long size = 5LL * 1024 * 1024 * 1024 + 7;
    {
        // Opened with share mode 0, which blocks other opens until CloseHandle. The handle has to
        // be closed before the primitives open the file by name.
        HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        end.QuadPart = size;
        // Moving the pointer and setting the end there gives the file its length without writing 5
        // GB of data.
        ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(h));
        CloseHandle(h);
    }
    EXPECT_EQ(GetFileSize64(file.c_str()), (uint64_t)size);
    // These three bytes replace the last three, so the length stays the same. The append on the
    // next line then makes it size + 1.
    EXPECT_EQ(WriteFileBytes(file.c_str(), size - 3, "XYZ", 3), 3u);
    EXPECT_EQ(WriteFileBytes(file.c_str(), -1, "!", 1), 1u);
    EXPECT_EQ(GetFileSize64(file.c_str()), (uint64_t)size + 1);
    char buffer[16];
    // When reading, a negative offset counts from the end, whereas -1 in a write means append.
    // Here -4 starts at size + 1 - 4 = size - 3, and 4 of the 10 bytes asked for are there.
    EXPECT_EQ(ReadFileBytes(file.c_str(), -4, buffer, 10), 4u);
    EXPECT_STREQ(buffer, "XYZ!");
    EXPECT_EQ(ReadFileBytes(file.c_str(), size - 3, buffer, 2), 2u);
    EXPECT_STREQ(buffer, "XY");
}

TEST(GetFileSize64, MissingFoldersAndTheRunnersOwnFile) {
    ScratchDir dir("size");
    PutFile(dir / "f.txt", "12345");
    EXPECT_EQ(GetFileSize64((dir / "f.txt").c_str()), 5u);
    EXPECT_EQ(GetFileSize64((" \"" + (dir / "f.txt") + "\" ").c_str()), 5u);  // cleaned first
    EXPECT_EQ(GetFileSize64((dir / "missing.txt").c_str()), 0u);
    // A folder gives 0, just like a missing file, so 0 does not tell a caller whether the file
    // exists.
    EXPECT_EQ(GetFileSize64(dir.Path().c_str()), 0u);
    EXPECT_GT(GetFileSize64(""), 1000u);
}

// A tree: A\a1.txt A\a2.log A\B\b1.txt A\B\C\c1.txt A\D (empty)
std::string MakeTree(const ScratchDir& dir) {
    // Two files and two folders lie directly in A; four files and three folders lie below it in
    // total. The listing and counting tests expect exactly these numbers, so a change here has to
    // be carried over to them.
    std::string a = dir / "A";
    PutFile(a + "\\a1.txt", "1");
    PutFile(a + "\\a2.log", "2");
    PutFile(a + "\\B\\b1.txt", "3");
    PutFile(a + "\\B\\C\\c1.txt", "4");
    MakeDirs(a + "\\D");
    return a;
}

// Text after the last separator is not returned as an item but makes the check fail. "a;b;" gives
// a and b and leaves start at 4, the length of the list. An empty list gives no items and passes.
std::vector<std::string> Split(const std::string& list, char separator) {
    std::vector<std::string> items;
    size_t start = 0, end;
    while ((end = list.find(separator, start)) != std::string::npos) {
        items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, list.size()) << "every entry ends with the separator";
    return items;
}

TEST(ListFiles, ByPatternRecursiveDepthFirstAndFoldersOnly) {
    ScratchDir dir("list");
    std::string a = MakeTree(dir);
    char list[4096] = "";
    EXPECT_EQ(ListFiles((a + "\\*.txt").c_str(), list, sizeof(list), false, false, ";"), 1u);
    EXPECT_EQ(std::string(list), a + "\\a1.txt;");

    // Emptied so that the result comes from this call alone and not from the listing before it.
    list[0] = 0;
    EXPECT_EQ(ListFiles((a + "\\*.txt").c_str(), list, sizeof(list), true, false, ";"), 3u);
    // The order is compared exactly. That works because each folder holds one match, so the order
    // follows from the walk through the folders and not from how the file system sorts names.
    std::vector<std::string> expected = {a + "\\a1.txt", a + "\\B\\b1.txt", a + "\\B\\C\\c1.txt"};
    EXPECT_EQ(Split(list, ';'), expected);

    // A folder name lists the folder's files.
    list[0] = 0;
    EXPECT_EQ(ListFiles(a.c_str(), list, sizeof(list), false, false, "\n"), 2u);
    std::vector<std::string> files = Split(list, '\n');
    ASSERT_EQ(files.size(), 2u);
    // Both files lie in the same folder, where the file system decides the order, so either one is
    // accepted.
    EXPECT_TRUE((files[0] == a + "\\a1.txt" && files[1] == a + "\\a2.log") ||
                (files[1] == a + "\\a1.txt" && files[0] == a + "\\a2.log"));

    list[0] = 0;
    // The three folders are B, B\C and D. C is looked up by name because finding it proves that
    // the walk goes deeper than one level.
    EXPECT_EQ(ListFiles((a + "\\*").c_str(), list, sizeof(list), true, true, "|"), 3u);
    std::vector<std::string> folders = Split(list, '|');
    EXPECT_EQ(folders.size(), 3u);
    EXPECT_NE(std::find(folders.begin(), folders.end(), a + "\\B\\C"), folders.end());

    // Matches that no longer fit still count; the list never overflows its capacity.
    char small[40];
    memset(small, 0, sizeof(small));
    // Even without the scratch folder's path the three entries take 10 + 12 + 14 = 36 characters.
    // With that path in front of each they cannot fit in 40, yet the count stays 3.
    unsigned long count = ListFiles((a + "\\*.txt").c_str(), small, sizeof(small), true, false, ";");
    EXPECT_EQ(count, 3u);
    EXPECT_LT(strlen(small), sizeof(small));
}

TEST(CountFilesAndFolders, CountsByFlagAndRecursesWithTheNamePattern) {
    ScratchDir dir("count");
    std::string a = MakeTree(dir);
    // With "*.txt" the folder count is 0 because no folder name matches, yet the recursive count
    // is 3. The pattern filters what is counted, not which folders are entered.
    struct Case {
        std::string pattern;
        bool recursive;
        unsigned long files, folders;
    } cases[] = {
        {a, false, 2, 2},
        {a + "\\", false, 2, 2},
        {a, true, 4, 3},
        {a + "\\*.txt", true, 3, 0},
        {a + "\\*.txt", false, 1, 0},
        {a + "\\nothing*", true, 0, 0},
    };
    for (const Case& c : cases) {
        // 99 is not an expected value, so an output the call leaves unset shows up, also where 0
        // is expected.
        unsigned long files = 99, folders = 99;
        CountFilesAndFolders(c.pattern.c_str(), c.recursive, &files, &folders);
        EXPECT_EQ(files, c.files) << c.pattern << " " << c.recursive;
        EXPECT_EQ(folders, c.folders) << c.pattern << " " << c.recursive;
    }
}

TEST(ReadFileLine, EachBreakStyleAndMissingLines) {
    ScratchDir dir("lines");
    struct Case {
        const char* content;
        int line;
        const char* expected;  // null: no such line
    } cases[] = {
        {"one\r\ntwo\r\nthree", 2, "two"},
        {"one\r\ntwo\r\nthree", 3, "three"},
        {"one\rtwo\rthree", 2, "two"},
        {"one\ntwo\nthree", 1, "one"},
        {"one\ntwo\n", 3, ""},  // the empty line after the last break
        {"one\ntwo", 3, nullptr},
        {"one\ntwo", 0, nullptr},
        {"one\ntwo", -2, nullptr},
        {"single", 1, "single"},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::string file = dir / ("f" + std::to_string(index++) + ".txt");
        PutFile(file, c.content);
        char out[256];
        int result = ReadFileLine(file.c_str(), c.line, out, sizeof(out));
        if (c.expected) {
            // The result is the length plus one: "two" gives 4 and an empty line gives 1. That
            // keeps an existing empty line apart from a missing one, which gives 0.
            EXPECT_EQ(result, (int)strlen(c.expected) + 1) << c.content << " line " << c.line;
            EXPECT_STREQ(out, c.expected);
        } else {
            EXPECT_EQ(result, 0) << c.content << " line " << c.line;
        }
    }
    char out[16];
    EXPECT_EQ(ReadFileLine((dir / "missing.txt").c_str(), 1, out, sizeof(out)), 0);
    // A line longer than the buffer is cut to it.
    PutFile(dir / "long.txt", "x\n" + std::string(100, 'y') + "\nz");
    // 16 is 15 characters plus the terminator, so the result describes the text returned and not
    // the 100 characters in the file.
    EXPECT_EQ(ReadFileLine((dir / "long.txt").c_str(), 2, out, sizeof(out)), 16);
    EXPECT_EQ(std::string(out), std::string(15, 'y'));
}

TEST(ReadFileLine, LinesAcrossOneMegabyteBlocks) {
    ScratchDir dir("bigline");
    // The CR of the first break is the last byte of the first 1 MB block, its LF the first
    // byte of the second: the pair must count as one break.
    std::string content(1048575, 'a');
    content += "\r\nsecond\r\n";
    content += std::string(2 * 1048576, 'b');
    content += "\r\nfourth";
    std::string file = dir / "big.txt";
    PutFile(file, content);
    std::vector<char> out(4 * 1048576);
    EXPECT_EQ(ReadFileLine(file.c_str(), 2, out.data(), out.size()), 7);
    EXPECT_STREQ(out.data(), "second");
    EXPECT_EQ(ReadFileLine(file.c_str(), 4, out.data(), out.size()), 7);
    EXPECT_STREQ(out.data(), "fourth");
    // A line longer than the block comes back whole up to the longest line returned.
    EXPECT_EQ(ReadFileLine(file.c_str(), 3, out.data(), out.size()), 1048560 + 1);
    EXPECT_EQ(out[0], 'b');
    EXPECT_EQ(ReadFileLine(file.c_str(), 5, out.data(), out.size()), 0);
}

TEST(DeleteFiles, PatternsDeleteReadOnlyMatchesAndCountThem) {
    ScratchDir dir("delete");
    PutFile(dir / "a.tmp", "1");
    PutFile(dir / "b.tmp", "2");
    PutFile(dir / "keep.txt", "3");
    PutFile(dir / "sub\\c.tmp", "4");
    // Windows refuses to delete a read-only file, so the attribute has to be removed first for
    // b.tmp to be counted.
    SetFileAttributesA((dir / "b.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(DeleteFiles((dir / "*.tmp").c_str()), 2);
    EXPECT_FALSE(Exists(dir / "a.tmp"));
    EXPECT_FALSE(Exists(dir / "b.tmp"));
    EXPECT_TRUE(Exists(dir / "keep.txt"));
    EXPECT_TRUE(Exists(dir / "sub\\c.tmp"));  // not recursive
    EXPECT_EQ(DeleteFiles((dir / "*.none").c_str()), 0);

    EXPECT_EQ(DeleteFiles((dir / "keep.txt").c_str()), 1);
    EXPECT_FALSE(Exists(dir / "keep.txt"));
    EXPECT_EQ(DeleteFiles((dir / "keep.txt").c_str()), 0);
    // The last error belongs to the thread and other system calls can overwrite it, so no Exists
    // check stands between the delete and this line.
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);

    // A folder name empties the folder of its files and keeps the folder.
    PutFile(dir / "sub\\d.tmp", "5");
    // The two files are c.tmp, which the pattern delete above left alone, and the new d.tmp.
    EXPECT_EQ(DeleteFiles((dir / "sub").c_str()), 2);
    EXPECT_TRUE(IsDir(dir / "sub"));
    EXPECT_FALSE(Exists(dir / "sub\\c.tmp"));
}

TEST(SpecialFoldersVersionsAndAssociations, LookUps) {
    char folder[260];
    for (int kind : {kFolderDesktop, kFolderDocuments, kFolderAppData}) {
        // ASSERT and not EXPECT, because the next line measures the string and needs a filled
        // buffer. The path ends in a backslash, so a file name can be appended directly.
        ASSERT_EQ(GetSpecialFolder(kind, folder), 1) << kind;
        EXPECT_EQ(folder[strlen(folder) - 1], '\\');
    }
    EXPECT_EQ(GetSpecialFolder(0, folder), 0);
    EXPECT_EQ(GetSpecialFolder(6, folder), 0);

    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof(system));
    std::string kernel = std::string(system) + "\\kernel32.dll";
    char version[64], shortVersion[64];
    int number = GetFileVersionText(kernel.c_str(), version, sizeof(version), false);
    GetFileVersionText(kernel.c_str(), shortVersion, sizeof(shortVersion), true);
    unsigned major = 0, minor = 0, build = 0, revision = 0;
    ASSERT_EQ(sscanf(version, "%u.%u.%u.%u", &major, &minor, &build, &revision), 4) << version;
    // The number is major * 100 plus the minor part, held at 99 so that it cannot spill into the
    // major part. 6.3 gives 603 and 6.120 gives 699.
    EXPECT_EQ(number, (int)(major * 100 + (minor > 99 ? 99 : minor)));
    EXPECT_EQ(std::string(shortVersion), std::to_string(major) + "." + std::to_string(minor));
    char company[128];
    EXPECT_EQ(GetFileVersionString(kernel.c_str(), "CompanyName", company, sizeof(company)), 1);
    // The company text depends on the system the test runs on, so the check asks for some text and
    // not for a fixed name.
    EXPECT_NE(company[0], 0);

    ScratchDir dir("version");
    PutFile(dir / "plain.txt", "no resource");
    EXPECT_EQ(GetFileVersionText((dir / "plain.txt").c_str(), version, sizeof(version), false), 0);
    // The buffer still held the version of kernel32.dll, so an empty string proves that a failed
    // call clears it.
    EXPECT_STREQ(version, "");

    // An association of a test-only extension.
    HKEY key;
    // Quotes, a space in the file name, an environment variable and arguments come together here.
    // The expected program is the expanded path without the quotes and without what follows them.
    const char* command = "\"%SystemRoot%\\zvk tool.exe\" \"%1\" /x";
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, ".zvkassoc", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The lookup takes two steps: the default value of the extension's key names a class, and the
    // command is stored under that class. 14 is the 13 characters of the name plus the terminator.
    RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)"zvkassoc_file", 14);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "zvkassoc_file\\shell\\open\\command", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // REG_EXPAND_SZ marks the text as containing variables to expand; the test compares against
    // the expanded SystemRoot.
    RegSetValueExA(key, nullptr, 0, REG_EXPAND_SZ, (const BYTE*)command, (DWORD)strlen(command) + 1);
    RegCloseKey(key);
    char program[260];
    int found = GetAssociatedProgram(".zvkassoc", program, sizeof(program), nullptr);
    // Removed before the checks so that the made-up extension does not stay registered. The
    // results of the deletes are ignored, and the plain deletes have no effect on a key that is
    // already gone.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ".zvkassoc");
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "zvkassoc_file");
    RegDeleteKeyA(HKEY_CLASSES_ROOT, ".zvkassoc");
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "zvkassoc_file");
    char windows[MAX_PATH];
    GetEnvironmentVariableA("SystemRoot", windows, sizeof(windows));
    EXPECT_EQ(found, 1);
    EXPECT_EQ(std::string(program), std::string(windows) + "\\zvk tool.exe");
    EXPECT_EQ(GetAssociatedProgram(".zvknothing", program, sizeof(program), nullptr), 0);
}

}  // namespace
