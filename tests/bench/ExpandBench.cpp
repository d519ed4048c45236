// Cost of one expansion of typical step texts, and of one registry query for comparison (user
// variables are read from the registry on every expansion). Run by hand: expand_bench [count].
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include "TestSupport.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/UserVariables.h"

namespace {

double Now() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)f.QuadPart;
}

// Divides the whole loop's time by the number of passes, since one expansion is too short to time
// alone: 0.04 s over 20000 passes prints 2.00 microseconds.
void Measure(const char* label, const char* text, int count) {
    double start = Now();
    for (int i = 0; i < count; i++) ExpandVariables(text, 0, 0, 0, nullptr);
    double micro = (Now() - start) * 1e6 / count;
    printf("| %-44s | %10.2f |\n", label, micro);
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? atoi(argv[1]) : 20000;
    // Text that is not a number makes atoi return 0, which would leave Measure dividing by zero.
    if (count < 1) count = 1;
    std::string key = UniqueProductKey("expandbench");
    // The key has to be in place before the first WriteUserVariable, so that the variables land
    // under this run's own key, which DeleteProductKey removes at the end.
    CopyText(gUserRegistryKey, sizeof(gUserRegistryKey), key.c_str());
    WriteUserVariable("name", "value");
    WriteUserVariable("counter", "12");
    WriteUserVariable("a_longer_variable_name", "x");
    // No script runs here, so the loop state is planted by hand for the loop counter text.
    gRun.perRun.loops[0].startStep[0] = 1;
    gRun.perRun.loops[0].counter[0] = 7;

    printf("| Text | us per expansion |\n|---|---|\n");
    // Texts without a percent sign get ten times the passes; the figures stay comparable because
    // Measure divides by the count it is given.
    Measure("plain path \"C:\\data\\report.txt\"", "C:\\data\\report.txt", count * 10);
    Measure("underscore \"C:\\data\\my_report.txt\"", "C:\\data\\my_report.txt", count * 10);
    Measure("loop counter \"Row {loop3}\"", "Row {loop3}", count * 10);
    Measure("constants \"MB_OK | MB_ICONINFORMATION\"", "MB_OK | MB_ICONINFORMATION", count * 10);
    Measure("one user variable \"Hello %name\"", "Hello %name", count);
    Measure("missing name \"100% sure\"", "100% sure", count);
    Measure("formula \"=%counter*2+1\"", "=%counter*2+1", count);

    HKEY open = nullptr;
    char path[128];
    FormatText(path, sizeof(path), "SOFTWARE\\%s\\UserVariables", key.c_str());
    RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &open);
    double start = Now();
    // "nam" is none of the three names written above, and registry names match only as a whole, so
    // this times a lookup that finds nothing.
    for (int i = 0; i < count; i++) RegQueryValueExA(open, "nam", nullptr, nullptr, nullptr, nullptr);
    printf("| %-44s | %10.2f |\n", "(one registry query, for comparison)", (Now() - start) * 1e6 / count);
    RegCloseKey(open);
    DeleteProductKey(key);
    return 0;
}
