// Database actions of category 12 through the ODBC driver manager. One connection is kept open
// between steps and reused while the data source and user stay the same; the result of the
// last query is kept in gDataset, which the Dataset loop walks row by row.
//
// The plain ODBC names are called (not the ...A forms): they are the ANSI entry points, and the
// only ones some driver-manager layers implement.
#include "data/DatabaseActions.h"

#include <windows.h>
#include <sql.h>
#include <sqlext.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "data/Dataset.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "platform/SettingsStore.h"
#include "system/Programs.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"

namespace {

constexpr size_t kListSize = 1048576;       // data-source and table lists
constexpr size_t kListLimit = 1048320;      // entries are added while the list stays below
constexpr size_t kQueryBufferMin = 65536;   // the query's working copy
constexpr int kValueChars = 2045;           // longest value fetched from the driver
constexpr int kLongTextWidth = 2047;
constexpr int kGrowRows = 1000;
constexpr int kMinFreeRows = 10;
constexpr int kDefaultPasswordShift = 3;
constexpr size_t kErrorSize = 2048;

struct DbConnection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    int driverKind = 0;
    bool connected = false;
    char key[320] = "";  // data source followed directly by the user name
};

DbConnection gDb;
char gDbError[kErrorSize] = "";

// A statement handle freed when it goes out of scope.
struct AutoStatement {
    SQLHSTMT h = SQL_NULL_HSTMT;
    ~AutoStatement() {
        if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
};

// An environment of its own for listing data sources when no connection is open.
struct AutoEnvironment {
    SQLHENV h = SQL_NULL_HENV;
    ~AutoEnvironment() {
        if (h != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, h);
    }
};

bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

const char* FixedErrorText(int code) {
    switch (code) {
    case -12: return "An error ocurred with the file. ";
    case -11: return "An error occurred while getting the data from the driver. ";
    case -10: return "An error occurred while fetching the data results. ";
    case -9: return "The system is out of memory. ";
    case -8: return "An error occurred while running the query. ";
    case -7:
    case -5: return "An error occurred during handle allocation. ";
    case -4: return "The program is unable to connect to the database. ";
    case -3: return "An error occurred while allocating a connection. ";
    case -2: return "An error occurred during environment allocation. ";
    case -6:
    case -1: return "An error occurred because of a bad programming parameter. ";
    default: return nullptr;
    }
}

// Builds the error text of `code`: the driver's diagnostic for the statement (-10, -8, -5) or
// the connection (-4) without its bracketed vendor and driver prefixes, else the fixed text.
int SetDbError(int code) {
    gDbError[0] = 0;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (code == -10 || code == -8 || code == -5) {
        stmt = gDb.stmt;
        dbc = gDb.dbc;
    } else if (code == -4) {
        dbc = gDb.dbc;
    }
    if (stmt != SQL_NULL_HSTMT || dbc != SQL_NULL_HDBC) {
        SQLCHAR state[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR message[kErrorSize] = "";
        SQLSMALLINT length = 0;
        SQLRETURN r = SQLError(gDb.env, dbc, stmt, state, &native, message, (SQLSMALLINT)sizeof(message), &length);
        if (Succeeded(r) && message[0]) {
            const char* text = (const char*)message;
            const char* bracket = strrchr(text, ']');
            if (bracket) {
                text = bracket + 1;
                while (*text == ' ') text++;
            }
            CopyText(gDbError, sizeof(gDbError), text);
        }
    }
    if (!gDbError[0]) {
        const char* fixed = FixedErrorText(code);
        if (fixed)
            CopyText(gDbError, sizeof(gDbError), fixed);
        else
            FormatText(gDbError, sizeof(gDbError), "An unknown error occurred. (%d)", code);
    }
    return code;
}

void FreeStatement() {
    if (gDb.stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, gDb.stmt);
    gDb.stmt = SQL_NULL_HSTMT;
}

// Reads the driver's file name and sets the driver kind from its letters.
void ReadDriverKind() {
    gDb.driverKind = 0;
    char name[260] = "";
    SQLSMALLINT length = 0;
    if (!Succeeded(SQLGetInfo(gDb.dbc, SQL_DRIVER_NAME, name, (SQLSMALLINT)sizeof(name), &length))) return;
    size_t n = strlen(name);
    auto is = [&](size_t i, char c) { return i < n && (name[i] | 0x20) == c; };
    if (is(1, 'q') && is(2, 'l'))
        gDb.driverKind = 1;
    else if (is(4, 'j') && is(5, 't'))
        gDb.driverKind = 2;
}

// The width of a column as the Dataset stores it. The fetched values are at most 2045
// characters, so a reported length beyond 2047 would only waste memory, and a length the driver
// does not know (0 or negative, as for computed columns) would lose every value.
int ColumnWidth(int type, SQLLEN length) {
    switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_GUID: return 20;
    case SQL_INTEGER: return 12;
    case SQL_TYPE_DATE:
    case SQL_DATETIME: return 27;
    case SQL_LONGVARBINARY: return 1;
    case SQL_LONGVARCHAR: return kLongTextWidth;
    default: break;
    }
    if (length <= 0 || length > kLongTextWidth) return kLongTextWidth;
    return (int)length;
}

bool IsFractionType(int type) {
    return type == SQL_DECIMAL || type == SQL_FLOAT || type == SQL_REAL || type == SQL_DOUBLE;
}

// A value that ends with a fractional part (a decimal point followed only by digits) loses the
// zeros at its end, but keeps at least two digits behind the point.
void TrimFractionZeros(char* value) {
    char* point = strrchr(value, '.');
    if (!point) return;
    for (const char* p = point + 1; *p; p++)
        if (*p < '0' || *p > '9') return;
    size_t digits = strlen(point + 1);
    while (digits > 2 && point[digits] == '0') point[digits--] = 0;
}

// Makes room for row `row` in every column: a column with fewer than 10 rows of room left grows
// by 1000 rows. Returns false when a buffer could not grow.
bool EnsureRowRoom(int row) {
    for (int c = 0; c < gDataset.columnCount; c++) {
        DatasetColumn& col = gDataset.columns[c];
        if (col.capacity - row >= kMinFreeRows) continue;
        int rows = col.capacity + kGrowRows;
        char* grown = ResizeBuffer(col.values, (size_t)(col.width + 32) * (size_t)rows);
        if (!grown) return false;
        col.values = grown;
        col.capacity = (int)(BufferSize(grown) / (size_t)(col.width + 1));
    }
    return true;
}

// A fetched value into its place in the column: blanks at its end go, a number keeps at most
// two zeros at the end of its fraction, and the value is cut to the column's width. `value` is
// a fetch buffer of kValueChars + 1 bytes and is changed in place.
void StoreValue(int c, int row, char* value) {
    const DatasetColumn& col = gDataset.columns[c];
    value[kValueChars] = 0;
    size_t n = strlen(value);
    while (n && value[n - 1] == ' ') value[--n] = 0;
    if (IsFractionType(col.type)) TrimFractionZeros(value);
    char* place = col.values + (size_t)(col.width + 1) * (size_t)row;
    CopyText(place, (size_t)col.width + 1, value);
}

// SQLite's driver hands its floats over as doubles, formatted here with 15 digits.
bool FetchesDouble(int c) { return gDb.driverKind == 1 && gDataset.columns[c].type == SQL_FLOAT; }

// Fetches one value of the current row into its place in the column.
int FetchValue(int c, int row) {
    char value[kValueChars + 1] = "";
    SQLLEN indicator = 0;
    SQLUSMALLINT number = (SQLUSMALLINT)(c + 1);
    if (FetchesDouble(c)) {
        double d = 0;
        if (!Succeeded(SQLGetData(gDb.stmt, number, SQL_C_DOUBLE, &d, sizeof(d), &indicator))) return -11;
        if (indicator != SQL_NULL_DATA) FormatNumber(value, sizeof(value), d, 15);
    } else {
        if (!Succeeded(SQLGetData(gDb.stmt, number, SQL_C_CHAR, value, sizeof(value), &indicator))) return -11;
        if (indicator == SQL_NULL_DATA) value[0] = 0;
    }
    StoreValue(c, row, value);
    return 0;
}

// Row by row, one SQLGetData call per value. Returns the rows fetched or a negative error.
int FetchRowByRow(int maxRows) {
    int rows = 0;
    while (rows < maxRows) {
        SQLRETURN r = SQLFetch(gDb.stmt);
        if (r == SQL_NO_DATA) break;
        if (!Succeeded(r)) {
            gDataset.rowCount = rows;
            return SetDbError(-10);
        }
        if (!EnsureRowRoom(rows)) break;
        for (int c = 0; c < gDataset.columnCount; c++) {
            int error = FetchValue(c, rows);
            if (error) {
                gDataset.rowCount = rows;
                return SetDbError(error);
            }
        }
        rows++;
    }
    return rows;
}

size_t SlotBytes(int c) { return FetchesDouble(c) ? sizeof(double) : (size_t)kValueChars + 1; }

constexpr int kNoBlockFetch = -1000;
constexpr size_t kBlockBytes = 1 << 20;  // bound buffers of one block, at most
constexpr int kBlockRowsMax = 256;

// The bound columns of a block fetch: per column, an array of value slots and one of indicators,
// all in one allocation.
struct BoundBlock {
    char* memory = nullptr;
    char* values[kDatasetMaxColumns];
    SQLLEN* indicators[kDatasetMaxColumns];
    SQLULEN fetched = 0;
    ~BoundBlock() { free(memory); }
};

void ResetToSingleRows() {
    SQLFreeStmt(gDb.stmt, SQL_UNBIND);
    SQLSetStmtAttr(gDb.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)1, 0);
    SQLSetStmtAttr(gDb.stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
}

// Binds every column to `rows` slots and has the statement fetch that many rows at a time.
// False when the driver refuses any of it; the statement then fetches single rows again.
bool BindBlock(int rows, BoundBlock& b) {
    int columns = gDataset.columnCount;
    size_t bytes = 0;
    for (int c = 0; c < columns; c++) bytes += (size_t)rows * (SlotBytes(c) + sizeof(SQLLEN));
    b.memory = (char*)malloc(bytes);
    if (!b.memory) return false;
    // The indicators come first, so that they stay aligned.
    char* at = b.memory;
    for (int c = 0; c < columns; c++, at += (size_t)rows * sizeof(SQLLEN)) b.indicators[c] = (SQLLEN*)at;
    for (int c = 0; c < columns; c++, at += (size_t)rows * SlotBytes(c)) b.values[c] = at;
    // A driver that changes the array size (SQL_SUCCESS_WITH_INFO) is not used this way.
    bool bound = Succeeded(SQLSetStmtAttr(gDb.stmt, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0)) &&
                 SQLSetStmtAttr(gDb.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(SQLULEN)rows, 0) == SQL_SUCCESS &&
                 Succeeded(SQLSetStmtAttr(gDb.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &b.fetched, 0));
    for (int c = 0; bound && c < columns; c++) {
        SQLSMALLINT type = FetchesDouble(c) ? SQL_C_DOUBLE : SQL_C_CHAR;
        bound = Succeeded(SQLBindCol(gDb.stmt, (SQLUSMALLINT)(c + 1), type, b.values[c], (SQLLEN)SlotBytes(c),
                                     b.indicators[c]));
    }
    if (!bound) ResetToSingleRows();
    return bound;
}

// Blocks of rows with bound columns: one driver call per block instead of one per value. A slot
// holds kValueChars characters, as much as the row-by-row fetch takes of a value, so long
// columns are cut at the same place and the values come out the same. Returns the rows
// fetched, a negative error, or kNoBlockFetch when this result cannot be fetched so (nothing
// fetched yet).
int FetchInBlocks(int maxRows) {
    int columns = gDataset.columnCount;
    size_t rowBytes = 0;
    for (int c = 0; c < columns; c++) rowBytes += SlotBytes(c) + sizeof(SQLLEN);
    size_t fit = kBlockBytes / rowBytes;
    int blockRows = fit > (size_t)kBlockRowsMax ? kBlockRowsMax : (int)fit;
    if (blockRows > maxRows) blockRows = maxRows;
    if (blockRows < 2) return kNoBlockFetch;
    BoundBlock b;
    if (!BindBlock(blockRows, b)) return kNoBlockFetch;

    int rows = 0, error = 0;
    bool more = true;
    while (more && rows < maxRows) {
        b.fetched = 0;
        SQLRETURN r = SQLFetch(gDb.stmt);
        if (r == SQL_NO_DATA) break;
        if (!Succeeded(r)) {
            error = SetDbError(-10);
            break;
        }
        // A short block is not taken as the end: a driver may fetch fewer rows than asked for.
        more = b.fetched > 0;
        if (b.fetched > (SQLULEN)blockRows) b.fetched = (SQLULEN)blockRows;
        for (SQLULEN k = 0; k < b.fetched && rows < maxRows; k++, rows++) {
            if (!EnsureRowRoom(rows)) {
                more = false;
                break;
            }
            for (int c = 0; c < columns; c++) {
                bool null = b.indicators[c][k] == SQL_NULL_DATA;
                if (FetchesDouble(c)) {
                    char value[kValueChars + 1] = "";
                    if (!null) FormatNumber(value, sizeof(value), ((const double*)b.values[c])[k], 15);
                    StoreValue(c, rows, value);
                } else {
                    char* value = b.values[c] + k * SlotBytes(c);
                    if (null) value[0] = 0;
                    StoreValue(c, rows, value);
                }
            }
        }
    }
    ResetToSingleRows();
    if (error) gDataset.rowCount = rows;
    return error ? error : rows;
}

// Reads the result's columns and prepares their value buffers.
int SetUpColumns() {
    SQLSMALLINT count = 0;
    if (!Succeeded(SQLNumResultCols(gDb.stmt, &count)) || count < 0) count = 0;
    if (count > kDatasetMaxColumns) count = kDatasetMaxColumns;
    if (count == 0) return 0;
    gDataset.columns = new (std::nothrow) DatasetColumn[count]();
    if (!gDataset.columns) return SetDbError(-9);
    gDataset.columnCount = count;
    for (int c = 0; c < count; c++) {
        DatasetColumn& col = gDataset.columns[c];
        SQLUSMALLINT number = (SQLUSMALLINT)(c + 1);
        SQLSMALLINT got = 0;
        SQLLEN numeric = 0;
        SQLColAttributes(gDb.stmt, number, SQL_COLUMN_NAME, col.name, (SQLSMALLINT)sizeof(col.name), &got, &numeric);
        col.name[sizeof(col.name) - 1] = 0;
        SQLLEN length = 0, type = 0;
        SQLColAttributes(gDb.stmt, number, SQL_COLUMN_LENGTH, nullptr, 0, &got, &length);
        SQLColAttributes(gDb.stmt, number, SQL_COLUMN_TYPE, nullptr, 0, &got, &type);
        col.type = (int)type;
        col.width = ColumnWidth(col.type, length);
        size_t bytes = (size_t)col.width * 1000 + 32000;
        col.values = ResizeBuffer(nullptr, bytes);
        if (!col.values) return SetDbError(-9);
        col.capacity = (int)(BufferSize(col.values) / (size_t)(col.width + 1));
    }
    return 0;
}

void ReleaseConnection() {
    FreeStatement();
    if (gDb.dbc != SQL_NULL_HDBC) {
        if (gDb.connected) SQLDisconnect(gDb.dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, gDb.dbc);
    }
    if (gDb.env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, gDb.env);
    gDb = DbConnection();
}

// Moves a list of CR LF terminated names to its separator form: every CR LF becomes the
// separator and the one after the last name is removed.
std::string JoinList(const char* list, const char* separator) {
    std::string out;
    size_t sepLength = strlen(separator);
    for (const char* p = list; *p;) {
        const char* end = strstr(p, "\r\n");
        if (!end) {
            out.append(p);
            break;
        }
        out.append(p, (size_t)(end - p));
        out.append(separator);
        p = end + 2;
    }
    if (!out.empty() && out.size() >= sepLength && sepLength &&
        out.compare(out.size() - sepLength, sepLength, separator) == 0)
        out.resize(out.size() - sepLength);
    return out;
}

// A step field expanded into `out` (taken as written with "No Variable Expansion").
void ExpandField(int slot, int step, const char* field, char* out, size_t size) {
    const Step& s = gSlots[slot].steps[step];
    if (Has(s.options, "No Variable Expansion"))
        CopyText(out, size, field);
    else
        ExpandVariablesInto(field, slot, step, out, size);
}

// A heap text field (text) expanded in full.
std::string ExpandTextField(int slot, int step, const char* field) {
    const Step& s = gSlots[slot].steps[step];
    if (Has(s.options, "No Variable Expansion")) return field ? field : "";
    return ExpandVariables(field ? field : "", slot, step, 0);
}

int SaveText(int slot, int step, const std::string& text) {
    return SaveStepOutput(slot, step, text.data(), (int)text.size());
}

// ---- The actions ----

int OpenDataAdministrator(int slot, int step) {
    char path[MAX_PATH] = "";
    UINT n = GetSystemDirectoryA(path, MAX_PATH);
    std::string inFolder = n && n < MAX_PATH ? std::string(path) + "\\odbcad32.exe" : std::string();
    for (const std::string& program : {inFolder, std::string("odbcad32.exe")}) {
        if (program.empty()) continue;
        if (StartProgram(program.c_str(), true, 0, true) == 1) return 1;
    }
    SetStepError("Unable to start the ODBC administrator \"odbcad32.exe\"");
    return 0;
}

int GetDataSources(int slot, int step) {
    HeapText list(ResizeBuffer(nullptr, kListSize));
    if (!list.p) {
        SetStepError("%s", FixedErrorText(-9));
        return 0;
    }
    DbListDataSources(list.p, kListSize);
    char separator[260];
    ExpandField(slot, step, gSlots[slot].steps[step].value4, separator, sizeof(separator));
    if (!separator[0]) CopyText(separator, sizeof(separator), ",");
    return SaveText(slot, step, JoinList(list.c(), separator)) ? 1 : 0;
}

int GetTables(int slot, int step) {
    HeapText list(ResizeBuffer(nullptr, kListSize));
    if (!list.p) {
        SetStepError("%s", FixedErrorText(-9));
        return 0;
    }
    int count = DbListTables(list.p, kListSize);
    char separator[260];
    ExpandField(slot, step, gSlots[slot].steps[step].value4, separator, sizeof(separator));
    if (!separator[0]) CopyText(separator, sizeof(separator), ",");
    if (!SaveText(slot, step, JoinList(list.c(), separator))) return 0;
    if (count < 1) {
        SetStepError("No tables found");
        return 0;
    }
    return count;
}

int GetColumns(int slot, int step) {
    const Step& s = gSlots[slot].steps[step];
    std::string table = ExpandTextField(slot, step, s.text);
    if (table.empty()) {
        SetStepError("Missing table name");
        return 0;
    }
    // The table name is the script's own text, like any query the script runs.
    std::string query = "SELECT * FROM " + table;
    if (DbExecute(query.c_str(), 1) < 0) {
        SetStepError("%s", gDbError);
        return 0;
    }
    char separator[260];
    ExpandField(slot, step, s.value4, separator, sizeof(separator));
    if (!separator[0]) CopyText(separator, sizeof(separator), ",");
    bool attributes = Has(s.options, "Attrib");
    std::string out;
    for (int c = 0; c < gDataset.columnCount; c++) {
        const DatasetColumn& col = gDataset.columns[c];
        out += col.name;
        if (attributes) {
            char type[32];
            DbColumnTypeName(col.type, type, sizeof(type));
            out += ' ';
            out += type;
            if (col.type == SQL_CHAR || col.type == SQL_VARCHAR || col.type == SQL_VARBINARY)
                out += "(" + std::to_string(col.width) + ")";
        }
        out += separator;
    }
    size_t sepLength = strlen(separator);
    if (out.size() >= sepLength) out.resize(out.size() - sepLength);
    if (!SaveText(slot, step, out)) return 0;
    return gDataset.columnCount;
}

// The result text of a query: an optional header line of the column names, then every row's
// values joined by the column separator, each row followed by the row separator.
char* BuildResultText(bool header, const char* columnSep, const char* rowSep, size_t* length) {
    size_t colSepLength = strlen(columnSep), rowSepLength = strlen(rowSep);
    int columns = gDataset.columnCount, rows = gDataset.rowCount;
    size_t total = 1;
    if (header) {
        for (int c = 0; c < columns; c++) total += strlen(gDataset.columns[c].name) + colSepLength;
        total += rowSepLength;
    }
    for (int c = 0; c < columns; c++) {
        const DatasetColumn& col = gDataset.columns[c];
        for (int r = 0; r < rows; r++) total += strlen(col.values + (size_t)(col.width + 1) * (size_t)r);
    }
    total += (size_t)rows * ((size_t)columns * colSepLength + rowSepLength);
    char* out = ResizeBuffer(nullptr, total);
    if (!out) return nullptr;
    char* p = out;
    auto put = [&p](const char* text, size_t n) {
        memcpy(p, text, n);
        p += n;
    };
    if (header) {
        for (int c = 0; c < columns; c++) {
            if (c) put(columnSep, colSepLength);
            put(gDataset.columns[c].name, strlen(gDataset.columns[c].name));
        }
        put(rowSep, rowSepLength);
    }
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            const DatasetColumn& col = gDataset.columns[c];
            const char* value = col.values + (size_t)(col.width + 1) * (size_t)r;
            if (c) put(columnSep, colSepLength);
            put(value, strlen(value));
        }
        put(rowSep, rowSepLength);
    }
    *p = 0;
    *length = (size_t)(p - out);
    return out;
}

int ExecuteSqlQuery(int slot, int step, int maxRows, const char* columnSep, const char* rowSep) {
    Step& s = gSlots[slot].steps[step];
    std::string query = ExpandTextField(slot, step, s.text);
    if (query.empty()) {
        SetStepError("Missing SQL query");
        return 0;
    }
    bool firstAttempt = s.run_attempts <= 1;
    if (firstAttempt) WriteLog("    EXEC SQL: \"%.244s\"", query.c_str());
    int rows = DbExecute(query.c_str(), maxRows);
    if (rows < 0) {
        size_t n = strlen(gDbError);
        if (n > 2042)
            SetStepError("%.2042s...", gDbError);
        else
            SetStepError("%s", gDbError);
        gDataset.rowCount = 0;
        return 0;
    }
    int rowSize = 0;
    for (int c = 0; c < gDataset.columnCount; c++) rowSize += gDataset.columns[c].width + 1;
    if (firstAttempt)
        WriteLog("    Data Rows: %d  Columns: %d  Row Size: %d", gDataset.rowCount, gDataset.columnCount, rowSize);
    if (s.output[0]) {
        size_t length = 0;
        HeapText result(BuildResultText(Has(s.options, "Col"), columnSep, rowSep, &length));
        if (!result.p) {
            SetStepError("%s", FixedErrorText(-9));
            return 0;
        }
        if (!SaveStepOutput(slot, step, result.p, (int)length)) return 0;
    }
    return gDataset.rowCount > 0 ? gDataset.rowCount : 1;
}

// The stored password: every character but a line feed is shifted by a fixed amount (the
// setting "*\\DbPasswordShift", 3 when unset) when the script is saved. The work copy is
// unshifted and then expanded, so the password may use variables; the step keeps its field.
void ReadPassword(int slot, int step, char* out, size_t size) {
    const Step& s = gSlots[slot].steps[step];
    int shift = ReadSettingInt("*\\DbPasswordShift");
    if (shift == 0) shift = kDefaultPasswordShift;
    char work[31];
    CopyText(work, sizeof(work), s.value3);
    for (char* p = work; *p; p++)
        if (*p != '\n') *p = (char)((unsigned char)*p - shift);
    ExpandField(slot, step, work, out, size);
}

}  // namespace

int DbConnect(const char* source, const char* user, const char* password) {
    ReleaseConnection();
    if (!Succeeded(SQLAllocEnv(&gDb.env))) {
        gDb.env = SQL_NULL_HENV;
        SetDbError(-2);
        ReleaseConnection();
        return -2;
    }
    if (!Succeeded(SQLAllocConnect(gDb.env, &gDb.dbc))) {
        gDb.dbc = SQL_NULL_HDBC;
        SetDbError(-3);
        ReleaseConnection();
        return -3;
    }
    SQLRETURN r = SQLConnect(gDb.dbc, (SQLCHAR*)source, SQL_NTS, (SQLCHAR*)user, SQL_NTS, (SQLCHAR*)password, SQL_NTS);
    if (!Succeeded(r)) {
        SetDbError(-4);
        ReleaseConnection();
        return -4;
    }
    gDb.connected = true;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, gDb.dbc, &gDb.stmt))) {
        gDb.stmt = SQL_NULL_HSTMT;
        SetDbError(-5);
        ReleaseConnection();
        return -5;
    }
    FreeStatement();
    ReadDriverKind();
    return 1;
}

void DbDisconnect() { ReleaseConnection(); }

int DbExecute(const char* query, int maxRows) {
    if (!query || !query[0]) return SetDbError(-6);
    FreeDataset();
    if (!gDb.connected) return SetDbError(-1);
    // The working copy has room for the whole query: a cut query would run as different SQL.
    size_t length = strlen(query);
    HeapText sql(ResizeBuffer(nullptr, length + 2 > kQueryBufferMin ? length + 2 : kQueryBufferMin));
    if (!sql.p) return SetDbError(-9);
    memcpy(sql.p, query, length + 1);
    if (gDb.driverKind == 2 && !strchr(sql.p, ';')) strcat(sql.p, ";");

    FreeStatement();
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, gDb.dbc, &gDb.stmt))) {
        gDb.stmt = SQL_NULL_HSTMT;
        return SetDbError(-7);
    }
    if (!Succeeded(SQLExecDirect(gDb.stmt, (SQLCHAR*)sql.p, SQL_NTS))) return SetDbError(-8);
    int setUp = SetUpColumns();
    if (setUp < 0) {
        FreeDataset();
        return setUp;
    }
    if (gDataset.columnCount == 0) return 0;  // a statement without a result (INSERT, CREATE, ...)
    int rows = FetchInBlocks(maxRows);
    if (rows == kNoBlockFetch) rows = FetchRowByRow(maxRows);
    if (rows < 0) return rows;
    gDataset.rowCount = rows;
    return rows;
}

int DbListTables(char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = 0;
    if (!gDb.connected) return 0;
    AutoStatement stmt;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, gDb.dbc, &stmt.h))) {
        stmt.h = SQL_NULL_HSTMT;
        return 0;
    }
    if (!Succeeded(SQLTables(stmt.h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0))) return 0;
    size_t used = 0;
    size_t limit = size < kListLimit ? size : kListLimit;
    int count = 0;
    while (Succeeded(SQLFetch(stmt.h))) {
        char name[256] = "", type[64] = "";
        SQLLEN got = 0;
        if (!Succeeded(SQLGetData(stmt.h, 3, SQL_C_CHAR, name, sizeof(name), &got)) || got == SQL_NULL_DATA) name[0] = 0;
        if (!Succeeded(SQLGetData(stmt.h, 4, SQL_C_CHAR, type, sizeof(type), &got)) || got == SQL_NULL_DATA) type[0] = 0;
        if (strcmp(type, "TABLE") != 0 || !name[0]) continue;
        size_t n = strlen(name);
        if (used + n + 2 >= limit) break;
        memcpy(out + used, name, n);
        memcpy(out + used + n, "\r\n", 3);
        used += n + 2;
        count++;
    }
    return count;
}

int DbListDataSources(char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = 0;
    AutoEnvironment own;
    SQLHENV env = gDb.env;
    if (env == SQL_NULL_HENV) {
        if (!Succeeded(SQLAllocEnv(&own.h))) {
            own.h = SQL_NULL_HENV;
            return 0;
        }
        env = own.h;
    }
    size_t used = 0;
    size_t limit = size < kListLimit ? size : kListLimit;
    int count = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLCHAR name[SQL_MAX_DSN_LENGTH + 1] = "";
        SQLCHAR description[256] = "";
        SQLSMALLINT nameLength = 0, descriptionLength = 0;
        SQLRETURN r = SQLDataSources(env, direction, name, (SQLSMALLINT)sizeof(name), &nameLength, description,
                                     (SQLSMALLINT)sizeof(description), &descriptionLength);
        if (!Succeeded(r)) break;
        direction = SQL_FETCH_NEXT;
        size_t n = strlen((const char*)name);
        if (used + n + 2 >= limit) break;
        memcpy(out + used, name, n);
        memcpy(out + used + n, "\r\n", 3);
        used += n + 2;
        count++;
    }
    return count;
}

void DbColumnTypeName(int type, char* out, size_t size) {
    const char* name;
    switch (type) {
    case 1:
    case 9:
    case 10: name = "char"; break;
    case 2: name = "numeric"; break;
    case 3: name = "decimal"; break;
    case 4: name = "integer"; break;
    case 5: name = "smallint"; break;
    case 6: name = "float"; break;
    case 7: name = "real"; break;
    case 8: name = "double"; break;
    case 11: name = "datetime"; break;
    case 12: name = "varchar"; break;
    case -7: name = "bit"; break;
    case -6: name = "tinyint"; break;
    case -3: name = "varbinary"; break;
    case -2: name = "binary"; break;
    case -1: name = "text"; break;
    default: name = "unknown"; break;
    }
    CopyText(out, size, name);
}

const char* DbErrorText() { return gDbError; }

int DbDriverKind() { return gDb.connected ? gDb.driverKind : 0; }

void ReleaseDatabase() {
    ReleaseConnection();
    FreeDataset();
}

int RunDatabaseAction(int slot, int step) {
    Step& s = gSlots[slot].steps[step];
    if (Has(s.action, "ADMINISTRATOR")) return OpenDataAdministrator(slot, step);
    if (Has(s.action, "Data Source")) return GetDataSources(slot, step);
    if (!Has(s.action, "SQL") && !Has(s.action, "Get Column") && !Has(s.action, "Get Tables")) {
        SetStepError("The action \"%s\" is not a database action.", s.action);
        return 0;
    }

    char source[259], user[31], columnSep[31], rowSep[31], password[31];
    ExpandField(slot, step, s.value1, source, sizeof(source));
    ExpandField(slot, step, s.value2, user, sizeof(user));
    ExpandField(slot, step, s.value5, columnSep, sizeof(columnSep));
    if (!columnSep[0]) CopyText(columnSep, sizeof(columnSep), ", ");
    ExpandField(slot, step, s.value6, rowSep, sizeof(rowSep));
    if (!rowSep[0]) CopyText(rowSep, sizeof(rowSep), "\r\n");

    char key[sizeof(gDb.key)];
    FormatText(key, sizeof(key), "%s%s", source, user);
    if (!gDb.connected || strcmp(key, gDb.key) != 0) {
        ReleaseConnection();
        WriteLog("    Logging in to \"%s\"...", source);
        ReadPassword(slot, step, password, sizeof(password));
        int result = DbConnect(source, user, password);
        SecureZeroMemory(password, sizeof(password));
        if (result < 0) {
            SetStepError("%.255s", gDbError);
            return 0;
        }
        CopyText(gDb.key, sizeof(gDb.key), key);
    }

    char maxText[260];
    ExpandField(slot, step, s.value4, maxText, sizeof(maxText));
    int maxRows = TextToInt(maxText);
    if (maxRows == 0) maxRows = 1000;
    if (maxRows == -1) maxRows = 1000000;

    if (Has(s.action, "TABLE")) return GetTables(slot, step);
    if (Has(s.action, "COLUMN")) return GetColumns(slot, step);
    return ExecuteSqlQuery(slot, step, maxRows, columnSep, rowSep);
}
