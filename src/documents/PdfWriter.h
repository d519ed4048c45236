// PDF writer: a plain text laid out line by line in a standard Type 1 font, with optional
// wrapping, line numbers, page numbers and a bookmark per page. Pure logic (see DocumentOutput.h).
#pragma once
#include "documents/DocumentOutput.h"

struct PdfOptions {
    bool outline = false;      // one bookmark per page
    const char* fontName = ""; // "Times", "Courier", "Arial" or a base-font name; empty: Helvetica
    int fontSize = 0;          // points; below 1 means 12
    double leftMargin = 0;     // inches, both sides; 0 or less means 1
    double topMargin = 0;      // inches, top and bottom; 0 or less means 0.75
    double pageWidth = 0;      // inches; 1 or less means 8.5, at most 720
    double pageHeight = 0;     // inches; 1 or less means 11, at most 720
    bool pageNumbers = false;
    bool lineNumbers = false;
    bool wrap = false;
    // Document information; null or empty takes the default ("Zavik Studio", the title the
    // file's base name).
    const char* producer = nullptr;
    const char* subject = nullptr;
    const char* creator = nullptr;
    const char* title = nullptr;
    const char* author = nullptr;
};

// Writes `text` as a PDF file; 1 when written, 0 for an empty name or a file that cannot be
// created (the file's folder must exist).
int WritePdfText(const char* fileName, const char* text, const PdfOptions& options);
// The document as bytes; `defaultTitle` is used when options.title is empty. 1 when complete.
int BuildPdf(const char* text, const PdfOptions& options, const char* defaultTitle, ByteBuffer& out);
