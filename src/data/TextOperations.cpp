// The text operations of the data actions. Case-insensitive comparisons fold ASCII letters
// only, as the text toolkit does, so results never depend on the locale.
#include "data/TextOperations.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "text/TextToolkit.h"
#include "vars/DataRoutines.h"
#include "vars/Expand.h"

namespace {

// Text helpers that search, slice, trim, pad, sort, encode and format for the data actions. They
// keep no state between calls, and nearly all return a new std::string, while ApplyCipher changes
// its argument in place. Option texts are searched for fragments, so where several fragments occur
// the order of the tests decides. Parameters of type const char* end at their first zero byte;
// functions taking std::string can carry zero bytes. Toolkit routines that edit in place work on a
// private copy, usually from Editable.
inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }

bool BytesMatch(const char* a, const char* b, size_t n, bool caseSensitive) {
    if (caseSensitive) return memcmp(a, b, n) == 0;
    for (size_t i = 0; i < n; i++)
        if (Fold((unsigned char)a[i]) != Fold((unsigned char)b[i])) return false;
    return true;
}

// A text copy in a buffer with room for `extra` more bytes (the toolkit edits in place).
std::vector<char> Editable(const char* text, size_t extra) {
    size_t n = strlen(text);
    // The zero fill supplies the terminator, since the copy below takes only the n text bytes.
    std::vector<char> buffer(n + extra + 1, 0);
    memcpy(buffer.data(), text, n);
    return buffer;
}

const char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string BinaryDataText(const std::string& subject, const char* options) {
    // "Len" wins over "Convert", and without either the subject comes back unchanged.
    if (Has(options, "Len")) return std::to_string((unsigned long)subject.size());
    if (!Has(options, "Convert")) return subject;
    std::string out;
    if (strstr(options, "{\\")) {
        out.reserve(subject.size());
        for (unsigned char c : subject) {
            if (c >= 32 && c <= 126) {
                out += (char)c;
            } else {
                out += "{\\";
                // The loop variable must stay unsigned: a negative char would index outside kHex.
                // Byte 0x1F gives 1 and F, so the text becomes "{\1F}".
                out += kHex[c >> 4];
                out += kHex[c & 15];
                out += '}';
            }
        }
        return out;
    }
    if (Has(options, "HEX")) {
        out.reserve(subject.size() * 2);
        for (unsigned char c : subject) {
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        return out;
    }
    if (Has(options, "ASCII")) {
        for (unsigned char c : subject)
            if (c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c <= 127)) out += (char)c;
        return out;
    }
    return subject;
}

// Positions count from 1 and 0 means not found. `end` limits where a match may start, not where it
// stops: "bc" in "abcabc" with start 3 and end 5 returns 5, although the match reaches character
// 6.
size_t FindPosition(const std::string& subject, const std::string& pattern, int start, int end, bool binary,
                    bool caseSensitive) {
    if (start < 1) start = 1;
    // Without "binary" both texts end at their first zero byte.
    size_t length = binary ? subject.size() : strlen(subject.c_str());
    size_t patternLength = binary ? pattern.size() : strlen(pattern.c_str());
    // An end below 1 or before the start means no limit.
    size_t stop = (end < 1 || end < start) ? length : (size_t)end;
    if (!patternLength || (size_t)start > length) return 0;
    const char* text = subject.data();
    // The second condition keeps BytesMatch inside the subject, also when `end` lies beyond it.
    for (size_t at = (size_t)start - 1; at < stop && at + patternLength <= length; at++)
        if (BytesMatch(text + at, pattern.data(), patternLength, binary || caseSensitive)) return at + 1;
    return 0;
}

std::string SubStringPiece(const char* subject, const char* separator, int n, bool caseSensitive, bool quoteAware) {
    if (n < 1) n = 1;
    std::vector<char> piece(strlen(subject) + 1, 0);
    // Pieces are numbered from 1 here, but the index handed to GetToken starts at 0.
    GetToken(subject, separator, n - 1, piece.data(), piece.size(), caseSensitive, quoteAware);
    return piece.data();
}

std::string MidText(const char* subject, int start, int count) {
    size_t length = strlen(subject);
    if (start < 1) start = 1;
    if (count <= 0 || (size_t)start > length) return "";
    size_t from = (size_t)start - 1;
    // The check above guarantees from < length, so the subtraction cannot wrap. "abcdef" with
    // start 5 and count 10 gives from = 4 and n = 2, hence "ef".
    size_t n = length - from < (size_t)count ? length - from : (size_t)count;
    return std::string(subject + from, n);
}

// "Before" is tested first, so it beats the other words. "Including" combined with "After" skips
// the last test and ends at kTrimCutAtFirst, the same mode as options that match nothing.
int ChopMode(const char* options) {
    bool including = Has(options, "Including");
    if (Has(options, "Before")) return including ? kTrimThroughFirst : kTrimBeforeFirst;
    if (Has(options, "First")) return kTrimFirstChar;
    if (Has(options, "Last")) return kTrimLastChar;
    if (Has(options, "After") && !including) return kTrimCutAfterLast;
    return kTrimCutAtFirst;
}

std::string ChopText(const char* subject, const char* pattern, const char* options) {
    std::vector<char> text = Editable(subject, 0);
    TrimText(text.data(), pattern, ChopMode(options));
    return text.data();
}

std::string InsertAt(const char* subject, int position, const char* piece) {
    if (position < 1) position = 1;
    size_t length = strlen(subject);
    size_t at = (size_t)position - 1;
    std::string out(subject, length);
    // std::string::insert throws when the position lies past the end, so the gap is filled with
    // blanks first. Inserting "X" at position 5 of "ab" adds two blanks and gives "ab  X".
    if (at > length) out.append(at - length, ' ');
    out.insert(at, piece);
    return out;
}

std::string ReplaceBytes(const std::string& subject, const std::string& search, const std::string& replacement,
                         bool caseSensitive, bool firstOnly) {
    // An empty search text would match without moving `i` forward, and the loop would never end.
    if (search.empty() || search.size() > subject.size()) return subject;
    std::string out;
    out.reserve(subject.size());
    size_t i = 0;
    const size_t n = search.size();
    while (i + n <= subject.size()) {
        if (BytesMatch(subject.data() + i, search.data(), n, caseSensitive)) {
            // The scan goes on in the subject, not in the output, so inserted text is not searched
            // again: "a" replaced by "aa" turns "aba" into "aabaa".
            out += replacement;
            i += n;
            if (firstOnly) break;
        } else {
            out += subject[i++];
        }
    }
    // Adds what the loop left: a tail shorter than the search text, or everything after the first
    // hit with firstOnly.
    out.append(subject, i, std::string::npos);
    return out;
}

std::string RandomText(int length, const char* options) {
    if (length < 1) return "";
    // Blanks are dropped so that "a-z, A-Z" and "a-z,A-Z" select the same set. A set that matches
    // none of the tests below draws from the printable characters 32 to 126.
    std::string set;
    for (const char* p = options; *p; p++)
        if (*p != ' ') set += *p;
    auto lower = [] { return (char)RandomInRange('a', 'z'); };
    auto upper = [] { return (char)RandomInRange('A', 'Z'); };
    auto digit = [] { return (char)RandomInRange('0', '9'); };
    bool mixed = set.find("a-z,A-Z,0-9") != std::string::npos;
    // The set is matched as typed, with backslashes and letters rather than real control
    // characters. It contains the `mixed` text too, so `lines` only adds the fourth choice.
    bool lines = set.find("a-z,A-Z,0-9,\\r\\n") != std::string::npos;
    std::string out;
    out.reserve((size_t)length);
    while ((int)out.size() < length) {
        if (set == "a-z") {
            out += lower();
        } else if (set == "A-Z") {
            out += upper();
        } else if (set == "a-z,A-Z") {
            out += RandomInRange(0, 1) ? upper() : lower();
        } else if (mixed) {
            int choice = RandomInRange(0, lines ? 3 : 2);
            if (choice == 3) {
                // A line break only where none of the three characters before it is one.
                size_t n = out.size();
                bool recent = false;
                // Looking back three characters leaves at least three others between two line
                // breaks.
                for (size_t k = 1; k <= 3 && k <= n; k++)
                    if (out[n - k] == '\n') recent = true;
                // The pair must fit in the wanted length.
                if (recent || (int)n + 2 > length) {
                    // A letter takes the place of the refused break, so the result has exactly
                    // `length` characters. With length 10 and 9 characters present, the pair would
                    // make 11.
                    out += lower();
                } else {
                    out += "\r\n";
                }
            } else {
                out += choice == 0 ? lower() : choice == 1 ? upper() : digit();
            }
        } else if (set == "0-9") {
            out += digit();
        } else {
            out += (char)RandomInRange(32, 126);
        }
    }
    return out;
}

// "Only" and "Any" answer "1" or "0", while the plain search answers with a position from 1: "l"
// in "hello" gives "3". With "Only", an empty subject yields "1" because no character contradicts
// it.
std::string ContainsResult(const char* subject, const char* operand, const char* options) {
    if (Has(options, "Only")) {
        for (const char* p = subject; *p; p++)
            if (!strchr(operand, *p)) return "0";
        return "1";
    }
    if (Has(options, "Any")) {
        for (const char* p = operand; *p; p++)
            if (strchr(subject, *p)) return "1";
        return "0";
    }
    // strstr finds an empty operand at the very start, which would be reported as position 1.
    if (!*operand) return "0";
    const char* hit = Has(options, "Insens") ? FindTextNoCase(subject, operand) : strstr(subject, operand);
    return hit ? std::to_string((int)(hit - subject) + 1) : "0";
}

// The result begins with the match itself: "=" in "key=5" gives "=5". No match and an empty
// pattern both give an empty text.
std::string FindTextRest(const char* subject, const char* pattern, bool caseSensitive) {
    if (!*pattern) return "";
    const char* hit = caseSensitive ? strstr(subject, pattern) : FindTextNoCase(subject, pattern);
    return hit ? hit : "";
}

std::string ChangeCaseText(const char* subject, const char* options) {
    std::vector<char> text = Editable(subject, 0);
    if (Has(options, "UP")) {
        for (char* p = text.data(); *p; p++)
            if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 32);
    } else if (Has(options, "LOW")) {
        for (char* p = text.data(); *p; p++)
            if (*p >= 'A' && *p <= 'Z') *p = (char)(*p + 32);
    } else if (Has(options, "TITLE")) {
        TitleCaseWords(text.data());
    }
    return text.data();
}

std::string TrimByOptions(const char* subject, const char* pattern, const char* where, const char* options) {
    std::vector<char> text = Editable(subject, 0);
    bool front = Has(where, "Front"), back = Has(where, "End"), white = Has(options, "White");
    // Blanks and the pattern may alternate ("  xx x"): trimming repeats until nothing changes.
    for (;;) {
        // Trimming only removes characters, so an equal length after a round proves that nothing
        // changed. If neither side is selected, the first round already ends the loop.
        size_t before = strlen(text.data());
        if (front) {
            TrimText(text.data(), pattern, kTrimLeadingPattern);
            if (white) TrimText(text.data(), pattern, kTrimLeadingBlanks);
        }
        if (back) {
            TrimText(text.data(), pattern, kTrimTrailingPattern);
            if (white) TrimText(text.data(), pattern, kTrimTrailingBlanks);
        }
        if (strlen(text.data()) == before) break;
    }
    return text.data();
}

std::string PadText(const char* subject, const char* fill, int width, bool front) {
    size_t length = strlen(subject);
    if (width < 1 || !*fill || length >= (size_t)width) return subject;
    // The buffer comes to exactly width + 1 bytes: a 5-character subject padded to 8 gets 3 extra
    // bytes plus the terminator.
    std::vector<char> text = Editable(subject, (size_t)width - length);
    PadToWidth(text.data(), text.size(), fill, width, front ? 1 : 0);
    return text.data();
}

std::string LeftText(const char* subject, int count) {
    if (count <= 0) return "";
    size_t length = strlen(subject);
    return std::string(subject, (size_t)count < length ? (size_t)count : length);
}

std::string RightText(const char* subject, int count) {
    if (count <= 0) return "";
    size_t length = strlen(subject);
    // Capping n at the length keeps the start offset from going below zero; "abcdef" with count 2
    // starts at offset 4.
    size_t n = (size_t)count < length ? (size_t)count : length;
    return std::string(subject + length - n, n);
}

std::string SortText(const char* subject, const char* separator, const char* options) {
    if (!*subject) return subject;
    // Character sorting needs a direction as well. "Char" alone falls through to the list sort,
    // which returns the subject unsorted when there is no separator.
    if (Has(options, "Char") && (Has(options, "A-Z") || Has(options, "Z-A"))) {
        std::vector<char> text = Editable(subject, 0);
        SortFixedRecords(Has(options, "Z-A"), text.data(), (int)strlen(subject), 1);
        return text.data();
    }
    if (!*separator) return subject;
    // The length orders are tested before "Des", and "Len" without "Short" or "Long" has no effect
    // of its own.
    int order = kSortAscending;
    if (Has(options, "Len") && Has(options, "Short"))
        order = kSortShortFirst;
    else if (Has(options, "Len") && Has(options, "Long"))
        order = kSortLongFirst;
    else if (Has(options, "Des"))
        order = kSortDescending;
    // SortDelimitedList receives the address of the pointer and so may replace the buffer, which a
    // vector could not follow. Read the result through `text` afterwards, not through a saved
    // pointer.
    HeapText text(ResizeBuffer(nullptr, strlen(subject) + 1));
    if (!text.p) return subject;
    memcpy(text.p, subject, strlen(subject) + 1);
    SortDelimitedList(order, &text.p, separator, Has(options, "Column"));
    return text.c();
}

CipherMethod ChooseCipher(const char* options) {
    if (Has(options, "ASCII")) return kCipherAscii;
    if (Has(options, "Bit")) return kCipherBit;
    if (Has(options, "XOR")) return kCipherXor;
    return kCipherNone;
}

void ApplyCipher(CipherMethod method, std::string& bytes, const char* key, bool decrypt) {
    // Without a key, or with no bytes, the data stays as it is and no error is reported.
    if (!key || !*key || bytes.empty()) return;
    switch (method) {
    case kCipherAscii: RangeShiftCipher(&bytes[0], key, decrypt, 32, 127); break;
    case kCipherBit: ScrambleText(&bytes[0], key, decrypt); break;
    // This branch makes the same call for both directions, and it alone passes the byte count.
    case kCipherXor: XorWithKey(&bytes[0], (int)bytes.size(), key); break;
    default: break;
    }
}

// Makes data with zero bytes fit for zero-terminated texts: the bytes 'a', 0, 'b' become
// "a{\00}b".
std::string ZeroBytesAsEscapes(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        if (c)
            out += c;
        else
            out += "{\\00}";
    }
    return out;
}

namespace {

// Parses a format of the number action: `clean` receives it without length modifiers; returns
// the letter of its only conversion, or 0 when it is refused.
char ParseOneConversion(const char* format, std::string& clean) {
    char letter = 0;
    clean.clear();
    for (const char* p = format; *p; p++) {
        clean += *p;
        if (*p != '%') continue;
        // After "%%" the loop's own step passes the second sign. After a lone '%' at the end, `p`
        // rests on the terminator, and the refusal below returns before the loop can step past it.
        p++;
        if (*p == '%') {
            clean += '%';
            continue;
        }
        while (*p && strchr("-+ #0", *p)) clean += *p++;
        while (*p >= '0' && *p <= '9') clean += *p++;
        if (*p == '.') {
            clean += *p++;
            while (*p >= '0' && *p <= '9') clean += *p++;
        }
        // Length modifiers are dropped because ApplyConversion passes a plain int, double or char
        // pointer: "%lld" and "%I64d" both become "%d". Keeping them would make snprintf read an
        // argument of the wrong size.
        for (;;) {
            if (*p && strchr("hlLqjzt", *p)) {
                p++;
            } else if (p[0] == 'I' && ((p[1] == '6' && p[2] == '4') || (p[1] == '3' && p[2] == '2'))) {
                p += 3;
            } else if (*p == 'I') {
                p++;
            } else {
                break;
            }
        }
        // A second conversion is refused because only one argument is passed, so "%d %d" fails
        // while "%5.2f%%" yields 'f'. A '*' width is refused too, as it would need an argument of
        // its own. The terminator is tested first because strchr would find it.
        if (!*p || !strchr("diouxXcfeEgGaAs", *p) || letter) return 0;
        letter = *p;
        clean += *p;
    }
    // Still 0 when the format holds no conversion at all.
    return letter;
}

}  // namespace

char FormatConversion(const char* format) {
    std::string clean;
    return ParseOneConversion(format, clean);
}

std::string ApplyConversion(const char* format, int integer, double number, const char* text, size_t limit) {
    std::string clean;
    char letter = ParseOneConversion(format, clean);
    if (!letter) return "";
    // snprintf cuts the result at `limit` characters and terminates it within this buffer.
    std::vector<char> out(limit + 1, 0);
    if (strchr("diouxXc", letter))
        snprintf(out.data(), out.size(), clean.c_str(), integer);
    else if (letter == 's')
        snprintf(out.data(), out.size(), clean.c_str(), text ? text : "");
    else
        snprintf(out.data(), out.size(), clean.c_str(), number);
    // The text ends at the first zero byte, so "a%cb" with integer 0 returns just "a".
    return out.data();
}
