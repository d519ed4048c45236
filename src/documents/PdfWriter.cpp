// PDF writer. The text is first laid out into pages (each page's text operators collected in
// one buffer), then the objects are written: catalog, page tree, font, each page with its
// content stream, the outline root and the document information, followed by a complete
// cross-reference table.
//
// Laying out first means the page count is the number of pages really filled: lines after the
// last separator and wrapped continuation lines get pages of their own instead of being lost,
// and "Page %d of %d" is always right.
#include "documents/PdfWriter.h"

#include <cstring>
#include "run/RunLog.h"
#include "text/TextToolkit.h"

namespace {

constexpr size_t kMaxLinePiece = 447;  // characters of a line laid out at a time
constexpr size_t kMaxOutlineText = 62;
constexpr size_t kMaxInfoText = 62;
constexpr int kStatusPageThreshold = 50;
const char kDefaultProducer[] = "Zavik Studio";

struct Layout {
    int fontSize;
    double charWidth;  // estimated points per character
    int leftPoints;
    int topPoints;
    int widthPoints;
    int heightPoints;
    double usableWidth;  // points between the margins
    int linesPerPage;
};

struct Page {
    size_t contentStart;  // the page's text operators in the content buffer
    size_t contentLength;
    int lines;
    char outline[80];     // escaped outline text of the page's first line
};

struct LineView {
    const char* start;
    size_t length;
};

void AppendEscaped(ByteBuffer& out, const char* text, size_t length) {
    const char* run = text;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '\\' || c == '(' || c == ')') {
            out.Append(run, (size_t)(text + i - run));
            out.Put8('\\');
            run = text + i;
        }
    }
    out.Append(run, (size_t)(text + length - run));
}

// `text` escaped for a string literal, cut so that its escaped form stays within `limit`
// characters without splitting an escape pair.
size_t EscapeInto(char* out, size_t limit, const char* text, size_t length) {
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        bool escape = c == '\\' || c == '(' || c == ')';
        if (n + (escape ? 2 : 1) > limit) break;
        if (escape) out[n++] = '\\';
        out[n++] = c;
    }
    out[n] = 0;
    return n;
}

const char* FindMarker(const char* text, size_t length) {
    const char* best = nullptr;
    static const char* const kMarkers[] = {"{PAGE}", "{\\P}"};
    for (const char* marker : kMarkers) {
        size_t m = strlen(marker);
        for (size_t i = 0; i + m <= length; i++)
            if (text[i] == '{' && !memcmp(text + i, marker, m)) {
                if (!best || text + i < best) best = text + i;
                break;
            }
    }
    return best;
}

// The outline text of a page: its first line, at most 62 characters and cut at a page marker,
// escaped and cut to 64; a text still longer than 62 is cut at its last blank among the
// characters 2 to 64.
void OutlineText(char* out, size_t size, LineView line) {
    size_t length = line.length < kMaxOutlineText ? line.length : kMaxOutlineText;
    if (const char* marker = FindMarker(line.start, length)) length = (size_t)(marker - line.start);
    size_t n = EscapeInto(out, size - 1 < 64 ? size - 1 : 64, line.start, length);
    if (n > kMaxOutlineText) {
        for (size_t i = n; i-- > 1;)
            if (out[i] == ' ' && (i == 0 || out[i - 1] != '\\')) {
                out[i] = 0;
                break;
            }
    }
}

// The base font's name as a PDF name: characters a name cannot hold directly are written "#xx".
void AppendName(ByteBuffer& out, const char* name) {
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        if (*p < 0x21 || *p > 0x7E || strchr("()<>[]{}/%#", *p))
            out.AppendFormat("#%02X", *p);
        else
            out.Put8(*p);
    }
}

const char* BaseFont(const char* name) {
    if (!name || !name[0]) return "Helvetica";
    if (FindTextNoCase(name, "Times")) return "Times-Roman";
    if (FindTextNoCase(name, "Courier")) return "Courier";
    if (FindTextNoCase(name, "Arial")) return "Helvetica";
    return name;
}

Layout MakeLayout(const PdfOptions& o) {
    Layout l;
    l.fontSize = o.fontSize < 1 ? 12 : o.fontSize;
    l.charWidth = (o.fontName && FindTextNoCase(o.fontName, "Courier") ? 0.65 : 0.47) * l.fontSize;
    // Written as "not above" so that a size that is not a number takes the default too; a
    // margin is at most the page's own size, so every point figure fits an int.
    double width = !(o.pageWidth > 1) ? 8.5 : o.pageWidth > 720 ? 720 : o.pageWidth;
    double height = !(o.pageHeight > 1) ? 11 : o.pageHeight > 720 ? 720 : o.pageHeight;
    double left = o.leftMargin > 0 ? (o.leftMargin < width ? o.leftMargin : width) : 1;
    double top = o.topMargin > 0 ? (o.topMargin < height ? o.topMargin : height) : 0.75;
    l.leftPoints = (int)(left * 72);
    l.topPoints = (int)((height - top) * 72);
    l.widthPoints = (int)(width * 72);
    l.heightPoints = (int)(height * 72);
    l.usableWidth = (width - 2 * left) * 72;
    l.linesPerPage = (int)((height - 2 * top) * 72 / l.fontSize);
    if (l.linesPerPage < 1) l.linesPerPage = 1;
    return l;
}

// Splits the text at its line separator (the first of CR LF, LF, CR that occurs). A last empty
// line after a final separator is not a line of the document.
bool SplitLines(const char* text, LineView** lines, size_t* count) {
    const char* separator = strstr(text, "\r\n") ? "\r\n" : strchr(text, '\n') ? "\n" : strchr(text, '\r') ? "\r" : "\r\n";
    size_t separatorLength = strlen(separator);
    ByteBuffer list;
    const char* p = text;
    while (true) {
        const char* end = strstr(p, separator);
        LineView line{p, end ? (size_t)(end - p) : strlen(p)};
        if (!end && !line.length && p != text) break;
        if (!list.Append(&line, sizeof(line))) return false;
        if (!end) break;
        p = end + separatorLength;
    }
    *count = list.Size() / sizeof(LineView);
    *lines = (LineView*)ResizeBuffer(nullptr, list.Size() + sizeof(LineView));
    if (!*lines) return false;
    memcpy(*lines, list.Data(), list.Size());
    return true;
}

// Lays the lines out into pages: their text operators go to `content`, one Page per page.
bool LayOut(const LineView* lines, size_t count, const Layout& l, const PdfOptions& o, ByteBuffer& content,
            ByteBuffer& pages) {
    size_t index = 0;
    const char* pending = nullptr;  // rest of a line that continues on the next output line
    size_t pendingLength = 0;
    do {
        Page page = {};
        page.contentStart = content.Size();
        OutlineText(page.outline, sizeof(page.outline), index < count ? lines[index] : LineView{"", 0});
        bool endPage = false;
        while ((index < count || pending) && !endPage && page.lines < l.linesPerPage) {
            const bool continuation = pending != nullptr;
            const char* start = continuation ? pending : lines[index].start;
            size_t rest = continuation ? pendingLength : lines[index].length;
            size_t length = rest < kMaxLinePiece ? rest : kMaxLinePiece;
            if (const char* marker = FindMarker(start, length)) {
                length = (size_t)(marker - start);
                rest = length;
                endPage = true;
            }
            char prefix[48];
            const char* newLine = page.lines ? "T* " : "";
            if (o.lineNumbers && !continuation)
                FormatText(prefix, sizeof(prefix), "%s(%d:  ", newLine, (int)index + 1);
            else
                FormatText(prefix, sizeof(prefix), "%s(", newLine);
            size_t used = length;
            if (o.wrap && (strlen(prefix) + length) * l.charWidth > l.usableWidth) {
                int at = (int)(l.usableWidth / l.charWidth);
                if (at < 0) at = 0;
                if (at > 511) at = 511;
                for (size_t i = (size_t)at; i < length; i++)
                    if (start[i] == ' ') {
                        used = i + 1;
                        break;
                    }
            }
            content.AppendText(prefix);
            AppendEscaped(content, start, used);
            if (!content.AppendText(") Tj\n")) return false;
            page.lines++;
            // With wrapping nothing of a line is dropped: what did not fit continues on the next
            // output line. Without it a line is cut at its first 447 characters.
            if (o.wrap && used < rest) {
                pending = start + used;
                pendingLength = rest - used;
            } else {
                pending = nullptr;
                pendingLength = 0;
                index++;
            }
        }
        page.contentLength = content.Size() - page.contentStart;
        if (!pages.Append(&page, sizeof(page))) return false;
    } while (index < count || pending);
    return true;
}

struct ObjectWriter {
    ByteBuffer& out;
    ByteBuffer offsets;  // uint32 offset of each object, by number
    bool Begin(int number) {
        size_t need = (size_t)(number + 1) * sizeof(uint32_t);
        while (offsets.Size() < need)
            if (!offsets.Put32(0)) return false;
        uint32_t at = (uint32_t)out.Size();
        memcpy((char*)offsets.Data() + number * sizeof(uint32_t), &at, sizeof(at));
        return true;
    }
};

// An information entry: cut to 62 characters, then escaped.
void InfoEntry(ByteBuffer& out, const char* key, const char* value) {
    size_t length = strlen(value);
    if (length > kMaxInfoText) length = kMaxInfoText;
    out.AppendFormat("/%s (", key);
    AppendEscaped(out, value, length);
    out.AppendText(")\n");
}

const char* Or(const char* value, const char* fallback) { return value && value[0] ? value : fallback; }

}  // namespace

int BuildPdf(const char* text, const PdfOptions& o, const char* defaultTitle, ByteBuffer& out) {
    if (!text) text = "";
    const Layout l = MakeLayout(o);
    LineView* lines = nullptr;
    size_t lineCount = 0;
    if (!SplitLines(text, &lines, &lineCount)) return 0;
    HeapText ownLines((char*)lines);
    ByteBuffer content, pageList;
    SetStatusText(nullptr, 1, 0, " Creating PDF...");
    if (!LayOut(lines, lineCount, l, o, content, pageList)) return 0;
    const Page* pages = (const Page*)pageList.Data();
    const int n = (int)(pageList.Size() / sizeof(Page));
    const int outlineRoot = 2 * n + 4;
    const int info = o.outline ? outlineRoot + 1 : outlineRoot;

    ObjectWriter w{out, {}};
    out.AppendText("%PDF-1.3\n");
    w.Begin(1);
    if (o.outline)
        out.AppendFormat("1 0 obj\n<< /Type /Catalog\n   /Pages 2 0 R\n   /Outlines %d 0 R\n   /PageMode /UseOutlines\n"
                         ">>\nendobj\n\n",
                         outlineRoot);
    else
        out.AppendText("1 0 obj\n<< /Type /Catalog\n   /Pages 2 0 R\n>>\nendobj\n\n");
    w.Begin(2);
    out.AppendText("2 0 obj\n<< /Type /Pages\n   /Kids [\n");
    for (int k = 1; k <= n; k++) out.AppendFormat("   %d 0 R\n", 2 * k + 2);
    out.AppendFormat("   ]\n   /Count %d\n>>\nendobj\n\n", n);
    w.Begin(3);
    // WinAnsiEncoding: the texts are in the ANSI code page, which the fonts' own standard
    // encoding would show wrongly above 127.
    out.AppendText("3 0 obj\n<< /Type /Font\n /Subtype /Type1\n /Name /F1\n /BaseFont /");
    AppendName(out, BaseFont(o.fontName));
    out.AppendText("\n /Encoding /WinAnsiEncoding\n>>\nendobj\n\n");

    ByteBuffer stream;
    for (int k = 1; k <= n; k++) {
        const Page& page = pages[k - 1];
        if (n > kStatusPageThreshold) SetStatusText(nullptr, 0, 0, " PDF Page: %d", k);
        int pageObject = 2 * k + 2;
        if (!w.Begin(pageObject)) return 0;
        out.AppendFormat("%d 0 obj\n<< /Type /Page\n /Parent 2 0 R\n", pageObject);
        if (o.outline) {
            // The page doubles as its own outline item. An item's /Parent would clash with the
            // page's own /Parent (the page tree); readers follow /First, /Next and /Prev without it.
            bool quoted = page.outline[0] != 0;
            out.AppendFormat("  /Title (Page %d%s%s%s)\n  /Dest [%d 0 R /XYZ 0 %d 0]\n", k, quoted ? " - \"" : "",
                             page.outline, quoted ? "\"" : "", pageObject, l.heightPoints);
            if (k > 1) out.AppendFormat("  /Prev %d 0 R\n", pageObject - 2);
            if (k < n) out.AppendFormat("  /Next %d 0 R\n", pageObject + 2);
        }
        out.AppendFormat(" /MediaBox [0 0 %d %d]\n /Contents %d 0 R\n /Resources << /ProcSet [/PDF /Text]\n"
                         "    /Font << /F1 3 0 R >>\n >>\n>>\nendobj\n\n",
                         l.widthPoints, l.heightPoints, pageObject + 1);

        stream.Clear();
        stream.AppendFormat("BT\n/F1 %d Tf\n%d %d Td\n0 -%d TD\n", l.fontSize, l.leftPoints, l.topPoints, l.fontSize);
        stream.Append(content.Data() + page.contentStart, page.contentLength);
        if (o.pageNumbers) {
            char number[64];
            int length = (int)FormatText(number, sizeof(number), "Page %d of %d", k, n);
            stream.AppendFormat("%d 0 Td\n", (int)(l.widthPoints / 2 - ((length / 2) * l.charWidth + l.leftPoints)));
            stream.AppendText("T* ( ) Tj\n");
            for (int i = page.lines; i < l.linesPerPage; i++) stream.AppendText("T* ( ) Tj\n");
            stream.AppendFormat("T* (%s) Tj\n", number);
        }
        stream.AppendText("ET\n");
        if (!w.Begin(pageObject + 1)) return 0;
        out.AppendFormat("%d 0 obj\n<< /Length %lu >>\nstream\n", pageObject + 1, (unsigned long)stream.Size());
        out.Append(stream.Data(), stream.Size());
        if (!out.AppendText("endstream\nendobj\n\n")) return 0;
    }
    SetStatusText(nullptr, 1, 0, "");

    if (o.outline) {
        w.Begin(outlineRoot);
        out.AppendFormat("%d 0 obj\n<< /Type /Outlines\n /First 4 0 R\n /Last %d 0 R\n /Count %d\n>>\nendobj\n\n",
                         outlineRoot, 2 * n + 2, n);
    }
    if (!w.Begin(info)) return 0;
    out.AppendFormat("%d 0 obj\n<<\n", info);
    InfoEntry(out, "Producer", Or(o.producer, kDefaultProducer));
    InfoEntry(out, "Subject", Or(o.subject, ""));
    InfoEntry(out, "Creator", Or(o.creator, kDefaultProducer));
    InfoEntry(out, "Title", Or(o.title, defaultTitle ? defaultTitle : ""));
    InfoEntry(out, "Author", Or(o.author, ""));
    out.AppendText(">>\nendobj\n");

    // A complete cross-reference table, so that readers need not rebuild it from the file.
    unsigned long xref = (unsigned long)out.Size();
    out.AppendFormat("xref\n0 %d\n0000000000 65535 f \n", info + 1);
    const uint32_t* offsets = (const uint32_t*)w.offsets.Data();
    for (int i = 1; i <= info; i++) {
        if (offsets[i])
            out.AppendFormat("%010lu 00000 n \n", (unsigned long)offsets[i]);
        else
            out.AppendText("0000000000 65535 f \n");
    }
    return out.AppendFormat("\ntrailer\n << /Size %d\n /Info %d 0 R /Root 1 0 R\n >>\nstartxref\n%lu\n%%%%EOF\n",
                            info + 1, info, xref)
               ? 1
               : 0;
}

int WritePdfText(const char* fileName, const char* text, const PdfOptions& options) {
    if (!fileName || !fileName[0]) return 0;
    // The default title: the file's name without folder and extension.
    const char* base = fileName;
    for (const char* p = fileName; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    char title[260];
    CopyText(title, sizeof(title), base);
    if (char* dot = strrchr(title, '.')) *dot = 0;
    ByteBuffer out;
    if (!BuildPdf(text, options, title, out)) return 0;
    return SaveDocumentFile(fileName, out.Data(), out.Size(), false);
}
