// Workbook actions end to end: runner.exe drives the spreadsheet stand-in (excel_standin.exe,
// registered as "Excel.Application") and reports at the end of the run what was left open.
#include <gtest/gtest.h>

#include <string>
#include "../files/ExcelStandIn.h"
#include "TestSupport.h"

namespace {

std::string ToVariable(const char* name) { return std::string("<output value=\"") + name + "\">Variable</output>"; }

TEST(ExcelEndToEnd, WorkbooksLeftOpenAreReportedAndHiddenOnesClosed) {
    ASSERT_TRUE(RegisterExcelStandIn((BinDir() + "\\excel_standin.exe").c_str()));
    std::string dir = MakeTempDir("e2eexcel");
    std::string written = dir + "\\written.xls", hidden = dir + "\\hidden.xls";
    // Tab and newline in the created text separate cells and rows, so row 2 holds 1 and 2.5 and B2
    // reads back as 2.5. The script closes neither workbook: the first is opened normally, the
    // second hidden and then changed by Set Cell, so the end of the run has something different to
    // report for each.
    ScriptRun run = RunScript("e2eexcel", {
        StepXml("Create Workbook", Tag("value1", written) + Tag("text", "a\tb\n1\t2.5")),
        StepXml("Open Workbook", Tag("value1", written)),
        StepXml("Get Cell", Tag("value1", written) + Tag("value2", "B2") + ToVariable("b2")),
        StepXml("Open Workbook", Tag("value1", hidden) + Tag("options", "Hidden")),
        StepXml("Set Cell", Tag("value1", hidden) + Tag("value2", "A1") + Tag("text", "42")),
    });
    EXPECT_EQ(run.result.exitCode, 0u) << run.result.log;
    EXPECT_EQ(Variable(run, "b2"), "2.5");
    EXPECT_GE(FindLine(run.lines, "    Set Cell [A1] \"42\""), 0) << run.result.log;
    EXPECT_GE(FindLine(run.lines, "WARNING!  Excel Workbook *1 was not closed (use \"Close Workbook\" action)"), 0)
        << run.result.log;
    EXPECT_GE(FindLine(run.lines, "WARNING!  Excel Workbook *2 was modified, but not saved (use \"Save Workbook\" action)"), 0)
        << run.result.log;
    EXPECT_GE(FindLine(run.lines, "WARNING!  Excel Workbook *2 was opened hidden, and is being closed automatically"), 0)
        << run.result.log;
    // The hidden-close warning belongs to the second workbook alone; a match here would mean one
    // opened visibly was treated as hidden. A negative index stands for no match.
    EXPECT_LT(FindLine(run.lines, "*Workbook *1 was opened hidden*"), 0) << run.result.log;
    EXPECT_GE(FindLine(run.lines, "*Run Completed*"), 0) << run.result.log;
    DeleteProductKey(run.key);
}

}  // namespace
