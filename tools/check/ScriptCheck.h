// The script checker: loads a script with the runner's own loader and reports, without running a
// step, what would go wrong or not do what it reads like.
#pragma once
#include <string>
#include <vector>

enum Severity { kWarning, kError };

struct Finding {
    int line = 0;  // the script file's line of the step's start; 0 for a packed file or the whole file
    int step = 0;  // 1-based; 0 when the finding concerns the whole file
    Severity severity = kError;
    std::string action;
    std::string message;
    bool flow = false;  // about the steps around this one: blocks, loops, jumps, reachability
};

// Exit statuses of the checker.
enum CheckStatus { kCheckClean = 0, kCheckErrors = 1, kCheckUnreadable = 2 };

// Checks one script file (a text script or a packed runner file) and appends its findings in
// step order. Returns kCheckUnreadable when the file cannot be read at all, else kCheckClean.
int CheckScriptFile(const char* fileName, std::vector<Finding>& findings);

// The diagnostic line of a finding: "SCRIPT:LINE: error: step N (ACTION): MESSAGE".
std::string FormatFinding(const char* fileName, const Finding& finding);

// The 1-based line of each step's start in a script text, found the way the loader finds its
// steps; `innerStarts` receives the lines of step starts the loader discards because the step
// before them is not closed. Also gives the number of step tags the loader counts.
std::vector<int> StepStartLines(const char* text, std::vector<int>* innerStarts, int* stepTags);

// Up to `count` names of `candidates` nearest to `word` (without case), nearest first; none when
// nothing is near.
std::vector<std::string> NearestNames(const std::string& word, const std::vector<std::string>& candidates, int count);

// The system variable names the checker knows, without braces: the names the expansion replaces
// (src/vars/SystemVariables.cpp and Expand.cpp), the runner-name families and the counters.
const std::vector<std::string>& SystemVariableNames();
// True when "{name}" names a system variable: one of those names (without case), a counter with
// a width ("loop3", "repeatcount2") or a step accessor ("step[2].text").
bool IsSystemVariableName(const std::string& name);
