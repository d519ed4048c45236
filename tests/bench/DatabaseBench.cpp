// Database read benchmark, run by hand (not part of ctest); tests/bench/database_bench.sh sets up
// the SQLite data source and runs it next to the sqlite3 command-line tool:
//   database_bench data-source [query]
// Times "Execute SQL Query" (every row into the Dataset) and then a Dataset loop over the whole
// result that stores each row in a memory variable, the way a script reads rows one by one.
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "data/DatabaseActions.h"
#include "data/Dataset.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "script/Step.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"

namespace {

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

void Fill(Step& s, const char* action, int category, const char* text) {
    memset(&s, 0, sizeof(s));
    CopyText(s.action, sizeof(s.action), action);
    s.category = category;
    s.text = ResizeBuffer(nullptr, strlen(text) + 1);
    CopyText(s.text, BufferSize(s.text), text);
    s.comment = ResizeBuffer(nullptr, 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: database_bench data-source [query]\n");
        return 2;
    }
    const char* query = argc > 2 ? argv[2] : "SELECT * FROM bench";
    ScriptSlot& slot = gSlots[0];
    slot.steps.Adopt((Step*)calloc(4, sizeof(Step)));
    slot.stepCount = 3;
    Fill(slot.steps[0], "Execute SQL Query", 12, query);
    CopyText(slot.steps[0].value1, sizeof(slot.steps[0].value1), argv[1]);
    CopyText(slot.steps[0].value4, sizeof(slot.steps[0].value4), "-1");
    slot.steps[0].run_attempts = 1;
    Fill(slot.steps[1], "Start Dataset Loop", 13, "");
    CopyText(slot.steps[1].output, sizeof(slot.steps[1].output), "Variable");
    CopyText(slot.steps[1].output_option, sizeof(slot.steps[1].output_option), "{1}");
    Fill(slot.steps[2], "NEXT LOOP", 13, "");

    // The first query opens the connection; the timed one reuses it, as a script's would.
    if (RunDatabaseAction(0, 0) <= 0) {
        fprintf(stderr, "query failed: %s\n", StepErrorText);
        return 1;
    }
    double start = Now();
    int rows = RunDatabaseAction(0, 0);
    double queried = Now() - start;
    if (rows <= 0) {
        fprintf(stderr, "query failed: %s\n", StepErrorText);
        return 1;
    }
    gRun.perRun = PerRunState();
    start = Now();
    int passes = 0;
    for (;;) {
        gRun.NextStepOverride = -1;
        RunFlowAction(0, 1);
        if (gRun.NextStepOverride != 2) break;
        passes++;
        RunFlowAction(0, 2);
    }
    double looped = Now() - start;
    int length = 0;
    const char* last = GetMemoryVariable(1, &length);
    printf("Execute SQL Query: %d rows, %d columns in %.0f ms (%.0f rows/s)\n", gDataset.rowCount,
           gDataset.columnCount, queried * 1000, gDataset.rowCount / queried);
    printf("Dataset loop: %d rows in %.0f ms (%.0f rows/s); last row \"%s\"\n", passes, looped * 1000,
           passes / looped, last ? last : "");
    printf("Query and loop: %.0f rows/s\n", passes / (queried + looped));
    ReleaseDatabase();
    return 0;
}
