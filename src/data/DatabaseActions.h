// Database actions through the ODBC driver manager: one connection kept open between steps,
// and the result of the last query kept as gDataset for the Dataset loop.
#pragma once
#include <cstddef>

// "Execute SQL Query", "Get Columns", "Get Tables", "Get Data Sources" and "Open Data
// Administrator" of category 12. Returns 0 for failure (reason in StepErrorText), else a
// positive count.
int RunDatabaseAction(int slot, int step);

// Opens the connection to data source `source` as `user`; returns 1, or a negative error code
// (the text is then in DbErrorText and the connection is released).
int DbConnect(const char* source, const char* user, const char* password);
// Closes the connection (statement, connection and environment).
void DbDisconnect();
// Runs `query` and keeps at most `maxRows` rows of its result in gDataset; returns the row count
// or a negative error code.
int DbExecute(const char* query, int maxRows);
// The names of the tables of the connection, each followed by CR LF, in `out` of `size` bytes;
// returns their number.
int DbListTables(char* out, size_t size);
// The names of the data sources the driver manager knows, each followed by CR LF; returns their
// number.
int DbListDataSources(char* out, size_t size);
// The name of an ODBC SQL type code ("varchar", ...; "unknown" for others).
void DbColumnTypeName(int type, char* out, size_t size);
// The text of the last database error.
const char* DbErrorText();
// 1 for a driver whose file name has "QL" as its second and third letters, 2 for "JT" as its
// fifth and sixth, 0 otherwise (or without a connection).
int DbDriverKind();
// Tear-down: closes the connection and frees the last result.
void ReleaseDatabase();
