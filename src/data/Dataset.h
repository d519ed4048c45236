// Result of the last database query, walked row by row by the Dataset loop.
#pragma once

constexpr int kDatasetMaxColumns = 511;

struct DatasetColumn {
    char name[64];
    int type;      // ODBC SQL type code
    int width;     // every row's value sits at (width + 1) * row in `values`
    char* values;  // heap buffer, zero-terminated values
    int capacity;  // rows that `values` has room for
};

struct Dataset {
    int rowCount = 0;
    int columnCount = 0;
    DatasetColumn* columns = nullptr;  // columnCount entries; null when there is no result
};

// The last query result (empty until a query ran).
extern Dataset gDataset;

// Frees the value buffers and columns of the last result and leaves it empty.
void FreeDataset();
