// Texts that the window inspector prints: one-line quoted values, JSON strings and ready
// <step> elements. Pure text handling, no system calls.
#pragma once
#include <string>

// `text` in double quotes on one line: backslash, quote, CR, LF and tab as \\ \" \r \n \t, other
// control characters as \xNN; cut after `maxChars` characters of the text with "..." behind the
// closing quote.
std::string QuoteOneLine(const std::string& text, size_t maxChars);
// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);
// `text` as element content or attribute value: &, <, > and " as entities.
std::string XmlEscape(const std::string& text);

// The fields of one step that the inspector fills; empty fields are left out.
struct StepFields {
    std::string action, text, options, data, value5, comment;
    std::string outputVariable;  // with "%": stored through a Variable output
};
// One <step> element on one line, tags in the order of the script format's examples.
std::string StepXml(const StepFields& step);
