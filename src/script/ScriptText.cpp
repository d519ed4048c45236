// Text-level pieces of the script format: tag contents and attributes, entities, comments.
// Pure logic (no Windows headers).
#include <cstring>

#include "script/ScriptText.h"
#include "text/TextToolkit.h"

namespace {

constexpr size_t kOpeningTagSize = 256;  // opening tag with its attributes, 255 characters
constexpr size_t kAttributeSize = 260;   // attribute values, 259 characters
constexpr size_t kAttributeLength = 258; // longest attribute value taken

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

// Case-insensitive search in text[0, length). The first character is located with memchr (tags
// all begin with '<'), which keeps the many tag searches of a large script cheap.
const char* FindNoCase(const char* text, size_t length, const char* pattern) {
    size_t n = strlen(pattern);
    if (!n || n > length) return nullptr;
    char first = pattern[0];
    char firstLower = Lower(first);
    char firstUpper = firstLower >= 'a' && firstLower <= 'z' ? (char)(firstLower - 32) : firstLower;
    const char* end = text + length - n + 1;
    for (const char* p = text; p < end; p++) {
        if (firstLower == firstUpper) {
            p = (const char*)memchr(p, first, (size_t)(end - p));
            if (!p) return nullptr;
        } else if (*p != firstLower && *p != firstUpper) {
            continue;
        }
        size_t i = 1;
        while (i < n && Lower(p[i]) == Lower(pattern[i])) i++;
        if (i == n) return p;
    }
    return nullptr;
}

// Replaces every occurrence of `from` by the shorter or equal `to`, in one left-to-right pass.
void ReplaceShrinking(char* text, const char* from, char to) {
    char* hit = strstr(text, from);
    if (!hit) return;
    size_t n = strlen(from);
    char* w = hit;
    const char* r = hit;
    while (*r) {
        if (*r == from[0] && strncmp(r, from, n) == 0) {
            *w++ = to;
            r += n;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
}

}  // namespace

// Each entity group replaces all its occurrences before the next one is looked at, so "&amp;"
// followed by "lt;" first becomes "&lt;" and then '<'.
void DecodeEntities(char* text) {
    if (!text || !strchr(text, '&')) return;
    static const struct {
        const char* entity;
        char character;
    } kEntities[] = {
        {"&amp;", '&'},   {"&#038;", '&'}, {"&lt;", '<'},  {"&#060;", '<'},  {"&#60;", '<'},
        {"&gt;", '>'},    {"&#062;", '>'}, {"&#62;", '>'}, {"&apos;", '\''}, {"&#039;", '\''},
        {"&#39;", '\''},  {"&quot;", '"'}, {"&#034;", '"'}, {"&#34;", '"'},
    };
    for (const auto& e : kEntities) ReplaceShrinking(text, e.entity, e.character);
}

// Removing a comment can join the text around it into a new "<!--"; scanning the compacted
// output's tail after every copied character finds such a comment just as a search from the start
// would, in one pass.
void StripComments(char* text) {
    if (!text || !strstr(text, "<!--")) return;
    char* w = text;
    const char* r = text;
    while (*r) {
        *w++ = *r++;
        if (w - text >= 4 && memcmp(w - 4, "<!--", 4) == 0) {
            w -= 4;
            const char* close = strstr(r, "-->");
            r = close ? close + 3 : r + strlen(r);
        }
    }
    *w = 0;
}

const char* FindInText(const char* text, size_t textLength, const char* pattern) {
    return text && pattern ? FindNoCase(text, textLength, pattern) : nullptr;
}

int GetTagValue(const char* text, const char* tag, char* out, int size, const char* attr1, char* attrOut1,
                const char* attr2, char* attrOut2, const char* attr3, char* attrOut3, const char* attr4,
                char* attrOut4) {
    return GetTagValueIn(text, text ? strlen(text) : 0, tag, out, size, attr1, attrOut1, attr2, attrOut2, attr3,
                         attrOut3, attr4, attrOut4);
}

int GetTagValueIn(const char* text, size_t textLength, const char* tag, char* out, int size, const char* attr1,
                  char* attrOut1, const char* attr2, char* attrOut2, const char* attr3, char* attrOut3,
                  const char* attr4, char* attrOut4) {
    const char* attrs[4] = {attr1, attr2, attr3, attr4};
    char* attrOuts[4] = {attrOut1, attrOut2, attrOut3, attrOut4};
    for (char* o : attrOuts)
        if (o) o[0] = 0;
    if (out && size > 0) out[0] = 0;
    if (!text || !tag || !*tag) return 0;

    // "<name>" is searched as "<name" so that attributes may follow the name.
    char name[kOpeningTagSize];
    CopyText(name, sizeof(name), tag);
    size_t nameLength = strlen(name);
    if (nameLength && name[nameLength - 1] == '>') name[--nameLength] = 0;
    const char* open = FindNoCase(text, textLength, name);
    if (!open) return 0;

    const char* gt = strchr(open + nameLength, '>');
    const char* contentStart = gt ? gt + 1 : text + textLength;
    char opening[kOpeningTagSize];
    size_t openingLength = (size_t)(contentStart - open);
    if (openingLength > sizeof(opening) - 1) openingLength = sizeof(opening) - 1;
    memcpy(opening, open, openingLength);
    opening[openingLength] = 0;

    for (int i = 0; i < 4; i++) {
        if (!attrs[i] || !*attrs[i] || !attrOuts[i]) continue;
        char pattern[80];
        FormatText(pattern, sizeof(pattern), "%s=\"", attrs[i]);
        const char* at = FindNoCase(opening, openingLength, pattern);
        if (!at) continue;
        const char* value = at + strlen(pattern);
        const char* quote = strchr(value, '"');
        size_t n = quote ? (size_t)(quote - value) : strlen(value);
        if (n > kAttributeLength) n = kAttributeLength;
        memcpy(attrOuts[i], value, n);
        attrOuts[i][n] = 0;
        DecodeEntities(attrOuts[i]);
    }

    // The content ends at the first closing tag anywhere in the text. A closing tag standing
    // before the content start gives an empty content.
    char closing[kOpeningTagSize + 2];
    size_t closingLength = 0;
    closing[closingLength++] = '<';
    closing[closingLength++] = '/';
    if (nameLength > 1) {
        memcpy(closing + closingLength, name + 1, nameLength - 1);
        closingLength += nameLength - 1;
    }
    closing[closingLength++] = '>';
    closing[closingLength] = 0;
    const char* close = FindNoCase(text, textLength, closing);
    const char* contentEnd = close ? close : text + textLength;
    size_t length = contentEnd > contentStart ? (size_t)(contentEnd - contentStart) : 0;
    if (size < 0) return (int)(length + 1);
    if (!out || size == 0) return 0;
    size_t n = length < (size_t)size - 1 ? length : (size_t)size - 1;
    memcpy(out, contentStart, n);
    out[n] = 0;
    // The number of the raw content, before entities are decoded.
    int number = TextToInt(out);
    DecodeEntities(out);
    return number;
}
