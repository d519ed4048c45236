// JUnit XML report text: one testsuites element holding one testsuite (no Windows headers).
#pragma once
#include <cstddef>

// A growing text; `failed` is set when memory ran out (the text is then incomplete).
struct XmlText {
    char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;
    bool failed = false;
    XmlText() = default;
    ~XmlText();
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;
};

void XmlAppendRaw(XmlText* out, const char* text, size_t length);
// Appends `length` bytes of ANSI (Windows-1252) text as escaped UTF-8. In attributes tab, CR and
// LF are written as character references so that they survive attribute normalisation.
void XmlAppendEscaped(XmlText* out, const char* text, size_t length, bool attribute);

enum JunitOutcome { kJunitPassed, kJunitFailure, kJunitError, kJunitSkipped };

struct JunitProperty {
    const char* name;
    const char* value;
};

struct JunitSuite {
    const char* name;
    const char* timestamp;  // ISO 8601
    const char* hostname;
    double seconds;
    int tests, failures, errors, skipped;
    const JunitProperty* properties;
    int propertyCount;
};

// One testcase. `message`, `type` and `detail` belong to the failure, error or skipped element;
// null or empty texts are left out.
struct JunitCase {
    const char* name;
    double seconds;
    JunitOutcome outcome;
    const char* message;
    const char* type;
    const char* detail;
    const char* systemOut;
    const char* systemErr;
};

void JunitWriteHead(XmlText* out, const JunitSuite& suite);
void JunitWriteCase(XmlText* out, const char* className, const JunitCase& testCase);
void JunitWriteTail(XmlText* out);
