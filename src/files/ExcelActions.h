// Spreadsheet automation (category 10): the workbook operations behind the actions, and the
// reader of native cell records used when automation fails.
#pragma once
#include <cstddef>

// One workbook operation. `op`: 1 open or create, 2 get the cell value (only select with flag
// 4), 3 set the cell value, 4 close, 5 cell format (get with flag 8, set with flag 16) and save.
// `flags`: 1 save, 2 hidden, 4 select only, 8 get format, 16 set format.
struct WorkbookRequest {
    int op = 0;
    const char* name = "";
    int flags = 0;
    const char* cell = "";
    int integer = 0;
    double number = 0;
    const char* text = nullptr;  // the value to set, or the format property's name
    const char* setting = "";    // the format setting (operation 5 with flag 16)
    const char* dateText = "";
    const char* picture = "";
    char* out = nullptr;
    size_t outSize = 0;
    const char* separator = "";
    int slot = -1;  // 0..7 addresses a slot directly; -1 looks the name up
};

// Returns the slot number plus one, or 0 with StepErrorText set.
int WorkbookOperation(const WorkbookRequest& request);

// Column and row (both 1-based) of a plain address such as "B12": 1, or 0 for a reference with
// "!" or ":" or without a row.
int ParseCellReference(const char* reference, int* column, int* row);

// Reads the cell (1-based sheet, column, row) from the BIFF records of a workbook file: a text
// into `text` or a number into `number`. Non-zero when the cell was found with a value.
int ReadRawXlsCell(const char* fileName, int sheet, int column, int row, char* text, size_t textSize,
                   double* number);
