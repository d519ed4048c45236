// End to end: a script runs SQL through runner.exe against a SQLite data source that the test
// writes into the folder named by ODBCSYSINI / ODBCINI (set for this test by CMake; the runner,
// a child process, gets them through its environment).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// The same name must appear in the INI section, in the steps and in the expected login line.
const char kSource[] = "ZavikE2eDb";

// Gives "" for an unset variable and also for one that does not fit, where the call returns the
// size needed instead of the length copied.
std::string Env(const char* name) {
    char value[1024] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    return n && n < sizeof(value) ? value : "";
}

// Relies on drive Z: being the Unix root, as Wine maps it: "/tmp/a" becomes "Z:\tmp\a".
std::string WindowsPath(const std::string& unixPath) {
    std::string out = "Z:" + unixPath;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The query goes into the XML unescaped, so it must not contain a raw `<` or `&`.
std::string Sql(const std::string& query, const std::string& more = "") {
    return StepXml("Execute SQL Query", "<text>" + query + "</text><value1>" + kSource + "</value1>" + more);
}
std::string Output(const char* name) { return std::string("<output value=\"") + name + "\">Variable</output>"; }

TEST(DatabaseEndToEnd, QueriesListsAndTheDatasetLoop) {
    std::string sysDir = Env("ODBCSYSINI"), userIni = Env("ODBCINI");
    ASSERT_FALSE(sysDir.empty() || userIni.empty()) << "ODBCSYSINI / ODBCINI are not set for this test";
    // The driver is loaded into a process and must match its pointer size; the test's own size
    // stands for the runner's.
    const char* driver = sizeof(void*) == 8 ? "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
                                            : "/usr/lib/i386-linux-gnu/odbc/libsqlite3odbc.so";
    CreateDirectoryA(WindowsPath(sysDir).c_str(), nullptr);
    std::string db = sysDir + "/e2e.db";
    // A database left by an earlier run would already hold the table and make CREATE TABLE fail.
    DeleteFileA(WindowsPath(db).c_str());
    // The first file registers the driver, the second ties the source to it. Paths inside them
    // stay in Unix form for the Linux driver; only the file calls use WindowsPath.
    ASSERT_TRUE(WriteFileText(WindowsPath(sysDir + "/odbcinst.ini"), std::string("[SQLite3]\nDriver=") + driver + "\n"));
    ASSERT_TRUE(WriteFileText(WindowsPath(userIni), std::string("[") + kSource + "]\nDriver=SQLite3\nDatabase=" + db + "\n"));

    // The loop names no query and walks the rows of the SELECT before it. "rows" is emptied first
    // because each pass appends to it.
    ScriptRun run = RunScript("e2e_database", {
        Sql("CREATE TABLE people (id INTEGER, name VARCHAR(40), note VARCHAR(40))"),
        Sql("INSERT INTO people VALUES (1, 'Smith, John', 'said \"hi\"'), (2, NULL, 'x'), (3, 'Ann', NULL)"),
        Sql("SELECT * FROM people ORDER BY id", "<options>Col</options><value5>;</value5><value6>|</value6>" + Output("all")),
        StepXml("Set Variable", "<text></text>" + Output("rows")),
        StepXml("Start Dataset Loop", Output("row")),
        StepXml("Set Variable", "<text>%rows[%row]</text>" + Output("rows")),
        StepXml("NEXT LOOP"),
        StepXml("Get Tables", std::string("<value1>") + kSource + "</value1><value4>;</value4>" + Output("tables")),
        StepXml("Get Columns", std::string("<text>people</text><value1>") + kSource +
                                "</value1><value4>,</value4><options>Attrib</options>" + Output("columns")),
        StepXml("Get Data Sources", "<value4>;</value4>" + Output("sources")),
        Sql("SELECT * FROM missing_table", "<onfail>Silent</onfail>"),
    });
    ASSERT_NE(FindLine(run.lines, "Run Completed*"), -1) << run.result.log;
    // value5 separates columns and value6 follows each row, the last included; Col puts the column
    // names first. NULL becomes an empty field, as in "2;;x".
    EXPECT_EQ(Variable(run, "all"), "id;name;note|1;Smith, John;said \"hi\"|2;;x|3;Ann;|") << run.result.log;
    EXPECT_EQ(Variable(run, "rows"), "[1, Smith, John, said \"hi\"][2, , x][3, Ann, ]") << run.result.log;
    EXPECT_EQ(Variable(run, "tables"), "people");
    EXPECT_EQ(Variable(run, "columns"), "id integer,name varchar(40),note varchar(40)");
    EXPECT_NE(Variable(run, "sources").find(kSource), std::string::npos) << Variable(run, "sources");
    // One connection for the whole run; the driver's own message for the failed query, without
    // the bracketed driver-manager and driver names.
    int logins = 0;
    // LineMatches adds 1 per matching line, so a second connection would make the sum 2.
    for (const std::string& line : run.lines) logins += LineMatches(std::string("    Logging in to \"") + kSource + "\"...", line);
    EXPECT_EQ(logins, 1) << run.result.log;
    EXPECT_NE(run.result.log.find("Error:  no such table: missing_table"), std::string::npos) << run.result.log;
    DeleteProductKey(run.key);
}

}  // namespace
