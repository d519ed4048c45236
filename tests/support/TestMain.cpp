// The main of every test program: GoogleTest's, plus a watchdog. A test that runs longer than
// RUNNER_TEST_HANG_SECONDS (120 by default) is reported with the stack of every thread of the
// program, and the program ends with exit code 3. A hang then fails in two minutes with the place
// it hung at, instead of running into the suite's time-out with nothing to show for it.
#include <windows.h>

#include <dbghelp.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <string>
#include <vector>

namespace {

struct Watch {
    CRITICAL_SECTION lock;
    std::string test; // the running test ("Suite.Name"), empty between tests
    DWORD startedAt = 0;
    DWORD limitMs = 120000;
    DWORD watchdogThread = 0;
} gWatch;

std::string RunningTest(DWORD* startedAt) {
    EnterCriticalSection(&gWatch.lock);
    std::string test = gWatch.test;
    *startedAt = gWatch.startedAt;
    LeaveCriticalSection(&gWatch.lock);
    return test;
}

class TestClock : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override {
        EnterCriticalSection(&gWatch.lock);
        gWatch.test = std::string(info.test_suite_name()) + "." + info.name();
        gWatch.startedAt = GetTickCount();
        LeaveCriticalSection(&gWatch.lock);
    }
    void OnTestEnd(const testing::TestInfo&) override {
        EnterCriticalSection(&gWatch.lock);
        gWatch.test.clear();
        LeaveCriticalSection(&gWatch.lock);
    }
};

// The functions of the program's own file, from its COFF symbol table (the debug helper names
// the system DLLs' exports and lines, but not these).
struct OwnFunction {
    DWORD rva;
    std::string name;
};
std::vector<OwnFunction> gOwnFunctions;

void LoadOwnFunctions() {
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, sizeof(path));
    FILE* file = fopen(path, "rb");
    if (!file) return;
    std::vector<unsigned char> image;
    unsigned char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), file)) > 0;) image.insert(image.end(), chunk, chunk + n);
    fclose(file);
    if (image.size() < sizeof(IMAGE_DOS_HEADER)) return;
    LONG ntAt = ((const IMAGE_DOS_HEADER*)image.data())->e_lfanew;
    if (ntAt <= 0 || (size_t)ntAt + 4 + sizeof(IMAGE_FILE_HEADER) > image.size()) return;
    const IMAGE_FILE_HEADER* header = (const IMAGE_FILE_HEADER*)(image.data() + ntAt + 4);
    size_t sectionsAt = (size_t)ntAt + 4 + sizeof(IMAGE_FILE_HEADER) + header->SizeOfOptionalHeader;
    size_t symbolsAt = header->PointerToSymbolTable, count = header->NumberOfSymbols;
    size_t stringsAt = symbolsAt + count * IMAGE_SIZEOF_SYMBOL;
    if (!symbolsAt || stringsAt + 4 > image.size() ||
        sectionsAt + header->NumberOfSections * sizeof(IMAGE_SECTION_HEADER) > image.size())
        return;
    const IMAGE_SECTION_HEADER* sections = (const IMAGE_SECTION_HEADER*)(image.data() + sectionsAt);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* record = image.data() + symbolsAt + i * IMAGE_SIZEOF_SYMBOL;
        IMAGE_SYMBOL symbol;
        memcpy(&symbol, record, IMAGE_SIZEOF_SYMBOL);
        i += symbol.NumberOfAuxSymbols;
        if (!ISFCN(symbol.Type) || symbol.SectionNumber <= 0 || symbol.SectionNumber > header->NumberOfSections)
            continue;
        std::string name;
        if (symbol.N.Name.Short) {
            name.assign((const char*)symbol.N.ShortName, strnlen((const char*)symbol.N.ShortName, 8));
        } else {
            size_t at = stringsAt + symbol.N.Name.Long;
            if (at >= image.size()) continue;
            name.assign((const char*)image.data() + at, strnlen((const char*)image.data() + at, image.size() - at));
        }
        int status = 0;
        if (char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
            name = readable;
            free(readable);
        }
        gOwnFunctions.push_back({sections[symbol.SectionNumber - 1].VirtualAddress + symbol.Value, name});
    }
    std::sort(gOwnFunctions.begin(), gOwnFunctions.end(),
              [](const OwnFunction& a, const OwnFunction& b) { return a.rva < b.rva; });
}

// The program's own function that holds `rva`, or null.
const OwnFunction* OwnFunctionAt(DWORD rva) {
    auto after = std::upper_bound(gOwnFunctions.begin(), gOwnFunctions.end(), rva,
                                  [](DWORD value, const OwnFunction& f) { return value < f.rva; });
    return after == gOwnFunctions.begin() ? nullptr : &*(after - 1);
}

// One line per frame: address, module and the nearest symbol (an export of a system DLL with its
// source line where the DLL carries one, or a function of the program itself).
void PrintFrame(HANDLE process, DWORD64 address) {
    char moduleName[MAX_PATH] = "?";
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           (LPCSTR)(ULONG_PTR)address, &module)) {
        char path[MAX_PATH] = "";
        GetModuleFileNameA(module, path, sizeof(path));
        const char* base = strrchr(path, '\\');
        snprintf(moduleName, sizeof(moduleName), "%s", base ? base + 1 : path);
    }
    alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 256] = {};
    SYMBOL_INFO* symbol = (SYMBOL_INFO*)buffer;
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 255;
    DWORD64 displacement = 0;
    char where[512] = "";
    const OwnFunction* own = nullptr;
    if (module == GetModuleHandleA(nullptr)) own = OwnFunctionAt((DWORD)(address - (ULONG_PTR)module));
    if (own)
        snprintf(where, sizeof(where), " %s+0x%lx", own->name.c_str(),
                 (unsigned long)(address - (ULONG_PTR)module - own->rva));
    else if (SymFromAddr(process, address, &displacement, symbol))
        snprintf(where, sizeof(where), " %s+0x%llx", symbol->Name, (unsigned long long)displacement);
    IMAGEHLP_LINE64 line = {sizeof(line)};
    DWORD column = 0;
    char source[400] = "";
    if (SymGetLineFromAddr64(process, address, &column, &line) && line.FileName)
        snprintf(source, sizeof(source), " (%s:%lu)", line.FileName, (unsigned long)line.LineNumber);
    fprintf(stderr, "    0x%llx %s%s%s\n", (unsigned long long)address, moduleName, where, source);
}

// Walks one suspended thread's stack from its saved context.
void PrintThreadStack(HANDLE process, HANDLE thread) {
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(thread, &context)) {
        fprintf(stderr, "    (no context: error %lu)\n", GetLastError());
        return;
    }
    STACKFRAME64 frame = {};
#ifdef _WIN64
    DWORD machine = IMAGE_FILE_MACHINE_AMD64;
    frame.AddrPC.Offset = context.Rip;
    frame.AddrStack.Offset = context.Rsp;
    frame.AddrFrame.Offset = context.Rbp;
#else
    DWORD machine = IMAGE_FILE_MACHINE_I386;
    frame.AddrPC.Offset = context.Eip;
    frame.AddrStack.Offset = context.Esp;
    frame.AddrFrame.Offset = context.Ebp;
#endif
    frame.AddrPC.Mode = frame.AddrStack.Mode = frame.AddrFrame.Mode = AddrModeFlat;
    for (int depth = 0; depth < 48; ++depth) {
        if (!StackWalk64(machine, process, thread, &frame, &context, nullptr, SymFunctionTableAccess64,
                         SymGetModuleBase64, nullptr) ||
            !frame.AddrPC.Offset)
            break;
        PrintFrame(process, frame.AddrPC.Offset);
    }
}

// Prints every thread of this process but the calling one, each suspended while it is walked.
DWORD WINAPI PrintAllStacks(LPVOID) {
    HANDLE process = GetCurrentProcess();
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    SymInitialize(process, nullptr, TRUE);
    LoadOwnFunctions(); // before any thread is suspended: it allocates
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry = {sizeof(entry)};
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId() ||
            entry.th32ThreadID == gWatch.watchdogThread)
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                                   entry.th32ThreadID);
        if (!thread) continue;
        fprintf(stderr, "  thread %lu:\n", (unsigned long)entry.th32ThreadID);
        if (SuspendThread(thread) != (DWORD)-1) {
            PrintThreadStack(process, thread);
            ResumeThread(thread);
        }
        CloseHandle(thread);
        fflush(stderr);
    }
    CloseHandle(snapshot);
    SymCleanup(process);
    return 0;
}

DWORD WINAPI Watchdog(LPVOID) {
    for (;;) {
        Sleep(1000);
        DWORD startedAt = 0;
        std::string test = RunningTest(&startedAt);
        if (test.empty() || GetTickCount() - startedAt < gWatch.limitMs) continue;
        fflush(stdout);
        fprintf(stderr, "\n[  HUNG    ] %s has run for %lu s; the stacks of its threads:\n", test.c_str(),
                (unsigned long)(gWatch.limitMs / 1000));
        // The walk may itself block on a lock a suspended thread holds: it gets 30 s at most.
        HANDLE printer = CreateThread(nullptr, 0, PrintAllStacks, nullptr, 0, nullptr);
        if (printer) {
            if (WaitForSingleObject(printer, 30000) != WAIT_OBJECT_0) fprintf(stderr, "  (stack walk gave up)\n");
            CloseHandle(printer);
        }
        fprintf(stderr, "[  HUNG    ] %s: the test program ends here\n", test.c_str());
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    InitializeCriticalSection(&gWatch.lock);
    if (const char* seconds = getenv("RUNNER_TEST_HANG_SECONDS")) {
        long value = strtol(seconds, nullptr, 10);
        if (value > 0) gWatch.limitMs = (DWORD)value * 1000;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new TestClock);
    HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, nullptr, 0, &gWatch.watchdogThread);
    if (watchdog) CloseHandle(watchdog);
    return RUN_ALL_TESTS();
}
