// Registry and INI actions in process: every root form, value types, value names with a
// backslash, overflow files, key trees, INI round trips, and bad input that must change nothing.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "data/RegistryActions.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"
#include "vars/UserVariables.h"

namespace {

using std::string;

// Describes one step as the tests write it. The brace lists depend on this member order: {"Read
// INI Data", ini, "", "", "Main", "plain"} puts the file in value1, the section in value2 and the
// key in value3. The std::string members own joined temporaries, so the c_str() pointers that
// RunStep hands to FillSlot stay valid during the call.
struct DataStep {
    const char* action;
    string value1;
    string text = "";
    const char* options = "";
    string value2 = "";
    string value3 = "";
};

// Runs registry and INI steps through RunDataAction and checks their effect twice: through the
// user variable %out, and through the Win32 registry or file functions, which don't depend on the
// actions under test.
class RegistryActions : public ::testing::Test {
protected:
    RegistryActions() : fixture_("regact", 1) {}
    void SetUp() override {
        StepErrorText[0] = 0;
        // Holds no root name, so a test can put "HKEY_CURRENT_USER\\" in front of it for a step or
        // pass it to RawValue and KeyExists together with a root handle.
        base_ = "SOFTWARE\\" + fixture_.Key() + "\\RegTest";
        // Without this, a result left by an earlier test could pass for the output of a step that
        // wrote nothing.
        DeleteUserVariable("out");
    }
    // Undoes the limit that the overflow test lowers to 2048. Being in TearDown, it also runs when
    // an ASSERT ends that test early; otherwise later tests would write under the small limit.
    void TearDown() override { gRegistryValueLimit = 0; }
    // Puts the step alone into slot 0 and returns the handler's result, 1 for success and 0 for
    // failure in these tests. The other fields are copied after FillSlot, into the step it has
    // prepared. StepErrorText is cleared first, so a message found afterwards belongs to this
    // step.
    static int RunStep(const DataStep& d) {
        FillSlot({TestStep{d.action, 12, d.text.c_str(), 0, d.options, d.value1.c_str()}});
        Step& s = gSlots[0].steps[0];
        CopyText(s.value2, sizeof(s.value2), d.value2.c_str());
        CopyText(s.value3, sizeof(s.value3), d.value3.c_str());
        CopyText(s.output, sizeof(s.output), "Variable");
        CopyText(s.output_option, sizeof(s.output_option), "%out");
        StepErrorText[0] = 0;
        gRun.currentSlot = 0;
        gRun.currentStep = 0;
        return RunDataAction(0, 0);
    }
    // Tells a missing variable ("<missing>") from an empty one (""). The text is built from the
    // reported length instead of stopping at the first zero byte, and the buffer is the caller's
    // to free.
    static string Out() {
        int length = 0;
        char* value = ReadUserVariableAlloc("out", &length);
        if (!value) return "<missing>";
        string text(value, (size_t)length);
        FreeBuffer(value);
        return text;
    }
    // A value straight from the registry: its type and bytes; type 0 when missing.
    static DWORD RawValue(HKEY root, const string& key, const char* name, string* bytes = nullptr) {
        HKEY handle;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return 0;
        DWORD type = 0, size = 0;
        // The first call has no buffer and only asks for type and size. The second fetches the
        // bytes, and is skipped for a value of size 0, which still counts as found.
        LONG rc = RegQueryValueExA(handle, name, nullptr, &type, nullptr, &size);
        string data(size, '\0');
        if (rc == ERROR_SUCCESS && size) rc = RegQueryValueExA(handle, name, nullptr, &type, (BYTE*)&data[0], &size);
        RegCloseKey(handle);
        // On failure `bytes` keeps what it held before, so callers must check the returned type
        // first. For string types the bytes include the stored terminating zero.
        if (rc != ERROR_SUCCESS) return 0;
        if (bytes) *bytes = data;
        return type;
    }
    // Any failure to open the key counts as "does not exist", a denied access included.
    static bool KeyExists(HKEY root, const string& key) {
        HKEY handle;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
        RegCloseKey(handle);
        return true;
    }
    EngineFixture fixture_;
    string base_;
};

TEST_F(RegistryActions, EveryRootFormWithAndWithoutTheH) {
    struct Root {
        const char* prefix;
        HKEY root;
        // Goes between the root and the test's own path. Only the HKEY_USERS row needs it, since
        // Windows doesn't let new keys be created directly under that root.
        const char* key;  // under the root
    };
    const string own = "Software\\" + fixture_.Key() + "\\Roots";
    const Root roots[] = {
        {"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER, ""},
        {"KEY_CURRENT_USER\\", HKEY_CURRENT_USER, ""},
        {"hkey_current_user\\", HKEY_CURRENT_USER, ""},
        {"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE, ""},
        {"KEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE, ""},
        {"HKEY_CLASSES_ROOT\\", HKEY_CLASSES_ROOT, ""},
        {"KEY_CLASSES_ROOT\\", HKEY_CLASSES_ROOT, ""},
        {"HKEY_USERS\\", HKEY_USERS, ".DEFAULT\\"},
        {"HKEY_CURRENT_CONFIG\\", HKEY_CURRENT_CONFIG, ""},
        {"KEY_CURRENT_CONFIG\\", HKEY_CURRENT_CONFIG, ""},
        {"", HKEY_CURRENT_USER, ""},  // no root: the current user's, the name unchanged
    };
    // Several rows reach the same key by different spellings. Each pass therefore deletes its key
    // before the next one starts, and the data carries the prefix, so a value left by another
    // spelling would not compare equal.
    for (const Root& r : roots) {
        string key = string(r.key) + own;
        string path = string(r.prefix) + key + "\\value";
        string data = string("via ") + r.prefix;
        ASSERT_EQ(RunStep({"Write Registry", path, data}), 1) << path << ": " << StepErrorText;
        string bytes;
        EXPECT_EQ(RawValue(r.root, key, "value", &bytes), (DWORD)REG_SZ) << path;
        // Going through c_str() drops the terminating zero that REG_SZ data carries; comparing
        // `bytes` itself would fail.
        EXPECT_EQ(string(bytes.c_str()), data) << path;
        EXPECT_EQ(RunStep({"Read Registry", path}), 1) << path << ": " << StepErrorText;
        EXPECT_EQ(Out(), data);
        // The path without its last part names the key, not the value, so this removes the key
        // together with the value in it.
        EXPECT_EQ(RunStep({"Delete Registry", string(r.prefix) + key}), 1) << path << ": " << StepErrorText;
        EXPECT_FALSE(KeyExists(r.root, key)) << path;
        // The empty parent of the test's own key goes too.
        RegDeleteKeyA(r.root, (string(r.key) + "Software\\" + fixture_.Key()).c_str());
    }
    // "*\" is the product key (here the test's own).
    ASSERT_EQ(RunStep({"Write Registry", "*\\RegTest\\star", "via star"}), 1) << StepErrorText;
    // The step's "*\RegTest\star" has to arrive as value "star" of base_, that is under SOFTWARE,
    // the fixture's key and RegTest of the current user.
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, base_, "star"), (DWORD)REG_SZ);
    EXPECT_EQ(RunStep({"Read Registry", "HKEY_CURRENT_USER\\" + base_ + "\\star"}), 1);
    EXPECT_EQ(Out(), "via star");
}

TEST_F(RegistryActions, WriteTypesAndReadBack) {
    const string path = "HKEY_CURRENT_USER\\" + base_ + "\\v";
    struct Case {
        const char* data;
        const char* options;
        DWORD type;
        // Given with an explicit length, because a plain literal would end at its first zero byte.
        // "one\0two\0three\0\0" is 4 + 4 + 6 + 1 = 15 bytes.
        string raw;       // the bytes in the registry
        // nullptr marks the binary row, whose result contains a zero byte and is checked in the
        // registry instead.
        const char* read;  // what Read Registry gives
    };
    // With no type given, the data decides: "42" becomes a DWORD (2a 00 00 00), "4a2" a string,
    // and empty data the DWORD 0. A named type wins over that, so "42" can be a string and "x17"
    // gives the number 17. In binary data "{\00}" stands for one zero byte.
    const Case cases[] = {
        {"42", "", REG_DWORD, string("\x2a\0\0\0", 4), "42"},
        {"4a2", "", REG_SZ, string("4a2\0", 4), "4a2"},
        {"", "", REG_DWORD, string(4, '\0'), "0"},
        {"-5", "Zavik Automatic", REG_DWORD, string("\xfb\xff\xff\xff", 4), "-5"},
        {"x17", "REG_DWORD", REG_DWORD, string("\x11\0\0\0", 4), "17"},
        {"42", "REG_SZ", REG_SZ, string("42\0", 3), "42"},
        {"C:\\x", "REG_EXPAND_SZ", REG_EXPAND_SZ, string("C:\\x\0", 5), "C:\\x"},
        {"A{\\00}B", "REG_BINARY", REG_BINARY, string("A\0B", 3), nullptr},
        {"one\r\ntwo\r\nthree", "REG_MULTI_SZ", REG_MULTI_SZ, string("one\0two\0three\0\0", 15), "one\r\ntwo\r\nthree"},
    };
    // Every case writes the same value "v", so each write must also replace the type that the
    // previous case left there.
    for (const Case& c : cases) {
        ASSERT_EQ(RunStep({"Write Registry", path, c.data, c.options}), 1) << c.data << " " << StepErrorText;
        string bytes;
        EXPECT_EQ(RawValue(HKEY_CURRENT_USER, base_, "v", &bytes), c.type) << c.data << " " << c.options;
        EXPECT_EQ(bytes, c.raw) << c.data << " " << c.options;
        EXPECT_EQ(RunStep({"Read Registry", path}), 1) << c.data << " " << StepErrorText;
        if (c.read) {
            EXPECT_EQ(Out(), c.read) << c.data << " " << c.options;
        } else {
            // Binary data reads back with its zero byte.
            string stored;
            // User variables are themselves registry values under the fixture's key. The expected
            // four bytes are A, zero, B and the terminator.
            ASSERT_TRUE(RawValue(HKEY_CURRENT_USER, "SOFTWARE\\" + fixture_.Key() + "\\UserVariables", "out", &stored));
            EXPECT_EQ(stored, string("A\0B\0", 4));
        }
    }
}

TEST_F(RegistryActions, ValueNamesWithBackslashesAndOverflowFiles) {
    // A doubled backslash in the last part is one backslash of the value name.
    const string key = "HKEY_CURRENT_USER\\" + base_ + "\\Names";
    // Once C++ has read the escapes, the path ends in \Names\C:\\temp\\file.txt. The single
    // backslash before "C:" separates key and value name; the doubled ones belong to the name.
    ASSERT_EQ(RunStep({"Write Registry", key + "\\C:\\\\temp\\\\file.txt", "path value", "REG_SZ"}), 1) << StepErrorText;
    string bytes;
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, base_ + "\\Names", "C:\\temp\\file.txt", &bytes), (DWORD)REG_SZ);
    EXPECT_EQ(RunStep({"Read Registry", key + "\\C:\\\\temp\\\\file.txt"}), 1) << StepErrorText;
    EXPECT_EQ(Out(), "path value");
    EXPECT_EQ(RunStep({"Delete Registry", key + "\\C:\\\\temp\\\\file.txt"}), 1) << StepErrorText;
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, base_ + "\\Names", "C:\\temp\\file.txt"), 0u);
    // A trailing backslash names the key's default value.
    ASSERT_EQ(RunStep({"Write Registry", key + "\\", "default", "REG_SZ"}), 1) << StepErrorText;
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, base_ + "\\Names", ""), (DWORD)REG_SZ);

    // A value larger than the registry takes goes to an overflow file and reads back whole.
    gRegistryValueLimit = 2048;
    string large;
    // Makes 18,890 characters, well over the limit of 2048. The running numbers make a lost or
    // repeated piece show up in the comparison.
    for (int i = 0; i < 2000; i++) large += "block" + std::to_string(i) + ";";
    const string bigPath = key + "\\big";
    ASSERT_EQ(RunStep({"Write Registry", bigPath, large, "REG_SZ"}), 1) << StepErrorText;
    ASSERT_EQ(RawValue(HKEY_CURRENT_USER, base_ + "\\Names", "big", &bytes), (DWORD)REG_SZ);
    ASSERT_EQ(bytes.compare(0, 6, "FILE::"), 0) << bytes;
    // What follows the six characters of "FILE::" is the overflow file's path; c_str() leaves out
    // the terminating zero.
    string file = string(bytes.c_str() + 6);
    EXPECT_NE(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << file;
    EXPECT_EQ(RunStep({"Read Registry", bigPath}), 1) << StepErrorText;
    EXPECT_EQ(Out(), large);
    // Deleting the value must also delete the file it points to, which the next check confirms.
    EXPECT_EQ(RunStep({"Delete Registry", bigPath}), 1) << StepErrorText;
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "overflow file left behind";
}

TEST_F(RegistryActions, CopyAndDeleteAKeyTree) {
    const string source = "HKEY_CURRENT_USER\\" + base_ + "\\Tree";
    // Spelled without the H, so the copy also has to match two different forms of the same root.
    const string target = "KEY_CURRENT_USER\\" + base_ + "\\Copy";
    ASSERT_EQ(RunStep({"Write Registry", source + "\\top", "1"}), 1);
    ASSERT_EQ(RunStep({"Write Registry", source + "\\Sub\\deep", "deep text"}), 1);
    ASSERT_EQ(RunStep({"Write Registry", source + "\\Sub\\Deeper\\lines", "a\r\nb", "REG_MULTI_SZ"}), 1);
    ASSERT_EQ(RunStep({"Copy Registry", source, target}), 1) << StepErrorText;
    EXPECT_EQ(RunStep({"Read Registry", target + "\\Sub\\deep"}), 1) << StepErrorText;
    EXPECT_EQ(Out(), "deep text");
    EXPECT_EQ(RunStep({"Read Registry", target + "\\Sub\\Deeper\\lines"}), 1) << StepErrorText;
    EXPECT_EQ(Out(), "a\r\nb");
    // The "1" was written without a type and so became a DWORD. The copy must keep that type, not
    // just the text.
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, base_ + "\\Copy", "top"), (DWORD)REG_DWORD);

    // Into itself: refused, and the source keeps everything.
    EXPECT_EQ(RunStep({"Copy Registry", source, source + "\\Sub\\Inner"}), 0);
    EXPECT_NE(StepErrorText[0], 0);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base_ + "\\Tree\\Sub\\Inner"));
    // From a key that does not exist: fails, no target appears.
    EXPECT_EQ(RunStep({"Copy Registry", source + "\\Missing", target + "2"}), 0);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base_ + "\\Copy2"));

    EXPECT_EQ(RunStep({"Delete Registry", target}), 1) << StepErrorText;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base_ + "\\Copy"));
    // Deleting the copy must leave the source tree alone, down to its deepest key.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, base_ + "\\Tree\\Sub\\Deeper"));
    EXPECT_EQ(RunStep({"Delete Registry", source + "\\top"}), 1);
    EXPECT_EQ(RawValue(HKEY_CURRENT_USER, base_ + "\\Tree", "top"), 0u);
}

TEST_F(RegistryActions, BadPathsFailWithAReasonAndChangeNothing) {
    // Seeds %out so that the check after the loop can tell whether a failing step wrote to it.
    ASSERT_EQ(WriteUserVariable("out", "before"), 1);
    struct Case {
        DataStep step;
        const char* reason;
    };
    const string missing = "HKEY_CURRENT_USER\\" + base_ + "\\Nothing\\here";
    const Case cases[] = {
        // Roots that the runner does not read: abbreviations, misspelt or unsupported HKEY_ names.
        {{"Write Registry", "HKLM\\Software\\" + fixture_.Key() + "\\v", "x"}, "names no root key"},
        {{"Write Registry", "HKCU\\Software\\" + fixture_.Key() + "\\v", "x"}, "names no root key"},
        {{"Read Registry", "HKEY_CURENT_USER\\Software\\" + fixture_.Key() + "\\v"}, "names no root key"},
        {{"Delete Registry", "HKEY_PERFORMANCE_DATA\\X"}, "names no root key"},
        {{"Copy Registry", "HKEY_CURRENT_USER\\" + base_, "HKCR\\Elsewhere"}, "names no root key"},
        {{"Delete Registry", "\\SOFTWARE\\X"}, "Unable to delete registry root key!"},
        {{"Delete Registry", ""}, "Unable to delete registry root key!"},
        {{"Delete Registry", "HKEY_CURRENT_USER\\"}, "Unable to delete registry root key!"},
        {{"Delete Registry", "HKEY_LOCAL_MACHINE"}, "Unable to delete registry root key!"},
        {{"Delete Registry", "KEY_CURRENT_USER\\\\"}, "Unable to delete registry root key!"},
        {{"Read Registry", missing}, "Registry Key does not exist, or is inaccessible"},
        {{"Delete Registry", missing}, "no such registry value or key"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunStep(c.step), 0) << c.step.action << " " << c.step.value1;
        EXPECT_NE(strstr(StepErrorText, c.reason), nullptr) << c.step.value1 << ": " << StepErrorText;
    }
    EXPECT_EQ(Out(), "before");
    // A path without a root goes to the current user, so a misread "HKLM\Software\..." could
    // create a key named "HKLM" there. These checks rule that out.
    for (const char* root : {"HKLM", "HKCU", "HKEY_CURENT_USER", "HKEY_PERFORMANCE_DATA", "HKCR"})
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, root)) << root;
    // The missing value's message carries the system's reason.
    RunStep({"Read Registry", missing});
    // The read was run again because the loop's last case had left its own message in
    // StepErrorText.
    EXPECT_NE(strstr(StepErrorText, "\n\nError Message:  \""), nullptr) << StepErrorText;
}

TEST_F(RegistryActions, IniRoundTrips) {
    const string dir = MakeTempDir("iniact");
    const string ini = dir + "\\settings.ini";
    struct Write {
        const char* section;
        const char* key;
        const char* value;
    };
    // "Main" and "[Main]" must reach the same section, and values must survive the "=" and ";"
    // that have a meaning of their own in INI files.
    const Write writes[] = {
        {"Main", "plain", "hello"},
        {"[Main]", "equation", "a=b=c"},
        {"Main", "semicolon", "x;y ; z"},
        {"Other Section", "key", "other"},
    };
    for (const Write& w : writes)
        ASSERT_EQ(RunStep({"Write INI Data", ini, w.value, "", w.section, w.key}), 1) << w.key << " " << StepErrorText;
    struct Read {
        const char* section;
        const char* key;
        const char* value;  // nullptr: the step fails
    };
    const Read reads[] = {
        {"Main", "plain", "hello"},
        {"[Main]", "equation", "a=b=c"},
        {"Main]", "semicolon", "x;y ; z"},
        {"Other Section", "key", "other"},
        {"Main", "missing", nullptr},
        {"No Such Section", "plain", nullptr},
    };
    for (const Read& r : reads) {
        // Seeded before each read, so a failing read shows that it left the variable unchanged and
        // a successful one can't pass on the previous result.
        ASSERT_EQ(WriteUserVariable("out", "before"), 1);
        int result = RunStep({"Read INI Data", ini, "", "", r.section, r.key});
        EXPECT_EQ(result, r.value ? 1 : 0) << r.section << "/" << r.key;
        EXPECT_EQ(Out(), r.value ? r.value : "before") << r.section << "/" << r.key;
        if (!r.value) EXPECT_NE(strstr(StepErrorText, r.key), nullptr) << StepErrorText;
    }

    EXPECT_EQ(RunStep({"Delete INI Data", ini, "", "Key", "Main", "plain"}), 1) << StepErrorText;
    EXPECT_EQ(RunStep({"Read INI Data", ini, "", "", "Main", "plain"}), 0);
    // Option "Key" removed only "plain"; its neighbour in the section is still readable until
    // option "Section" takes the whole section.
    EXPECT_EQ(RunStep({"Read INI Data", ini, "", "", "Main", "equation"}), 1);
    EXPECT_EQ(RunStep({"Delete INI Data", ini, "", "Section", "[Main]"}), 1) << StepErrorText;
    EXPECT_EQ(RunStep({"Read INI Data", ini, "", "", "Main", "equation"}), 0);
    EXPECT_EQ(RunStep({"Read INI Data", ini, "", "", "Other Section", "key"}), 1);
    EXPECT_EQ(RunStep({"Delete INI Data", ini, "", "", "Main", "key"}), 0);  // neither option
    EXPECT_NE(StepErrorText[0], 0);
    // With all names null this writes nothing but flushes the system's cached copy of the file, so
    // that ReadFileText sees the deletions.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
    string text = ReadFileText(ini);
    EXPECT_EQ(text.find("Main"), string::npos) << text;
    EXPECT_NE(text.find("[Other Section]"), string::npos) << text;

    // The longest value the profile functions take reads back whole; a longer one is refused
    // (it would bring the program down inside the system) and changes nothing.
    string large;
    // The loop may overshoot, so resize cuts to exactly 32766 characters. Adding "x" below makes
    // 32767, the first length that is refused.
    for (int i = 0; large.size() < 32766; i++) large += "v" + std::to_string(i) + ",";
    large.resize(32766);
    ASSERT_EQ(RunStep({"Write INI Data", ini, large, "", "Big", "value"}), 1) << StepErrorText;
    EXPECT_EQ(RunStep({"Read INI Data", ini, "", "", "Big", "value"}), 1) << StepErrorText;
    EXPECT_EQ(Out(), large);
    EXPECT_EQ(RunStep({"Write INI Data", ini, large + "x", "", "Big", "value"}), 0);
    EXPECT_NE(strstr(StepErrorText, "too long"), nullptr) << StepErrorText;
    EXPECT_EQ(RunStep({"Read INI Data", ini, "", "", "Big", "value"}), 1) << StepErrorText;
    EXPECT_EQ(Out(), large);

    // A file in a folder that does not exist: nothing is created, the reason is given.
    const string nowhere = dir + "\\no such folder\\settings.ini";
    EXPECT_EQ(RunStep({"Write INI Data", nowhere, "v", "", "Main", "k"}), 0);
    EXPECT_NE(strstr(StepErrorText, "Unable to write to the INI file"), nullptr) << StepErrorText;
    EXPECT_EQ(GetFileAttributesA((dir + "\\no such folder").c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(WriteUserVariable("out", "before"), 1);
    EXPECT_EQ(RunStep({"Read INI Data", nowhere, "", "", "Main", "k"}), 0);
    EXPECT_EQ(Out(), "before");
    EXPECT_EQ(RunStep({"Write INI Data", ini, "v", "", "", "k"}), 0);  // no section
    EXPECT_EQ(RunStep({"Write INI Data", ini, "v", "", "Main", ""}), 0);  // no key
}

}  // namespace
