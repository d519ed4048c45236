// pack.exe: makes a stand-alone runner from a script.
//   pack.exe SCRIPT -o OUT.exe [--runner RUNNER.exe] [--embed FILE]... [--trailer]
// The script is first loaded with the runner's own loader; a script that would not load (or
// names an action the runner does not know) is refused with the step and the reason. The runner
// (default: runner.exe beside pack.exe) is copied to OUT.exe, the script is written packed as
// RCDATA 9002 (or, with --trailer, appended scrambled with its length behind it) and every
// --embed file becomes a further RCDATA resource whose id is printed for <embedded_ID_n> tags.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/PackedFormat.h"
#include "script/Resources.h"
#include "script/ScriptLoader.h"
#include "text/AutoHandle.h"

namespace {

constexpr int kFirstEmbeddedId = 1;

// An empty `runner` means that main picks the default; the order of `embeds` decides the resource
// ids.
struct Options {
    std::string script, output, runner;
    std::vector<std::string> embeds;
    bool trailer = false;
};

// The result is the exit code for a wrong command line, 2, while failures of the work itself end
// with 1.
int Usage(const char* problem) {
    if (problem) fprintf(stderr, "pack: %s\n", problem);
    fprintf(stderr, "usage: pack.exe SCRIPT -o OUT.exe [--runner RUNNER.exe] [--embed FILE]... [--trailer]\n");
    return 2;
}

// An option that needs a value but comes last matches no branch, since it starts with a dash, and
// so fails the parse. The same happens to a second plain argument, because `script` is already
// set. A repeated -o or --runner replaces the earlier value.
bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "-o" && hasValue) options.output = argv[++i];
        else if (a == "--runner" && hasValue) options.runner = argv[++i];
        else if (a == "--embed" && hasValue) options.embeds.push_back(argv[++i]);
        else if (a == "--trailer") options.trailer = true;
        else if (!a.empty() && a[0] != '-' && options.script.empty()) options.script = a;
        else return false;
    }
    return !options.script.empty() && !options.output.empty();
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data) {
    AutoFile file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    // The size limit keeps the length within the DWORD that ReadFile takes.
    if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart > 0x7FFFFFFF) return false;
    data.resize((size_t)size.QuadPart);
    DWORD read = 0;
    // An empty file counts as read, with no ReadFile call; callers that need content must test for
    // that themselves.
    return data.empty() || (ReadFile(file.Get(), data.data(), (DWORD)data.size(), &read, nullptr) && read == data.size());
}

// Uses the thread's last error, so call it before another system call replaces that value.
std::string SystemError() {
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0, text,
                   sizeof(text), nullptr);
    // System messages normally end in a line break, which would split the one-line error output.
    std::string s = text;
    while (!s.empty() && strchr(" \t\r\n", s.back())) s.pop_back();
    return s;
}

// Loader messages become error lines (their line breaks folded).
int gLoaderMessages = 0;
void ReportLoaderMessage(const char*, const char* text) {
    std::string line = text;
    // Double breaks must go first, or they would end up as two blanks: "A\n\nB\nC" becomes "A: B
    // C".
    for (size_t at; (at = line.find("\n\n")) != std::string::npos;) line.replace(at, 2, ": ");
    for (char& c : line)
        if (c == '\n') c = ' ';
    fprintf(stderr, "pack: %s\n", line.c_str());
    // CheckScript refuses the script as soon as this count is above zero.
    gLoaderMessages++;
}

// Loads the script with the runner's loader and checks every step's action against the catalog.
bool CheckScript(const std::string& script) {
    SetLoaderMessageSink(ReportLoaderMessage);
    int loaded = LoadScriptFile(script.c_str(), 0);
    SetLoaderMessageSink(nullptr);
    // One loader message is enough to refuse the script, even when the loader reports success.
    bool ok = loaded > 0 && gLoaderMessages == 0;
    // Only reported when the loader said nothing, so that a script with a known reason does not
    // get a second, vaguer one.
    if (loaded > 0 && gSlots[0].stepCount == 0 && gLoaderMessages == 0) {
        fprintf(stderr, "pack: %s: no steps to run (a script holds 1 to %d steps)\n", script.c_str(), kMaxSteps);
        ok = false;
    }
    // The loop goes on after a bad step, so one run lists all unknown actions; step numbers are
    // printed from 1.
    for (int i = 0; i < gSlots[0].stepCount; i++) {
        const Step& step = gSlots[0].steps[i];
        if (step.category == 0) {
            fprintf(stderr, "pack: step %d: unknown action \"%s\"\n", i + 1, step.action);
            ok = false;
        }
    }
    if (ok) printf("pack: %s: %d steps\n", script.c_str(), gSlots[0].stepCount);
    // Steps are read by reference from the slot, so it is freed only after the last use, on
    // success and failure alike.
    FreeSlot(0);
    return ok;
}

// Errors are collected in `ok` instead of returning early, so one run reports each bad embedded
// file and the update handle still reaches EndUpdateResourceA.
bool WriteResources(const Options& options, const std::vector<uint8_t>& packed) {
    // FALSE keeps the resources that the copied runner already has.
    HANDLE update = BeginUpdateResourceA(options.output.c_str(), FALSE);
    if (!update) {
        fprintf(stderr, "pack: cannot update %s: %s\n", options.output.c_str(), SystemError().c_str());
        return false;
    }
    const WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    bool ok = true;
    // Null data with size 0 deletes the entry. The result is not checked, so a runner without such
    // a resource is no error.
    if (options.trailer) {
        // A runner that already carries a packed script would load that one instead of the trailer.
        UpdateResourceA(update, RT_RCDATA, MAKEINTRESOURCEA(kScriptResourceId), language, nullptr, 0);
    } else if (!UpdateResourceA(update, RT_RCDATA, MAKEINTRESOURCEA(kScriptResourceId), language,
                                (void*)packed.data(), (DWORD)packed.size())) {
        fprintf(stderr, "pack: cannot write the script resource: %s\n", SystemError().c_str());
        ok = false;
    }
    int id = kFirstEmbeddedId;
    for (const std::string& embed : options.embeds) {
        std::vector<uint8_t> data;
        if (!ReadWholeFile(embed, data)) {
            fprintf(stderr, "pack: cannot read %s: %s\n", embed.c_str(), SystemError().c_str());
            ok = false;
        } else if (data.empty()) {
            fprintf(stderr, "pack: %s is empty; an embedded file needs at least one byte\n", embed.c_str());
            ok = false;
        } else if (!UpdateResourceA(update, RT_RCDATA, MAKEINTRESOURCEA(id), language, data.data(),
                                    (DWORD)data.size())) {
            fprintf(stderr, "pack: cannot embed %s: %s\n", embed.c_str(), SystemError().c_str());
            ok = false;
        } else {
            printf("pack: embedded %s as resource %d (<embedded_ID_n>%d</embedded_ID_n>)\n", embed.c_str(), id, id);
        }
        // Ids follow the order of the --embed options: the first file gets 1, the second 2.
        id++;
    }
    // TRUE as the second argument discards all pending changes. The call is needed in both cases
    // to end the update, but its failure is only worth a message when there was something to save.
    if (!EndUpdateResourceA(update, ok ? FALSE : TRUE) && ok) {
        fprintf(stderr, "pack: cannot save %s: %s\n", options.output.c_str(), SystemError().c_str());
        ok = false;
    }
    return ok;
}

// `packed` is taken by value because it is scrambled in place and extended, while main still
// prints the size of its own copy.
bool AppendTrailer(const std::string& output, std::vector<uint8_t> packed) {
    uint32_t length = (uint32_t)packed.size();
    ScrambleTrailer(packed.data(), packed.size());
    // The length goes behind the data unscrambled, low byte first, and does not count its own four
    // bytes: 300 is stored as 2C 01 00 00.
    for (int i = 0; i < 4; i++) packed.push_back((uint8_t)(length >> (8 * i)));
    // With append access alone, writes go to the end of the file without a seek. The file must
    // already exist.
    AutoFile file(CreateFileA(output.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.Get(), packed.data(), (DWORD)packed.size(), &written, nullptr) ||
        written != packed.size()) {
        fprintf(stderr, "pack: cannot append the script to %s: %s\n", output.c_str(), SystemError().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Without any arguments only the usage is shown, with no problem line above it.
    if (!ParseArguments(argc, argv, options)) return Usage(argc > 1 ? "missing or unknown arguments" : nullptr);
    if (options.runner.empty()) {
        char self[MAX_PATH] = "";
        GetModuleFileNameA(nullptr, self, sizeof(self));
        std::string dir = self;
        size_t slash = dir.find_last_of("\\/");
        // The slash is kept in the directory part, so C:\t\pack.exe gives C:\t\runner.exe; a path
        // without a slash leaves just the bare name.
        options.runner = (slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) + "runner.exe";
    }

    if (!CheckScript(options.script)) {
        fprintf(stderr, "pack: %s refused\n", options.script.c_str());
        return 1;
    }
    // The bytes of the file itself are packed, not the steps that CheckScript loaded and freed.
    std::vector<uint8_t> text;
    if (!ReadWholeFile(options.script, text)) {
        fprintf(stderr, "pack: cannot read %s: %s\n", options.script.c_str(), SystemError().c_str());
        return 1;
    }
    std::vector<uint8_t> packed = EncodePackedBest(text.data(), text.size());
    std::vector<uint8_t> check(text.size() + kUnpackSpare);
    // The lengths are compared first, so memcmp runs only when the decoder produced the whole
    // text.
    if (DecodePacked(packed.data(), packed.size(), check.data(), check.size()) != text.size() ||
        memcmp(check.data(), text.data(), text.size()) != 0) {
        fprintf(stderr, "pack: internal error: the packed script does not decode to its text\n");
        return 1;
    }

    // FALSE lets the copy replace an existing output file. The checks above come first so that a
    // refused script leaves that file untouched.
    if (!CopyFileA(options.runner.c_str(), options.output.c_str(), FALSE)) {
        fprintf(stderr, "pack: cannot copy %s to %s: %s\n", options.runner.c_str(), options.output.c_str(),
                SystemError().c_str());
        return 1;
    }
    // The resource update rewrites the executable, so the trailer is appended after it and its
    // length stays in the last four bytes. A failed update skips the trailer.
    bool ok = WriteResources(options, packed) && (!options.trailer || AppendTrailer(options.output, packed));
    if (!ok) {
        // Removes the half-made copy, which would otherwise look like a finished runner.
        DeleteFileA(options.output.c_str());
        return 1;
    }
    // 3000 bytes packed into 1000 print as 3.0:1; the test for empty avoids a division by zero.
    printf("pack: %zu bytes of script packed into %zu (%.1f:1, %s) -> %s\n", text.size(), packed.size(),
           packed.empty() ? 0.0 : (double)text.size() / (double)packed.size(),
           options.trailer ? "trailer" : "resource 9002", options.output.c_str());
    return 0;
}
