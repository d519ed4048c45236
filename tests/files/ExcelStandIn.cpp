// A stand-in for the spreadsheet application in the tests: a COM local server registered as
// "Excel.Application" that offers, through IDispatch only, the members the runner calls
// (application, workbooks, sheets, ranges, fonts, interiors, borders, save). Workbooks live in
// memory; saving writes them with the runner's XLS writer and opening reads the BIFF records
// back. A save to a place that cannot be written fails with a description, like the real one.
//   excel_standin.exe /register | /unregister | -Embedding (started by COM)
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "ExcelStandIn.h"
#include "platform/FilePrimitives.h"
#include "documents/XlsWriter.h"

namespace {

// ----- The in-memory model -------------------------------------------------------------------

struct Cell {
    // Decides which of the fields below holds the value: number for VT_R8 and VT_DATE, text for
    // VT_BSTR. A cell with a formula stays VT_EMPTY, so a test for an empty cell has to look at
    // both type and formula.
    VARTYPE type = VT_EMPTY;  // VT_EMPTY, VT_R8, VT_BSTR, VT_DATE
    double number = 0;
    std::string text;
    std::string formula;
    std::string numberFormat = "General";
    bool bold = false, italic = false;
    // -4142 stands for none here and in lineStyle. SaveBook treats every other value as
    // underlined, or as bordered.
    int underline = -4142;
    std::string fontName = "Arial";
    double fontSize = 10;
    int fontColor = 0;
    int interiorColor = 0xFFFFFF;
    int lineStyle = -4142, weight = 2;
    int hAlign = 1, vAlign = -4107;
};

// Cells exist only once something has written to them. Formatting alone also creates an entry, so
// the presence of a key doesn't mean that the cell has content.
struct Sheet {
    std::string name;
    std::map<std::pair<int, int>, Cell> cells;  // (row, column), 1-based
    std::map<int, double> columnWidths;
    std::map<int, double> rowHeights;
    // Only a counter: Paste adds one and keeps nothing of the bitmap itself.
    int pictures = 0;
};

// One workbook, owned by gBooks. The COM objects refer to it by id and look it up on each call, so
// they can outlive it.
struct Book {
    std::string path;  // empty until saved
    std::string title;
    std::vector<Sheet> sheets;
    int activeSheet = 0;
    // Cleared by MarkChanged, set again by a successful SaveBook, and also writable by the client
    // through the Saved property.
    bool saved = true;
};

// The state shared by all clients of the process. It has no lock: Serve sets up a single-threaded
// apartment, so COM delivers the calls one at a time through the main thread's message loop.
std::map<int, Book> gBooks;
// Ids in the order the books were added. Close takes the last one left as the new active book.
std::vector<int> gBookOrder;
int gNextBook = 1;
// 0 means that no book is active. It can't clash with a real id because gNextBook starts at 1.
int gActiveBook = 0;
bool gVisible = false;
// Number of live DispObject instances, counted in their constructor and destructor. The class
// factory isn't one of them, so it doesn't keep the process running.
LONG gObjects = 0;
LONG gLocks = 0;
DWORD gMainThread = 0;

// Called whenever an object dies or the last lock goes. WM_QUIT makes GetMessageA in Serve return
// 0, which ends the loop. Serve has to set gMainThread before any object can exist, or the message
// would have no valid target.
void MaybeQuit() {
    if (gObjects == 0 && gLocks == 0) PostThreadMessageA(gMainThread, WM_QUIT, 0, 0);
}

// Returns null for a closed or unknown id. The pointer stays valid while other books are added or
// closed, since map nodes don't move, but not after this book is erased.
Book* FindBook(int id) {
    auto it = gBooks.find(id);
    return it == gBooks.end() ? nullptr : &it->second;
}

// Adds a book with three empty sheets and makes it the active one. Ids aren't reused, and opened
// files use them up too: after a file opened as id 1, the next unnamed book is called "Book2".
int NewBook(const std::string& path) {
    int id = gNextBook++;
    Book& b = gBooks[id];
    b.path = path;
    b.title = path.empty() ? "Book" + std::to_string(id) : path;
    for (int i = 1; i <= 3; i++) b.sheets.push_back(Sheet{"Sheet" + std::to_string(i)});
    gBookOrder.push_back(id);
    gActiveBook = id;
    return id;
}

// Converts to the ANSI code page. The reported length counts the terminator, so "abc" gives n = 4
// and a string of 3 characters. Null and failed conversions give an empty string.
std::string Narrow(const wchar_t* text) {
    if (!text) return "";
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
    return s;
}

// The caller owns the returned BSTR, either freeing it or handing it on in a VARIANT or EXCEPINFO.
// SysAllocStringLen reserves room for a terminator beyond the n - 1 characters asked for, so
// writing n characters fits.
BSTR Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, n > 0 ? n - 1 : 0);
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, b, n);
    return b;
}

// "B12" -> column 2, row 12; "A1:C3" -> a rectangle. False for anything else.
bool ParseAddress(const std::string& text, int* column, int* row) {
    size_t i = 0;
    int c = 0, r = 0;
    while (i < text.size() && text[i] == '$') i++;
    size_t letters = 0;
    while (i < text.size() && isalpha((unsigned char)text[i])) {
        // Base 26 without a zero digit: A is 1 and Z is 26. "AB" gives 1, then 1 * 26 + 2 = 28.
        c = c * 26 + (toupper((unsigned char)text[i]) - 'A' + 1);
        i++;
        letters++;
    }
    while (i < text.size() && text[i] == '$') i++;
    size_t digits = 0;
    while (i < text.size() && isdigit((unsigned char)text[i])) {
        r = r * 10 + (text[i] - '0');
        i++;
        digits++;
    }
    // Requires one or two letters, then digits, then the end of the text. The largest column is
    // therefore ZZ, 26 * 26 + 26 = 702. Row 0 is refused because rows are 1-based. On failure the
    // outputs are left untouched, so callers must not read them.
    if (!letters || letters > 2 || !digits || i != text.size() || r < 1) return false;
    *column = c;
    *row = r;
    return true;
}

// ----- Saving and opening with the runner's XLS code -----------------------------------------

int AlignmentCode(int align) { return align == -4108 ? 2 : align == -4152 ? 3 : align == -4131 ? 1 : 0; }

// Passes the cells of the first sheet to the XLS writer, then writes the file. The other sheets,
// colours, vertical alignment, border style and weight, column widths and row heights are not
// handed over and live only in memory.
bool SaveBook(Book& book, const std::string& path) {
    const Sheet& sheet = book.sheets[0];
    for (const auto& entry : sheet.cells) {
        const Cell& c = entry.second;
        // Skips cells that were only formatted or have been cleared; they have an entry in the map
        // but nothing to write.
        if (c.type == VT_EMPTY && c.formula.empty()) continue;
        CellStyle style;
        std::string format = c.numberFormat == "General" ? "" : c.numberFormat;
        // The file marks a date only by its number format, which is what OpenBook checks. A date
        // left at General would have nothing to tell it from a plain number, so it gets a date
        // format here.
        if (c.type == VT_DATE && format.empty()) format = "d\\-mmm\\-yy";
        // The style holds a pointer into the local string, so format has to stay alive and
        // unchanged until AddCell has returned.
        style.numberFormat = format.c_str();
        // -4131 becomes 1, -4108 becomes 2 and -4152 becomes 3. All other values, including a
        // cell's default of 1, become 0.
        style.alignment = AlignmentCode(c.hAlign);
        // Bit flags: 1 for bold, 2 for italic, 4 for underlined. Bold and underlined together give
        // 5.
        style.fontStyle = (c.bold ? 1 : 0) | (c.italic ? 2 : 0) | (c.underline != -4142 ? 4 : 0);
        // Plain Arial 10 is passed as a null name and size 0. Any difference passes the name as
        // well, so bold Arial 10 goes out as "Arial" with size 0. Fractions of a size are cut off:
        // 10.5 becomes 10.
        bool customFont = c.fontName != "Arial" || c.fontSize != 10 || style.fontStyle;
        style.fontName = customFont ? c.fontName.c_str() : nullptr;
        style.fontSize = c.fontSize != 10 ? (int)c.fontSize : 0;
        if (c.lineStyle != -4142) style.borderSides = 8 | 16 | 32 | 64;
        // A formula takes precedence over a value. Number and date cells pass a null text, and
        // their value goes through the number argument.
        const char* text = c.formula.empty() ? (c.type == VT_BSTR ? c.text.c_str() : nullptr) : c.formula.c_str();
        // The model counts rows and columns from 1, the writer from 0, so B2 is passed as 1, 1.
        if (!AddCell(entry.first.first - 1, entry.first.second - 1, text, c.number, nullptr, style)) return false;
    }
    // The book takes its new path, title and saved mark only after the file was written. A failed
    // SaveAs leaves it under its old name and still marked as changed if it was.
    if (!WriteBiffFile(path.c_str())) return false;
    book.path = path;
    book.title = path;
    book.saved = true;
    return true;
}

bool IsDateFormat(int index) { return (index >= 14 && index <= 17) || index == 13 || (index >= 29 && index <= 32); }

// Reads the whole file, adds a book under that path and fills its first sheet from the records.
// Cells are written directly, without MarkChanged, so a freshly opened book counts as saved.
bool OpenBook(const std::string& path, int* id) {
    FILE* f = fopen(path.c_str(), "rb");
    // Returns before NewBook, so a file that can't be opened leaves the list of books and the
    // active book as they were.
    if (!f) return false;
    std::string bytes;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof(block), f)) > 0) bytes.append(block, n);
    fclose(f);
    *id = NewBook(path);
    Sheet& sheet = gBooks[*id].sheets[0];
    // Format index of each style record in file order. Cells refer to it by position, so the style
    // records have to come before the cells that use them.
    std::vector<int> xfFormats;
    // Reads two bytes, low byte first: 0x43 0x02 gives 0x0243. The casts keep bytes above 0x7F
    // from being sign-extended.
    auto u16 = [&](size_t at) { return (int)((uint8_t)bytes[at] | ((uint8_t)bytes[at + 1] << 8)); };
    size_t at = 0;
    // Each record has a four-byte header, type and then body length, followed by the body. Unknown
    // types are passed over by their length, and a body that would run past the end of the file
    // ends the reading.
    while (at + 4 <= bytes.size()) {
        int type = u16(at), length = u16(at + 2);
        size_t body = at + 4;
        if (body + length > bytes.size()) break;
        if (type == 0x0243 && length >= 2) xfFormats.push_back((uint8_t)bytes[body + 1]);
        if ((type == 0x0203 || type == 0x0204) && length >= 6) {
            // A cell body starts with row, column and style index, two bytes each. From offset 6
            // follows the double, or a two-byte text length with the characters from offset 8.
            // Rows and columns are stored 0-based, hence the + 1.
            Cell& c = sheet.cells[{u16(body) + 1, u16(body + 2) + 1}];
            int xf = u16(body + 4);
            // A style index without a record falls back to format 0, which leaves the cell at
            // General.
            int format = xf < (int)xfFormats.size() ? xfFormats[xf] : 0;
            if (format > 0 && format < kBuiltInFormatCount) c.numberFormat = kBuiltInFormats[format];
            if (type == 0x0203) {
                memcpy(&c.number, bytes.data() + body + 6, sizeof(double));
                c.type = IsDateFormat(format) ? VT_DATE : VT_R8;
            } else {
                c.type = VT_BSTR;
                c.text = bytes.substr(body + 8, u16(body + 6));
            }
        }
        at = body + length;
    }
    return true;
}

// ----- IDispatch objects ---------------------------------------------------------------------

HRESULT Fail(EXCEPINFO* info, const std::string& description) {
    // The error code is the same without an EXCEPINFO; the client just gets no description. The
    // structure is zeroed first so that the fields not set here, such as the help file and the
    // deferred fill-in callback, are null for the caller. Both strings pass to the caller, who
    // frees them.
    if (info) {
        memset(info, 0, sizeof(*info));
        info->wCode = 1001;
        info->bstrSource = Wide("Excel stand-in");
        info->bstrDescription = Wide(description);
    }
    return DISP_E_EXCEPTION;
}

// An argument as text, number or integer.
std::string ArgText(DISPPARAMS* p, UINT i = 0) {
    // IDispatch passes arguments in reverse order, so argument i sits at cArgs - 1 - i. For
    // SaveAs(path, format) the path is rgvarg[1]. A missing or unconvertible argument gives an
    // empty string.
    if (!p || p->cArgs <= i) return "";
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &p->rgvarg[p->cArgs - 1 - i], 0, VT_BSTR))) return "";
    std::string s = Narrow(v.bstrVal);
    VariantClear(&v);
    return s;
}
// Same indexing as ArgText, with 0 for a missing or unconvertible argument. VARIANT_TRUE converts
// to -1, which is why callers test flags with != 0.
double ArgNumber(DISPPARAMS* p, UINT i = 0) {
    if (!p || p->cArgs <= i) return 0;
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, &p->rgvarg[p->cArgs - 1 - i], 0, VT_R8))) return 0;
    return v.dblVal;
}

// Base of all automation objects: it does the reference counting and the dispatch by name, while a
// derived class supplies its list of members and a Call that carries them out.
class DispObject : public IDispatch {
public:
    DispObject() { InterlockedIncrement(&gObjects); }
    virtual ~DispObject() {
        InterlockedDecrement(&gObjects);
        MaybeQuit();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        // The result is kept in a local because refs_ no longer exists after the delete.
        LONG n = InterlockedDecrement(&refs_);
        if (!n) delete this;
        return n;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // An id is the position of the name in Members() plus one, compared without regard to case.
    // For a font, "italic" gives 2. The lists therefore have to keep their order for as long as a
    // client may hold an id.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        std::string name = Narrow(names[0]);
        const char* const* members = Members();
        for (int i = 0; members[i]; i++)
            if (!_stricmp(members[i], name.c_str())) {
                ids[0] = i + 1;
                for (UINT k = 1; k < count; k++) ids[k] = DISPID_UNKNOWN;
                return S_OK;
            }
        ids[0] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    // Turns the id back into the name from the list, so Call sees the exact spelling used there
    // whatever case the client wrote, and never a name outside the list. Several Call methods rely
    // on this by treating their last member as the remaining case.
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                        UINT*) override {
        if (result) VariantInit(result);
        int count = 0;
        for (const char* const* m = Members(); *m; m++) count++;
        if (id < 1 || id > count) return DISP_E_MEMBERNOTFOUND;
        return Call(Members()[id - 1], flags, params, result, info);
    }

protected:
    virtual const char* const* Members() = 0;
    virtual HRESULT Call(const std::string& member, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* info) = 0;
    // Only property puts are told apart. A property read and a method call look the same to Call,
    // so clients may use either form.
    static bool IsPut(WORD flags) { return (flags & DISPATCH_PROPERTYPUT) != 0; }
    // Takes over the reference the new object was created with. It goes to the client in the
    // VARIANT, or is released at once, deleting the object, if the client wants no result.
    static HRESULT Return(VARIANT* result, IDispatch* object) {
        if (!result) {
            object->Release();
            return S_OK;
        }
        result->vt = VT_DISPATCH;
        result->pdispVal = object;
        return S_OK;
    }
    static HRESULT ReturnNumber(VARIANT* result, double value) {
        if (result) {
            result->vt = VT_R8;
            result->dblVal = value;
        }
        return S_OK;
    }
    static HRESULT ReturnInt(VARIANT* result, int value) {
        if (result) {
            result->vt = VT_I4;
            result->lVal = value;
        }
        return S_OK;
    }
    static HRESULT ReturnBool(VARIANT* result, bool value) {
        if (result) {
            result->vt = VT_BOOL;
            result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
    }
    static HRESULT ReturnText(VARIANT* result, const std::string& text) {
        if (result) {
            result->vt = VT_BSTR;
            result->bstrVal = Wide(text);
        }
        return S_OK;
    }

private:
    // Starts at 1: the creator owns the first reference and has to pass it on through Return or
    // release it.
    LONG refs_ = 1;
};

// A block of cells with all four edges included and 1-based, while sheet is a 0-based index. It
// carries the book's id, not a pointer, so objects holding it notice when the book has been
// closed.
struct Rect {
    int book, sheet, top, left, bottom, right;
};

Sheet* SheetOf(const Rect& r) {
    Book* b = FindBook(r.book);
    return b && r.sheet < (int)b->sheets.size() ? &b->sheets[r.sheet] : nullptr;
}

void MarkChanged(int book) {
    if (Book* b = FindBook(book)) b->saved = false;
}

// Applies `change` to every cell of the rectangle.
template <typename F>
HRESULT ForEachCell(const Rect& r, EXCEPINFO* info, F change) {
    // Writing through the map creates the cells that don't exist yet, so formatting A1:C3 on an
    // empty sheet adds nine entries. The book is marked as changed afterwards, whatever the new
    // values are.
    Sheet* s = SheetOf(r);
    if (!s) return Fail(info, "The workbook is closed.");
    for (int row = r.top; row <= r.bottom; row++)
        for (int col = r.left; col <= r.right; col++) change(s->cells[{row, col}]);
    MarkChanged(r.book);
    return S_OK;
}

// Returns a copy and, unlike ForEachCell, never adds a cell. A missing cell or a closed book gives
// the default values.
Cell FirstCell(const Rect& r) {
    Sheet* s = SheetOf(r);
    if (!s) return Cell();
    auto it = s->cells.find({r.top, r.left});
    return it == s->cells.end() ? Cell() : it->second;
}

// Font, Interior and Borders of a range: properties of its first cell, set on all of its cells.
class PartObject : public DispObject {
public:
    enum Kind { kFont, kInterior, kBorders };
    PartObject(Kind kind, Rect r) : kind_(kind), r_(r) {}

protected:
    // The kind is fixed at construction, so the ids a client has looked up on one object keep
    // their meaning.
    const char* const* Members() override {
        static const char* const kFontMembers[] = {"Bold", "Italic", "Underline", "Name", "Size", "Color", nullptr};
        static const char* const kInteriorMembers[] = {"Color", nullptr};
        static const char* const kBorderMembers[] = {"LineStyle", "Weight", nullptr};
        return kind_ == kFont ? kFontMembers : kind_ == kInterior ? kInteriorMembers : kBorderMembers;
    }
    HRESULT Call(const std::string& m, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* info) override {
        Cell c = FirstCell(r_);
        if (IsPut(flags)) {
            // Both conversions are done up front since the member decides which one is used. A
            // font name simply gives the number 0, which is then ignored.
            std::string text = ArgText(p);
            double number = ArgNumber(p);
            return ForEachCell(r_, info, [&](Cell& cell) {
                if (kind_ == kFont && m == "Bold") cell.bold = number != 0;
                if (kind_ == kFont && m == "Italic") cell.italic = number != 0;
                if (kind_ == kFont && m == "Underline") cell.underline = (int)number;
                if (kind_ == kFont && m == "Name") cell.fontName = text;
                if (kind_ == kFont && m == "Size") cell.fontSize = number;
                if (kind_ == kFont && m == "Color") cell.fontColor = (int)number;
                if (kind_ == kInterior && m == "Color") cell.interiorColor = (int)number;
                // Setting 0 or False removes the border by storing -4142, the value SaveBook takes
                // as none.
                if (kind_ == kBorders && m == "LineStyle") cell.lineStyle = number ? (int)number : -4142;
                if (kind_ == kBorders && m == "Weight") cell.weight = (int)number;
            });
        }
        if (kind_ == kFont) {
            if (m == "Bold") return ReturnBool(result, c.bold);
            if (m == "Italic") return ReturnBool(result, c.italic);
            if (m == "Underline") return ReturnInt(result, c.underline);
            if (m == "Name") return ReturnText(result, c.fontName);
            if (m == "Size") return ReturnNumber(result, c.fontSize);
            return ReturnInt(result, c.fontColor);
        }
        if (kind_ == kInterior) return ReturnInt(result, c.interiorColor);
        return ReturnInt(result, m == "Weight" ? c.weight : c.lineStyle);
    }

private:
    Kind kind_;
    Rect r_;
};

// Holds the count taken when it was created. It serves the Rows and Columns of a range, whose
// rectangle doesn't change.
class CountObject : public DispObject {
public:
    explicit CountObject(int count) : count_(count) {}

protected:
    const char* const* Members() override {
        static const char* const kMembers[] = {"Count", nullptr};
        return kMembers;
    }
    HRESULT Call(const std::string&, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*) override {
        return ReturnInt(result, count_);
    }

private:
    int count_;
};

// Fills an uninitialised VARIANT that the caller must clear. A formula is returned as its text,
// since nothing is calculated here. Dates and numbers share the same storage in the VARIANT and
// differ only in vt. An empty cell stays VT_EMPTY.
void CellValue(const Cell& c, VARIANT* v) {
    VariantInit(v);
    if (!c.formula.empty()) {
        v->vt = VT_BSTR;
        v->bstrVal = Wide(c.formula);
    } else if (c.type == VT_R8 || c.type == VT_DATE) {
        v->vt = c.type;
        v->dblVal = c.number;
    } else if (c.type == VT_BSTR) {
        v->vt = VT_BSTR;
        v->bstrVal = Wide(c.text);
    }
}

class RangeObject : public DispObject {
public:
    explicit RangeObject(Rect r) : r_(r) {}

protected:
    const char* const* Members() override {
        static const char* const kMembers[] = {"Select", "Value", "Formula", "ClearContents", "NumberFormat", "Font",
                                               "Interior", "Borders", "HorizontalAlignment", "VerticalAlignment",
                                               "ColumnWidth", "RowHeight", "Rows", "Columns", "Activate", nullptr};
        return kMembers;
    }
    HRESULT Call(const std::string& m, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* info) override {
        Sheet* sheet = SheetOf(r_);
        if (!sheet) return Fail(info, "The workbook is closed.");
        // Accepted without effect, but only after the check above, so selecting in a closed book
        // still fails.
        if (m == "Select" || m == "Activate") return S_OK;
        if (m == "Font") return Return(result, new PartObject(PartObject::kFont, r_));
        if (m == "Interior") return Return(result, new PartObject(PartObject::kInterior, r_));
        if (m == "Borders") return Return(result, new PartObject(PartObject::kBorders, r_));
        if (m == "Rows") return Return(result, new CountObject(r_.bottom - r_.top + 1));
        if (m == "Columns") return Return(result, new CountObject(r_.right - r_.left + 1));
        // Clears value and formula but keeps fonts, borders and the number format. The cells stay
        // in the map as empty entries.
        if (m == "ClearContents")
            return ForEachCell(r_, info, [](Cell& c) {
                c.type = VT_EMPTY;
                c.text.clear();
                c.formula.clear();
                c.number = 0;
            });
        if (IsPut(flags)) {
            if (!p || p->cArgs < 1) return DISP_E_BADPARAMCOUNT;
            // The original argument is kept next to its converted forms because its type decides
            // below whether the cell becomes text, date or number.
            const VARIANT& arg = p->rgvarg[p->cArgs - 1];
            std::string text = ArgText(p);
            double number = ArgNumber(p);
            if (m == "Value" || m == "Formula") {
                return ForEachCell(r_, info, [&](Cell& c) {
                    c.formula.clear();
                    c.text.clear();
                    // Text starting with "=" becomes a formula even when assigned to Value, while
                    // Formula stores whatever it gets as a formula. The type is set to VT_EMPTY so
                    // that the formula alone marks the cell as filled.
                    if (m == "Formula" || (arg.vt == VT_BSTR && !text.empty() && text[0] == '=')) {
                        c.formula = text;
                        c.type = VT_EMPTY;
                    } else if (arg.vt == VT_BSTR) {
                        c.type = VT_BSTR;
                        c.text = text;
                    } else {
                        c.type = arg.vt == VT_DATE ? VT_DATE : VT_R8;
                        c.number = number;
                        // Only a cell still at General gets the date format; one the client has
                        // chosen before is kept.
                        if (arg.vt == VT_DATE && c.numberFormat == "General") c.numberFormat = "m/d/yyyy";
                    }
                });
            }
            if (m == "NumberFormat") return ForEachCell(r_, info, [&](Cell& c) { c.numberFormat = text; });
            if (m == "HorizontalAlignment") return ForEachCell(r_, info, [&](Cell& c) { c.hAlign = (int)number; });
            if (m == "VerticalAlignment") return ForEachCell(r_, info, [&](Cell& c) { c.vAlign = (int)number; });
            if (m == "ColumnWidth") {
                // Widths belong to whole columns, so the rows of the range don't matter. Reading
                // returns the width of the leftmost column, or 8.43 if none was set.
                for (int col = r_.left; col <= r_.right; col++) sheet->columnWidths[col] = number;
                MarkChanged(r_.book);
                return S_OK;
            }
            if (m == "RowHeight") {
                for (int row = r_.top; row <= r_.bottom; row++) sheet->rowHeights[row] = number;
                MarkChanged(r_.book);
                return S_OK;
            }
            return DISP_E_MEMBERNOTFOUND;
        }
        Cell c = FirstCell(r_);
        if (m == "Value" || m == "Formula") {
            if (!result) return S_OK;
            if (r_.top == r_.bottom && r_.left == r_.right) {
                CellValue(c, result);
                return S_OK;
            }
            // A range of several cells is returned as a two-dimensional array of VARIANTs with
            // both lower bounds at 1. For B2:C4 that is 3 by 2, and B2 is found at index (1, 1).
            SAFEARRAYBOUND bounds[2] = {{(ULONG)(r_.bottom - r_.top + 1), 1}, {(ULONG)(r_.right - r_.left + 1), 1}};
            SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
            for (int row = r_.top; row <= r_.bottom; row++)
                for (int col = r_.left; col <= r_.right; col++) {
                    auto it = sheet->cells.find({row, col});
                    VARIANT v;
                    CellValue(it == sheet->cells.end() ? Cell() : it->second, &v);
                    LONG index[2] = {row - r_.top + 1, col - r_.left + 1};
                    // The array stores its own copy of the element, so the local VARIANT has to be
                    // cleared afterwards or its string would leak.
                    SafeArrayPutElement(array, index, &v);
                    VariantClear(&v);
                }
            result->vt = VT_ARRAY | VT_VARIANT;
            result->parray = array;
            return S_OK;
        }
        if (m == "NumberFormat") return ReturnText(result, c.numberFormat);
        if (m == "HorizontalAlignment") return ReturnInt(result, c.hAlign);
        if (m == "VerticalAlignment") return ReturnInt(result, c.vAlign);
        if (m == "ColumnWidth") {
            auto it = sheet->columnWidths.find(r_.left);
            return ReturnNumber(result, it == sheet->columnWidths.end() ? 8.43 : it->second);
        }
        if (m == "RowHeight") {
            auto it = sheet->rowHeights.find(r_.top);
            return ReturnNumber(result, it == sheet->rowHeights.end() ? 15 : it->second);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    Rect r_;
};

class SheetObject : public DispObject {
public:
    SheetObject(int book, int sheet) : book_(book), sheet_(sheet) {}

protected:
    const char* const* Members() override {
        static const char* const kMembers[] = {"Activate", "Range", "UsedRange", "Paste", "Name", nullptr};
        return kMembers;
    }
    HRESULT Call(const std::string& m, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO* info) override {
        Book* b = FindBook(book_);
        if (!b || sheet_ >= (int)b->sheets.size()) return Fail(info, "The workbook is closed.");
        Sheet& s = b->sheets[sheet_];
        if (m == "Activate") {
            b->activeSheet = sheet_;
            return S_OK;
        }
        if (m == "Name") return ReturnText(result, s.name);
        if (m == "Paste") {
            if (!IsClipboardFormatAvailable(CF_BITMAP)) return Fail(info, "Nothing to paste.");
            s.pictures++;
            MarkChanged(book_);
            return S_OK;
        }
        if (m == "UsedRange") {
            // A sheet without content reports A1. Otherwise the rectangle starts at the first
            // filled cell and grows: with B2 and D5 filled it becomes rows 2 to 5 and columns 2 to
            // 4. Cells with formatting only don't count.
            Rect r{book_, sheet_, 1, 1, 1, 1};
            bool any = false;
            for (const auto& e : s.cells) {
                if (e.second.type == VT_EMPTY && e.second.formula.empty()) continue;
                if (!any) r = {book_, sheet_, e.first.first, e.first.second, e.first.first, e.first.second};
                any = true;
                r.top = std::min(r.top, e.first.first);
                r.bottom = std::max(r.bottom, e.first.first);
                r.left = std::min(r.left, e.first.second);
                r.right = std::max(r.right, e.first.second);
            }
            return Return(result, new RangeObject(r));
        }
        // Range("B2") or Range("A1:C3").
        std::string address = ArgText(p);
        size_t colon = address.find(':');
        int c1, r1, c2, r2;
        // Without a colon, substr takes the whole address. The comma expression then copies the
        // first corner to the second and yields false, meaning no error. This depends on the first
        // ParseAddress having run and succeeded, which || guarantees.
        if (!ParseAddress(address.substr(0, colon), &c1, &r1) ||
            (colon != std::string::npos ? !ParseAddress(address.substr(colon + 1), &c2, &r2) : (c2 = c1, r2 = r1, false)))
            return Fail(info, "Method 'Range' of object '_Worksheet' failed");
        // The corners may come in any order: "C3:A1" gives the same rectangle as "A1:C3".
        return Return(result, new RangeObject(Rect{book_, sheet_, std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)}));
    }

private:
    int book_, sheet_;
};

class BookObject : public DispObject {
public:
    explicit BookObject(int book) : book_(book) {}

protected:
    const char* const* Members() override {
        static const char* const kMembers[] = {"Activate", "Save", "SaveAs", "Saved", "Close", "Name", nullptr};
        return kMembers;
    }
    HRESULT Call(const std::string& m, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* info) override {
        Book* b = FindBook(book_);
        if (!b) return Fail(info, "The workbook is closed.");
        if (m == "Activate") {
            gActiveBook = book_;
            return S_OK;
        }
        if (m == "Name") return ReturnText(result, b->title);
        if (m == "Saved") {
            if (IsPut(flags)) {
                b->saved = ArgNumber(p) != 0;
                return S_OK;
            }
            return ReturnBool(result, b->saved);
        }
        if (m == "Save" || m == "SaveAs") {
            // Save reuses the path of the last save or of the opened file. A new book has none, so
            // Save fails until SaveAs has given it one.
            std::string path = m == "SaveAs" ? ArgText(p) : b->path;
            if (path.empty()) return Fail(info, "The workbook has no file name yet.");
            if (!SaveBook(*b, path)) return Fail(info, "Cannot access '" + path + "'.");
            return S_OK;
        }
        // Close
        gBooks.erase(book_);
        // Closing doesn't save or ask, and b must not be used after the erase. If the active book
        // was closed, the most recently added one left takes over: with books 1, 2 and 3, closing
        // 3 activates 2.
        for (size_t i = 0; i < gBookOrder.size(); i++)
            if (gBookOrder[i] == book_) gBookOrder.erase(gBookOrder.begin() + i);
        if (gActiveBook == book_) gActiveBook = gBookOrder.empty() ? 0 : gBookOrder.back();
        return S_OK;
    }

private:
    int book_;
};

class BooksObject : public DispObject {
protected:
    const char* const* Members() override {
        static const char* const kMembers[] = {"Add", "Open", "Count", nullptr};
        return kMembers;
    }
    HRESULT Call(const std::string& m, WORD, DISPPARAMS* p, VARIANT* result, EXCEPINFO* info) override {
        if (m == "Count") return ReturnInt(result, (int)gBooks.size());
        if (m == "Add") return Return(result, new BookObject(NewBook("")));
        std::string path = ArgText(p);
        // A file that is already open isn't read again. The client gets another object for the
        // same book, with its unsaved changes, and that book becomes active.
        for (auto& e : gBooks)
            if (!_stricmp(e.second.path.c_str(), path.c_str())) {
                gActiveBook = e.first;
                return Return(result, new BookObject(e.first));
            }
        int id = 0;
        if (!OpenBook(path, &id)) return Fail(info, "'" + path + "' could not be found.");
        return Return(result, new BookObject(id));
    }
};

class AppObject : public DispObject {
protected:
    const char* const* Members() override {
        static const char* const kMembers[] = {"Visible", "Workbooks", "ActiveSheet", "Worksheets", "Quit", nullptr};
        return kMembers;
    }
    HRESULT Call(const std::string& m, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* info) override {
        if (m == "Visible") {
            if (IsPut(flags)) gVisible = ArgNumber(p) != 0;
            return IsPut(flags) ? S_OK : ReturnBool(result, gVisible);
        }
        if (m == "Workbooks") return Return(result, new BooksObject());
        // Does nothing by itself. The process ends when the client has released its objects,
        // through MaybeQuit.
        if (m == "Quit") return S_OK;
        Book* b = FindBook(gActiveBook);
        if (!b) return Fail(info, "No workbook is active.");
        // Sheets are looked up in the active book at the time of the call. The returned object
        // keeps that book's id, so activating another book later doesn't redirect it.
        if (m == "ActiveSheet") return Return(result, new SheetObject(gActiveBook, b->activeSheet));
        // Worksheets(name)
        std::string name = ArgText(p);
        for (size_t i = 0; i < b->sheets.size(); i++)
            if (!_stricmp(b->sheets[i].name.c_str(), name.c_str()))
                return Return(result, new SheetObject(gActiveBook, (int)i));
        return Fail(info, "Subscript out of range");
    }
};

// Exists once as a global and is never deleted, so AddRef and Release return fixed numbers and
// QueryInterface needs no counting.
class Factory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        AppObject* app = new AppObject();
        HRESULT hr = app->QueryInterface(riid, out);
        // Gives up the reference from construction. After a successful QueryInterface the client's
        // reference remains; after a failed one this deletes the object.
        app->Release();
        return hr;
    }
    // Locks keep the server running while no object exists. Releasing the last one calls
    // MaybeQuit, which still waits for live objects.
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock)
            InterlockedIncrement(&gLocks);
        else if (!InterlockedDecrement(&gLocks))
            MaybeQuit();
        return S_OK;
    }
};

Factory gFactory;

int Serve() {
    gMainThread = GetCurrentThreadId();
    if (FAILED(CoInitialize(nullptr))) return 1;
    DWORD cookie = 0;
    // With REGCLS_MULTIPLEUSE one process serves all clients, which is why they share the books
    // and the active book.
    if (FAILED(CoRegisterClassObject(kExcelStandInClsid, &gFactory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                     &cookie))) {
        CoUninitialize();
        return 1;
    }
    // Ends when the last object is released; a stand-in nobody talks to goes away after a while.
    SetTimer(nullptr, 0, 120000, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // A timer message without a window is the one set above; COM's own messages belong to its
        // hidden window and have to be dispatched, or calls would not arrive. While objects exist
        // the timer just fires again two minutes later.
        if (msg.message == WM_TIMER && !msg.hwnd) {
            if (gObjects == 0) break;
            continue;
        }
        DispatchMessageA(&msg);
    }
    // A real spreadsheet application takes a while to quit after its last workbook closed, its
    // class object still registered: EXCEL_STANDIN_QUIT_MS (milliseconds) makes this one linger
    // the same way, not answering, so that a client starting it again meets a server that quits.
    char linger[16] = {};
    // Without the variable, or with a value that atoi reads as 0, there is no wait. The class
    // object is revoked only after the sleep, so new clients are still directed here in the
    // meantime.
    if (GetEnvironmentVariableA("EXCEL_STANDIN_QUIT_MS", linger, sizeof(linger)) && atoi(linger) > 0)
        Sleep((DWORD)atoi(linger));
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The first switch recognised decides, and the exit code is 0 on success and 1 on failure.
    // Anything else, including the -Embedding that COM passes, is ignored and leads to Serve.
    for (int i = 1; i < argc; i++) {
        if (!_stricmp(argv[i], "/register")) return RegisterExcelStandIn(nullptr) ? 0 : 1;
        if (!_stricmp(argv[i], "/unregister")) return UnregisterExcelStandIn() ? 0 : 1;
    }
    return Serve();
}
