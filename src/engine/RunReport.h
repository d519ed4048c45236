// The run report ("-j FILE", JUnit XML) and unattended runs ("-u"): what each step of the run did,
// kept in memory while the run goes and written once when the runner ends.
#pragma once
#include <windows.h>

// "-u": no box of the runner's own waits for a person.
extern bool gUnattended;

// Sets the report up at start-up. `path` empty: no report is written, nothing is recorded per
// step. `variableNames` lists the command line's user variables (names only).
void BeginRunReport(const char* path, const char* scriptFile, const char* variableNames, int firstStep);

// The runner's own message box. Under "-u" the box is not shown: its text goes to the log and
// to the report, and the answer that ends the run (No for a question, else OK) is returned.
int ShowRunnerBox(const char* text, const char* caption, UINT type);

// Run-thread hooks. ReportStepBegin comes before every call of a step's handler; the time up to
// the next call (or the run's end) is the step's.
void ReportStepBegin(int step);
void ReportRunThreadEnded();
// A failure that reached the step's failure mode, with the step's error text: `next` is the
// failure handling's answer (negative: the failure ended the run).
void ReportStepFailure(int step, const char* errorText, int next);
// A step that the runner refuses to run (its action is unknown): the run ends there.
void ReportInvalidStep(int step, const char* text);
// The run stopped at `step` on request (stop command, stop key), or ended without its run
// thread's own end (forced stop, the main window closed) while a step was in progress.
void ReportRunStopped(int step, const char* why);
void ReportRunInterrupted(const char* why);
void ReportSnapshot(int step, const char* path);
// A loader message: shown (or logged under "-u") and kept as the reason of a failed load.
void ReportLoaderMessage(const char* caption, const char* text);
// The script did not load or the run did not start; `text` is the reason.
void ReportLoadError(const char* text);

// True when a run failed (RUN FAILED, an invalid step) or the script did not load or start.
bool RunHasFailed();

// Writes the report (once); a report that cannot be written is a warning in the run log.
void WriteRunReport(int exitCode);
