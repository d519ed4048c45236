// The description table against the catalog: every action described, every example step loads
// as the action it shows and checks without an error; scripts with an encoding declaration load.
#include <gtest/gtest.h>

#include <windows.h>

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
