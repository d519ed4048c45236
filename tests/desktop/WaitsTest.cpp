// The waits' building blocks that need no run: the file checksum, the typed-text key mapping and
// the restart command line.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstring>
#include <string>
#include "desktop/Waits.h"

namespace {

TEST(WaitChecksum, StandardCrc32AndContinuation) {
    // The check value of the standard reflected CRC-32.
    EXPECT_EQ(0xCBF43926u, Crc32Update(0, "123456789", 9));
    EXPECT_EQ(0u, Crc32Update(0, "", 0));
    // Blocks continue where the previous one stopped, as the file check reads in blocks.
    uint32_t part = Crc32Update(0, "12345", 5);
    EXPECT_EQ(0xCBF43926u, Crc32Update(part, "6789", 4));
    // Same size, different content: a different sum (what "Wait for File" without Exist needs).
    EXPECT_NE(Crc32Update(0, "abcd", 4), Crc32Update(0, "abce", 4));
}

TEST(WaitTypedText, KeysGiveTheirCharacters) {
    const struct {
        int key;
        bool shift, caps;
        char expected;
    } cases[] = {
        {'A', false, false, 'a'}, {'A', true, false, 'A'}, {'A', false, true, 'A'}, {'A', true, true, 'a'},
        {'7', false, false, '7'}, {'7', true, false, '&'}, {'0', true, false, ')'},
        {VK_OEM_1, false, false, ';'}, {VK_OEM_1, true, false, ':'}, {VK_OEM_2, true, false, '?'},
        {VK_OEM_MINUS, true, false, '_'}, {VK_OEM_PLUS, false, false, '='}, {VK_SPACE, false, false, ' '},
        {VK_SPACE, true, false, ' '},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, KeyToChar(c.key, c.shift, c.caps)) << c.key << " shift " << c.shift << " caps " << c.caps;
    EXPECT_EQ(0, KeyToChar(VK_F5, false, false));
}

TEST(WaitRestart, CommandLineRestartsAtThisStep) {
    char line[600];
    RestartCommandLine("C:\\apps\\report.exe", "C:\\apps\\report.exe", 4, line, sizeof(line));
    EXPECT_STREQ("\"C:\\apps\\report.exe\" -s 4", line);
    // The product's own player, or a script file of the product's type, needs the script named.
    RestartCommandLine("C:\\Program Files\\Zavik.exe", "C:\\s\\daily.xml", 12, line, sizeof(line));
    EXPECT_STREQ("\"C:\\Program Files\\Zavik.exe\" -r \"C:\\s\\daily.xml\" -s 12", line);
    RestartCommandLine("C:\\r\\runner.exe", "C:\\s\\Night.zkm", 1, line, sizeof(line));
    EXPECT_STREQ("\"C:\\r\\runner.exe\" -r \"C:\\s\\Night.zkm\" -s 1", line);
}

}  // namespace
