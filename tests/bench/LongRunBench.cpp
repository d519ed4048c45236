// Long-run benchmark, run by hand (not part of ctest):
//   longrun_bench [passes] [seconds]
// Starts runner.exe on a loop of `passes` (default 1,000,000) over expansion, formulas, user
// variables, a file write and a window search, and samples the runner process every 10 seconds:
// passes done, private bytes, working set and handle count. Stops after `seconds` (default
// 1800) when the loop has not finished by then, and prints the first and last samples and the
// growth per 100,000 passes.
#include <windows.h>
#include <winternl.h>
#include <psapi.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "TestSupport.h"

namespace {

struct Sample {
    double seconds = 0;
    long passes = 0;
    unsigned long long privateBytes = 0, workingSet = 0;
    DWORD handles = 0;
};

// The handle count from the system's process list: GetProcessHandleCount gives 0 for another
// process under Wine, the process list has the wine server's count.
DWORD HandleCountFromProcessList(DWORD pid) {
    using Query = LONG(WINAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    Query query = (Query)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
    if (!query) return 0;
    std::string buffer(1 << 20, '\0');
    ULONG needed = 0;
    while (query(SystemProcessInformation, &buffer[0], (ULONG)buffer.size(), &needed) != 0) {
        if (buffer.size() >= (64u << 20)) return 0;
        buffer.resize(buffer.size() * 2);
    }
    for (size_t offset = 0;;) {
        const SYSTEM_PROCESS_INFORMATION* p = (const SYSTEM_PROCESS_INFORMATION*)(buffer.data() + offset);
        if ((DWORD)(ULONG_PTR)p->UniqueProcessId == pid) return p->HandleCount;
        if (!p->NextEntryOffset) return 0;
        offset += p->NextEntryOffset;
    }
}

bool Measure(HANDLE process, const ScriptRun& state, double seconds, Sample* s) {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS*)&counters, sizeof(counters))) return false;
    s->seconds = seconds;
    // Wine leaves PrivateUsage at 0 for another process; its commit charge is PagefileUsage.
    s->privateBytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
    s->workingSet = counters.WorkingSetSize;
    s->handles = 0;
    if (!GetProcessHandleCount(process, &s->handles) || !s->handles)
        s->handles = HandleCountFromProcessList(GetProcessId(process));
    s->passes = atol(Variable(state, "i").c_str());
    return true;
}

void Print(const char* label, const Sample& s) {
    printf("%-6s %8.1f s %9ld passes  private %8.1f MB  working set %8.1f MB  handles %5lu\n", label, s.seconds,
           s.passes, s.privateBytes / 1048576.0, s.workingSet / 1048576.0, (unsigned long)s.handles);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    long passes = argc > 1 ? atol(argv[1]) : 1000000;
    double limit = argc > 2 ? atof(argv[2]) : 1800;
    RunnerSetup setup;
    setup.productKey = UniqueProductKey("longrun_bench");
    setup.logLevel = 0;
    std::string dir = PrepareRunner(setup, "longrun_bench");
    std::string file = dir + "\\pass.txt";
    auto step = [](const std::string& action, const std::string& more) {
        return "<action>" + action + "</action>" + more;
    };
    std::string script = WriteScript(
        dir, "longrun.xml",
        ScriptText({step("Set Variable", "<text>World</text><output value=\"name\">Variable</output>"),
                    step("Start 'For' Loop", "<text>" + std::to_string(passes) + "</text><output value=\"i\">Variable</output>"),
                    step("Set Variable", "<text>=ROUND(%i*3.5+1,1)&\"-\"&MID(\"abcdef\",2,3)</text><output value=\"f\">Variable</output>"),
                    step("Set Variable", "<text>Hello %name, pass %i gives %f {loop}</text><output value=\"s\">Variable</output>"),
                    step("Write/Create File", "<value1>" + file + "</value1><text>%s</text><options>Erase</options>"),
                    step("Set Variable", "<text>=FINDWINDOW(\"No such window %i\")</text><output value=\"w\">Variable</output>"),
                    step("NEXT LOOP", "")}));
    HANDLE process = StartRunner(dir, "-r \"" + script + "\"");
    if (!process) {
        fprintf(stderr, "runner.exe did not start\n");
        return 1;
    }
    ScriptRun state;
    state.key = setup.productKey;
    DWORD start = GetTickCount();
    Sample first, last;
    bool haveFirst = false;
    // The first sample once the loop runs (the run's start-up allocations are made by then).
    while (WaitForSingleObject(process, haveFirst ? 10000 : 500) == WAIT_TIMEOUT) {
        Sample s;
        if (!Measure(process, state, (GetTickCount() - start) / 1000.0, &s)) break;
        if (!haveFirst) {
            if (s.passes < 1000) continue;
            first = s;
            haveFirst = true;
            Print("start", first);
            continue;
        }
        last = s;
        Print("now", last);
        if (last.seconds >= limit) break;
    }
    bool finished = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    if (!finished) TerminateProcess(process, 0);
    CloseHandle(process);
    if (!haveFirst || last.passes <= first.passes) {
        fprintf(stderr, "too few samples\n");
        return 1;
    }
    Print("first", first);
    Print("last", last);
    double per100k = 100000.0 / (double)(last.passes - first.passes);
    printf("%s after %ld passes; %.0f passes/s\n", finished ? "finished" : "stopped", last.passes,
           (last.passes - first.passes) / (last.seconds - first.seconds));
    printf("growth per 100,000 passes: private %+.3f MB, working set %+.3f MB, handles %+.2f\n",
           ((double)last.privateBytes - (double)first.privateBytes) / 1048576.0 * per100k,
           ((double)last.workingSet - (double)first.workingSet) / 1048576.0 * per100k,
           ((double)last.handles - (double)first.handles) * per100k);
    DeleteProductKey(setup.productKey);
    return 0;
}
