// LoadScriptFile: script text, runner files with the packed script as resource 9002 or in the
// trailer form, and the loader's messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "script/PackedFormat.h"
#include "script/Resources.h"
#include "script/ScriptLoader.h"

namespace {

// The sink is a plain function pointer without a context argument, so the messages are collected
// in a global, each as "caption|text".
std::vector<std::string> gMessages;
void CollectMessage(const char* caption, const char* text) { gMessages.push_back(std::string(caption) + "|" + text); }

class LoaderTest : public testing::Test {
protected:
    // Slots are global and survive a test, so all are freed before as well as after. Tests that
    // load with slot -1 depend on this: they expect the files in slots 0, 1, 2 and so on.
    void SetUp() override {
        for (int i = 0; i < kSlotCount; i++) FreeSlot(i);
        gMessages.clear();
        SetLoaderMessageSink(CollectMessage);
        dir_ = MakeTempDir("loader");
    }
    void TearDown() override {
        // Null puts the real message boxes back, so the sink must not be removed while a test
        // still expects collected messages.
        SetLoaderMessageSink(nullptr);
        for (int i = 0; i < kSlotCount; i++) FreeSlot(i);
    }
    std::string Path(const char* name) const { return dir_ + "\\" + name; }
    std::string dir_;
};

std::string ThisProgram() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof(path));
    return path;
}

// Packs without a terminating zero, since text.size() does not count it.
std::vector<uint8_t> Pack(const std::string& text) { return EncodePackedBest((const uint8_t*)text.data(), text.size()); }

// A program file (a copy of this test program) carrying `packed` as RCDATA 9002.
bool MakeResourceRunner(const std::string& path, const std::vector<uint8_t>& packed) {
    if (!CopyFileA(ThisProgram().c_str(), path.c_str(), FALSE)) return false;
    // FALSE keeps the existing resources, so the copy gains the script next to what it already
    // carries.
    HANDLE update = BeginUpdateResourceA(path.c_str(), FALSE);
    if (!update) return false;
    bool ok = UpdateResourceA(update, RT_RCDATA, MAKEINTRESOURCEA(kScriptResourceId),
                              MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), (void*)packed.data(), (DWORD)packed.size());
    // EndUpdateResourceA stands first so that it runs even when the update failed and the handle
    // is released either way. FALSE writes the changes to the file.
    return EndUpdateResourceA(update, FALSE) && ok;
}

// A program file with the scrambled packed script and its length appended.
bool MakeTrailerRunner(const std::string& path, std::vector<uint8_t> packed, uint32_t declaredLength) {
    std::string file = ReadFileText(ThisProgram());
    // packed is taken by value, so scrambling in place does not touch the caller's bytes, which
    // may be used for another runner.
    ScrambleTrailer(packed.data(), packed.size());
    file.append((const char*)packed.data(), packed.size());
    // The length goes last, low byte first: 0x7FFFFFF0 is written as F0 FF FF 7F. It is a separate
    // argument so that a test can declare a length that does not match the data.
    for (int i = 0; i < 4; i++) file.push_back((char)(declaredLength >> (8 * i)));
    return WriteFileText(path, file);
}

// Compares two slots step by step. A fatal failure here leaves only this helper, not the test that
// called it.
void ExpectSameSteps(int a, int b) {
    ASSERT_EQ(gSlots[a].stepCount, gSlots[b].stepCount);
    for (int i = 0; i < gSlots[a].stepCount; i++) {
        // These are copies, so clearing their pointers below leaves the slots' own texts in place.
        Step x = gSlots[a].steps[i], y = gSlots[b].steps[i];
        EXPECT_STREQ(x.text, y.text) << "step " << i + 1;
        EXPECT_STREQ(x.comment, y.comment) << "step " << i + 1;
        // The same text lies at different addresses in the two slots. The pointers are cleared
        // after their texts were compared, so that memcmp sees only the contents stored in the
        // step itself.
        x.text = y.text = x.comment = y.comment = nullptr;
        EXPECT_EQ(memcmp(&x, &y, sizeof(Step)), 0) << "step " << i + 1 << " " << x.action;
    }
}

// Four steps that together cover text before the root element, an entity, an output variable, a
// timeout, an option list, a failure rule and a comment. The second uses an action name that the
// loader rewrites.
const char* kScript =
    "Saved by an editor\r\n<Zavik version=\"1\">\r\n"
    "<step><action>Set Variable</action><text>a &amp; b</text><output value=\"v\">Variable</output></step>\r\n"
    "<step><action>Wait for Mouse Click</action><timeout>3</timeout></step>\r\n"
    "<step><action>Use Window</action><text>Notepad</text><options>Partial Title,Activate,First</options>"
    "<onfail value=\"2\">Retry</onfail></step>\r\n"
    "<step><action>Write to Log</action><text>{step_action1}</text><comment>done</comment></step>\r\n"
    "</Zavik>\r\n";

}  // namespace

TEST_F(LoaderTest, TextResourceAndTrailerGiveTheSameSteps) {
    std::string text = Path("script.xml");
    ASSERT_TRUE(WriteFileText(text, kScript));
    // The result is the number of steps plus one, so 5 for these four; that leaves 0 for failure,
    // apart from a file without steps, which gives 1. Slot -1 takes the first free slot, here 0,
    // and the two loads below get 1 and 2.
    EXPECT_EQ(LoadScriptFile(text.c_str(), -1), 5);
    EXPECT_STREQ(gSlots[0].fileName, text.c_str());
    EXPECT_STREQ(gSlots[0].preamble, "Saved by an editor\r\n");
    // "Wait for Mouse Click" is split on loading: the last word moves from the action into its
    // options.
    EXPECT_STREQ(gSlots[0].steps[1].action, "Wait for Mouse");
    EXPECT_STREQ(gSlots[0].steps[1].options, "Click");

    std::vector<uint8_t> packed = Pack(kScript);
    std::string resource = Path("resource.exe");
    // Packed once and used for both runner forms, so a difference between the slots comes from the
    // way the loader finds the script.
    ASSERT_TRUE(MakeResourceRunner(resource, packed));
    EXPECT_EQ(LoadScriptFile(resource.c_str(), -1), 5);
    std::string trailer = Path("trailer.exe");
    ASSERT_TRUE(MakeTrailerRunner(trailer, packed, (uint32_t)packed.size()));
    EXPECT_EQ(LoadScriptFile(("  \"" + trailer + "\"  ").c_str(), -1), 5);  // quotes and blanks are cleaned
    EXPECT_STREQ(gSlots[2].fileName, trailer.c_str());
    EXPECT_TRUE(gMessages.empty());
    ExpectSameSteps(0, 1);
    ExpectSameSteps(0, 2);
}

TEST_F(LoaderTest, OlderRootNameAndPreamble) {
    std::string text = Path("old.xml");
    WriteFileText(text, "<?xml version=\"1.0\"?>\r\n<Morvane><step><action>Delay</action></step></Morvane>");
    // A slot number that is given is used as it stands, even though slots 0 to 2 are free.
    EXPECT_EQ(LoadScriptFile(text.c_str(), 3), 2);
    EXPECT_STREQ(gSlots[3].preamble, "<?xml version=\"1.0\"?>\r\n");
    EXPECT_STREQ(gSlots[3].steps[0].action, "Delay");
    // Steps without a root element load too: "<action" alone marks a script.
    WriteFileText(text, "<step><action>Type</action></step>");
    EXPECT_EQ(LoadScriptFile(text.c_str(), 4), 2);
    EXPECT_STREQ(gSlots[4].preamble, "");
    EXPECT_TRUE(gMessages.empty());
}

TEST_F(LoaderTest, ReportsFilesThatCannotBeLoaded) {
    std::string missing = Path("missing.xml");
    EXPECT_EQ(LoadScriptFile(missing.c_str(), 0), 0);
    std::string notScript = Path("notes.txt");
    WriteFileText(notScript, "just some notes");
    EXPECT_EQ(LoadScriptFile(notScript.c_str(), 0), 0);
    // A program file with neither resource 9002 nor a trailer (its last four bytes are zero, as
    // in a linker's output padded to its file alignment).
    std::string plain = Path("plain.exe");
    WriteFileText(plain, ReadFileText(ThisProgram()) + std::string(4, '\0'));
    EXPECT_EQ(LoadScriptFile(plain.c_str(), 0), 0);
    std::string badTrailer = Path("badtrailer.exe");
    // The declared length is far larger than the file, so the loader must reject the trailer
    // without reading that much.
    ASSERT_TRUE(MakeTrailerRunner(badTrailer, Pack(kScript), 0x7FFFFFF0));
    EXPECT_EQ(LoadScriptFile(badTrailer.c_str(), 0), 0);
    // Slots run from 0 to 7. The file is missing too, but the expected message is the one about
    // the slot, so that check decides.
    EXPECT_EQ(LoadScriptFile(missing.c_str(), 8), 0);

    std::vector<std::string> expected = {
        "Zavik Error|Unable to open file '" + missing + "'\n\nFile does not exist",
        "Zavik Error|\"" + notScript + "\" does not appear to contain Zavik actions",
        plain + "|Unable to read \"" + plain + "\"",
        badTrailer + "|Unable to read \"" + badTrailer + "\"",
        " |Invalid File",
    };
    // Comparing the whole list also checks that each of the five loads reports exactly one
    // message, in this order.
    EXPECT_EQ(gMessages, expected);
    // Failed loads leave the slot empty.
    EXPECT_STREQ(gSlots[0].fileName, "");
    EXPECT_FALSE(gSlots[0].steps);
}

TEST_F(LoaderTest, EmptyFilesFullSlotsAndStepLimits) {
    std::string empty = Path("empty.xml");
    WriteFileText(empty, "");
    // An empty file is no error: the result is 1 for no steps, and the slot counts as taken
    // because it holds the file name.
    EXPECT_EQ(LoadScriptFile(empty.c_str(), -1), 1);
    EXPECT_STREQ(gSlots[0].fileName, empty.c_str());
    EXPECT_EQ(gSlots[0].stepCount, 0);

    // A file of "<Zavik>" without steps loads as no steps; the run engine reports it.
    std::string noSteps = Path("nosteps.xml");
    WriteFileText(noSteps, "<Zavik></Zavik>");
    EXPECT_EQ(LoadScriptFile(noSteps.c_str(), -1), 1);

    std::string script = Path("script.xml");
    WriteFileText(script, kScript);
    // The two files without steps hold slots 0 and 1, so six more loads fill slots 2 to 7. If
    // either had left its slot free, the load after the loop would succeed.
    for (int i = 2; i < kSlotCount; i++) EXPECT_EQ(LoadScriptFile(script.c_str(), -1), 5);
    EXPECT_TRUE(gMessages.empty());
    EXPECT_EQ(LoadScriptFile(script.c_str(), -1), 0);
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0],
              "Zavik Warning|A maximum of 8 files may be opened in Zavik.\n\nPlease close a file before opening "
              "another one.");
}

TEST_F(LoaderTest, MessagesAreTaskModalBoxes) {
    SetLoaderMessageSink(nullptr);
    std::string missing = Path("absent.xml");
    int result = -1;
    // The message box blocks the loading call until it is answered, so the load runs on a second
    // thread while this one finds the box and presses its button.
    std::thread load([&] { result = LoadScriptFile(missing.c_str(), 6); });
    HWND box = WaitForDialog("Zavik Error", 15000);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(DialogText(box).find("File does not exist"), std::string::npos) << DialogText(box);
    EXPECT_TRUE(PressDialogButton(box, "OK"));
    // Joining first makes sure the load has returned before result is read. It starts at -1, so
    // the 0 really comes from the loader.
    load.join();
    EXPECT_EQ(result, 0);
}
