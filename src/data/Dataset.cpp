// The last query result, shared by the database actions and the Dataset loop.
#include "data/Dataset.h"

#include "text/TextToolkit.h"

Dataset gDataset;

void FreeDataset() {
    if (gDataset.columns) {
        for (int c = 0; c < gDataset.columnCount; c++) FreeBuffer(gDataset.columns[c].values);
        delete[] gDataset.columns;
    }
    gDataset.columns = nullptr;
    gDataset.columnCount = 0;
    gDataset.rowCount = 0;
}
