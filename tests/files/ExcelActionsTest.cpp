// The category-10 handler driven in-process against the spreadsheet stand-in (excel_standin.exe,
// a COM local server registered as "Excel.Application" for these tests): workbooks created,
// written, formatted, saved, closed and read back; the eight-workbook table; the end-of-run
// warnings; the native-record fallback when automation is unavailable; a failing server call.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "ExcelStandIn.h"
#include "FilesTestSupport.h"
#include "TestSupport.h"
#include "../engine/EngineTestSupport.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "files/ExcelActions.h"
#include "script/Step.h"
#include "text/TextToolkit.h"

namespace {

struct Fields {
    const char* action;
    // The fields default to empty strings and not to null, so a test can leave out the trailing
    // ones. They are filled by position, which makes the text the sixth.
    const char* value1 = "";
    const char* value2 = "";
    const char* value3 = "";
    const char* options = "";
    const char* text = "";
};

class ExcelActionTest : public ::testing::Test {
protected:
    ScratchDir dir{"excel"};
    EngineFixture engine{"excel", 1};
    Step step_{};
    char text_[8192] = {};
    char comment_[64] = {};
    std::string resultFile_;

    void SetUp() override {
        ASSERT_TRUE(RegisterExcelStandIn((BinDir() + "\\excel_standin.exe").c_str()));
        saved_ = gSlots[0];
        resultFile_ = dir / "result.out";
        CopyText(gSlots[0].fileName, sizeof(gSlots[0].fileName), (dir / "script.xml").c_str());
        gSlots[0].stepCount = 1;
        gSlots[0].steps.Adopt(&step_);
        // Clears the workbook bits, which the tests compare as whole numbers.
        gRun.perRun = PerRunState();
        // The handler is called on the test's own thread.
        gRun.threadId = GetCurrentThreadId();
    }
    void TearDown() override {
        // Also runs after a failed ASSERT, so workbooks left open by one test do not take up
        // places in the next. It has to cope with an empty table, since tests may have closed
        // everything.
        EndRunWorkbooks();
        gSlots[0] = saved_;
    }

    int Run(const Fields& f, std::string* result = nullptr) {
        // This wipes the pointers and the output fields along with the rest, so both pointers are
        // set again below, and a call without a result has no output file left over from the call
        // before.
        memset(&step_, 0, sizeof(step_));
        memset(text_, 0, sizeof(text_));
        CopyText(step_.action, sizeof(step_.action), f.action);
        step_.category = 10;
        step_.text = text_;
        step_.comment = comment_;
        CopyText(text_, sizeof(text_), f.text);
        CopyText(step_.value1, sizeof(step_.value1), f.value1);
        CopyText(step_.value2, sizeof(step_.value2), f.value2);
        CopyText(step_.value3, sizeof(step_.value3), f.value3);
        CopyText(step_.options, sizeof(step_.options), f.options);
        step_.run_attempts = 1;
        if (result) {
            CopyText(step_.output, sizeof(step_.output), "File");
            CopyText(step_.output_option, sizeof(step_.output_option), resultFile_.c_str());
            // Deleted first, so that the value of an earlier call cannot be read back as the
            // result of this one.
            DeleteFileA(resultFile_.c_str());
        }
        StepErrorText[0] = 0;
        int outcome = RunExcelAction(0, 0);
        if (result) *result = ReadFileText(resultFile_);
        return outcome;
    }
    // The separator goes into value3 and matters for ranges. The error text in the failure message
    // comes from this very call, as Run clears it first.
    std::string Get(const std::string& book, const char* cell, const char* separator = "") {
        std::string value;
        EXPECT_EQ(Run({"Get Cell", book.c_str(), cell, separator}, &value), 1) << cell << ": " << StepErrorText;
        return value;
    }
    // The property name travels in the options field, with value3 left empty.
    std::string Format(const std::string& book, const char* cell, const char* property) {
        std::string value;
        EXPECT_EQ(Run({"Get Cell Format", book.c_str(), cell, "", property}, &value), 1) << property << ": "
                                                                                         << StepErrorText;
        return value;
    }
    // The new value goes into the step's text, so an empty one clears the cell.
    void Set(const std::string& book, const char* cell, const char* value) {
        EXPECT_EQ(Run({"Set Cell", book.c_str(), cell, "", "", value}), 1) << cell << ": " << StepErrorText;
    }
    // Here value3 holds the setting and the options field the property.
    void SetFormat(const std::string& book, const char* cell, const char* property, const char* setting) {
        EXPECT_EQ(Run({"Set Cell Format", book.c_str(), cell, setting, property}), 1) << property << ": "
                                                                                      << StepErrorText;
    }
    // Counts matching lines, not matches: a line with the pattern twice counts once.
    int LogCount(const std::string& pattern) {
        int n = 0;
        for (const std::string& line : engine.LogLines()) n += line.find(pattern) != std::string::npos;
        return n;
    }

private:
    ScriptSlot saved_;
};

TEST_F(ExcelActionTest, WriteFormatSaveCloseReopenAndReadBack) {
    std::string book = dir / "data\\book.xls";
    // Neither the workbook nor its folder exists yet. Opening still succeeds, and nothing has to
    // be on disk before the save.
    ASSERT_EQ(Run({"Open Workbook", book.c_str(), "", "", "Hidden"}), 1) << StepErrorText;
    // The value is a set of bits, one per open workbook, and the first workbook has bit 0.
    EXPECT_EQ(gRun.perRun.workbookOpened, 1);
    EXPECT_EQ(gRun.perRun.workbookHidden, 1);
    Set(book, "A1", "00123");     // integer
    Set(book, "B1", "1,234.5");   // double
    Set(book, "C1", "3/4/2020");  // date
    // Called directly because Set has no way to pass options.
    EXPECT_EQ(Run({"Set Cell", book.c_str(), "D1", "", "No Variable Expansion", "=A1+1"}), 1) << StepErrorText;
    Set(book, "E1", "hello");     // text
    Set(book, "F1", "gone");
    Set(book, "F1", "");          // clears
    EXPECT_EQ(gRun.perRun.workbookModified, 1);
    EXPECT_EQ(Get(book, "A1"), "123");
    EXPECT_EQ(Get(book, "B1"), "1234.5");
    EXPECT_EQ(Get(book, "D1"), "=A1+1");
    EXPECT_EQ(Get(book, "F1"), "");
    // Cells are joined with the separator and rows with a line break, none after the last. Row 2
    // is empty and still gives its separator.
    EXPECT_EQ(Get(book, "A1:B2", ","), "123,1234.5\r\n,");
    // Another sheet: it stays the active one until a reference names the first again.
    Set(book, "Sheet2!B2", "other sheet");
    EXPECT_EQ(Get(book, "B2"), "other sheet");
    // Naming Sheet1 makes it the active sheet again. The plain references below depend on this
    // call; without it they would go to Sheet2. The text is kept to compare with the value after
    // reopening, and only the year is checked because the rest depends on the date format.
    std::string date = Get(book, "Sheet1!C1");
    EXPECT_NE(date.find("2020"), std::string::npos) << date;

    SetFormat(book, "A1", "Bold", "1");
    SetFormat(book, "A1", "Font Color", "red");
    SetFormat(book, "A1", "Background", "#0000FF");
    // Settings are accepted under a shortened name, while the check further down reads the same
    // property as "Horizontal Align".
    SetFormat(book, "A1", "Horiz", "center");
    SetFormat(book, "A1", "Border", "thick");
    SetFormat(book, "B1", "Data Format", "0.00");
    SetFormat(book, "B1", "Font Name", "Courier New");
    EXPECT_EQ(Format(book, "A1", "Bold"), "1");
    EXPECT_EQ(Format(book, "A1", "Italic"), "0");
    // Colours come back as hex even when they were set by name.
    EXPECT_EQ(Format(book, "A1", "Font Color"), "#FF0000");
    EXPECT_EQ(Format(book, "A1", "Background"), "#0000FF");
    EXPECT_EQ(Format(book, "A1", "Horizontal Align"), "center");
    EXPECT_EQ(Format(book, "A1", "Border Weight"), "thick");
    // No line style was set: giving the border a weight was enough to make it solid.
    EXPECT_EQ(Format(book, "A1", "Border Line Style"), "solid");
    EXPECT_EQ(Format(book, "E1", "Data Format"), "@") << "General reads as @";
    EXPECT_EQ(Format(book, "B1", "Data Format"), "0.00");
    EXPECT_EQ(Format(book, "B1", "Font Name"), "Courier New");
    // A1 to E1 count. F1 was emptied again, and G1 gets its picture only later.
    EXPECT_EQ(Format(book, "", "Total Columns"), "5");
    SetFormat(book, "C1", "Underline", "1");
    SetFormat(book, "C1", "Vert", "top");
    SetFormat(book, "C1", "Height", "40");
    SetFormat(book, "C1", "Font Size", "14");
    EXPECT_EQ(Format(book, "C1", "Underline"), "1");
    EXPECT_EQ(Format(book, "C1", "Vertical Align"), "top");
    EXPECT_EQ(Format(book, "C1", "Row Height"), "40") << "40 pixels are 30 points";
    EXPECT_EQ(Format(book, "C1", "Font Size"), "14");

    // A bitmap file named as the value is pasted as a picture.
    std::string bitmap = dir / "dot.bmp";
    // The length is given because the data is full of zero bytes. The 58 bytes are 54 of headers
    // and one pixel row, padded to four bytes.
    std::string bmp("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0"
                    "\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xff\0\0\0", 58);
    PutFile(bitmap, bmp);
    Set(book, "G1", bitmap.c_str());

    ASSERT_EQ(Run({"Save Workbook", book.c_str()}), 1) << StepErrorText;
    // Saving clears the modified bit but leaves the workbook open; closing then clears the other
    // two.
    EXPECT_EQ(gRun.perRun.workbookModified, 0);
    EXPECT_TRUE(Exists(book)) << "the folder was created";
    ASSERT_EQ(Run({"Close Workbook", book.c_str()}), 1) << StepErrorText;
    EXPECT_EQ(gRun.perRun.workbookOpened, 0);
    EXPECT_EQ(gRun.perRun.workbookHidden, 0);

    // The saved file is a workbook of the XLS writer: its cells read natively too.
    char text[256];
    double number = 0;
    // The 5 is column E. The application is not involved in this read, so it shows what really
    // reached the file.
    EXPECT_TRUE(ReadRawXlsCell(book.c_str(), 1, 5, 1, text, sizeof(text), &number));
    EXPECT_STREQ(text, "hello");
    EXPECT_TRUE(ReadRawXlsCell(book.c_str(), 1, 2, 1, text, sizeof(text), &number));
    EXPECT_DOUBLE_EQ(number, 1234.5);

    // Opened again (the application starts anew), the values come back.
    ASSERT_EQ(Run({"Open Workbook", book.c_str(), "A1"}), 1) << StepErrorText;
    EXPECT_EQ(Get(book, "A1"), "123");
    EXPECT_EQ(Get(book, "B1"), "1234.5");
    // Had the cell been saved as a bare number, the text would differ from the one read before
    // saving.
    EXPECT_EQ(Get(book, "C1"), date) << "still a date";
    EXPECT_EQ(Get(book, "E1"), "hello");
    EXPECT_EQ(Format(book, "B1", "Data Format"), "0.00");
    EXPECT_EQ(Run({"Select Cell", book.c_str(), "E1"}), 1) << StepErrorText;
    // Close with "Save" keeps the change.
    Set(book, "E1", "changed");
    // The change was not saved separately, so the raw read below finds it only if closing wrote
    // it.
    ASSERT_EQ(Run({"Close Workbook", book.c_str(), "", "", "Save"}), 1) << StepErrorText;
    EXPECT_EQ(gRun.perRun.workbookModified, 0);
    char text2[256];
    EXPECT_TRUE(ReadRawXlsCell(book.c_str(), 1, 5, 1, text2, sizeof(text2), &number));
    EXPECT_STREQ(text2, "changed");

    // "Open Workbook" with "Save" writes a new workbook under its name at once.
    std::string fresh = dir / "fresh.xls";
    // Options are combined with a comma. No cell has been set, so the file must come from opening
    // alone.
    ASSERT_EQ(Run({"Open Workbook", fresh.c_str(), "", "", "Save,Hidden"}), 1) << StepErrorText;
    EXPECT_TRUE(Exists(fresh));
    ASSERT_EQ(Run({"Close Workbook", fresh.c_str()}), 1) << StepErrorText;
}

TEST_F(ExcelActionTest, EightWorkbooksAtOnceAndNoNinth) {
    std::vector<std::string> books;
    // Nine names for eight places; the last one is the workbook that must be refused.
    for (int i = 1; i <= 9; i++) books.push_back(dir / ("b" + std::to_string(i) + ".xls"));
    for (int i = 0; i < 8; i++) {
        ASSERT_EQ(Run({"Open Workbook", books[i].c_str(), "", "", "Hidden"}), 1) << i << StepErrorText;
        Set(books[i], "A1", std::to_string(i + 1).c_str());
    }
    // All eight bits are set, one for each open workbook.
    EXPECT_EQ(gRun.perRun.workbookOpened, 0xFF);
    EXPECT_EQ(Run({"Open Workbook", books[8].c_str()}), 0);
    EXPECT_EQ(std::string(StepErrorText), "Excel Error: Too many workbooks open (8 at most)");
    // The refused workbook must not have entered the table, so reading from it fails as for any
    // name never opened.
    EXPECT_EQ(Run({"Get Cell", books[8].c_str(), "A1"}), 0);
    EXPECT_EQ(std::string(StepErrorText), "Excel Error: Workbook not opened");
    for (int i = 0; i < 8; i++) EXPECT_EQ(Get(books[i], "A1"), std::to_string(i + 1)) << "each keeps its own cells";
    // A freed slot takes the next workbook.
    ASSERT_EQ(Run({"Close Workbook", books[3].c_str()}), 1) << StepErrorText;
    ASSERT_EQ(Run({"Open Workbook", books[8].c_str(), "", "", "Hidden"}), 1) << StepErrorText;
    // Closing b4.xls cleared its bit and the ninth workbook set it again, so all eight are in use
    // once more.
    EXPECT_EQ(gRun.perRun.workbookOpened, 0xFF);
    // Runs over all nine names and leaves out index 3, which is closed already.
    for (int i = 0; i < 9; i++)
        if (i != 3) EXPECT_EQ(Run({"Close Workbook", books[i].c_str()}), 1) << i << StepErrorText;
}

TEST_F(ExcelActionTest, EndOfRunWarnsAndClosesHiddenWorkbooks) {
    std::string hidden = dir / "hidden.xls", shown = dir / "shown.xls";
    ASSERT_EQ(Run({"Open Workbook", hidden.c_str(), "", "", "Hidden"}), 1) << StepErrorText;
    ASSERT_EQ(Run({"Open Workbook", shown.c_str()}), 1) << StepErrorText;
    Set(shown, "A1", "changed");
    // Called here as the end of a run would call it. TearDown calls it a second time, with nothing
    // open.
    EndRunWorkbooks();
    // Workbooks are numbered from 1 in the order they were opened. The hidden one was never
    // changed, so it gets no warning about unsaved changes. A count of 1 also rules out repeated
    // warnings.
    EXPECT_EQ(LogCount("WARNING!  Excel Workbook #1 was not closed (use \"Close Workbook\" action)"), 1);
    EXPECT_EQ(LogCount("WARNING!  Excel Workbook #1 was opened hidden, and is being closed automatically"), 1);
    EXPECT_EQ(LogCount("WARNING!  Excel Workbook #2 was modified, but not saved (use \"Save Workbook\" action)"), 1);
    EXPECT_EQ(LogCount("WARNING!  Excel Workbook #2 was not closed (use \"Close Workbook\" action)"), 1);
    EXPECT_EQ(LogCount("*Workbook #2 was opened hidden*"), 0);
    // Joined with or, so a single bit left in one of the three values fails the check.
    EXPECT_EQ(gRun.perRun.workbookOpened | gRun.perRun.workbookHidden | gRun.perRun.workbookModified, 0);
    // The application was released: the table starts empty again.
    EXPECT_EQ(Run({"Get Cell", hidden.c_str(), "A1"}), 0);
    EXPECT_EQ(std::string(StepErrorText), "Excel Error: Workbook not opened");
    EXPECT_FALSE(Exists(hidden)) << "closed without saving";
}

TEST_F(ExcelActionTest, ServerFailuresCarryTheServersMessage) {
    std::string book = dir / "book.xls";
    PutFile(dir / "plain.txt", "x");
    // plain.txt is a file, so no folder can be made below it. Opening works all the same, because
    // the path is not used until the save.
    std::string unreachable = dir / "plain.txt\\sub\\book.xls";
    ASSERT_EQ(Run({"Open Workbook", unreachable.c_str(), "", "", "Hidden"}), 1) << StepErrorText;
    Set(unreachable, "A1", "1");
    EXPECT_EQ(Run({"Save Workbook", unreachable.c_str()}), 0);
    EXPECT_EQ(std::string(StepErrorText), "Excel Error: Save error (Cannot access '" + unreachable + "'.)");
    // A failed save must keep the bit, or the end of the run would not warn about the lost change.
    EXPECT_EQ(gRun.perRun.workbookModified, 1) << "still unsaved";
    EXPECT_EQ(Run({"Get Cell", unreachable.c_str(), "Sheet9!A1"}), 0);
    // The part in parentheses is the server's own message; the part before it names the step that
    // failed.
    EXPECT_EQ(std::string(StepErrorText), "Excel Error: Worksheets collection error (Subscript out of range)");
    EXPECT_EQ(Run({"Set Cell Format", unreachable.c_str(), "A1", "x", "Sparkle"}), 0);
    EXPECT_EQ(std::string(StepErrorText), "Excel Error: Unknown cell format \"Sparkle\"");
    // Closing succeeds although the change could not be saved.
    EXPECT_EQ(Run({"Close Workbook", unreachable.c_str()}), 1) << StepErrorText;
    EXPECT_EQ(Run({"Get Cell", "", "A1"}), 0);
    EXPECT_EQ(std::string(StepErrorText), "No workbook name provided");
    EXPECT_EQ(Run({"Create Workbook", unreachable.c_str(), "", "", "", "a,b"}), 0);
    // Just the beginning is compared, as the reason behind the colon may vary.
    EXPECT_EQ(std::string(StepErrorText).rfind("Unable to write the workbook '" + unreachable + "': ", 0), 0u)
        << StepErrorText;
}

// A spreadsheet application quits a while after its last workbook closed; a workbook opened in
// that time must not fail on the quitting server (the stand-in lingers as the real one does).
TEST_F(ExcelActionTest, OpensAgainWhileTheLastApplicationIsStillQuitting) {
    ASSERT_TRUE(SetEnvironmentVariableA("EXCEL_STANDIN_QUIT_MS", "1500"));
    // Its destructor removes the variable even when an ASSERT leaves the test early, so later
    // tests do not get the delay.
    struct Restore {
        ~Restore() { SetEnvironmentVariableA("EXCEL_STANDIN_QUIT_MS", nullptr); }
    } restore;
    std::string first = dir / "first.xls", second = dir / "second.xls";
    // Closing the first workbook starts the 1.5 seconds of lingering, and the second round opens
    // its workbook within that time.
    for (const std::string& book : {first, second}) {
        ASSERT_EQ(Run({"Open Workbook", book.c_str(), "", "", "Hidden"}), 1) << book << ": " << StepErrorText;
        Set(book, "A1", "7");
        EXPECT_EQ(Get(book, "A1"), "7");
        // The last workbook closed: the application is told to quit and lingers.
        ASSERT_EQ(Run({"Close Workbook", book.c_str()}), 1) << StepErrorText;
        EXPECT_EQ(gRun.perRun.workbookOpened, 0);
    }
}

TEST_F(ExcelActionTest, WithoutTheApplicationCellsAreReadFromTheFile) {
    std::string book = dir / "written.xls";
    ASSERT_EQ(Run({"Create Workbook", book.c_str(), "", "", "", "name\tvalue\nwidth=90 total\t12.5"}), 1);
    // Done after the workbook is written, so the calls below have a file to read but no
    // application to start.
    ASSERT_TRUE(UnregisterExcelStandIn());
    std::string value;
    EXPECT_EQ(Run({"Get Cell", book.c_str(), "B2"}, &value), 1) << StepErrorText;
    EXPECT_EQ(value, "12.5");
    EXPECT_EQ(Run({"Get Cell", book.c_str(), "a2"}, &value), 1) << StepErrorText;
    // The width attribute was taken out when the file was written, so just the text comes back.
    EXPECT_EQ(value, "total");
    // One line for each of the two reads: automation is tried first every time, and its error is
    // logged before the file is read.
    EXPECT_EQ(LogCount("    Failure using Excel Automation: \"Excel Error: Workbook not opened\""), 2);
    EXPECT_EQ(LogCount("    Attempting to read raw native XLS data for Sheet1!a2..."), 1);
    EXPECT_EQ(LogCount("    Attempting to read raw native XLS data for Sheet1!B2..."), 1);
    // A cell that is not there, or a reference that is not a plain address, fails.
    EXPECT_EQ(Run({"Get Cell", book.c_str(), "C9"}), 0);
    // The file was tried for C9 too, and the action fails because the cell is not in it.
    EXPECT_EQ(LogCount("    Attempting to read raw native XLS data for Sheet1!C9..."), 1);
    EXPECT_EQ(Run({"Get Cell", book.c_str(), "A1:B2"}), 0);
    // A range is not tried on the file, so the error of the automation attempt stands.
    EXPECT_EQ(std::string(StepErrorText), "Excel Error: Workbook not opened");
    // Create Workbook without text, and opening, need the application.
    EXPECT_EQ(Run({"Create Workbook", (dir / "empty.xls").c_str()}), 0);
    EXPECT_EQ(std::string(StepErrorText), "Excel Error: Automation initialization error");
    EXPECT_EQ(Run({"Open Workbook", book.c_str()}), 0);
    EXPECT_EQ(std::string(StepErrorText), "Excel Error: Automation initialization error");
    ASSERT_TRUE(RegisterExcelStandIn((BinDir() + "\\excel_standin.exe").c_str()));
    // With the server registered again the call that failed above succeeds, so the earlier failure
    // left nothing behind that blocks a new start.
    EXPECT_EQ(Run({"Create Workbook", (dir / "empty.xls").c_str()}), 1) << StepErrorText;
    EXPECT_TRUE(Exists(dir / "empty.xls"));
}

TEST(CellReferenceTest, PlainAddresses) {
    struct Case {
        const char* text;
        int result, column, row;
    } cases[] = {{"A1", 1, 1, 1},   {"b12", 1, 2, 12}, {"AA3", 1, 27, 3}, {"Z9", 1, 26, 9},
                 {"A0", 0, 1, 0},   {"Sheet1!A1", 0, 0, 0}, {"A1:B2", 0, 0, 0}, {"12", 0, 0, 12}};
    for (const Case& c : cases) {
        // Starting from -1 shows a value that was never set, as no valid column or row is
        // negative.
        int column = -1, row = -1;
        EXPECT_EQ(ParseCellReference(c.text, &column, &row), c.result) << c.text;
        // Column and row are compared just for addresses that parse. AA3 gives column 26 + 1 = 27,
        // and A0 is refused because rows count from 1.
        if (c.result) {
            EXPECT_EQ(column, c.column) << c.text;
            EXPECT_EQ(row, c.row) << c.text;
        }
    }
}

}  // namespace
