// The host (Linux) answers of the platform interfaces the pure modules call: a fixed clock, the
// "C" locale in English, in-memory user and environment variables, a run log and document files
// that go nowhere, and the action catalog read from its source text. Fixed answers keep every
// fuzz input reproducible.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "run/StepStructure.h"
#include "run/RunLog.h"
#include "documents/DocumentOutput.h"
#include "platform/Clipboard.h"
#include "script/ActionCatalog.h"
#include "script/ParserHooks.h"
#include "script/ScriptLoader.h"
#include "text/TextToolkit.h"
#include "vars/ExpandSources.h"
#include "vars/Formatting.h"
#include "vars/FunctionLibrary.h"
#include "vars/SystemVariables.h"
#include "vars/WindowsConstants.h"

// ---- Run log: formatted (so bad formats show) and dropped ----------------------------------

void WriteLogV(const char* format, va_list args) {
    char line[4096];
    FormatTextV(line, sizeof(line), format, args);
}

void WriteLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLogV(format, args);
    va_end(args);
}

void SetStatusText(void* window, int force, int part, const char* format, ...) {
    (void)window, (void)force, (void)part;
    char line[1024];
    va_list args;
    va_start(args, format);
    FormatTextV(line, sizeof(line), format, args);
    va_end(args);
}

// ---- Clock, collation, random draws and the formula functions that reach the system ----------

void ReadLocalClock(CivilTime* now) { *now = {2024, 3, 15, 10, 20, 30}; }

int CompareTextLocale(const char* a, const char* b) { return strcmp(a, b); }

unsigned RandomDraw15() {
    static unsigned state = 12345;
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
}

namespace {

// The opcodes of the system functions (windows, keys, pixels, files, system information).
constexpr unsigned char kSystemOpcodes[] = {0xED, 0xE1, 0xAA, 0xF3, 0xA3, 0xFA, 0xF1, 0xBF, 0xA5, 0x83, 0xC6, 0xF4, 0xF6, 0xFB};
constexpr unsigned char kOpSetFocus = 0xF3, kOpCloseWindow = 0xA3, kOpMsgBox = 0xFA, kOpRun = 0xF1;

}  // namespace

bool IsDeferredActionOpcode(unsigned char opcode) {
    return opcode == kOpMsgBox || opcode == kOpSetFocus || opcode == kOpCloseWindow || opcode == kOpRun;
}

// No windows, files or keys on the host: every system function answers 0 with an empty text;
// a deferred action is encoded as the Windows build encodes it (opcode, then its argument).
int RunSystemFunction(unsigned char opcode, const FormulaValue* args, int count, FormulaResult* result,
                      const FormulaCallContext& context) {
    if (!memchr(kSystemOpcodes, opcode, sizeof(kSystemOpcodes))) return 0;
    result->number = 0;
    result->text[0] = 0;
    if (context.deferActions && IsDeferredActionOpcode(opcode) && count > 0) {
        const FormulaValue& last = args[count - 1];
        char argument[kFormulaTextSize];
        if (last.number != 0)
            FormatText(argument, sizeof(argument), "%u", (unsigned)(uint32_t)IntegerPart(last.number));
        else
            CopyText(argument, sizeof(argument), last.text);
        FormatText(result->text, kFormulaTextSize, "%c%s", (char)opcode, argument);
    }
    return 1;
}

void RunDeferredAction(const char* text, FormulaResult* result) {
    (void)text;
    result->number = 0;
    result->text[0] = 0;
}

// ---- Locale: "C" answers with English names ---------------------------------------------------

char LocaleDecimalSeparator() { return '.'; }
char LocaleThousandsSeparator() { return ','; }

// Month/day/year, as the default short date "M/d/yyyy".
int LocaleDateOrder(int part) { return part == 1 ? 3 : part == 2 ? 1 : part == 3 ? 2 : 0; }

void LocaleDayMonthName(int index, int kind, char* out, size_t size) {
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    if (!out || !size) return;
    out[0] = 0;
    const char* name = nullptr;
    if ((kind == kDayFull || kind == kDayShort) && index >= 0 && index <= 6) name = kDays[index];
    if ((kind == kMonthFull || kind == kMonthShort) && index >= 1 && index <= 12) name = kMonths[index - 1];
    if (!name) return;
    bool full = kind == kDayFull || kind == kMonthFull;
    FormatText(out, size, "%.*s", full ? 31 : 3, name);
}

void LocaleYearText(int year, int month, int day, const char* picture, char* out, size_t size) {
    (void)month, (void)day, (void)picture;
    FormatText(out, size, "%d", year);
}

int WeekNumber() { return 11; }

// ---- Document files: built in memory, never written ------------------------------------------

int SaveDocumentFile(const char* name, const void* bytes, size_t count, bool createFolder) {
    (void)createFolder;
    return name && name[0] && (bytes || !count) ? 1 : 0;
}
unsigned DocumentCodePage() { return 1252; }
int ScreenAverageCharWidth() { return 7; }

// ---- Script loading -----------------------------------------------------------------------------

void ShowLoaderMessage(const char* caption, const char* format, ...) {
    (void)caption;
    char text[1024];
    va_list args;
    va_start(args, format);
    FormatTextV(text, sizeof(text), format, args);
    va_end(args);
}

bool StepTextNamesFolder(const char* text, int slot, int index) {
    (void)text, (void)slot, (void)index;
    return false;
}

// The catalog as the build tool writes it: note lines dropped, starting with an empty line, CR LF.
char* LoadActionCatalogText() {
    FILE* in = fopen(RUNNER_CATALOG_SOURCE, "rb");
    if (!in) return nullptr;
    std::string source, text = "\r\n", line;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) source.append(chunk, n);
    fclose(in);
    for (size_t start = 0; start < source.size();) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        line.assign(source, start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 2, "//") != 0) text += line + "\r\n";
        start = end + 1;
    }
    char* buffer = ResizeBuffer(nullptr, text.size() + 1);
    if (buffer) memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

// ---- Expansion sources: in-memory variables ---------------------------------------------------

namespace {

std::map<std::string, std::string>& UserVariables() {
    static std::map<std::string, std::string> values;
    return values;
}

std::string LowerName(const char* name, size_t n) {
    std::string s(name, n);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return s;
}

class MemoryLookup final : public UserVariableLookup {
public:
    bool HasValues() override { return !UserVariables().empty(); }
    size_t LongestName(const char* candidate, size_t length) override {
        for (size_t n = length; n > 0; n--)
            if (UserVariables().count(LowerName(candidate, n))) return n;
        return 0;
    }
    char* ReadValue(const char* name, int* length) override {
        auto it = UserVariables().find(LowerName(name, strlen(name)));
        if (it == UserVariables().end()) return nullptr;
        char* value = ResizeBuffer(nullptr, it->second.size() + 1);
        if (!value) return nullptr;
        memcpy(value, it->second.data(), it->second.size());
        *length = (int)it->second.size();
        return value;
    }
};

}  // namespace

void SetHostUserVariable(const char* name, const std::string& value) {
    UserVariables()[LowerName(name, strlen(name))] = value;
}
void ClearHostUserVariables() { UserVariables().clear(); }

int ExpandCurrentSlot() { return 0; }
int ExpandCurrentStep() { return 0; }
int ExpandLogLevel() { return 2; }

size_t ReadEnvironmentValue(const char* name, std::vector<char>& value) {
    static const char* const kEnvironment[][2] = {{"WINDIR", "C:\\Windows"}, {"TEMP", "C:\\Temp"}, {"PATH", "C:\\Windows;C:\\Tools"}};
    for (auto& pair : kEnvironment) {
        if (LowerName(pair[0], strlen(pair[0])) != LowerName(name, strlen(name))) continue;
        size_t n = strlen(pair[1]);
        value.assign(pair[1], pair[1] + n + 1);
        return n;
    }
    return 0;
}

void WithUserVariables(const std::function<void(UserVariableLookup&)>& use) {
    MemoryLookup lookup;
    use(lookup);
}

void ReadPasswordScrambleKey(char* key, size_t size) {
    if (key && size) key[0] = 0;
}

double LoopCounter(int slot) { return slot == 0 ? 3 : 0; }

int ReadClipboardText(char* buffer, size_t size) {
    static const char kText[] = "clip board";
    if (!buffer || !size) return (int)sizeof(kText);
    CopyText(buffer, size, kText);
    return (int)strlen(buffer);
}

// Constant names and system variables read window styles and the system: the host leaves
// those names in the text.
int ExpandWindowsConstants(char* text, size_t size) {
    (void)text, (void)size;
    return 0;
}
int ExpandSystemVariables(char** buffer, int slot, int step) {
    (void)buffer, (void)slot, (void)step;
    return 0;
}
