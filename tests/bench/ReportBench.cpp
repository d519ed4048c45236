// Run-report benchmark, run by hand (not part of ctest):
//   report_bench [steps]
// Times in-process runs of `steps` "Comment" steps (default 100000) at log level 0 without a
// report and with one ("-j"), best of three each, and then the writing of that report (names,
// XML and the file, once), and the per-step hook of the report by itself.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "engine/RunReport.h"
#include "engine/RunThread.h"

namespace {

double gHookSeconds = 0;

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

// Seconds of the best of three runs of `steps` comments at log level 0. With `report`, the
// report (set up before) is written after the last run, its seconds in `*writeSeconds`, and the
// per-step hook is timed alone.
double BestRun(int steps, const std::string& report, double* writeSeconds) {
    double best = 1e9;
    for (int n = 0; n < 3; ++n) {
        EngineFixture fixture("bench_report", 0);
        FillSlotRepeated({"Comment", 16, "a comment of ordinary length"}, steps);
        FakeMainWindow window;
        double start = Now();
        if (!StartRun(0, window.Handle(), kStartRunCode, true, 0, 0)) return -1;
        window.WaitForClose(600000);
        double elapsed = Now() - start - 0.030;  // WaitForClose pumps 30 ms after the close
        if (elapsed < best) best = elapsed;
        if (n == 2 && !report.empty()) {
            // Written while the script is still loaded, as the runner does before it frees it.
            start = Now();
            WriteRunReport(0);
            *writeSeconds = Now() - start;
            // The hook itself, called as the run loop calls it once per step (the slot is
            // still loaded, so the record table is there).
            start = Now();
            for (int i = 0; i < steps; ++i) ReportStepBegin(i);
            gHookSeconds = Now() - start;
            ReportRunThreadEnded();
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int steps = argc > 1 ? atoi(argv[1]) : 100000;
    if (steps < 1) steps = 100000;
    double write = 0;
    BestRun(1000, "", nullptr);  // warm-up
    double without = BestRun(steps, "", nullptr);
    std::string dir = MakeTempDir("bench_report");
    std::string report = dir + "\\report.xml";
    BeginRunReport(report.c_str(), "C:\\scripts\\test.xml", "", 1);
    double with = BestRun(steps, report, &write);
    printf("steps: %d\n", steps);
    printf("run without report: %.3f s, %.0f steps/s\n", without, steps / without);
    printf("run with report:    %.3f s, %.0f steps/s (%+.3f us per step)\n", with, steps / with,
           (with - without) / steps * 1e6);
    printf("per-step hook alone: %.3f us per step, against %.3f us per step of the run without report\n",
           gHookSeconds / steps * 1e6, without / steps * 1e6);
    printf("report written once at the end: %.3f s, %zu bytes\n", write, ReadFileText(report).size());
    return 0;
}
