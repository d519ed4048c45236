// Database actions in process against a real SQLite data source: the driver manager is the
// host's unixODBC behind Wine's odbc32, configured by the odbcinst.ini and odbc.ini that this
// test writes into the folder its environment names (ODBCSYSINI, ODBCINI; see CMakeLists.txt).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "data/DatabaseActions.h"
#include "data/Dataset.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "text/TextToolkit.h"
#include "vars/UserVariables.h"

namespace {

constexpr int kData = 12;
constexpr int kFlow = 13;
const char kSource[] = "ZavikTestDb";

std::string Env(const char* name) {
    char value[1024] = "";
    DWORD n = GetEnvironmentVariableA(name, value, sizeof(value));
    return n && n < sizeof(value) ? value : "";
}

// "/a/b" as Wine's drive Z: sees it.
std::string WindowsPath(const std::string& unixPath) {
    std::string out = "Z:" + unixPath;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// One database step: the action with its query or table, the data source and the values that
// the database actions read; the result goes to the user variable %out.
struct DbStep {
    const char* action;
    std::string text;
    const char* value4 = "";
    const char* value5 = "";
    const char* value6 = "";
    const char* options = "";
    const char* source = kSource;
    const char* user = "";
};

class DatabaseTest : public ::testing::Test {
protected:
    DatabaseTest() : fixture_("database", 1) {}

    static void SetUpTestSuite() {
        std::string sysDir = Env("ODBCSYSINI"), userIni = Env("ODBCINI");
        ASSERT_FALSE(sysDir.empty()) << "ODBCSYSINI is not set for this test";
        ASSERT_FALSE(userIni.empty()) << "ODBCINI is not set for this test";
        const char* driver = sizeof(void*) == 8 ? "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
                                                : "/usr/lib/i386-linux-gnu/odbc/libsqlite3odbc.so";
        ASSERT_NE(GetFileAttributesA(WindowsPath(driver).c_str()), INVALID_FILE_ATTRIBUTES)
            << driver << " is missing: run tools/setup.sh";
        CreateDirectoryA(WindowsPath(sysDir).c_str(), nullptr);
        std::string db = sysDir + "/test.db";
        DeleteFileA(WindowsPath(db).c_str());
        ASSERT_TRUE(WriteFileText(WindowsPath(sysDir + "/odbcinst.ini"),
                                  std::string("[SQLite3]\nDescription=SQLite3\nDriver=") + driver + "\n"));
        ASSERT_TRUE(WriteFileText(WindowsPath(userIni),
                                  std::string("[") + kSource + "]\nDriver=SQLite3\nDatabase=" + db + "\n"));
    }

    void SetUp() override {
        gRun.perRun = PerRunState();
        gRun.currentSlot = 0;
        gRun.currentStep = 0;
        StepErrorText[0] = 0;
    }

    static void TearDownTestSuite() { ReleaseDatabase(); }

    // Runs one step as the only step of slot 0; returns the handler's result.
    static int Run(const DbStep& d, int attempt = 1) {
        FillSlot({TestStep{d.action, kData, d.text.c_str(), 0, d.options, d.source}});
        Step& s = gSlots[0].steps[0];
        CopyText(s.value2, sizeof(s.value2), d.user);
        CopyText(s.value4, sizeof(s.value4), d.value4);
        CopyText(s.value5, sizeof(s.value5), d.value5);
        CopyText(s.value6, sizeof(s.value6), d.value6);
        CopyText(s.output, sizeof(s.output), "Variable");
        CopyText(s.output_option, sizeof(s.output_option), "%out");
        s.run_attempts = attempt;
        StepErrorText[0] = 0;
        return RunDatabaseAction(0, 0);
    }
    static int Sql(const std::string& query, const char* value4 = "") { return Run({"Execute SQL Query", query, value4}); }
    static std::string Out() {
        HeapText value(ReadUserVariableAlloc("out"));
        return value.p ? value.c() : "<missing>";
    }
    int CountLogLines(const std::string& pattern) const {
        int n = 0;
        for (const std::string& l : fixture_.LogLines()) n += LineMatches(pattern, l);
        return n;
    }
    // A table `name` with `rows` rows numbered 1..rows.
    static void MakeNumbers(const char* name, int rows) {
        ASSERT_GT(Sql(std::string("DROP TABLE IF EXISTS ") + name), 0) << StepErrorText;
        ASSERT_GT(Sql(std::string("CREATE TABLE ") + name + " (n INTEGER)"), 0) << StepErrorText;
        ASSERT_GT(Sql(std::string("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ") +
                      std::to_string(rows) + ") INSERT INTO " + name + " SELECT x FROM c"),
                  0)
            << StepErrorText;
    }

    EngineFixture fixture_;
};

TEST_F(DatabaseTest, QueryResultsKeepNullsCommasAndQuotesAsStored) {
    ASSERT_GT(Sql("DROP TABLE IF EXISTS people"), 0) << StepErrorText;
    ASSERT_GT(Sql("CREATE TABLE people (id INTEGER, name VARCHAR(50), note TEXT, price DOUBLE)"), 0) << StepErrorText;
    ASSERT_GT(Sql("INSERT INTO people VALUES (1, 'Smith, John', 'said \"hi\" and ''bye''', 1.5)"), 0) << StepErrorText;
    ASSERT_GT(Sql("INSERT INTO people VALUES (2, NULL, 'padded   ', NULL)"), 0) << StepErrorText;
    ASSERT_GT(Sql("INSERT INTO people VALUES (3, 'x', NULL, 2.25)"), 0) << StepErrorText;

    // Default separators ", " and CR LF, every row followed by the row separator.
    EXPECT_EQ(Sql("SELECT id, name, note, price FROM people ORDER BY id"), 3) << StepErrorText;
    EXPECT_EQ(Out(),
              "1, Smith, John, said \"hi\" and 'bye', 1.5\r\n"
              "2, , padded, \r\n"
              "3, x, , 2.25\r\n");
    ASSERT_EQ(gDataset.rowCount, 3);
    ASSERT_EQ(gDataset.columnCount, 4);
    EXPECT_STREQ(gDataset.columns[1].name, "name");
    EXPECT_EQ(gDataset.columns[1].width, 50);

    // Separators of the step's own, and the header line of column names with "Col".
    EXPECT_EQ(Run({"Execute SQL Query", "SELECT id, name FROM people WHERE id < 3 ORDER BY id", "", "|", ";", "Col"}), 2);
    EXPECT_EQ(Out(), "id|name;1|Smith, John;2|;");

    // A query without rows succeeds with an empty result and a Dataset of no rows.
    EXPECT_EQ(Sql("SELECT id FROM people WHERE id > 100"), 1) << StepErrorText;
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(gDataset.rowCount, 0);
    EXPECT_EQ(gDataset.columnCount, 1);
}

TEST_F(DatabaseTest, ConnectionIsReusedForTheSameSourceAndUser) {
    ReleaseDatabase();
    ASSERT_EQ(Sql("SELECT 1"), 1) << StepErrorText;
    ASSERT_EQ(Sql("SELECT 2"), 1) << StepErrorText;
    EXPECT_EQ(Out(), "2\r\n");
    EXPECT_EQ(CountLogLines("    Logging in to \"ZavikTestDb\"..."), 1);
    // Another user is another connection.
    ASSERT_EQ(Run({"Execute SQL Query", "SELECT 3", "", "", "", "", kSource, "someone"}), 1) << StepErrorText;
    EXPECT_EQ(CountLogLines("    Logging in to \"ZavikTestDb\"..."), 2);
    EXPECT_EQ(CountLogLines("    EXEC SQL: \"SELECT #\""), 3);
    EXPECT_EQ(CountLogLines("    Data Rows: 1  Columns: 1  Row Size: *"), 3);
    // A repeated attempt does not log the query again.
    ASSERT_EQ(Run({"Execute SQL Query", "SELECT 4", "", "", "", "", kSource, "someone"}, 2), 1);
    EXPECT_EQ(CountLogLines("    EXEC SQL: \"SELECT #\""), 3);
    // SQLite's driver is "sqlite3odbc...": its second and third letters make it kind 1.
    EXPECT_EQ(DbDriverKind(), 1);
}

TEST_F(DatabaseTest, MaximumRowCountFromValue4) {
    MakeNumbers("numbers", 1500);
    struct Case {
        const char* value4;
        int rows;
    };
    const Case cases[] = {{"", 1000}, {"0", 1000}, {"-1", 1500}, {"7", 7}, {"5000", 1500}};
    for (const Case& c : cases) {
        EXPECT_EQ(Sql("SELECT n FROM numbers ORDER BY n", c.value4), c.rows) << c.value4;
        EXPECT_EQ(gDataset.rowCount, c.rows) << c.value4;
    }
    // The last row of a large result sits in a value buffer that grew while fetching.
    ASSERT_EQ(Sql("SELECT n, 'row ' || n AS label FROM numbers ORDER BY n", "-1"), 1500);
    const DatasetColumn& label = gDataset.columns[1];
    EXPECT_STREQ(label.values + (size_t)(label.width + 1) * 1499, "row 1500");
    EXPECT_STREQ(label.values + (size_t)(label.width + 1) * 999, "row 1000");
}

TEST_F(DatabaseTest, DriverErrorsFailTheStepWithTheDriversMessage) {
    ASSERT_EQ(Sql("SELECT 1"), 1);
    EXPECT_EQ(Sql("SELECT * FROM no_such_table"), 0);
    // The driver's text without its bracketed "[unixODBC][SQLite]" prefixes.
    EXPECT_NE(strstr(StepErrorText, "no such table: no_such_table"), nullptr) << StepErrorText;
    EXPECT_EQ(strchr(StepErrorText, '['), nullptr) << StepErrorText;
    EXPECT_EQ(gDataset.rowCount, 0);

    EXPECT_EQ(Sql(""), 0);
    EXPECT_STREQ(StepErrorText, "Missing SQL query");
    EXPECT_EQ(Run({"Get Columns", ""}), 0);
    EXPECT_STREQ(StepErrorText, "Missing table name");

    // A data source that does not exist: the driver manager's reason, and no connection kept.
    EXPECT_EQ(Run({"Execute SQL Query", "SELECT 1", "", "", "", "", "NoSuchSource"}), 0);
    EXPECT_NE(StepErrorText[0], 0);
    EXPECT_EQ(strchr(StepErrorText, '['), nullptr) << StepErrorText;
    EXPECT_EQ(DbDriverKind(), 0);
    // The next step connects anew.
    EXPECT_EQ(Sql("SELECT 1"), 1) << StepErrorText;
}

TEST_F(DatabaseTest, DataAdministratorThatCannotStartFailsTheStep) {
    char path[MAX_PATH] = "";
    GetSystemDirectoryA(path, MAX_PATH);
    if (GetFileAttributesA((std::string(path) + "\\odbcad32.exe").c_str()) != INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "this system has an ODBC administrator";
    EXPECT_EQ(Run({"Open Data Administrator", ""}), 0);
    EXPECT_NE(StepErrorText[0], 0);
    EXPECT_EQ(CountLogLines("    Unable to start [odbcad32.exe] with any method"), 1);
}

TEST_F(DatabaseTest, TablesColumnsAndDataSourcesAreListed) {
    ASSERT_GT(Sql("DROP TABLE IF EXISTS alpha"), 0);
    ASSERT_GT(Sql("DROP TABLE IF EXISTS beta"), 0);
    ASSERT_GT(Sql("CREATE TABLE alpha (id INTEGER, title VARCHAR(50), code VARCHAR(4), amount DOUBLE)"), 0);
    ASSERT_GT(Sql("CREATE TABLE beta (x INTEGER)"), 0);
    ASSERT_GT(Sql("CREATE VIEW IF NOT EXISTS gamma AS SELECT x FROM beta"), 0);

    int tables = Run({"Get Tables", "", ";"});
    std::vector<std::string> names;
    std::string list = Out();
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        names.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(tables, (int)names.size()) << list;
    EXPECT_NE(std::find(names.begin(), names.end(), "alpha"), names.end()) << list;
    EXPECT_NE(std::find(names.begin(), names.end(), "beta"), names.end()) << list;
    EXPECT_EQ(std::find(names.begin(), names.end(), "gamma"), names.end()) << "views are not tables: " << list;

    EXPECT_EQ(Run({"Get Columns", "alpha"}), 4) << StepErrorText;
    EXPECT_EQ(Out(), "id,title,code,amount");
    EXPECT_EQ(Run({"Get Columns", "alpha", " / ", "", "", "Attrib"}), 4) << StepErrorText;
    EXPECT_EQ(Out(), "id integer / title varchar(50) / code varchar(4) / amount double");
    EXPECT_EQ(Run({"Get Columns", "missing_table"}), 0);
    EXPECT_NE(strstr(StepErrorText, "no such table"), nullptr) << StepErrorText;

    // Data sources need no connection; the list's default separator is ",".
    ReleaseDatabase();
    EXPECT_EQ(Run({"Get Data Sources", ""}), 1) << StepErrorText;
    EXPECT_NE(Out().find(kSource), std::string::npos) << Out();
    EXPECT_NE(Out().substr(Out().size() - 1), ",");
}

TEST_F(DatabaseTest, NumberColumnsLoseTrailingFractionZeros) {
    ASSERT_GT(Sql("DROP TABLE IF EXISTS amounts"), 0);
    // The driver reports a column declared "DOUBLECHAR" as a double, while SQLite gives it text
    // affinity and keeps the values as written, the way other databases print their decimals.
    ASSERT_GT(Sql("CREATE TABLE amounts (d DOUBLECHAR, t VARCHAR(10))"), 0);
    for (const char* v : {"1.500", "2.0", "100", "1.5E+10", "3.14000", "0.10000   "}) {
        ASSERT_GT(Sql(std::string("INSERT INTO amounts VALUES ('") + v + "', '" + v + "')"), 0)
            << StepErrorText;
    }
    // The double column keeps two digits behind the point; the text column keeps its zeros;
    // both lose trailing blanks.
    ASSERT_EQ(Run({"Execute SQL Query", "SELECT d, t FROM amounts ORDER BY rowid", "", "=", ";"}), 6) << StepErrorText;
    EXPECT_EQ(gDataset.columns[0].type, 8);
    EXPECT_EQ(Out(), "1.50=1.500;2.0=2.0;100=100;1.5E+10=1.5E+10;3.14=3.14000;0.10=0.10000;");
}

TEST_F(DatabaseTest, ValuesAreCutToTheColumnWidthAfterTheirBlanksGo) {
    ASSERT_GT(Sql("DROP TABLE IF EXISTS cuts"), 0);
    ASSERT_GT(Sql("CREATE TABLE cuts (id INTEGER, short VARCHAR(4), long TEXT)"), 0);
    const std::string x3000(3000, 'x');
    struct Case {
        std::string value;     // stored in both the short and the long column
        const char* shortOut;  // as the 4-character column gives it back
        size_t longLength;     // of the long column's value
    } cases[] = {
        {"abcdefgh", "abcd", 8},
        {"ab   cd", "ab  ", 7},  // only blanks at the value's end go, before the cut
        {"ab      ", "ab", 2},
        {x3000, "xxxx", 2045},  // a value is fetched up to 2045 characters
        {"", "", 0},
    };
    int id = 0;
    for (const Case& c : cases)
        ASSERT_GT(Sql("INSERT INTO cuts VALUES (" + std::to_string(++id) + ", '" + c.value + "', '" + c.value + "')"), 0)
            << StepErrorText;
    ASSERT_GT(Sql("INSERT INTO cuts VALUES (99, NULL, NULL)"), 0);
    ASSERT_EQ(Sql("SELECT id, short, long FROM cuts ORDER BY id"), (int)(sizeof(cases) / sizeof(cases[0])) + 1);
    const DatasetColumn* col = gDataset.columns;
    for (size_t r = 0; r <= sizeof(cases) / sizeof(cases[0]); r++) {
        bool null = r == sizeof(cases) / sizeof(cases[0]);
        SCOPED_TRACE(r);
        EXPECT_STREQ(col[0].values + (size_t)(col[0].width + 1) * r, null ? "99" : std::to_string(r + 1).c_str());
        EXPECT_STREQ(col[1].values + (size_t)(col[1].width + 1) * r, null ? "" : cases[r].shortOut);
        const char* longValue = col[2].values + (size_t)(col[2].width + 1) * r;
        EXPECT_EQ(strlen(longValue), null ? 0 : cases[r].longLength);
        if (!null) EXPECT_EQ(std::string(longValue), cases[r].value.substr(0, cases[r].longLength));
    }
}

TEST_F(DatabaseTest, DatasetLoopWalksEveryRowOfTheQuery) {
    ASSERT_GT(Sql("DROP TABLE IF EXISTS pets"), 0);
    ASSERT_GT(Sql("CREATE TABLE pets (name VARCHAR(20), kind VARCHAR(20), age INTEGER)"), 0);
    ASSERT_GT(Sql("INSERT INTO pets VALUES ('Rex', 'dog', 3), ('Tom', NULL, 5), ('Pip, Jr.', 'bird', NULL)"), 0);
    ASSERT_EQ(Sql("SELECT * FROM pets ORDER BY rowid"), 3);
    FillSlot({TestStep{"Start Dataset Loop", kFlow}, TestStep{"NEXT LOOP", kFlow}});
    CopyText(gSlots[0].steps[0].output, sizeof(gSlots[0].steps[0].output), "Variable");
    CopyText(gSlots[0].steps[0].output_option, sizeof(gSlots[0].steps[0].output_option), "%row");
    std::vector<std::string> rows;
    for (int pass = 0; pass < 6; pass++) {
        gRun.NextStepOverride = -1;
        RunFlowAction(0, 0);
        if (gRun.NextStepOverride != 1) break;
        HeapText row(ReadUserVariableAlloc("row"));
        rows.push_back(row.c());
        RunFlowAction(0, 1);
    }
    std::vector<std::string> expected = {"Rex, dog, 3", "Tom, , 5", "Pip, Jr., bird, "};
    EXPECT_EQ(rows, expected);
}

}  // namespace
