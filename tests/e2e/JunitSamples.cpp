// Runs the real runner on small scripts with "-j" (and mostly "-u") and leaves, per run, in the
// folder given: NAME.xml (the report, where the runner wrote one), NAME.exit (the exit code) and
// NAME.log (the run log). junit_reports.py starts this under Wine and reads the reports back
// with a JUnit consumer.
//     junit_samples.exe OUTDIR [NAME...]
#include <windows.h>
#include <cstdio>
#include <string>
#include <vector>
#include "E2eRunHelpers.h"
#include "TestSupport.h"

namespace {

// Runs a table of small scripts through the runner, one process at a time, and saves what each run
// leaves. Samples builds the table, main picks rows by name, and RunSample writes the script,
// starts the runner and collects its exit code and log. The Action decides how a row is handled:
// kPressOk waits for a box with the caption in waitFor, the other acting ones wait for a log line
// and then go through Send, and kNone lets the run end by itself.
enum Action { kNone, kStop, kForce, kClose, kPressOk };

struct Sample {
    const char* name;
    const char* arguments;  // besides "-r script" and "-j report"
    std::vector<std::string> steps;
    Action action;
    const char* waitFor;  // log line (kStop, kForce, kClose) or box caption (kPressOk)
    DWORD defaultReturnCode = 0xFFFFFFFF;  // a "DefaultReturnCode" setting when not 0xFFFFFFFF
    const char* scriptText = nullptr;      // a whole script text instead of the steps
    bool unwritableReport = false;
    int logLevel = 1;
};

std::string Comment(const std::string& text) { return StepXml("Comment", Tag("text", text)); }

// The source folder is not expected to exist, so the step fails. onfail is appended as it stands;
// an empty string leaves the step without a failure setting of its own, as in "error_mode".
std::string MissingCopy(const std::string& onfail) {
    return StepXml("Copy File", Tag("value1", "C:\\no such folder\\missing.txt") + Tag("text", "C:\\copy.txt") + onfail);
}

const char kNeverFile[] = "C:\\no such folder\\never.txt";

std::vector<Sample> Samples() {
    // The 60 second timeout outlasts the 10 seconds Send may spend looking for the window, so
    // stop, force and close reach the run while step 2 is still waiting.
    std::string waitNever = StepXml("Wait for File", Tag("text", kNeverFile) + Tag("options", "Exist") +
                                                         Tag("timeout", "60"));
    // Rows are filled in field order, so a row that needs a late field must spell out those before
    // it: "loop1000" repeats 0xFFFFFFFF, nullptr and false only to reach logLevel 2. A new field
    // belongs at the end, with a default.
    std::vector<Sample> samples = {
        {"pass", "-u", {Comment("one"), StepXml("Set Variable", "<text>1</text><output value=\"x\">Variable</output>"),
          Comment("three")},
         kNone, nullptr},
        {"fail3", "-u", {Comment("one"), Comment("two"), MissingCopy("<onfail>Silent</onfail>"), Comment("four")},
         kNone, nullptr},
        {"fail3_attended", "", {Comment("one"), Comment("two"), MissingCopy("<onfail>Silent</onfail>"), Comment("four")},
         kNone, nullptr},
        {"fail3_default5", "-u", {Comment("one"), Comment("two"), MissingCopy("<onfail>Silent</onfail>")}, kNone,
         nullptr, 5},
        {"error_mode", "-u", {Comment("one"), MissingCopy(""), Comment("three")}, kNone, nullptr},
        {"ask_mode", "-u", {MissingCopy("<onfail>Ask</onfail>"), Comment("two")}, kNone, nullptr},
        {"handled", "-u",
         {MissingCopy("<onfail>Ignore/Continue</onfail>"), Comment("two"), StepXml("Exit Run", Tag("text", "7"))},
         kNone, nullptr},
        {"snapshot", "-u", {Comment("one"), MissingCopy("<onfail image=\"1\">Silent</onfail>")}, kNone, nullptr},
        {"prompt", "-u",
         {StepXml("Display Message", Tag("text", "nobody reads this") + "<onfail>Ignore/Continue</onfail>"),
          StepXml("Display Message", Tag("text", "closes by itself") + Tag("timeout", "1")),
          StepXml("Ask Yes/No Question", Tag("text", "really?"))},
         kNone, nullptr},
        {"loop1000", "-u",
         {StepXml("Start 'For' Loop", Tag("text", "1000")), StepXml("Set Variable", "<text>=%n+1</text><output value=\"n\">Variable</output>"),
          StepXml("NEXT LOOP"), Comment("after")},
         kNone, nullptr, 0xFFFFFFFF, nullptr, false, 2},
        {"misspelt", "-u", {StepXml("Comentt", Tag("text", "typo")), Comment("two")}, kNone, nullptr},
        {"misspelt_later", "-u", {Comment("one"), StepXml("Set Varable", Tag("text", "x")), Comment("three")}, kNone,
         nullptr},
        {"misspelt_attended", "", {StepXml("Comentt", Tag("text", "typo")), Comment("two")}, kPressOk, "Run Error"},
        {"stop", "-u", {Comment("one"), waitNever, Comment("three")}, kStop, "[STEP 2]: Wait for File*"},
        {"force", "-u", {Comment("one"), waitNever, Comment("three")}, kForce, "[STEP 2]: Wait for File*"},
        {"close", "-u", {Comment("one"), waitNever, Comment("three")}, kClose, "[STEP 2]: Wait for File*"},
        {"noload", "-u", {}, kNone, nullptr, 0xFFFFFFFF, "just some text, no script in it\r\n"},
        {"noload_attended", "", {}, kPressOk, "Zavik Error", 0xFFFFFFFF, "just some text, no script in it\r\n"},
        {"badstart", "-u -s 9", {Comment("one")}, kNone, nullptr},
        {"empty", "-u", {}, kNone, nullptr, 0xFFFFFFFF, "<Zavik><action>Comment</action></Zavik>\r\n"},
        {"unwritable", "-u", {Comment("one")}, kNone, nullptr, 0xFFFFFFFF, nullptr, true},
        {"texts", "-u %alpha=1 %beta=\"two words\"",
         {Comment("a<b & \"c\" 'd' > e"), Comment("caf\xE9 na\xEFve \x80 \x95"), Comment("bell\x07 esc\x1B x\ty"),
          Comment(std::string(120, 'x') + "END"), Comment("]]>")},
         kNone, nullptr},
    };
    return samples;
}

// Messages are posted, not sent, so this returns before the runner has handled them. Stop and
// force share command 1032 and differ in the high word: 0 gives 0x00000408, 1 gives 0x00010408.
void Send(const RunnerProcess& runner, Action action) {
    HWND window = FindRunnerWindow(runner.process, 10000);
    if (!window) return;
    if (action == kStop) PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 0), 0);
    if (action == kForce) PostMessageA(window, WM_COMMAND, MAKEWPARAM(1032, 1), 0);
    if (action == kClose) PostMessageA(window, WM_CLOSE, 0, 0);
}

// Runs one sample; false when it could not be run as planned (the reason is printed).
bool RunSample(const Sample& sample, const std::string& outDir) {
    std::string report = outDir + "\\" + sample.name + ".xml";
    // This folder is not created here, so the runner has no place to write the report.
    if (sample.unwritableReport) report = outDir + "\\no such folder\\" + sample.name + ".xml";
    // A report left by an earlier run would otherwise pass for this one's when the runner writes
    // none.
    DeleteFileA(report.c_str());
    std::vector<std::pair<const char*, DWORD>> settings;
    if (sample.defaultReturnCode != 0xFFFFFFFF) settings.push_back({"DefaultReturnCode", sample.defaultReturnCode});
    // User variables run to the end of the command line: the sample's own arguments come last.
    std::string arguments = "-j \"" + report + "\" " + sample.arguments;
    // A row's own text can be something that is no script at all, as in "noload".
    std::string text = sample.scriptText ? std::string(sample.scriptText) : ScriptText(sample.steps);
    RunnerProcess runner = StartScriptText(sample.name, sample.logLevel, text, settings, arguments);
    // For a kNone row a started process is enough; the exit code is saved, not judged.
    bool ok = runner.process != nullptr;
    if (sample.action == kPressOk) {
        HWND box = WaitForDialog(sample.waitFor, 20000);
        // The test of box comes first so that no button is looked for without a window.
        ok = box && PressDialogButton(box, "OK");
    } else if (sample.action != kNone) {
        // Acting before this line is logged could end the run ahead of the step the sample is
        // about.
        ok = WaitForLogLine(runner.dir, sample.waitFor, 20000);
        if (ok) Send(runner, sample.action);
    }
    // waitFor is null in kNone rows and must not reach %s.
    if (!ok) printf("%s: the run did not go as planned (%s)\n", sample.name, sample.waitFor ? sample.waitFor : "");
    // Done even after a failed wait, so the exit code and log of such a run are written too.
    RunnerResult result = runner.Finish(60000);
    // Going through int writes 0xFFFFFFFF as -1, not as 4294967295.
    WriteFileText(outDir + "\\" + sample.name + ".exit", std::to_string((long)(int)result.exitCode));
    WriteFileText(outDir + "\\" + sample.name + ".log", result.log);
    DeleteProductKey(UniqueProductKey(sample.name));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printf("usage: junit_samples OUTDIR [NAME...]\n");
        return 2;
    }
    std::string outDir = argv[1];
    int failed = 0;
    for (const Sample& sample : Samples()) {
        // With OUTDIR alone argc is 2 and every sample runs; otherwise names are compared as
        // strings, since comparing the pointers would not match equal text.
        bool wanted = argc == 2;
        for (int i = 2; i < argc; ++i) wanted = wanted || sample.name == std::string(argv[i]);
        if (wanted && !RunSample(sample, outDir)) failed++;
    }
    return failed ? 1 : 0;
}
