// The action catalog resource and its lookup; resource loading and embedded package files.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <string>

#include "TestSupport.h"
#include "script/ActionCatalog.h"
#include "script/Resources.h"
#include "script/Step.h"
#include "run/EmbeddedFiles.h"
#include "run/RunState.h"
#include "text/TextToolkit.h"

namespace {

// The limit passed is one less than the buffer because the loader puts a zero after the bytes it
// copies. UnpackResource updates size to the unpacked length. If it returns null the result is an
// empty string, which then fails the callers' own checks.
std::string LoadCatalogText() {
    char* packed = ResizeBuffer(nullptr, 65536);
    int size = LoadResourceData(nullptr, kCatalogResourceId, nullptr, packed, 65535);
    EXPECT_GT(size, 0);
    char* text = UnpackResource(packed, &size);
    std::string result = text ? std::string(text, (size_t)size) : std::string();
    FreeBuffer(text);
    return result;
}

// Splits at each '~' and keeps empty fields, since a row may leave its grid column empty: "a~~b"
// gives "a", "" and "b". A line without '~' gives one field, so the result is never empty.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = line.find('~', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

}  // namespace

TEST(ActionCatalog, LookupGivesTheRowsFields) {
    struct Case {
        const char* name;
        int category, actionId, grid, saves, canFail;
    } cases[] = {
        {"Start", 2, 239, 1, 1, 1},
        {"Use Window", 3, 9, 1, 1, 1},
        {"uSE wINDOW", 3, 9, 1, 1, 1},  // names compare without case
        {"Type", 4, 23, 1, 0, 0},
        {"Delay", 7, 155, 9, 0, 0},
        {"Wait for Idle", 7, 156, 0, 0, 1},  // empty grid column
        {"Comment", 16, 69, 0, 0, 0},         // 'N' in the grid column
        {"Write to Log", 16, 112, 0, 0, 0},
        {"Set Variable", 16, 63, 1, 1, 0},
        {"Windows API", 16, 120, 1, 1, 1},
        {"NEXT LOOP", 13, 47, -1, 0, 0},
        {"Get Sub String", 12, 216, 1, 1, 0},
        {"Start 'For' Loop", 13, 42, 1, 1, 1},
        {"Send Email: mailto", 11, 105, 1, 0, 1},
        {"Use", 0, 0, 0, 0, 0},               // the '~' must follow the whole name
        {"Window", 0, 0, 0, 0, 0},            // and the name must start the line
        {"No Such Action", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The outputs start at 7 so that a lookup which leaves them untouched shows up. An unknown
        // name still returns 1 and must set them all to 0; the return value tells whether a
        // catalog was there, not whether the name was found.
        int32_t category = 7, actionId = 7, grid = 7;
        uint8_t saves = 7, canFail = 7;
        ASSERT_EQ(LookupAction(c.name, &category, &actionId, &grid, &saves, &canFail), 1) << c.name;
        EXPECT_EQ(category, c.category) << c.name;
        EXPECT_EQ(actionId, c.actionId) << c.name;
        EXPECT_EQ(grid, c.grid) << c.name;
        EXPECT_EQ(saves, c.saves) << c.name;
        EXPECT_EQ(canFail, c.canFail) << c.name;
    }
}

TEST(ActionCatalog, ResourceIsPackedAndHoldsEveryActionOnce) {
    char first[2] = {};
    // With a limit of 1 the buffer receives the first packed byte and a zero, which is why it has
    // two bytes. The return value is still the size of the whole resource.
    ASSERT_GT(LoadResourceData(nullptr, kCatalogResourceId, nullptr, first, 1), 0);
    unsigned char c = (unsigned char)first[0];
    EXPECT_FALSE(c == '\t' || c == '\n' || c == '\r' || c == ' ' || (c >= 'A' && c <= 'Z'))
        << "the packed catalog's first byte would be taken for plain text";

    std::string text = LoadCatalogText();
    ASSERT_EQ(text.substr(0, 2), "\r\n") << "the catalog starts with an empty line";
    std::set<std::string> names, lowerNames;
    std::set<int> categories;
    int lines = 0;
    for (const std::string& line : SplitLines(text)) {
        // Lines without '~' are not action rows, such as the empty one at the start.
        if (line.find('~') == std::string::npos) continue;
        lines++;
        std::vector<std::string> f = Fields(line);
        // A fatal check, because the fields up to f[5] are read below without further tests.
        ASSERT_GE(f.size(), 6u) << line;
        EXPECT_TRUE(names.insert(f[0]).second) << "duplicate " << f[0];
        int category = atoi(f[1].c_str());
        EXPECT_GE(category, 2) << line;
        EXPECT_LE(category, 16) << line;
        categories.insert(category);
        // The grid column is text here: the lookup turns both an empty column and "N" into 0, and
        // "-1" into -1. A new grid value must be added to this set.
        static const std::set<std::string> kGridColumns = {"", "N", "0", "1", "2", "3", "9", "11", "-1"};
        EXPECT_TRUE(kGridColumns.count(f[3])) << line;
        EXPECT_TRUE(f[4] == "@" || f[4] == "N") << line;
        EXPECT_TRUE(f[5] == "#" || f[5] == "N") << line;
        // Each line is found by its own name.
        int32_t cat = 0, id = 0;
        // Outputs the caller does not need may be null.
        LookupAction(f[0].c_str(), &cat, &id, nullptr, nullptr, nullptr);
        EXPECT_EQ(cat, category) << f[0];
        EXPECT_EQ(id, atoi(f[2].c_str())) << f[0];
    }
    // The exact count catches rows lost in packing or cut off by the buffer limit. Adding or
    // removing an action means changing it.
    EXPECT_EQ(lines, 217);
    EXPECT_EQ(categories.size(), 15u);  // 2..16: category 1 has no actions
}

TEST(ActionCatalog, ResourceMatchesTheSourceFile) {
    std::string source = ReadFileText(RUNNER_SOURCE_DIR "/src/script/ActionCatalog.txt");
    ASSERT_FALSE(source.empty());
    std::string text = LoadCatalogText();
    std::vector<std::string> built;
    for (const std::string& line : SplitLines(text))
        if (line.find('~') != std::string::npos) built.push_back(line);
    // Walks the built rows in step with the source, so order matters as well as content. Only
    // empty lines and "//" notes are skipped in the source; any other line without '~' would be
    // compared with the next row and fail.
    size_t next = 0;
    for (const std::string& line : SplitLines(source)) {
        if (line.compare(0, 2, "//") == 0 || line.empty()) continue;
        ASSERT_LT(next, built.size());
        EXPECT_EQ(built[next++], line);
    }
    // Reaching the end of both lists shows that the resource has no rows beyond those in the
    // source.
    EXPECT_EQ(next, built.size());
}

TEST(LoadResourceData, CopiesWritesAndReportsMissingResources) {
    char whole[65536];
    // The full size found here is the reference for the calls that follow.
    int size = LoadResourceData(nullptr, kCatalogResourceId, nullptr, whole, sizeof(whole) - 1);
    ASSERT_GT(size, 100);

    // A smaller buffer gets the first bytes and a zero after them.
    char part[11];
    memset(part, 'x', sizeof(part));
    // The result is the size of the whole resource, not the 10 bytes copied, so a caller can
    // notice that its buffer was too small.
    EXPECT_EQ(LoadResourceData(nullptr, kCatalogResourceId, nullptr, part, 10), size);
    EXPECT_EQ(memcmp(part, whole, 10), 0);
    EXPECT_EQ(part[10], 0);

    // A target file in folders that do not exist yet receives the whole resource.
    std::string target = MakeTempDir("resource") + "\\a\\b\\catalog.bin";
    // An empty module name means this program, as null does. With a target file no memory buffer
    // is needed.
    EXPECT_EQ(LoadResourceData("", kCatalogResourceId, target.c_str(), nullptr, 0), size);
    EXPECT_EQ(ReadFileText(target), std::string(whole, (size_t)size));

    char error[512] = "unchanged";
    // Resource 4242 does not exist in this program. The error text must replace "unchanged" and
    // must not end in the line break that Windows puts after its system messages.
    EXPECT_EQ(LoadResourceData(nullptr, 4242, nullptr, whole, sizeof(whole) - 1, error, sizeof(error)), 0);
    size_t n = strlen(error);
    ASSERT_GT(n, 0u);
    EXPECT_FALSE(strchr(" \t\r\n", error[n - 1])) << "trailing blanks are removed";
    // A module that cannot be opened fails in the same way as a missing resource: result 0 and an
    // error text.
    EXPECT_EQ(LoadResourceData("Z:\\no\\such\\module.dll", 9001, nullptr, whole, 10, error, sizeof(error)), 0);
    EXPECT_GT(strlen(error), 0u);
}

TEST(ExtractEmbeddedFile, WritesATemporaryCopyAndDeletesIt) {
    FreeSlot(3);
    // Zeroing the step leaves every embedded id except number 2 at 0, which means no file; the
    // call with index 0 further down relies on that.
    Step step = {};
    step.embedded_ids[2] = kCatalogResourceId;  // this program's own RCDATA
    gSlots[3].steps.Append(step);
    // The count is a field of its own beside the list, so it is set by hand.
    gSlots[3].stepCount = 1;

    char path[MAX_PATH] = "C:\\somewhere\\picture.bmp";
    // Mode 1 writes the resource to the temporary folder and replaces the path in the buffer with
    // that of the copy. The folder in the old path need not exist, as only its file name is used.
    ExtractEmbeddedFile(3, 0, path, 1, 2);
    // Kept in a string of its own because the next call gets the same writable buffer.
    std::string extracted = path;
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    EXPECT_EQ(extracted.compare(0, strlen(temp), temp), 0) << extracted;
    EXPECT_NE(extracted.find("_ZK"), std::string::npos) << extracted;
    // "_picture.bmp" has 12 characters. The original name stays at the end, so the copy keeps its
    // extension.
    EXPECT_EQ(extracted.substr(extracted.size() - 12), "_picture.bmp") << extracted;
    EXPECT_EQ(FindTextNoCase(extracted.c_str(), ".TMP"), nullptr) << extracted;
    char whole[65536];
    int size = LoadResourceData(nullptr, kCatalogResourceId, nullptr, whole, sizeof(whole) - 1);
    EXPECT_EQ(ReadFileText(extracted), std::string(whole, (size_t)size));

    // Mode 2 deletes the copy that the path now names.
    ExtractEmbeddedFile(3, 0, path, 2, 2);
    EXPECT_EQ(GetFileAttributesA(extracted.c_str()), INVALID_FILE_ATTRIBUTES);

    // Index above 7 or an index without an id: the path is left alone.
    char untouched[MAX_PATH] = "C:\\x.txt";
    // embedded_ids is indexed 0 to 7, so 8 must be refused before it is read.
    ExtractEmbeddedFile(3, 0, untouched, 1, 8);
    ExtractEmbeddedFile(3, 0, untouched, 1, 0);
    EXPECT_STREQ(untouched, "C:\\x.txt");
    // A missing resource leaves the path as it was.
    gSlots[3].steps[0].embedded_ids[1] = 4242;
    ExtractEmbeddedFile(3, 0, untouched, 1, 1);
    EXPECT_STREQ(untouched, "C:\\x.txt");
    FreeSlot(3);
}

TEST(ActionCatalog, ScriptFromADllBringsItsOwnCatalog) {
    // A slot whose file is a DLL takes the catalog from that file: a copy of this program named
    // ".dll" has one, a system DLL has none (every lookup then answers 0).
    std::string dir = MakeTempDir("dllcatalog");
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof(self));
    std::string withCatalog = dir + "\\Actions.DLL";
    // The test program carries the catalog resource itself, so a copy under a DLL name serves as a
    // module that has one. The upper-case extension shows that case does not matter.
    ASSERT_TRUE(CopyFileA(self, withCatalog.c_str(), FALSE));
    char system[MAX_PATH];
    GetSystemDirectoryA(system, sizeof(system));
    std::string without = std::string(system) + "\\version.dll";

    const int slot = 6;
    // The lookup goes by the file of the current slot, so the test switches that slot and puts the
    // old one back at the end.
    int savedSlot = gRun.currentSlot;
    gRun.currentSlot = slot;
    int32_t category = 0, actionId = 0;
    CopyText(gSlots[slot].fileName, sizeof(gSlots[slot].fileName), withCatalog.c_str());
    // A loaded catalog is kept between lookups. It has to be freed after each change of file, or
    // the next lookup would still answer from the old one.
    FreeActionCatalog();
    EXPECT_EQ(LookupAction("Delay", &category, &actionId, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(category, 7);
    EXPECT_EQ(actionId, 155);

    CopyText(gSlots[slot].fileName, sizeof(gSlots[slot].fileName), without.c_str());
    FreeActionCatalog();
    // Without a catalog the lookup returns 0, unlike an unknown name in a present catalog, which
    // returns 1. Both outputs held values from the lookup before and must be cleared.
    EXPECT_EQ(LookupAction("Delay", &category, &actionId, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(category, 0);
    EXPECT_EQ(actionId, 0);

    // Clearing the name and freeing the catalog once more makes lookups use this program's own
    // catalog again. Without this, later tests would find no actions.
    gSlots[slot].fileName[0] = 0;
    gRun.currentSlot = savedSlot;
    FreeActionCatalog();
    EXPECT_EQ(LookupAction("Delay", &category, &actionId, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(category, 7);
}
