// The description table against the catalog: every action described, every example step loads
// as the action it shows and checks without an error; scripts with an encoding declaration load.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "ReferenceWriter.h"
#include "ScriptCheck.h"
#include "TestSupport.h"
#include "script/ActionReference.h"
#include "script/ScriptLoader.h"

namespace {

constexpr int kSlot = 3;

TEST(Reference, EveryCatalogActionHasADescriptionRow) {
    std::vector<CatalogLine> catalog = ReadCatalogLines();
    ASSERT_EQ(catalog.size(), 217u);
    for (size_t i = 0; i < catalog.size(); i++) {
        const ActionReference* ref = FindActionReference(catalog[i].name.c_str());
        ASSERT_NE(ref, nullptr) << catalog[i].name << " has no description row";
        EXPECT_GT(strlen(ref->summary), 10u) << catalog[i].name;
        // Rows follow the catalog's order, so the table reads like the catalog.
        EXPECT_EQ(ActionReferenceAt((int)i), ref) << catalog[i].name;
        EXPECT_NE(CategoryName(catalog[i].category), nullptr) << catalog[i].name;
    }
    EXPECT_EQ(ActionReferenceAt((int)catalog.size()), nullptr) << "a description row without a catalog line";
}

TEST(Reference, EachExampleStepLoadsAsItsAction) {
    for (const CatalogLine& line : ReadCatalogLines()) {
        std::string text = "<Zavik>\r\n" + ExampleStep(line) + "\r\n</Zavik>\r\n";
        FreeSlot(kSlot);
        ASSERT_EQ(ParseScriptText(text.c_str(), kSlot, -1), 1) << line.name;
        const Step& step = gSlots[kSlot].steps[0];
        EXPECT_STREQ(step.action, line.name.c_str());
        EXPECT_EQ(step.category, line.category) << line.name;
    }
    FreeSlot(kSlot);
}

// All example steps in one script: the checker finds no error in any of them, apart from the
// flow around them (an IF example has no END IF of its own; a GOTO's label is not there).
TEST(Reference, ExampleStepsCheckWithoutErrors) {
    std::string text = "<Zavik>\r\n";
    for (const CatalogLine& line : ReadCatalogLines()) text += ExampleStep(line) + "\r\n";
    text += "</Zavik>\r\n";
    std::string dir = MakeTempDir("reference_examples");
    std::string path = WriteScript(dir, "examples.xml", text);
    std::vector<Finding> findings;
    ASSERT_EQ(CheckScriptFile(path.c_str(), findings), kCheckClean);
    for (const Finding& f : findings) {
        if (f.flow) continue;
        EXPECT_NE(f.severity, kError) << FormatFinding("examples.xml", f);
    }
}

// Scripts are ANSI text: with the declaration they are XML as well, and the runner reads them
// the same either way.
TEST(Reference, EncodingDeclarationLoads) {
    std::string dir = MakeTempDir("reference_encoding");
    std::string path = WriteScript(dir, "declared.xml",
                                   "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<Zavik>\r\n"
                                   "<step><action>Write to Log</action><text>Caf\xE9 \x80 5</text></step>\r\n</Zavik>\r\n");
    FreeSlot(kSlot);
    ASSERT_EQ(LoadScriptFile(path.c_str(), kSlot), 2);
    EXPECT_STREQ(gSlots[kSlot].steps[0].text, "Caf\xE9 \x80 5");
    FreeSlot(kSlot);
}

// The string literals of every source file under src/ but the description table itself
// (adjacent literals joined, escapes read), so that a text can be looked for as the program
// holds it.
std::string SourceLiterals() {
    std::string literals;
    std::function<void(const std::string&)> walk = [&](const std::string& folder) {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return;
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                walk(path);
                continue;
            }
            if (name.size() < 4 || (name.compare(name.size() - 4, 4, ".cpp") != 0 && name.compare(name.size() - 2, 2, ".h") != 0) ||
                name == "ActionReference.cpp")
                continue;
            std::string text = ReadFileText(path);
            bool joining = false;
            for (size_t i = 0; i < text.size(); i++) {
                if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                    i = text.find('\n', i);
                    if (i == std::string::npos) break;
                    continue;
                }
                if (text[i] == '\'') {  // a character literal
                    i += text[i + 1] == '\\' ? 3 : 2;
                    continue;
                }
                if (text[i] != '"') {
                    if (!isspace((unsigned char)text[i])) joining = false;
                    continue;
                }
                if (!joining) literals += '\n';
                for (i++; i < text.size() && text[i] != '"'; i++) {
                    if (text[i] != '\\') {
                        literals += text[i];
                        continue;
                    }
                    char e = text[++i];
                    literals += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                }
                joining = true;
            }
        } while (FindNextFileA(find, &found));
        FindClose(find);
    };
    walk(RUNNER_SOURCE_DIR "\\src");
    return literals;
}

// The failure and log texts listed for an action are the handler's own: each is (part of) a
// string literal of the source, so the reference cannot drift from what the run writes.
TEST(Reference, FailureAndLogTextsAreTheHandlersOwn) {
    std::string literals = SourceLiterals();
    ASSERT_GT(literals.size(), 20000u) << "the sources under src/ were not read";
    std::vector<CatalogLine> catalog = ReadCatalogLines();
    int texts = 0;
    for (int i = 0; const ActionOutcomes* row = ActionOutcomesAt(i); i++) {
        bool known = false;
        for (const CatalogLine& line : catalog) known |= line.name == row->name;
        EXPECT_TRUE(known) << row->name << " is not a catalog action";
        for (const char* list : {row->failures, row->logs}) {
            std::string all = list ? list : "";
            for (size_t at = 0; at < all.size();) {
                size_t bar = all.find('|', at);
                if (bar == std::string::npos) bar = all.size();
                std::string text = all.substr(at, bar - at);
                at = bar + 1;
                EXPECT_FALSE(text.empty()) << row->name;
                EXPECT_NE(literals.find(text), std::string::npos) << row->name << ": \"" << text << "\" is in no literal of src/";
                texts++;
            }
        }
        EXPECT_TRUE(row->failures || row->logs) << row->name << " lists nothing";
    }
    EXPECT_GT(texts, 0);
}

TEST(Reference, OptionWordsAreReadAsPartsWithoutCase) {
    const struct {
        const char* options;
        const char* word;
        bool read;
    } cases[] = {
        {"Partial|Title|Activ", "Partial Title", true}, {"Partial|Title|Activ", "activate", true},
        {"Partial|Title|Activ", "Partal Titel", false}, {"", "Fast", false},
        {"*", "anything", true},
    };
    for (const auto& c : cases) EXPECT_EQ(OptionWordIsRead(c.options, c.word), c.read) << c.options << " / " << c.word;
}

}  // namespace
