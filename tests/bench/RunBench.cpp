// Run-loop benchmark, run by hand (not part of ctest):
//   runner_bench [steps]
// Times a run of `steps` "Comment" steps (default 100000) at log level 0 and at level 1, one log
// line written through WriteLog, and the bare cost of appending the same lines to a file with
// one WriteFile each.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "engine/RunThread.h"

namespace {

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(to.QuadPart - from.QuadPart) / double(f.QuadPart);
}

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

// Seconds for one whole run of `steps` comments at `level` (header and end lines included).
double TimeRun(int steps, int level, std::string* logPath) {
    EngineFixture fixture("bench_run", level);
    FillSlotRepeated({"Comment", 16, "a comment of ordinary length"}, steps);
    FakeMainWindow window;
    double start = Now();
    if (!StartRun(0, window.Handle(), kStartRunCode, true, 0, 0)) return -1;
    window.WaitForClose(600000);
    double elapsed = Now() - start - 0.030;  // WaitForClose pumps 30 ms after the close
    if (logPath) *logPath = fixture.LogText();
    return elapsed;
}

// Seconds to append the lines of `text` with one WriteFile per line on an append handle.
double TimeBareAppend(const std::string& text) {
    std::string dir = MakeTempDir("bench_bare");
    std::string path = dir + "\\bare.log";
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    double start = Now();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        DWORD written;
        WriteFile(file, text.data() + at, (DWORD)(end - at), &written, nullptr);
        at = end;
    }
    double elapsed = Now() - start;
    CloseHandle(file);
    DeleteFileA(path.c_str());
    return elapsed;
}

double TimeLogLines(int count) {
    EngineFixture fixture("bench_line", 1);
    double start = Now();
    for (int i = 0; i < count; ++i) WriteLog("[STEP %d]: %s \"%s\"", i + 1, "Comment", "a comment of ordinary length");
    return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
    int steps = argc > 1 ? atoi(argv[1]) : 100000;
    if (steps < 1) steps = 100000;
    std::string log;
    TimeRun(1000, 0, nullptr);  // warm-up
    double level0 = TimeRun(steps, 0, nullptr);
    double level1 = TimeRun(steps, 1, &log);
    double bare = TimeBareAppend(log);
    double line = TimeLogLines(steps);
    printf("steps: %d\n", steps);
    printf("level 0: %.3f s, %.0f steps/s\n", level0, steps / level0);
    printf("level 1: %.3f s, %.0f steps/s (%zu bytes of log)\n", level1, steps / level1, log.size());
    printf("bare append of the level-1 lines: %.3f s; level 1 / bare = %.2f\n", bare, level1 / bare);
    printf("one WriteLog line: %.2f us\n", line / steps * 1e6);
    return 0;
}
