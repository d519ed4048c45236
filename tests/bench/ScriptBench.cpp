// Load benchmark of the script loader (run by hand, not by ctest):
//   script_bench [steps]
// Writes a script of realistic steps (default 100,000), loads it from text and from a packed
// runner file, and prints the load times, the packing ratio and the memory used per step; then
// checks the text with the script checker (which loads it too) beside the plain load.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ScriptCheck.h"
#include "TestSupport.h"
#include "script/PackedFormat.h"
#include "script/Resources.h"
#include "script/ScriptLoader.h"
#include "text/TextToolkit.h"

namespace {

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)(to.QuadPart - from.QuadPart) / (double)frequency.QuadPart;
}

// Processor time of this process (user and kernel), in seconds: less disturbed than the wall
// clock by other work on a shared machine.
double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) { return (double)(((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime) / 1e7; };
    return seconds(kernel) + seconds(user);
}

// Private bytes of this process (the loaded slot's steps are the difference).
size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PagefileUsage;
}

std::string MakeScript(int steps) {
    // Seven steps repeated, the IF block first: any count but one or two past a multiple of seven
    // (100,000 is five past) ends with the block closed, and the checker finds nothing to report.
    static const char* const kSteps[] = {
        "<step><action>IF Variable</action><text>%%total</text><options>Numeric</options></step>\r\n",
        "<step><action>Write to Log</action><text>Total is %%total at step {currentstep}</text>"
        "<comment>progress</comment></step>\r\n",
        "<step><action>END IF</action></step>\r\n",
        "<step><action>Use Window</action><text>Untitled - Notepad</text><options>Partial Title,Activate,First</options>"
        "<timeout>3</timeout></step>\r\n",
        "<step><action>Type</action><text>Line %d of the benchmark{ENTER}</text><value1>0</value1></step>\r\n",
        "<step><action>Set Variable</action><text>=%d*2</text><output value=\"%%total\">Variable</output></step>\r\n",
        "<step><action>Mouse Click</action><text>100, 200</text><options>Left,Down+Up</options>"
        "<onfail value=\"2\">Retry</onfail></step>\r\n",
    };
    std::string script = "<Zavik>\r\n";
    char step[512];
    for (int i = 0; i < steps; i++) {
        snprintf(step, sizeof(step), kSteps[i % 7], i);
        script += step;
    }
    return script + "</Zavik>\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    int steps = argc > 1 ? atoi(argv[1]) : 100000;
    std::string dir = MakeTempDir("script_bench");
    std::string textFile = dir + "\\bench.xml";
    std::string script = MakeScript(steps);
    WriteFileText(textFile, script);

    LARGE_INTEGER t0, t1;
    size_t before = PrivateBytes();
    double cpu = CpuSeconds();
    QueryPerformanceCounter(&t0);
    int loaded = LoadScriptFile(textFile.c_str(), 0);
    QueryPerformanceCounter(&t1);
    printf("text:   %d steps (%zu bytes) loaded in %.3f s (processor %.3f s)\n", loaded - 1, script.size(),
           Seconds(t0, t1), CpuSeconds() - cpu);
    printf("memory: %.0f bytes per step held (private bytes; a step's full record is %zu bytes)\n",
           steps ? (double)(PrivateBytes() - before) / steps : 0.0, sizeof(Step));
    FreeSlot(0);

    std::vector<Finding> findings;
    cpu = CpuSeconds();
    QueryPerformanceCounter(&t0);
    CheckScriptFile(textFile.c_str(), findings);
    QueryPerformanceCounter(&t1);
    printf("check:  %d steps checked in %.3f s (processor %.3f s; loading included), %zu findings\n", loaded - 1,
           Seconds(t0, t1), CpuSeconds() - cpu, findings.size());
    for (size_t i = 0; i < findings.size() && i < 3; i++) printf("        %s\n", FormatFinding("bench.xml", findings[i]).c_str());

    QueryPerformanceCounter(&t0);
    std::vector<uint8_t> packed = EncodePackedBest((const uint8_t*)script.data(), script.size());
    QueryPerformanceCounter(&t1);
    printf("pack:   %zu -> %zu bytes (%.1f:1) in %.3f s\n", script.size(), packed.size(),
           (double)script.size() / (double)packed.size(), Seconds(t0, t1));
    std::string runnerFile = dir + "\\bench.exe";
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof(self));
    CopyFileA(self, runnerFile.c_str(), FALSE);
    HANDLE update = BeginUpdateResourceA(runnerFile.c_str(), FALSE);
    UpdateResourceA(update, RT_RCDATA, MAKEINTRESOURCEA(kScriptResourceId), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                    packed.data(), (DWORD)packed.size());
    EndUpdateResourceA(update, FALSE);
    QueryPerformanceCounter(&t0);
    loaded = LoadScriptFile(runnerFile.c_str(), 0);
    QueryPerformanceCounter(&t1);
    printf("packed: %d steps loaded from resource 9002 in %.3f s\n", loaded - 1, Seconds(t0, t1));
    FreeSlot(0);
    return 0;
}
