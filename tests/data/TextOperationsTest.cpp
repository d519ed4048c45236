// The text operations of the data actions as plain functions: tables of operands and results.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "data/TextOperations.h"

namespace {

using std::string;

TEST(TextOperations, BinaryDataKeepsEveryByte) {
    // The length is given because a plain literal would end at its first zero byte and leave only
    // "A".
    const string bytes("A\0B\x01\xff~\n", 7);
    struct Case {
        const char* options;
        string expected;
    };
    // The braces form writes unprintable bytes as two hex digits, so byte 0 becomes {\00}, while
    // HEX writes two digits for each of the 7 bytes. ASCII drops 00, 01 and FF but keeps the line
    // feed. "Convert" alone and an empty option return the bytes unchanged.
    const Case cases[] = {
        {"Len", "7"},
        {"Convert {\\", "A{\\00}B{\\01}{\\FF}~{\\0A}"},
        {"Convert HEX", "41004201FF7E0A"},
        {"Convert ASCII", "AB~\n"},
        {"Convert", bytes},
        {"", bytes},
    };
    for (const Case& c : cases) EXPECT_EQ(BinaryDataText(bytes, c.options), c.expected) << c.options;
    // A text far beyond the 4096-byte heap minimum, zero bytes included.
    string big(300000, '\0');
    // Every third byte is x and the two behind it stay zero, so the hex text repeats 780000. The
    // 12 digits compared below cover six bytes, well past the first zero where a C string would
    // have ended.
    for (size_t i = 0; i < big.size(); i += 3) big[i] = 'x';
    EXPECT_EQ(BinaryDataText(big, "Len"), "300000");
    string hex = BinaryDataText(big, "Convert HEX");
    ASSERT_EQ(hex.size(), 600000u);
    EXPECT_EQ(hex.substr(0, 12), "780000780000");
}

// Positions count from 1 and 0 means not found, so a hit on the first character can be told from a
// miss.
TEST(TextOperations, FindPositions) {
    struct Case {
        string subject, pattern;
        int start, end;
        bool binary, sensitive;
        size_t expected;
    };
    // A start of 0 searches from the first character and an end of 0 sets no limit. The b at
    // position 5 is refused with end 4 and taken with end 5, so a match may begin on the end
    // position itself. An empty pattern finds nothing.
    const Case cases[] = {
        {"abcabc", "B", 0, 0, false, false, 2},       // without " SENSITIVE" case is ignored
        {"abcabc", "B", 0, 0, false, true, 0},
        {"abcabc", "b", 3, 0, false, true, 5},        // from the start position on
        {"abcabc", "b", 3, 4, false, true, 0},        // must begin before the end
        {"abcabc", "b", 3, 5, false, true, 5},
        {"abcabc", "c", 1, 0, false, false, 3},
        {"abcabc", "bc", 6, 0, false, false, 0},      // does not fit any more
        {"abcabc", "zz", 1, 0, false, false, 0},
        {"abc", "c", 9, 0, false, false, 0},          // start beyond the end
        {"abc", "", 1, 0, false, false, 0},
        {string("a\0bc", 4), string("\0b", 2), 1, 0, true, false, 2},  // bytes, zero included
        {string("a\0bc", 4), "c", 1, 0, false, false, 0},              // a text ends at its zero byte
        {string("a\0bC", 4), "c", 1, 0, true, false, 0},               // binary compares exactly
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindPosition(c.subject, c.pattern, c.start, c.end, c.binary, c.sensitive), c.expected)
            << c.subject << " / " << c.pattern << " start " << c.start << " end " << c.end;
    string big(100000, 'a');
    big += "needle";
    // 100000 letters stand before the needle, so counting from 1 it starts at 100001.
    EXPECT_EQ(FindPosition(big, "NEEDLE", 1, 0, false, false), 100001u);
}

TEST(TextOperations, PiecesMidLeftRight) {
    // Pieces count from 1. Number 0 is read as the first piece, and a number past the last one
    // gives an empty text.
    EXPECT_EQ(SubStringPiece("a,b,c", ",", 2, false, false), "b");
    EXPECT_EQ(SubStringPiece("a,b,c", ",", 0, false, false), "a");
    EXPECT_EQ(SubStringPiece("a,b,c", ",", 5, false, false), "");
    // With case respected only the small x separates, so the pieces are "aXb" and "c". Without it
    // X separates too and the second piece is "b".
    EXPECT_EQ(SubStringPiece("aXbxc", "x", 2, true, false), "c");
    EXPECT_EQ(SubStringPiece("aXbxc", "x", 2, false, false), "b");
    // The last argument keeps a quoted part whole: the comma inside the quotes does not separate,
    // which makes c the second piece and not the third.
    EXPECT_EQ(SubStringPiece("\"a,b\",c", ",", 2, false, true), "c");
    struct Mid {
        int start, count;
        const char* expected;
    };
    // The start counts from 1, and 0 gives the same as 1. A count reaching past the end is cut, so
    // 9 characters from position 5 leave "ef". A start beyond the text and a count of zero or less
    // give an empty text.
    const Mid mids[] = {{2, 3, "bcd"}, {0, 3, "abc"}, {5, 9, "ef"}, {7, 2, ""}, {99, 2, ""}, {2, -1, ""}, {1, 0, ""}};
    for (const Mid& m : mids) EXPECT_EQ(MidText("abcdef", m.start, m.count), m.expected) << m.start << "," << m.count;
    EXPECT_EQ(LeftText("abcdef", 2), "ab");
    EXPECT_EQ(LeftText("abcdef", 99), "abcdef");
    // A negative count must be caught before it becomes an unsigned length, where -2 would turn
    // into a huge number and return the whole text.
    EXPECT_EQ(LeftText("abcdef", -2), "");
    EXPECT_EQ(RightText("abcdef", 2), "ef");
    EXPECT_EQ(RightText("abcdef", 99), "abcdef");
    EXPECT_EQ(RightText("abcdef", -1), "");
}

TEST(TextOperations, ChopModes) {
    struct Case {
        const char* subject;
        const char* options;
        const char* expected;
    };
    // "Chop After" is also the beginning of "Chop After and Including", yet the two must be told
    // apart: the longer one cuts from the first separator on and leaves "a", the shorter one keeps
    // everything up to the last separator and leaves "a.b.". An empty option acts like the longer
    // one.
    const Case cases[] = {
        {"a.b.c", "Chop After and Including", "a"},
        {"a.b.c", "Chop After", "a.b."},
        {"a.b.c", "Chop Before", ".b.c"},
        {"a.b.c", "Chop Before and Including", "b.c"},
        {"a.b.c", "Chop First Character", ".b.c"},
        {"a.b.c", "Chop Last Character", "a.b."},
        {"a.b.c", "", "a"},
        {"a.b.c", "Chop After", "a.b."},
        {"abc", "Chop After", "abc"},  // separator absent: unchanged
    };
    for (const Case& c : cases) EXPECT_EQ(ChopText(c.subject, ".", c.options), c.expected) << c.options;
}

TEST(TextOperations, InsertReplace) {
    EXPECT_EQ(InsertAt("abc", 2, "XY"), "aXYbc");
    // Positions count from 1, and 0 inserts at the front just as 1 would.
    EXPECT_EQ(InsertAt("abc", 0, "X"), "Xabc");
    // The text has 3 characters, so positions 4 and 5 are filled with blanks and X lands on
    // position 6.
    EXPECT_EQ(InsertAt("abc", 6, "X"), "abc  X");  // beyond the end: blanks
    struct Case {
        string subject, search, replacement;
        bool sensitive, first;
        string expected;
    };
    // The two flags are case sensitivity and first match only. An empty search text would match
    // everywhere without moving on, so the subject comes back unchanged. The operands are strings
    // with a length, which lets a zero byte be the search text or the replacement.
    const Case cases[] = {
        {"aAaA", "a", "b", false, false, "bbbb"},
        {"aAaA", "a", "b", true, false, "bAbA"},
        {"aAaA", "a", "b", false, true, "bAaA"},
        {"aaa", "a", "aa", false, false, "aaaaaa"},  // the scan goes on behind the insertion
        {"abc", "", "x", false, false, "abc"},
        {"abc", "abcd", "x", false, false, "abc"},
        {"a,b", ",", string("\0", 1), false, false, string("a\0b", 3)},
        {string("a\0b\0", 4), string("\0", 1), "-", true, false, "a-b-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceBytes(c.subject, c.search, c.replacement, c.sensitive, c.first), c.expected)
            << c.subject << " / " << c.search;
    string big;
    for (int i = 0; i < 50000; i++) big += "ab";
    // Each of the 50000 pairs grows from "ab" to "axyz", 4 bytes, which makes 200000.
    string replaced = ReplaceBytes(big, "B", "xyz", false, false);
    EXPECT_EQ(replaced.size(), 200000u);
    EXPECT_EQ(replaced.substr(0, 8), "axyzaxyz");
    EXPECT_EQ(ZeroBytesAsEscapes(string("a\0b", 3)), "a{\\00}b");
}

TEST(TextOperations, RandomTextSets) {
    struct Case {
        const char* options;
        const char* allowed;
    };
    const string lower = "abcdefghijklmnopqrstuvwxyz", upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", digits = "0123456789";
    // Each letter in allowed stands for one kind of character: l lower case, u upper case, d
    // digit, n line break, p printable. Blanks around the ranges in the options are ignored, and
    // an empty option draws from the printable characters.
    const Case cases[] = {
        {"a-z", "l"}, {"A-Z", "u"}, {" a-z , A-Z ", "lu"}, {"a-z,A-Z,0-9", "lud"}, {"0-9", "d"}, {"", "p"},
        {"a-z,A-Z,0-9,\\r\\n", "ludn"},
    };
    for (const Case& c : cases) {
        string text = RandomText(2000, c.options);
        ASSERT_EQ(text.size(), 2000u) << c.options;
        std::set<char> kinds;
        for (size_t i = 0; i < text.size(); i++) {
            char ch = text[i];
            char kind = lower.find(ch) != string::npos   ? 'l'
                        : upper.find(ch) != string::npos ? 'u'
                        : digits.find(ch) != string::npos ? 'd'
                        : (ch == '\r' || ch == '\n')      ? 'n'
                                                          : 'p';
            // Where p is allowed, letters and digits must count as p as well. Otherwise an "a"
            // drawn for the empty option would be classed as l and fail the check below.
            if (strchr(c.allowed, 'p') && ch >= 32 && ch <= 126) kind = 'p';
            EXPECT_TRUE(strchr(c.allowed, kind)) << c.options << " gave " << (int)ch;
            kinds.insert(kind);
            // A line break is drawn as a pair that must not be split, not even by the end of the
            // text, although the length is still exactly 2000.
            if (ch == '\r') {
                ASSERT_LT(i + 1, text.size());
                EXPECT_EQ(text[i + 1], '\n');
                // At least three characters must lie between two line breaks. The test k <= i
                // keeps the unsigned index i - k from wrapping near the start.
                for (size_t k = 1; k <= 3 && k <= i; k++) EXPECT_NE(text[i - k], '\n') << "line breaks too close";
            }
        }
        EXPECT_EQ(kinds.size(), strlen(c.allowed)) << c.options;  // every kind turns up in 2000 draws
    }
    EXPECT_EQ(RandomText(0, "a-z"), "");
    EXPECT_EQ(RandomText(-5, "a-z"), "");
}

TEST(TextOperations, ContainsFindTextCaseTrimPad) {
    // "Only" asks whether each character of the subject is in the set, so an empty subject passes.
    // "Any" is content with one, such as the z in "xyz". Other options look for the whole text and
    // return its position counted from 1, or "0".
    EXPECT_EQ(ContainsResult("", "abc", "Only"), "1");
    EXPECT_EQ(ContainsResult("cab", "abc", "Only"), "1");
    EXPECT_EQ(ContainsResult("cabd", "abc", "Only"), "0");
    EXPECT_EQ(ContainsResult("xyz", "az", "Any"), "1");
    EXPECT_EQ(ContainsResult("xyz", "ab", "Any"), "0");
    EXPECT_EQ(ContainsResult("Hello", "LL", ""), "0");
    EXPECT_EQ(ContainsResult("Hello", "LL", "Case Insensitive"), "3");
    EXPECT_EQ(ContainsResult("Hello", "ll", ""), "3");
    // The rest starts with the match itself and keeps the spelling of the subject, hence "Two" for
    // the search text "two".
    EXPECT_EQ(FindTextRest("one Two three", "two", false), "Two three");
    EXPECT_EQ(FindTextRest("one Two three", "two", true), "");
    EXPECT_EQ(ChangeCaseText("MiXed ÄÖ text", "UPPER"), "MIXED ÄÖ TEXT");
    EXPECT_EQ(ChangeCaseText("MiXed Text", "lower"), "mixed text");
    EXPECT_EQ(ChangeCaseText("", "UPPER"), "");
    EXPECT_FALSE(ChangeCaseText("hello world", "Title").empty());
    EXPECT_EQ(ChangeCaseText("hello world", "Title")[0], 'H');
    struct Trim {
        const char* subject;
        const char* pattern;
        const char* where;
        const char* options;
        const char* expected;
    };
    // "White" strips white space together with the pattern, in any mixture: " x x " disappears
    // from the front as a whole. With no pattern and no "White" there is nothing to strip and the
    // blanks stay.
    const Trim trims[] = {
        {"xxabcxx", "x", "Front", "", "abcxx"},
        {"xxabcxx", "x", "End", "", "xxabc"},
        {"xxabcxx", "x", "Front and End", "", "abc"},
        {" x x abc x ", "x", "Front and End", "White", "abc"},
        {" \t\r\nabc", "", "Front", "White", "abc"},
        {" abc ", "", "Front", "", " abc "},
    };
    for (const Trim& t : trims) EXPECT_EQ(TrimByOptions(t.subject, t.pattern, t.where, t.options), t.expected) << t.subject;
    EXPECT_EQ(PadText("42", "0", 5, true), "00042");
    // The padding repeats and is cut at the width: three places are free behind "42", and "ab"
    // fills them as "aba".
    EXPECT_EQ(PadText("42", "ab", 5, false), "42aba");
    // An empty padding text could never reach the width, so the text is returned as it is.
    EXPECT_EQ(PadText("42", "", 5, true), "42");
    EXPECT_EQ(PadText("123456", "0", 5, true), "123456");
    EXPECT_EQ(PadText("42", "0", 0, true), "42");
}

TEST(TextOperations, Sorts) {
    struct Case {
        const char* subject;
        const char* separator;
        const char* options;
        const char* expected;
    };
    // A trailing separator is not taken as one more empty item, which would sort to the front.
    // "Column" puts each item on its own line and writes the separator after each one but the
    // last. The "Char" options sort single characters and need no separator.
    const Case cases[] = {
        {"pear,apple,fig", ",", "", "apple,fig,pear"},
        {"pear,apple,fig,", ",", "", "apple,fig,pear,"},  // a trailing separator stays
        {"pear,apple,fig", ",", "Descending", "pear,fig,apple"},
        {"pear,apple,fig", ",", "Length Shortest", "fig,pear,apple"},
        {"pear,apple,fig", ",", "Length Longest", "apple,pear,fig"},
        {"b,a", ",", "Column", "a,\r\nb\r\n"},
        {"dcba", "", "Char A-Z", "abcd"},
        {"adcb", "", "Char Z-A", "dcba"},
        {"pear,apple", "", "", "pear,apple"},  // no separator: unchanged
        {"", ",", "", ""},
        {"single", ",", "", "single"},
    };
    for (const Case& c : cases) EXPECT_EQ(SortText(c.subject, c.separator, c.options), c.expected) << c.subject << " " << c.options;
    // A list larger than any fixed buffer.
    string list;
    // The numbers all have six digits, so text order equals number order. Each entry takes 8
    // bytes, and the first 16 bytes of the result hold the two smallest.
    for (int i = 9999; i >= 0; i--) list += std::to_string(100000 + i) + "\r\n";
    string sorted = SortText(list.c_str(), "\r\n", "");
    EXPECT_EQ(sorted.size(), list.size());
    EXPECT_EQ(sorted.substr(0, 16), "100000\r\n100001\r\n");
}

TEST(TextOperations, CiphersRoundTrip) {
    EXPECT_EQ(ChooseCipher("ASCII"), kCipherAscii);
    EXPECT_EQ(ChooseCipher("Bit Rotation"), kCipherBit);
    EXPECT_EQ(ChooseCipher("XOR"), kCipherXor);
    EXPECT_EQ(ChooseCipher(""), kCipherNone);
    const string plain = "Secret text: 123 ~!";
    for (CipherMethod m : {kCipherAscii, kCipherBit, kCipherXor}) {
        string data = plain;
        ApplyCipher(m, data, "key", false);
        // Without this check a cipher that did nothing would pass the round trip.
        EXPECT_NE(data, plain) << m;
        ApplyCipher(m, data, "key", true);
        EXPECT_EQ(data, plain) << m;
    }
    // XOR with a key character equal to a text character gives a zero byte that must survive.
    string data = "abc";
    // The one-character key is used for each position, and at index 1 b XOR b is 0. The string's
    // own length has to carry the text past that byte for the way back.
    ApplyCipher(kCipherXor, data, "b", false);
    EXPECT_EQ(data[1], '\0');
    ApplyCipher(kCipherXor, data, "b", true);
    EXPECT_EQ(data, "abc");
    // ASCII stays printable.
    string ascii = plain;
    ApplyCipher(kCipherAscii, ascii, "Zk9", false);
    for (char ch : ascii) EXPECT_TRUE(ch >= 32 && ch <= 127);
}

TEST(TextOperations, NumberFormatsAreCheckedBeforeUse) {
    struct Case {
        const char* format;
        char letter;
        const char* expected;
    };
    // A letter of 0 means the format is refused and the result is empty. An accepted format must
    // contain exactly one conversion, because printf reads its arguments blindly by what the
    // format says; %% prints a percent sign and does not count as one.
    const Case cases[] = {
        {"%d items", 'd', "42 items"},
        {"%05d", 'd', "00042"},
        {"%lu", 'u', "42"},
        {"%I64d", 'd', "42"},
        {"%x", 'x', "2a"},
        {"%.2f", 'f', "3.14"},
        {"[%s]", 's', "[42]"},
        {"100%% %d", 'd', "100% 42"},
        {"%d %d", 0, ""},   // two conversions
        {"%n", 0, ""},      // writes memory
        {"%*d", 0, ""},     // reads a second argument
        {"%s%s%s", 0, ""},
        {"%k", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatConversion(c.format), c.letter) << c.format;
        // The number, the fraction and the text are all passed in, and the letter selects which
        // one is printed: d, u and x take 42, f takes 3.14159 and s takes "42".
        EXPECT_EQ(ApplyConversion(c.format, 42, 3.14159, "42", 259), c.expected) << c.format;
    }
    // The width asks for 300 characters, but the result stops at the limit of 259.
    EXPECT_EQ(ApplyConversion("%300d", 1, 0, "", 259).size(), 259u);
}

}  // namespace
