// The script checker on small scripts: one script per kind of finding, a sound script that
// stays silent, line numbers of steps, and the name suggestions.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ScriptCheck.h"
#include "TestSupport.h"
#include "script/Step.h"

namespace {

// A row passes if at least one finding has this severity, this step and this piece of message.
// Further findings for the same script do not fail it.
struct Case {
    const char* name;
    std::string text;      // the whole script file
    Severity severity;
    int step;              // 1-based; 0 for the whole file
    const char* expected;  // part of the message
};

std::string Steps(const std::vector<std::string>& steps) { return ScriptText(steps); }
// The second argument goes into the step as ready XML, so fields are joined with + and a row can
// pass broken markup on purpose, such as a text tag that is not closed.
std::string S(const char* action, const std::string& more = "") { return StepXml(action, more); }

std::string ManySteps(int count) {
    std::string text = "<Zavik>\r\n";
    // A step line takes 39 characters and the outer tags 19 together, so this reservation covers
    // the text and the loop does not reallocate. The cast comes before the multiplication to keep
    // it out of int range.
    text.reserve((size_t)count * 40 + 32);
    for (int i = 0; i < count; i++) text += "<step><action>Comment</action></step>\r\n";
    return text + "</Zavik>\r\n";
}

// Writes the script into the folder and checks it from disk, as the checker takes a path and not a
// text. The status is handed out only to callers that ask for it.
std::vector<Finding> Check(const std::string& dir, const char* fileName, const std::string& text, int* status = nullptr) {
    std::string path = WriteScript(dir, fileName, text);
    std::vector<Finding> findings;
    int result = CheckScriptFile(path.c_str(), findings);
    if (status) *status = result;
    return findings;
}

std::string Shown(const std::vector<Finding>& findings) {
    std::string all;
    for (const Finding& f : findings) all += FormatFinding("script", f) + "\n";
    // An empty list gets words of its own, so that a failure message does not end in nothing.
    return all.empty() ? "(no findings)" : all;
}

TEST(Check, EachKindOfFindingIsReported) {
    // Many rows need a script that does have a label, just not the one asked for. "Dnoe" is close
    // enough to "Done" for a suggestion, while "Routine" is only reported as missing.
    const std::string label = S("Label", Tag("text", "Done"));
    // Step numbers count from 1 in the order of the list, and the label step counts too: the
    // script with {STEP 9} has two steps. A block that is not closed is reported at the step that
    // opens it, and a closing step without a start at itself. Findings about the file as a whole
    // carry step 0.
    const Case cases[] = {
        {"empty file", "", kError, 0, "empty"},
        {"not a script", "just some text\r\n", kError, 0, "does not appear to contain"},
        {"too many steps", ManySteps(kMaxSteps + 1), kError, 0, "more than the 100000"},
        {"no steps", "<Zavik><action>x</action></Zavik>", kError, 0, "no <step>"},
        {"empty action", Steps({S("Comment"), S("  "), S("Comment")}), kError, 2, "has no action"},
        {"unknown action", Steps({S("Use Windwo", Tag("text", "Notepad"))}), kError, 1, "\"Use Window\""},
        {"goto without label", Steps({S("GOTO Label", Tag("text", "Dnoe")), label}), kError, 1, "did you mean \"Done\""},
        {"gosub without label", Steps({S("GOSUB Label", Tag("text", "Routine")), label}), kError, 1, "no Label step"},
        {"jump failure mode", Steps({S("Delete File", Tag("text", "x.txt") + "<onfail value=\"Gone\">Jump to Label</onfail>"), label}),
         kError, 1, "\"Jump to Label\" failure mode goes to label \"Gone\""},
        {"step number beyond the script", Steps({S("GOTO Label", Tag("text", "{STEP 9}")), label}), kError, 1,
         "names step 9, but the script has 2 steps"},
        {"catalog as embedded file", Steps({S("Start", Tag("text", "a.exe") + Tag("embedded_ID_1", "9001"))}), kError, 1,
         "the runner's own catalog"},
        {"embedded file in a text script", Steps({S("Start", Tag("text", "a.exe") + Tag("embedded_ID_2", "3"))}), kWarning, 1,
         "only a packed runner carries"},
        {"called script without its label", Steps({S("Call Script", Tag("text", "called.xml") + Tag("value1", "Missing"))}),
         kError, 1, "label \"Missing\" is not in the called script"},
        {"called script missing", Steps({S("Call Script", Tag("text", "absent.xml"))}), kWarning, 1, "does not exist"},
        {"IF without END IF", Steps({S("Comment"), S("IF File Exists", Tag("text", "a.txt")), S("Comment")}), kError, 2,
         "IF without END IF"},
        {"ELSE without IF", Steps({S("ELSE"), S("Comment")}), kError, 1, "ELSE without an IF block"},
        {"END IF without IF", Steps({S("Comment"), S("END IF")}), kError, 2, "END IF without an IF block"},
        {"loop without NEXT LOOP", Steps({S("Start 'For' Loop", Tag("text", "3")), S("Comment")}), kError, 1,
         "loop without NEXT LOOP"},
        {"NEXT LOOP without loop", Steps({S("Comment"), S("NEXT LOOP")}), kError, 2, "NEXT LOOP without a loop start"},
        {"Break outside a loop", Steps({S("Break out of Loop")}), kError, 1, "outside any loop"},
        {"Return without GOSUB", Steps({label, S("Return from GOSUB")}), kError, 2, "no GOSUB Label step"},
        {"option word not read", Steps({S("Use Window", Tag("text", "Notepad") + Tag("options", "Partial Title,Frist"))}),
         kWarning, 1, "option \"Frist\" is not one that Use Window reads, so it is ignored; did you mean \"First\""},
        {"option word of an action without options", Steps({S("Delay", Tag("timeout", "1") + Tag("options", "Fast"))}),
         kWarning, 1, "reads no options"},
        {"time-out that is no number", Steps({S("Delay", Tag("timeout", "ten seconds"))}), kError, 1,
         "\"ten seconds\" is neither a number nor a formula"},
        {"file position that is no number", Steps({S("Split File", Tag("value1", "big.log") + Tag("value2", "1 MB"))}), kError, 1,
         "the value2 \"1 MB\" is neither a number"},
        {"loop end that is no number", Steps({S("Start 'For' Loop", Tag("text", "3x")), S("NEXT LOOP")}), kError, 1,
         "the text \"3x\""},
        {"unknown system variable", Steps({S("Write to Log", Tag("text", "Today is {date}"))}), kWarning, 1,
         "{date} in the text names no system variable, so it stays in the text as written; did you mean {TODAY}"},
        {"unknown key in typed text", Steps({S("Type", Tag("text", "{Entr}"))}), kWarning, 1, "names no system variable or key"},
        {"variable nobody sets", Steps({S("Set Variable", Tag("text", "x") + "<output value=\"%name\">Variable</output>"),
                                        S("Write to Log", Tag("text", "Hello %nmae"))}),
         kWarning, 2, "%nmae in the text names no variable that a step of this script stores into"},
        {"IF Text Equal without Value", Steps({S("IF Text", Tag("text", "fast") + Tag("value1", "slow") + Tag("options", "Equal")), S("END IF")}),
         kWarning, 1, "\"Equal\" without \"Value\" is not a comparison"},
        {"IF Text Equal Value without a case rule",
         Steps({S("IF Text", Tag("text", "a") + Tag("value1", "a") + Tag("options", "Equal Value")), S("END IF")}), kWarning, 1,
         "always false"},
        {"Delete INI Data without Section or Key",
         Steps({S("Delete INI Data", Tag("value1", "a.ini") + Tag("value2", "Main") + Tag("value3", "Name"))}), kError, 1,
         "needs the option \"Section\""},
        {"IF Variable without a test", Steps({S("IF Variable", Tag("text", "%x") + Tag("options", "Greater Than")), S("END IF")}),
         kWarning, 1, "needs one of the options \"Exists\""},
        {"unclosed text tag", Steps({S("Write to Log", "<text>abc<options>Single</options>"), S("Comment")}), kError, 1,
         "the text field holds \"<options>\": its closing </text> is missing"},
        {"unclosed step", "<Zavik>\r\n<step><action>Comment</action>\r\n<step><action>Delay</action></step>\r\n</Zavik>\r\n",
         kError, 1, "before the step above is closed"},
        {"step after Exit Run", Steps({S("Exit Run", Tag("text", "0")), S("Comment"), label, S("Comment")}), kWarning, 2,
         "can never run: step 1 (Exit Run)"},
        {"step after an unconditional GOTO", Steps({S("GOTO Label", Tag("text", "Done")), S("Comment"), label}), kWarning, 2,
         "can never run: step 1 (GOTO Label)"},
    };
    std::string dir = MakeTempDir("check_findings");
    // The Call Script rows name this file without a folder, so it has to lie beside case.xml
    // before the loop starts. Its only label is "Start", which makes "Missing" an error;
    // absent.xml is not created, which gives the warning.
    WriteScript(dir, "called.xml", Steps({S("Label", Tag("text", "Start")), S("Comment")}));
    for (const Case& c : cases) {
        // Puts the row's name into failure messages, since the loop reports the same source line
        // for each row.
        SCOPED_TRACE(c.name);
        std::vector<Finding> findings = Check(dir, "case.xml", c.text);
        // The message is compared by a part of it, so wording around that part can change without
        // breaking the row.
        bool found = false;
        for (const Finding& f : findings)
            if (f.severity == c.severity && f.step == c.step && f.message.find(c.expected) != std::string::npos) found = true;
        // Lists what was reported instead, which shows whether the severity, the step or the
        // wording is off.
        EXPECT_TRUE(found) << "expected " << (c.severity == kError ? "error" : "warning") << " at step " << c.step
                           << " with \"" << c.expected << "\", got:\n" << Shown(findings);
    }
}

// A script that uses labels, subroutines, loops, IF blocks, variables, system variables, key
// names and failure modes the way they are meant gives no finding at all.
TEST(Check, SoundScriptIsSilent) {
    // The order matters here. The GOTO before "Routine" keeps the run from falling into the
    // subroutine, and the step behind that GOTO is a label, so it does not count as unreachable.
    // The time-out "=2*3" has to pass as a formula and "1,000" as a number, and %path_var%, which
    // no step sets, must not raise a warning.
    std::string text = Steps({
        S("Set Variable", Tag("text", "0") + "<output value=\"%count\">Variable</output>"),
        S("Start 'For' Loop", Tag("text", "3") + Tag("value1", "1") + "<output value=\"%i\">Variable</output>"),
        S("Increment Variable", "<output value=\"%count\">Variable</output>"),
        S("IF Expression", Tag("text", "%i = 2")),
        S("Break out of Loop"),
        S("END IF"),
        S("NEXT LOOP"),
        S("IF Text", Tag("text", "%count") + Tag("value1", "2") + Tag("options", "Equal Value,Exact")),
        S("Write to Log", Tag("text", "Counted %count on {TODAY} at {TIME} in {FILEBASENAME}")),
        S("ELSE"),
        S("Write to Log", Tag("text", "Unexpected count %count")),
        S("END IF"),
        S("GOSUB Label", Tag("text", "Routine")),
        S("Use Window", Tag("text", "Notepad") + Tag("options", "Partial Title,Activate,First") + Tag("timeout", "=2*3") +
                            "<onfail value=\"Done\">Jump to Label</onfail>"),
        S("Type", Tag("text", "Hello{Enter}{Ctrl}s{Tab}%path_var%") + Tag("value1", "20")),
        S("GOTO Label", Tag("text", "Done")),
        S("Label", Tag("text", "Routine")),
        S("Delay", Tag("timeout", "1")),
        S("Read File Line", Tag("value1", "C:\\data.txt") + Tag("value2", "1,000") + "<output value=\"%line\">Variable</output>"),
        S("Return from GOSUB"),
        S("Label", Tag("text", "Done")),
        S("Exit Run", Tag("text", "0")),
    });
    std::string dir = MakeTempDir("check_sound");
    int status = -1;
    std::vector<Finding> findings = Check(dir, "sound.xml", text, &status);
    // The status and the list are checked separately, so a status that disagrees with the findings
    // would show.
    EXPECT_EQ(status, kCheckClean);
    EXPECT_TRUE(findings.empty()) << Shown(findings);
}

TEST(Check, FindingsNameTheLineOfTheirStep) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
        "<Zavik>\r\n"
        "<!-- a comment that mentions <step> and spans\r\n"
        "     two lines -->\r\n"
        "<step><action>Comment</action></step>\r\n"
        "<step>\r\n"
        "  <action>Delay</action>\r\n"
        "  <timeout>soon</timeout>\r\n"
        "</step>\r\n"
        "</Zavik>\r\n";
    std::string dir = MakeTempDir("check_lines");
    std::vector<Finding> findings = Check(dir, "lines.xml", text);
    // ASSERT is needed because the next lines read the first element.
    ASSERT_EQ(findings.size(), 1u) << Shown(findings);
    EXPECT_EQ(findings[0].step, 2);
    EXPECT_EQ(findings[0].line, 6);
    // The expected text is exactly 40 characters long. It fixes the order of file, line, severity,
    // step and action, and leaves the rest of the message open.
    EXPECT_EQ(FormatFinding("lines.xml", findings[0]).substr(0, 40), "lines.xml:6: error: step 2 (Delay): the ");
}

// The checker's list of system variable names and the expansion's own names kept in step: every
// "{name}" the expansion replaces is one the checker accepts, and every name the checker accepts
// is one the expansion's source names (the runner-name family built from its prefixes and
// endings).
TEST(Check, SystemVariableNamesAreTheExpansionsNames) {
    // Reads the expansion's source code as text, so the source tree has to be in place when the
    // test runs, not only when it is built.
    std::string source = ReadFileText(RUNNER_SOURCE_DIR "/src/vars/SystemVariables.cpp") +
                         ReadFileText(RUNNER_SOURCE_DIR "/src/vars/Expand.cpp");
    // Too little text would leave the searches below with few names, and the loops over them would
    // pass without comparing much.
    ASSERT_GT(source.size(), 10000u);
    auto lower = [](std::string t) {
        std::transform(t.begin(), t.end(), t.begin(), [](char c) { return (char)tolower((unsigned char)c); });
        return t;
    };
    auto isNameChar = [](char c) { return isalnum((unsigned char)c) || c == '_'; };
    // The quoted strings of the array that follows `declaration` ("kPrefixes[] = {").
    auto quotedAfter = [&](const char* declaration, char close) {
        std::vector<std::string> words;
        // Takes the strings between the declaration and the first closing character behind it. If
        // the declaration is not found, the loop does not run and the list is empty, which the
        // count check on the prefixes then reports.
        size_t at = source.find(declaration);
        size_t end = at == std::string::npos ? at : source.find(close, at + strlen(declaration));
        for (size_t q = source.find('"', at); at != std::string::npos && q < end; q = source.find('"', q + 1)) {
            size_t e = source.find('"', q + 1);
            words.push_back(source.substr(q + 1, e - q - 1));
            // Moving on to the closing quote keeps it from being taken as the start of the next
            // string.
            q = e;
        }
        return words;
    };
    // The runner-name family: "{%s_%s}" of every prefix and ending.
    std::vector<std::string> prefixes = quotedAfter("kPrefixes[] = {", '}');
    std::vector<std::string> endings;
    size_t suffixes = source.find("kSuffixes[] = {");
    ASSERT_NE(suffixes, std::string::npos);
    // Takes the first string of each row in the array: the search finds the brace and quote that
    // open a row, and the + 2 skips them. The first "};" behind the declaration ends the array.
    for (size_t at = source.find("{\"", suffixes); at < source.find("};", suffixes); at = source.find("{\"", at + 1))
        endings.push_back(source.substr(at + 2, source.find('"', at + 2) - at - 2));
    // These checks tie the parsing to the layout of the source. If an array is renamed or laid out
    // differently, the test stops here instead of comparing an incomplete family.
    ASSERT_EQ(prefixes.size(), 3u);
    ASSERT_GE(endings.size(), 8u);
    // The family is built below as prefix, underscore and ending, which holds only while the
    // expansion formats its names with this pattern.
    ASSERT_NE(source.find("\"{%s_%s}\""), std::string::npos);
    std::set<std::string> family;
    for (const std::string& p : prefixes)
        for (const std::string& e : endings) family.insert(lower(p + "_" + e));

    // The expansion's names: "{name}" in the literals of its code (comments left out), and
    // "{name%d}" with a width.
    std::string code;
    // Cuts each line at its // comment, so a name that is only mentioned in a comment is not taken
    // for one that is expanded. The quote state starts anew on each line.
    for (const std::string& line : SplitLines(source)) {
        bool quoted = false;
        size_t end = 0;
        for (; end < line.size(); end++) {
            // Skips the character behind a backslash, so that \" does not switch the quote state.
            // After a backslash at the very end of a line, end lies one past the size, which
            // substr accepts as a count.
            if (line[end] == '\\') end++;
            else if (line[end] == '"') quoted = !quoted;
            else if (!quoted && line.compare(end, 2, "//") == 0) break;
        }
        code += line.substr(0, end) + "\n";
    }
    std::set<std::string> expanded;
    // Looks for literals that begin with the brace. Together with the test for the closing brace
    // and quote below, only a literal that is the whole "{name}" is collected.
    for (size_t at = code.find("\"{"); at != std::string::npos; at = code.find("\"{", at + 1)) {
        size_t n = at + 2;
        while (n < code.size() && isNameChar(code[n])) n++;
        std::string name = code.substr(at + 2, n - at - 2);
        // An empty name also drops the "{%s_%s}" pattern, because the percent sign is no name
        // character; its names are covered by the family.
        if (name.empty() || isdigit((unsigned char)name[0])) continue;  // "{1}".."{9}": memory variables
        // A literal with a width is entered with 2 as a sample: "{abc%d}" would be collected as
        // abc2, and the checker has to accept that form.
        if (code.compare(n, 2, "}\"") == 0) expanded.insert(name);
        else if (code.compare(n, 4, "%d}\"") == 0) expanded.insert(name + "2");
    }
    // Guards against a change of style in the source that would make the collection miss names and
    // the next loop pass with too few of them.
    ASSERT_GT(expanded.size(), 80u);
    // EXPECT goes through the whole set, so one run lists each name the checker lacks.
    for (const std::string& name : expanded) EXPECT_TRUE(IsSystemVariableName(name)) << "{" << name << "} is expanded but the checker warns about it";
    for (const std::string& f : family) EXPECT_TRUE(IsSystemVariableName(f)) << "{" << f << "} is expanded but the checker warns about it";

    // The opposite direction is looser. The name may stand anywhere in the source, inside a longer
    // literal or in a comment, and case is ignored on both sides.
    std::string folded = lower(source);
    for (const std::string& name : SystemVariableNames()) {
        std::string l = lower(name);
        EXPECT_TRUE(family.count(l) || folded.find("{" + l + "}") != std::string::npos)
            << "the checker accepts {" << name << "}, which the expansion does not name";
    }
    // Names the expansion does not know stay warnings.
    for (const char* unknown : {"date", "windowtitle", "zavik_path", "loopx", "repeat_count"})
        EXPECT_FALSE(IsSystemVariableName(unknown)) << unknown;
}

TEST(Check, UnreadableFileHasItsOwnStatus) {
    std::vector<Finding> findings;
    std::string dir = MakeTempDir("check_missing");
    // A missing file gives a status of its own and also one finding, so a caller that prints only
    // the findings still says why nothing was checked.
    EXPECT_EQ(CheckScriptFile((dir + "\\absent.xml").c_str(), findings), kCheckUnreadable);
    // Stops here if the list is empty, because the message of the first element is read next.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_NE(findings[0].message.find("does not exist"), std::string::npos) << findings[0].message;
}

TEST(Check, NearestNamesSuggestsCloseSpellings) {
    const std::vector<std::string> names = {"Use Window", "Wait for Window", "Close Window", "Type", "Delay"};
    // The words are near misses of different kinds: swapped letters as in "Tpye", one letter too
    // many in "Wait for Windows", and lower case on top of a swap in "use windwo". "Frobnicate" is
    // too far from each name and must give no suggestion at all.
    const struct {
        const char* word;
        const char* first;  // "" for none
    } cases[] = {
        {"use windwo", "Use Window"}, {"Wait for Windows", "Wait for Window"}, {"Tpye", "Type"}, {"Dealy", "Delay"},
        {"Frobnicate", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got = NearestNames(c.word, names, 2);
        // Only the first suggestion is compared, so the closest name has to come first. An empty
        // list is turned into empty text, which avoids reading an element that is not there.
        EXPECT_EQ(got.empty() ? std::string() : got[0], c.first) << c.word;
    }
}

}  // namespace
