// Settings store tests. Every test works under a product key of its own: gUserRegistryKey moves
// "*\" and "SOFTWARE\Zavik\" paths there, and paths written out in full name it directly.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <string>
#include <vector>
#include "TestSupport.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"

namespace {

// A value read with plain Win32 calls, to check what the store really wrote.
struct RawValue {
    // Stays false when the key is missing as well as when the value is.
    bool found = false;
    DWORD type = 0;
    std::string data;
};

// Two queries are needed: the first, without a buffer, gives the type and size, and the second
// fetches the bytes.
RawValue ReadRaw(HKEY root, const std::string& key, const char* value) {
    RawValue raw;
    HKEY handle;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return raw;
    DWORD size = 0;
    if (RegQueryValueExA(handle, value, nullptr, &raw.type, nullptr, &size) == ERROR_SUCCESS) {
        raw.data.resize(size);
        raw.found = RegQueryValueExA(handle, value, nullptr, &raw.type, (BYTE*)&raw.data[0], &size) == ERROR_SUCCESS;
        // The second query puts the number of bytes really copied into size, so the string is
        // trimmed to that.
        raw.data.resize(size);
    }
    RegCloseKey(handle);
    return raw;
}

bool KeyExists(HKEY root, const std::string& key) {
    HKEY handle;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Building from c_str() stops at the first zero byte and so drops the stored terminator: the 4
// bytes of "abc" compare equal to "abc". A multi-string would lose its later parts.
std::string Text(const RawValue& raw) { return std::string(raw.data.c_str()); }

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        product = UniqueProductKey("settings");
        // A name as long as the array would leave no room for the terminator. A cut name would
        // send the store to one key and the raw reads to another.
        ASSERT_LT(product.size(), sizeof(gUserRegistryKey));
        CopyText(gUserRegistryKey, sizeof(gUserRegistryKey), product.c_str());
        productPath = "SOFTWARE\\" + product;
        // 0 switches the artificial limit off; tests that need overflow files set their own.
        gRegistryValueLimit = 0;
    }
    void TearDown() override {
        // The globals are reset for tests outside this fixture. This also runs when an ASSERT has
        // ended the test body early.
        gRegistryValueLimit = 0;
        DeleteProductKey(product);
        gUserRegistryKey[0] = 0;
    }
    // product is the bare key name, and productPath puts "SOFTWARE\" before it for reads that go
    // round the store.
    std::string product, productPath;
};

}  // namespace

TEST(ParseRootKey, PrefixesWithAndWithoutH) {
    // ParseRootKey cuts a known prefix off the path in place and returns its root. Otherwise the
    // path stays as it was and the root is HKEY_CURRENT_USER. HKEY_USERS is the one root here that
    // needs its H.
    struct Case { const char* path; HKEY root; const char* rest; } cases[] = {
        {"HKEY_CLASSES_ROOT\\a", HKEY_CLASSES_ROOT, "a"},   {"KEY_CLASSES_ROOT\\a", HKEY_CLASSES_ROOT, "a"},
        {"HKEY_LOCAL_MACHINE\\a", HKEY_LOCAL_MACHINE, "a"}, {"key_local_machine\\a", HKEY_LOCAL_MACHINE, "a"},
        {"HKEY_CURRENT_CONFIG\\a", HKEY_CURRENT_CONFIG, "a"}, {"KEY_CURRENT_CONFIG\\a", HKEY_CURRENT_CONFIG, "a"},
        {"HKEY_USERS\\a", HKEY_USERS, "a"},                 {"hkey_current_user\\a\\b", HKEY_CURRENT_USER, "a\\b"},
        {"KEY_CURRENT_USER\\a", HKEY_CURRENT_USER, "a"},    {"SOFTWARE\\a", HKEY_CURRENT_USER, "SOFTWARE\\a"},
        {"HKEY_LOCAL_MACHINE", HKEY_CURRENT_USER, "HKEY_LOCAL_MACHINE"},  // no backslash: no prefix
        {"KEY_USERS\\a", HKEY_CURRENT_USER, "KEY_USERS\\a"},
    };
    for (const auto& c : cases) {
        // The function edits its argument, so each case works on a writable copy.
        char path[64];
        CopyText(path, sizeof(path), c.path);
        EXPECT_EQ(c.root, ParseRootKey(path)) << c.path;
        EXPECT_STREQ(c.rest, path) << c.path;
    }
}

TEST_F(SettingsStore, UserKeyTakesProductSettings) {
    // A null text makes the setting a number, and the result is its size of 4 bytes.
    EXPECT_EQ(4, WriteSetting(nullptr, 2, "*\\LogLevel"));
    RawValue raw = ReadRaw(HKEY_CURRENT_USER, productPath, "LogLevel");
    ASSERT_TRUE(raw.found);
    EXPECT_EQ((DWORD)REG_DWORD, raw.type);
    EXPECT_EQ(2, ReadSettingInt("*\\LogLevel"));
    EXPECT_EQ(2, ReadSettingInt("HKEY_CURRENT_USER\\SOFTWARE\\Zavik\\LogLevel"));

    // Here the 4 is three letters and a terminator, not the size of a number.
    EXPECT_EQ(4, WriteSetting("abc", 0, "SOFTWARE\\Zavik\\UserVariables\\%s", "name"));
    EXPECT_EQ("abc", Text(ReadRaw(HKEY_CURRENT_USER, productPath + "\\UserVariables", "name")));

    // Only the first "\Zavik\" and only with that case.
    std::string base = "SOFTWARE\\" + product;
    // The path holds "\Zavik\Zavik\v". The first part is replaced by the product key and the
    // second stays, which gives base, product, "Zavik" and then the value v.
    EXPECT_TRUE(WriteSetting("1", 0, "%s\\Zavik\\Zavik\\v", base.c_str()));
    EXPECT_TRUE(WriteSetting("2", 0, "%s\\zavik\\v", base.c_str()));
    EXPECT_EQ("1", Text(ReadRaw(HKEY_CURRENT_USER, base + "\\" + product + "\\Zavik", "v")));
    EXPECT_EQ("2", Text(ReadRaw(HKEY_CURRENT_USER, base + "\\zavik", "v")));
}

TEST_F(SettingsStore, RootPrefixesAddressTheSameValue) {
    ASSERT_TRUE(WriteSetting("x", 0, "HKEY_CURRENT_USER\\%s\\r", productPath.c_str()));
    const char* forms[] = {"KEY_CURRENT_USER\\%s\\r", "hkey_current_user\\%s\\r", "%s\\r"};
    for (const char* form : forms) {
        // The old text shows up in the comparison if a read leaves the buffer untouched.
        char out[8] = "junk";
        ReadSettingText(out, sizeof(out), form, productPath.c_str());
        EXPECT_STREQ("x", out) << form;
    }

    // HKEY_LOCAL_MACHINE with and without the H.
    std::string machineKey = "SOFTWARE\\" + product;
    // Writing here may need administrator rights, and the checks that follow depend on the value,
    // so a refusal ends the test at once.
    ASSERT_EQ(4, WriteSetting(nullptr, 77, "KEY_LOCAL_MACHINE\\%s\\m", machineKey.c_str()));
    {
        EXPECT_EQ(77, ReadSettingInt("HKEY_LOCAL_MACHINE\\%s\\m", machineKey.c_str()));
        RawValue raw = ReadRaw(HKEY_LOCAL_MACHINE, machineKey, "m");
        EXPECT_TRUE(raw.found);
        // The last part of this path names a key and not a value, so the whole key goes, which
        // also cleans up the machine-wide branch.
        EXPECT_EQ(1, RegistryAccess(kRegDelete, 0, nullptr, 0, "KEY_LOCAL_MACHINE\\%s", machineKey.c_str()));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, machineKey));
    }
}

TEST_F(SettingsStore, ReadsNumbersFromTexts) {
    // The number is the first run of digits with its sign, and what surrounds it is skipped:
    // "v2.5" gives 2, and "0x1A" gives 0 because reading stops at the x.
    struct Case { const char* text; int value; } cases[] = {
        {"0x1A", 0}, {"  42 apples", 42}, {"-17", -17}, {"abc", 0}, {"", 0}, {"v2.5", 2},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteSetting(c.text, 0, "*\\Numbers\\n"));
        EXPECT_EQ(c.value, ReadSettingInt("*\\Numbers\\n")) << c.text;
        char out[32];
        // ReadSettingText does two things at once: it copies the text and returns the number found
        // in it.
        EXPECT_EQ(c.value, ReadSettingText(out, sizeof(out), "*\\Numbers\\n")) << c.text;
        EXPECT_STREQ(c.text, out);
    }
    // The registry's DWORD is unsigned, so this checks that -5 comes back with its sign both as a
    // number and as text.
    ASSERT_TRUE(WriteSetting(nullptr, -5, "*\\Numbers\\d"));
    EXPECT_EQ(-5, ReadSettingInt("*\\Numbers\\d"));
    char out[32];
    EXPECT_EQ(-5, ReadSettingText(out, sizeof(out), "*\\Numbers\\d"));
    EXPECT_STREQ("-5", out);

    // Missing values read as 0 and empty.
    strcpy(out, "junk");
    EXPECT_EQ(0, ReadSettingText(out, sizeof(out), "*\\Numbers\\missing"));
    EXPECT_STREQ("", out);
    EXPECT_EQ(0, ReadSettingInt("*\\Numbers\\missing"));
    EXPECT_EQ(0, ReadSettingInt("*\\NoSuchKey\\x"));
}

TEST_F(SettingsStore, ReadSettingTextCutsLongValues) {
    ASSERT_EQ(9, WriteSetting("12345678", 0, "*\\Long"));
    char out[5];
    // The number comes from the whole value although the buffer holds four characters and a
    // terminator.
    EXPECT_EQ(12345678, ReadSettingText(out, sizeof(out), "*\\Long"));
    EXPECT_STREQ("1234", out);

    std::string big(3000, 'q');
    big = "77" + big;
    ASSERT_EQ((int)big.size() + 1, WriteSetting(big.c_str(), 0, "*\\Big"));
    char small[10];
    // The value is 3002 characters long and the buffer 10 bytes, so nine characters are kept and
    // the leading 77 is still returned.
    EXPECT_EQ(77, ReadSettingText(small, sizeof(small), "*\\Big"));
    EXPECT_STREQ("77qqqqqqq", small);
}

TEST_F(SettingsStore, ValueNamesAndDefaultValues) {
    // A doubled backslash in the value part stands for one backslash in the value name.
    ASSERT_EQ(1, WriteSetting("", 0, "*\\Names\\a\\\\b"));
    ASSERT_TRUE(WriteSetting("v", 0, "*\\Names\\c\\\\d\\\\e"));
    // Reading with plain Win32 calls proves that the backslash is part of the value name and did
    // not create a subkey "a".
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, productPath + "\\Names", "a\\b").found);
    EXPECT_EQ("v", Text(ReadRaw(HKEY_CURRENT_USER, productPath + "\\Names", "c\\d\\e")));
    char out[16];
    ReadSettingText(out, sizeof(out), "*\\Names\\c\\\\d\\\\e");
    EXPECT_STREQ("v", out);

    // A trailing backslash names the key's default value.
    EXPECT_EQ(1, RegistryAccess(kRegExists, 0, nullptr, 0, "*\\Names\\"));  // key exists, no default value
    EXPECT_EQ(0, RegistryAccess(kRegExists, 0, nullptr, 0, "*\\NoKey\\"));
    ASSERT_TRUE(WriteSetting("dflt", 0, "*\\Names\\"));
    EXPECT_EQ("dflt", Text(ReadRaw(HKEY_CURRENT_USER, productPath + "\\Names", "")));
    // Now that the default value exists, the result is its size, four letters and a terminator,
    // where the bare key gave 1.
    EXPECT_EQ(5, RegistryAccess(kRegExists, 0, nullptr, 0, "*\\Names\\"));
    EXPECT_EQ((DWORD)REG_SZ, gLastRegistryType);
    // An existing key does not make up for a missing value: without the trailing backslash the
    // last part is looked up as a name.
    EXPECT_EQ(0, RegistryAccess(kRegExists, 0, nullptr, 0, "*\\Names\\missing"));
}

TEST_F(SettingsStore, MultiStringsBecomeLines) {
    // Three kinds of line end are mixed on purpose; each must separate two strings.
    const char text[] = "one\r\ntwo\nthree\rfour";
    int written = RegistryAccess(kRegWrite, REG_MULTI_SZ, (void*)text, sizeof(text) - 1, "*\\Multi");
    EXPECT_GT(written, 0);
    RawValue raw = ReadRaw(HKEY_CURRENT_USER, productPath, "Multi");
    EXPECT_EQ((DWORD)REG_MULTI_SZ, raw.type);
    // The length is given because the text contains zeros: 4 + 4 + 6 + 5 bytes for the terminated
    // strings and one more zero for the end of the list make 20.
    EXPECT_EQ(std::string("one\0two\0three\0four\0\0", 20), raw.data);

    char out[64];
    int read = RegistryAccess(kRegRead, 0, out, sizeof(out), "*\\Multi");
    EXPECT_STREQ("one\r\ntwo\r\nthree\r\nfour", out);
    // Each separator becomes two characters on reading: 15 letters, three line ends of 2 and a
    // terminator make 22 bytes.
    EXPECT_EQ((int)strlen(out) + 1, read);
    EXPECT_EQ((DWORD)REG_MULTI_SZ, gLastRegistryType);

    // A buffer too small for the grown text: 0 and empty.
    char tiny[20];
    // The 20 stored bytes would just fit in this buffer, but the text made from them needs 22, so
    // the size has to be checked after the conversion.
    EXPECT_EQ(0, RegistryAccess(kRegRead, 0, tiny, sizeof(tiny), "*\\Multi"));
    EXPECT_STREQ("", tiny);
    char cut[8];
    // Unlike the plain read, ReadSettingText cuts: seven characters and a terminator fill the 8
    // bytes.
    ReadSettingText(cut, sizeof(cut), "*\\Multi");
    EXPECT_STREQ("one\r\ntw", cut);
}

TEST_F(SettingsStore, ReadIntoSmallBufferFails) {
    ASSERT_TRUE(WriteSetting("abcdef", 0, "*\\Six"));
    char out[4] = "xyz";
    // kRegRead gives the whole value or nothing: "abcdef" needs 7 bytes, so with 4 the buffer is
    // emptied and the old "xyz" is gone.
    EXPECT_EQ(0, RegistryAccess(kRegRead, 0, out, sizeof(out), "*\\Six"));
    EXPECT_STREQ("", out);
    char fits[7];
    EXPECT_EQ(7, RegistryAccess(kRegRead, 0, fits, sizeof(fits), "*\\Six"));
    EXPECT_STREQ("abcdef", fits);
}

TEST_F(SettingsStore, RefusedValuesGoToOverflowFiles) {
    gRegistryValueLimit = 1000;
    std::string big(5000, 0);
    // A repeating alphabet, unlike a single letter, reveals blocks that are lost, doubled or out
    // of order.
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)('a' + i % 26);
    // The last of the 5000 bytes is the terminator, because RegistryAccess is given a size that
    // includes it.
    big[4999] = 0;
    ASSERT_EQ(5000, RegistryAccess(kRegWrite, REG_SZ, &big[0], 5000, "*\\UserVariables\\big"));

    RawValue raw = ReadRaw(HKEY_CURRENT_USER, productPath + "\\UserVariables", "big");
    ASSERT_TRUE(raw.found);
    std::string reference = Text(raw);
    // rfind with position 0 tests whether the text begins with "FILE::".
    ASSERT_EQ(0u, reference.rfind("FILE::", 0)) << reference;
    std::string file = reference.substr(6);
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    EXPECT_EQ(std::string(temp) + "SOFTWARE_" + product + "_UserVariables_big.dat", file);
    EXPECT_TRUE(FileExists(file));

    // The size reported is that of the value in the file, not of the short reference in the
    // registry.
    EXPECT_EQ(5000, RegistryAccess(kRegExists, 0, nullptr, 0, "*\\UserVariables\\big"));
    std::vector<char> back(6000, 'x');
    EXPECT_EQ(5000, RegistryAccess(kRegRead, 0, back.data(), (DWORD)back.size(), "*\\UserVariables\\big"));
    EXPECT_EQ(big, std::string(back.data(), 5000));
    std::vector<char> tooSmall(4000, 'x');
    // A value kept in a file follows the same rule as one in the registry: a buffer that is too
    // small gives 0 and an empty text.
    EXPECT_EQ(0, RegistryAccess(kRegRead, 0, tooSmall.data(), (DWORD)tooSmall.size(), "*\\UserVariables\\big"));
    EXPECT_EQ(0, tooSmall[0]);
    char start[6];
    ReadSettingText(start, sizeof(start), "*\\UserVariables\\big");
    EXPECT_STREQ("abcde", start);

    // Refused but not larger than 512 bytes: no overflow file, the write fails.
    gRegistryValueLimit = 100;
    // With its terminator this is 301 bytes: over the limit of 100, yet below the size from which
    // a file is used.
    std::string medium(300, 'm');
    EXPECT_EQ(0, WriteSetting(medium.c_str(), 0, "*\\UserVariables\\medium"));
    EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, productPath + "\\UserVariables", "medium").found);

    // A value that fits again drops its old overflow file.
    gRegistryValueLimit = 0;
    // The file must go together with the reference that this write replaces, or nothing would
    // point to it any more.
    EXPECT_EQ(6, WriteSetting("small", 0, "*\\UserVariables\\big"));
    EXPECT_FALSE(FileExists(file));
    char out[16];
    ReadSettingText(out, sizeof(out), "*\\UserVariables\\big");
    EXPECT_STREQ("small", out);

    // Deleting the value removes its file.
    gRegistryValueLimit = 1000;
    // The file name is derived from the registry path, so writing the value again brings back the
    // same file.
    ASSERT_EQ(5000, RegistryAccess(kRegWrite, REG_SZ, &big[0], 5000, "*\\UserVariables\\big"));
    ASSERT_TRUE(FileExists(file));
    EXPECT_EQ(1, RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\UserVariables\\big"));
    EXPECT_FALSE(FileExists(file));
    EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, productPath + "\\UserVariables", "big").found);
}

TEST_F(SettingsStore, OverflowFileNameStaysInTempFolder) {
    gRegistryValueLimit = 600;
    std::string big(2000, 'z');
    // Only backslashes divide a registry path, so this makes the keys "Odd", ".." and "/.." and
    // the value "/x:y". Used unchanged in a file name, these parts could lead out of the folder.
    ASSERT_EQ(2001, WriteSetting(big.c_str(), 0, "*\\Odd\\..\\/..\\/x:y"));
    RawValue raw = ReadRaw(HKEY_CURRENT_USER, productPath + "\\Odd\\..\\/..", "/x:y");
    ASSERT_TRUE(raw.found);
    std::string file = Text(raw).substr(6);
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    ASSERT_EQ(0u, file.rfind(temp, 0));
    // The search starts right behind the temp folder, so any hit would be a separator or colon
    // within the file name itself.
    EXPECT_EQ(std::string::npos, file.find_first_of("\\/:", strlen(temp))) << file;
    EXPECT_TRUE(FileExists(file));
    // The value lies several keys below "Odd", so deleting a key must also find the overflow files
    // of its subkeys.
    EXPECT_EQ(1, RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\Odd\\"));
    EXPECT_FALSE(FileExists(file));
}

TEST_F(SettingsStore, FileTextOutsideTempFolderIsPlainText) {
    // A value that merely looks like a reference never makes the store read or delete a file.
    std::string dir = MakeTempDir("settings_file");
    std::string precious = dir + "\\precious.dat";
    ASSERT_TRUE(WriteFileText(precious, "keep me"));
    std::string text = "FILE::" + precious;
    ASSERT_TRUE(WriteSetting(text.c_str(), 0, "*\\UserVariables\\looks"));
    char out[300];
    ReadSettingText(out, sizeof(out), "*\\UserVariables\\looks");
    EXPECT_EQ(text, out);
    // The size is that of the stored text and its terminator; the 8 bytes in the file play no
    // part.
    EXPECT_EQ((int)text.size() + 1, RegistryAccess(kRegExists, 0, nullptr, 0, "*\\UserVariables\\looks"));
    EXPECT_EQ(1, RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\UserVariables\\looks"));
    EXPECT_TRUE(FileExists(precious));
}

TEST_F(SettingsStore, DeletingAKeyRemovesEverythingUnderIt) {
    ASSERT_TRUE(WriteSetting("1", 0, "*\\UserVariables\\a"));
    ASSERT_TRUE(WriteSetting("2", 0, "*\\UserVariables\\Sub\\b"));
    ASSERT_TRUE(WriteSetting("3", 0, "*\\UserVariables\\Sub\\Deeper\\c"));
    ASSERT_TRUE(WriteSetting("keep", 0, "*\\Other"));
    // No trailing backslash is needed here: with no value of that name, the last part is taken as
    // a key and removed with its subkeys.
    EXPECT_EQ(1, RegistryAccess(kRegDelete, 0, nullptr, 0, "SOFTWARE\\Zavik\\UserVariables"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, productPath + "\\UserVariables"));
    EXPECT_EQ("keep", Text(ReadRaw(HKEY_CURRENT_USER, productPath, "Other")));

    // A single value; then nothing left to delete.
    EXPECT_EQ(1, RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\Other"));
    EXPECT_FALSE(ReadRaw(HKEY_CURRENT_USER, productPath, "Other").found);
    // A repeated delete reports 0, so the result tells whether something was really removed.
    EXPECT_EQ(0, RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\Other"));
    EXPECT_EQ(0, RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\NoKey\\NoValue"));
    // A root without a path below it is refused, or the call would aim at the user's entire
    // registry branch.
    EXPECT_EQ(0, RegistryAccess(kRegDelete, 0, nullptr, 0, "HKEY_CURRENT_USER\\"));
}

TEST_F(SettingsStore, NameFormatting) {
    EXPECT_TRUE(WriteSetting("v", 0, "*\\F\\%s_%d", "item", 3));
    EXPECT_EQ("v", Text(ReadRaw(HKEY_CURRENT_USER, productPath + "\\F", "item_3")));

    // A null text argument gives an empty name that finds nothing and writes nothing.
    EXPECT_EQ(0, WriteSetting("v", 0, "*\\F\\%s", (const char*)nullptr));
    EXPECT_EQ(0, RegistryAccess(kRegExists, 0, nullptr, 0, "*\\F\\%s", (const char*)nullptr));
    EXPECT_EQ(0, RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\F\\%s", (const char*)nullptr));
    // The delete with an empty name must not have been taken as a delete of the key "F" itself.
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, productPath + "\\F", "item_3").found);
    int count = 0;
    // %n would make the formatting write through the pointer, so such a name is refused and
    // nothing is stored.
    EXPECT_EQ(0, WriteSetting("v", 0, "*\\F\\%n", &count));

    // Without a '%' (or 480 characters and longer) the name is taken as written.
    std::string longName = "*\\F\\" + std::string(480, 'p') + "%d";
    EXPECT_TRUE(WriteSetting("w", 0, "%s", "*\\F\\plain"));
    // The name is 486 characters long, so it skips formatting and its "%d" ends up in the value
    // name as written.
    EXPECT_TRUE(WriteSetting("w", 0, longName.c_str()));
    EXPECT_TRUE(ReadRaw(HKEY_CURRENT_USER, productPath + "\\F", (std::string(480, 'p') + "%d").c_str()).found);
    // Longer than 510 characters: refused rather than cut to another name.
    std::string tooLong = "*\\F\\" + std::string(520, 'r');
    EXPECT_EQ(0, WriteSetting("w", 0, tooLong.c_str()));
}

TEST_F(SettingsStore, CountAndEnumerate) {
    ASSERT_TRUE(WriteSetting("1", 0, "*\\List\\b"));
    ASSERT_TRUE(WriteSetting(nullptr, 2, "*\\List\\a"));
    ASSERT_TRUE(WriteSetting("3", 0, "*\\List\\Sub1\\x"));
    ASSERT_TRUE(WriteSetting("4", 0, "*\\List\\Sub2\\x"));
    // A value of type REG_NONE is added because its type number is 0, which matters for the
    // enumeration below.
    ASSERT_EQ(1, RegistryAccess(kRegWrite, REG_NONE, (void*)"", 1, "*\\List\\none"));
    // False counts values, here b, a and none; true counts the direct subkeys Sub1 and Sub2.
    EXPECT_EQ(3, CountRegistryItems(false, "*\\List"));
    EXPECT_EQ(2, CountRegistryItems(true, "*\\%s\\", "List"));
    EXPECT_EQ(2, CountRegistryItems(true, "HKEY_CURRENT_USER\\SOFTWARE\\Zavik\\List"));
    EXPECT_EQ(0, CountRegistryItems(true, "*\\Nothing"));

    std::string listKey = productPath + "\\List";
    std::vector<std::string> keys;
    char name[260];
    // The result is both the loop condition and the kind of entry: 0 ends the list, and each
    // subkey gives 1.
    for (int i = 0; int type = EnumRegistryName(nullptr, listKey.c_str(), i, name, true); i++) {
        EXPECT_EQ(1, type);
        keys.push_back(name);
    }
    // The registry promises no order, so the names are sorted before they are compared.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ((std::vector<std::string>{"Sub1", "Sub2"}), keys);

    int types[3] = {0, 0, 0};
    for (int i = 0; int type = EnumRegistryName(HKEY_CURRENT_USER, listKey.c_str(), i, name, false); i++) {
        if (!strcmp(name, "a")) types[0] = type;
        if (!strcmp(name, "b")) types[1] = type;
        if (!strcmp(name, "none")) types[2] = type;
    }
    EXPECT_EQ(REG_DWORD, types[0]);
    EXPECT_EQ(REG_SZ, types[1]);
    // REG_NONE is 0 and would end the loop too early, so such a value is reported as 1, the same
    // number as REG_SZ.
    EXPECT_EQ(1, types[2]);
    // An index past the end also empties the name, so no name from an earlier call remains.
    EXPECT_EQ(0, EnumRegistryName(nullptr, listKey.c_str(), 9, name, false));
    EXPECT_STREQ("", name);
}

TEST_F(SettingsStore, CopyKeyWithSubkeysAndOverflowValues) {
    gRegistryValueLimit = 1000;
    std::string big(3000, 'b');
    ASSERT_TRUE(WriteSetting("top", 0, "*\\Src\\v"));
    ASSERT_TRUE(WriteSetting(nullptr, 9, "*\\Src\\Sub\\n"));
    ASSERT_TRUE(WriteSetting(big.c_str(), 0, "*\\Src\\Sub\\big"));
    std::string source = "HKEY_CURRENT_USER\\SOFTWARE\\Zavik\\Src\\";
    std::string target = "HKEY_CURRENT_USER\\SOFTWARE\\Zavik\\Dst\\";
    ASSERT_EQ(1, CopyRegistryKey(source.c_str(), target.c_str()));

    EXPECT_EQ("top", Text(ReadRaw(HKEY_CURRENT_USER, productPath + "\\Dst", "v")));
    EXPECT_EQ(9, ReadSettingInt("*\\Dst\\Sub\\n"));
    std::string sourceFile = Text(ReadRaw(HKEY_CURRENT_USER, productPath + "\\Src\\Sub", "big")).substr(6);
    std::string targetFile = Text(ReadRaw(HKEY_CURRENT_USER, productPath + "\\Dst\\Sub", "big")).substr(6);
    // Each copy needs a file of its own; with a shared one, deleting the source would take the
    // target's data along.
    EXPECT_NE(sourceFile, targetFile);

    // The copy stays whole when the source goes.
    EXPECT_EQ(1, RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\Src"));
    EXPECT_FALSE(FileExists(sourceFile));
    std::vector<char> back(4000);
    // 3000 letters and a terminator, read from the target's own file after the source is gone.
    ASSERT_EQ(3001, RegistryAccess(kRegRead, 0, back.data(), (DWORD)back.size(), "*\\Dst\\Sub\\big"));
    EXPECT_EQ(big, back.data());

    // Missing source: nothing created. Target inside the source: refused.
    EXPECT_EQ(0, CopyRegistryKey("*\\Missing\\", "*\\Created\\"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, productPath + "\\Created"));
    // Copying a key into itself would keep adding to the tree being copied, so it is refused
    // before the target is created.
    EXPECT_EQ(0, CopyRegistryKey("*\\Dst\\", "*\\Dst\\Inner\\"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, productPath + "\\Dst\\Inner"));
    // Deleting the copy through the store also removes its overflow file, which TearDown's key
    // deletion is not relied on to do.
    EXPECT_EQ(1, RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\Dst"));
    EXPECT_FALSE(FileExists(targetFile));
}

TEST_F(SettingsStore, PlainDwordPair) {
    std::string key = productPath + "\\Report";
    // A missing key or value reads as 0, so the caller cannot tell it from a stored 0. A null root
    // stands for HKEY_CURRENT_USER.
    EXPECT_EQ(0u, ReadRegistryDword(nullptr, key.c_str(), "stats_active"));
    // This function returns 1 for success, where WriteSetting returns the number of bytes.
    ASSERT_EQ(1, WriteRegistryDword(nullptr, key.c_str(), "stats_active", 12));
    EXPECT_EQ(12u, ReadRegistryDword(HKEY_CURRENT_USER, key.c_str(), "stats_active"));
    RawValue raw = ReadRaw(HKEY_CURRENT_USER, key, "stats_active");
    EXPECT_EQ((DWORD)REG_DWORD, raw.type);
    // No "*\" and no substitution: these names are taken literally.
    EXPECT_EQ(0u, ReadRegistryDword(nullptr, "*\\Report", "stats_active"));
}
