// The XLS and PDF writers byte by byte (records, tokens, objects), "Create Adobe PDF" with its
// field mapping, and the "Excel" and "PDF" output destinations. What real readers make of the
// files is checked by document_readers.py.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include "FilesTestSupport.h"
#include "TestSupport.h"
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunState.h"
#include "documents/DocumentOutput.h"
#include "platform/FilePrimitives.h"
#include "documents/PdfWriter.h"
#include "documents/XlsWriter.h"
#include "script/Step.h"
#include "text/TextToolkit.h"
#include "vars/FunctionLibrary.h"

namespace {

// The tests have the writers produce real bytes and take them apart again. For workbooks, the file
// is split into typed records, which are filtered by type and read at fixed byte offsets. For
// PDFs, one helper checks the cross-reference offsets and stream lengths while another cuts out
// the page text for comparison. The last fixture goes through the program's own action and output
// code instead: it lends a step to script slot 0, fills its fields, and puts the shared slot back
// afterwards.
struct Record {
    uint16_t type;
    std::string body;
    // Low byte first: the bytes 09 02 give 0x0209. The casts to uint8_t matter because a plain
    // char above 0x7F can be negative, and its sign bits would then fill the upper half of the
    // result. The caller must make sure that both bytes lie inside the body.
    uint16_t U16(size_t at) const { return (uint16_t)((uint8_t)body[at] | ((uint8_t)body[at + 1] << 8)); }
    // The low word comes first, as with the bytes of a word.
    uint32_t U32(size_t at) const { return U16(at) | ((uint32_t)U16(at + 2) << 16); }
    // Copied with memcpy because the offset need not be aligned for a double. Eight bytes must be
    // present from the offset on.
    double Double(size_t at) const {
        double d;
        memcpy(&d, body.data() + at, 8);
        return d;
    }
};

// A record is a four-byte header, type and then body length, followed by the body. The walk trusts
// the length field to find the next header, so one wrong length shifts all records behind it.
std::vector<Record> ParseBiff(const std::string& bytes) {
    std::vector<Record> records;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        Record r;
        r.type = (uint16_t)((uint8_t)bytes[at] | ((uint8_t)bytes[at + 1] << 8));
        size_t length = (uint8_t)bytes[at + 2] | ((uint8_t)bytes[at + 3] << 8);
        // This check does not stop the walk. substr cuts the body short, the position moves past
        // the end, the loop stops, and the comparison after it fails as well.
        EXPECT_LE(at + 4 + length, bytes.size()) << "record runs past the end";
        r.body = bytes.substr(at + 4, length);
        records.push_back(r);
        at += 4 + length;
    }
    // One to three stray bytes at the end are too few for a header; they end the loop and are
    // caught here.
    EXPECT_EQ(at, bytes.size());
    return records;
}

// File order is kept, so the position in the result can serve as the index by which other records
// refer to a format.
std::vector<Record> OfType(const std::vector<Record>& records, uint16_t type) {
    std::vector<Record> out;
    for (const Record& r : records)
        if (r.type == type) out.push_back(r);
    return out;
}

constexpr uint16_t kLabel = 0x0204, kNumber = 0x0203, kBlank = 0x0201, kFormula = 0x0206, kXf = 0x0243,
                   kFont = 0x0231, kColInfo = 0x007D, kFormat = 0x001E;

class XlsWriterTest : public ::testing::Test {
protected:
    ScratchDir dir{"xls"};
    // The same book.xls is used for every call, so a second call within a test replaces the first
    // file. Rows, columns and font left at null leave the choice to the writer.
    std::vector<Record> Write(const std::string& text, const char* rows = nullptr, const char* columns = nullptr,
                              const char* font = nullptr) {
        std::string file = dir / "book.xls";
        EXPECT_EQ(WriteWorkbookText(file.c_str(), text.c_str(), rows, columns, font), 1);
        return ParseBiff(ReadFileText(file));
    }
    // The cell records (NUMBER, LABEL, BLANK, FORMULA) in file order.
    static std::vector<Record> Cells(const std::vector<Record>& records) {
        std::vector<Record> out;
        for (const Record& r : records)
            if (r.type == kLabel || r.type == kNumber || r.type == kBlank || r.type == kFormula) out.push_back(r);
        return out;
    }
    // The format index of a cell's XF record.
    static int FormatIndexOf(const std::vector<Record>& records, const Record& cell) {
        // Cell records start with row, column and format index, two bytes each, which puts the
        // index at offset 4.
        int xf = cell.U16(4);
        // Format 0 is reported as number format 0 without a look at its record.
        if (!xf) return 0;
        // Byte 0 of the format record is the font index, byte 1 the number format. The index must
        // be below the number of format records in the file.
        return (uint8_t)OfType(records, kXf)[xf].body[1];
    }
};

TEST_F(XlsWriterTest, RecordStreamFrameAndBuiltIns) {
    auto records = Write("x");
    // Stops the test here if needed, because front() and back() must not be called on an empty
    // list.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records.front().type, 0x0209);
    EXPECT_EQ(records.front().U16(0), 3);
    EXPECT_EQ(records.front().U16(2), 0x0010);
    EXPECT_EQ(records.back().type, 0x000A);
    EXPECT_EQ(records.back().body.size(), 0u);
    auto fonts = OfType(records, kFont);
    ASSERT_EQ(fonts.size(), 4u);
    for (int i = 0; i < 4; i++) {
        // Font heights are in twentieths of a point, so 200 is 10 points.
        EXPECT_EQ(fonts[i].U16(0), 200);
        // The style is a set of bits and not a running number: 1 is bold, 2 is italic, and the
        // last font has 4, the next bit.
        EXPECT_EQ(fonts[i].U16(2), i == 3 ? 4 : i);
        // The name is stored behind its length byte. The two literals must stay apart: in
        // "\x05Arial" the A would count as a hex digit and become part of the escape.
        EXPECT_EQ(fonts[i].body.substr(6), std::string("\x05") + "Arial");
    }
    auto formats = OfType(records, kFormat);
    ASSERT_EQ(formats.size(), 37u);
    // \x0a is the length, ten characters with both backslashes counted. This literal is split for
    // the same reason, as d is a hex digit too.
    EXPECT_EQ(formats[14].body, std::string("\x0a") + "d\\-mmm\\-yy");
    EXPECT_EQ(formats[8].body.substr(1), "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)");
    auto xfs = OfType(records, kXf);
    // The built-in formats take the indexes 0 to 15, so the first one made for a cell's attributes
    // is 16. The tests below rely on that.
    ASSERT_EQ(xfs.size(), 16u);
    EXPECT_EQ((uint8_t)xfs[1].body[0], 1);
    EXPECT_EQ((uint8_t)xfs[3].body[0], 2);
    EXPECT_EQ((uint8_t)xfs[15].body[2], 1);
    EXPECT_EQ(xfs[15].U16(4), 0);
    EXPECT_EQ(xfs[7].U16(4), 0xFFF0);
    EXPECT_EQ(xfs[7].U16(6), 0xCE00);
}

TEST_F(XlsWriterTest, CatalogSampleGivesOneFormattedLabel) {
    auto records = Write("width=200 align=center bgcolor=silver color=blue Hello World");
    auto cells = Cells(records);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].type, kLabel);
    EXPECT_EQ(cells[0].U16(0), 0);
    EXPECT_EQ(cells[0].U16(2), 0);
    EXPECT_EQ(cells[0].U16(4), 16);
    // In a label the text length stands at offset 6 and the text at 8. The attributes in front are
    // gone from the text.
    EXPECT_EQ(cells[0].body.substr(8), "Hello World");
    auto xfs = OfType(records, kXf);
    ASSERT_EQ(xfs.size(), 17u);
    const Record& xf = xfs[16];
    // BIFF leaves out font index 4, so the fifth font record, at position 4 in the list, is
    // addressed as 5.
    EXPECT_EQ((uint8_t)xf.body[0], 5) << "custom font index";
    EXPECT_EQ(xf.U16(4), 2) << "centred";
    // The low six bits hold fill pattern 1, and colour 22 follows twice in five bits each: 22 |
    // 704 is 726, shifted by six 46464, plus one 46465.
    EXPECT_EQ(xf.U16(6), (((22 | (22 << 5)) << 6) + 1) & 0xFFFF) << "solid silver";
    auto fonts = OfType(records, kFont);
    ASSERT_EQ(fonts.size(), 5u);
    EXPECT_EQ(fonts[4].U16(0), 200);
    EXPECT_EQ(fonts[4].U16(4), 4) << "blue";
    // Six fixed bytes and the length byte come before the name.
    EXPECT_EQ(fonts[4].body.substr(7), "Arial");
    auto columns = OfType(records, kColInfo);
    ASSERT_EQ(columns.size(), 1u);
    // First and last column are both 0, so the width applies to a single column.
    EXPECT_EQ(columns[0].U16(0), 0);
    EXPECT_EQ(columns[0].U16(2), 0);
    // The exact scale is left open; the width must be a multiple of 250. Zero would pass that
    // alone, which is why the next line asks for more than zero.
    EXPECT_EQ(columns[0].U16(4) % 250, 0);
    EXPECT_GT(columns[0].U16(4), 0);
}

TEST_F(XlsWriterTest, CellsAreClassifiedAsNumbersDatesAndTexts) {
    struct Case {
        const char* text;
        uint16_t type;
        double value;      // NUMBER
        int formatIndex;   // of the cell's XF
        const char* label; // LABEL
    } cases[] = {
        {"12.5", kNumber, 12.5, 2, nullptr},
        {"$12.50", kNumber, 12.5, 8, nullptr},
        {"-$1,234.50", kNumber, -1234.5, 8, nullptr},
        {"00123", kNumber, 123, 0, nullptr},
        {"1,234", kNumber, 1234, 0, nullptr},
        {"+7", kNumber, 7, 0, nullptr},
        {"12/12/2020", kNumber, (double)DateSerial(2020, 12, 12), 14, nullptr},
        {"word", kLabel, 0, 0, "word"},
        {"3/4", kLabel, 0, 0, "3/4"},               // one "/" is no date
        {"555-1234", kLabel, 0, 0, "555-1234"},     // not one number: stays a text
        {"1.2.3", kLabel, 0, 0, "1.2.3"},
        {"=SUM(A1:B2)", kLabel, 0, 0, "=SUM(A1:B2)"}, // a function call stays a text
        {"=A1+", kLabel, 0, 0, "=A1+"},              // nothing a token can say
    };
    std::string text;
    // All cases go into one row, so a case's position in the table is also its column. The tab
    // after the last case must not produce another cell.
    for (const Case& c : cases) text += std::string(c.text) + "\t";
    auto records = Write(text);
    auto cells = Cells(records);
    // Must hold before the loop, which uses the cell's position to pick its case.
    ASSERT_EQ(cells.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < cells.size(); i++) {
        const Case& c = cases[i];
        EXPECT_EQ(cells[i].type, c.type) << c.text;
        EXPECT_EQ(cells[i].U16(2), i) << c.text;
        // A number has its eight bytes at offset 6, directly behind the format index. A label has
        // its length there, so the type decides how the rest is read.
        if (c.type == kNumber) EXPECT_DOUBLE_EQ(cells[i].Double(6), c.value) << c.text;
        if (c.type == kLabel) EXPECT_EQ(cells[i].body.substr(8), c.label) << c.text;
        // The number format shows what was recognised: 8 goes with the dollar amounts, 14 with the
        // date and 2 with the two-place decimal reading of 12.5.
        EXPECT_EQ(FormatIndexOf(records, cells[i]), c.formatIndex) << c.text;
    }
}

// The tokens are in postfix order, operands before their operator. In =A1+B2*2 the multiplication
// comes out first and the addition last. In a1 - b1 - 1 the first minus stands before the 1, which
// means (a1 - b1) - 1: with 5 and 3 that is 1, where grouping from the right would give 3.
TEST_F(XlsWriterTest, FormulasBecomeTokensWithTheUsualPrecedence) {
    struct Case {
        const char* formula;
        // A std::string built with an explicit length, because the tokens contain zero bytes at
        // which a plain literal would end.
        std::string tokens;
    } cases[] = {
        // A1 B2 2 * +
        {"=A1+B2*2", std::string("\x44\x00\xC0\x00\x44\x01\xC0\x01\x1E\x02\x00\x05\x03", 13)},
        // A1 B1 - 1 -: left-associative
        {"=a1 - b1 - 1", std::string("\x44\x00\xC0\x00\x44\x00\xC0\x01\x04\x1E\x01\x00\x04", 13)},
        // absolute reference, number token, not-equal
        {"=$C$3!2.5", std::string("\x64\x02\x00\x02\x1F\x00\x00\x00\x00\x00\x00\x04\x40\x0E", 14)},
    };
    std::string text;
    for (const Case& c : cases) text += std::string(c.formula) + "\n";
    auto cells = Cells(Write(text));
    ASSERT_EQ(cells.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        ASSERT_EQ(cells[i].type, kFormula) << cases[i].formula;
        EXPECT_EQ(cells[i].U16(14), 3) << "recalculate";
        // The token length is at offset 16 and the tokens start at 18.
        EXPECT_EQ(cells[i].U16(16), cases[i].tokens.size());
        EXPECT_EQ(cells[i].body.substr(18), cases[i].tokens) << cases[i].formula;
        // Nothing may follow the tokens: with 13 bytes of them the body is 31 bytes long.
        EXPECT_EQ(cells[i].body.size(), 18 + cases[i].tokens.size());
    }
}

TEST_F(XlsWriterTest, EdgeTexts) {
    // Empty text: one blank cell at A1.
    auto cells = Cells(Write(""));
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].type, kBlank);
    // Row 0, column 0 and format 0, two bytes each.
    EXPECT_EQ(cells[0].body, std::string(6, '\0'));

    // A 1 MB cell is cut to 255 characters, its neighbours are whole.
    cells = Cells(Write("a\t" + std::string(1048576, 'x') + "\tb\r\nc"));
    ASSERT_EQ(cells.size(), 4u);
    // The stored length has to match the cut text, or a reader would look for the missing
    // characters in the next record.
    EXPECT_EQ(cells[1].U16(6), 255);
    EXPECT_EQ(cells[1].body.substr(8), std::string(255, 'x'));
    EXPECT_EQ(cells[2].body.substr(8), "b");
    // The carriage return and line feed count as one row end, so c is in row 1 and not in row 2.
    EXPECT_EQ(cells[3].U16(0), 1);

    // Bytes above 127 pass unchanged; the code page record says how to read them.
    auto records = Write("caf\xe9\t\x80");
    cells = Cells(records);
    EXPECT_EQ(cells[0].body.substr(8), "caf\xe9");
    EXPECT_EQ(cells[1].body.substr(8), "\x80");
    auto codePage = OfType(records, 0x0042);
    ASSERT_EQ(codePage.size(), 1u);
    // Compared with the system's own code page, so the expected value depends on the machine that
    // runs the test.
    EXPECT_EQ(codePage[0].U16(0), GetACP());

    // Explicit separators, empty cells skipped, every row written.
    cells = Cells(Write("a;;c##d##", "##", ";"));
    // Cells a, c and d. The empty one between the semicolons gets no record but still counts as a
    // column, so c is in column 2, and the last ## adds no cell.
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[1].U16(2), 2);
    EXPECT_EQ(cells[2].U16(0), 1);

    // A cell made only of attributes stays blank with its format.
    records = Write("bgcolor=red");
    cells = Cells(records);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].type, kBlank);
    // 16 is the first custom format, so the colour is kept although there is no text.
    EXPECT_EQ(cells[0].U16(4), 16);
}

TEST_F(XlsWriterTest, FontsAndFormatsAreSharedAndBounded) {
    std::string text;
    // Two cells a row: cell 2i has font Fi and cell 2i+1 has F0 again, which makes 140 cells
    // before the last row starts.
    for (int i = 0; i < 70; i++) text += "font=F" + std::to_string(i) + " v\tfont=F0 w\n";
    text += "font-style=bold b\tfont-style=italic i\tfont-size=12 s\tborder=3 framed\tborder=x y";
    auto records = Write(text);
    auto fonts = OfType(records, kFont);
    // F0 to F62 fill the 63 places, so F63 to F69 find none.
    EXPECT_EQ(fonts.size(), 4u + 63u) << "63 custom fonts at most";
    auto xfs = OfType(records, kXf);
    // The 63 fonts use one format each, and the bold cell takes the last one.
    EXPECT_EQ(xfs.size(), 16u + 64u) << "64 custom formats at most";
    auto cells = Cells(records);
    EXPECT_EQ(cells[1].U16(4), cells[0].U16(4)) << "the same font shares one format";
    // Cell 138 is the first cell of row 69, with font F69.
    EXPECT_EQ(cells[138].U16(4), 0) << "beyond 63 fonts: the default font and format";
    // Bold Arial is a built-in font, so it needs a format but no place in the full font table.
    EXPECT_NE(cells[140].U16(4), 0) << "bold Arial: the 64th format";
    EXPECT_EQ(cells[141].U16(4), 0) << "beyond 64 formats: the default";
    // The same row alone, with room in the tables.
    records = Write("font-style=bold b\tfont-style=italic i\tfont-size=12 s\tborder=3 framed\tborder=x y");
    // Read again from the new file, since format indexes are only valid within the file they came
    // from.
    xfs = OfType(records, kXf);
    cells = Cells(records);
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ((uint8_t)xfs[cells[0].U16(4)].body[0], 1) << "bold Arial is built-in font 1";
    EXPECT_EQ((uint8_t)xfs[cells[1].U16(4)].body[0], 2) << "italic Arial is built-in font 2";
    EXPECT_EQ((uint8_t)xfs[cells[2].U16(4)].body[0], 5) << "a size makes a custom font";
    // 12 points in twentieths.
    EXPECT_EQ(OfType(records, kFont)[4].U16(0), 240);
    const Record& framed = xfs[cells[3].U16(4)];
    // Line style 3 in the low three bits and 24 above them: 192 + 3 = 195, or 0xC3. The same byte
    // is expected for all four sides. The unsigned type keeps the shift by 24 from running into a
    // sign bit.
    uint32_t side = (24 << 3) | 3;
    EXPECT_EQ(framed.U32(8), side | side << 8 | side << 16 | side << 24);
    EXPECT_EQ(cells[3].body.substr(8), "framed");
    EXPECT_EQ(cells[4].body.substr(8), "border=x y") << "only border=1/2/3 leave the text";
}

TEST_F(XlsWriterTest, EveryWriteHoldsOnlyItsOwnCellsAndBadNamesFail) {
    Write("first\tsecond");
    EXPECT_EQ(Cells(Write("third")).size(), 1u);
    // An empty file name is refused with 0.
    EXPECT_EQ(WriteWorkbookText("", "x", nullptr, nullptr, nullptr), 0);
    // An ordinary file stands where the path needs a folder, so the folder cannot be created.
    std::string blocked = dir / "file";
    PutFile(blocked, "x");
    EXPECT_EQ(WriteWorkbookText((blocked + "\\sub\\book.xls").c_str(), "x", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Cells(Write("fourth")).size(), 1u) << "a failed write leaves nothing behind";
    // A missing folder is created.
    std::string deep = dir / "a\\b\\book.xls";
    EXPECT_EQ(WriteWorkbookText(deep.c_str(), "x", nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(Exists(deep));
}

TEST_F(XlsWriterTest, RowsBeyondTheSheetAreNotWrappedOntoEarlierOnes) {
    std::string text;
    text.reserve(65540 * 3);
    for (int i = 0; i < 65538; i++) text += "1\n";
    auto cells = Cells(Write(text));
    // Row numbers are stored in 16 bits, so row 65536 would come out as 0 and overwrite the first
    // row. The two rows too many have to be dropped.
    ASSERT_EQ(cells.size(), 65536u);
    EXPECT_EQ(cells.back().U16(0), 65535);
}

// ----- PDF ------------------------------------------------------------------------------------

std::string Pdf(const std::string& text, const PdfOptions& options) {
    ByteBuffer out;
    EXPECT_EQ(BuildPdf(text.c_str(), options, "Title", out), 1);
    // Copied by size, because a zero byte in the document would end a copy made from the pointer
    // alone.
    return std::string(out.Data(), out.Size());
}

// Every object the cross-reference table lists starts where it says, and every stream is as
// long as its /Length.
void ExpectConsistent(const std::string& pdf) {
    // Searched from the end, where the trailer stands; the 10 skips the keyword and its line
    // break. A failed ASSERT leaves just this function, so the calling test goes on.
    size_t xref = std::stoul(pdf.substr(pdf.rfind("startxref\n") + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    // Skips "xref\n" and the "0 " of the first object number to reach the entry count, which
    // includes entry 0.
    int count = std::stoi(pdf.substr(xref + 7));
    size_t entries = pdf.find('\n', xref + 5) + 1;
    // Entry 0 heads the list of free objects and points to no object.
    for (int i = 1; i < count; i++) {
        // Entries have a fixed width of 20 bytes, so the position can be computed: ten digits of
        // offset, the generation, the letter n and the line end. One byte more or less would
        // displace all later entries.
        std::string entry = pdf.substr(entries + 20 * i, 20);
        ASSERT_EQ(entry.substr(10, 9), " 00000 n ") << i;
        size_t offset = std::stoul(entry.substr(0, 10));
        // The 6 is the length of " 0 obj", so for object 12 eight characters are compared.
        EXPECT_EQ(pdf.compare(offset, std::to_string(i).size() + 6, std::to_string(i) + " 0 obj"), 0) << i;
    }
    for (size_t at = pdf.find("/Length "); at != std::string::npos; at = pdf.find("/Length ", at + 1)) {
        size_t length = std::stoul(pdf.substr(at + 8));
        size_t start = pdf.find("stream\n", at) + 7;
        // The keyword must follow the data at once, so a length that is off by a single byte
        // fails.
        EXPECT_EQ(pdf.compare(start + length, 9, "endstream"), 0);
    }
}

// Page content is recognised by BT directly behind the stream keyword; other streams are passed
// over. The 7 drops the keyword and its line break, so each result starts with BT.
std::vector<std::string> PageStreams(const std::string& pdf) {
    std::vector<std::string> out;
    for (size_t at = pdf.find("stream\nBT"); at != std::string::npos; at = pdf.find("stream\nBT", at + 1))
        out.push_back(pdf.substr(at + 7, pdf.find("endstream", at) - at - 7));
    return out;
}

TEST(PdfWriterTest, ObjectsLayoutAndEscapes) {
    std::string text;
    for (int i = 1; i <= 100; i++) text += "Line (" + std::to_string(i) + ")\r\n";
    PdfOptions o;
    o.outline = true;
    o.title = "A (title";
    std::string pdf = Pdf(text, o);
    ExpectConsistent(pdf);
    auto pages = PageStreams(pdf);
    ASSERT_EQ(pages.size(), 2u);
    // 57 lines of 12 points take 684 points, from 738 down to 54. The other 43 lines go to the
    // second page.
    EXPECT_EQ(CountText(pages[0].c_str(), " Tj\n"), 57);
    // rfind with position 0 tests for a prefix without searching the rest of the page.
    EXPECT_EQ(pages[0].rfind("BT\n/F1 12 Tf\n72 738 Td\n0 -12 TD\n(Line \\(1\\)) Tj\nT* (Line \\(2\\)) Tj\n", 0), 0u);
    EXPECT_NE(pdf.find("/Count 2"), std::string::npos);
    // The object numbers here and below are literal, so writing the objects in another order
    // breaks these checks even if the document stays valid.
    EXPECT_NE(pdf.find("/Outlines 8 0 R"), std::string::npos);
    // The entry quotes the first line of its page, with the parentheses escaped as in the page
    // text.
    EXPECT_NE(pdf.find("  /Title (Page 2 - \"Line \\(58\\)\")\n  /Dest [6 0 R /XYZ 0 792 0]\n"), std::string::npos);
    EXPECT_NE(pdf.find("/Title (A \\(title)"), std::string::npos);
    EXPECT_NE(pdf.find("9 0 obj\n<<\n/Producer (Zavik Studio)\n"), std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [0 0 612 792]"), std::string::npos);
}

TEST(PdfWriterTest, FontsMarkersNumbersAndWrapping) {
    struct FontCase {
        const char* given;
        const char* base;
    } fonts[] = {{"Courier New", "/Courier\n"},   {"times new roman", "/Times-Roman\n"}, {"Arial", "/Helvetica\n"},
                 {"", "/Helvetica\n"},            {"My Font(1)", "/My#20Font#281#29\n"}};
    // Common names map to the standard PDF fonts, regardless of case, and an empty name gives
    // Helvetica. In an unknown name the blank and the parentheses become # and their hex code, as
    // they would end a PDF name.
    for (const FontCase& f : fonts) {
        PdfOptions o;
        o.fontName = f.given;
        EXPECT_NE(Pdf("x", o).find(std::string("/BaseFont ") + f.base + " /Encoding /WinAnsiEncoding"), std::string::npos)
            << f.given;
    }

    PdfOptions o;
    o.lineNumbers = true;
    o.pageNumbers = true;
    o.wrap = true;
    o.fontName = "Courier";
    std::string longLine;
    for (int i = 0; i < 30; i++) longLine += "word" + std::to_string(i) + " ";
    std::string pdf = Pdf("one\r\ntwo {PAGE} hidden\r\n" + longLine + "\r\n", o);
    ExpectConsistent(pdf);
    auto pages = PageStreams(pdf);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].find("(1:  one) Tj\nT* (2:  two ) Tj\n"), std::string::npos);
    EXPECT_EQ(pages[0].find("hidden"), std::string::npos) << "the rest of a marker line is not printed";
    EXPECT_NE(pages[0].find("T* (Page 1 of 2) Tj\nET\n"), std::string::npos);
    // Page 2: the long line, wrapped; only its first piece carries the number.
    EXPECT_EQ(pages[1].find("(3:  word0 "), pages[1].find("TD\n") + 3);
    // Neither the words nor the footer contain a colon with two blanks, so this counts line
    // numbers alone.
    EXPECT_EQ(CountText(pages[1].c_str(), ":  "), 1);
    // The footer is one of these, which leaves at least three pieces of the long line.
    EXPECT_GT(CountText(pages[1].c_str(), " Tj\n"), 3);
    // Usable width 6.5 inches at 0.65 * 12 points per character: cut after the first blank
    // from character 60 on.
    size_t first = pages[1].find("(3:  ") + 5;
    std::string piece = pages[1].substr(first, pages[1].find(") Tj", first) - first);
    // 6.5 inches are 468 points and a character counts 7.8, so 60 fit. The cut waits for a blank,
    // so a piece may be longer than that.
    EXPECT_GE(piece.size(), 60u);
    EXPECT_EQ(piece.back(), ' ');
    EXPECT_NE(pages[1].find("Page 2 of 2"), std::string::npos);
}

TEST(PdfWriterTest, NamesThatCannotBeWritten) {
    ScratchDir dir("pdf");
    PdfOptions o;
    EXPECT_EQ(WritePdfText("", "x", o), 0);
    EXPECT_EQ(WritePdfText((dir / "missing\\doc.pdf").c_str(), "x", o), 0);
    // Unlike the workbook writer, the PDF writer does not create missing folders.
    EXPECT_FALSE(Exists(dir / "missing"));
    EXPECT_EQ(WritePdfText((dir / "doc.pdf").c_str(), "x", o), 1);
    EXPECT_NE(ReadFileText(dir / "doc.pdf").find("/Title (doc)"), std::string::npos) << "title from the file name";
}

// ----- The action and the output destinations ----------------------------------------------

class DocumentStepTest : public ::testing::Test {
protected:
    ScratchDir dir{"docstep"};
    // The step and its text buffers are members, since the step holds pointers to them and they
    // must last as long as the test.
    Step step_{};
    char text_[8192] = {};
    char comment_[64] = {};
    void SetUp() override {
        // Copied before anything is changed. TearDown has to put it back, because the slot
        // otherwise keeps pointing at a step that is destroyed with the fixture.
        saved_ = gSlots[0];
        CopyText(gSlots[0].fileName, sizeof(gSlots[0].fileName), (dir / "script.xml").c_str());
        gSlots[0].stepCount = 1;
        gSlots[0].steps.Adopt(&step_);
        gRun.logLevel = 1;
        step_.text = text_;
        step_.comment = comment_;
        step_.run_attempts = 1;
        // Cleared so that a message left by an earlier test is not taken for one of this test.
        StepErrorText[0] = 0;
    }
    void TearDown() override { gSlots[0] = saved_; }

private:
    ScriptSlot saved_;
};

TEST_F(DocumentStepTest, CreateAdobePdfMapsItsFields) {
    CopyText(step_.action, sizeof(step_.action), "Create Adobe PDF");
    step_.category = 9;
    CopyText(step_.value1, sizeof(step_.value1), (dir / "Doc.pdf").c_str());
    CopyText(step_.value2, sizeof(step_.value2), "Courier");
    CopyText(step_.value3, sizeof(step_.value3), "10");
    CopyText(step_.value4, sizeof(step_.value4), "0.5");
    CopyText(step_.value5, sizeof(step_.value5), "1");
    // The width is given as a sum to show that the field is calculated: 4.25 inches are 306
    // points.
    CopyText(step_.value6, sizeof(step_.value6), "4+0.25");
    CopyText(step_.value7, sizeof(step_.value7), "6");
    CopyText(step_.value8, sizeof(step_.value8), "Quarterly (Q3)");
    CopyText(step_.data, sizeof(step_.data), "Ann");
    CopyText(step_.options, sizeof(step_.options), "Contents,PageNum,LineNum");
    CopyText(text_, sizeof(text_), "alpha\r\nbeta");
    ASSERT_EQ(RunFileAction(0, 0), 1) << StepErrorText;
    std::string pdf = ReadFileText(dir / "Doc.pdf");
    ExpectConsistent(pdf);
    EXPECT_NE(pdf.find("/BaseFont /Courier"), std::string::npos);
    EXPECT_NE(pdf.find("/MediaBox [0 0 306 432]"), std::string::npos) << "4.25 x 6 inches";
    // Half an inch on the left is 36 points, and one inch below the top of a 432-point page is
    // 360. The line step follows the font size of 10.
    EXPECT_NE(pdf.find("/F1 10 Tf\n36 360 Td\n0 -10 TD\n(1:  alpha) Tj\nT* (2:  beta) Tj\n"), std::string::npos);
    EXPECT_NE(pdf.find("Page 1 of 1"), std::string::npos);
    EXPECT_NE(pdf.find("/Outlines"), std::string::npos);
    char version[32];
    GetFileVersionText("", version, sizeof(version), true);
    // Built at run time with the same fallback for an empty version, so a new version number does
    // not break the test.
    std::string producer = std::string("Zavik Studio\xAE ") + (version[0] ? version : "0.0");
    // Compared as one string, which also fixes the order of the entries. value8 supplies both the
    // subject and the title.
    EXPECT_NE(pdf.find("/Producer (" + producer + ")\n/Subject (Quarterly \\(Q3\\))\n/Creator (" + producer +
                       ")\n/Title (Quarterly \\(Q3\\))\n/Author (Ann)\n"),
              std::string::npos);

    // Without text, or without a file name: the step fails with the action's message.
    text_[0] = 0;
    EXPECT_EQ(RunFileAction(0, 0), 0);
    EXPECT_STREQ(StepErrorText, "No text/data provided");
    CopyText(text_, sizeof(text_), "x");
    // The text was filled again first, so this failure can only come from the file name.
    CopyText(step_.value1, sizeof(step_.value1), (dir / "no\\such\\folder\\x.pdf").c_str());
    EXPECT_EQ(RunFileAction(0, 0), 0);
    EXPECT_NE(std::string(StepErrorText).find("Unable to create the PDF file"), std::string::npos) << StepErrorText;
}

TEST_F(DocumentStepTest, ExcelAndPdfOutputDestinations) {
    std::string xls = dir / "out\\result.xls";
    CopyText(step_.output, sizeof(step_.output), "Excel");
    CopyText(step_.output_option, sizeof(step_.output_option), xls.c_str());
    // The comma separates cells here: two rows of two cells, the first with texts and the second
    // with numbers.
    EXPECT_EQ(SaveStepOutput(0, 0, "a,b\r\n1,2"), 1) << StepErrorText;
    auto records = ParseBiff(ReadFileText(xls));
    int labels = 0, numbers = 0;
    for (const Record& r : records) {
        labels += r.type == kLabel;
        numbers += r.type == kNumber;
    }
    EXPECT_EQ(labels, 2);
    EXPECT_EQ(numbers, 2);

    // Both words must lead to the same kind of document.
    for (const char* word : {"PDF", "Adobe Acrobat"}) {
        std::string pdfFile = dir / (std::string(word) + ".pdf");
        CopyText(step_.output, sizeof(step_.output), word);
        CopyText(step_.output_option, sizeof(step_.output_option), pdfFile.c_str());
        EXPECT_EQ(SaveStepOutput(0, 0, "result line"), 1) << StepErrorText;
        std::string pdf = ReadFileText(pdfFile);
        ExpectConsistent(pdf);
        // This destination uses 14-point text, not the 12 points seen with default options above.
        EXPECT_NE(pdf.find("/F1 14 Tf\n72 738 Td\n0 -14 TD\n(result line) Tj\n"), std::string::npos) << word;
        EXPECT_NE(pdf.find("/PageMode /UseOutlines"), std::string::npos) << word;
        EXPECT_NE(pdf.find("/BaseFont /Helvetica"), std::string::npos) << word;
    }

    // A file that cannot be created fails the step with the reason.
    PutFile(dir / "blocker", "x");
    // The destination is still the last word of the loop, so this goes to the PDF writer. The path
    // needs a folder where a file stands.
    CopyText(step_.output_option, sizeof(step_.output_option), (dir / "blocker\\x.pdf").c_str());
    EXPECT_EQ(SaveStepOutput(0, 0, "x"), 0);
    EXPECT_NE(std::string(StepErrorText).find("Unable to save the result to"), std::string::npos) << StepErrorText;
}

}  // namespace
