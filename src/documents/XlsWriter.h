// Spreadsheet writer: a delimited text, with formatting attributes written into its cells,
// becomes a one-sheet workbook in the bare BIFF3 record format. Pure logic (see DocumentOutput.h).
#pragma once
#include <cstddef>
#include "documents/DocumentOutput.h"

// Formatting of one cell for AddCell; zero means "not given" everywhere.
struct CellStyle {
    const char* numberFormat = nullptr;  // a text of the built-in format list
    int width = 0;                       // column width in pixels
    int alignment = 0;                   // 1 left, 2 centre, 3 right
    int background = 0;                  // palette index
    int borderSides = 0;                 // 8 left, 16 right, 32 top, 64 bottom
    int borderStyle = 0;                 // line style (1 thin when not given)
    int borderColor = 0;                 // colour index (24 when not given)
    const char* fontName = nullptr;
    int fontSize = 0;                    // points (10 when not given)
    int fontColor = 0;                   // colour index (automatic when not given)
    int fontStyle = 0;                   // 1 bold, 2 italic, 4 underlined, 8 struck out
};

// Splits `text` into rows and cells and writes the workbook; empty separators and an empty font
// name are chosen automatically. Non-zero on success.
int WriteWorkbookText(const char* fileName, const char* text, const char* rowSeparator, const char* columnSeparator,
                      const char* defaultFont);

// Adds one cell (0-based row and column) to the sheet model. A text beginning with "=" is a
// formula; a non-empty `dateText` makes a date cell. 1, or 0 when memory runs out.
int AddCell(int row, int column, const char* text, double value, const char* dateText, const CellStyle& style);

// Writes the model to `fileName` (its folder is created) and empties it; 1 when written.
int WriteBiffFile(const char* fileName);
// The model as a BIFF3 stream, appended to `out`; the model is emptied. 1 when complete.
int BuildBiffStream(ByteBuffer& out);

// Built-in number format texts, by format index.
constexpr int kBuiltInFormatCount = 37;
extern const char* const kBuiltInFormats[kBuiltInFormatCount];
