// JUnit XML report text. Every text that comes from a script or a run (step texts, error texts,
// log lines, paths) goes through XmlAppendEscaped, so any bytes make a well-formed file: the five
// markup characters become entities, control characters that XML 1.0 does not allow are
// dropped (character references to them are not allowed either), and the runner's ANSI text
// (Windows-1252, a superset of Latin-1) becomes UTF-8.
#include "text/JunitXml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Unicode of the Windows-1252 bytes 0x80..0x9F; 0 for the five bytes the code page leaves
// undefined (they are dropped).
const unsigned short kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Makes room for `more` further bytes, which the callers count with the terminating zero. A
// failure is sticky: once `failed` is set every later append returns here without writing, so a
// caller can write a whole report and test `failed` once at the end.
bool Reserve(XmlText* out, size_t more) {
    if (out->failed) return false;
    if (more <= out->capacity - out->length) return true;
    size_t wanted = out->capacity ? out->capacity : 65536;
    // Subtracting instead of adding `length + more` keeps the test from wrapping. With length
    // 65000, capacity 65536 and 1000 bytes wanted, 536 is too little, so `wanted` doubles to
    // 131072.
    while (wanted - out->length < more) {
        // Another doubling would wrap around to a smaller size.
        if (wanted > ((size_t)-1) / 2) {
            out->failed = true;
            return false;
        }
        wanted *= 2;
    }
    char* grown = (char*)realloc(out->data, wanted);
    // A failed realloc leaves the old block valid, and `data` still points to it for the
    // destructor to free.
    if (!grown) {
        out->failed = true;
        return false;
    }
    out->data = grown;
    out->capacity = wanted;
    return true;
}

// For markup and for tag and attribute names, which go out unescaped; `text` must not be null.
void AppendText(XmlText* out, const char* text) { XmlAppendRaw(out, text, strlen(text)); }

// A null text adds nothing, so AppendAttribute still writes the attribute, with an empty value.
void AppendEscaped(XmlText* out, const char* text, bool attribute) {
    if (text) XmlAppendEscaped(out, text, strlen(text), attribute);
}

// ` name="value"` with the value escaped.
void AppendAttribute(XmlText* out, const char* name, const char* value) {
    AppendText(out, " ");
    AppendText(out, name);
    AppendText(out, "=\"");
    AppendEscaped(out, value, true);
    AppendText(out, "\"");
}

// Integer counts arrive as double, which holds every 32-bit int exactly, so "%.0f" prints them
// without loss; 1.5 seconds with "%.3f" gives 1.500. snprintf cuts an oversized number instead of
// overrunning the buffer.
void AppendNumberAttribute(XmlText* out, const char* name, const char* format, double value) {
    char number[48];
    snprintf(number, sizeof(number), format, value);
    AppendAttribute(out, name, number);
}

bool Has(const char* text) { return text && text[0]; }

// <tag message="..." type="...">detail</tag>, or the empty form without a detail.
void AppendResult(XmlText* out, const char* tag, const JunitCase& c) {
    AppendText(out, "      <");
    AppendText(out, tag);
    if (Has(c.message)) AppendAttribute(out, "message", c.message);
    if (Has(c.type)) AppendAttribute(out, "type", c.type);
    if (!Has(c.detail)) {
        AppendText(out, "/>\n");
        return;
    }
    AppendText(out, ">");
    // Element text, so tabs and line breaks in the detail stay as they are.
    AppendEscaped(out, c.detail, false);
    AppendText(out, "</");
    AppendText(out, tag);
    AppendText(out, ">\n");
}

void AppendElementText(XmlText* out, const char* tag, const char* text) {
    if (!Has(text)) return;
    AppendText(out, "      <");
    AppendText(out, tag);
    AppendText(out, ">");
    AppendEscaped(out, text, false);
    AppendText(out, "</");
    AppendText(out, tag);
    AppendText(out, ">\n");
}

}  // namespace

XmlText::~XmlText() { free(data); }

// Copies the bytes unchanged, so they must already be valid markup in UTF-8. `text` must not point
// into `out` itself, because Reserve may move the block. `length` never counts the terminating
// zero.
void XmlAppendRaw(XmlText* out, const char* text, size_t length) {
    if (!Reserve(out, length + 1)) return;
    memcpy(out->data + out->length, text, length);
    out->length += length;
    out->data[out->length] = 0;
}

void XmlAppendEscaped(XmlText* out, const char* text, size_t length, bool attribute) {
    // A byte becomes at most 6 bytes ("&quot;"); reserving for the worst case once keeps the
    // loop free of checks.
    if (length > ((size_t)-1) / 8 || !Reserve(out, length * 6 + 1)) {
        // Needed for the length test, which stops `length * 6 + 1` from wrapping and skips
        // Reserve; a Reserve failure has set the flag already.
        out->failed = true;
        return;
    }
    // Taken only after Reserve, which may have moved the buffer.
    char* o = out->data + out->length;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)text[i];
        const char* entity = nullptr;
        switch (c) {
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '&': entity = "&amp;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&apos;"; break;
        case '\t': entity = attribute ? "&#9;" : nullptr; break;
        case '\n': entity = attribute ? "&#10;" : nullptr; break;
        case '\r': entity = attribute ? "&#13;" : nullptr; break;
        default: break;
        }
        if (entity) {
            size_t n = strlen(entity);
            memcpy(o, entity, n);
            o += n;
            continue;
        }
        // Tab, LF and CR get here only in element text, where they are copied as single bytes.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        if (c == 0x7F) continue;
        unsigned code = c;
        // Bytes from 0xA0 up equal their Unicode code and skip the table.
        if (c >= 0x80 && c < 0xA0) code = kCp1252High[c - 0x80];
        if (code == 0) continue;
        // The largest code is 0x2122, so three bytes are enough. Byte 0xE9 becomes C3 A9; byte
        // 0x80 maps to 0x20AC and becomes E2 82 AC.
        if (code < 0x80) {
            *o++ = (char)code;
        } else if (code < 0x800) {
            *o++ = (char)(0xC0 | (code >> 6));
            *o++ = (char)(0x80 | (code & 0x3F));
        } else {
            *o++ = (char)(0xE0 | (code >> 12));
            *o++ = (char)(0x80 | ((code >> 6) & 0x3F));
            *o++ = (char)(0x80 | (code & 0x3F));
        }
    }
    // Only the bytes really written count; the rest of the worst-case reservation stays as spare
    // capacity.
    out->length = (size_t)(o - out->data);
    out->data[out->length] = 0;
}

// Leaves both testsuites and testsuite open: the cases follow, then JunitWriteTail closes them.
// The totals are written here, so they must be final before the first case. With a single suite,
// both elements carry the same numbers.
void JunitWriteHead(XmlText* out, const JunitSuite& suite) {
    AppendText(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites");
    AppendAttribute(out, "name", suite.name);
    AppendNumberAttribute(out, "tests", "%.0f", suite.tests);
    AppendNumberAttribute(out, "failures", "%.0f", suite.failures);
    AppendNumberAttribute(out, "errors", "%.0f", suite.errors);
    AppendNumberAttribute(out, "skipped", "%.0f", suite.skipped);
    AppendNumberAttribute(out, "time", "%.3f", suite.seconds);
    AppendText(out, ">\n  <testsuite");
    AppendAttribute(out, "name", suite.name);
    AppendNumberAttribute(out, "tests", "%.0f", suite.tests);
    AppendNumberAttribute(out, "failures", "%.0f", suite.failures);
    AppendNumberAttribute(out, "errors", "%.0f", suite.errors);
    AppendNumberAttribute(out, "skipped", "%.0f", suite.skipped);
    AppendNumberAttribute(out, "time", "%.3f", suite.seconds);
    AppendAttribute(out, "timestamp", suite.timestamp);
    AppendAttribute(out, "hostname", suite.hostname);
    AppendText(out, ">\n");
    // With no properties the element is left out and the array is never read.
    if (suite.propertyCount > 0) {
        AppendText(out, "    <properties>\n");
        for (int i = 0; i < suite.propertyCount; ++i) {
            AppendText(out, "      <property");
            AppendAttribute(out, "name", suite.properties[i].name);
            AppendAttribute(out, "value", suite.properties[i].value);
            AppendText(out, "/>\n");
        }
        AppendText(out, "    </properties>\n");
    }
}

void JunitWriteCase(XmlText* out, const char* className, const JunitCase& c) {
    AppendText(out, "    <testcase");
    AppendAttribute(out, "classname", className);
    AppendAttribute(out, "name", c.name);
    AppendNumberAttribute(out, "time", "%.3f", c.seconds);
    // A passed case without output becomes one self-closing element; its message, type and detail
    // are not written.
    bool body = c.outcome != kJunitPassed || Has(c.systemOut) || Has(c.systemErr);
    if (!body) {
        AppendText(out, "/>\n");
        return;
    }
    AppendText(out, ">\n");
    // The outcome holds one value, so at most one of these three elements appears, ahead of the
    // captured output.
    if (c.outcome == kJunitFailure) AppendResult(out, "failure", c);
    if (c.outcome == kJunitError) AppendResult(out, "error", c);
    if (c.outcome == kJunitSkipped) AppendResult(out, "skipped", c);
    AppendElementText(out, "system-out", c.systemOut);
    AppendElementText(out, "system-err", c.systemErr);
    AppendText(out, "    </testcase>\n");
}

// Call once, after the last case; it closes the two elements JunitWriteHead left open.
void JunitWriteTail(XmlText* out) { AppendText(out, "  </testsuite>\n</testsuites>\n"); }
