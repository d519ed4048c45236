// One-line, JSON and script texts of the window inspector.
#include "StepText.h"

#include <cstdio>

namespace {

// `form` must be a printf format for one number; the longest result used here, a backslash, u and
// four digits, is six characters and fits the buffer with its ending null.
void AppendHex(std::string& out, unsigned char ch, const char* form) {
    char code[8];
    snprintf(code, sizeof code, form, ch);
    out += code;
}

// An empty value adds nothing at all, which is how StepXml leaves out unset fields. `name` goes
// out unescaped, so it must be a plain tag name.
void AppendTag(std::string& out, const char* name, const std::string& value) {
    if (value.empty()) return;
    out += '<';
    out += name;
    out += '>';
    out += XmlEscape(value);
    out += "</";
    out += name;
    out += '>';
}

}  // namespace

std::string QuoteOneLine(const std::string& text, size_t maxChars) {
    std::string out = "\"";
    // The limit counts characters of the source, not of the output: with `maxChars` 3, the text a,
    // LF, b, c gives "a\nb"... although the escape takes two characters.
    size_t n = text.size() < maxChars ? text.size() : maxChars;
    for (size_t i = 0; i < n; ++i) {
        unsigned char ch = static_cast<unsigned char>(text[i]);
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // Bytes above 127 pass through unchanged here, unlike in JsonString.
            if (ch < 0x20 || ch == 0x7F) AppendHex(out, ch, "\\x%02X");
            else out += static_cast<char>(ch);
        }
    }
    out += '"';
    // A text of exactly `maxChars` characters is complete and gets no dots.
    if (n < text.size()) out += "...";
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char ch = static_cast<unsigned char>(c);
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            // Texts are in the system's ANSI code page; bytes above 127 are given as the
            // Latin-1 character of the same value so that the output stays valid JSON.
            if (ch < 0x20 || ch >= 0x7F) AppendHex(out, ch, "\\u%04x");
            else out += static_cast<char>(ch);
        }
    }
    out += '"';
    return out;
}

std::string XmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        // Each source character is handled once, so the ampersand of an entity just written is not
        // escaped again.
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string StepXml(const StepFields& step) {
    std::string out = "<step>";
    AppendTag(out, "action", step.action);
    AppendTag(out, "text", step.text);
    AppendTag(out, "options", step.options);
    AppendTag(out, "data", step.data);
    AppendTag(out, "value5", step.value5);
    AppendTag(out, "comment", step.comment);
    // The variable name stands inside an attribute, so it relies on XmlEscape turning double
    // quotes into entities.
    if (!step.outputVariable.empty()) out += "<output value=\"" + XmlEscape(step.outputVariable) + "\">Variable</output>";
    out += "</step>";
    return out;
}
