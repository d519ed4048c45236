// Data actions end to end: one script run by runner.exe writes and reads the registry and an
// INI file, edits texts, encrypts and decrypts, reads the fields of its data steps through step
// accessors, and lets a database action fail (ignored) without ending the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using std::string;

string Step(const string& action, const string& more = "") { return "<action>" + action + "</action>" + more; }
string Output(const char* name) { return string("<output value=\"") + name + "\">Variable</output>"; }

TEST(DataActionsEndToEnd, RegistryIniTextAndAccessors) {
    const string dir = MakeTempDir("e2edata");
    const string ini = dir + "\\data.ini";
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
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    EXPECT_EQ(Variable(run, "count"), "42");
    EXPECT_EQ(Variable(run, "ini"), "a=b;c");
    EXPECT_EQ(Variable(run, "mid"), "bcd");
    EXPECT_EQ(Variable(run, "plain"), "kimono");
    EXPECT_EQ(Variable(run, "fields"), "Mid String|12|3|2|[Main]|4");
    HKEY key;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, ("SOFTWARE\\" + run.key + "\\E2E").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DeleteProductKey(run.key);
}

}  // namespace
