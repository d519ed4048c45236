// The script checker. The script is loaded into slot 0 with the runner's loader (so it sees the
// steps exactly as a run would: old names renamed, options cleaned, catalog looked up), each
// step is decoded from its packed form into one reused scratch record once per pass (no record
// is made, nothing allocated per step), and the findings are written in the user's terms with
// the fix where there is one.
//
// What the run does and what the checker therefore reports:
// - block IFs and loops are matched by counting, as the run's own searches do (a step marked
//   to be skipped takes no part), so an IF without END IF or a loop without NEXT LOOP is
//   certain from the text alone;
// - jumps name a Label step (compared without case) or "{STEP n}"; a name that is built from
//   variables at run time cannot be checked and is left alone;
// - option words are tested by the handlers as parts of the options, without case: a word is
//   read when it holds one of the words the action's description row lists.
#include "ScriptCheck.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

#include "desktop/Typing.h"
#include "script/ActionCatalog.h"
#include "script/ActionReference.h"
#include "script/Resources.h"
#include "script/ScriptLoader.h"
#include "text/AutoHandle.h"
#include "text/TextToolkit.h"

namespace {

// CheckScriptFile frees this slot before loading into it and again at its end, so whatever the
// slot held before a check is gone afterwards.
constexpr int kCheckSlot = 0;

// Changes only A to Z; all other bytes, accented letters included, stay as they are. Names kept as
// keys here and the names looked up against them must both go through this function, or they will
// not meet.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return s;
}

// ASCII comparisons without case (TextToolkit's), as the loader and the handlers compare names.
bool Is(const char* a, const char* b) { return EqualNoCase(a, b); }

// Null counts as empty text. A text of blanks alone has no first non-blank, so it is answered
// before the substring is cut at an invalid position.
std::string Trimmed(const char* text) {
    std::string s = text ? text : "";
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The text of a script file, or false when it cannot be read; read in one piece.
bool ReadWholeFile(const char* fileName, std::string& text) {
    AutoFile file(CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    LARGE_INTEGER size = {};
    // The size limit keeps the length inside the DWORD that ReadFile takes; a larger file counts
    // as unreadable.
    if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart >= 0x7FFFFFFF) return false;
    text.resize((size_t)size.QuadPart);
    DWORD read = 0;
    // An empty file succeeds without a read, and a read that returns fewer bytes than the size
    // asked for counts as a failure.
    return text.empty() || (ReadFile(file.Get(), &text[0], (DWORD)text.size(), &read, nullptr) && read == text.size());
}

// The text of a script file in a heap text with the room to spare that the loader wants, so that
// the loader takes it over instead of reading the file again; null when it cannot be read.
char* ReadScriptBuffer(const char* fileName, int* size) {
    AutoFile file(CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    LARGE_INTEGER fileSize = {};
    // The margin of 4096 below 2 GB keeps the size plus the spare room within a signed 32-bit
    // number.
    if (!file || !GetFileSizeEx(file.Get(), &fileSize) || fileSize.QuadPart > 0x7FFFFFFF - 4096) return nullptr;
    char* text = ResizeBuffer(nullptr, (size_t)fileSize.QuadPart + 256);
    DWORD read = 0;
    // For an empty file the read is skipped and the size comes out as 0, which CheckScriptFile
    // reports as an empty script and not as an unreadable one.
    if (text && fileSize.QuadPart && !ReadFile(file.Get(), text, (DWORD)fileSize.QuadPart, &read, nullptr)) {
        FreeBuffer(text);
        return nullptr;
    }
    *size = (int)read;
    return text;
}

// ---- The catalog's names --------------------------------------------------------------------

const std::vector<std::string>& KnownActionNames() {
    // Filled on the first call and kept for the life of the process. If nothing could be collected
    // the list stays empty and the next call tries again.
    static std::vector<std::string> names;
    if (!names.empty()) return names;
    if (char* catalog = LoadActionCatalogText()) {
        for (const char* line = catalog; *line;) {
            const char* end = line + strcspn(line, "\r\n");
            // The name is what stands before the first tilde of the line. A line without a tilde,
            // or with one as its first character, gives no name.
            const char* tilde = (const char*)memchr(line, '~', (size_t)(end - line));
            if (tilde && tilde > line) names.emplace_back(line, (size_t)(tilde - line));
            // Moves one character past the line end, so "\r\n" yields an empty line in between;
            // that line holds no tilde and adds nothing.
            line = *end ? end + 1 : end;
        }
        FreeBuffer(catalog);
    }
    // The built-in functions are not lines of the catalog text, so they are appended; the index
    // runs until the lookup returns null.
    for (int i = 0; BuiltInFunctionName(i); i++) names.push_back(BuiltInFunctionName(i));
    return names;
}

// ---- System variables -----------------------------------------------------------------------

// The names the system-variable pass replaces, without braces (compared without case), and the
// escapes that expansion replaces first.
const char* const kSystemNames[] = {
    "AMPM", "AppData", "cmdline", "cmd_id", "cmd", "color_depth", "command_id", "command", "CURDIR", "currentfile",
    "currentstep", "current_file", "current_step", "day1", "day2", "dayofyear", "day", "DESKTOP", "Documents",
    "failstep", "fail_step", "FILEBASENAME", "FILEEXT", "FILENAME", "FILEPATH", "hour12", "hour1", "hour24", "hour2",
    "hour", "HWND", "LANGUAGE", "LOGFILE", "login_name", "login_password", "login_username", "memfree", "memtotal",
    "millisecond", "minute1", "minute2", "minute", "monitors", "month1", "month2", "monthabbr", "monthdays",
    "monthname", "month_abbr", "month_days", "month_name", "month", "mouse_x", "mouse_y", "NOW", "PATH",
    "PROGRAMFILES", "return", "screen_x2", "screen_x", "screen_y2", "screen_y", "second1", "second2", "second",
    "SPACE", "STARTMENU", "SYSDIR", "TAB", "tempdir", "tempfile", "ticks", "timezone", "TIME", "TODAY",
    "totalsteps", "total_steps", "USERDATA", "username", "weekday1", "weekday2", "weekdayabbr", "weekday_abbr",
    "weekday", "weeknum", "WINCLASS", "WINDATA", "WINDIR", "window_height", "window_width", "window_x", "window_y",
    "WINDOW", "WINID", "WINUSERDATA", "WINVER", "WIN_CLASS", "WIN_DATA", "WIN_ID", "WIN_TEXT", "WIN_TITLE",
    "WIN_USERDATA", "year1", "year2", "year4", "year", "CLIPBOARD", "ENTER", "linefeed", "n", "newline", "rn", "r",
    "t"};
// Families: a runner-name prefix with these endings, and counters with an optional width.
const char* const kRunnerPrefixes[] = {"zavik_", "morvane_", "kelvaro_"};
// Each prefix is joined with each ending: three prefixes and eight endings give 24 names, such as
// "zavik_exe".
const char* const kRunnerEndings[] = {"exe", "dir", "hwnd", "ver", "output", "list", "status", "menu"};
// SystemVariableNames lists these bare, while IsSystemVariableName also accepts them with digits
// behind. A counter added here is therefore known in both forms.
const char* const kCounterNames[] = {"loopcount", "loops", "loop", "repeatcount", "repeats", "repeat"};

}  // namespace

// Built once and returned by reference, so callers may hold on to it. The order matters a little:
// NearestNames keeps list order between candidates that are equally near and equally close in
// length.
const std::vector<std::string>& SystemVariableNames() {
    static std::vector<std::string> names;
    if (names.empty()) {
        for (const char* n : kSystemNames) names.push_back(n);
        for (const char* p : kRunnerPrefixes)
            for (const char* e : kRunnerEndings) names.push_back(std::string(p) + e);
        for (const char* c : kCounterNames) names.push_back(c);
    }
    return names;
}

// Looks in the fixed list first, then tries the two open-ended forms that no list can hold: the
// indexed step name and the counter with a width. The name is passed without its braces.
bool IsSystemVariableName(const std::string& name) {
    static std::set<std::string> lowerNames;
    if (lowerNames.empty())
        for (const std::string& n : SystemVariableNames()) lowerNames.insert(Lower(n));
    std::string lower = Lower(name);
    if (lowerNames.count(lower)) return true;
    // Only the beginning is tested; what stands in the brackets is not checked here.
    if (lower.compare(0, 5, "step[") == 0) return true;
    for (const char* c : kCounterNames) {
        size_t n = strlen(c);
        // The rest after the counter name must be digits and at least one of them. "loop03"
        // matches "loop" with the rest "03", while "loopx" has a rest that is no number and
        // matches nothing.
        if (lower.compare(0, n, c) == 0 && lower.size() > n &&
            lower.find_first_not_of("0123456789", n) == std::string::npos)
            return true;
    }
    return false;
}

namespace {

// ---- Findings -------------------------------------------------------------------------------

struct Checker {
    const char* fileName;
    // A reference to the caller's list, which may already hold the findings of other files; Add
    // only appends to it.
    std::vector<Finding>& findings;
    // Entry step - 1 is the line on which that step starts, and 0 stands for an unknown line. It
    // stays empty for a packed file, which has no lines to point to.
    std::vector<int> lines;  // per step
    bool packed = false;

    // Add copies this into each finding, so a check that sets it must clear it again before other
    // checks run.
    bool flow = false;  // findings added now concern the flow

    void Add(int step, const char* action, Severity severity, const std::string& message) {
        Finding f;
        f.flow = flow;
        f.step = step;
        f.line = step >= 1 && step <= (int)lines.size() ? lines[step - 1] : 0;
        f.severity = severity;
        f.action = action ? action : "";
        f.message = message;
        findings.push_back(f);
    }
};

// The loader's messages while the checker loads a script.
std::vector<std::string>* gLoaderMessages = nullptr;
// Puts a message on one line: an empty line becomes ": " and a single line break a blank, so
// "Title\n\nBody\nmore" is kept as "Title: Body more". Outside a check the target is null and the
// message is dropped.
void CollectLoaderMessage(const char*, const char* text) {
    std::string line = text;
    for (size_t at; (at = line.find("\n\n")) != std::string::npos;) line.replace(at, 2, ": ");
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (gLoaderMessages) gLoaderMessages->push_back(line);
}

// ---- What each step is to the flow ----------------------------------------------------------

enum Kind : uint8_t { kOther, kIf, kElseIf, kQuickIf, kElse, kEndIf, kLoopStart, kNextLoop, kBreak, kReturn, kExit, kGoto, kGosub, kLabel };

// Sorts a step by its action name, and for IF steps by the options too. The tests run from the
// specific to the general, so moving one can change the kind of a step that satisfies several.
Kind KindOf(const Step& s) {
    const char* a = s.action;
    // IF steps are recognised before the category is looked at. "Quick" is tested before "ELSE",
    // so a step with both options is a quick check and takes no part in the block matching.
    if (StartsWithNoCase(a, "IF ")) return Has(s.options, "Quick") ? kQuickIf : Has(s.options, "ELSE") ? kElseIf : kIf;
    if (Is(a, "ELSE")) return kElse;
    if (Is(a, "END IF")) return kEndIf;
    // From here on the names are matched by parts such as "Start" or "Exit ", which could also
    // occur in the names of other actions; the category keeps those out.
    if (s.category != 13) return kOther;
    if (Is(a, "NEXT LOOP")) return kNextLoop;
    if (Has(a, "Start") && Has(a, "Loop")) return kLoopStart;
    if (Has(a, "Break")) return kBreak;
    if (Has(a, "RETURN")) return kReturn;
    if (Has(a, "Exit ")) return kExit;
    if (StartsWithNoCase(a, "GOSUB")) return kGosub;
    if (Has(a, "GOTO") || Has(a, "to Label")) return kGoto;
    if (Is(a, "Label")) return kLabel;
    return kOther;
}

// What CheckFlow needs of each step, kept aside because the decoded record is overwritten by the
// next read. One entry per step, skipped steps included, so the index is the 0-based step.
struct StepSummary {
    Kind kind = kOther;
    bool skipped = false;
    bool continuesOnFailure = false;  // its failure mode goes on with the next step
};

// Reads the steps of the checked slot one at a time, each decoded into one scratch record that
// the next read reuses (no record is made or kept, nothing is allocated per step).
struct StepReader {
    int slot;
    StepScratch scratch;
    explicit StepReader(int slot) : slot(slot) {}
    // The reference is good only until the next call, since every read decodes into the same
    // scratch. Copy what must outlive it, as CheckFlow does with action names.
    const Step& operator()(int i) { return gSlots[slot].steps.Read(i, scratch); }
};

// ---- Fields ---------------------------------------------------------------------------------

struct Field {
    // The name is the field's tag name as messages show it, and the tables compare it letter for
    // letter. The value points to the step's own text, so a Field must not be kept past the next
    // read.
    const char* name;
    const char* value;
};

// text, options, data and timeout, the eight values and the comment: 4 + 8 + 1. It must agree with
// the list in FieldsOf, because end() is computed from it and entries left out would have null
// names and values.
constexpr int kFieldCount = 13;
struct Fields {
    Field at[kFieldCount];
    const Field* begin() const { return at; }
    const Field* end() const { return at + kFieldCount; }
};

Fields FieldsOf(const Step& s) {
    // StepValue is called with a step that is not const; here the values are only read.
    Step& m = const_cast<Step&>(s);
    return Fields{{{"text", s.text ? s.text : ""}, {"options", s.options}, {"data", s.data}, {"timeout", s.timeout},
                   {"value1", StepValue(m, 1)}, {"value2", StepValue(m, 2)}, {"value3", StepValue(m, 3)},
                   {"value4", StepValue(m, 4)}, {"value5", StepValue(m, 5)}, {"value6", StepValue(m, 6)},
                   {"value7", StepValue(m, 7)}, {"value8", StepValue(m, 8)}, {"comment", s.comment ? s.comment : ""}}};
}

// Tags of the script format; one of them inside a field means an unclosed tag before it.
const char* const kFormatTags[] = {"step", "action", "text", "recording", "comment", "options", "data", "timeout",
                                   "status", "indents", "custom", "value", "embedded_id", "output", "onfail"};

// The format tag that starts at `p` ('<'), or null.
const char* FormatTagAt(const char* p) {
    // Steps over the slash, so that a stray closing tag is recognised as well as an opening one.
    const char* name = p + 1;
    if (*name == '/') name++;
    for (const char* tag : kFormatTags) {
        size_t n = strlen(tag);
        if (!EqualNoCase(name, tag, n)) continue;
        // The comparison covers only the tag's own length, so the next character decides.
        // "textual" is refused after "text", and "value3" is accepted because digits may follow
        // "value".
        char after = name[n];
        if (after == '>' || after == ' ' || (after >= '0' && after <= '9' && (!strcmp(tag, "value") || !strcmp(tag, "embedded_id"))))
            return tag;
    }
    return nullptr;
}

// Readable as a number or formula when the run evaluates it (variables are left to the run).
// `thousands`: the field is a file position, whose blanks and thousands commas are dropped first.
bool ReadsAsNumber(const char* field, bool thousands) {
    // Looks at the characters only, not at whether the formula is well formed. "10*60" passes,
    // "ten" fails, and "-" fails for lack of a digit. Empty text passes, as does text that starts
    // with "=" or holds "%" or "{".
    std::string t = Trimmed(field);
    // With the separators dropped "1,000,000" becomes "1000000"; without `thousands` the comma is
    // not among the allowed characters and the text is refused.
    if (thousands) t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == ',' || c == ' '; }), t.end());
    if (t.empty() || t[0] == '=' || t.find_first_of("%{") != std::string::npos) return true;
    return t.find_first_not_of("0123456789.+-*/^() \t") == std::string::npos &&
           t.find_first_of("0123456789") != std::string::npos;
}

// One row ties one field to one action; an action with several numeric fields has a row for each.
struct NumberField {
    const char* action;  // null: every action
    const char* field;
    bool thousands = false;  // a file position: "1,000,000" reads as a number
};
// The names in `field` must be spelled as FieldsOf spells them, since a row whose name matches no
// field checks nothing. The first row covers the timeout of every action whose category is known.
const NumberField kNumberFields[] = {
    {nullptr, "timeout"},
    {"Start 'For' Loop", "text"},
    {"Start 'For' Loop", "value1"},
    {"Start 'For' Loop", "value2"},
    {"Exit Run", "text"},
    {"Exit Zavik Studio", "text"},
    {"Set Run Repeats", "text"},
    {"Type", "value1"},
    {"Resize", "value1"},
    {"Resize", "value2"},
    {"Move Window", "value1"},
    {"Move Window", "value2"},
    {"Read File Line", "value2", true},
    {"Change File Size", "value2", true},
    {"Split File", "value2", true},
    {"Mid String", "value1"},
    {"Mid String", "value2"},
    {"Get Sub String", "value2"},
    {"Insert", "value2"},
    {"Random Text", "value1"},
    {"Play Tone", "text"},
    {"Wait for Idle", "text"},
    {"Move to Image", "value1"},
    {"Click on Image", "value1"},
    {"Wait for Image", "value1"},
    {"IF Image is Visible", "value1"},
    {"Send Command", "text"},
};

// Option combinations a handler does not honour the way they read. `when` words must all occur,
// `unless` words none; then `message` applies.
struct OptionRule {
    const char* action;
    // The words are looked for as parts of the options, so "Equal" is also found in "Equal Value".
    // That is why a rule often has to name the longer spellings in `unless`.
    const char* when;    // '|' separated, all needed ("" for always)
    const char* unless;  // '|' separated, none may occur
    Severity severity;
    const char* message;
};
// CheckStep tries every rule, so the `unless` words also keep neighbouring rules from reporting
// the same step twice. For IF Text, "Equal" alone meets the first rule; "Equal Value" is excluded
// there by "Value" and meets the second; "Equal Value,Exact" meets neither.
const OptionRule kOptionRules[] = {
    {"IF Text", "Equal", "Value|Is Empty|Length|Contains|Start|End", kWarning,
     "\"Equal\" without \"Value\" is not a comparison: the step only tests that the text is not empty, so "
     "\"fast\" compared with \"slow\" comes out true (write the options \"Equal Value,Exact\" or \"Equal "
     "Value,Case Insensitive\")"},
    {"IF Text", "Equal|Value", "Exact|Insen|Is Empty", kWarning,
     "\"Equal Value\" needs \"Exact\" or \"Case Insensitive\": without either the comparison is always false "
     "(unless both texts are empty)"},
    {"IF Text", "Contains", "Exact|Insen|Only|Any|Is Empty|Equal|Length", kWarning,
     "\"Contains\" needs \"Exact\", \"Case Insensitive\", \"Only\" or \"Any\": without one the test is always false"},
    {"IF Text", "Length", "equal|less|more|Is Empty", kWarning,
     "\"Length\" needs \"Equal\", \"Less\" or \"More\": without one the test is always false"},
    {"IF Variable", "", "Exist|Define|Empty|Numeric", kWarning,
     "IF Variable needs one of the options \"Exists\", \"Empty\" or \"Numeric\": without one the test is always false"},
    {"Wait for Mouse", "", "Move|Left|Right|Middle|Any", kWarning,
     "Wait for Mouse needs one of the options \"Move\", \"Left\", \"Right\", \"Middle\" or \"Any\": without one the "
     "step fails at once"},
    {"Manage AutoRuns", "", "Add|Remove|List", kError,
     "Manage AutoRuns needs one of the options \"Add\", \"Remove\" or \"List\": without one the step fails"},
    {"Delete INI Data", "", "Section|Key", kError,
     "Delete INI Data needs the option \"Section\" (delete the section of value2) or \"Key\" (delete the key of "
     "value3): without either the step fails"},
    {"Encrypt Text", "", "ASCII|Bit|XOR", kError,
     "Encrypt Text needs one of the options \"ASCII\", \"Bit\" or \"XOR\": without one the step fails"},
    {"Decrypt Text", "", "ASCII|Bit|XOR", kError,
     "Decrypt Text needs one of the options \"ASCII\", \"Bit\" or \"XOR\": without one the step fails"},
};

// An empty list is satisfied, which is how a rule with "" as `when` applies to every step of its
// action. It stops at the first word that is missing.
bool HasAll(const char* options, const char* words) {
    std::string w = words;
    for (size_t at = 0; at < w.size();) {
        size_t bar = w.find('|', at);
        std::string word = w.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (!word.empty() && !Has(options, word.c_str())) return false;
        at = bar == std::string::npos ? w.size() : bar + 1;
    }
    return true;
}

// The counterpart of HasAll with the opposite answer for an empty list: no word, so none was
// found.
bool HasAny(const char* options, const char* words) {
    std::string w = words;
    for (size_t at = 0; at < w.size();) {
        size_t bar = w.find('|', at);
        std::string word = w.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        if (!word.empty() && Has(options, word.c_str())) return true;
        at = bar == std::string::npos ? w.size() : bar + 1;
    }
    return false;
}

std::vector<std::string> SplitList(const char* text, char separator) {
    std::vector<std::string> parts;
    std::string t = text;
    // The end of the text is itself a valid start, so the last part is taken like the others.
    // Moving one past the separator then ends the loop, and parts that are blank are dropped.
    for (size_t at = 0; at <= t.size();) {
        size_t end = t.find(separator, at);
        if (end == std::string::npos) end = t.size();
        std::string part = Trimmed(t.substr(at, end - at).c_str());
        if (!part.empty()) parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

// An empty list gives empty text, so callers can append the result without a test. Three names
// read as "a, b or c", each wrapped in `before` and `after`.
std::string Suggestion(const std::vector<std::string>& names, const char* before, const char* after) {
    if (names.empty()) return "";
    std::string s = "; did you mean ";
    for (size_t i = 0; i < names.size(); i++) {
        if (i) s += i + 1 == names.size() ? " or " : ", ";
        s += before + names[i] + after;
    }
    return s + "?";
}

// ---- The checks -----------------------------------------------------------------------------

struct ScriptFacts {
    // Of several labels with the same name only the first is kept.
    std::unordered_map<std::string, int> labels;  // lower-cased name -> 0-based step
    // The labels as the script spells them, for suggestions; the keys of the map are lower-cased
    // and would read differently from the script.
    std::vector<std::string> labelNames;
    // Sorted and free of repeats once CollectFacts has finished. It may contain an empty name,
    // which CheckVariables passes over.
    std::vector<std::string> variables;  // lower-cased names a step stores into
    std::vector<StepSummary> summary;
    std::set<int> stepTargets;  // 0-based steps named by "{STEP n}"
    bool hasGosub = false;
    // Set when the script calls a DLL function or the Windows API; CheckVariables then accepts
    // names that begin with "parameter".
    bool setsParameters = false;
    int stepCount = 0;
};

// The variable name of an output or failure destination ("%total", "%list[%i]" -> "list").
std::string DestinationName(const char* option) {
    std::string s = Trimmed(option);
    if (!s.empty() && s[0] == '%') s.erase(0, 1);
    // The name ends at an index, another variable, a backslash or a blank. Without any of these
    // the search gives npos and the substring runs to the end.
    size_t end = s.find_first_of("[%\\ ");
    return Lower(s.substr(0, end));
}

// "{STEP n}": the 1-based step it names, or 0 for a label name.
int StepNumberOf(const std::string& label) {
    if (!StartsWithNoCase(label.c_str(), "{STEP")) return 0;
    // Skips the five characters of "{STEP" and reads the number behind them, so "{STEP 12}" gives
    // 12.
    int n = TextToInt(label.c_str() + 5);
    return n > 0 ? n : -1;
}

// Goes over the whole script before any step is checked, because a jump may name a label further
// down and a variable may be stored by a later step than the one that reads it.
void CollectFacts(StepReader& read, ScriptFacts& facts) {
    int count = gSlots[read.slot].stepCount;
    facts.stepCount = count;
    facts.summary.resize((size_t)count);
    for (int i = 0; i < count; i++) {
        const Step& s = read(i);
        StepSummary& sum = facts.summary[(size_t)i];
        sum.kind = KindOf(s);
        // The lowest bit of the run status marks a step to be skipped; the other bits are not
        // looked at.
        sum.skipped = (s.run_status & 1) != 0;
        // Any of these modes means that a failure does not simply end the run at this step.
        // CheckFlow uses this for GOTO: a jump that fails may go on below, so the steps after it
        // count as reachable.
        sum.continuesOnFailure = Has(s.fail_mode, "IGNORE") || Has(s.fail_mode, "ERROR AND CONTINUE") ||
                                 Has(s.fail_mode, "ASK") || Has(s.fail_mode, "VARIABLE") || Has(s.fail_mode, "JUMP");
        // The kind and the mark are already recorded, but a skipped step adds no label, variable
        // or jump target, since it does nothing in a run.
        if (sum.skipped) continue;
        if (sum.kind == kLabel && s.text) {
            std::string key = Lower(s.text);
            // Keeps the first label of a name, and keeps repeated spellings out of the
            // suggestions.
            if (!facts.labels.count(key)) {
                facts.labels.emplace(key, i);
                facts.labelNames.push_back(s.text);
            }
        }
        if (sum.kind == kGosub) facts.hasGosub = true;
        if (Is(s.action, "Call DLL Function") || Is(s.action, "Windows API")) facts.setsParameters = true;
        if (strstr(s.output, "Variable") && s.output_option[0]) facts.variables.push_back(DestinationName(s.output_option));
        if (Has(s.fail_mode, "VARIABLE") && s.fail_option[0]) facts.variables.push_back(DestinationName(s.fail_option));
        if ((sum.kind == kGoto || sum.kind == kGosub) && s.text) {
            // Turned from the 1-based number of the script into a 0-based index. It may lie past
            // the last step; the set is only searched, so that does no harm here, and CheckJump
            // reports it.
            int n = StepNumberOf(s.text);
            if (n > 0) facts.stepTargets.insert(n - 1);
        }
        if (Has(s.fail_mode, "JUMP")) {
            int n = StepNumberOf(s.fail_option);
            if (n > 0) facts.stepTargets.insert(n - 1);
        }
    }
    // Each name once: a loop body stores into the same variable on every step that sets it.
    std::sort(facts.variables.begin(), facts.variables.end());
    // unique removes only equal neighbours, so it depends on the sort before it.
    facts.variables.erase(std::unique(facts.variables.begin(), facts.variables.end()), facts.variables.end());
}

// A jump's target: reports a label or step number that does not exist.
void CheckJump(Checker& c, const ScriptFacts& facts, int step, const char* action, const std::string& label,
               const char* what) {
    // `step` is 1-based and `what` opens the message. An empty label is answered first, as it
    // would otherwise be looked up as a name.
    if (label.empty()) {
        c.Add(step, action, kError, std::string(what) + " names no label (write the Label step's name)");
        return;
    }
    int n = StepNumberOf(label);
    if (n != 0) {
        // The range is tested before the summary is indexed with n - 1. With 10 steps, 1 to 10
        // pass on to the skip test, while 0 cannot arrive here because it stands for a label name.
        if (n < 1 || n > facts.stepCount)
            c.Add(step, action, kError,
                  std::string(what) + " names step " + std::to_string(n) + ", but the script has " +
                      std::to_string(facts.stepCount) + " steps");
        else if (facts.summary[(size_t)n - 1].skipped)
            c.Add(step, action, kError, std::string(what) + " names step " + std::to_string(n) +
                                            ", which is marked to be skipped, so the jump finds no step");
        return;
    }
    if (label.find_first_of("%{") != std::string::npos) return;  // made at run time
    if (facts.labels.count(Lower(label))) return;
    c.Add(step, action, kError,
          std::string(what) + " goes to label " + Quoted(label) + ", which no Label step of this script has" +
              Suggestion(NearestNames(label, facts.labelNames, 2), "\"", "\""));
}

// Call Script's label (value1) in the script it calls: the run looks it up as the tags
// <action>Label</action><text>NAME</text> written one after the other, blanks ignored.
void CheckCalledScript(Checker& c, int step, const Step& s) {
    // Checks in order that the called file exists and that the place to start is in it. A name
    // with "%" or "{" is put together at run time and ends the check without a finding.
    std::string called = Trimmed(s.text);
    if (called.empty() || called.find_first_of("%{") != std::string::npos) return;
    std::string path = called;
    // A drive letter or a leading double backslash makes the path complete. Otherwise the folder
    // of the checked script is put in front: "sub\b.txt" called from "D:\x\a.txt" becomes
    // "D:\x\sub\b.txt".
    if (!(path.size() > 1 && (path[1] == ':' || (path[0] == '\\' && path[1] == '\\')))) {
        std::string folder = c.fileName;
        size_t slash = folder.find_last_of("\\/");
        path = (slash == std::string::npos ? std::string() : folder.substr(0, slash + 1)) + path;
    }
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        c.Add(step, s.action, kWarning,
              "the called script " + Quoted(called) + " does not exist (a relative name is read from this script's folder)");
        return;
    }
    std::string start = Trimmed(s.value1);
    if (start.empty() || start.find_first_of("%{") != std::string::npos) return;
    std::string text;
    // The file exists but cannot be read, for example because another program has it locked;
    // whether the start is right is then left open.
    if (!ReadWholeFile(path.c_str(), text)) return;
    // A start made of digits alone is taken as a step number, anything else as a label name.
    if (start.find_first_not_of("0123456789") == std::string::npos) {
        // Counts opening tags in the raw text, including any inside comments. The count can
        // therefore be higher than the steps a run sees, and a start within it is no proof that
        // the step exists.
        int tags = CountTextNoCase(text.c_str(), "<step");
        if (TextToInt(start.c_str()) > tags)
            c.Add(step, s.action, kError,
                  "starts the called script at step " + start + ", but it has " + std::to_string(tags) + " steps");
        return;
    }
    // Applied to the pattern's label as well as to the file text, so that both lose the blanks
    // inside a name too: "My Label" is looked for as "MyLabel".
    auto removeBlanks = [](std::string t) {
        t.erase(std::remove_if(t.begin(), t.end(), [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }),
                t.end());
        return t;
    };
    std::string pattern = "<action>Label</action><text>" + removeBlanks(start) + "</text>";
    if (!FindTextNoCase(removeBlanks(text).c_str(), pattern.c_str()))
        c.Add(step, s.action, kError,
              "label " + Quoted(start) + " is not in the called script " + Quoted(called) +
                  " (the run then starts it at its first step)");
}

// "{name}" spellings that name nothing, and "%name" that no step stores into.
void CheckVariables(Checker& c, const ScriptFacts& facts, int step, const Step& s) {
    // The text of these two actions is a remark or a name, so braces and percent signs in it are
    // not checked.
    if (Is(s.action, "Comment") || Is(s.action, "Label")) return;
    // In these actions braces also name keys, so a name that is no system variable is tried as a
    // key before it is reported.
    bool typesKeys = Is(s.action, "Type") || Is(s.action, "Direct Window Entry") || Is(s.action, "Wait for Keypress") ||
                     Is(s.action, "IF Key is Pressed");
    // The option exempts only the text field; the other fields are still checked.
    bool verbatim = Has(s.options, "No Variable Expansion");
    // Each spelling is reported once per step, whichever fields it occurs in. The leading "{" or
    // "%" in the entry keeps the two notations apart.
    std::set<std::string> reported;
    for (const Field& f : FieldsOf(s)) {
        if (!strcmp(f.name, "comment") || !strcmp(f.name, "options")) continue;
        if (verbatim && !strcmp(f.name, "text")) continue;
        const char* v = f.value;
        for (const char* p = strchr(v, '{'); p; p = strchr(p + 1, '{')) {
            // A candidate name as the system-variable pass sees one.
            if (!(p[1] >= 'A' && p[1] <= 'z' && p[1] != '\\')) continue;
            // Starts at 2 because the first character has already been tested. At the end n is the
            // index of the character after the name, so the name has n - 1 characters.
            size_t n = 2;
            while (p[n] && (isalnum((unsigned char)p[n]) || strchr("[]._", p[n]))) n++;
            // Without a closing brace right after the name this is ordinary text. The limit on n
            // admits names of up to 31 characters.
            if (p[n] != '}' || n > 32) continue;
            std::string name(p + 1, n - 1);
            // "{STEP n}" and its relatives are not reported here; where one is used as a jump
            // target, CheckJump looks at its number.
            if (IsSystemVariableName(name) || StartsWithNoCase(name.c_str(), "STEP")) continue;
            // A token longer than one character means that the braces were read as a key name and
            // not as a plain "{".
            if (typesKeys && NextKeyToken(p).length > 1) continue;
            if (!reported.insert("{" + Lower(name)).second) continue;
            std::vector<std::string> nearest = NearestNames(name, SystemVariableNames(), 2);
            // "TODAY" has few letters in common with "date", so the distance alone would rank it
            // low. It is put in front, and the list is then cut back to two.
            if (Has(name.c_str(), "date")) nearest.insert(nearest.begin(), "TODAY");
            if (nearest.size() > 2) nearest.resize(2);
            c.Add(step, s.action, kWarning,
                  "{" + name + "} in the " + f.name + " names no system variable" +
                      (typesKeys ? " or key" : "") + ", so it stays in the text as written" +
                      Suggestion(nearest, "{", "}"));
        }
        for (const char* p = strchr(v, '%'); p; p = strchr(p + 1, '%')) {
            // Steps over the second sign of "%%", so that it is not taken for the start of a name.
            if (p[1] == '%') {
                p++;
                continue;
            }
            // A name begins with a letter or an underscore, so the sign in "50% off" is ordinary
            // text.
            if (!(isalpha((unsigned char)p[1]) || p[1] == '_')) continue;
            // Two ends are measured. This one runs on through blanks and punctuation, up to 62
            // characters, and is used for matching; `word` below stops at the end of the
            // identifier and is used for the message.
            size_t n = 1;
            while (p[n] && p[n] != '%' && p[n] != '\\' && n <= 62) n++;
            std::string candidate = Lower(std::string(p + 1, n - 1));
            size_t word = 1;
            while (isalnum((unsigned char)p[word]) || p[word] == '_') word++;
            if (p[word] == '%') continue;  // %NAME%: an environment variable
            bool known = false;
            // It is enough that the text begins with a stored name, since nothing marks where a
            // variable ends. With "total" stored, "%total items" is known, and so is "%totals". An
            // empty name is left out because it would match everything.
            for (const std::string& v2 : facts.variables)
                if (!v2.empty() && candidate.compare(0, v2.size(), v2) == 0) known = true;
            // These beginnings are accepted without any step that stores into them.
            if (candidate.compare(0, 9, "clipboard") == 0 || candidate.compare(0, 6, "login_") == 0) known = true;
            if (facts.setsParameters && candidate.compare(0, 9, "parameter") == 0) known = true;
            if (known) continue;
            std::string name(p + 1, word - 1);
            if (!reported.insert("%" + Lower(name)).second) continue;
            std::vector<std::string> nearest = NearestNames(name, facts.variables, 2);
            c.Add(step, s.action, kWarning,
                  "%" + name + " in the " + f.name +
                      " names no variable that a step of this script stores into; unless it is set outside the "
                      "script (the command line, an earlier run) it stays in the text as written" +
                      Suggestion(nearest, "%", ""));
        }
    }
}

// The description row of an action, remembered by its exact spelling: a script repeats a few
// actions many times.
const ActionReference* ReferenceOf(const char* action) {
    // Shared by all files checked in the process. An action without a description row is
    // remembered as null, so it is not searched for again either.
    static std::vector<std::pair<std::string, const ActionReference*>> known;
    for (const auto& k : known)
        if (k.first == action) return k.second;
    known.emplace_back(action, FindActionReference(action));
    return known.back().second;
}

// Runs all checks that need one step and the collected facts. `i` is 0-based, while findings carry
// i + 1. No other step may be read while it runs, since `s` lies in the reader's scratch record.
void CheckStep(Checker& c, const ScriptFacts& facts, int i, const Step& s) {
    int step = i + 1;
    const char* action = s.action;
    // Category 0 means that the catalog does not know the action. The other checks would only add
    // findings that follow from this one, so the step ends here.
    if (s.category == 0) {
        c.Add(step, action, kError,
              "unknown action " + Quoted(action) + ": the run stops at this step" +
                  Suggestion(NearestNames(action, KnownActionNames(), 3), "\"", "\""));
        return;
    }
    // Markup of the format inside a field: a tag above it is not closed.
    for (const Field& f : FieldsOf(s)) {
        if (!strchr(f.value, '<')) continue;
        for (const char* p = strchr(f.value, '<'); p; p = strchr(p + 1, '<')) {
            if (const char* tag = FormatTagAt(p)) {
                const char* end = strchr(p, '>');
                std::string shown = end ? std::string(p, (size_t)(end - p + 1)) : std::string(p);
                c.Add(step, action, kError,
                      std::string("the ") + f.name + " field holds " + Quoted(shown) + ": its closing </" + f.name +
                          "> is missing or misspelt, so it swallowed the tags after it (write </" + f.name + ">)");
                (void)tag;
                // One finding per field is enough: the further tags in it were swallowed by the
                // same unclosed tag. The other fields are still looked at.
                break;
            }
        }
    }
    // Without a description row there is nothing to compare the option words with, so they are
    // left unchecked.
    if (const ActionReference* ref = ReferenceOf(action)) {
        // Each word of the options, trimmed, as the handlers test them.
        for (const char* p = s.options; *p;) {
            size_t n = strcspn(p, ",");
            // Remembered before trimming moves `p`, so the next word starts after the comma
            // whatever was cut from this one.
            const char* next = p[n] ? p + n + 1 : p + n;
            while (n && (*p == ' ' || *p == '\t')) p++, n--;
            while (n && (p[n - 1] == ' ' || p[n - 1] == '\t')) n--;
            // As large as the options field itself, so even a single word that fills the field
            // fits with its end mark.
            char word[sizeof(s.options)];
            memcpy(word, p, n);
            word[n] = 0;
            // Moved on before the `continue` below; otherwise an accepted or empty word would be
            // read again without end.
            p = next;
            if (!n || OptionWordIsRead(ref->options, word)) continue;
            std::vector<std::string> known = SplitList(ref->options, '|');
            std::string message = "option " + Quoted(word) + " is not one that " + action + " reads, so it is ignored";
            message += known.empty() ? std::string(" (this action reads no options)")
                                     : Suggestion(NearestNames(word, known, 2), "\"", "\"");
            c.Add(step, action, kWarning, message);
        }
    }
    for (const OptionRule& rule : kOptionRules)
        if (Is(action, rule.action) && HasAll(s.options, rule.when) && !HasAny(s.options, rule.unless))
            c.Add(step, action, rule.severity, rule.message);
    Fields fields = FieldsOf(s);
    for (const NumberField& nf : kNumberFields) {
        // A null action means that the row applies to every step.
        if (nf.action && !Is(action, nf.action)) continue;
        for (const Field& f : fields)
            if (!strcmp(f.name, nf.field) && !ReadsAsNumber(f.value, nf.thousands))
                c.Add(step, action, kError,
                      std::string("the ") + f.name + " " + Quoted(Trimmed(f.value)) +
                          " is neither a number nor a formula (write a plain number such as 10, or a formula "
                          "starting with =)");
    }
    CheckVariables(c, facts, step, s);

    Kind kind = facts.summary[(size_t)i].kind;
    // The jump checks below add findings about the flow; the flag is cleared after them, as
    // CheckCalledScript and the embedded files are not part of it.
    c.flow = true;
    if ((kind == kGoto || kind == kGosub) && !(s.run_status & 1))
        CheckJump(c, facts, step, action, s.text ? s.text : "", kind == kGoto ? "GOTO" : "GOSUB");
    // Tested apart from the step's own jump: a GOTO can also have this failure mode, and both
    // targets are then checked.
    if (Has(s.fail_mode, "JUMP") && !(s.run_status & 1))
        CheckJump(c, facts, step, action, s.fail_option, "the \"Jump to Label\" failure mode");
    c.flow = false;
    if (Is(action, "Call Script")) CheckCalledScript(c, step, s);
    for (int e = 0; e < 8; e++) {
        // The eight places are counted from 1 in the message, and an id of 0 means that the place
        // is not used.
        int id = s.embedded_ids[e];
        if (!id) continue;
        std::string tag = "<embedded_ID_" + std::to_string(e + 1) + ">" + std::to_string(id);
        // These two ids are taken by the runner's own resources, so they are refused before it is
        // asked whether the file carries them.
        if (id == kCatalogResourceId || id == kScriptResourceId) {
            c.Add(step, action, kError, tag + " names the runner's own " + (id == kCatalogResourceId ? "catalog" : "script") +
                                            ", not an embedded file");
        } else if (!c.packed) {
            c.Add(step, action, kWarning,
                  tag + " names an embedded file, which only a packed runner carries (pack the script with "
                        "pack.exe --embed FILE); run as a text script the step gets the file of whichever runner "
                        "runs it, or none");
        } else {
            char probe[2];
            // Asks for a single byte, which is enough to learn whether the resource is there; its
            // content is not used.
            if (LoadResourceData(c.fileName, id, nullptr, probe, 1) <= 0)
                c.Add(step, action, kError, tag + " names an embedded file this runner file does not carry");
        }
    }
}

// IF blocks and loops matched by counting, a Return without any GOSUB, and steps that no path
// reaches.
void CheckFlow(Checker& c, const ScriptFacts& facts, StepReader& read) {
    // Returns a copy on purpose. The warning about unreachable steps needs the names of two steps
    // in one expression, and references would both point to the scratch record of the last read.
    auto actionOf = [&read](int i) { return std::string(read(i).action); };
    c.flow = true;
    // Used as stacks of 0-based steps that are still open. IFs and loops are counted apart from
    // each other, so the order in which a loop and an IF close is not compared.
    std::vector<int> ifs, loops;
    for (int i = 0; i < facts.stepCount; i++) {
        const StepSummary& s = facts.summary[(size_t)i];
        if (s.skipped) continue;
        int step = i + 1;
        // Leaving the name out saves decoding the step again; CheckScriptFile adds it.
        const char* action = nullptr;  // named with the others at the end
        switch (s.kind) {
        // Only a block IF opens an entry. ELSE IF and ELSE need one but leave it open, so IF, ELSE
        // IF, ELSE, END IF is one entry opened and one closed. Quick checks fall to the default.
        case kIf: ifs.push_back(i); break;
        case kElseIf:
            if (ifs.empty()) c.Add(step, action, kError, "ELSE IF without an IF block above it (an IF step without \"Quick\" opens one)");
            break;
        case kElse:
            if (ifs.empty()) c.Add(step, action, kError, "ELSE without an IF block above it: delete it or add the IF it belongs to");
            break;
        case kEndIf:
            if (ifs.empty()) c.Add(step, action, kError, "END IF without an IF block above it: delete it or add the IF it closes");
            else ifs.pop_back();
            break;
        case kLoopStart: loops.push_back(i); break;
        case kNextLoop:
            if (loops.empty()) c.Add(step, action, kError, "NEXT LOOP without a loop start above it: delete it or add the loop's start");
            else loops.pop_back();
            break;
        case kBreak:
            if (loops.empty()) c.Add(step, action, kError, "Break out of Loop outside any loop: there is no loop to leave");
            break;
        case kReturn:
            // One GOSUB anywhere in the script is enough to keep this quiet; whether it leads to
            // this Return is not traced.
            if (!facts.hasGosub)
                c.Add(step, action, kError,
                      "Return from GOSUB, but no GOSUB Label step calls a subroutine: the step always fails with "
                      "\"No matching GOSUB found\"");
            break;
        default: break;
        }
    }
    // What is left on the stacks was opened and never closed. The finding is placed at the opening
    // step, as there is no closing one to point to.
    for (int i : ifs)
        c.Add(i + 1, actionOf(i).c_str(), kError,
              "IF without END IF: when the condition is false the run finds no ELSE or END IF and ends here "
              "(add END IF after the steps it controls, or the option \"Quick\" for a check without a block)");
    for (int i : loops)
        c.Add(i + 1, actionOf(i).c_str(), kError,
              "loop without NEXT LOOP: its steps run once and never repeat (add NEXT LOOP after the loop's steps)");

    // Unreachable steps: after an Exit, a Return or a GOTO that cannot fail onward, up to the next
    // step something can jump to.
    int deadAfter = -1;
    // Limits the warning to the first step of an unreachable stretch. With a GOTO at step 3 and a
    // Label at step 6, step 4 is reported, step 5 is not, and step 6 ends the stretch.
    bool reported = false;
    Kind previous = kOther;
    for (int i = 0; i < facts.stepCount; i++) {
        const StepSummary& s = facts.summary[(size_t)i];
        if (s.skipped) continue;
        if (deadAfter >= 0) {
            // Places that can be reached without coming from the step above: labels, the branches
            // and ends of IF blocks, steps named by number, and the step after NEXT LOOP, where a
            // loop goes on once it is over or left.
            bool entry = s.kind == kLabel || s.kind == kElse || s.kind == kElseIf || s.kind == kEndIf ||
                         previous == kNextLoop || facts.stepTargets.count(i);
            if (entry) {
                deadAfter = -1;
            } else if (!reported) {
                c.Add(i + 1, actionOf(i).c_str(), kWarning,
                      "this step can never run: step " + std::to_string(deadAfter + 1) + " (" +
                          actionOf(deadAfter) + ") leaves this place and no Label comes between");
                reported = true;
            }
        }
        if (s.kind == kExit || s.kind == kReturn || (s.kind == kGoto && !s.continuesOnFailure)) {
            // A second leaving step inside an unreachable stretch does not start a new one, so the
            // stretch still gets only one warning.
            if (deadAfter < 0) reported = false;
            deadAfter = i;
        }
        previous = s.kind;
    }
    c.flow = false;
}

}  // namespace

// Returns the start line of each closed step in file order, so that entry 0 belongs to step 1.
// Either output pointer may be null. The text must end with a zero byte, since it is searched with
// string functions.
std::vector<int> StepStartLines(const char* text, std::vector<int>* innerStarts, int* stepTags) {
    // One pass over the text, doing what the loader does to its copy: comments are skipped, a
    // "<step" inside an unclosed step is blanked (it starts nothing), and a step is a "<step>"
    // that a "</step>" closes later.
    std::vector<int> lines;
    // `pending` is the start line of the step not yet closed, and 0 when there is none; lines
    // count from 1, so 0 cannot be a real line.
    int line = 1, tags = 0, pending = 0;
    bool open = false;
    const char* counted = text;
    // Counts on from the last position asked for, so the whole text is counted at most once. The
    // positions must therefore come in ascending order, as they do in the loop below.
    auto lineAt = [&](const char* at) {
        for (const char* nl; (nl = (const char*)memchr(counted, '\n', (size_t)(at - counted))) != nullptr; counted = nl + 1)
            line++;
        counted = at;
        return line;
    };
    for (const char* p = strchr(text, '<'); p; p = strchr(p + 1, '<')) {
        if (p[1] == '!' && p[2] == '-' && p[3] == '-') {
            const char* end = strstr(p + 4, "-->");
            // A comment that is not closed hides the rest of the text, so nothing after it counts.
            if (!end) break;
            // Stands on the last character of the comment's end, and the search goes on with the
            // character after it.
            p = end + 2;
            continue;
        }
        if (EqualNoCase(p, "<step", 5)) {
            // Counts inner tags as well as proper ones but none inside comments. CheckScriptFile
            // uses the number to tell a file without steps from one with too many.
            tags++;
            if (open) {
                if (innerStarts) innerStarts->push_back(lineAt(p));
                continue;
            }
            open = true;
            // A tag with anything else after the word still opens a step for the nesting test, but
            // gets no line of its own.
            if (p[5] == '>' && !pending) pending = lineAt(p);
        } else if (EqualNoCase(p, "</step", 6)) {
            open = false;
            if (p[6] == '>' && pending) {
                lines.push_back(pending);
                pending = 0;
            }
        }
    }
    if (stepTags) *stepTags = tags;
    return lines;
}

// Ranks by the number of letters to insert, delete or replace, without case. It returns at most
// `count` names in the spelling of the candidates, and none when nothing is near enough.
std::vector<std::string> NearestNames(const std::string& word, const std::vector<std::string>& candidates, int count) {
    std::string w = Lower(word);
    std::vector<std::pair<size_t, std::string>> scored;
    // Two rows of the distance table suffice, as each row depends only on the one before it.
    std::vector<size_t> row(w.size() + 1), next(w.size() + 1);
    std::set<std::string> seen;
    for (const std::string& candidate : candidates) {
        std::string c = Lower(candidate);
        if (c.empty() || !seen.insert(c).second) continue;
        // The first row: from nothing to the first j letters of the word takes j insertions.
        for (size_t j = 0; j <= w.size(); j++) row[j] = j;
        for (size_t i = 1; i <= c.size(); i++) {
            next[0] = i;
            for (size_t j = 1; j <= w.size(); j++)
                next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (c[i - 1] == w[j - 1] ? 0 : 1)});
            // After the swap `row` is the finished line, so the last entry of `row` is the full
            // distance when the loop ends.
            row.swap(next);
        }
        size_t distance = row[w.size()];
        // Two changes are always allowed, and longer names get a third of the shorter length: with
        // 12 and 15 letters the limit is 4.
        size_t limit = std::max<size_t>(2, std::min(w.size(), c.size()) / 3);
        // A word of at least four letters also matches when one name contains the other, however
        // much longer it is.
        bool contains = w.size() >= 4 && (c.find(w) != std::string::npos || w.find(c) != std::string::npos);
        // A contained name is scored no worse than the limit, or its extra letters would push it
        // to the back. "count" and "loopcount" differ by 4, the limit is 2, so the score is 2.
        if (distance <= limit || contains) scored.emplace_back(contains ? std::min(distance, limit) : distance, candidate);
    }
    // Nearest first; of equally near names the one closest in length.
    std::stable_sort(scored.begin(), scored.end(), [&w](const auto& a, const auto& b) {
        // The sizes are unsigned, so the smaller is taken from the larger to avoid wrapping round.
        auto gap = [&w](const std::string& s) { return s.size() > w.size() ? s.size() - w.size() : w.size() - s.size(); };
        return a.first != b.first ? a.first < b.first : gap(a.second) < gap(b.second);
    });
    std::vector<std::string> names;
    for (const auto& s : scored) {
        if ((int)names.size() >= count) break;
        names.push_back(s.second);
    }
    return names;
}

// Gives, for example, "a.txt:12: error: step 3 (Type): message". A finding about the whole file
// has step 0 and leaves the step part out; an unknown line is shown as 0.
std::string FormatFinding(const char* fileName, const Finding& f) {
    std::string line = std::string(fileName) + ":" + std::to_string(f.line) + ": " +
                       (f.severity == kError ? "error" : "warning") + ": ";
    if (f.step > 0) line += "step " + std::to_string(f.step) + " (" + f.action + "): ";
    return line + f.message;
}

// The result says only whether the script could be examined. Errors in the script itself do not
// change it, so a caller must look at the findings as well as at kCheckClean.
int CheckScriptFile(const char* fileName, std::vector<Finding>& findings) {
    Checker c{fileName, findings};
    // Where this file's findings begin; the sort at the end starts here and leaves earlier ones in
    // place.
    size_t first = findings.size();
    int size = 0;
    char* text = ReadScriptBuffer(fileName, &size);
    if (!text) {
        c.Add(0, nullptr, kError, "cannot read the file: " + std::string(GetFileAttributesA(fileName) == INVALID_FILE_ATTRIBUTES
                                                                            ? "it does not exist"
                                                                            : "it is not readable"));
        return kCheckUnreadable;
    }
    if (size == 0) {
        // The text is freed here because it is never handed to the loader on this path.
        FreeBuffer(text);
        c.Add(0, nullptr, kError, "The file is empty: a script needs at least one <step> to run");
        return kCheckClean;
    }
    // "MZ" is how a Windows executable begins, so the file is taken as a packed runner and not as
    // script text.
    c.packed = size >= 2 && text[0] == 'M' && text[1] == 'Z';
    std::vector<int> inner;
    int tags = 0;
    // Must come before the load, which takes the text over and frees it.
    if (!c.packed) c.lines = StepStartLines(text, &inner, &tags);

    std::vector<std::string> messages;
    gLoaderMessages = &messages;
    SetLoaderMessageSink(CollectLoaderMessage);
    FreeSlot(kCheckSlot);
    int loaded = LoadScriptBuffer(fileName, text, size, kCheckSlot);  // frees the text
    // The messages are collected in a local list, so the sink and the pointer are taken back as
    // soon as the load is over.
    SetLoaderMessageSink(nullptr);
    gLoaderMessages = nullptr;

    int status = kCheckClean;
    for (const std::string& m : messages) {
        int number = 0;
        if (sscanf(m.c_str(), "Empty <action> tag in step #%d", &number) == 1) {
            // Fills up with 0 for unknown lines when the loader counts more steps than were found
            // in the text.
            if (number >= 1 && number > (int)c.lines.size()) c.lines.resize((size_t)number, 0);
            c.Add(number, "empty", kError,
                  "the step has no action (" + m + "): the loader drops it and every step after it; write the "
                  "action's name in <action>");
        } else if (loaded == 0 && (m.find("does not appear to contain") == std::string::npos)) {
            // A message with nothing loaded means that the rest cannot be checked, which the
            // status reports. The "does not appear to contain" message goes to the branch below: a
            // finding about a file that was read, with the status unchanged.
            c.Add(0, nullptr, kError, m);
            status = kCheckUnreadable;
        } else {
            c.Add(0, nullptr, kError, m);
        }
    }
    // The loader accepted the file, produced no steps and said nothing. The reasons are tried one
    // after the other, and the last one is what remains when there are step tags but not too many
    // of them.
    if (loaded > 0 && gSlots[kCheckSlot].stepCount == 0 && messages.empty()) {
        if (c.packed)
            c.Add(0, nullptr, kError, "the packed script holds no steps to run");
        else if (tags == 0)
            c.Add(0, nullptr, kError, "the file holds no <step> element, so there is nothing to run");
        else if (tags > kMaxSteps)
            c.Add(0, nullptr, kError,
                  "the script has " + std::to_string(tags) + " steps, more than the " + std::to_string(kMaxSteps) +
                      " a script may hold: the loader loads none of them (split it and use Call Script)");
        else
            c.Add(0, nullptr, kError, "no step of the file has an <action> tag, so the loader loads none of them");
    }
    for (int line : inner) {
        int before = 0;
        for (size_t k = 0; k < c.lines.size(); k++)
            if (c.lines[k] && c.lines[k] <= line) before = (int)k + 1;
        Finding f;
        // Built by hand and not through Add, which would give the line of the step around it
        // instead of the line of the inner tag.
        f.line = line;
        f.step = before;
        f.severity = kError;
        f.message = "a <step> begins here before the step above is closed with </step>: the loader reads this "
                    "step's tags into the step above and loses this step (close the step above with </step>)";
        findings.push_back(f);
    }

    int count = gSlots[kCheckSlot].stepCount;
    if (count > 0) {
        StepReader read(kCheckSlot);
        ScriptFacts facts;
        // The facts must be complete before the first CheckStep, which looks up labels, variables
        // and summaries of steps further down.
        CollectFacts(read, facts);
        for (int i = 0; i < count; i++) CheckStep(c, facts, i, read(i));
        CheckFlow(c, facts, read);
        // Supplies the names that CheckFlow and the inner tags left out. A step number can exceed
        // the loaded count when the loader dropped steps, hence the range test before the read.
        for (Finding& f : findings)
            if (f.step >= 1 && f.step <= count && f.action.empty()) f.action = read(f.step - 1).action;
    }
    // Puts findings about the whole file (step 0) first and then goes step by step. The sort is
    // stable, so within a step the order of the checks is kept.
    std::stable_sort(findings.begin() + (long)first, findings.end(),
                     [](const Finding& a, const Finding& b) { return a.step < b.step; });
    FreeSlot(kCheckSlot);
    return status;
}
