// Category 15 in process: the information actions against the platform's own answers, sound and
// tone, the display mode inside Wine's virtual desktop, and the screen-saver switches.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "system/HardwareActions.h"
#include "text/TextToolkit.h"
#include "vars/UserVariables.h"

namespace {

// Runs hardware steps one at a time through RunHardwareAction and compares their results with what
// Windows reports directly. Run places a single step in slot 0 and executes it, Info also reads
// the result back from the variable "out", and Desktop reads the screen-saver values from the
// registry. The display and screen-saver tests change settings outside the process, so they note
// the old state first and put it back as their last steps.
constexpr int kHardware = 15;
// Handed to the registry helpers as a "%s" argument; the value's name follows after a backslash.
const char kDesktop[] = "HKEY_CURRENT_USER\\Control Panel\\Desktop";

class HardwareTest : public ::testing::Test {
protected:
    HardwareTest() : fixture_("hardware", 1) {}
    void SetUp() override {
        // A fresh state, so that nothing remembered by an earlier test's run has an effect on this
        // one.
        gRun.perRun = PerRunState();
        StepErrorText[0] = 0;
    }
    // Runs one step as the only step of slot 0 with its result going to %out.
    static int Run(const char* action, const char* options, const char* text = "", const char* value1 = "",
                   const char* timeout = "") {
        FillSlot({TestStep{action, kHardware, text, 0, options, value1, "", timeout}});
        Step& s = gSlots[0].steps[0];
        CopyText(s.output, sizeof(s.output), "Variable");
        CopyText(s.output_option, sizeof(s.output_option), "%out");
        // Without this a step that stores nothing would seem to succeed with the result of the
        // step before.
        DeleteUserVariable("out");
        StepErrorText[0] = 0;
        return RunHardwareAction(0, 0);
    }
    // A failure comes back as text with its reason, so a failed comparison prints the step's own
    // message.
    static std::string Info(const char* action, const char* options, const char* value1 = "") {
        if (Run(action, options, "", value1) != 1) return "<failed: " + std::string(StepErrorText) + ">";
        char value[4096] = "";
        return ReadUserVariable("out", value, sizeof(value)) ? value : "<missing>";
    }
    static std::string Desktop(const char* name) {
        char value[260] = "";
        // Checked first, so that an absent value gives "<missing>" and an empty one an empty text.
        // The screen-saver test depends on that difference.
        if (!RegistryAccess(kRegExists, 0, nullptr, 0, "%s\\%s", kDesktop, name)) return "<missing>";
        ReadSettingText(value, sizeof(value), "%s\\%s", kDesktop, name);
        return value;
    }
    EngineFixture fixture_;
};

// `format` must hold exactly one directive for an unsigned long long, such as "%llu". The
// parameter type widens smaller numbers to match.
std::string Format(const char* format, unsigned long long value) {
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return text;
}

TEST_F(HardwareTest, InformationAgreesWithThePlatform) {
    MEMORYSTATUSEX memory = {};
    // These calls read the structure's size first and fail if it is not set. For the version it
    // also selects the extended form, which carries the product type.
    memory.dwLength = sizeof(memory);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    OSVERSIONINFOEXA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(GetVersionExA((OSVERSIONINFOA*)&version));
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD computerSize = sizeof(computer);
    GetComputerNameA(computer, &computerSize);
    char windows[MAX_PATH] = "";
    GetWindowsDirectoryA(windows, MAX_PATH);
    char arch[64] = "";
    GetEnvironmentVariableA("PROCESSOR_ARCHITECTURE", arch, sizeof(arch));
    ULARGE_INTEGER callerFree = {}, total = {};
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &callerFree, &total, nullptr));
    HDC dc = GetDC(nullptr);
    int bits = GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
    SYSTEM_INFO system;
    GetSystemInfo(&system);

    struct Case {
        const char* action;
        const char* options;
        std::string expected;
    };
    // The option names the figure and, after a comma, the unit; without a unit it is in bytes.
    // Units are whole-number divisions, so the remainder is cut and not rounded.
    const Case cases[] = {
        {"Memory Details", "Total Memory,Megabyte (MB)", Format("%llu", memory.ullTotalPhys / 1048576)},
        {"Memory Details", "Total Memory,Kilobyte (K)", Format("%llu", memory.ullTotalPhys / 1024)},
        {"Memory Details", "Total Memory", Format("%llu", memory.ullTotalPhys)},
        {"Operating System Details", "Name", ""},
        {"Operating System Details", "Major Version", Format("%llu", version.dwMajorVersion)},
        {"Operating System Details", "Minor Version", Format("%llu", version.dwMinorVersion)},
        {"Operating System Details", "Version", Format("%llu", version.dwMajorVersion) + "." +
                                                    Format("%llu", version.dwMinorVersion)},
        {"Operating System Details", "Build Number", Format("%llu", version.dwBuildNumber)},
        {"Operating System Details", "Platform ID", Format("%llu", version.dwPlatformId)},
        {"Operating System Details", "Product Type", Format("%llu", version.wProductType)},
        {"Operating System Details", "Service Pack", version.szCSDVersion},
        {"Operating System Details", "Computer Name", computer},
        {"Operating System Details", "Install", windows},
        {"Processor (CPU) Details", "Architecture", arch},
        {"Processor (CPU) Details", "Number of Processors", Format("%llu", system.dwNumberOfProcessors)},
        {"Video Details", "Color Depth", Format("%llu", (unsigned long long)bits)},
        {"Video Details", "Monitors", Format("%llu", (unsigned long long)GetSystemMetrics(SM_CMONITORS))},
        {"Video Details", "Resolution", Format("%llu", (unsigned long long)GetSystemMetrics(SM_CXSCREEN)) + " x " +
                                           Format("%llu", (unsigned long long)GetSystemMetrics(SM_CYSCREEN))},
        {"Storage Details", "Total Space", Format("%llu", total.QuadPart)},
        {"Storage Details", "Total Space,Megabyte (MB)", Format("%llu", total.QuadPart / 1048576)},
    };
    for (const Case& c : cases) {
        // Only the storage figures need a drive; the other actions get an empty value.
        const char* drive = strcmp(c.action, "Storage Details") == 0 ? "C:" : "";
        EXPECT_EQ(Info(c.action, c.options, drive), c.expected) << c.action << " / " << c.options;
    }
    // Free space moves while other programs write; within 256 MB of the platform's figure.
    double freeK = atof(Info("Storage Details", "Free Space,Kilobyte (K)", "C:").c_str());
    // Both sides are in kilobytes, and 262144 of them are 256 MB. The figure is the space open to
    // the calling user, which a disk quota can make smaller than the free space of the whole
    // drive.
    EXPECT_NEAR(freeK, callerFree.QuadPart / 1024.0, 262144.0);
}

TEST_F(HardwareTest, UnitsAndComputedFigures) {
    // Gigabytes of memory show exactly two decimals.
    std::string gb = Info("Memory Details", "Total Memory,Gigabyte (GB)");
    // The next line looks at the third character from the end, so the text must be long enough for
    // it. In "15.87" that is the point.
    ASSERT_GT(gb.size(), 3u) << gb;
    EXPECT_EQ(gb[gb.size() - 3], '.') << gb;
    MEMORYSTATUSEX memory = {};
    memory.dwLength = sizeof(memory);
    GlobalMemoryStatusEx(&memory);
    // The tolerance covers the difference between cutting and rounding the second decimal.
    EXPECT_NEAR(atof(gb.c_str()), memory.ullTotalPhys / 1073741824.0, 0.02) << gb;

    // The registry's clock, cut to two decimals, at least four characters.
    DWORD mhz = (DWORD)ReadSettingInt("HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0\\~MHz");
    char expected[64];
    // 2394 MHz gives 2 and 394 / 10 = 39, so "2.39 GHz". The padding to two digits matters for
    // 3050, which would otherwise turn into "3.5" instead of "3.05".
    snprintf(expected, sizeof(expected), "%lu.%02lu GHz", (unsigned long)(mhz / 1000), (unsigned long)(mhz % 1000 / 10));
    std::string speed = Info("Processor (CPU) Details", "Speed");
    EXPECT_EQ(speed, expected);

    // The measured clock: a number cut to at most 7 decimals, then the unit.
    std::string measured = Info("Processor (CPU) Details", "Speed,Test");
    // " GHz" takes up four characters, and at least one digit has to stand before it.
    ASSERT_GT(measured.size(), 4u) << measured;
    EXPECT_EQ(measured.substr(measured.size() - 4), " GHz") << measured;
    EXPECT_GT(atof(measured.c_str()), 0.1) << measured;
    // Counts the characters between the point and the unit: "2.3941 GHz" has 10 characters and its
    // point at 1, so 10 - 4 - 1 - 1 = 4. A number without a point has none.
    size_t decimals = measured.find('.') == std::string::npos ? 0 : measured.size() - 4 - measured.find('.') - 1;
    EXPECT_LE(decimals, 7u) << measured;

    // Memory load in percent, used and free adding up to 100.
    int used = atoi(Info("Memory Details", "Memory Used %").c_str());
    int free = atoi(Info("Memory Details", "Memory Free %").c_str());
    // The two percentages come from separate runs, and memory use can change in between, so the
    // sum may miss 100 a little. The wider margin below allows for the earlier time at which
    // `memory` was read.
    EXPECT_NEAR(used + free, 100, 2);
    EXPECT_NEAR(used, (int)memory.dwMemoryLoad, 5);

    std::string maker = Info("Processor (CPU) Details", "Manufacturer");
    EXPECT_TRUE(maker == "AMD" || maker == "Intel") << maker;
    // SSE2 is part of every 64-bit x86 processor, so it can be expected in the list.
    EXPECT_NE(Info("Processor (CPU) Details", "Instructions").find("SSE2"), std::string::npos);

    // The list names every drive letter in use, one per line.
    std::string list = Info("Storage Details", "List");
    // Bit 0 stands for A:, bit 1 for B: and so on. With bits 2 and 3 set, the lines must begin
    // with C: and D:.
    DWORD drives = GetLogicalDrives();
    std::vector<std::string> lines = SplitLines(list);
    int n = 0;
    for (int i = 0; i < 26; i++) {
        if (!(drives & (1u << i))) continue;
        // n counts lines, not letters, and must be checked before it is used as an index, in case
        // the list is shorter than the drive mask.
        ASSERT_LT(n, (int)lines.size()) << list;
        EXPECT_EQ(lines[n][0], 'A' + i) << list;
        EXPECT_EQ(lines[n][1], ':') << list;
        n++;
    }
    // The last line ends with a line break too.
    EXPECT_EQ(list.substr(list.size() - 2), "\r\n");
    // Decimal units with one decimal at most.
    std::string siGb = Info("Storage Details", "Total Space,SI Gigabyte", "C:");
    ULARGE_INTEGER total = {};
    GetDiskFreeSpaceExA("C:\\", nullptr, &total, nullptr);
    // Dividing by 100000000 first gives whole tenths of a gigabyte, which cuts the rest:
    // 123456789012 bytes become 1234 and then 123.4.
    EXPECT_NEAR(atof(siGb.c_str()), (double)(total.QuadPart / 100000000) / 10, 0.001) << siGb;
    size_t point = siGb.find('.');
    // Either no point at all, or the point and a single digit at the end.
    EXPECT_TRUE(point == std::string::npos || siGb.size() - point == 2) << siGb;
}

// A valid, tiny wave file: 8 kHz, 8 bits, mono, 800 samples of silence.
std::string WriteWave(const std::string& dir) {
    // Samples of 8 bits are unsigned with 128 as their middle, so 0x80 is silence where 0 would be
    // full deflection. 800 of them last 0.1 seconds at 8 kHz.
    std::string data(800, '\x80');
    std::string wav = "RIFF";
    // Appends the bytes as they lie in memory, low byte first, which is the order the RIFF format
    // asks for.
    auto u32 = [&wav](DWORD v) { wav.append((const char*)&v, 4); };
    auto u16 = [&wav](WORD v) { wav.append((const char*)&v, 2); };
    // This size counts everything behind itself: 4 bytes for "WAVE", 24 for the format chunk and 8
    // for the header of the data chunk, then the samples, 836 in all.
    u32(36 + (DWORD)data.size());
    wav += "WAVEfmt ";
    // The format chunk is 16 bytes long: PCM, one channel, 8000 samples and 8000 bytes per second,
    // 1 byte per sample frame, 8 bits per sample.
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(8000);
    u16(1);
    u16(8);
    wav += "data";
    u32((DWORD)data.size());
    wav += data;
    std::string path = dir + "\\silence.wav";
    WriteFileText(path, wav);
    return path;
}

TEST_F(HardwareTest, SoundAndTone) {
    // A file that does not exist and an empty name have to give the same message.
    EXPECT_EQ(Run("Play Sound", "Synchronous", "C:\\no\\such.wav"), 0);
    EXPECT_STREQ(StepErrorText, "Incorrect media file");
    EXPECT_EQ(Run("Play Sound", "Synchronous", ""), 0);
    EXPECT_STREQ(StepErrorText, "Incorrect media file");

    // Without a sound device the call fails quickly, with a reason.
    std::string wave = WriteWave(MakeTempDir("sound"));
    DWORD start = GetTickCount();
    int played = Run("Play Sound", "Synchronous", wave.c_str());
    // Subtracting unsigned tick counts stays right even if the counter wraps around to 0 in
    // between.
    DWORD elapsed = GetTickCount() - start;
    EXPECT_LT(elapsed, 3000u);
    // Machines with and without sound both pass, but a failure must name the file.
    if (!played) EXPECT_NE(strstr(StepErrorText, "silence.wav"), nullptr) << StepErrorText;

    // A rest waits for its duration; a tone out of range is a short beep.
    start = GetTickCount();
    // The timeout field carries the duration in milliseconds. The lower limit is 480 because the
    // tick count advances in steps of 10 to 16 ms, so a full wait of 500 can measure slightly
    // less.
    EXPECT_EQ(Run("Play Tone", "", "1", "", "500"), 1);
    elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 480u);
    EXPECT_LT(elapsed, 1500u);
    EXPECT_EQ(Run("Play Tone", "", "20", "", "250"), 1);
}

TEST_F(HardwareTest, DisplayModeChangesAndIsRestored) {
    // Kept for the way back, and dmSize has to be set before the structure is filled.
    DEVMODEA before = {};
    before.dmSize = sizeof(before);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &before));
    // Width, height, colour depth and refresh rate in one text. The way back below writes the
    // depth as a bare number, so both spellings are covered.
    EXPECT_EQ(Run("Change Display Settings", "", "1024 x 768, True Color (32 Bit), 60"), 1);
    DEVMODEA now = {};
    now.dmSize = sizeof(now);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &now));
    EXPECT_EQ(now.dmPelsWidth, 1024u);
    EXPECT_EQ(now.dmPelsHeight, 768u);
    EXPECT_EQ(now.dmBitsPerPel, 32u);
    // Asks for the primary screen's width as this process sees it, in addition to the mode
    // reported by the driver.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);

    char restore[128];
    snprintf(restore, sizeof(restore), "%lu x %lu, %lu, %lu", (unsigned long)before.dmPelsWidth,
             (unsigned long)before.dmPelsHeight, (unsigned long)before.dmBitsPerPel,
             (unsigned long)before.dmDisplayFrequency);
    EXPECT_EQ(Run("Change Display Settings", "", restore), 1);
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &now));
    EXPECT_EQ(now.dmPelsWidth, before.dmPelsWidth);
    EXPECT_EQ(now.dmPelsHeight, before.dmPelsHeight);

    // Test-only and unknown modes change nothing.
    EXPECT_EQ(SetDisplayMode(1, 800, 600, 32, 0), 1);
    EXPECT_EQ(SetDisplayMode(7, 800, 600, 32, 0), 1);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), (int)before.dmPelsWidth);
}

TEST_F(HardwareTest, ScreenSaverOffAndOnRestoresTheSaverFile) {
    // Both are read before anything is written. "<missing>" is kept as well, as it decides at the
    // end whether the saver value is written back or deleted.
    std::string active = Desktop("ScreenSaveActive"), saver = Desktop("SCRNSAVE.EXE");
    WriteSetting("C:\\windows\\system32\\mine.scr", 0, "%s\\SCRNSAVE.EXE", kDesktop);
    WriteSetting("1", 0, "%s\\ScreenSaveActive", kDesktop);

    // Switching off does not lose the saver: its path moves to a value with ".BAK" appended, and
    // the original value is removed.
    EXPECT_EQ(Run("Disable Screen Saver", ""), 1);
    EXPECT_EQ(Desktop("ScreenSaveActive"), "0");
    EXPECT_EQ(Desktop("SCRNSAVE.EXE"), "<missing>");
    EXPECT_EQ(Desktop("SCRNSAVE.EXE.BAK"), "C:\\windows\\system32\\mine.scr");

    // The reverse way: the path returns to its place and the backup value disappears, so that a
    // later switch-off starts afresh.
    EXPECT_EQ(Run("Enable Screen Saver", ""), 1);
    EXPECT_EQ(Desktop("ScreenSaveActive"), "1");
    EXPECT_EQ(Desktop("SCRNSAVE.EXE"), "C:\\windows\\system32\\mine.scr");
    EXPECT_EQ(Desktop("SCRNSAVE.EXE.BAK"), "<missing>");

    // With no saver file at all, enabling sets the system folder's logon.scr.
    RegistryAccess(kRegDelete, 0, nullptr, 0, "%s\\SCRNSAVE.EXE", kDesktop);
    EXPECT_EQ(Run("Enable Screen Saver", ""), 1);
    char system[MAX_PATH] = "";
    GetSystemDirectoryA(system, MAX_PATH);
    EXPECT_EQ(Desktop("SCRNSAVE.EXE"), std::string(system) + "\\logon.scr");

    // Put the prefix back as it was.
    if (saver == "<missing>")
        RegistryAccess(kRegDelete, 0, nullptr, 0, "%s\\SCRNSAVE.EXE", kDesktop);
    else
        WriteSetting(saver.c_str(), 0, "%s\\SCRNSAVE.EXE", kDesktop);
    if (active != "<missing>") WriteSetting(active.c_str(), 0, "%s\\ScreenSaveActive", kDesktop);
}

TEST_F(HardwareTest, VideoMemoryInMegabytesSnapsToCardSizes) {
    struct Case {
        unsigned long bytes;
        unsigned long mb;
    };
    // 268435456 is exactly 256 * 1048576, yet its quotient is 258. That is 2 away from 256, where
    // 5 % allows 12.8; in the same way 1034 is 10 away from 1024, where 51.2 are allowed.
    const Case cases[] = {
        {268435456, 256},   // 258 by the divisor, within 5 % of 256
        {67108864, 64},     // 64 lies in the 54..74 band
        {56000000, 53},     // 53: below the band and far from 128, the quotient stays
        {1073741824, 1024}, // 1034 within 5 % of 1024
        {31457280, 30},     // nothing near: the quotient stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SnapVideoMegabytes(c.bytes), c.mb) << c.bytes;
    }
    // The figures come from DirectDraw when it answers, else they are 0; either way a number.
    std::string memory = Info("Video Details", "Memory");
    // The search on the next line finds nothing wrong with an empty text either, so emptiness
    // needs its own check.
    EXPECT_FALSE(memory.empty());
    EXPECT_EQ(memory.find_first_not_of("0123456789"), std::string::npos) << memory;
    // The megabyte figure must follow from the byte figure by the same snapping, whatever the card
    // reports.
    EXPECT_EQ(Info("Video Details", "Memory,MB"), std::to_string(SnapVideoMegabytes(strtoul(memory.c_str(), nullptr, 10))));
    std::string colors = Info("Video Details", "Maximum Colors");
    HDC dc = GetDC(nullptr);
    int bits = GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(nullptr, dc);
    // Of 32 bits per pixel only 24 hold colour, so the figure ends at 16777216; 16 bits give
    // 65536. The limit also keeps the shift below 32, the width of unsigned long on Windows.
    EXPECT_EQ(colors, std::to_string(1ul << (bits > 24 ? 24 : bits)));
}

// An action name that the category does not know is passed over and counts as success, not as an
// error.
TEST_F(HardwareTest, NamesThatMatchNothingSucceed) {
    EXPECT_EQ(Run("Recording", ""), 1);
    EXPECT_EQ(Run("Hardware Something", ""), 1);
}

}  // namespace
