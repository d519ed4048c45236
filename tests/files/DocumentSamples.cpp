// Writes sample workbooks and PDF documents with the runner's writers into a folder, for the
// consumer check (document_readers.sh), which opens them with LibreOffice, poppler and qpdf:
//   document_samples.exe FOLDER
#include <windows.h>
#include <cstdio>
#include <string>
#include "documents/PdfWriter.h"
#include "documents/XlsWriter.h"

namespace {

// The helpers turn literal text into files: each adds the folder to a bare file name, calls a
// writer and reports a zero result on stderr. A failed sample is only counted, so the later ones
// are still written, and the count decides the exit code. main must set the folder before the
// first sample, since the path is built from that shared string.
std::string gFolder;
int gFailures = 0;

std::string PathOf(const char* name) { return gFolder + "\\" + name; }

void Workbook(const char* name, const std::string& text, const char* rows = nullptr, const char* columns = nullptr,
              const char* font = nullptr) {
    if (!WriteWorkbookText(PathOf(name).c_str(), text.c_str(), rows, columns, font)) {
        fprintf(stderr, "could not write %s\n", name);
        gFailures++;
    }
}

void Pdf(const char* name, const std::string& text, const PdfOptions& options) {
    if (!WritePdfText(PathOf(name).c_str(), text.c_str(), options)) {
        fprintf(stderr, "could not write %s\n", name);
        gFailures++;
    }
}

// Numbers start at 1 and the last line also ends with a line break.
std::string Lines(int count, const char* prefix) {
    std::string text;
    for (int i = 1; i <= count; i++) text += std::string(prefix) + std::to_string(i) + "\r\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: document_samples FOLDER\n");
        // 2 keeps a wrong call apart from 1, a sample that failed.
        return 2;
    }
    gFolder = argv[1];
    // The result is not checked, because the call also fails when the folder already exists.
    CreateDirectoryA(gFolder.c_str(), nullptr);

    // Workbooks: every classification, the catalog's attribute sample, formulas, separators.
    Workbook("types.xls",
             "word\t12.5\t$12.50\t12/12/2020\t00123\n"
             "-1,234\t555-1234\t1.2.3\t+7\t3/4\n"
             "1\t2\t=A3+B3*2\t=$A$3*3\t=SUM(A1:B2)\t=\t=A3-B3-1\n");
    Workbook("attributes.xls",
             "width=200 align=center bgcolor=silver color=blue Hello World\n"
             "font-style=bold Bold\tfont=Times-New_Roman font-size=14 Big\tborder=2 Framed\tbgcolor=yellow\n");
    Workbook("separators.xls", "a;b;c##1;2;3##x;;z", "##", ";");
    Workbook("empty.xls", "");
    // A hex escape takes in all hex digits that follow, so the blank after \x80 keeps the 5 out of
    // it.
    Workbook("ansi.xls", "caf\xe9\t\xc4rger \xfc\xdf\t\xa9 2026\n\xe9t\xe9\t\x80 5");
    Workbook("bigcell.xls", "start\t" + std::string(1048576, 'x') + "\tend\nnext");

    // PDF documents.
    PdfOptions plain;
    Pdf("hundred.pdf", Lines(100, "Line "), plain);
    PdfOptions outlined;
    outlined.outline = true;
    outlined.pageNumbers = true;
    // The unmatched parenthesis must be escaped, as parentheses delimit strings in a PDF.
    outlined.title = "Report (draft";
    outlined.author = "Tester";
    Pdf("outline.pdf", "First page line\r\nmore\r\n{PAGE}\r\nSecond (page) line\r\nlast", outlined);
    PdfOptions numbered;
    numbered.lineNumbers = true;
    numbered.wrap = true;
    numbered.fontName = "Courier New";
    std::string longLine;
    for (int i = 0; i < 60; i++) longLine += "word" + std::to_string(i) + " ";
    Pdf("wrapped.pdf", "short\r\n" + longLine + "\r\nafter", numbered);
    Pdf("ansi.pdf", "caf\xe9 \xc4rger \xfc\xdf \xa9 \x80 5 back\\slash", plain);
    Pdf("empty.pdf", "", plain);
    PdfOptions wrapOnly;
    wrapOnly.wrap = true;
    // At 27 characters a round the loop stops after 38837 rounds, with 1048599 characters.
    std::string bigLine;
    while (bigLine.size() < 1048576) bigLine += "lorem ipsum dolor sit amet ";
    Pdf("bigline.pdf", "head\r\n" + bigLine + "\r\ntail", wrapOnly);
    return gFailures ? 1 : 0;
}
