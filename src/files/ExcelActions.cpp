// Category 10: spreadsheet workbooks through the spreadsheet application ("Excel.Application"),
// driven late-bound: every member is looked up by name with GetIDsOfNames and called through
// IDispatch::Invoke. Up to eight workbooks stay open across steps, addressed by file name.
// "Create Workbook" with a text needs no application (the XLS writer writes the file), and
// "Get Cell" falls back to reading the cell records of the file itself when automation fails.
//
// All automation runs on the run thread, which initialises OLE when it creates the application
// object; the run engine's end-of-run hook (EndRunWorkbooks) reports and closes what is left.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "run/Dispatch.h"
#include "engine/OutputDestinations.h"
#include "run/RunLog.h"
#include "run/RunState.h"
#include "documents/DocumentOutput.h"
#include "files/ExcelActions.h"
#include "platform/FilePrimitives.h"
#include "documents/XlsWriter.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"
#include "vars/DataRoutines.h"
#include "vars/Expand.h"
#include "vars/Formatting.h"
#include "vars/FunctionLibrary.h"

namespace {

// The per-run masks in gRun.perRun keep one bit per slot in a uint8_t (see Bit), so this count
// cannot go above 8 without widening them.
constexpr int kWorkbookSlots = 8;
constexpr size_t kPathSize = 260;
// Size of the text a "Get Cell" step can return. ArrayToText stops adding cells once it is full,
// so a very large range comes back cut.
constexpr size_t kCellBufferSize = 65536;

// Operations and flags of WorkbookOperation.
enum WorkbookOp { kOpOpen = 1, kOpGet = 2, kOpSet = 3, kOpClose = 4, kOpFormat = 5 };
// Powers of two, because they are combined. kFlagSave works with every operation, kFlagHidden
// matters for opening, and kFlagSelectOnly stops after the cell is addressed. The two format flags
// tell kOpFormat which way to go; with neither of them it only addresses the workbook, which is
// how a plain save is done.
enum WorkbookFlag { kFlagSave = 1, kFlagHidden = 2, kFlagSelectOnly = 4, kFlagGetFormat = 8, kFlagSetFormat = 16 };

// Dispatch call kinds (the DISPATCH_* flags).
enum CallKind { kMethod = 1, kGet = 2, kMethodOrGet = 3, kPut = 4 };

// Spreadsheet constants.
constexpr int kUnderlineSingle = 2, kUnderlineNone = -4142;
// Horizontal and vertical alignment share numbers (-4108 is the centre of both), so GetFormat
// looks each one up in a table of its own.
constexpr int kAlignLeft = -4131, kAlignCenter = -4108, kAlignRight = -4152, kAlignCenterAcross = 7;
constexpr int kVAlignTop = -4160, kVAlignCenter = -4108, kVAlignBottom = -4107, kVAlignJustify = -4130,
              kVAlignDistributed = -4117;
constexpr int kWeightThin = 2, kWeightMedium = -4138, kWeightThick = 4;
constexpr int kLineSolid = 1, kLineDash = -4115, kLineDashDot = 4, kLineDashDotDot = 5, kLineDot = -4118,
              kLineDouble = -4119, kLineNone = -4142;

// One open workbook. Name and object are filled together when a workbook is opened and emptied
// together when it is closed, and the index stays the same in between because callers remember it
// as a bit number.
struct WorkbookSlot {
    char name[kPathSize];  // empty: free
    // An owned reference, released on close, on replacement by a reopened workbook, or in
    // ReleaseSpreadsheetApp.
    IDispatch* book;
};

// Null means that no application is running for the runner. Opening a workbook creates it; closing
// the last workbook or ending the run drops it.
IDispatch* gSpreadsheetApp = nullptr;
DWORD gAppThread = 0;  // the thread that created the application (and initialised OLE)
WorkbookSlot gWorkbooks[kWorkbookSlots];

// The server's own description of the last failed call, when it gave one.
char gServerMessage[1024];

// Owns one IDispatch reference for a scope.
struct DispatchRef {
    IDispatch* p = nullptr;
    DispatchRef() = default;
    // Takes over the caller's reference without an AddRef, which fits GetObject, whose result
    // already carries one.
    explicit DispatchRef(IDispatch* object) : p(object) {}
    ~DispatchRef() {
        if (p) p->Release();
    }
    // Copying is ruled out because two owners would release the same reference twice.
    DispatchRef(const DispatchRef&) = delete;
    DispatchRef& operator=(const DispatchRef&) = delete;
    // Releases what is held before taking the new object. Reset(nullptr) lets go early, which
    // closing the last workbook depends on.
    void Reset(IDispatch* object) {
        if (p) p->Release();
        p = object;
    }
    IDispatch* Detach() {
        IDispatch* object = p;
        p = nullptr;
        return object;
    }
};

// Owns a VARIANT for a scope. The initialisation is needed because VariantClear reads the type
// field first; the clear at the end frees a string or releases an object that a call left in it.
struct AutoVariant {
    VARIANT v;
    AutoVariant() { VariantInit(&v); }
    ~AutoVariant() { VariantClear(&v); }
    AutoVariant(const AutoVariant&) = delete;
    AutoVariant& operator=(const AutoVariant&) = delete;
};

// One argument of a call.
struct Argument {
    VARTYPE type = VT_EMPTY;  // VT_EMPTY: no argument
    // Borrowed: the text must stay alive until the call is made, when InvokeOnce copies it into a
    // BSTR. Of the value fields, the one that belongs to `type` is read.
    const char* text = nullptr;
    int integer = 0;
    double number = 0;
};

Argument TextArg(const char* text) {
    Argument a;
    a.type = VT_BSTR;
    a.text = text;
    return a;
}
Argument IntArg(int value) {
    Argument a;
    a.type = VT_I4;
    a.integer = value;
    return a;
}
// VT_DATE is also held as a double, so a date goes through here with its own type and the server
// can tell it from a plain number.
Argument DoubleArg(double value, VARTYPE type = VT_R8) {
    Argument a;
    a.type = type;
    a.number = value;
    return a;
}

// Converts in two passes: the first measures, the second writes. The measured length includes the
// terminator, while SysAllocStringLen adds room for one by itself, so "abc" measures 4, allocates
// 3 and still has space for the 4 units written. The caller frees the result, or hands it to a
// VARIANT that does.
BSTR ToBstr(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, n > 0 ? (UINT)(n - 1) : 0);
    if (b && n > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, b, n);
    return b;
}

// Converts to the ANSI code page. A null pointer, which is a valid empty BSTR, gives an empty
// text; a size of zero leaves the buffer untouched.
void FromWide(const wchar_t* text, char* out, size_t size) {
    if (!size) return;
    out[0] = 0;
    if (!text) return;
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, (int)size, nullptr, nullptr);
    if (n <= 0) {
        // Too long for the buffer: convert into a temporary and cut.
        int need = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
        char* whole = need > 0 ? (char*)malloc((size_t)need) : nullptr;
        if (whole) {
            WideCharToMultiByte(CP_ACP, 0, text, -1, whole, need, nullptr, nullptr);
            CopyText(out, size, whole);
            free(whole);
        }
    }
}

// Makes a single Invoke call with no retry. The argument is built as a VARIANT here and freed
// here, so the caller keeps ownership of its own text.
HRESULT InvokeOnce(IDispatch* object, DISPID id, int kind, const Argument* arg, VARIANT* result) {
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS params = {};
    DISPID putId = DISPID_PROPERTYPUT;
    if (arg && arg->type != VT_EMPTY) {
        value.vt = arg->type;
        if (arg->type == VT_BSTR) {
            value.bstrVal = ToBstr(arg->text ? arg->text : "");
        } else if (arg->type == VT_I4) {
            value.lVal = arg->integer;
        } else if (arg->type == VT_R8) {
            value.dblVal = arg->number;
        } else if (arg->type == VT_DATE) {
            value.date = arg->number;
        }
        params.rgvarg = &value;
        params.cArgs = 1;
    }
    // Automation requires the new value of a property put to be passed as a named argument with
    // the id DISPID_PROPERTYPUT; a put without it is refused.
    if (kind == kPut) {
        params.rgdispidNamedArgs = &putId;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception = {};
    UINT argError = 0;
    HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, (WORD)kind, &params, result, &exception, &argError);
    // Invoke leaves the arguments to the caller, so the BSTR made above is freed whether or not
    // the call worked.
    VariantClear(&value);
    if (hr == DISP_E_EXCEPTION) {
        // A server may postpone filling in the error texts; without this call the description
        // could still be missing.
        if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
        // The text is kept until WorkbookOperation clears it at its next start, and FailExcel adds
        // it to the step error.
        if (exception.bstrDescription) FromWide(exception.bstrDescription, gServerMessage, sizeof(gServerMessage));
    }
    // The exception strings belong to the caller. SysFreeString accepts null, so no test is needed
    // when the call raised no exception.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    return hr;
}

// Calls `member` of `object` with at most one argument. A failed property get is tried once
// more as a method-or-get, a failed method as a property get; a put is not retried. Returns
// the object result, if any, through `objectResult` (a new reference).
HRESULT DispatchCall(IDispatch* object, int kind, const char* member, const Argument* arg, VARIANT* result,
                     IDispatch** objectResult = nullptr) {
    // Set before the first early return, so a caller that ignores the HRESULT can still test the
    // pointer.
    if (objectResult) *objectResult = nullptr;
    // A missing object is an ordinary failure, so a chain of lookups may pass on a null from the
    // step before.
    if (!object) return E_POINTER;
    wchar_t name[64];
    // The buffer holds 63 characters and a terminator, which bounds the length of the member names
    // used in this file.
    MultiByteToWideChar(CP_ACP, 0, member, -1, name, 64);
    LPOLESTR names[1] = {name};
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // Receives the result when the caller does not want it, so that a returned string or object is
    // still freed at the end of the call.
    AutoVariant local;
    VARIANT* out = result ? result : &local.v;
    // This clears whatever the caller's VARIANT holds, so the caller must have initialised it;
    // AutoVariant does that.
    VariantClear(out);
    hr = InvokeOnce(object, id, kind, arg, kind == kPut ? nullptr : out);
    if (FAILED(hr) && kind != kPut) {
        VariantClear(out);
        // A get (2) is retried as method-or-get (3) and a method (1) as a get (2), since some
        // members answer to one kind of call and not to the other.
        HRESULT retry = InvokeOnce(object, id, kind == kGet ? kMethodOrGet : kGet, arg, out);
        // When the retry fails too, the error of the first call is kept.
        if (SUCCEEDED(retry)) hr = retry;
    }
    // The extra reference is needed because the VARIANT holds its own, and that one goes away when
    // `local` is cleared on return.
    if (SUCCEEDED(hr) && objectResult && out->vt == VT_DISPATCH && out->pdispVal) {
        *objectResult = out->pdispVal;
        (*objectResult)->AddRef();
    }
    return hr;
}

HRESULT Put(IDispatch* object, const char* member, const Argument& value) {
    return DispatchCall(object, kPut, member, &value, nullptr);
}
HRESULT Call(IDispatch* object, const char* member, const Argument* arg = nullptr) {
    return DispatchCall(object, kMethod, member, arg, nullptr);
}
// Fetches a child object. The error code is dropped: null stands both for a failed call and for a
// result that is no object. The caller owns the reference, which is why the callers wrap it in a
// DispatchRef.
IDispatch* GetObject(IDispatch* object, const char* member, const Argument* arg = nullptr) {
    IDispatch* child = nullptr;
    DispatchCall(object, kGet, member, arg, nullptr, &child);
    return child;
}

// "Excel Error: " with the text, or the server's own description when it gave one.
int FailExcel(const char* text) {
    if (gServerMessage[0])
        SetStepError("Excel Error: %s (%s)", text, gServerMessage);
    else
        SetStepError("Excel Error: %s", text);
    // Returning 0 lets callers fail in one statement; CreateSpreadsheetApp compares it with 0 to
    // get its `false`.
    return 0;
}

// Touches the names alone. That is enough when an application is being created, because
// ReleaseSpreadsheetApp has set the object pointers to null by then, or none was ever stored.
void ClearWorkbookNames() {
    for (WorkbookSlot& w : gWorkbooks) w.name[0] = 0;
}

// Releases every workbook object and the application, and uninitialises OLE. Only the thread
// that created them may do so; another thread (after a forced stop) only forgets them.
void ReleaseSpreadsheetApp(bool quit) {
    // The objects belong to the thread that initialised OLE, so the calls and releases below
    // depend on this test, while the clearing of the table does not.
    bool owner = GetCurrentThreadId() == gAppThread;
    for (WorkbookSlot& w : gWorkbooks) {
        if (w.book && owner) w.book->Release();
        w.book = nullptr;
        w.name[0] = 0;
    }
    if (gSpreadsheetApp && owner) {
        // Without `quit` the application is merely let go, so workbooks that are still open in it
        // are not closed by the runner.
        if (quit) Call(gSpreadsheetApp, "Quit");
        gSpreadsheetApp->Release();
        // Balances the OleInitialize of CreateSpreadsheetApp and has to come after the last
        // Release, because the object pointers cannot be used once OLE is gone.
        OleUninitialize();
    }
    gSpreadsheetApp = nullptr;
    gAppThread = 0;
}

// Conversion of an automation result to text.
int VariantToText(const VARIANT* value, char* out, size_t size, const char* separator);

// Appends within the total size of the buffer: the room passed on is what is left after the
// present text, terminator included.
void AppendText(char* out, size_t size, const char* piece) {
    size_t n = strlen(out);
    if (n < size) CopyText(out + n, size - n, piece);
}

// Turns the value of a multi-cell range into text: dimension 1 is the rows, dimension 2 the
// columns. With "," as separator, a block of 1, 2 over 3, 4 becomes "1,2", a line break, and
// "3,4". An array of another shape gives an empty text.
int ArrayToText(SAFEARRAY* array, char* out, size_t size, const char* separator) {
    if (SafeArrayGetDim(array) != 2) return 0;
    // The preset bounds describe an empty range (high below low), so the loops do nothing if the
    // bounds cannot be read.
    LONG rowLow = 0, rowHigh = -1, colLow = 0, colHigh = -1;
    SafeArrayGetLBound(array, 1, &rowLow);
    SafeArrayGetUBound(array, 1, &rowHigh);
    SafeArrayGetLBound(array, 2, &colLow);
    SafeArrayGetUBound(array, 2, &colHigh);
    const char* sep = separator && separator[0] ? separator : "\t";
    for (LONG r = rowLow; r <= rowHigh; r++) {
        if (r > rowLow) AppendText(out, size, "\r\n");
        for (LONG c = colLow; c <= colHigh; c++) {
            if (c > colLow) AppendText(out, size, sep);
            VARIANT cell;
            VariantInit(&cell);
            LONG index[2] = {r, c};
            if (SUCCEEDED(SafeArrayGetElement(array, index, &cell))) {
                // One cell of a range contributes at most 1023 characters; a longer one is cut
                // without affecting the cells after it.
                char text[1024];
                VariantToText(&cell, text, sizeof(text), sep);
                AppendText(out, size, text);
            }
            // SafeArrayGetElement hands out a copy, which has to be freed for each cell.
            VariantClear(&cell);
            if (strlen(out) + 1 >= size) return 0;  // no more room: the text ends here
        }
    }
    return 0;
}

// VariantTimeToSystemTime of OLE automation, found on first use: the DLL is delay-loaded, and the
// 64-bit delay-load thunk does not keep a floating-point argument across its first lookup (the
// first date read back as 0), so this function is not called through it.
BOOL DateToSystemTime(double date, SYSTEMTIME* out) {
    typedef INT(WINAPI * DateToSystemTimeFn)(DOUBLE, LPSYSTEMTIME);
    static DateToSystemTimeFn convert;
    // The address is kept after the first success. After a failure it stays null and the next date
    // tries again.
    if (!convert) {
        HMODULE automation = LoadLibraryA("oleaut32.dll");
        if (!automation) return FALSE;
        convert = (DateToSystemTimeFn)(void*)GetProcAddress(automation, "VariantTimeToSystemTime");
        if (!convert) return FALSE;
    }
    return convert(date, out);
}

// Writes the text form into `out` and returns a whole-number form, cutting off fractions. Types
// without a case, such as an empty cell, give an empty text and 0.
int VariantToText(const VARIANT* value, char* out, size_t size, const char* separator) {
    if (!size) return 0;
    out[0] = 0;
    switch (value->vt) {
        case VT_I2: FormatText(out, size, "%d", value->iVal); return value->iVal;
        case VT_I4: FormatText(out, size, "%d", (int)value->lVal); return (int)value->lVal;
        case VT_R4: FormatNumber(out, size, value->fltVal, 15); return (int)value->fltVal;
        case VT_R8: FormatNumber(out, size, value->dblVal, 15); return (int)value->dblVal;
        // Currency is an integer counted in ten-thousandths: 123456 is 12.3456.
        case VT_CY: FormatNumber(out, size, (double)value->cyVal.int64 / 10000.0, 15); return 0;
        case VT_DATE: {
            // Written in the user's short date format, without the time of day. If the date cannot
            // be converted, `out` stays empty.
            SYSTEMTIME st = {};
            if (DateToSystemTime(value->date, &st))
                GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, out, (int)size);
            return (int)value->date;
        }
        case VT_BSTR: FromWide(value->bstrVal, out, size); return TextToInt(out);
        // Automation's true is -1, so a cell holding TRUE reads as "-1" and FALSE as "0".
        case VT_BOOL: FormatText(out, size, "%d", (int)value->boolVal); return value->boolVal;
        case VT_UI1: FormatText(out, size, "%d", (int)value->bVal); return value->bVal;
        default:
            if ((value->vt & VT_ARRAY) && (value->vt & ~VT_ARRAY) == VT_VARIANT && value->parray)
                return ArrayToText(value->parray, out, size, separator);
            return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Native cell records

int ParseCellReference(const char* reference, int* column, int* row) {
    *column = *row = 0;
    // A sheet name or a range cannot be expressed as one column and row, so such references are
    // refused with both results at 0.
    if (strchr(reference, '!') || strchr(reference, ':')) return 0;
    int letters[2] = {0, 0}, letterCount = 0;
    long number = 0;
    // Characters other than letters and digits are skipped, so "$B$12" reads like "B12": column 2,
    // row 12.
    for (int i = 0; reference[i] && i < 31; i++) {
        char c = reference[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (c >= 'A' && c <= 'Z') {
            if (letterCount < 2) letters[letterCount] = c - 'A' + 1;
            // Counted past two although two are stored: with three or more letters neither test
            // below matches, the column stays 0 and the reference is refused.
            letterCount++;
        } else if (c >= '0' && c <= '9' && number < 100000000) {
            // The guard on this branch stops at nine digits, so the value still fits a 32-bit
            // long.
            number = number * 10 + (c - '0');
        }
    }
    if (letterCount == 1) *column = letters[0];
    // Column letters count in base 26 without a zero: "AB" is 1 * 26 + 2 = 28.
    if (letterCount == 2) *column = letters[0] * 26 + letters[1];
    *row = (int)number;
    // Both parts must be present and at least 1, so "B", "12" and "B0" fail.
    return *row > 0 && *column > 0;
}

namespace {

// Put together byte by byte, so the records may start at odd addresses in the file data.
uint16_t Le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) { return Le16(p) | ((uint32_t)Le16(p + 2) << 16); }

// Unpacks the 4-byte RK number. Bit 1 marks a whole number in the upper 30 bits, otherwise those
// bits are the top of a double; bit 0 means that the value was stored times 100. For example 4939
// is 1234 * 4 + 3: both bits are set, 4939 >> 2 is 1234, and the result is 12.34.
double DecodeRk(uint32_t rk) {
    double value;
    if (rk & 2) {
        // The cast to a signed type comes before the shift so that negative numbers keep their
        // sign.
        value = (double)((int32_t)rk >> 2);
    } else {
        // The two flag bits are masked off and the lower 34 bits of the double are taken as zero.
        uint64_t bits = (uint64_t)(rk & 0xFFFFFFFCu) << 32;
        memcpy(&value, &bits, sizeof(value));
    }
    return (rk & 1) ? value / 100 : value;
}

bool IsBof(uint16_t type) { return type == 0x0009 || type == 0x0209 || type == 0x0409 || type == 0x0809; }

}  // namespace

// Finds the cell (1-based sheet, column and row) among the BIFF records of a workbook file:
// LABEL gives a text, NUMBER and RK a number. Worksheets are counted by their BOF records of
// every BIFF version (a bare BIFF3 sheet from the XLS writer has one), and the scan walks
// record by record, moving on byte by byte where no known record starts (records inside a
// compound document).
int ReadRawXlsCell(const char* fileName, int sheet, int column, int row, char* text, size_t textSize,
                   double* number) {
    // Both results start out empty. The caller tells a text cell from a number cell by whether
    // `text` was filled.
    text[0] = 0;
    *number = 0;
    uint64_t size64 = GetFileSize64(fileName);
    // Zero covers a file that is missing as well as an empty one. The upper limit keeps the 32-bit
    // position sums below from wrapping.
    if (!size64 || size64 > 0x7FFFFFFF) return 0;
    uint32_t size = (uint32_t)size64;
    char* data = (char*)malloc((size_t)size + 1);
    if (!data) return 0;
    // Frees the file data on each of the many returns below.
    struct FreeData {
        char* p;
        ~FreeData() { free(p); }
    } freeData{data};
    // A partly read file is not searched.
    if (ReadFileBytes(fileName, 0, data, size) != size) return 0;
    const unsigned char* bytes = (const unsigned char*)data;
    int sheets = 0;
    uint32_t at = 0;
    // Four bytes are the record header: a 2-byte type and a 2-byte length of the body.
    while (at + 4 <= size) {
        uint16_t type = Le16(bytes + at), length = Le16(bytes + at + 2);
        bool known = IsBof(type) || type == 0x027E || type == 0x0203 || type == 0x0204 || type == 0x0201 ||
                     type == 0x0206 || type == 0x000A;
        // A record that would run past the end of the file is treated like an unknown one. Passing
        // this test is what makes it valid to read `length` bytes from `body`.
        if (!known || at + 4 + length > size) {
            at++;
            continue;
        }
        const unsigned char* body = bytes + at + 4;
        if (IsBof(type)) {
            // The second word of a BOF record tells what kind of stream starts; only worksheets
            // are counted, so the first worksheet is number 1 and a workbook header does not shift
            // the count.
            if (length >= 4 && Le16(body + 2) == 0x0010) sheets++;
        } else if (sheets == sheet && length >= 6 && Le16(body) == row - 1 && Le16(body + 2) == column - 1) {
            // Row and column are stored 0-based in the first four bytes, hence the subtractions in
            // the test above. The value starts at offset 6, so an RK needs 10 bytes and a NUMBER
            // 14.
            if (type == 0x027E && length >= 10) {
                *number = DecodeRk(Le32(body + 6));
                return 1;
            }
            // The eight bytes are copied as they are, since the stored form is that of a double in
            // memory.
            if (type == 0x0203 && length >= 14) {
                memcpy(number, body + 6, sizeof(double));
                return 1;
            }
            if (type == 0x0204 && length >= 8) {
                size_t n = Le16(body + 6);
                // The stored length is not relied on: it is limited to 255, then to what the
                // record really holds, then to the caller's buffer with room for the terminator.
                if (n > 255) n = 255;
                if (8 + n > length) n = length - 8;
                if (n >= textSize) n = textSize - 1;
                memcpy(text, body + 8, n);
                text[n] = 0;
                return 1;
            }
            if (type == 0x0201 || type == 0x0206) return 0;  // found, but no value to read
        }
        // Skipping the whole body keeps its contents from being taken for record headers.
        at += 4 + length;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Workbook operations


namespace {

// Compares the stored path without regard to case, so a step must produce the same resolved path
// as the step that opened the workbook; RunExcelAction does that for all of them. Returns -1 when
// the name is not in the table.
int FindSlot(const char* name) {
    for (int i = 0; i < kWorkbookSlots; i++)
        if (gWorkbooks[i].name[0] && !_stricmp(gWorkbooks[i].name, name)) return i;
    return -1;
}

// How long a start waits for a quitting application to be gone.
const DWORD kQuittingServerWaitMs = 10000;

// Failures of a call that reached a server on its way out (or found it just gone).
bool ServerWasQuitting(HRESULT hr) {
    // The RPC_S_ codes are plain Windows errors, which COM returns wrapped as an HRESULT; the
    // others already are HRESULTs.
    return hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE) ||
           hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == RPC_E_DISCONNECTED ||
           hr == RPC_E_SERVER_DIED || hr == RPC_E_SERVER_DIED_DNE || hr == CO_E_SERVER_STOPPING ||
           hr == CO_E_OBJNOTCONNECTED || hr == RPC_E_SERVERCALL_RETRYLATER || hr == RPC_E_CALL_REJECTED;
}

// Starts the application and records the calling thread as its owner. Nothing is stored in the
// globals until the object exists, and each failure after OleInitialize undoes it, so a later step
// can try again from the same state.
bool CreateSpreadsheetApp() {
    ClearWorkbookNames();
    if (FAILED(OleInitialize(nullptr))) return FailExcel("Automation initialization error") != 0;
    CLSID clsid;
    // This lookup fails when the application is not registered on the machine.
    if (FAILED(CLSIDFromProgID(L"Excel.Application", &clsid))) {
        OleUninitialize();
        return FailExcel("Automation initialization error") != 0;
    }
    IDispatch* app = nullptr;
    // The application quits a while after its last workbook closed, its class object still
    // registered: a start in that time reaches the quitting server and fails with a broken
    // call. Start again once it is gone, for a bounded time and not past a stop.
    HRESULT hr = E_FAIL;
    // The unsigned difference of tick counts stays right when the counter wraps: from 0xFFFFFFF0
    // to 0x10 is 32 ms.
    for (DWORD started = GetTickCount();;) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, (void**)&app);
        if (SUCCEEDED(hr) || !ServerWasQuitting(hr) || gRun.StopRequested ||
            GetTickCount() - started >= kQuittingServerWaitMs)
            break;
        // The pause keeps the retries from spinning; a stop request is noticed after the next
        // attempt.
        Sleep(100);
    }
    if (FAILED(hr) || !app) {
        OleUninitialize();
        return FailExcel("Server error") != 0;
    }
    gSpreadsheetApp = app;
    gAppThread = GetCurrentThreadId();
    return true;
}

// Reads a numeric property whatever type the server uses for it, by converting to a double first.
// Fractions are cut off, and a failure reads as 0.
int IntegerOf(IDispatch* object, const char* member) {
    AutoVariant v;
    if (FAILED(DispatchCall(object, kGet, member, nullptr, &v.v))) return 0;
    if (FAILED(VariantChangeType(&v.v, &v.v, 0, VT_R8))) return 0;
    return (int)v.v.dblVal;
}

// Like IntegerOf, but keeps the fraction, which column widths and row heights need.
double NumberOf(IDispatch* object, const char* member) {
    AutoVariant v;
    if (FAILED(DispatchCall(object, kGet, member, nullptr, &v.v))) return 0;
    if (FAILED(VariantChangeType(&v.v, &v.v, 0, VT_R8))) return 0;
    return v.v.dblVal;
}

// Looks a value up in two parallel arrays; both must have `count` entries in the same order. Null
// means that there is no name, and the callers then write the number itself.
const char* NameOf(const int* values, const char* const* names, size_t count, int value) {
    for (size_t i = 0; i < count; i++)
        if (values[i] == value) return names[i];
    return nullptr;
}

// Sets one format property of the selected range; the property is the first word found.
int SetFormat(IDispatch* range, const char* property, const char* setting) {
    HRESULT hr = E_FAIL;
    // The Font object is fetched for the one call and released with it. A missing one is reported
    // as E_FAIL and ends in the common error below.
    auto onFont = [&](const char* member, const Argument& value) {
        DispatchRef font(GetObject(range, "Font"));
        return font.p ? Put(font.p, member, value) : E_FAIL;
    };
    if (strstr(property, "Format")) {
        hr = Put(range, "NumberFormat", TextArg(setting));
    } else if (strstr(property, "Bold")) {
        hr = onFont("Bold", IntArg(TextToInt(setting)));
    } else if (strstr(property, "Italic")) {
        hr = onFont("Italic", IntArg(TextToInt(setting)));
    } else if (strstr(property, "Underline")) {
        // The setting is a switch, 0 or not 0, while the property expects an underline style.
        hr = onFont("Underline", IntArg(TextToInt(setting) ? kUnderlineSingle : kUnderlineNone));
    } else if (strstr(property, "Font Name")) {
        hr = onFont("Name", TextArg(setting));
    } else if (strstr(property, "Font Size")) {
        hr = onFont("Size", IntArg(TextToInt(setting)));
    } else if (strstr(property, "Font Color")) {
        hr = onFont("Color", IntArg((int)TextToColor(setting)));
    } else if (strstr(property, "Background")) {
        DispatchRef interior(GetObject(range, "Interior"));
        hr = interior.p ? Put(interior.p, "Color", IntArg((int)TextToColor(setting))) : E_FAIL;
    } else if (strstr(property, "Border")) {
        // A setting that matches none of the words falls to medium.
        int weight = Has(setting, "none") ? 0 : Has(setting, "thin") ? kWeightThin
                                                : Has(setting, "thick") ? kWeightThick
                                                                        : kWeightMedium;
        DispatchRef borders(GetObject(range, "Borders"));
        hr = borders.p ? Put(borders.p, "lineStyle", IntArg(weight ? kLineSolid : 0)) : E_FAIL;
        if (SUCCEEDED(hr)) hr = Put(borders.p, "Weight", IntArg(weight));
    } else if (strstr(property, "Horiz")) {
        // The longer phrase has to be tested first because it contains "center".
        int align = Has(setting, "center across selection") ? kAlignCenterAcross
                    : Has(setting, "center")                 ? kAlignCenter
                    : Has(setting, "right")                  ? kAlignRight
                                                             : kAlignLeft;
        hr = Put(range, "HorizontalAlignment", IntArg(align));
    } else if (strstr(property, "Vert")) {
        int align = Has(setting, "top") ? kVAlignTop : Has(setting, "bottom") ? kVAlignBottom : kVAlignCenter;
        hr = Put(range, "VerticalAlignment", IntArg(align));
    } else if (strstr(property, "Width")) {
        // Pixels become characters, the unit of ColumnWidth: 140 with an average character width
        // of 7 gives 20.
        hr = Put(range, "ColumnWidth", IntArg(TextToInt(setting) / ScreenAverageCharWidth()));
    } else if (strstr(property, "Height")) {
        // Pixels at 96 per inch become points at 72 per inch: 20 gives 15.
        hr = Put(range, "RowHeight", IntArg(TextToInt(setting) * 72 / 96));
    } else {
        SetStepError("Excel Error: Unknown cell format \"%s\"", property);
        return 0;
    }
    if (FAILED(hr)) return FailExcel("Cell format error");
    return 1;
}

// Reads one format property of the selected range into `out`; the property is the first word
// found. A value without a name of its own is converted as it comes.
int GetFormat(IDispatch* sheet, IDispatch* range, const char* property, char* out, size_t size) {
    // The branches leave the raw property here. Those that know a better wording fill `out`
    // themselves; for the others the conversion at the end is used.
    AutoVariant v;
    HRESULT hr = E_FAIL;
    out[0] = 0;
    auto fontValue = [&](const char* member) {
        DispatchRef font(GetObject(range, "Font"));
        return font.p ? DispatchCall(font.p, kGet, member, nullptr, &v.v) : E_FAIL;
    };
    // Works on a copy, so the raw value is still there for the conversion at the end. A value that
    // is no number counts as 0.
    auto asNumber = [&]() {
        AutoVariant copy;
        if (FAILED(VariantChangeType(&copy.v, &v.v, 0, VT_R8))) return 0.0;
        return copy.v.dblVal;
    };
    if (Has(property, "Data Format")) {
        hr = DispatchCall(range, kGet, "NumberFormat", nullptr, &v.v);
        // The default format is reported as "@"; any other format string passes through unchanged.
        if (SUCCEEDED(hr) && v.v.vt == VT_BSTR && v.v.bstrVal && !wcscmp(v.v.bstrVal, L"General"))
            CopyText(out, size, "@");
    } else if (Has(property, "Bold") || Has(property, "Italic")) {
        hr = fontValue(Has(property, "Bold") ? "Bold" : "Italic");
        // Automation's true is -1, so anything that is not 0 is written as "1".
        if (SUCCEEDED(hr)) CopyText(out, size, asNumber() == 0 ? "0" : "1");
    } else if (Has(property, "Underline")) {
        hr = fontValue("Underline");
        // There are several underline styles; each one except "none" counts as on.
        if (SUCCEEDED(hr)) CopyText(out, size, (int)asNumber() == kUnderlineNone ? "0" : "1");
    } else if (Has(property, "Font Name")) {
        hr = fontValue("Name");
    } else if (Has(property, "Font Size")) {
        hr = fontValue("Size");
    } else if (Has(property, "Font Color") || Has(property, "Background")) {
        if (Has(property, "Font Color")) {
            hr = fontValue("Color");
        } else {
            DispatchRef interior(GetObject(range, "Interior"));
            hr = interior.p ? DispatchCall(interior.p, kGet, "Color", nullptr, &v.v) : E_FAIL;
        }
        // The detour through a signed 64-bit integer keeps the conversion from double defined even
        // for a negative value.
        if (SUCCEEDED(hr)) ColorToText((uint32_t)(int64_t)asNumber(), out, size, false);
    } else if (Has(property, "Border Weight") || Has(property, "Border Line Style")) {
        DispatchRef borders(GetObject(range, "Borders"));
        bool weight = Has(property, "Border Weight");
        hr = borders.p ? DispatchCall(borders.p, kGet, weight ? "Weight" : "LineStyle", nullptr, &v.v) : E_FAIL;
        if (SUCCEEDED(hr)) {
            int n = (int)asNumber();
            // Names and values are matched by position, and the counts 3 and 7 passed to NameOf
            // must follow the arrays.
            static const int kWeights[] = {kWeightThick, kWeightThin, kWeightMedium};
            static const char* const kWeightNames[] = {"thick", "thin", "medium"};
            static const int kStyles[] = {kLineSolid, kLineDash, kLineDashDot, kLineDashDotDot,
                                          kLineDot,   kLineDouble, kLineNone};
            static const char* const kStyleNames[] = {"solid", "dash", "dash dot", "dash dot dot", "dot", "double", "none"};
            const char* name = weight ? NameOf(kWeights, kWeightNames, 3, n) : NameOf(kStyles, kStyleNames, 7, n);
            if (name)
                CopyText(out, size, name);
            else
                FormatText(out, size, "%d", n);
        }
    } else if (Has(property, "Horizontal Align") || Has(property, "Vertical Align")) {
        bool horizontal = Has(property, "Horizontal Align");
        hr = DispatchCall(range, kGet, horizontal ? "HorizontalAlignment" : "VerticalAlignment", nullptr, &v.v);
        if (SUCCEEDED(hr)) {
            int n = (int)asNumber();
            // The value 1 is reported as "left" as well.
            static const int kH[] = {kAlignCenter, kAlignCenterAcross, kAlignLeft, 1, kAlignRight};
            static const char* const kHNames[] = {"center", "center across selection", "left", "left", "right"};
            static const int kV[] = {kVAlignBottom, kVAlignCenter, kVAlignDistributed, kVAlignJustify, kVAlignTop};
            static const char* const kVNames[] = {"bottom", "center", "distributed", "justify", "top"};
            const char* name = horizontal ? NameOf(kH, kHNames, 5, n) : NameOf(kV, kVNames, 5, n);
            if (name)
                CopyText(out, size, name);
            else
                FormatText(out, size, "%d", n);
        }
    } else if (Has(property, "Width")) {
        double width = NumberOf(range, "ColumnWidth");
        // The way back from characters to pixels, with a tenth added: a width of 8.43 and an
        // average character width of 7 give 64.9, written as 64.
        FormatText(out, size, "%d", (int)(width * 1.1 * ScreenAverageCharWidth()));
        // Returns at once because `v` was not filled, so the conversion at the end would have
        // nothing to work on.
        return 1;
    } else if (Has(property, "Row Height")) {
        // Points back to pixels: 15 gives 20.
        FormatText(out, size, "%d", (int)(NumberOf(range, "RowHeight") * 96 / 72));
        return 1;
    } else if (Has(property, "Total Rows") || Has(property, "Total Columns")) {
        // A question about the sheet and not about a cell, so `range` may be null here;
        // WorkbookOperation lets "Total " properties through without one.
        DispatchRef used(GetObject(sheet, "UsedRange"));
        DispatchRef part(used.p ? GetObject(used.p, Has(property, "Total Rows") ? "Rows" : "Columns") : nullptr);
        if (!part.p) return FailExcel("Cell format error");
        FormatText(out, size, "%d", IntegerOf(part.p, "Count"));
        return 1;
    } else {
        SetStepError("Excel Error: Unknown cell format \"%s\"", property);
        return 0;
    }
    if (FAILED(hr)) return FailExcel("Cell format error");
    // Reached with `out` still empty for names, sizes and format strings, whose raw value already
    // is the answer.
    if (!out[0]) VariantToText(&v.v, out, size, ",");
    return 1;
}

// Puts a bitmap file on the clipboard and pastes it into the sheet.
int PastePicture(IDispatch* sheet, const char* file) {
    HBITMAP bitmap = (HBITMAP)LoadImageA(nullptr, file, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    if (!bitmap) return FailExcel("Picture error");
    if (!OpenClipboard(nullptr)) {
        // The bitmap is still the runner's own until the clipboard accepts it, so it is deleted on
        // this path.
        DeleteObject(bitmap);
        return FailExcel("Clipboard error");
    }
    EmptyClipboard();
    // On success the clipboard owns the bitmap, and it must not be deleted afterwards.
    bool placed = SetClipboardData(CF_BITMAP, bitmap) != nullptr;
    // Has to come before the paste: the spreadsheet application is another process and cannot open
    // the clipboard while it is held here.
    CloseClipboard();
    if (!placed) {
        DeleteObject(bitmap);
        return FailExcel("Clipboard error");
    }
    // Pastes at the current selection, which WorkbookOperation has set to the requested cell.
    if (FAILED(Call(sheet, "Paste"))) return FailExcel("Paste error");
    return 1;
}

// An empty text passes, so callers that need a number also ask for a digit.
bool OnlyOf(const char* text, const char* allowed) { return text[strspn(text, allowed)] == 0; }

// Writes the first thing the request carries, in the order picture, date, text, number, integer.
// SetCellAction fills in one of them.
int SetValue(IDispatch* sheet, IDispatch* range, const WorkbookRequest& r) {
    HRESULT hr;
    if (r.picture && r.picture[0]) return PastePicture(sheet, r.picture);
    if (r.dateText && r.dateText[0]) {
        int year = 0, month = 0, day = 0;
        // A date text that does not parse is not an error; it is written to the cell as it stands.
        if (strlen(r.dateText) > 12 || !OnlyOf(r.dateText, "0123456789/-.") ||
            !ParseDateText(r.dateText, &year, &month, &day)) {
            hr = Put(range, "Value", TextArg(r.dateText));
        } else {
            // The spreadsheet's day numbers from March 1900 on are the automation date values.
            hr = Put(range, "Value", DoubleArg((double)DateSerial(year, month, day), VT_DATE));
        }
    } else if (r.text) {
        if (r.text[0] == '=')
            hr = Put(range, "Formula", TextArg(r.text));
        else if (!strcmp(r.text, " "))
            hr = Call(range, "ClearContents");
        else
            hr = Put(range, "Value", TextArg(r.text));
    } else if (r.number != 0) {
        // A number of 0 counts as not given and falls through to the integer, so a zero has to be
        // sent as an integer.
        hr = Put(range, "Value", DoubleArg(r.number));
    } else {
        hr = Put(range, "Value", IntArg(r.integer));
    }
    if (FAILED(hr)) return FailExcel("Cell error");
    return 1;
}

}  // namespace

// The steps of every operation: find the slot, create the application when there is none, get
// the workbook (opening or adding it for operation 1), activate it, address the sheet and cell,
// then read, write or format, save, and close.
int WorkbookOperation(const WorkbookRequest& r) {
    // Otherwise a failure here could carry the server's message from an earlier step.
    gServerMessage[0] = 0;
    int slot = -1;
    // A request may name its slot directly, as the end of a run does, and then needs no workbook
    // name.
    if (r.slot >= 0 && r.slot < kWorkbookSlots) {
        slot = r.slot;
    } else {
        if (!r.name || !r.name[0]) return FailExcel("No workbook name provided");
        // Without an application the table holds no usable entry, so a name counts as unknown.
        if (gSpreadsheetApp) slot = FindSlot(r.name);
        if (slot < 0 && r.op != kOpOpen) return FailExcel("Workbook not opened");
    }
    if (!gSpreadsheetApp) {
        // A slot number refers to a workbook that is already open, so starting a new application
        // for it would be pointless.
        if (r.slot >= 0) return FailExcel("Workbook error");
        if (!CreateSpreadsheetApp()) return 0;
    }
    if ((r.op == kOpGet || (r.op == kOpFormat && (r.flags & kFlagGetFormat))) && r.out && r.outSize) r.out[0] = 0;
    if (r.op == kOpOpen && !(r.flags & kFlagHidden)) Put(gSpreadsheetApp, "Visible", IntArg(1));

    DispatchRef books(GetObject(gSpreadsheetApp, "Workbooks"));
    if (!books.p) return FailExcel("Workbooks collection error");
    IDispatch* book = nullptr;
    if (r.op == kOpOpen) {
        IDispatch* opened = nullptr;
        if (slot >= 0 && !PathExists(r.name)) {
            // Already open and never saved: there is no file to open again.
            opened = gWorkbooks[slot].book;
            // The slot's old reference is released further down, even when it is the same object;
            // this one makes up for that.
            if (opened) opened->AddRef();
        } else {
            Argument name = TextArg(r.name);
            // A file that exists is opened by name. A new workbook is added without a name and
            // gets it with SaveAs, when the request saves it.
            DispatchCall(books.p, kMethod, PathExists(r.name) ? "Open" : "Add", PathExists(r.name) ? &name : nullptr,
                         nullptr, &opened);
        }
        if (!opened) return FailExcel("Workbook error");
        if (slot < 0) {
            // Takes the first free slot.
            for (int i = 0; i < kWorkbookSlots && slot < 0; i++)
                if (!gWorkbooks[i].name[0]) slot = i;
            if (slot < 0) {
                // No room in the table: the workbook is closed again rather than left open
                // where no later step can reach it.
                Put(opened, "Saved", IntArg(1));
                Call(opened, "Close");
                opened->Release();
                SetStepError("Excel Error: Too many workbooks open (%d at most)", kWorkbookSlots);
                return 0;
            }
            CopyText(gWorkbooks[slot].name, sizeof(gWorkbooks[slot].name), r.name);
        }
        // The new object was obtained first, so a failed reopening has left the old entry as it
        // was. From here on the table owns `opened`.
        if (gWorkbooks[slot].book) gWorkbooks[slot].book->Release();
        gWorkbooks[slot].book = opened;
    }
    if (slot < 0 || slot >= kWorkbookSlots || !gWorkbooks[slot].book) return FailExcel("Workbook error");
    book = gWorkbooks[slot].book;
    // The sheet lookups below go through the application and refer to its active workbook, so this
    // has to come first.
    Call(book, "Activate");

    const char* cellRef = r.cell ? r.cell : "";
    // A format operation enters without a cell too, because sheet totals need just the active
    // sheet.
    if (r.op != kOpClose && (cellRef[0] || r.op == kOpFormat)) {
        char sheetName[64] = "", cell[64];
        if (const char* bang = strchr(cellRef, '!')) {
            size_t n = (size_t)(bang - cellRef);
            // CopyText takes a buffer size, so the length of the sheet name plus one copies just
            // that part: "Data!B2" has n = 4, and size 5 gives "Data".
            CopyText(sheetName, n + 1 < sizeof(sheetName) ? n + 1 : sizeof(sheetName), cellRef);
            CopyText(cell, sizeof(cell), bang + 1);
            Argument name = TextArg(sheetName);
            DispatchRef named(GetObject(gSpreadsheetApp, "Worksheets", &name));
            if (!named.p) return FailExcel("Worksheets collection error");
            Call(named.p, "Activate");
        } else {
            CopyText(cell, sizeof(cell), cellRef);
        }
        DispatchRef sheet(GetObject(gSpreadsheetApp, "ActiveSheet"));
        if (!sheet.p) return FailExcel("Sheet error");
        Call(sheet.p, "Activate");
        DispatchRef range;
        // A reference such as "Data!" names no cell: the sheet is activated and `range` stays
        // null.
        if (cell[0]) {
            Argument address = TextArg(cell);
            range.Reset(GetObject(sheet.p, "Range", &address));
            if (!range.p) return FailExcel("Cell error");
            Call(range.p, "Select");
        }
        // Opening with a cell also ends here in effect: the cell is selected, and none of the
        // branches below applies.
        if (!(r.flags & kFlagSelectOnly)) {
            bool needsRange = r.op == kOpGet || r.op == kOpSet || (r.flags & kFlagSetFormat) ||
                              ((r.flags & kFlagGetFormat) && !Has(r.text ? r.text : "", "Total "));
            if (needsRange && !range.p) return FailExcel("No cell given");
            if (r.op == kOpFormat && (r.flags & kFlagSetFormat)) {
                if (!SetFormat(range.p, r.text ? r.text : "", r.setting ? r.setting : "")) return 0;
            } else if (r.op == kOpFormat && (r.flags & kFlagGetFormat)) {
                if (!GetFormat(sheet.p, range.p, r.text ? r.text : "", r.out, r.outSize)) return 0;
            } else if (r.op == kOpGet) {
                AutoVariant value;
                if (FAILED(DispatchCall(range.p, kGet, "Value", nullptr, &value.v))) return FailExcel("Cell error");
                VariantToText(&value.v, r.out, r.outSize, r.separator);
            } else if (r.op == kOpSet) {
                if (!SetValue(sheet.p, range.p, r)) return 0;
            }
        }
    }

    // Comes after the write and before the close, so one request can do all of it. It uses r.name,
    // which a request by slot number does not have to carry.
    if (r.flags & kFlagSave) {
        HRESULT hr;
        if (PathExists(r.name)) {
            hr = Call(book, "Save");
        } else {
            char folder[kPathSize];
            CopyText(folder, sizeof(folder), r.name);
            if (char* last = strrchr(folder, '\\')) {
                *last = 0;
                // SaveAs does not create folders, so the part before the last backslash is created
                // first; for "C:\book.xls" that is the bare drive "C:", which is left out.
                if (folder[0] && !(strlen(folder) == 2 && folder[1] == ':')) CreateFolderPath(folder);
            }
            Argument name = TextArg(r.name);
            hr = Call(book, "SaveAs", &name);
        }
        if (FAILED(hr)) return FailExcel("Save error");
    }

    if (r.op == kOpClose) {
        // Marks the workbook as unchanged so that Close does not stop to ask about saving; changes
        // that were not saved above are dropped.
        Put(book, "Saved", IntArg(1));
        HRESULT hr = Call(book, "Close");
        // The slot is given up even if Close failed; that failure is reported after the clean-up.
        book->Release();
        gWorkbooks[slot].book = nullptr;
        gWorkbooks[slot].name[0] = 0;
        if (IntegerOf(books.p, "Count") < 1) {
            // This reference has to go before ReleaseSpreadsheetApp uninitialises OLE; left to the
            // destructor, it would be released too late.
            books.Reset(nullptr);
            ReleaseSpreadsheetApp(true);
        }
        if (FAILED(hr)) return FailExcel("Close error");
    }
    // One-based, so that 0 can mean failure. Callers that need the slot subtract 1 again.
    return slot + 1;
}

// ---------------------------------------------------------------------------------------------
// The category handler

namespace {

// What each action function gets: the step, its position for storing output, and the resolved
// workbook path. The step is a reference into the slot's own step array, not a copy.
struct ExcelStep {
    int slot;
    int index;
    Step& step;
    char name[kPathSize];  // the workbook's file name
};

// Expands the variables of a step field into the caller's buffer; a result longer than the buffer
// is cut.
void Expanded(const char* field, char* out, size_t size) { CopyText(out, size, ExpandVariables(field)); }

void LogAction(const ExcelStep& e, const char* what) { WriteLog("    %s [%s]", e.step.action, what); }

// The mask bit of a 0-based slot: slot 0 is 0x01, slot 7 is 0x80. Results of WorkbookOperation
// need 1 subtracted first.
uint8_t Bit(int slot) { return (uint8_t)(1u << slot); }

// With a text, the writer produces the file and the application is not involved. With an empty
// text, the application saves a workbook under the name and closes it within the same step, so no
// per-run bit is set.
int CreateWorkbookAction(ExcelStep& e) {
    const Step& s = e.step;
    char columns[255], rows[255], font[255];
    Expanded(s.value2, columns, sizeof(columns));
    Expanded(s.value3, rows, sizeof(rows));
    Expanded(s.value4, font, sizeof(font));
    const char* source = FindTextNoCase(s.options, "No Variable Expansion") ? s.text : ExpandVariables(s.text);
    HeapText text(AllocText(strlen(source) + 1));
    if (!text.p) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    memcpy(text.p, source, strlen(source) + 1);
    if (text.p[0]) {
        if (WriteWorkbookText(e.name, text.p, rows, columns, font)) return 1;
        char prefix[kPathSize + 48];
        FormatText(prefix, sizeof(prefix), "Unable to write the workbook '%s': ", e.name);
        SetStepErrorFromSystem(GetLastError(), prefix);
        return 0;
    }
    WorkbookRequest r;
    r.op = kOpOpen;
    r.name = e.name;
    r.flags = kFlagSave | kFlagHidden;
    int slot = WorkbookOperation(r);
    if (!slot) return 0;
    WorkbookRequest close;
    close.op = kOpClose;
    close.name = e.name;
    return WorkbookOperation(close) ? 1 : 0;
}

// Opens the workbook and records it for the end of the run, where EndRunWorkbooks warns about
// workbooks still open and closes the hidden ones.
int OpenWorkbookAction(ExcelStep& e) {
    LogAction(e, e.name);
    char cell[kPathSize];
    Expanded(e.step.value2, cell, sizeof(cell));
    WorkbookRequest r;
    r.op = kOpOpen;
    r.name = e.name;
    r.cell = cell;
    if (FindTextNoCase(e.step.options, "Save")) r.flags |= kFlagSave;
    if (FindTextNoCase(e.step.options, "Hidden")) r.flags |= kFlagHidden;
    int slot = WorkbookOperation(r);
    if (!slot) return 0;
    gRun.perRun.workbookOpened |= Bit(slot - 1);
    if (r.flags & kFlagHidden) gRun.perRun.workbookHidden |= Bit(slot - 1);
    return 1;
}

int CloseWorkbookAction(ExcelStep& e) {
    LogAction(e, e.name);
    WorkbookRequest r;
    r.op = kOpClose;
    r.name = e.name;
    bool save = FindTextNoCase(e.step.options, "Save") != nullptr;
    if (save) r.flags = kFlagSave;
    int slot = WorkbookOperation(r);
    if (!slot) return 0;
    // The slot may be given to another workbook afterwards, which must not inherit these marks.
    gRun.perRun.workbookOpened &= (uint8_t)~Bit(slot - 1);
    gRun.perRun.workbookHidden &= (uint8_t)~Bit(slot - 1);
    // Without "Save" the modified mark stays, so the end of the run still warns about the lost
    // changes.
    if (save) gRun.perRun.workbookModified &= (uint8_t)~Bit(slot - 1);
    return 1;
}

// A format operation with neither format flag changes nothing in the sheet and goes straight on to
// the save.
int SaveWorkbookAction(ExcelStep& e) {
    LogAction(e, e.name);
    WorkbookRequest r;
    r.op = kOpFormat;
    r.name = e.name;
    r.flags = kFlagSave;
    int slot = WorkbookOperation(r);
    if (!slot) return 0;
    gRun.perRun.workbookModified &= (uint8_t)~Bit(slot - 1);
    return 1;
}

int GetCellFormatAction(ExcelStep& e) {
    char cell[kPathSize], result[kPathSize];
    Expanded(e.step.value2, cell, sizeof(cell));
    LogAction(e, cell[0] ? cell : e.name);
    WorkbookRequest r;
    r.op = kOpFormat;
    r.name = e.name;
    r.flags = kFlagGetFormat;
    r.cell = cell;
    // The options text names the wanted property and is passed on without variable expansion.
    r.text = e.step.options;
    r.out = result;
    r.outSize = sizeof(result);
    if (!WorkbookOperation(r)) return 0;
    return SaveStepOutput(e.slot, e.index, result) != 0;
}

// Asks the application first and falls back to the file's own records. The fallback needs a plain
// reference like "B12", since it reads the first worksheet and a single cell.
int GetCellAction(ExcelStep& e) {
    char separator[64], cell[kPathSize];
    Expanded(e.step.value3, separator, sizeof(separator));
    Expanded(e.step.value2, cell, sizeof(cell));
    LogAction(e, cell[0] ? cell : e.name);
    HeapText result(AllocText(kCellBufferSize));
    if (!result.p) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    WorkbookRequest r;
    r.op = kOpGet;
    r.name = e.name;
    r.cell = cell;
    r.out = result.p;
    r.outSize = kCellBufferSize;
    r.separator = separator;
    if (!WorkbookOperation(r)) {
        int column = 0, row = 0;
        // When the fallback does not apply, the automation error stays in place as the error of
        // the step.
        if (result.p[0] || !e.name[0] || !ParseCellReference(cell, &column, &row)) return 0;
        WriteLog("    Failure using Excel Automation: \"%s\"", StepErrorText);
        WriteLog("    Attempting to read raw native XLS data for Sheet1!%s...", cell);
        double number = 0;
        if (!ReadRawXlsCell(e.name, 1, column, row, result.p, kCellBufferSize, &number)) return 0;
        // An empty text here means that the record held a number.
        if (!result.p[0]) FormatNumber(result.p, kCellBufferSize, number, 15);
        // The step succeeds after all, so the automation error, which was logged above, is taken
        // back.
        StepErrorText[0] = 0;
    }
    return SaveStepOutput(e.slot, e.index, result.p) != 0;
}

int SetCellFormatAction(ExcelStep& e) {
    char cell[kPathSize], setting[kPathSize];
    Expanded(e.step.value2, cell, sizeof(cell));
    Expanded(e.step.value3, setting, sizeof(setting));
    WriteLog("    %s [%s] \"%s\"", e.step.action, cell, setting);
    WorkbookRequest r;
    r.op = kOpFormat;
    r.name = e.name;
    r.flags = kFlagSetFormat;
    r.cell = cell;
    r.text = e.step.options;
    r.setting = setting;
    int slot = WorkbookOperation(r);
    if (!slot) return 0;
    gRun.perRun.workbookModified |= Bit(slot - 1);
    return 1;
}

// Keeps texts made up of just signs and separators, such as "-" or ",", from being taken for
// numbers.
bool HasDigit(const char* text) { return strpbrk(text, "0123456789") != nullptr; }

// The value of a number text with blanks and thousands commas left out; false when the text is
// not one number ("1.2.3", "5-3").
bool ReadPlainNumber(const char* text, double* value) {
    char clean[40];
    size_t n = 0;
    for (const char* p = text; *p; p++) {
        if (*p == ' ' || *p == ',') continue;
        // A minus is accepted as the first character that is kept, so blanks may stand before it.
        if (*p == '-' && n) return false;
        if (n >= sizeof(clean) - 1) return false;
        clean[n++] = *p;
    }
    clean[n] = 0;
    // With the separators gone, "1,234.5" has become "1234.5" for strtod.
    if (CountText(clean, ".") > 1 || !HasDigit(clean)) return false;
    *value = strtod(clean, nullptr);
    return true;
}

// Decides from the text alone how a value is written: whole number, decimal number, date, picture
// file, or text and formula, in that order. The chosen field of the request steers SetValue.
int SetCellAction(ExcelStep& e) {
    char cell[kPathSize];
    Expanded(e.step.value2, cell, sizeof(cell));
    // The formula of a cell ("=A1+1") is kept as written with "No Variable Expansion"; expansion
    // would evaluate it as the runner's own formula.
    const char* expanded =
        FindTextNoCase(e.step.options, "No Variable Expansion") ? e.step.text : ExpandVariables(e.step.text);
    HeapText value(AllocText(strlen(expanded) + 2));
    if (!value.p) {
        SetStepError("Insufficient memory available");
        return 0;
    }
    memcpy(value.p, expanded, strlen(expanded) + 1);
    WriteLog("    %s [%s] \"%s\"", e.step.action, cell, value.p);

    // The current value decides whether numbers may be written as numbers ("@": text cell).
    char current[kPathSize];
    WorkbookRequest read;
    read.op = kOpGet;
    read.name = e.name;
    read.cell = cell;
    read.out = current;
    read.outSize = sizeof(current);
    read.separator = ",";
    // The read also makes the step fail before anything is written if the workbook is not open or
    // the cell cannot be addressed.
    if (!WorkbookOperation(read)) return 0;
    bool textCell = !strcmp(current, "@");

    WorkbookRequest r;
    r.op = kOpSet;
    r.name = e.name;
    r.cell = cell;
    const char* v = value.p;
    size_t length = strlen(v);
    char first = FirstNonBlank(v);
    // A dash is accepted as a sign at the front and nowhere else, so "5-3" is not taken for a
    // number.
    bool dashOk = !strchr(v, '-') || first == '-';
    double number = 0;
    if (!textCell && HasDigit(v) && OnlyOf(v, "0123456789 ,-") && length < 10 && dashOk &&
        ReadPlainNumber(v, &number)) {
        // Fewer than ten characters means at most nine digits, which fits an int: "1,250" is
        // written as 1250.
        r.integer = (int)number;
    } else if (!textCell && HasDigit(v) && OnlyOf(v, "0123456789 .,-") && length <= 31 && dashOk &&
               ReadPlainNumber(v, &number)) {
        // SetValue takes a number of 0 as not given, so "0.00" is passed as the integer 0.
        if (number == 0)
            r.integer = 0;
        else
            r.number = number;
    } else if (length <= 12 && CountText(v, "/") == 2 && OnlyOf(v, "0123456789/-.")) {
        // Needs exactly two slashes, as in "3/15/2024"; whether it really is a date is decided in
        // SetValue.
        r.dateText = v;
    } else if (FindTextNoCase(v, ".bmp") && PathExists(v)) {
        r.picture = v;
    } else {
        // An empty value becomes a single blank, which SetValue takes as the request to clear the
        // cell.
        r.text = v[0] ? v : " ";
    }
    int slot = WorkbookOperation(r);
    if (!slot) return 0;
    gRun.perRun.workbookModified |= Bit(slot - 1);
    return 1;
}

// Uses the read operation, but the flag ends it after the selection, so no output buffer is
// needed.
int SelectCellAction(ExcelStep& e) {
    char cell[kPathSize];
    Expanded(e.step.value2, cell, sizeof(cell));
    LogAction(e, cell[0] ? cell : e.name);
    WorkbookRequest r;
    r.op = kOpGet;
    r.name = e.name;
    r.flags = kFlagSelectOnly;
    r.cell = cell;
    return WorkbookOperation(r) ? 1 : 0;
}

using ExcelFunction = int (*)(ExcelStep&);

// Ties a word in the action name to the function that carries the action out.
struct ExcelRule {
    const char* word;
    bool equals;  // the whole name, else a part of it
    ExcelFunction run;
};

// The first match wins. "Get Cell" and "Get Cell Format" compare whole names because one contains
// the other; "Set Cell" matches as a part and therefore has to stay after "Set Cell Format".
const ExcelRule kRules[] = {
    {"Create Workbook", false, CreateWorkbookAction}, {"Open Workbook", false, OpenWorkbookAction},
    {"Close Workbook", false, CloseWorkbookAction},   {"Save Workbook", false, SaveWorkbookAction},
    {"Get Cell Format", true, GetCellFormatAction},   {"Get Cell", true, GetCellAction},
    {"Set Cell Format", true, SetCellFormatAction},   {"Set Cell", false, SetCellAction},
    {"Select Cell", false, SelectCellAction},
};

}  // namespace

// Entry point of the category. It resolves the workbook path the same way for each action, since
// that path is the key under which FindSlot finds an open workbook again, and then hands over to
// the first matching rule.
int RunExcelAction(int slot, int step) {
    if (slot < 0 || slot >= kSlotCount || step < 0 || step >= gSlots[slot].stepCount) return 0;
    Step& s = gSlots[slot].steps[step];
    ExcelStep e{slot, step, s, ""};
    char expanded[kPathSize];
    Expanded(s.value1, expanded, sizeof(expanded));
    ResolveFilePath(expanded, gSlots[slot].fileName, e.name, sizeof(e.name));
    CleanPath(e.name);
    if (!e.name[0] && (Has(s.action, " Workbook") || Has(s.action, " Cell"))) {
        SetStepError("No workbook name provided");
        return 0;
    }
    for (const ExcelRule& rule : kRules)
        if (rule.equals ? !_stricmp(s.action, rule.word) : Has(s.action, rule.word)) return rule.run(e);
    // An action name without a rule fails the step.
    return 0;
}

// End of a run: warnings for workbooks left modified or open, hidden ones closed, the
// application released.
void EndRunWorkbooks() {
    // The marks are collected by the action functions, with bit i standing for slot i; the log
    // shows it as number i + 1.
    PerRunState& state = gRun.perRun;
    for (int i = 0; i < kWorkbookSlots; i++) {
        if (state.workbookModified & Bit(i))
            WriteLog("WARNING!  Excel Workbook #%d was modified, but not saved (use \"Save Workbook\" action)", i + 1);
        if (state.workbookOpened & Bit(i))
            WriteLog("WARNING!  Excel Workbook #%d was not closed (use \"Close Workbook\" action)", i + 1);
        if (state.workbookHidden & Bit(i)) {
            // The objects can be used on the thread that created them alone; on any other thread
            // the close is skipped. The test is repeated for each slot because closing the last
            // workbook releases the application.
            if (gSpreadsheetApp && GetCurrentThreadId() == gAppThread) {
                WorkbookRequest r;
                r.op = kOpClose;
                // Addressed by slot number, without a name and without the save flag, so unsaved
                // changes in a hidden workbook are dropped.
                r.slot = i;
                WorkbookOperation(r);
            }
            WriteLog("WARNING!  Excel Workbook #%d was opened hidden, and is being closed automatically", i + 1);
        }
    }
    // The next run starts with no marks.
    state.workbookModified = state.workbookOpened = state.workbookHidden = 0;
    // The application may already be gone if a hidden workbook was the last one. Otherwise it is
    // let go without quitting, so visible workbooks stay open on the desktop.
    if (gSpreadsheetApp) ReleaseSpreadsheetApp(false);
}
