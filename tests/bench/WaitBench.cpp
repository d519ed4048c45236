// CPU cost of a timer wait, run by hand (not part of ctest):
//   wait_bench [seconds]
// Starts runner.exe with one "Wait for File" step for a file that never appears (time-out
// `seconds`, default 10) and compares the runner's processor time (user + kernel, from
// GetProcessTimes) during the wait with the wall time of the wait.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "../e2e/E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

double CpuSeconds(HANDLE process) {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return -1;
    ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
    return double(k.QuadPart + u.QuadPart) / 1e7;
}

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 10;
    if (seconds <= 0) seconds = 10;
    std::string step = "<action>Wait for File</action><text>C:\\no\\such\\folder\\never.txt</text>"
                       "<options>Exist</options><timeout>" + std::to_string(seconds) +
                       "</timeout><onfail>Ignore/Continue</onfail>";
    RunnerProcess runner = StartScript("wait_bench", 1, {step});
    if (!runner.process) {
        printf("runner.exe did not start\n");
        return 1;
    }
    if (!WaitForLogLine(runner.dir, "[STEP 1]: Wait for File*", 30000)) {
        printf("the wait did not begin\n");
        return 1;
    }
    double cpuBefore = CpuSeconds(runner.process), start = Now();
    WaitForLogLine(runner.dir, "    Failure Mode: *", (DWORD)seconds * 1000 + 15000);
    double cpuAfter = CpuSeconds(runner.process), wall = Now() - start;
    runner.Finish(15000);
    double cpu = cpuAfter - cpuBefore;
    printf("Wait for File, time-out %d s: wall %.2f s, runner CPU %.3f s (%.3f%% of the wall time)\n", seconds, wall,
           cpu, wall > 0 ? cpu * 100.0 / wall : 0.0);
    return 0;
}
