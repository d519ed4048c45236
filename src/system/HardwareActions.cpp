// Category 15 "Hardware": information about the processor, memory, video system, drives and
// operating system; sound, tones, the display mode and the screen saver; the serial port.
// The action is chosen by parts of its name in a fixed order; an information action reads its
// choice from option words and stores one text (at most 259 characters).
#include <windows.h>
#include <ddraw.h>
#include <mmsystem.h>
#include <cpuid.h>
#include <x86intrin.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "desktop/Playback.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "engine/RunReport.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "system/HardwareActions.h"
#include "system/SerialPort.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"

namespace {

// Every helper below that writes through a bare `out` pointer assumes this many bytes behind it,
// so a buffer passed to one of them must be at least this large.
constexpr size_t kInfoSize = 260;
// Upper bound for the registry walk that counts processors.
constexpr int kMaxProcessors = 256;
// Subkey of processor 0; the name and the nominal speed are read from this one processor only.
const char kCpuKey[] = "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const char kDesktopKey[] = "HKEY_CURRENT_USER\\Control Panel\\Desktop";
// The DirectDraw 7 interface id (kept here so that no GUID library is needed).
const GUID kIidDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

// The API returns 0 for a missing variable and the needed size for a buffer that is too small.
// Both cases end as an empty text, so callers never see a partly filled buffer.
void Env(const char* name, char* out) {
    DWORD n = GetEnvironmentVariableA(name, out, kInfoSize);
    if (n == 0 || n >= kInfoSize) out[0] = 0;
}

// A number cut (not rounded) to `decimals` decimals.
double Cut(double value, int decimals) {
    double scale = std::pow(10.0, decimals);
    // The small addition makes up for binary fractions: 0.29 * 100 comes out as
    // 28.999999999999996, which would be cut to 28 instead of 29.
    return std::floor(value * scale + 1e-9) / scale;
}

// ---- Processor ----

struct CpuLeaf {
    // The four registers CPUID fills. The zero defaults matter: an empty leaf reads as "no feature
    // present" where a leaf is not supported.
    unsigned a = 0, b = 0, c = 0, d = 0;
};

// Does not check that the processor knows the leaf; the caller has to, as the instruction list
// does for 0x80000001.
CpuLeaf Cpuid(unsigned leaf) {
    CpuLeaf r;
    __cpuid(leaf, r.a, r.b, r.c, r.d);
    return r;
}

// The speed text: 15 significant digits, at least 4 characters (a point and zeros added), " GHz".
void SpeedText(double ghz, char* out) {
    char number[kNumberTextSize];
    FormatNumber(number, sizeof(number), ghz, 15);
    size_t n = strlen(number);
    // The point goes in first so that the zeros only add decimals: "3" becomes "3." and then
    // "3.00", "2.8" becomes "2.80". Texts of four or more characters stay as they are.
    if (n < 4 && !strchr(number, '.')) number[n++] = '.';
    while (n < 4) number[n++] = '0';
    number[n] = 0;
    FormatText(out, kInfoSize, "%s GHz", number);
}

// The clock measured with the time-stamp counter across one second of the performance counter;
// below 100 MHz ten 10 ms measurements are made and the largest taken.
double MeasureMhz(double seconds) {
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    unsigned long long c0 = __rdtsc();
    // Waiting time in counter ticks: at 10,000,000 ticks per second, 0.01 seconds is 100,000
    // ticks.
    LONGLONG wait = (LONGLONG)(f.QuadPart * seconds);
    // Busy loop on purpose of the measurement: the thread stays running between the two time-stamp
    // reads, and the caller is blocked for the whole interval.
    do {
        QueryPerformanceCounter(&t1);
    } while (t1.QuadPart - t0.QuadPart < wait);
    unsigned long long c1 = __rdtsc();
    // Uses the ticks that really passed, not the requested ones, so overshooting the wait does not
    // distort the result.
    double elapsed = double(t1.QuadPart - t0.QuadPart) / double(f.QuadPart);
    // Rounds to whole MHz: 2,999,600,000 cycles in one second are 2999.6, which gives 3000.
    return std::floor(double(c1 - c0) / elapsed / 1e6 + 0.5);
}

// The first matching option word wins, so the longer names have to be tested before the shorter
// ones they contain: "Extended Model" before "Model", "Extended Family" before "Family". When
// nothing matches, `out` keeps the empty text the caller put there.
void ProcessorDetails(const char* o, char* out) {
    if (Has(o, "Architecture")) {
        Env("PROCESSOR_ARCHITECTURE", out);
    } else if (Has(o, "Description")) {
        char name[kInfoSize] = "", id[kInfoSize] = "";
        ReadSettingText(name, sizeof(name), "%s\\ProcessorNameString", kCpuKey);
        Env("PROCESSOR_IDENTIFIER", id);
        // The line break is written only when the registry gave a name, so the identifier never
        // starts with an empty line.
        FormatText(out, kInfoSize, "%s%s%s", name, name[0] ? "\n" : "", id);
    } else if (Has(o, "Extended Model")) {
        unsigned a = Cpuid(1).a;
        // Puts the extended model (bits 16 to 19) in front of the model (bits 4 to 7) as a
        // hexadecimal digit: for the signature 0x906EA that is 9 * 16 + 14 = 158, shown as "9E".
        FormatText(out, kInfoSize, "%X", ((a >> 16) & 0xF) * 16 + ((a >> 4) & 0xF));
    } else if (Has(o, "Extended Family")) {
        unsigned a = Cpuid(1).a;
        FormatText(out, kInfoSize, "%X", (((a >> 20) & 0xFF) * 16 + ((a >> 8) & 0xF)) & 0xFFF);
    } else if (Has(o, "Stepping")) {
        FormatText(out, kInfoSize, "%X", Cpuid(1).a & 0xF);
    } else if (Has(o, "Model")) {
        FormatText(out, kInfoSize, "%X", (Cpuid(1).a >> 4) & 0xF);
    } else if (Has(o, "Family")) {
        FormatText(out, kInfoSize, "%X", (Cpuid(1).a >> 8) & 0xF);
    } else if (Has(o, "Revision")) {
        Env("PROCESSOR_REVISION", out);
    } else if (Has(o, "Number of Processors")) {
        int n = 0;
        // The subkeys are numbered from 0 without gaps, so the first missing number is the count:
        // with subkeys 0 to 7 the test for 8 fails and the text is "8". The limit ends the loop in
        // any case.
        while (n < kMaxProcessors &&
               RegistryAccess(kRegExists, 0, nullptr, 0,
                              "HKEY_LOCAL_MACHINE\\HARDWARE\\Description\\System\\CentralProcessor\\%d\\VendorIdentifier", n))
            n++;
        FormatText(out, kInfoSize, "%d", n);
    } else if (Has(o, "Speed")) {
        if (Has(o, "Test")) {
            double mhz = MeasureMhz(1.0);
            if (mhz < 100) {
                // The doubtful first reading is dropped altogether, so the result comes from the
                // short measurements alone.
                mhz = 0;
                for (int i = 0; i < 10; i++) {
                    double m = MeasureMhz(0.01);
                    if (m > mhz) mhz = m;
                }
            }
            // The measured MHz are whole, so the seven decimals lose nothing: 2993 gives "2.993
            // GHz".
            SpeedText(Cut(mhz / 1000.0, 7), out);
        } else {
            int mhz = ReadSettingInt("%s\\~MHz", kCpuKey);
            // The stored figure is cut to two decimals: 2808 MHz is 2.808, cut to 2.8 and shown as
            // "2.80 GHz".
            SpeedText(Cut(mhz / 1000.0, 2), out);
        }
    } else if (Has(o, "Instructions")) {
        CpuLeaf one = Cpuid(1);
        // Leaf 0x80000000 reports the highest extended leaf. Without this check, reading
        // 0x80000001 on a processor that lacks it could give register contents that are not
        // feature bits.
        bool extended = Cpuid(0x80000000).a >= 0x80000001;
        CpuLeaf ext = extended ? Cpuid(0x80000001) : CpuLeaf();
        auto bit = [](unsigned value, int n) { return ((value >> n) & 1u) != 0; };
        const struct {
            bool present;
            const char* name;
        } list[] = {
            {bit(one.d, 23), "MMX"},     {extended && bit(ext.d, 31), "3DNow"},
            {bit(one.d, 25), "SSE"},     {bit(one.d, 26), "SSE2"},
            {bit(one.c, 0), "SSE3"},     {bit(one.c, 9), "SSSE3"},
            {bit(one.c, 19), "SSSE4.1"}, {bit(one.c, 20), "SSSE4.2"},
            {bit(one.d, 29), "Thermal Monitoring"},
        };
        std::string text;
        for (const auto& item : list) {
            if (!item.present) continue;
            // The separator goes before each name but the first, so the list has no trailing
            // comma.
            if (!text.empty()) text += ", ";
            text += item.name;
        }
        CopyText(out, kInfoSize, text.c_str());
    } else if (Has(o, "Manufacturer")) {
        CpuLeaf zero = Cpuid(0);
        // Twelve characters and a terminating zero; the processor supplies no terminator itself.
        char vendor[13];
        // CPUID leaf 0 spells the vendor in the register order b, d, c. Copying them in the order
        // a reader expects (b, c, d) would scramble the text, and the comparison of the last four
        // characters below would fail.
        memcpy(vendor, &zero.b, 4);
        memcpy(vendor + 4, &zero.d, 4);
        memcpy(vendor + 8, &zero.c, 4);
        vendor[12] = 0;
        CopyText(out, kInfoSize, strcmp(vendor + 8, "cAMD") == 0 ? "AMD" : "Intel");
    }
}

// ---- Memory ----

void MemoryDetails(const char* o, char* out) {
    uint64_t total = 0, avail = 0;
    DWORD load = 0;
    using StatusEx = BOOL(WINAPI*)(LPMEMORYSTATUSEX);
    // Looked up at run time so that the program still loads on a Windows without this function;
    // the older call below then supplies the figures.
    auto statusEx = (StatusEx)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GlobalMemoryStatusEx");
    MEMORYSTATUSEX ex = {};
    // The API checks this size and fails when it is not set before the call.
    ex.dwLength = sizeof(ex);
    if (statusEx && statusEx(&ex)) {
        total = ex.ullTotalPhys;
        avail = ex.ullAvailPhys;
        load = ex.dwMemoryLoad;
    } else {
        MEMORYSTATUS plain = {};
        plain.dwLength = sizeof(plain);
        GlobalMemoryStatus(&plain);
        total = plain.dwTotalPhys;
        avail = plain.dwAvailPhys;
        load = plain.dwMemoryLoad;
    }
    if (Has(o, "%")) {
        // Windows reports the used share, so the free share is its complement: a load of 37 gives
        // "37" for used and "63" otherwise.
        FormatText(out, kInfoSize, "%lu", (unsigned long)(Has(o, "Used") ? load : 100 - load));
        return;
    }
    // Picks the quantity first; the unit is chosen separately below. Without a quantity word the
    // amount is 0.
    uint64_t amount = Has(o, "Total") ? total : Has(o, "Free") ? avail : Has(o, "Used") ? total - avail : 0;
    if (Has(o, "K")) {
        FormatText(out, kInfoSize, "%lu", (unsigned long)(amount / 1024));
    } else if (Has(o, "MB")) {
        FormatText(out, kInfoSize, "%lu", (unsigned long)(amount / 1048576));
    } else if (Has(o, "GB")) {
        double gb = Cut((double)amount / 1073741824.0, 2);
        FormatNumber(out, kInfoSize, gb, 15);
        // Lifts an amount just short of a whole number: 8,589,000,000 bytes are cut to 7.99, and
        // the added hundredth makes it 8. The test looks for a 9 as first decimal, so 3.95 also
        // becomes 3.96.
        if (strstr(out, ".9")) FormatNumber(out, kInfoSize, Cut(gb + 0.01, 2), 15);
        StripTrailingZeros(out, kInfoSize, 2);
    } else {
        FormatText(out, kInfoSize, "%llu", (unsigned long long)amount);
    }
}

// ---- Video ----

// Total local video memory and the monitor frequency from DirectDraw; 0 where it is missing.
void DirectDrawFigures(DWORD* memory, DWORD* frequency) {
    *memory = 0;
    *frequency = 0;
    // Loaded only when a figure is asked for, so a system without DirectDraw simply leaves both
    // values at 0.
    HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
    if (!ddraw) return;
    using Create = HRESULT(WINAPI*)(GUID*, LPDIRECTDRAW*, IUnknown*);
    auto create = (Create)(void*)GetProcAddress(ddraw, "DirectDrawCreate");
    LPDIRECTDRAW dd = nullptr;
    if (create && SUCCEEDED(create(nullptr, &dd, nullptr)) && dd) {
        LPDIRECTDRAW7 dd7 = nullptr;
        // The newer interface carries a reference of its own, which is why both `dd7` and `dd` are
        // released.
        if (SUCCEEDED(dd->QueryInterface(kIidDirectDraw7, (void**)&dd7)) && dd7) {
            DDSCAPS2 caps = {};
            // Limits the query to memory on the display adapter itself, leaving out system memory
            // that the adapter borrows.
            caps.dwCaps = DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
            DWORD total = 0, free = 0;
            if (SUCCEEDED(dd7->GetAvailableVidMem(&caps, &total, &free))) *memory = total;
            DWORD hz = 0;
            if (SUCCEEDED(dd7->GetMonitorFrequency(&hz))) *frequency = hz;
            dd7->Release();
        }
        dd->Release();
    }
    // Must come after both releases, because the code of the objects lives in this DLL.
    FreeLibrary(ddraw);
}

// Passed through EnumDisplayMonitors to its callback. A `second` rectangle of zero width means
// that no secondary monitor has been found yet.
struct MonitorList {
    int count = 0;
    RECT second = {};
};

BOOL CALLBACK CollectMonitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data) {
    MonitorList* list = (MonitorList*)data;
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    bool primary = GetMonitorInfoA(monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY);
    // Keeps the first monitor that is not the primary one; later ones find the rectangle filled
    // and leave it alone. A monitor whose information cannot be read counts as secondary.
    if (!primary && list->second.right == list->second.left) list->second = *rect;
    list->count++;
    // TRUE keeps the enumeration going; FALSE would end it.
    return TRUE;
}

void VideoDetails(const char* o, char* out) {
    if (Has(o, "Memory") || Has(o, "Frequency")) {
        // Both figures come from one DirectDraw session, so they are fetched together even though
        // only one is shown.
        DWORD memory = 0, frequency = 0;
        DirectDrawFigures(&memory, &frequency);
        if (Has(o, "Memory"))
            FormatText(out, kInfoSize, "%lu", Has(o, "MB") ? SnapVideoMegabytes(memory) : (unsigned long)memory);
        else
            FormatText(out, kInfoSize, "%lu", (unsigned long)frequency);
        return;
    }
    if (Has(o, "Color Depth") || Has(o, "Maximum Colors")) {
        // The device context of the whole screen. It has to be given back with ReleaseDC; when
        // there is none, the depth is taken as 0.
        HDC dc = GetDC(nullptr);
        int bits = dc ? GetDeviceCaps(dc, BITSPIXEL) : 0;
        if (dc) ReleaseDC(nullptr, dc);
        if (Has(o, "Color Depth")) {
            FormatText(out, kInfoSize, "%d", bits);
        } else {
            // A 32-bit mode has only 24 bits of colour, so it gives 16777216 colours; 8 bits give
            // 256. The limit also keeps the shift below the 32-bit width of the type, where its
            // result would be undefined.
            int b = bits > 24 ? 24 : bits < 1 ? 1 : bits;
            FormatText(out, kInfoSize, "%lu", 1ul << b);
        }
    } else if (Has(o, "Monitors")) {
        FormatText(out, kInfoSize, "%d", GetSystemMetrics(SM_CMONITORS));
    } else if (Has(o, "Resolution")) {
        int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        // A digit 2 anywhere in the option selects the second monitor. With a single monitor the
        // rectangle stays empty and the text is "0 x 0".
        if (strchr(o, '2')) {
            MonitorList list;
            EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, (LPARAM)&list);
            w = list.second.right - list.second.left;
            h = list.second.bottom - list.second.top;
        }
        FormatText(out, kInfoSize, "%d x %d", w, h);
    }
}

// ---- Storage ----

void ListDrives(char* out) {
    // Keeps Windows from showing a "no disk in drive" box for each empty removable drive while the
    // labels are read. The previous mode is put back after the loop, since the setting applies to
    // the whole process.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    DWORD drives = GetLogicalDrives();
    std::string list;
    for (int i = 0; i < 26; i++) {
        // Bit 0 stands for A:, bit 2 for C:, and so on.
        if (!(drives & (1u << i))) continue;
        char root[4] = {char('A' + i), ':', '\\', 0};
        char label[MAX_PATH + 1] = "";
        // Fails for a drive without a medium; the label is then cleared, and a CD drive is named
        // by its type instead.
        if (!GetVolumeInformationA(root, label, sizeof(label), nullptr, nullptr, nullptr, nullptr, 0)) label[0] = 0;
        list += root[0];
        list += ':';
        if (label[0])
            (list += "  ") += label;
        else if (GetDriveTypeA(root) == DRIVE_CDROM)
            list += "  CD-ROM";
        list += "\r\n";
    }
    SetErrorMode(previous);
    CopyText(out, kInfoSize, list.c_str());
}

// An amount in a decimal unit: whole tenths (or thousandths), no trailing zeros.
void Decimal(char* out, uint64_t amount, int scale, double unit) {
    // Scaling before the cut keeps the wanted decimals: 500,107,862,016 bytes with scale 10 and a
    // unit of 1073741824 give 4657.6, cut to 4657 and shown as 465.7.
    double whole = std::floor((double)amount * scale / unit);
    FormatNumber(out, kInfoSize, whole / scale, 15);
}

void StorageDetails(int slot, int step, const char* o, char* out) {
    char drive[kInfoSize];
    ExpandVariablesInto(gSlots[slot].steps[step].value1, slot, step, drive, sizeof(drive));
    // An empty drive field also gives the list. This return guarantees at least one character for
    // the look at the last one below.
    if (Has(o, "List") || !drive[0]) {
        ListDrives(out);
        return;
    }
    char root[kInfoSize];
    // Completes "C:" to "C:\", the root form, while a drive already written with the backslash is
    // left unchanged.
    FormatText(root, sizeof(root), "%s%s", drive, drive[strlen(drive) - 1] == '\\' ? "" : "\\");
    ULARGE_INTEGER callerFree = {}, total = {}, allFree = {};
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
    // Both figures are zeroed on failure, so an unreadable drive reports 0 for every quantity.
    // `callerFree` is the space open to the current user, which can be less than the free space of
    // the disk when quotas apply.
    if (!GetDiskFreeSpaceExA(root, &callerFree, &total, &allFree)) total.QuadPart = callerFree.QuadPart = 0;
    SetErrorMode(previous);
    uint64_t amount = Has(o, "Total") ? total.QuadPart
                      : Has(o, "Free") ? callerFree.QuadPart
                      : Has(o, "Used") ? total.QuadPart - callerFree.QuadPart
                                       : 0;
    // Exactly one unit applies, the first that matches; with no unit word the amount is shown in
    // bytes. The "SI" units are powers of 1000, the others powers of 1024.
    if (Has(o, "K"))
        FormatText(out, kInfoSize, "%lu", (unsigned long)(amount / 1024));
    else if (Has(o, "SI Megabyte"))
        FormatText(out, kInfoSize, "%lu", (unsigned long)(amount / 1000000));
    else if (Has(o, "MB"))
        FormatText(out, kInfoSize, "%lu", (unsigned long)(amount / 1048576));
    else if (Has(o, "SI Gigabyte"))
        Decimal(out, amount, 10, 1e9);
    else if (Has(o, "GB"))
        Decimal(out, amount, 10, 1073741824.0);
    else if (Has(o, "SI Terabyte"))
        Decimal(out, amount, 1000, 1e12);
    else if (Has(o, "TB"))
        Decimal(out, amount, 1000, 1099511627776.0);
    else
        FormatText(out, kInfoSize, "%llu", (unsigned long long)amount);
}

// ---- Operating system ----

void OperatingSystemDetails(const char* o, char* out) {
    OSVERSIONINFOEXA v = {};
    v.dwOSVersionInfoSize = sizeof(v);
    // Old Windows versions reject the extended structure. The second try passes the smaller size,
    // and the fields beyond it stay zero.
    if (!GetVersionExA((OSVERSIONINFOA*)&v)) {
        v = OSVERSIONINFOEXA();
        v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
        GetVersionExA((OSVERSIONINFOA*)&v);
    }
    DWORD major = v.dwMajorVersion, minor = v.dwMinorVersion;
    if (Has(o, "Computer Name")) {
        // In: the buffer size; out: the length of the name.
        DWORD size = kInfoSize;
        if (!GetComputerNameA(out, &size)) out[0] = 0;
    } else if (Has(o, "Description")) {
        const char* name = "Unknown";
        // A product type of 0 means that the extended fields were not supplied, and it is not
        // taken for a server.
        bool server = v.wProductType != 0 && v.wProductType != VER_NT_WORKSTATION;
        // The server test has to stand before the two workstation names of version 6, since both
        // kinds share the same numbers. Combinations that are not listed keep "Unknown".
        if (major == 5 && minor == 1)
            name = "Windows XP";
        else if (major == 6 && minor <= 1 && server)
            name = "Windows Server 2008";
        else if (major == 6 && minor == 0)
            name = "Windows Vista";
        else if (major == 6 && minor == 1)
            name = "Windows 7";
        else if (major == 5 && minor == 2)
            name = "Windows 2003";
        else if (major == 5 && minor == 0)
            name = "Windows 2000";
        else if (major == 4 && minor == 90)
            name = "Windows ME";
        else if (major == 4 && minor == 10)
            name = "Windows 98";
        else if (major == 4 && minor == 0)
            name = "Windows NT";
        CopyText(out, kInfoSize, name);
    } else if (Has(o, "Major Version")) {
        // "Major Version" and "Minor Version" are tested before plain "Version", which is part of
        // both names.
        FormatText(out, kInfoSize, "%d", (int)major);
    } else if (Has(o, "Minor Version")) {
        FormatText(out, kInfoSize, "%d", (int)minor);
    } else if (Has(o, "Version")) {
        FormatText(out, kInfoSize, "%d.%d", (int)major, (int)minor);
    } else if (Has(o, "Product Type") || Has(o, "Platform ID") || Has(o, "Suite Mask")) {
        unsigned long value = Has(o, "Platform ID") ? v.dwPlatformId : Has(o, "Suite Mask") ? v.wSuiteMask : v.wProductType;
        FormatText(out, kInfoSize, "%lu", value);
    } else if (Has(o, "Build Number")) {
        FormatText(out, kInfoSize, "%lu", (unsigned long)v.dwBuildNumber);
    } else if (Has(o, "Service Pack")) {
        CopyText(out, kInfoSize, v.szCSDVersion);
    } else if (Has(o, "Install")) {
        if (!GetWindowsDirectoryA(out, kInfoSize)) out[0] = 0;
    }
}

// ---- Sound, tone, display, screen saver ----

int PlaySoundAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    char file[kInfoSize];
    ExpandVariablesInto(s.text, slot, step, file, sizeof(file));
    if (!file[0] || !PathExists(file)) {
        SetStepError("Incorrect media file");
        return 0;
    }
    // SND_NODEFAULT makes a sound that cannot be played a failure instead of playing the system's
    // default sound, so the error below can be reported.
    DWORD flags = SND_FILENAME | SND_NODEFAULT;
    // Without "Sync" the step goes on as soon as the sound has started.
    if (!Has(s.options, "Sync")) flags |= SND_ASYNC;
    if (!PlaySoundA(file, nullptr, flags)) {
        SetStepError("Unable to play \"%s\"", file);
        return 0;
    }
    return 1;
}

int PlayToneAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    char field[31];
    ExpandVariablesInto(s.timeout, slot, step, field, sizeof(field));
    int duration = TextToInt(field);
    // An empty, unreadable or very short duration becomes one second (the unit is milliseconds).
    if (duration < 5) duration = 1000;
    char frequencyText[kInfoSize];
    ExpandVariablesInto(s.text, slot, step, frequencyText, sizeof(frequencyText));
    int frequency = TextToInt(frequencyText);
    // Frequencies 0 and 1 make a silent pause of the given length. Beep accepts 37 to 32767 Hz, so
    // other values, such as 20 or 40000, give a fixed short tone instead. The step lasts as long
    // as the pause or tone.
    if (frequency < 2)
        Sleep((DWORD)duration);
    else if (frequency < 37 || frequency > 32767)
        Beep(370, 100);
    else
        Beep((DWORD)frequency, (DWORD)duration);
    return 1;
}

int ChangeDisplaySettingsAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    HeapText text(ResizeBuffer(nullptr, 4096));
    if (!text.p) return 0;
    ExpandVariablesInto(s.text, slot, step, text.p, BufferSize(text.p));
    // Turns the colour names into bit depths, because the number after the first comma is read as
    // bits: "16 Colors" would otherwise be taken as 16 bits instead of 4, and "True Color (32
    // Bit)" does not start with a number.
    ReplaceText(text.p, "16 Colors", "4 Bit", 0, false);
    ReplaceText(text.p, "256 Colors", "8 Bit", 0, false);
    ReplaceText(text.p, "High Color (16 Bit)", "16 Bit", 0, false);
    ReplaceText(text.p, "True Color (32 Bit)", "32 Bit", 0, false);
    const char* t = text.p;
    // The parts are found by their separators: "1024 x 768, 32 Bit, 75" gives width 1024, height
    // 768, 32 bits and 75 Hz. Missing parts become 0, which SetDisplayMode takes as "not given".
    const char* x = strpbrk(t, "xX");
    const char* comma1 = strchr(t, ',');
    const char* comma2 = comma1 ? strchr(comma1 + 1, ',') : nullptr;
    int width = TextToInt(t);
    int height = x ? TextToInt(x + 1) : 0;
    int bits = comma1 ? TextToInt(comma1 + 1) : 0;
    int frequency = comma2 ? TextToInt(comma2 + 1) : 0;
    if (SetDisplayMode(3, width, height, bits, frequency) == -1)
        ShowRunnerBox("The computer must be restarted to activate the change in the video display mode.",
                      "System Message", MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | MB_ICONINFORMATION);
    return 1;
}

// Disabling moves the saver's path from SCRNSAVE.EXE to SCRNSAVE.EXE.BAK, and enabling moves it
// back, so the user's choice survives in between.
int ScreenSaverAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    char saver[kInfoSize] = "";
    if (Has(s.action, "Enable")) {
        WriteSetting("1", 0, "%s\\ScreenSaveActive", kDesktopKey);
        char backup[kInfoSize] = "";
        ReadSettingText(backup, sizeof(backup), "%s\\SCRNSAVE.EXE.BAK", kDesktopKey);
        if (backup[0]) {
            WriteSetting(backup, 0, "%s\\SCRNSAVE.EXE", kDesktopKey);
        } else {
            // With no backup, a saver that is already set is kept; only when there is none either
            // is logon.scr from the system directory entered.
            ReadSettingText(saver, sizeof(saver), "%s\\SCRNSAVE.EXE", kDesktopKey);
            if (!saver[0]) {
                char system[MAX_PATH] = "";
                GetSystemDirectoryA(system, MAX_PATH);
                FormatText(saver, sizeof(saver), "%s\\logon.scr", system);
                WriteSetting(saver, 0, "%s\\SCRNSAVE.EXE", kDesktopKey);
            }
        }
        // The backup is used up here; left behind, it would replace a saver the user picks later
        // the next time this action enables it.
        RegistryAccess(kRegDelete, 0, nullptr, 0, "%s\\SCRNSAVE.EXE.BAK", kDesktopKey);
        // The registry values alone do not reach the running session; this call switches the saver
        // at once and tells the other programs.
        SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, SPIF_SENDCHANGE);
    } else {
        WriteSetting("0", 0, "%s\\ScreenSaveActive", kDesktopKey);
        ReadSettingText(saver, sizeof(saver), "%s\\SCRNSAVE.EXE", kDesktopKey);
        // When the saver is already disabled there is no path to save, and skipping the write
        // protects the backup from being overwritten with an empty text.
        if (saver[0]) {
            WriteSetting(saver, 0, "%s\\SCRNSAVE.EXE.BAK", kDesktopKey);
            RegistryAccess(kRegDelete, 0, nullptr, 0, "%s\\SCRNSAVE.EXE", kDesktopKey);
        }
        SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);
    }
    return 1;
}

// An information action: the text its options select (empty when none does).
int StoreInfo(int slot, int step, const char* text) {
    // Length -1 is passed in place of a counted length; any answer but 0 counts as success.
    return SaveStepOutput(slot, step, text, -1) == 0 ? 0 : 1;
}

}  // namespace

// Turns a byte count into the nominal size of a video card, since the reported memory is often a
// little below it. 260,046,848 bytes give q = 250, which is within 5 percent of 256, so the answer
// is 256.
unsigned long SnapVideoMegabytes(unsigned long bytes) {
    unsigned long q = bytes / 1038361;
    if (q >= 54 && q <= 74) return 64;
    // Tries the multiples of 128 upwards and takes the first whose 5 percent band holds the value.
    for (unsigned long m = 128; m <= 8064; m += 128)
        if (std::fabs((double)q - (double)m) <= m * 0.05) return m;
    // Sizes near no step are returned as computed, for example 32 for 33,554,432 bytes.
    return q;
}

// Returns 1 for success, -1 when Windows must be restarted first and 0 for a refusal. Mode 1 only
// tests the settings, 2 applies them for now and 3 also stores them in the registry; any other
// mode returns 1 without a change.
int SetDisplayMode(int mode, int width, int height, int bits, int frequency) {
    LONG answer;
    if (width > 0 && height > 0) {
        DEVMODEA dm = {};
        dm.dmSize = sizeof(dm);
        dm.dmPelsWidth = (DWORD)width;
        dm.dmPelsHeight = (DWORD)height;
        // Windows reads only the members flagged here, so a depth or frequency of 0 is left out
        // rather than requested as zero.
        dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
        if (bits) {
            dm.dmBitsPerPel = (DWORD)bits;
            dm.dmFields |= DM_BITSPERPEL;
        }
        if (frequency) {
            dm.dmDisplayFrequency = (DWORD)frequency;
            dm.dmFields |= DM_DISPLAYFREQUENCY;
        }
        DWORD flags;
        if (mode == 1)
            flags = CDS_TEST;
        else if (mode == 2)
            flags = 0;
        else if (mode == 3)
            flags = CDS_UPDATEREGISTRY;
        else
            return 1;
        answer = ChangeDisplaySettingsA(&dm, flags);
    } else {
        // Without a usable width and height, this goes back to the display mode stored in the
        // registry.
        answer = ChangeDisplaySettingsA(nullptr, 0);
    }
    if (answer == DISP_CHANGE_SUCCESSFUL) return 1;
    if (answer == DISP_CHANGE_RESTART) return -1;
    return 0;
}

// Tests parts of the action name from top to bottom, so the order decides for names that contain
// several of them. The information actions fill `info` and store it; the others do their work and
// return their own result.
int RunHardwareAction(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    const char* a = s.action;
    // Starts empty, so an option that no information function knows stores an empty text instead
    // of stray bytes.
    char info[kInfoSize] = "";
    if (Has(a, "Record")) {
        // Nothing to play counts as success.
        if (!s.text || !s.text[0]) return 1;
        return PlayRecording(slot, step);
    }
    if (Has(a, "CPU")) {
        ProcessorDetails(s.options, info);
        return StoreInfo(slot, step, info);
    }
    if (Has(a, "Memory")) {
        MemoryDetails(s.options, info);
        return StoreInfo(slot, step, info);
    }
    if (Has(a, "Video")) {
        VideoDetails(s.options, info);
        return StoreInfo(slot, step, info);
    }
    if (Has(a, "Storage")) {
        StorageDetails(slot, step, s.options, info);
        return StoreInfo(slot, step, info);
    }
    if (!Has(a, "Operating System")) {
        if (Has(a, "Change Display Settings") || Has(a, "Video Display Mode")) return ChangeDisplaySettingsAction(slot, step);
        if (Has(a, "Sound")) return PlaySoundAction(slot, step);
        if (Has(a, "Tone")) return PlayToneAction(slot, step);
        if (Has(a, "Screen Saver")) return ScreenSaverAction(slot, step);
        if (Has(a, "Serial")) return RunSerialAction(slot, step);
        // An unknown action does nothing and counts as success.
        return 1;
    }
    OperatingSystemDetails(s.options, info);
    return StoreInfo(slot, step, info);
}
