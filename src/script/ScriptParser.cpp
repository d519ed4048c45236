// Parsing script text into Step records: step boundaries, tags, old action names, option and
// value rewrites, and the clean-up every loaded step gets. Pure logic: the two answers that
// need the system (loader messages, and whether an old wait step named a folder) come through
// ParserHooks.h, so that the host build (fuzzing) parses with this same code.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "script/ActionCatalog.h"
#include "script/ParserHooks.h"
#include "script/ScriptParser.h"
#include "script/ScriptText.h"
#include "text/TextToolkit.h"


namespace {

// One byte less than 32 MB, which leaves room for the terminating zero in a 32 MB block.
constexpr size_t kLongestStepText = 32u * 1024 * 1024 - 1;
constexpr size_t kLongestOptions = 258;

bool Contains(const char* text, const char* part) { return FindTextNoCase(text, part) != nullptr; }
bool Is(const char* text, const char* other) { return EqualNoCase(text, other); }
bool StartsWith(const char* text, const char* start) { return StartsWithNoCase(text, start); }

// Case-insensitive "<step"-style search over a long text, locating '<' with memchr.
char* FindTag(char* from, const char* pattern) {
    // The first pattern character is matched exactly and the others in any case, which is enough
    // for tags, as they start with '<'. The comparison stops at the text's end, because the zero
    // there matches no pattern character.
    size_t n = strlen(pattern);
    for (char* p = strchr(from, pattern[0]); p; p = strchr(p + 1, pattern[0])) {
        size_t i = 1;
        while (i < n && FoldCase(p[i]) == FoldCase(pattern[i])) i++;
        if (i == n) return p;
    }
    return nullptr;
}

// Replaces every occurrence of `from` (any case) by `to` in a fixed-size field; inserted text is
// not searched again and the result is cut to the field.
void ReplaceInField(char* field, size_t size, const char* from, const char* to) {
    // `from` must not be empty, as the loop moves on by its length. A field without it is left
    // untouched, which spares the copy for the usual step.
    if (!Contains(field, from)) return;
    char result[4096];
    // The result is built in a local buffer, so text after a match is still intact when it is
    // read. Fields larger than that buffer would be cut to 4095 characters.
    size_t limit = std::min(size, sizeof(result));
    size_t fromLength = strlen(from), toLength = strlen(to), w = 0;
    for (const char* r = field; *r && w + 1 < limit;) {
        if (EqualNoCase(r, from, fromLength)) {
            size_t n = std::min(toLength, limit - 1 - w);
            memcpy(result + w, to, n);
            w += n;
            r += fromLength;
        } else {
            result[w++] = *r++;
        }
    }
    result[w] = 0;
    CopyText(field, size, result);
}

// Appends option words, with a separating ',' when the options are not empty.
void AddOptions(char* options, size_t size, const char* words) {
    size_t n = strlen(options);
    // Writes behind the existing words with only the remaining room, so words that do not fit are
    // cut at the field's end.
    FormatText(options + n, size - n, "%s%s", n ? "," : "", words);
}

// Removes blanks, tabs, CR and LF at both ends.
void TrimBlanks(char* text) {
    TrimText(text, "", kTrimTrailingBlanks);
    TrimText(text, "", kTrimLeadingBlanks);
}

// <status>: hexadecimal digits after the first "0x", else "0X", else '\', else from the start.
int32_t ParseStatus(const char* status) {
    // The prefix is searched anywhere in the text, so words before it do no harm. Without a prefix
    // the digits are still hexadecimal: "10" gives 16.
    const char* p = strstr(status, "0x");
    if (p) {
        p += 2;
    } else if ((p = strstr(status, "0X")) != nullptr) {
        p += 2;
    } else if ((p = strchr(status, '\\')) != nullptr) {
        p += 1;
    } else {
        p = status;
    }
    uint32_t value = 0;
    for (;; p++) {
        int digit;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        else break;
        // Digits beyond eight push the first ones out at the top, so the last eight count. No
        // digit at all gives 0.
        value = value << 4 | (uint32_t)digit;
    }
    // Values from 0x80000000 up become negative: "0xFFFFFFFF" gives -1.
    return (int32_t)value;
}

// ---- Old action names ------------------------------------------------------------------------

enum NameTest { kContains, kStarts, kIs };
// What a matching row does besides changing the name. Some of it is written into the step at once,
// the rest is noted in RenameResult, because the tags and values it concerns have not been read
// yet.
enum RenameExtra {
    kNoExtra,
    kAddOptions,     // words added to the step's options
    kSetOptions,     // options replaced (the step's own <options> are not read)
    kSetValue1,      // value1 set (the step's own <value1> is not read)
    kFileOrFolder,   // "Wait for Folder" when the step's text names a folder, else "Wait for File"
    kFromFormatCell, // values shift after loading
    kFromWindowCapture,
};

// `words` is used by the rows that add or set options or set value1, and is null in the others.
// `newName` is null only for kFileOrFolder, where the step's text decides the name.
struct Rename {
    NameTest test;
    const char* oldName;
    const char* newName;
    RenameExtra extra;
    const char* words;
};

// In this order: later rows see the results of earlier ones, which makes the chains
// "Get Sub Text" -> "Extract Sub Data" -> "Get Sub String" and "Win32 API" -> "WinAPI" ->
// "Windows API".
const Rename kRenames[] = {
    {kContains, "Press Button/Control", "Child Control Action", kAddOptions, "Press"},
    {kContains, "Custom Message Box", "Custom Message", kNoExtra, nullptr},
    {kContains, "Math Calculation", "Math Functions", kNoExtra, nullptr},
    {kContains, "Send Email: \"mailto\"", "Send Email: mailto", kNoExtra, nullptr},
    {kContains, "Exit Morvane", "Exit Zavik Studio", kNoExtra, nullptr},
    {kContains, "Wait for Window to Appear", "Wait for Window", kSetValue1, "Open"},
    {kContains, "Wait for Window to Disappear", "Wait for Window", kSetValue1, "Close"},
    {kContains, "Wait for Mouse Click", "Wait for Mouse", kSetOptions, "Click"},
    {kContains, "Wait for Mouse Movement", "Wait for Mouse", kSetOptions, "Move"},
    {kContains, "Wait for Image to Appear", "Wait for Image", kNoExtra, nullptr},
    {kContains, "Activate Window", "Use Window", kNoExtra, nullptr},
    {kContains, "Wait for File/Folder", nullptr, kFileOrFolder, nullptr},
    {kContains, "IF String", "IF Text", kNoExtra, nullptr},
    {kContains, "Clock Ticks to String", "Clock Ticks to Text", kNoExtra, nullptr},
    {kContains, "Left String", "Left Text String", kNoExtra, nullptr},
    {kContains, "Right String", "Right Text String", kNoExtra, nullptr},
    {kContains, "Mid String", "Mid Text String", kNoExtra, nullptr},
    {kStarts, "IF Process", "IF Process is Running", kNoExtra, nullptr},
    {kStarts, "Save Web Page Text", "Get Web Page Text", kNoExtra, nullptr},
    {kIs, "Control Panel: System", "Control Panel", kNoExtra, nullptr},
    {kIs, "Create/Set Variable", "Set Variable", kNoExtra, nullptr},
    {kIs, "Uppercase", "Change Case", kAddOptions, "Upper"},
    {kIs, "Lowercase", "Change Case", kAddOptions, "Lower"},
    {kIs, "Buffered Virtual Keys", "Type", kAddOptions, "Event Messages"},
    {kIs, "Left Button Click", "Mouse Click", kAddOptions, "Left,Down+Up"},
    {kIs, "Right Button Click", "Mouse Click", kAddOptions, "Right,Down+Up"},
    {kIs, "Left Button Double-Click", "Mouse Click", kAddOptions, "Left,Double-Click"},
    {kIs, "Left Button Down + Hold", "Mouse Click", kAddOptions, "Left,Down"},
    {kIs, "Left Button Up", "Mouse Click", kAddOptions, "Left,Up"},
    {kIs, "Mouse Wheel Up", "Mouse Click", kAddOptions, "Wheel Scroll,Up"},
    {kIs, "Mouse Wheel Down", "Mouse Click", kAddOptions, "Wheel Scroll,Down"},
    {kIs, "Move Relative", "Move", kNoExtra, nullptr},
    {kIs, "IF Pixel Color", "IF Pixel Equals", kNoExtra, nullptr},
    {kIs, "Divide File", "Split File", kNoExtra, nullptr},
    {kIs, "Win32 API", "WinAPI", kNoExtra, nullptr},
    {kIs, "WinAPI", "Windows API", kNoExtra, nullptr},
    {kIs, "Post WM_COMMAND", "Send Command", kNoExtra, nullptr},
    {kIs, "Choose from a List", "Select from List", kNoExtra, nullptr},
    {kIs, "Choose a File", "Select File", kNoExtra, nullptr},
    {kIs, "Choose a Folder", "Select Folder", kNoExtra, nullptr},
    {kIs, "Choose a Drive", "Select Drive", kNoExtra, nullptr},
    {kIs, "Choose Date", "Select Date", kNoExtra, nullptr},
    {kIs, "Get Sub Text", "Extract Sub Data", kNoExtra, nullptr},
    {kIs, "Sort", "Sort Data", kNoExtra, nullptr},
    {kIs, "Binary Function", "Binary Data", kNoExtra, nullptr},
    {kIs, "Video Display Mode", "Change Display Settings", kNoExtra, nullptr},
    {kIs, "Format Cell", "Set Cell Format", kFromFormatCell, nullptr},
    {kIs, "Extract Sub Data", "Get Sub String", kNoExtra, nullptr},
    {kIs, "Count Sub String", "Count Items", kNoExtra, nullptr},
    {kIs, "Sort Text", "Sort", kNoExtra, nullptr},
    {kIs, "Mid Text String", "Mid String", kNoExtra, nullptr},
    {kIs, "Sort Data", "Sort", kNoExtra, nullptr},
    {kIs, "Replace Text", "Replace", kNoExtra, nullptr},
    {kIs, "Replace String", "Replace", kNoExtra, nullptr},
    {kIs, "Insert Text", "Insert", kNoExtra, nullptr},
    {kIs, "Insert String", "Insert", kNoExtra, nullptr},
    {kIs, "Find String", "Find", kNoExtra, nullptr},
    {kIs, "Count String", "Count Items", kNoExtra, nullptr},
    {kIs, "Window Image Capture", "Image Capture", kFromWindowCapture, nullptr},
    {kIs, "Screen Image Capture", "Image Capture", kNoExtra, nullptr},
    {kIs, "IF Connected to Internet", "IF Internet", kAddOptions, "Connected"},
};

// What the renames leave for the tag reading and the rewrites.
struct RenameResult {
    // Words collected over all matching rows. They are added after the step's own <options> have
    // been read, so they stand behind them.
    char addOptions[kLongestOptions + 2] = "";
    // Tells ReadStepTags to leave the options alone, including the words collected above.
    bool optionsSet = false;
    bool fromFormatCell = false;
    bool fromWindowCapture = false;
};

// Counted from the table, so a new row needs no other change here; its place in the table still
// matters.
constexpr int kRenameCount = (int)(sizeof(kRenames) / sizeof(kRenames[0]));

// Lengths of the old names: most are longer than the action they are looked for in, which then
// cannot contain them (a test that spares a search per row and step of a large script).
struct NameLengths {
    size_t of[kRenameCount];
    NameLengths() {
        for (int i = 0; i < kRenameCount; i++) of[i] = strlen(kRenames[i].oldName);
    }
};

const size_t* OldNameLengths() {
    // Built at the first call and shared by all later steps, since the table never changes.
    static const NameLengths lengths;
    return lengths.of;
}

// Runs through the whole table without stopping at a hit, so one name can be changed several
// times: "Sort" becomes "Sort Data" and, by a later row, "Sort" again. Must run before
// LookupAction, which needs the current name, and before ReadStepTags, which respects the options
// and value1 set here.
void TranslateOldName(Step& step, const char* stepText, int slot, int index, RenameResult& result) {
    const size_t* lengths = OldNameLengths();
    size_t actionLength = strlen(step.action);
    for (int r = 0; r < kRenameCount; r++) {
        const Rename& row = kRenames[r];
        // An equal length must still be tested, because an exact match has it.
        if (lengths[r] > actionLength) continue;
        bool hit = row.test == kContains ? Contains(step.action, row.oldName)
                   : row.test == kStarts ? StartsWith(step.action, row.oldName)
                                         : Is(step.action, row.oldName);
        if (!hit) continue;
        const char* newName = row.newName;
        if (row.extra == kFileOrFolder) {
            char raw[260];
            // The <text> tag is read here separately, as step.text is not filled until after the
            // renames. Only what fits into `raw` takes part in the folder test.
            GetTagValue(stepText, "<text>", raw, sizeof(raw));
            newName = StepTextNamesFolder(raw, slot, index) ? "Wait for Folder" : "Wait for File";
        }
        // The whole action is replaced, even when the old name was only part of it. The new length
        // is needed at once: the skip test of the following rows would otherwise compare with the
        // old name.
        actionLength = CopyText(step.action, sizeof(step.action), newName);
        switch (row.extra) {
        case kAddOptions:
            AddOptions(result.addOptions, sizeof(result.addOptions), row.words);
            break;
        case kSetOptions:
            // Filled before the tags are read; together with the flag this keeps the step's own
            // <options> from replacing the word.
            CopyText(step.options, sizeof(step.options), row.words);
            result.optionsSet = true;
            break;
        case kSetValue1:
            // No flag is needed here: ReadStepTags reads <value1> only while the field is still
            // empty.
            CopyText(step.value1, sizeof(step.value1), row.words);
            break;
        case kFromFormatCell:
            result.fromFormatCell = true;
            break;
        case kFromWindowCapture:
            result.fromWindowCapture = true;
            break;
        default:
            break;
        }
    }
}

// Built-in text, number and date functions: category 12 actions that are not catalog lines.
const char* const kTextFunctions[] = {"Change Case", "Trim",     "Contains",         "Pad Text",
                                      "Find Text",   "Left Text String", "Right Text String"};
const char* const kNumberFunctions[] = {"Format Number", "Random Number", "Number to Words"};
const char* const kDateFunctions[] = {"Date Add",        "Date Difference",     "Time Add",
                                      "Time Difference", "Clock Ticks to Text", "Get Weekday"};
constexpr int kTextFunctionCount = (int)(sizeof(kTextFunctions) / sizeof(kTextFunctions[0]));
constexpr int kNumberFunctionCount = (int)(sizeof(kNumberFunctions) / sizeof(kNumberFunctions[0]));
constexpr int kDateFunctionCount = (int)(sizeof(kDateFunctions) / sizeof(kDateFunctions[0]));

// Must follow LookupAction, whose category and id it overwrites for these names. The names are
// compared whole, so old names such as "Uppercase" have to be translated to "Change Case" first.
void SetBuiltInFunction(Step& step) {
    for (const char* name : kTextFunctions)
        if (Is(step.action, name)) step.category = 12, step.ActionId = 181, step.grid_text_column = 1;
    for (const char* name : kNumberFunctions)
        if (Is(step.action, name)) step.category = 12, step.ActionId = 182, step.grid_text_column = 1;
    // Unlike the text and number functions, the date functions keep the grid_text_column that
    // LookupAction left.
    for (const char* name : kDateFunctions)
        if (Is(step.action, name)) step.category = 12, step.ActionId = 178;
}

// ---- Reading the tags of one step --------------------------------------------------------------

// A heap text field sized to its content. Step texts are only read once loaded, and a script
// of 100,000 steps would otherwise hold 800 MB of mostly empty 4 KB buffers, more than a
// 32-bit process can spare next to its step array.
char* ReadHeapText(const char* stepText, size_t length, const char* tag) {
    // The first call has no buffer and only asks for the size, the second fills a buffer of that
    // size. At least one byte is requested, so a missing tag still gives a buffer; null means that
    // memory ran out, which users of step.text have to test.
    int needed = GetTagValueIn(stepText, length, tag, nullptr, -1);
    char* buffer = AllocText((size_t)(needed > 0 ? needed : 1));
    if (buffer) GetTagValueIn(stepText, length, tag, buffer, (int)BufferSize(buffer));
    return buffer;
}

// `length`: the length of `stepText`, which every tag is read from.
void ReadStepTags(Step& step, const char* stepText, size_t length, const RenameResult& renamed) {
    // A step with a "<recording" tag takes its text from there, and its <text> is not read.
    step.text = ReadHeapText(stepText, length, FindInText(stepText, length, "<recording") ? "<recording>" : "<text>");
    step.comment = ReadHeapText(stepText, length, "<comment>");
    if (!renamed.optionsSet) {
        // The fixed fields are filled only where the renames left them empty, which relies on the
        // record being zeroed before ParseStep.
        if (!step.options[0]) GetTagValueIn(stepText, length, "<options>", step.options, sizeof(step.options));
        if (renamed.addOptions[0]) AddOptions(step.options, sizeof(step.options), renamed.addOptions);
    }
    GetTagValueIn(stepText, length, "<data>", step.data, sizeof(step.data));
    GetTagValueIn(stepText, length, "<timeout>", step.timeout, sizeof(step.timeout));
    char number[260];
    GetTagValueIn(stepText, length, "<status>", number, sizeof(number));
    step.run_status = ParseStatus(number);
    // The number is the call's return value; the characters it puts into `number` are not looked
    // at. The embedded ids below work the same way.
    step.indents = GetTagValueIn(stepText, length, "<indents>", number, sizeof(number));
    GetTagValueIn(stepText, length, "<custom>", step.custom, sizeof(step.custom));
    // Most steps have neither embedded files nor values: one search each tells, instead of
    // eight searches for tags that are not there.
    static const char* const kEmbeddedTags[8] = {"<embedded_ID_1>", "<embedded_ID_2>", "<embedded_ID_3>",
                                                 "<embedded_ID_4>", "<embedded_ID_5>", "<embedded_ID_6>",
                                                 "<embedded_ID_7>", "<embedded_ID_8>"};
    static const char* const kValueTags[8] = {"<value1>", "<value2>", "<value3>", "<value4>",
                                              "<value5>", "<value6>", "<value7>", "<value8>"};
    // The search for the common start of the eight tags stands in for a search for each one. When
    // neither kind is present, the loop below does not run.
    bool anyEmbedded = FindInText(stepText, length, "<embedded_ID_") != nullptr;
    bool anyValue = FindInText(stepText, length, "<value") != nullptr;
    for (int i = 1; i <= 8 && (anyEmbedded || anyValue); i++) {
        if (anyEmbedded)
            step.embedded_ids[i - 1] = GetTagValueIn(stepText, length, kEmbeddedTags[i - 1], number, sizeof(number));
        // StepValue counts from 1, the arrays from 0. All eight values are read with value1's
        // size, so their fields must have the same size.
        char* value = StepValue(step, i);
        if (anyValue && !value[0]) GetTagValueIn(stepText, length, kValueTags[i - 1], value, sizeof(step.value1));
    }
    GetTagValueIn(stepText, length, "<output>", step.output, sizeof(step.output), "value", step.output_option);
    char image[260], log[260];
    // One call reads the tag's text and its three attributes. The last two are numbers and pass
    // through local buffers before they are converted.
    GetTagValueIn(stepText, length, "<onfail>", step.fail_mode, sizeof(step.fail_mode), "value", step.fail_option,
                  "image", image, "log", log);
    step.fail_snapshot = TextToInt(image);
    step.fail_log = TextToInt(log);
}

// ---- Rewrites after loading ---------------------------------------------------------------------

void RewriteComputerInformation(Step& step) {
    // Spreads the old combined action over the newer ones, chosen by its options. The catalog
    // lookup has already run, so category and id must be set here by hand together with the name.
    step.category = 15;
    // Not part of the chain below, so a later match can still change action and id again. The
    // options keep their "OS" wording, which RewriteOperatingSystemOptions then translates.
    if (Contains(step.options, "OS")) {
        CopyText(step.action, sizeof(step.action), "Operating System Details");
        step.ActionId = 29;
    }
    if (Contains(step.options, "Memory")) {
        CopyText(step.action, sizeof(step.action), "Memory Details");
        step.ActionId = 199;
        // The longer wordings are tested first, because "Total Memory (MB)" also contains "Total
        // Memory" and would otherwise lose its unit.
        const char* options = Contains(step.options, "Total Memory (MB)") ? "Total Memory,Megabyte (MB)"
                              : Contains(step.options, "Total Memory")    ? "Total Memory"
                              : Contains(step.options, "Free Memory (MB)") ? "Free Memory,Megabyte (MB)"
                                                                          : "Free Memory";
        CopyText(step.options, sizeof(step.options), options);
    } else if (Contains(step.options, "Monitor")) {
        CopyText(step.action, sizeof(step.action), "Video Details");
        step.ActionId = 78;
        CopyText(step.options, sizeof(step.options), "Number of Monitors");
    } else if (Contains(step.options, "Color Depth")) {
        CopyText(step.action, sizeof(step.action), "Video Details");
        step.ActionId = 78;
        CopyText(step.options, sizeof(step.options), "Color Depth");
    } else if (Contains(step.options, "Computer Name")) {
        CopyText(step.action, sizeof(step.action), "Operating System Details");
        step.ActionId = 29;
        CopyText(step.options, sizeof(step.options), "Computer Name");
    }
}

// The first row found replaces the whole options field, so other words in it are dropped. "OS
// Build Number" becomes "Build Number"; options without a listed wording stay as they are.
void RewriteOperatingSystemOptions(Step& step) {
    static const struct {
        const char* old;
        const char* now;
    } kWords[] = {
        {"OS Description", "Description"},   {"OS Major Version", "Major Version"},
        {"OS Minor Version", "Minor Version"}, {"OS Major.Minor Version", "Version"},
        {"OS Build Number", "Build Number"}, {"OS Platform ID", "Description"},
        {"OS Service Packs", "Service Packs"},
    };
    for (const auto& w : kWords) {
        if (Contains(step.options, w.old)) {
            CopyText(step.options, sizeof(step.options), w.now);
            return;
        }
    }
}

// Works on the translated action and the tags already read. The order inside matters in several
// places, as some rewrites take up the result of earlier ones. Commas left over here are removed
// later by CleanOptions.
void RewriteOptionsAndValues(Step& step, const RenameResult& renamed) {
    const size_t kOptions = sizeof(step.options);
    if (Is(step.action, "IF Text")) {
        // The new wording still contains the old one. Without the test for "Characters", an option
        // already in the new form would get "Characters from List" a second time.
        if (Contains(step.options, "Contains Any") && !Contains(step.options, "Characters"))
            ReplaceInField(step.options, kOptions, "Contains Any", "Contains Any Characters from List");
        if (Contains(step.options, "Contains Only") && !Contains(step.options, "Characters"))
            ReplaceInField(step.options, kOptions, "Contains Only", "Contains Only Characters from List");
    }
    if (Is(step.action, "Type")) {
        // Two generations of wording in sequence: "Always use ASCII codes" first becomes "Use
        // ASCII mode" and then "Simulated Keypress (ASCII)". The last three lines must therefore
        // stay behind the first ones.
        ReplaceInField(step.options, kOptions, "Normal Mode", "Let Zavik decide");
        ReplaceInField(step.options, kOptions, "Always use ASCII codes", "Use ASCII mode");
        ReplaceInField(step.options, kOptions, "Always use ANSI codes", "Use ANSI mode");
        ReplaceInField(step.options, kOptions, "Never use any codes", "Use OEM (7-bit) mode");
        ReplaceInField(step.options, kOptions, "Use ASCII mode", "Simulated Keypress (ASCII)");
        ReplaceInField(step.options, kOptions, "Use ANSI mode", "Simulated Keypress (ANSI)");
        ReplaceInField(step.options, kOptions, "Use OEM (7-bit) mode", "Simulated Keypress (OEM 7-bit)");
    }
    // The snap setting moves from value1 to the options. The form with a comma is removed first,
    // so that "A,Snap to Position" leaves "A" and not "A,".
    if (Contains(step.value1, "Snap")) {
        ReplaceInField(step.value1, sizeof(step.value1), ",Snap to Position", "");
        ReplaceInField(step.value1, sizeof(step.value1), "Snap to Position", "");
        AddOptions(step.options, kOptions, "Snap to Position");
    }
    if (Contains(step.action, "Wait for Window")) {
        // "Disappear" has to go first: it contains "appear", and the search ignores case, so the
        // other order would turn it into "DisOpen".
        ReplaceInField(step.value1, sizeof(step.value1), "Disappear", "Close");
        ReplaceInField(step.value1, sizeof(step.value1), "Appear", "Open");
    }
    if (Contains(step.action, "Execute SQL Query")) ReplaceInField(step.options, kOptions, "ColumnsNames", "ColumnNames");
    if (Is(step.action, "Chop")) {
        ReplaceInField(step.options, kOptions, "Chop Everything After", "Chop After and Including");
        ReplaceInField(step.options, kOptions, "Chop Everything Before", "Chop Before");
    }
    // The blank belongs to the test: the word must be followed by something else in the action
    // name.
    if (Contains(step.action, "BASIC ")) step.category = 16;
    if (Is(step.action, "Move to Image") || Is(step.action, "Click on Image") || Is(step.action, "Wait for Image") ||
        Is(step.action, "IF Image is Visible") || Contains(step.options, "Image (Graphic)")) {
        // "Slow Pixel Scan" contains "Slow" itself, so an option in the new form must be left out
        // or it would grow to "Slow Pixel Scan Pixel Scan".
        if (Contains(step.options, "Slow") && !Contains(step.options, "Slow Pixel Scan"))
            ReplaceInField(step.options, kOptions, "Slow", "Slow Pixel Scan");
    }
    if (Is(step.action, "Zavik Setting Change")) {
        // Compared exactly, in capitals and as the whole field, so "Off (0)" and "On (1)" pass
        // unchanged.
        if (strcmp(step.options, "OFF") == 0) CopyText(step.options, kOptions, "Off (0)");
        else if (strcmp(step.options, "ON") == 0) CopyText(step.options, kOptions, "On (1)");
    }
    // Must come before the next line, which finishes the steps this call turns into "Operating
    // System Details": "OS Platform ID" ends as "Description" only through both.
    if (Is(step.action, "Get Computer Information")) RewriteComputerInformation(step);
    if (Is(step.action, "Operating System Details") && Contains(step.options, "OS")) RewriteOperatingSystemOptions(step);
    if (Is(step.action, "Get Cell")) {
        ReplaceInField(step.options, kOptions, "Get Data", "");
        // Asking for the format is an action of its own now. Only name, id and option change; the
        // other catalog values remain those of "Get Cell".
        if (Contains(step.options, "Get Formatting")) {
            CopyText(step.action, sizeof(step.action), "Get Cell Format");
            step.ActionId = 215;
            ReplaceInField(step.options, kOptions, "Get Formatting", "Data Format");
        }
    }
    if (renamed.fromFormatCell) {
        ReplaceInField(step.value3, sizeof(step.value3), "Cell Formatting", "Data Format");
        // The format name moves to the options and value4 moves down. With value3 "Cell
        // Formatting" and value4 "0.00", the options become "Data Format", value3 "0.00" and
        // value4 empty. value3 must be copied out before it is overwritten.
        CopyText(step.options, kOptions, step.value3);
        CopyText(step.value3, sizeof(step.value3), step.value4);
        step.value4[0] = 0;
    }
    if (Is(step.action, "Image Capture")) {
        // The new name no longer tells a window capture from a screen capture, so the flag from
        // the renames supplies the option.
        if (renamed.fromWindowCapture) CopyText(step.options, kOptions, "Window");
        // A capture that names its target in the text gets it as a file destination, unless the
        // step already has an output option. The text is emptied afterwards, so the name is kept
        // in one place only.
        if (step.text && step.text[0] && !step.output_option[0]) {
            CopyText(step.output_option, kLongestOptions + 1, step.text);
            CopyText(step.output, sizeof(step.output), "File");
            step.text[0] = 0;
        }
    }
    if (Contains(step.options, "Full Tag Source")) ReplaceInField(step.options, kOptions, "Full Tag Source", "Raw Inner Tag");
}

// "{step_actionN}" -> "{step[N].action}", N read from the up to three characters that follow.
// Returns the rewritten text in a new buffer of at least `minimumSize` bytes, or null when the
// text holds no such reference.
char* RewriteLegacyReferences(const char* text, size_t minimumSize) {
    static const char kOld[] = "{step_action";
    const size_t oldLength = sizeof(kOld) - 1;
    // The search respects case. Returning null for the usual text without a reference lets the
    // caller keep its buffer.
    if (!text || !strstr(text, kOld)) return nullptr;
    // Each reference is at least 13 characters and grows by at most 15 ("{step[-999].action}").
    size_t length = strlen(text);
    // Twice the length plus 64 covers the growth: a text of 100 characters gets at least 264
    // bytes. `minimumSize` keeps the new buffer from being smaller than the one it replaces.
    size_t size = std::max(minimumSize, length + length + 64);
    char* out = ResizeBuffer(nullptr, size);
    if (!out) return nullptr;
    size_t w = 0;
    const char* r = text;
    while (*r) {
        const char* hit = strstr(r, kOld);
        const char* close = hit ? strchr(hit + oldLength, '}') : nullptr;
        // Without another reference, or with one that is never closed, the rest is copied
        // unchanged and the loop ends.
        if (!hit || !close) {
            CopyText(out + w, size - w, r);
            w += strlen(r);
            break;
        }
        memcpy(out + w, r, (size_t)(hit - r));
        w += (size_t)(hit - r);
        // The fourth byte stays zero, as strncpy adds no terminator when it copies three
        // characters. With a short number the three may include the '}' or text behind it.
        char digits[4] = {};
        strncpy(digits, hit + oldLength, 3);
        w += FormatText(out + w, size - w, "{step[%d].action}", TextToInt(digits));
        // Continues behind the '}', so whatever stood between the third character and the '}' is
        // dropped: "{step_action12}" becomes "{step[12].action}".
        r = close + 1;
    }
    out[w] = 0;
    return out;
}

// Options clean-up: one leading and one trailing ',' removed, ",," and double blanks collapsed,
// cut to 258 characters.
void CleanOptions(char* options) {
    // For example ",Left,,Down  Up," becomes "Left,Down Up". Run after the rewrites, because they
    // leave such gaps when they remove words.
    size_t n = strlen(options);
    // Moves n bytes, which are the remaining n - 1 characters and the zero; n is lowered only
    // afterwards.
    if (n && options[0] == ',') memmove(options, options + 1, n--);
    if (n && options[n - 1] == ',') options[--n] = 0;
    char* w = options;
    for (const char* r = options; *r; r++) {
        // Compares with the last character written, not the last one read, so a run of three or
        // more also shrinks to one.
        if (w > options && ((*r == ',' && w[-1] == ',') || (*r == ' ' && w[-1] == ' '))) continue;
        *w++ = *r;
    }
    *w = 0;
    if (strlen(options) > kLongestOptions) options[kLongestOptions] = 0;
}

// Looks for parts of names, so "Left Text" also covers "Left Text String". These functions are not
// catalog lines, and the lookup alone cannot be relied on to mark them as saving output.
bool ForcesSavesOutput(const char* action) {
    static const char* const kWords[] = {"Trim",          "Pad",           "Change Case",     "Find Text",
                                         "Left Text",     "Right Text",    "Date Add",        "Date Difference",
                                         "Time Add",      "Time Difference", "Clock Ticks",   "Get Weekday",
                                         "Format Number", "Random Number", "Number to Words"};
    // Lengths computed once: a word longer than the action cannot be in it, which saves most
    // searches.
    static const struct WordLengths {
        size_t of[sizeof(kWords) / sizeof(kWords[0])];
        WordLengths() {
            for (size_t i = 0; i < sizeof(kWords) / sizeof(kWords[0]); i++) of[i] = strlen(kWords[i]);
        }
    } lengths;
    size_t actionLength = strlen(action);
    for (size_t i = 0; i < sizeof(kWords) / sizeof(kWords[0]); i++)
        if (lengths.of[i] <= actionLength && Contains(action, kWords[i])) return true;
    return false;
}

// The pointers are cleared, so the record holds no reference to freed memory.
void FreeStepTexts(Step& step) {
    FreeBuffer(step.text);
    FreeBuffer(step.comment);
    step.text = step.comment = nullptr;
}

// Fills one record from the text of one step. Returns false for an empty action.
bool ParseStep(Step& step, const char* stepText, int slot, int index) {
    // The length is measured once and passed on to the tag reads. It ends at this step because the
    // caller has put a zero behind the step's text.
    const size_t length = strlen(stepText);
    GetTagValueIn(stepText, length, "<action>", step.action, sizeof(step.action));
    TrimBlanks(step.action);
    // Leaves before any text is allocated, so the zeroed record still has null text pointers.
    if (!step.action[0]) return false;
    RenameResult renamed;
    // The order of the next calls is fixed: names are translated, then looked up, then the
    // built-in functions corrected, then the tags read, and last the options and values rewritten,
    // which need both name and tags.
    TranslateOldName(step, stepText, slot, index, renamed);
    LookupAction(step.action, &step.category, &step.ActionId, &step.grid_text_column, &step.saves_output,
                 &step.can_fail);
    SetBuiltInFunction(step);
    ReadStepTags(step, stepText, length, renamed);
    RewriteOptionsAndValues(step, renamed);
    // The old capacity is passed as the minimum. On null the text stays as it is, which covers
    // both no reference and no memory.
    if (char* text = RewriteLegacyReferences(step.text, step.text ? BufferSize(step.text) : 0)) {
        FreeBuffer(step.text);
        step.text = text;
    }
    // fail_option is a fixed field, so the longer text is copied back, cut to fit, and the buffer
    // freed here.
    if (char* option = RewriteLegacyReferences(step.fail_option, 0)) {
        CopyText(step.fail_option, sizeof(step.fail_option), option);
        FreeBuffer(option);
    }
    // Tested after the rewrites, since they can still change the action's name.
    if (ForcesSavesOutput(step.action)) step.saves_output = 1;
    CleanOptions(step.options);
    return true;
}

// Blanks every "<step" that comes after an unclosed "<step" (a nested or broken step start).
void BlankInnerStepTags(char* text) {
    // "<step>A<step>B</step>" becomes "<step>A     >B</step>" and so is read as one step. Blanks
    // of the same length keep every other position. Without this, CountStepTags would count starts
    // that the parse loop passes over.
    bool open = false;
    for (char* p = strchr(text, '<'); p; p = strchr(p + 1, '<')) {
        if (EqualNoCase(p, "<step", 5)) {
            if (open) memset(p, ' ', 5);
            open = true;
        } else if (EqualNoCase(p, "</step", 6)) {
            open = false;
        }
    }
}

int CountStepTags(const char* text, int limit) {
    int count = 0;
    // Stops once the count is above `limit`, so a far too large text is not searched to its end.
    // The result then is limit + 1, enough for the caller to refuse it.
    for (const char* p = strchr(text, '<'); p && count <= limit; p = strchr(p + 1, '<'))
        if (EqualNoCase(p, "<step", 5)) count++;
    return count;
}

}  // namespace

// The names the loader renames and the built-in functions, for readers of the format (the
// script checker and the schema).
const char* OldActionName(int index) {
    // Callers can go through the names by counting up from 0 until null comes back. A name may
    // occur here that is also the current name of an action, such as "Sort".
    constexpr int count = (int)(sizeof(kRenames) / sizeof(kRenames[0]));
    return index >= 0 && index < count ? kRenames[index].oldName : nullptr;
}

// Joins the three lists into one run of numbers: 0 to 6 are text, 7 to 9 number and 10 to 15 date
// functions. Index 8 becomes 8 - 7 = 1, "Random Number"; index 16 gives null.
const char* BuiltInFunctionName(int index) {
    if (index < 0) return nullptr;
    if (index < kTextFunctionCount) return kTextFunctions[index];
    index -= kTextFunctionCount;
    if (index < kNumberFunctionCount) return kNumberFunctions[index];
    index -= kNumberFunctionCount;
    return index < kDateFunctionCount ? kDateFunctions[index] : nullptr;
}

// Returns how many steps were added, 0 when none were. New steps are first appended and only at
// the end moved to `insertAt`, so until then the existing steps keep their places.
int ParseScriptText(const char* text, int slot, int insertAt) {
    if (!text || slot < 0 || slot >= kSlotCount) return 0;
    ScriptSlot& target = gSlots[slot];
    size_t length = strlen(text);
    // Parsing needs its own copy, as comments and inner tags are blanked and each step is cut with
    // a zero in place. The caller's text stays unchanged.
    char* work = ResizeBuffer(nullptr, length + 4096);
    if (!work) return 0;
    memcpy(work, text, length);
    // Comments go first, so that step tags inside them are neither counted nor treated as nested.
    StripComments(work);
    BlankInnerStepTags(work);

    // The limit applies to the steps of this text alone. The count covers every "<step" start, so
    // it can be higher than the number of steps finally parsed.
    int count = CountStepTags(work, kMaxSteps);
    if (count < 1 || count > kMaxSteps || !FindTextNoCase(work, "<action")) {
        FreeBuffer(work);
        return 0;
    }
    int oldCount = target.stepCount;
    // The slot's count and its table must agree, because the new steps are numbered and placed
    // from oldCount on. A table with adopted steps is refused as well.
    if (oldCount < 0 || target.steps.Adopted() || target.steps.Count() != oldCount) {
        ShowLoaderMessage("Zavik Error", "Internal Memory Error (step count)");
        FreeBuffer(work);
        return 0;
    }
    // Each step is parsed into one scratch record and kept packed (see StepTable).
    Step* scratch = (Step*)malloc(sizeof(Step));
    // Space for all counted steps is reserved before the first is parsed, so a lack of memory
    // shows up while the slot's steps are still untouched.
    if (!scratch || !target.steps.Reserve(oldCount + count)) {
        free(scratch);
        ShowLoaderMessage("Zavik Error", "Internal Memory Error");
        FreeBuffer(work);
        return 0;
    }

    int parsed = 0;
    char* cursor = work;
    // Ends early when no complete <step>...</step> pair is left. Steps parsed up to then are kept.
    while (parsed < count) {
        char* start = FindTag(cursor, "<step>");
        if (!start) break;
        // Searches from behind the 6 characters of "<step>"; the 7 added below are the length of
        // "</step>".
        char* close = FindTag(start + 6, "</step>");
        if (!close) break;
        char* end = close + 7;
        // The step's text is handed to the tag reader in place, cut at its end (32 MB at most).
        if ((size_t)(end - start) > kLongestStepText) end = start + kLongestStepText;
        // The character must be put back before the next search, or the text would end here for
        // the rest of the loop. It is restored for a failed step too.
        char saved = *end;
        *end = 0;
        // Later code depends on the zeros: empty fields mean that no rename has set them, and null
        // text pointers mean that nothing has to be freed.
        memset(scratch, 0, sizeof(*scratch));
        bool ok = ParseStep(*scratch, start, slot, oldCount + parsed);
        *end = saved;
        if (!ok) {
            FreeStepTexts(*scratch);
            // Steps are numbered from 1 for the user. With 3 old steps and 2 parsed, the bad one
            // is #6 and loading stops at #5.
            int number = oldCount + parsed + 1;
            ShowLoaderMessage("Zavik Error", "Empty <action> tag in step #%d\n\nDiscontinuing file load at step #%d",
                              number, number > 1 ? number - 1 : 1);
            break;
        }
        NormaliseStep(*scratch);
        // The table must hold its own copy of the texts, since the scratch record's are freed
        // right after, whether the append worked or not.
        bool kept = target.steps.Append(*scratch);
        FreeStepTexts(*scratch);
        if (!kept) {
            ShowLoaderMessage("Zavik Error", "Internal Memory Error");
            break;
        }
        parsed++;
        // Goes on from the closing tag and not from `end`, which lies earlier when an overlong
        // step was cut.
        cursor = close + 7;
    }
    free(scratch);
    FreeBuffer(work);

    int total = oldCount + parsed;
    // With no steps at all, the space reserved above is given back. After an error the steps
    // parsed before it still count.
    if (total == 0) {
        target.steps.Free();
    } else if (insertAt >= 0 && insertAt < oldCount && parsed > 0) {
        // With 5 old steps, 2 new ones and insertAt 1, the new steps move from places 5 and 6 to 1
        // and 2, and the old 1 to 4 become 3 to 6. With -1, or a place at or behind the old end,
        // they stay last.
        target.steps.Rotate(insertAt, oldCount, total);
    }
    target.stepCount = total;
    return parsed;
}

// The clean-up every loaded step gets: a label's name, the output and failure destinations
// trimmed, and a variable destination given its '%'.
void NormaliseStep(Step& step) {
    // Only a label's text is trimmed, as it serves as a name; for other actions blanks at the ends
    // are kept.
    if (Is(step.action, "Label") && step.text) TrimBlanks(step.text);
    TrimBlanks(step.output);
    TrimBlanks(step.output_option);
    struct {
        const char* kind;
        char* option;
        size_t size;
    } pairs[] = {{step.output, step.output_option, sizeof(step.output_option)},
                 {step.fail_mode, step.fail_option, sizeof(step.fail_option)}};
    for (auto& p : pairs) {
        // The kind is matched with its capital V. An option that is empty or already starts with
        // '%' or '{' stays as it is, so a second pass changes nothing.
        if (!strstr(p.kind, "Variable") || !p.option[0] || p.option[0] == '%' || p.option[0] == '{') continue;
        char prefixed[262];
        // "%%" writes one percent sign: kind "Variable" with option "total" gives "%total". The
        // detour through a local buffer is needed because source and target are the same field.
        FormatText(prefixed, sizeof(prefixed), "%%%s", p.option);
        CopyText(p.option, p.size, prefixed);
    }
}
