// Data actions end to end: one script run by runner.exe writes and reads the registry and an
// INI file, edits texts, encrypts and decrypts, reads the fields of its data steps through step
// accessors, and lets a database action fail (ignored) without ending the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using std::string;

// `more` is appended after the action element as it stands and nothing is escaped, so callers pass
// finished markup; a raw `<` or `&` in a value would be read as XML syntax.
string Step(const string& action, const string& more = "") { return "<action>" + action + "</action>" + more; }
// Names the user variable that receives a step's result; the tests read it back after the run with
// Variable(run, name).
string Output(const char* name) { return string("<output value=\"") + name + "\">Variable</output>"; }

TEST(DataActionsEndToEnd, RegistryIniTextAndAccessors) {
    const string dir = MakeTempDir("e2edata");
    const string ini = dir + "\\data.ini";
    // The order of the steps is part of the test: step 9 addresses steps 3, 5 and 8 by position,
    // counted from 1 as the trailing numbers show. Inserting or moving a step means renumbering
    // those accessors. Step 8 must also have failed already when step 9 reads its result.
    ScriptRun run = RunScript(
        "e2edata",
        {
            Step("Write Registry", "<value1>*\\E2E\\count</value1><text>42</text>"),                       // 1
            Step("Read Registry", "<value1>KEY_CURRENT_USER\\SOFTWARE\\Zavik\\E2E\\count</value1>" + Output("count")),  // 2
            Step("Write INI Data", "<value1>" + ini + "</value1><value2>[Main]</value2><value3>k</value3>"
                                   "<text>a=b;c</text>"),                                                  // 3
            Step("Read INI Data", "<value1>" + ini + "</value1><value2>Main</value2><value3>k</value3>" +
                                      Output("ini")),                                                      // 4
            Step("Mid String", "<text>abcdef</text><value1>3</value1><value2>2</value2>" + Output("mid")),  // 5
            Step("Encrypt Text", "<text>kimono</text><options>XOR</options><value1>kim</value1>" +
                                     Output("secret")),                                                    // 6
            Step("Decrypt Text", "<text>%secret</text><options>XOR</options><value1>kim</value1>" +
                                     Output("plain")),                                                     // 7
            Step("Execute SQL Query", "<text>SELECT 1</text><onfail>Ignore Error</onfail>"),               // 8
            Step("Set Variable",
                 "<text>{step[5].action}|{step[5].category}|{step[5].value1}|{step[5].value2}|"
                 "{step[3].value2}|{step[8].run_result}</text>" +
                     Output("fields")),                                                                    // 9
            Step("Delete Registry", "<value1>*\\E2E</value1>"),                                            // 10
        });
    // The run has to reach its end although step 8 fails. The test stops here otherwise, because
    // the variables of an aborted run would prove little.
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_EQ(Variable(run, "count"), "42");
    // Step 3 writes the section as "[Main]" and step 4 reads it as "Main", so both spellings must
    // lead to the same section. The value holds = and ;, which could be mistaken for INI syntax.
    EXPECT_EQ(Variable(run, "ini"), "a=b;c");
    // value1 is the length and value2 the start, counted from 1: three characters of "abcdef" from
    // position 2 are "bcd".
    EXPECT_EQ(Variable(run, "mid"), "bcd");
    // The text begins with the key, so a plain bytewise XOR would turn its first three characters
    // into zero bytes; the secret must still survive being kept in a variable between steps 6 and
    // 7.
    EXPECT_EQ(Variable(run, "plain"), "kimono");
    // Step 5 yields its action, its category 12 and its two values; step 3 yields its section with
    // the brackets as written; the final 4 is the run result of the failed, ignored step 8.
    EXPECT_EQ(Variable(run, "fields"), "Mid String|12|3|2|[Main]|4");
    HKEY key;
    // Step 10 wrote the path as "*\E2E"; the key is looked for below the run's own product key,
    // where it must be gone.
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, ("SOFTWARE\\" + run.key + "\\E2E").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // Comes after the last Variable call, since those lookups depend on run.key too.
    DeleteProductKey(run.key);
}

// Registry paths without a root lie under HKEY_CURRENT_USER, for every registry action, IF
// Registry Key Exists and the Registry loop; the system's reg.exe finds them there. A first
// part that only looks like a root ("HKLM", a misspelt HKEY_ name) is refused with a message
// instead of becoming a key of that name under the current user.
TEST(DataActionsEndToEnd, RegistryPathsWithoutRootLieUnderTheCurrentUser) {
    // The process id keeps test processes that run at the same time out of each other's keys.
    const string base = "Software\\ZavikPlain_" + std::to_string(GetCurrentProcessId());
    const string fail = "<onfail value=\"%fails\">Increment Variable</onfail>";
    // The steps build on each other: the value written to Plain is copied to Copy, then tested and
    // looped over there. Only Plain is deleted, so that Copy is still present for the refused
    // paths below and for reg.exe after the run.
    ScriptRun run = RunScript(
        "e2eplainreg",
        {
            Step("Write Registry", "<value1>" + base + "\\Plain\\name</value1><text>hello</text>"),
            Step("Read Registry", "<value1>" + base + "\\Plain\\name</value1>" + Output("read")),
            Step("Copy Registry", "<value1>" + base + "\\Plain</value1><text>" + base + "\\Copy</text>"),
            Step("IF Registry Key Exists", "<text>" + base + "\\Copy\\name</text>"),
            Step("Set Variable", "<text>yes</text>" + Output("exists")),
            Step("END IF"),
            Step("Start Registry Loop", "<text>" + base + "\\Copy</text>" + Output("item")),
            Step("Set Variable", "<text>%item</text>" + Output("looped")),
            Step("NEXT LOOP"),
            Step("Delete Registry", "<value1>" + base + "\\Plain</value1>"),
            Step("Write Registry", "<value1>HKLM\\" + base + "\\name</value1><text>x</text>" + fail),
            Step("Read Registry", "<value1>HKEY_CURENT_USER\\" + base + "\\Copy\\name</value1>" + fail),
            // A condition that cannot be tested is false; the log says why.
            Step("IF Registry Key Exists", "<text>HKCU\\" + base + "\\Copy\\name</text>"),
            Step("Set Variable", "<text>yes</text>" + Output("abbreviated")),
            Step("END IF"),
        });
    EXPECT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_EQ(Variable(run, "read"), "hello");
    EXPECT_EQ(Variable(run, "exists"), "yes");
    // The loop hands out the bare value name, not its path; Copy holds this one value, so the last
    // item is "name".
    EXPECT_EQ(Variable(run, "looped"), "name");
    // The refused write and the refused read add one each. The IF step with the HKCU path does not
    // count, as it carries no onfail and is merely false.
    EXPECT_EQ(Variable(run, "fails"), "2") << run.result.log;
    // Variable answers "<missing>" for a variable that was not set, which shows that the step
    // inside the false IF was skipped.
    EXPECT_EQ(Variable(run, "abbreviated"), "<missing>");
    EXPECT_NE(FindLine(run.lines, "    WARNING: *\"HKCU\\" + base + "\\Copy\\name\" names no root key*"), -1) << run.result.log;
    EXPECT_NE(FindLine(run.lines, "*\"HKLM\\" + base + "\\name\" names no root key*"), -1) << run.result.log;
    EXPECT_NE(FindLine(run.lines, "*\"HKEY_CURENT_USER\\*\" names no root key*"), -1) << run.result.log;

    const string dir = MakeTempDir("e2eplainreg");
    // reg.exe reads the copy independently of the runner, so a path that the runner misplaced
    // consistently for both writing and reading would still be noticed. It exits with 0 only if
    // the value exists.
    ProgramResult copied = RunProgram("reg.exe query \"HKEY_CURRENT_USER\\" + base + "\\Copy\" /v name", dir);
    EXPECT_EQ(copied.exitCode, 0u) << copied.output;
    EXPECT_NE(copied.output.find("hello"), string::npos) << copied.output;
    ProgramResult deleted = RunProgram("reg.exe query \"HKEY_CURRENT_USER\\" + base + "\\Plain\"", dir);
    EXPECT_NE(deleted.exitCode, 0u) << deleted.output;
    for (const char* misplaced : {"HKLM", "HKEY_CURENT_USER", "HKCU"}) {
        ProgramResult query = RunProgram(string("reg.exe query \"HKEY_CURRENT_USER\\") + misplaced + "\"", dir);
        EXPECT_NE(query.exitCode, 0u) << misplaced << ": " << query.output;
    }
    // This tree lies beside the product key, not under it, so it needs its own removal.
    RegDeleteTreeA(HKEY_CURRENT_USER, base.c_str());
    DeleteProductKey(run.key);
}

// The system's own registry programs meet the runner's registry actions: "regedit /s" imports a
// .reg file that the script wrote, and the script reads the values back; reg.exe finds the
// values that Write Registry wrote, with their types.
TEST(DataActionsEndToEnd, RegeditImportsAndRegQueryFindsTheRunnersValues) {
    const string dir = MakeTempDir("e2eregedit");
    const string regFile = dir + "\\import.reg";
    // Two separate keys, one per direction: regedit fills the first for the runner to read, the
    // runner fills the second for reg.exe to read.
    const string imported = "Software\\ZavikImported_" + std::to_string(GetCurrentProcessId());
    const string written = "Software\\ZavikWritten_" + std::to_string(GetCurrentProcessId());
    const string full = "HKEY_CURRENT_USER\\" + written;
    // {newline} becomes a line break, giving the .reg file its header, blank line, key and values.
    // "Wait For Exit" matters: without it the Read Registry steps could run before the import has
    // finished.
    ScriptRun run = RunScript(
        "e2eregedit",
        {
            Step("Write/Create File", "<value1>" + regFile + "</value1><options>Erase</options><text>REGEDIT4{newline}{newline}[HKEY_CURRENT_USER\\" +
                                          imported + "]{newline}\"greeting\"=\"from a .reg file\"{newline}"
                                          "\"count\"=dword:0000002a{newline}</text>"),
            Step("Start", "<text>regedit.exe /s \"" + regFile + "\"</text><options>Wait For Exit</options>" + Output("rc")),
            Step("Read Registry", "<value1>HKEY_CURRENT_USER\\" + imported + "\\greeting</value1>" + Output("greeting")),
            Step("Read Registry", "<value1>HKEY_CURRENT_USER\\" + imported + "\\count</value1>" + Output("count")),
            Step("Write Registry", "<value1>" + full + "\\number</value1><text>1234</text>"),
            Step("Write Registry", "<value1>" + full + "\\text</value1><text>two words</text>"),
            Step("Write Registry", "<value1>" + full + "\\path</value1><text>C:\\data\\x</text><options>EXPAND</options>"),
        });
    EXPECT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_EQ(Variable(run, "rc"), "0");
    EXPECT_EQ(Variable(run, "greeting"), "from a .reg file");
    // The file holds the number in hexadecimal: 2a is 2 * 16 + 10 = 42, and the runner returns it
    // as decimal text.
    EXPECT_EQ(Variable(run, "count"), "42");

    // The type follows from the text and the option: the digits "1234" are stored as a number,
    // shown by reg.exe as 0x4d2 (4 * 256 + 13 * 16 + 2); other text becomes REG_SZ, and EXPAND
    // makes it REG_EXPAND_SZ.
    struct Case {
        const char* name;
        const char* type;
        const char* data;
    } cases[] = {
        {"number", "REG_DWORD", "0x4d2"},
        {"text", "REG_SZ", "two words"},
        {"path", "REG_EXPAND_SZ", "C:\\data\\x"},
    };
    for (const Case& c : cases) {
        ProgramResult query = RunProgram("reg.exe query \"" + full + "\" /v " + c.name, dir);
        EXPECT_EQ(query.exitCode, 0u) << c.name << ": " << query.output;
        EXPECT_NE(query.output.find(c.type), string::npos) << c.name << ": " << query.output;
        EXPECT_NE(query.output.find(c.data), string::npos) << c.name << ": " << query.output;
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, imported.c_str());
    RegDeleteTreeA(HKEY_CURRENT_USER, written.c_str());
    DeleteProductKey(run.key);
}

}  // namespace
