// check.exe: checks scripts without running them.
//   check.exe [--werror] SCRIPT...
// Prints one line per finding, "SCRIPT:LINE: error: step N (ACTION): MESSAGE" (or "warning"),
// the form that editors and build systems read. Exit status: 0 without errors, 1 with an error
// (with --werror also a warning), 2 when a script cannot be read at all.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ScriptCheck.h"

int main(int argc, char** argv) {
    bool werror = false;
    std::vector<const char*> scripts;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--werror")) werror = true;
        else if (argv[i][0] == '-' && argv[i][1]) {
            fprintf(stderr, "check: unknown option %s\nusage: check.exe [--werror] SCRIPT...\n", argv[i]);
            return kCheckUnreadable;
        } else scripts.push_back(argv[i]);
    }
    if (scripts.empty()) {
        fprintf(stderr, "usage: check.exe [--werror] SCRIPT...\n");
        return kCheckUnreadable;
    }
    // Findings go out in large blocks: a line per write costs a system call each under Wine.
    static char buffer[1 << 16];
    setvbuf(stdout, buffer, _IOFBF, sizeof(buffer));
    int status = kCheckClean;
    for (const char* script : scripts) {
        std::vector<Finding> findings;
        int result = CheckScriptFile(script, findings);
        for (Finding& f : findings) {
            if (werror) f.severity = kError;
            if (f.severity == kError && status == kCheckClean) status = kCheckErrors;
            std::string line = FormatFinding(script, f) + "\n";
            fwrite(line.data(), 1, line.size(), stdout);
        }
        if (result == kCheckUnreadable) status = kCheckUnreadable;
    }
    fflush(stdout);
    return status;
}
