// Spreadsheet writer. WriteWorkbookText cuts a delimited text into cells, reads the formatting
// attributes written into each cell and classifies what is left as a number, a date or a text;
// AddCell collects the cells with their fonts and cell formats; WriteBiffFile writes the BIFF3
// record stream (a bare worksheet, not a compound document) that spreadsheet programs open as
// an .xls workbook.
//
// A cell's record depends only on its own values and the index of its cell format, which is
// known when the cell is added: so AddCell encodes the record at once and the model keeps the
// finished bytes. The model costs no more memory than the file it becomes, and writing it is
// one copy.
#include "documents/XlsWriter.h"

#include <cstdlib>
#include <cstring>
#include "run/RunLog.h"
#include "text/TextToolkit.h"
#include "vars/FunctionLibrary.h"

const char* const kBuiltInFormats[kBuiltInFormatCount] = {
    "General",
    "0",
    "0.00",
    "#,##0",
    "#,##0.00",
    "\"$\"#,##0_);\\(\"$\"#,##0\\)",
    "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)",
    "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)",
    "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)",
    "0%",
    "0.00%",
    "0.00E+00",
    "#\\ ?/?",
    "m/d/yyyy",
    "d\\-mmm\\-yy",
    "d\\-mmm",
    "mmm\\-yy",
    "h:mm\\ AM/PM",
    "h:mm:ss\\ AM/PM",
    "h:mm",
    "h:mm:ss",
    "m/d/yyyy\\ h:mm",
    "#,##0_);\\(#,##0\\)",
    "#,##0_);[Red]\\(#,##0\\)",
    "#,##0.00_);\\(#,##0.00\\)",
    "#,##0.00_);[Red]\\(#,##0.00\\)",
    "##0.0E+0",
    "mm:ss",
    "@",
    "mmmm dd, yyyy",
    "mmmm dd",
    "dddd",
    "yyyy-mm-dd",
    "0.0",
    "0.000",
    "0.0000",
    "#,##0.0",
};

namespace {

constexpr int kMaxFonts = 63;
constexpr int kLargestFontSize = 409;
constexpr int kMaxFormats = 64;
constexpr int kFirstCustomFont = 5;    // fonts 0-3 are built in; the format has no font 4
constexpr int kFirstCustomXf = 16;     // after the sixteen built-in XF records
constexpr int kAllSides = 8 | 16 | 32 | 64;
constexpr size_t kMaxLabel = 255;
constexpr int kMaxFormulaOperands = 63;
constexpr int kMaxRow = 65535;         // rows and columns are 16-bit fields; a sheet has 256 columns
constexpr int kMaxColumn = 255;
constexpr int kDefaultBorderColor = 24;

// Record types.
constexpr uint16_t kBof = 0x0209, kEof = 0x000A, kCodePage = 0x0042, kFont = 0x0231, kFormat = 0x001E,
                   kXf = 0x0243, kColInfo = 0x007D, kNumber = 0x0203, kLabel = 0x0204, kBlank = 0x0201,
                   kFormula = 0x0206;

struct FontEntry {
    char name[64];
    int size;
    int color;
    int style;
};

struct FormatEntry {
    int alignment;
    int background;
    int borderSides;
    int borderStyle;
    int borderColor;
    int font;
    char numberFormat[64];
};

struct SheetModel {
    FontEntry fonts[kMaxFonts];
    int fontCount = 0;
    FormatEntry formats[kMaxFormats];
    int formatCount = 0;
    ByteBuffer columns;  // COLINFO records
    ByteBuffer cells;    // cell records, in the order added
    bool failed = false; // a cell was lost for want of memory
};

SheetModel gSheet;

void EmptyModel() {
    gSheet.fontCount = 0;
    gSheet.formatCount = 0;
    gSheet.columns.Release();
    gSheet.cells.Release();
    gSheet.failed = false;
}

bool PutRecordHeader(ByteBuffer& out, uint16_t type, size_t length) {
    return out.Put16(type) && out.Put16((uint16_t)length);
}

int BuiltInFormatIndex(const char* text) {
    for (int i = 0; i < kBuiltInFormatCount; i++)
        if (!strcmp(kBuiltInFormats[i], text)) return i;
    return 0;
}

int FindOrAddFont(const char* name, int size, int color, int style) {
    // The font record holds the height in twentieths of a point in 16 bits: sizes go from 1 to
    // 409 points, the largest a worksheet shows (0 stays "not given").
    if (size < 0) size = 0;
    if (size > kLargestFontSize) size = kLargestFontSize;
    for (int i = 0; i < gSheet.fontCount; i++) {
        const FontEntry& f = gSheet.fonts[i];
        if (!strcmp(f.name, name) && f.size == size && f.color == color && f.style == style) return i + kFirstCustomFont;
    }
    if (!strcmp(name, "Arial") && !size && !color) {
        if (style == 1) return 1;
        if (style == 2) return 2;
        if (style == 4) return 3;
    }
    if (gSheet.fontCount >= kMaxFonts) return 0;
    FontEntry& f = gSheet.fonts[gSheet.fontCount];
    CopyText(f.name, sizeof(f.name), name);
    f.size = size;
    f.color = color;
    f.style = style;
    return kFirstCustomFont + gSheet.fontCount++;
}

// The XF index of a cell: 0 for the default format, else its custom format's position + 16.
int FindOrAddFormat(const CellStyle& style, int font, const char* numberFormat) {
    for (int i = 0; i < gSheet.formatCount; i++) {
        const FormatEntry& f = gSheet.formats[i];
        if (f.alignment == style.alignment && f.background == style.background &&
            f.borderSides == style.borderSides && f.font == font && !strcmp(f.numberFormat, numberFormat))
            return i + kFirstCustomXf;
    }
    if (gSheet.formatCount >= kMaxFormats) return 0;
    FormatEntry& f = gSheet.formats[gSheet.formatCount];
    f.alignment = style.alignment;
    f.background = style.background;
    f.borderSides = style.borderSides;
    f.borderStyle = style.borderStyle ? style.borderStyle : 1;
    f.borderColor = style.borderColor ? style.borderColor : kDefaultBorderColor;
    f.font = font;
    CopyText(f.numberFormat, sizeof(f.numberFormat), numberFormat);
    return kFirstCustomXf + gSheet.formatCount++;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One operand of a formula as tokens: an integer, a number, or a single-letter cell reference
// ("B2", "$B$2"). False for anything the token set cannot express.
bool EncodeOperand(const char* operand, ByteBuffer& tokens) {
    size_t length = strlen(operand);
    if (!length) return false;
    size_t digits = strspn(operand, "0123456789");
    if (digits == length) {
        double number = strtod(operand, nullptr);
        if (number <= 65535) return tokens.Put8(0x1E) && tokens.Put16((uint16_t)number);
        return tokens.Put8(0x1F) && tokens.PutDouble(number);
    }
    if (strspn(operand, "0123456789.") == length) {
        if (CountText(operand, ".") != 1 || length == 1) return false;
        return tokens.Put8(0x1F) && tokens.PutDouble(strtod(operand, nullptr));
    }
    bool absolute = strchr(operand, '$') != nullptr;
    char letter = 0;
    long row = 0;
    int rowDigits = 0;
    for (const char* p = operand; *p; p++) {
        if (*p == '$') continue;
        if (*p >= 'A' && *p <= 'Z' && !letter && !rowDigits) {
            letter = *p;
        } else if (IsDigit(*p) && letter) {
            if (++rowDigits > 5) return false;
            row = row * 10 + (*p - '0');
        } else {
            return false;
        }
    }
    // The reference field holds the row in 14 bits.
    if (!letter || row < 1 || row > 16384) return false;
    uint16_t rowField = (uint16_t)(row - 1);
    if (!absolute) rowField |= 0xC000;
    return tokens.Put8(absolute ? 0x64 : 0x44) && tokens.Put16(rowField) && tokens.Put8((uint8_t)(letter - 'A'));
}

uint8_t OperatorCode(char op) {
    switch (op) {
        case '+': return 0x03;
        case '-': return 0x04;
        case '*': return 0x05;
        case '/': return 0x06;
        case '^': return 0x07;
        case '&': return 0x08;
        case '<': return 0x09;
        case '=': return 0x0B;
        case '>': return 0x0D;
        default: return 0x0E;  // '!' not equal
    }
}

// Binding strength of the operators, as spreadsheets rank them.
int Precedence(char op) {
    switch (op) {
        case '^': return 4;
        case '*':
        case '/': return 3;
        case '+':
        case '-': return 2;
        case '&': return 1;
        default: return 0;  // comparisons
    }
}

// The tokens of a formula without parentheses, in reverse Polish order with the usual operator
// precedence (all operators left-associative): "A1+B2*2" becomes A1 B2 2 * +. Readers rebuild
// the formula text from the tokens and may compute it from that text, so the tokens must mean
// what the text says. False when the formula is empty or cannot be expressed.
bool EncodeFormula(const char* formula, ByteBuffer& tokens) {
    char text[256];
    size_t n = 0;
    for (const char* p = formula; *p && n < sizeof(text) - 1 && p - formula < 255; p++)
        if (*p != ' ') text[n++] = (*p >= 'a' && *p <= 'z') ? (char)(*p - 32) : *p;
    text[n] = 0;
    if (!n) return false;
    int operands = 0;
    char stack[kMaxFormulaOperands + 1];
    int depth = 0;
    const char* p = text;
    while (true) {
        const char* end = p + strcspn(p, "+-*/^&<=>!");
        char operand[256];
        memcpy(operand, p, (size_t)(end - p));
        operand[end - p] = 0;
        if (++operands > kMaxFormulaOperands) return false;
        if (!EncodeOperand(operand, tokens)) return false;
        if (!*end) break;
        while (depth && Precedence(stack[depth - 1]) >= Precedence(*end))
            if (!tokens.Put8(OperatorCode(stack[--depth]))) return false;
        stack[depth++] = *end;
        p = end + 1;
    }
    while (depth)
        if (!tokens.Put8(OperatorCode(stack[--depth]))) return false;
    return true;
}

bool AddRecordStart(ByteBuffer& out, uint16_t type, size_t length, int row, int column, int xf) {
    return PutRecordHeader(out, type, length) && out.Put16((uint16_t)row) && out.Put16((uint16_t)column) &&
           out.Put16((uint16_t)xf);
}

bool AddLabel(int row, int column, int xf, const char* text) {
    size_t length = strlen(text);
    if (length > kMaxLabel) length = kMaxLabel;
    ByteBuffer& out = gSheet.cells;
    return AddRecordStart(out, kLabel, 8 + length, row, column, xf) && out.Put16((uint16_t)length) &&
           out.Append(text, length);
}

bool AddNumber(int row, int column, int xf, double value) {
    ByteBuffer& out = gSheet.cells;
    return AddRecordStart(out, kNumber, 14, row, column, xf) && out.PutDouble(value);
}

}  // namespace

int AddCell(int row, int column, const char* text, double value, const char* dateText, const CellStyle& style) {
    if (!text) text = "";
    if (!dateText) dateText = "";
    const char* numberFormat = style.numberFormat ? style.numberFormat : "";
    int font = 0;
    if (style.fontName && style.fontName[0])
        font = FindOrAddFont(style.fontName, style.fontSize, style.fontColor, style.fontStyle);
    int xf = 0;
    if (style.alignment || style.background || style.borderSides || font || numberFormat[0] || dateText[0])
        xf = FindOrAddFormat(style, font, numberFormat);

    if (style.width > 0) {
        int charWidth = ScreenAverageCharWidth();
        long width = (long)(style.width / (charWidth > 0 ? charWidth : 1)) * 250;
        if (width > 65280) width = 65280;  // 255 characters, the widest column
        ByteBuffer& out = gSheet.columns;
        if (!(PutRecordHeader(out, kColInfo, 12) && out.Put16((uint16_t)column) && out.Put16((uint16_t)column) &&
              out.Put16((uint16_t)width) && out.Put16(0) && out.Put16(0) && out.Put16(0))) {
            gSheet.failed = true;
            return 0;
        }
    }

    bool ok;
    ByteBuffer& out = gSheet.cells;
    int year = 0, month = 0, day = 0;
    if (dateText[0] && ParseDateText(dateText, &year, &month, &day)) {
        ok = AddNumber(row, column, xf, (double)DateSerial(year, month, day));
    } else if (dateText[0]) {
        // A date the reader cannot make sense of keeps its text.
        ok = AddLabel(row, column, xf, dateText);
    } else if (text[0] == '=' && !strchr(text, ')')) {
        ByteBuffer tokens;
        if (EncodeFormula(text + 1, tokens)) {
            ok = AddRecordStart(out, kFormula, 18 + tokens.Size(), row, column, xf) && out.PutDouble(0) &&
                 out.Put16(3) && out.Put16((uint16_t)tokens.Size()) && out.Append(tokens.Data(), tokens.Size());
        } else {
            // A formula the token set cannot express is kept as its text rather than dropped.
            ok = AddLabel(row, column, xf, text);
        }
    } else if (text[0] && strcmp(text, " ")) {
        ok = AddLabel(row, column, xf, text);
    } else if (value == 0 && !strcmp(text, " ")) {
        ok = AddRecordStart(out, kBlank, 6, row, column, xf);
    } else {
        ok = AddNumber(row, column, xf, value);
    }
    if (!ok) gSheet.failed = true;
    return ok ? 1 : 0;
}

int BuildBiffStream(ByteBuffer& out) {
    bool ok = PutRecordHeader(out, kBof, 6) && out.Put16(3) && out.Put16(0x0010) && out.Put16(0);
    // The code page tells readers how to decode the texts, which are in the runner's ANSI code page.
    ok = ok && PutRecordHeader(out, kCodePage, 2) && out.Put16((uint16_t)DocumentCodePage());
    static const uint16_t kBuiltInFontFlags[4] = {0, 1, 2, 4};
    for (uint16_t flags : kBuiltInFontFlags)
        ok = ok && PutRecordHeader(out, kFont, 7 + 5) && out.Put16(200) && out.Put16(flags) && out.Put16(0x7FFF) &&
             out.Put8(5) && out.Append("Arial", 5);
    for (int i = 0; i < gSheet.fontCount; i++) {
        const FontEntry& f = gSheet.fonts[i];
        size_t length = strlen(f.name);
        int size = f.size ? f.size : 10;
        int color = f.color ? f.color : 0x7FFF;
        ok = ok && PutRecordHeader(out, kFont, 7 + length) && out.Put16((uint16_t)(size * 20)) &&
             out.Put16((uint16_t)f.style) && out.Put16((uint16_t)color) && out.Put8((uint8_t)length) &&
             out.Append(f.name, length);
        WriteLog("    Adding Custom FONT: \"%s\" size=%d, style=%d, color=%d", f.name, size, f.style, color);
    }
    for (const char* format : kBuiltInFormats) {
        size_t length = strlen(format);
        ok = ok && PutRecordHeader(out, kFormat, length + 1) && out.Put8((uint8_t)length) && out.Append(format, length);
    }
    for (int n = 0; n < 16; n++) {
        uint8_t font = (n == 1 || n == 2) ? 1 : (n == 3 || n == 4) ? 2 : 0;
        ok = ok && PutRecordHeader(out, kXf, 12) && out.Put8(font) && out.Put8(0) && out.Put8(n == 15 ? 1 : 0xF5) &&
             out.Put8(n == 0 ? 3 : n == 15 ? 0 : 0xF7) && out.Put16(n == 15 ? 0 : 0xFFF0) && out.Put16(0xCE00) &&
             out.Put32(0);
    }
    for (int i = 0; i < gSheet.formatCount; i++) {
        const FormatEntry& f = gSheet.formats[i];
        uint16_t area = 0;
        if (f.background) area = (uint16_t)((((f.background | (f.background << 5)) << 6) + 1) & 0xFFFF);
        uint32_t side = (uint32_t)(((f.borderColor << 3) | f.borderStyle) & 0xFF);
        uint32_t border = 0;
        if (f.borderSides & 32) border |= side;
        if (f.borderSides & 8) border |= side << 8;
        if (f.borderSides & 64) border |= side << 16;
        if (f.borderSides & 16) border |= side << 24;
        ok = ok && PutRecordHeader(out, kXf, 12) && out.Put8((uint8_t)f.font) &&
             out.Put8((uint8_t)BuiltInFormatIndex(f.numberFormat)) && out.Put8(0) && out.Put8(0) &&
             out.Put16((uint16_t)f.alignment) && out.Put16(area) && out.Put32(border);
    }
    ok = ok && out.Append(gSheet.columns.Data(), gSheet.columns.Size());
    ok = ok && out.Append(gSheet.cells.Data(), gSheet.cells.Size());
    ok = ok && PutRecordHeader(out, kEof, 0);
    ok = ok && !gSheet.failed;
    EmptyModel();
    return ok ? 1 : 0;
}

int WriteBiffFile(const char* fileName) {
    if (!fileName || !fileName[0]) {
        EmptyModel();
        return 0;
    }
    ByteBuffer out;
    if (!out.Reserve(gSheet.cells.Size() + gSheet.columns.Size() + 4096) || !BuildBiffStream(out)) {
        EmptyModel();
        return 0;
    }
    return SaveDocumentFile(fileName, out.Data(), out.Size(), true);
}

namespace {

struct ColorName {
    const char* name;
    int index;
};

const ColorName kBackgroundColors[] = {
    {"black", 8},     {"white", 9},   {"red", 10},   {"lime", 11},  {"blue", 12},   {"yellow", 13}, {"pink", 14},
    {"magenta", 14},  {"fuchsia", 14}, {"cyan", 15}, {"aqua", 15},  {"maroon", 16}, {"green", 17},  {"navy", 18},
    {"olive", 19},    {"purple", 20}, {"teal", 21},  {"silver", 22}, {"gray", 23},
};

const ColorName kFontColors[] = {
    {"black", 0}, {"white", 1}, {"red", 2}, {"green", 3}, {"blue", 4}, {"yellow", 5}, {"pink", 6}, {"cyan", 7},
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Finds `key` in `text` (case-sensitive), copies the word after it (up to the next blank) into
// `value` and removes key and word from the text. False when the key does not occur.
bool TakeAttribute(char* text, const char* key, char* value, size_t size) {
    char* at = strstr(text, key);
    if (!at) return false;
    char* word = at + strlen(key);
    char* end = word;
    while (*end && !IsBlank(*end)) end++;
    size_t n = (size_t)(end - word);
    if (n >= size) n = size - 1;
    memcpy(value, word, n);
    value[n] = 0;
    memmove(at, end, strlen(end) + 1);
    return true;
}

bool RemoveWord(char* text, const char* word) {
    char* at = strstr(text, word);
    if (!at) return false;
    memmove(at, at + strlen(word), strlen(at + strlen(word)) + 1);
    return true;
}

int ColorIndexes(const char* word, const ColorName* table, size_t count) {
    int index = 0;
    for (size_t i = 0; i < count; i++)
        if (strstr(word, table[i].name)) index |= table[i].index;
    return index;
}

// The attributes of a cell, removed from its text. Returns whether any was found.
bool ReadAttributes(char* text, CellStyle& style, char* fontName, size_t fontSize) {
    bool any = false;
    char value[256];
    static const char* const kAlign[] = {"align=center", "align=right", "align=left"};
    static const int kAlignValue[] = {2, 3, 1};
    for (int i = 0; i < 3; i++)
        if (RemoveWord(text, kAlign[i])) {
            style.alignment = kAlignValue[i];
            any = true;
            break;
        }
    if (strstr(text, "border=")) {
        style.borderSides = kAllSides;
        any = true;
        static const char* const kBorder[] = {"border=1", "border=2", "border=3"};
        for (int i = 0; i < 3; i++)
            if (RemoveWord(text, kBorder[i])) {
                style.borderStyle = i + 1;
                break;
            }
    }
    if (TakeAttribute(text, "width=", value, sizeof(value))) {
        int width = TextToInt(value);
        style.width = width > 0 ? width : 0;
        any = true;
    }
    if (TakeAttribute(text, "font=", fontName, fontSize)) {
        for (char* p = fontName; *p; p++)
            if (*p == '-' || *p == '_') *p = ' ';
        any = true;
    }
    if (TakeAttribute(text, "font-size=", value, sizeof(value))) {
        style.fontSize = TextToInt(value);
        if (style.fontSize < 0) style.fontSize = 0;
        any = true;
    }
    if (TakeAttribute(text, "font-style=", value, sizeof(value))) {
        if (strstr(value, "bold")) style.fontStyle |= 1;
        if (strstr(value, "italic")) style.fontStyle |= 2;
        if (strstr(value, "underlined")) style.fontStyle |= 4;
        if (strstr(value, "strike")) style.fontStyle |= 8;
        any = true;
    }
    if (TakeAttribute(text, "bgcolor=", value, sizeof(value))) {
        style.background = ColorIndexes(value, kBackgroundColors, sizeof(kBackgroundColors) / sizeof(kBackgroundColors[0]));
        any = true;
    }
    if (TakeAttribute(text, "color=", value, sizeof(value))) {
        style.fontColor = ColorIndexes(value, kFontColors, sizeof(kFontColors) / sizeof(kFontColors[0]));
        any = true;
    }
    return any;
}

void TrimBlanks(char* text) {
    size_t n = strlen(text);
    while (n && IsBlank(text[n - 1])) text[--n] = 0;
    size_t lead = 0;
    while (lead < n && IsBlank(text[lead])) lead++;
    if (lead) memmove(text, text + lead, n - lead + 1);
}

bool OnlyOf(const char* text, const char* allowed) { return text[strspn(text, allowed)] == 0; }

bool HasDigit(const char* text) { return strpbrk(text, "0123456789") != nullptr; }

// A number text such as "12.50", "-1,234", "$ 99.95" or "+7": blanks and thousands commas
// anywhere, one sign and one "$" in front, at most one point. Texts made of the same characters
// that are not one number ("555-1234", "1.2.3") stay texts instead of being computed.
bool ReadNumber(const char* text, double* value) {
    char clean[64];
    size_t n = 0;
    bool sign = false, dollar = false, digits = false, point = false;
    for (const char* p = text; *p; p++) {
        char c = *p;
        if (c == ' ' || c == ',') continue;
        if (c == '$') {
            if (dollar || digits || point) return false;
            dollar = true;
            continue;
        }
        if (c == '-' || c == '+') {
            if (sign || digits || point) return false;
            sign = true;
        } else if (c == '.') {
            if (point) return false;
            point = true;
        } else {
            digits = true;
        }
        if (n >= sizeof(clean) - 1) return false;
        clean[n++] = c;
    }
    clean[n] = 0;
    if (!digits) return false;
    *value = strtod(clean, nullptr);
    return true;
}

const char* FindIn(const char* begin, const char* end, const char* pattern, size_t length) {
    while ((size_t)(end - begin) >= length) {
        const char* hit = (const char*)memchr(begin, pattern[0], (size_t)(end - begin) - length + 1);
        if (!hit) return nullptr;
        if (!memcmp(hit, pattern, length)) return hit;
        begin = hit + 1;
    }
    return nullptr;
}

// Adds one non-empty cell of the text.
bool AddTextCell(int row, int column, char* text, const char* defaultFont) {
    CellStyle style;
    char fontName[64] = "";
    if (ReadAttributes(text, style, fontName, sizeof(fontName))) {
        TrimBlanks(text);
        // A cell made only of attributes stays empty (a blank cell keeps its format) instead of
        // becoming the number 0.
        if (!text[0]) CopyText(text, 2, " ");
    }
    const char* number = "0123456789.-+, $";
    double value = 0;
    char dateText[32] = "";
    const char* format = nullptr;
    bool isText = false;
    if (OnlyOf(text, number) && HasDigit(text) && strchr(text, '$') && strchr(text, '.') && ReadNumber(text, &value)) {
        format = kBuiltInFormats[8];
    } else if (OnlyOf(text, number) && HasDigit(text) && strchr(text, '.') && ReadNumber(text, &value)) {
        format = "0.00";
    } else if (OnlyOf(text, "0123456789.-+, ") && HasDigit(text) && ReadNumber(text, &value)) {
        // a plain number
    } else if (OnlyOf(text, "0123456789/") && HasDigit(text) && CountText(text, "/") == 2 && strlen(text) < 32) {
        CopyText(dateText, sizeof(dateText), text);
        format = "d\\-mmm\\-yy";
    } else {
        isText = true;
    }
    if (!isText) style.borderStyle = 0;
    style.numberFormat = format;
    // A size, style or colour without a font name applies to the default font.
    if (!fontName[0] && (style.fontSize || style.fontStyle || style.fontColor))
        CopyText(fontName, sizeof(fontName), defaultFont[0] ? defaultFont : "Arial");
    style.fontName = fontName[0] ? fontName : defaultFont;
    return AddCell(row, column, isText ? text : "", value, dateText, style) != 0;
}

}  // namespace

int WriteWorkbookText(const char* fileName, const char* text, const char* rowSeparator, const char* columnSeparator,
                      const char* defaultFont) {
    if (!fileName || !fileName[0]) return 0;
    if (!defaultFont) defaultFont = "";
    if (!text || !text[0]) {
        CellStyle none;
        AddCell(0, 0, " ", 0, nullptr, none);
        return WriteBiffFile(fileName);
    }
    char rowSep[31], colSep[31];
    if (rowSeparator && rowSeparator[0])
        CopyText(rowSep, sizeof(rowSep), rowSeparator);
    else
        CopyText(rowSep, sizeof(rowSep), strstr(text, "\r\n") ? "\r\n" : strchr(text, '\n') ? "\n"
                                                                  : strchr(text, '\r') ? "\r"
                                                                                       : "\r\n");
    if (columnSeparator && columnSeparator[0])
        CopyText(colSep, sizeof(colSep), columnSeparator);
    else
        CopyText(colSep, sizeof(colSep), strchr(text, '\t') ? "\t" : strchr(text, ',') ? "," : "|");
    size_t rowSepLength = strlen(rowSep), colSepLength = strlen(colSep);

    ByteBuffer cell;
    long skipped = 0;
    const char* p = text;
    const char* textEnd = text + strlen(text);
    for (int row = 0;; row++) {
        const char* rowEnd = FindIn(p, textEnd, rowSep, rowSepLength);
        if (!rowEnd) rowEnd = textEnd;
        const char* c = p;
        for (int column = 0;; column++) {
            const char* cellEnd = FindIn(c, rowEnd, colSep, colSepLength);
            if (!cellEnd) cellEnd = rowEnd;
            if (cellEnd > c) {
                if (row > kMaxRow || column > kMaxColumn) {
                    skipped++;
                } else {
                    cell.Clear();
                    if (!cell.Append(c, (size_t)(cellEnd - c)) || !cell.Put8(0) ||
                        !AddTextCell(row, column, (char*)cell.Data(), defaultFont)) {
                        EmptyModel();
                        return 0;
                    }
                }
            }
            if (cellEnd == rowEnd) break;
            c = cellEnd + colSepLength;
        }
        if (rowEnd == textEnd) break;
        p = rowEnd + rowSepLength;
    }
    if (skipped)
        WriteLog("    WARNING: %ld cell(s) beyond row 65536 or column 256 do not fit a worksheet and were not written",
                 skipped);
    return WriteBiffFile(fileName);
}
