// Throughput of the document writers: a 100,000-row delimited text written as an .xls
// workbook, and a 100,000-line text written as a PDF document (best of three runs each).
// Run by hand: document_bench [rows] [folder]
#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "documents/PdfWriter.h"
#include "documents/XlsWriter.h"

namespace {

double Now() {
    LARGE_INTEGER f, t;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart / (double)f.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = argc > 1 ? atoi(argv[1]) : 100000;
    if (rows < 1) rows = 1;
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    std::string folder = argc > 2 ? argv[2] : temp;
    std::string xls = folder + "\\document_bench.xls", pdf = folder + "\\document_bench.pdf";

    // Each row: a text, an integer, a decimal, a dollar amount and a date, tab-separated.
    std::string table;
    table.reserve((size_t)rows * 48);
    for (int i = 0; i < rows; i++) {
        char row[128];
        snprintf(row, sizeof(row), "item %d\t%d\t%d.%02d\t$%d.%02d\t%d/%d/20%02d\r\n", i, i, i % 1000, i % 100,
                 i % 5000, i % 97, i % 12 + 1, i % 28 + 1, i % 30);
        table += row;
    }
    // Report-like lines of about 70 characters.
    std::string lines;
    lines.reserve((size_t)rows * 72);
    for (int i = 0; i < rows; i++) {
        char line[128];
        snprintf(line, sizeof(line), "%08d  2026-12-15 13:07:36  request served from cache (200 OK, %d bytes)\r\n", i,
                 i % 4096);
        lines += line;
    }

    double bestXls = 1e9, bestPdf = 1e9;
    for (int run = 0; run < 3; run++) {
        double start = Now();
        if (!WriteWorkbookText(xls.c_str(), table.c_str(), nullptr, nullptr, nullptr)) {
            fprintf(stderr, "could not write %s\n", xls.c_str());
            return 1;
        }
        double xlsTime = Now() - start;
        if (xlsTime < bestXls) bestXls = xlsTime;
        start = Now();
        PdfOptions options;
        options.outline = true;
        options.pageNumbers = true;
        if (!WritePdfText(pdf.c_str(), lines.c_str(), options)) {
            fprintf(stderr, "could not write %s\n", pdf.c_str());
            return 1;
        }
        double pdfTime = Now() - start;
        if (pdfTime < bestPdf) bestPdf = pdfTime;
    }
    WIN32_FILE_ATTRIBUTE_DATA a = {}, b = {};
    GetFileAttributesExA(xls.c_str(), GetFileExInfoStandard, &a);
    GetFileAttributesExA(pdf.c_str(), GetFileExInfoStandard, &b);
    printf("| %d rows to .xls (%.1f MB text, %.1f MB file) | %.0f ms | %.0f rows/s |\n", rows, table.size() / 1048576.0,
           a.nFileSizeLow / 1048576.0, bestXls * 1000, rows / bestXls);
    printf("| %d lines to PDF (%.1f MB text, %.1f MB file) | %.0f ms | %.0f lines/s |\n", rows, lines.size() / 1048576.0,
           b.nFileSizeLow / 1048576.0, bestPdf * 1000, rows / bestPdf);
    DeleteFileA(xls.c_str());
    DeleteFileA(pdf.c_str());
    return 0;
}
