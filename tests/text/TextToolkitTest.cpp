/*
 * Runs the text and path routines against tables of inputs and expected results, with one loop per
 * table that adds the failing input to the message. Routines that edit in place get a fresh
 * writable copy of the row's text, so one row cannot disturb the next. Replacement is also
 * compared with a separate std::string implementation on pseudo-random texts that repeat from run
 * to run. The path tests work on real files in a temporary folder, and one of them changes the
 * process's current directory for a moment and puts it back.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <climits>
#include <cstring>
#include <cctype>
#include <string>
#include <vector>
#include "TestSupport.h"
#include "text/PathHelpers.h"
#include "text/TextToolkit.h"

namespace {

// A text in a roomy buffer, for the routines that edit in place.
struct Text {
    // The editing routines receive only the pointer, not this size, so the spare room is what lets
    // a text grow. The random replacement test needs the most after the fixed tables: 12
    // characters, each replaced by 4, make 48. A source longer than 511 characters would be cut by
    // CopyText.
    char buf[512];
    explicit Text(const char* s) { CopyText(buf, sizeof(buf), s); }
};

}  // namespace

TEST(CopyText, CutsAtFieldSize) {
    // Four bytes hold three characters and the terminator. The result is the stored length, 3, and
    // not the source length, 6.
    char out[4];
    EXPECT_EQ(3u, CopyText(out, sizeof(out), "abcdef"));
    EXPECT_STREQ("abc", out);
    // A null source counts as empty text. The "abc" from the call before must be gone afterwards,
    // not left standing.
    EXPECT_EQ(0u, CopyText(out, sizeof(out), nullptr));
    EXPECT_STREQ("", out);
}

TEST(FormatText, CutsAndTerminates) {
    char out[6];
    // Filling the buffer with a letter makes a missing terminator show up, because the comparison
    // would then read past the expected text. The full result "1234-abcdef" has 11 characters, of
    // which five fit beside the terminator.
    memset(out, 'x', sizeof(out));
    EXPECT_EQ(5u, FormatText(out, sizeof(out), "%d-%s", 1234, "abcdef"));
    EXPECT_STREQ("1234-", out);
    EXPECT_EQ(3u, FormatText(out, sizeof(out), "%s", "abc"));
    EXPECT_STREQ("abc", out);
}

TEST(ResizeBuffer, ZeroFilledMinimumAndKeepsContent) {
    // A null block makes this an allocation. The request for 10 bytes is raised to 4096, and
    // BufferSize reports the raised size.
    char* b = ResizeBuffer(nullptr, 10);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(4096u, BufferSize(b));
    // ASSERT ends the test at the first wrong byte; EXPECT would print up to 4096 messages for one
    // fault.
    for (size_t i = 0; i < 4096; i++) ASSERT_EQ(0, b[i]) << i;
    EXPECT_EQ(b, ResizeBuffer(b, 4096));  // same size: same block
    EXPECT_EQ(b, ResizeBuffer(b, 100));   // below the minimum is the minimum
    // The block is filled to its last byte without a terminator, so growing it must copy by block
    // size and not by string length.
    memset(b, 'a', 4096);

    // From here on only the returned pointer is used, since the old block may have moved. Bytes 0
    // to 4095 must carry over and bytes 4096 to 9999 must be zero.
    char* grown = ResizeBuffer(b, 10000);
    ASSERT_NE(nullptr, grown);
    EXPECT_EQ(10000u, BufferSize(grown));
    for (size_t i = 0; i < 4096; i++) ASSERT_EQ('a', grown[i]) << i;
    for (size_t i = 4096; i < 10000; i++) ASSERT_EQ(0, grown[i]) << i;

    // Writing the last byte shows that the full 10000 are usable. Shrinking to 5000 drops it,
    // while the border between old content and zero fill at 4096 has to survive.
    grown[9999] = 'z';
    char* shrunk = ResizeBuffer(grown, 5000);
    ASSERT_NE(nullptr, shrunk);
    EXPECT_EQ(5000u, BufferSize(shrunk));
    EXPECT_EQ('a', shrunk[4095]);
    EXPECT_EQ(0, shrunk[4096]);
    FreeBuffer(shrunk);
    // Null is valid for freeing and for asking the size, which is then 0, so callers need no test
    // of their own.
    FreeBuffer(nullptr);
    EXPECT_EQ(0u, BufferSize(nullptr));
}

TEST(TextToInt, FirstDigitRun) {
    // A minus counts only directly before the first digit: "a - 3" gives 3 and "abc-12x" gives
    // -12. The run ends at the first character that is no digit, so "12-3" gives 12 and "0x1A"
    // gives 0. Values beyond the int range stop at INT_MAX or INT_MIN instead of wrapping.
    struct Case { const char* text; int value; } cases[] = {
        {"abc-12x", -12}, {"x 5", 5}, {"0x1A", 0}, {"", 0}, {"no digits", 0}, {"  42 apples", 42},
        {"-7", -7}, {"a - 3", 3}, {"12-3", 12}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        {"99999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN}, {"007", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, TextToInt(c.text)) << c.text;
    // Null gives 0, as does a text without digits, so the result alone cannot tell these from a
    // real zero.
    EXPECT_EQ(0, TextToInt(nullptr));
}

TEST(FindAndCount, CaseRules) {
    const char* text = "Hello hello HELLO";
    EXPECT_EQ(text, FindTextNoCase(text, "hELLo"));
    // The result points into the searched text itself. "LO" first matches the last two letters of
    // the first word, at offset 3.
    EXPECT_EQ(text + 3, FindTextNoCase(text, "LO"));
    // The search starts inside the second word, at "ello", so the next full match is the third
    // word at offset 12.
    EXPECT_EQ(text + 12, FindTextNoCase(text + 7, "HELLO"));
    EXPECT_EQ(nullptr, FindTextNoCase(text, "world"));
    // An empty pattern is found nowhere, unlike with strstr, which would return the text itself.
    // The counts below follow the same rule and give 0.
    EXPECT_EQ(nullptr, FindTextNoCase(text, ""));
    EXPECT_EQ(nullptr, FindTextNoCase("", "a"));

    struct Case { const char* text; const char* pattern; int exact; int noCase; } cases[] = {
        {"Hello hello HELLO", "hello", 1, 3},
        {"aaaa", "aa", 2, 2},  // non-overlapping
        {"aaa", "aa", 1, 1},
        {"abc", "", 0, 0},
        {"", "a", 0, 0},
        {"a,b,,c", ",", 3, 3},
    };
    // Counting goes on behind each hit, so "aaaa" holds "aa" twice, where overlapping matches
    // would give three.
    for (const Case& c : cases) {
        EXPECT_EQ(c.exact, CountText(c.text, c.pattern)) << c.text << " / " << c.pattern;
        EXPECT_EQ(c.noCase, CountTextNoCase(c.text, c.pattern)) << c.text << " / " << c.pattern;
    }
}

TEST(ReplaceText, SelectorsAndNoRescan) {
    // The selector is 0 for all occurrences, a positive n for the nth and -1 for the last. The
    // count is what was found, not what was replaced: "aXa" with selector 3 stays unchanged and
    // still returns 2. Inserted text is not searched again, so "aaa" with "a" to "aa" ends at six
    // letters.
    struct Case {
        const char* text; const char* oldText; const char* newText; int which; bool caseSensitive;
        const char* result; int count;
    } cases[] = {
        {"aaa", "a", "aa", 0, true, "aaaaaa", 3},
        {"aaa", "a", "aa", -1, true, "aaaa", 3},
        {"aXa", "a", "b", 1, true, "bXa", 2},
        {"aXa", "a", "b", 2, true, "aXb", 2},
        {"aXa", "a", "b", 3, true, "aXa", 2},   // no third occurrence
        {"aXA", "a", "b", 0, true, "bXA", 1},
        {"aXA", "a", "b", 0, false, "bXb", 2},
        {"one two one", "one", "", 0, true, " two ", 2},
        {"one two one", "one", "1", 0, true, "1 two 1", 2},
        {"ab", "ab", "abab", 0, true, "abab", 1},
        {"x.y.z", ".", "<->", 0, true, "x<->y<->z", 2},
        {"aaaa", "aa", "b", 0, true, "bb", 2},
        {"abc", "", "x", 0, true, "abc", 0},
        {"abc", "z", "x", 0, true, "abc", 0},
        {"AbAb", "ab", "[$]", -1, false, "Ab[$]", 2},
    };
    for (const Case& c : cases) {
        Text t(c.text);
        EXPECT_EQ(c.count, ReplaceText(t.buf, c.oldText, c.newText, c.which, c.caseSensitive))
            << c.text << " " << c.oldText << "->" << c.newText << " which " << c.which;
        EXPECT_STREQ(c.result, t.buf) << c.text << " " << c.oldText << "->" << c.newText << " which " << c.which;
    }
}

TEST(ReplaceText, GrowsLargeTextInPlace) {
    std::string text(2000, 'a'), expected(6000, 'b');
    // ReplaceText is not told the buffer size, so the caller must provide room for the result:
    // 2000 letters become 6000, plus the terminator.
    std::vector<char> buf(8000, 0);
    // The extra byte copies the terminator along with the text.
    memcpy(buf.data(), text.c_str(), text.size() + 1);
    EXPECT_EQ(2000, ReplaceText(buf.data(), "a", "bbb", 0, true));
    EXPECT_EQ(expected, std::string(buf.data()));
}

// Reference: occurrences found left to right without overlap in the original text.
static std::string ReplaceReference(const std::string& text, const std::string& from, const std::string& to,
                                    int which, bool caseSensitive, int* count) {
    // Folding changes letters but not the length, so offsets found in the folded copy also fit the
    // original. The cast is needed because tolower is undefined for negative char values.
    auto fold = [&](std::string s) {
        if (!caseSensitive)
            for (char& c : s) c = (char)tolower((unsigned char)c);
        return s;
    };
    std::string hay = fold(text), needle = fold(from);
    std::vector<size_t> hits;
    // Stepping on by the needle's length rules out overlaps. It also means the needle must not be
    // empty, or the loop would find the same place forever; the random test replaces an empty one
    // with "a".
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) hits.push_back(p);
    *count = (int)hits.size();
    std::string out;
    size_t last = 0;
    for (size_t i = 0; i < hits.size(); i++) {
        int n = (int)i + 1;
        // With two hits, selector -1 takes the one where n is 2, and selector 3 takes none, so the
        // text comes back whole.
        bool chosen = which == 0 || which == n || (which == -1 && n == (int)hits.size());
        if (!chosen) continue;
        // The pieces come from the original text and keep their case. A hit that is not chosen
        // leaves last alone and is copied along with the next stretch.
        out += text.substr(last, hits[i] - last) + to;
        last = hits[i] + from.size();
    }
    return out + text.substr(last);
}

TEST(ReplaceText, MatchesReferenceOnRandomTexts) {
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    unsigned state = 12345;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    auto next = [&](unsigned n) { state = state * 1103515245u + 12345u; return (state >> 16) % n; };
    auto word = [&](unsigned maxLength) {
        std::string s;
        // Short words from only three letters, two of them the same letter in different case, make
        // repeated, overlapping and case-dependent matches frequent.
        for (unsigned i = next(maxLength + 1); i > 0; i--) s += "aAb"[next(3)];
        return s;
    };
    const int selectors[] = {0, 1, 2, 3, -1};
    for (int round = 0; round < 3000; round++) {
        std::string text = word(12), from = word(3), to = word(4);
        if (from.empty()) from = "a";
        int which = selectors[next(5)];
        bool caseSensitive = next(2);
        // ReplaceReference sets this before it is read.
        int expectedCount;
        std::string expected = ReplaceReference(text, from, to, which, caseSensitive, &expectedCount);
        Text t(text.c_str());
        ASSERT_EQ(expectedCount, ReplaceText(t.buf, from.c_str(), to.c_str(), which, caseSensitive))
            << text << " " << from << "->" << to << " which " << which;
        ASSERT_EQ(expected, std::string(t.buf)) << text << " " << from << "->" << to << " which " << which;
    }
}

TEST(TrimText, Modes) {
    // Patterns match without regard to case, and a pattern that is empty or not found leaves the
    // text as it is. The leading and trailing pattern modes remove repeated copies: "ababc" with
    // "AB" becomes "c". The modes for single characters and blanks work with an empty pattern, and
    // on empty text they change nothing.
    struct Case { const char* text; const char* pattern; int mode; const char* result; } cases[] = {
        {"abcXdefXg", "x", kTrimCutAtFirst, "abc"},
        {"abc", "x", kTrimCutAtFirst, "abc"},
        {"ababc", "AB", kTrimLeadingPattern, "c"},
        {"abab", "ab", kTrimLeadingPattern, ""},
        {"cabab", "ab", kTrimTrailingPattern, "c"},
        {"ab", "abc", kTrimTrailingPattern, "ab"},   // pattern longer than the text
        {"abcXdefXg", "x", kTrimCutAtLast, "abcXdef"},
        {"abcXdefXg", "x", kTrimCutAfterLast, "abcXdefX"},
        {"abc", "", kTrimCutAtLast, "abc"},
        {"abc", "", kTrimCutAtFirst, "abc"},
        {"abc", "", kTrimThroughFirst, "abc"},
        {"abc", "x", kTrimCutAfterLast, "abc"},
        {"abc", "", kTrimFirstChar, "bc"},
        {"abc", "", kTrimLastChar, "ab"},
        {"a", "", kTrimLastChar, ""},
        {" \t\r\nabc \r\n", "", kTrimLeadingBlanks, "abc \r\n"},
        {" \t abc \t\r\n", "", kTrimTrailingBlanks, " \t abc"},
        {" \t ", "", kTrimTrailingBlanks, ""},
        {"abc=def=g", "=", kTrimBeforeFirst, "=def=g"},
        {"abc=def=g", "=", kTrimThroughFirst, "def=g"},
        {"abcDEF", "cd", kTrimThroughFirst, "EF"},
        {"abc", "x", kTrimBeforeFirst, "abc"},
        {"", "", kTrimFirstChar, ""},
        {"", "x", kTrimLastChar, ""},
    };
    for (const Case& c : cases) {
        Text t(c.text);
        TrimText(t.buf, c.pattern, c.mode);
        EXPECT_STREQ(c.result, t.buf) << "mode " << c.mode << " on \"" << c.text << "\"";
    }
}

TEST(InsertText, PositionsAndPadding) {
    // A position behind the end is reached by padding with blanks: "abc" at 10 gets seven blanks,
    // so that X lands at index 10. A negative position counts as 0.
    struct Case { const char* text; int position; const char* piece; const char* result; } cases[] = {
        {"abc", 10, "X", "abc       X"},
        {"abc", 0, "X", "Xabc"},
        {"abc", -5, "X", "Xabc"},
        {"abc", 1, "XY", "aXYbc"},
        {"abc", 3, "X", "abcX"},
        {"", 2, "X", "  X"},
        {"abc", 1, "", "abc"},
    };
    for (const Case& c : cases) {
        Text t(c.text);
        InsertText(t.buf, c.position, c.piece);
        EXPECT_STREQ(c.result, t.buf) << c.text << " at " << c.position;
    }
}

TEST(FirstNonBlank, SkipsBlanksTabsBreaks) {
    // The result is the character itself, or 0 if there is none, so empty text and text of blanks
    // alone look the same to the caller.
    EXPECT_EQ('x', FirstNonBlank(" \t\r\nx y"));
    EXPECT_EQ(0, FirstNonBlank(" \t\r\n"));
    EXPECT_EQ(0, FirstNonBlank(""));
}

TEST(FindAfter, QuotesAndCase) {
    // The result is the index just behind the separator, counted from the start of the text even
    // when the search begins later, so it can serve as the next start. In the row with "b,c" in
    // quotes, a search from 2 gives 8 when quotes hide the inner comma and 5 when they do not.
    struct Case { const char* text; int start; const char* sep; bool cs; bool quotes; int result; } cases[] = {
        {"a,b", 0, ",", true, false, 2},
        {"a,b", 2, ",", true, false, -1},
        {"aXXb", 0, "xx", false, false, 3},
        {"aXXb", 0, "xx", true, false, -1},
        {"a,\"b,c\",d", 2, ",", true, true, 8},
        {"a,\"b,c\",d", 2, ",", true, false, 5},
        {"'x,y',z", 0, ",", true, true, 6},
        {"\"x,y,z", 0, ",", true, true, -1},   // unclosed quote hides the rest
        {"\"a\",b", 0, ",", true, true, 4},     // two quotes before: outside
        {"abc", 5, ",", true, false, -1},
        {"abc", 0, "", true, false, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, FindAfter(c.text, c.start, c.sep, c.cs, c.quotes)) << c.text << " from " << c.start;
}

TEST(GetToken, PiecesQuotesAndLimits) {
    // Pieces are numbered from 0. An empty piece between two separators still returns 1, so only
    // the return value tells it from a missing piece, which returns 0 and also leaves empty text.
    // With quotes on, a doubled quote becomes one literal quote, while the quotes around a piece
    // stay.
    struct Case {
        const char* text; const char* sep; int index; bool cs; bool quotes; int ok; const char* piece;
    } cases[] = {
        {"a,\"b,c\",d", ",", 1, false, true, 1, "\"b,c\""},
        {"a,\"b,c\",d", ",", 1, false, false, 1, "\"b"},
        {"a,\"b,c\",d", ",", 2, false, true, 1, "d"},
        {"a,\"b,c\",d", ",", 3, false, true, 0, ""},
        {"a,,c", ",", 1, false, false, 1, ""},
        {"a,,c", ",", 2, false, false, 1, "c"},
        {"oneANDtwoandthree", "and", 2, false, false, 1, "three"},
        {"oneANDtwoandthree", "and", 0, true, false, 1, "oneANDtwo"},
        {"oneANDtwoandthree", "and", 1, true, false, 1, "three"},
        {"oneANDtwoandthree", "and", 2, true, false, 0, ""},
        {"it''s,b", ",", 0, false, true, 1, "it's"},          // doubled single quote: a literal one
        {"say \"\"hi\"\",b", ",", 0, false, true, 1, "say \"hi\""},
        {"'a,''b',c", ",", 0, false, true, 1, "'a,'b'"},
        {"'a,''b',c", ",", 1, false, true, 1, "c"},
        {"x''y", ",", 0, false, false, 1, "x''y"},             // not quote-aware: unchanged
        {"", ",", 0, false, false, 0, ""},
        {"abc", "", 0, false, false, 0, ""},
        {"abc", ",", -1, false, false, 0, ""},
        {"abc", ",", 0, false, false, 1, "abc"},
        {"%a=1%b=\"x y\"", "%", 2, false, true, 1, "b=\"x y\""},
    };
    for (const Case& c : cases) {
        // The old content shows that a failing call empties the buffer and does not leave it
        // untouched.
        char out[64] = "junk";
        EXPECT_EQ(c.ok, GetToken(c.text, c.sep, c.index, out, sizeof(out), c.cs, c.quotes))
            << c.text << " [" << c.index << "]";
        EXPECT_STREQ(c.piece, out) << c.text << " [" << c.index << "]";
    }
}

TEST(GetToken, CutsToSizeAndHandlesLongQuotedText) {
    char out[4];
    // Cutting the piece to the buffer still returns 1, so the caller learns nothing about the lost
    // "def".
    EXPECT_EQ(1, GetToken("abcdef,g", ",", 0, out, sizeof(out), false, false));
    EXPECT_STREQ("abc", out);

    // The doubled quote after the y run does not end the quoted part, so the comma behind it
    // belongs to the piece. Reduced to one quote, the piece has 1505 characters and fits the 1600
    // provided.
    std::string longText = std::string(3000, 'x') + ",\"" + std::string(1500, 'y') + "\"\"" + ",z\",w";
    std::string piece(1600, 0);
    ASSERT_EQ(1, GetToken(longText.c_str(), ",", 1, &piece[0], piece.size(), false, true));
    // The string's own size stays 1600, so c_str() is needed to compare only up to the terminator.
    EXPECT_EQ("\"" + std::string(1500, 'y') + "\",z\"", std::string(piece.c_str()));
    ASSERT_EQ(1, GetToken(longText.c_str(), ",", 2, &piece[0], piece.size(), false, true));
    EXPECT_STREQ("w", piece.c_str());
}

TEST(CleanPath, TrimsCollapsesUnquotes) {
    // With the C++ escapes resolved, the second row is \\server\\share\\file. The pair at the
    // start marks a network path and stays, while later runs shrink to one backslash. Outer
    // blanks, line breaks and quotes go too, even a quote without a partner.
    struct Case { const char* path; const char* result; } cases[] = {
        {"  \t\"C:\\dir\\file.txt\"\r\n", "C:\\dir\\file.txt"},
        {"\\\\server\\\\share\\\\file", "\\\\server\\share\\file"},
        {"C:\\\\dir\\\\\\x", "C:\\dir\\x"},
        {"\\\\", "\\\\"},
        {"a\\\\", "a\\\\"},   // not longer than 3 characters
        {"\"\"", ""},
        {"\"x", "x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        Text t(c.path);
        CleanPath(t.buf);
        EXPECT_STREQ(c.result, t.buf) << c.path;
    }
}

TEST(PathHelpers, ExistsAndIsFolder) {
    std::string dir = MakeTempDir("pathhelpers");
    std::string file = dir + "\\data file.txt";
    ASSERT_TRUE(WriteFileText(file, "x"));
    std::string sub = dir + "\\sub";
    ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));

    EXPECT_TRUE(PathExists(file.c_str()));
    EXPECT_TRUE(PathExists(("  \"" + file + "\"  ").c_str()));
    // A pattern exists if at least one entry matches it.
    EXPECT_TRUE(PathExists((dir + "\\*.txt").c_str()));
    EXPECT_FALSE(PathExists((dir + "\\*.none").c_str()));
    EXPECT_FALSE(PathExists((dir + "\\sub\\*").c_str()));  // only "." and ".."
    EXPECT_FALSE(PathExists((dir + "\\missing.txt").c_str()));
    EXPECT_FALSE(PathExists(""));
    EXPECT_TRUE(PathExists(sub.c_str()));

    EXPECT_TRUE(IsFolder(sub.c_str(), nullptr));
    EXPECT_FALSE(IsFolder(file.c_str(), nullptr));
    // The second argument is the folder that a relative name is looked up in. An empty name is no
    // folder, although the base itself exists.
    EXPECT_TRUE(IsFolder("sub", dir.c_str()));
    EXPECT_FALSE(IsFolder("missing", dir.c_str()));
    EXPECT_FALSE(IsFolder("", dir.c_str()));

    // The current directory belongs to the whole process, so it is saved and restored for the
    // tests that follow. The check in between uses EXPECT, because a failing ASSERT would return
    // before the restore.
    char saved[MAX_PATH];
    GetCurrentDirectoryA(sizeof(saved), saved);
    SetCurrentDirectoryA(dir.c_str());
    // The base does not exist, so "sub" can be found only through the current directory.
    EXPECT_TRUE(IsFolder("sub", "C:\\no such base"));
    SetCurrentDirectoryA(saved);
}

TEST(GetPathPart, FlagsCombine) {
    std::string dir = MakeTempDir("pathpart");
    char current[MAX_PATH];
    GetCurrentDirectoryA(sizeof(current), current);
    // The first two characters are the drive letter and colon, so the test has to run from a
    // directory on a lettered drive. A relative path gets only this prefix, without a backslash:
    // "C:" and "dir\" give "C:dir\".
    std::string currentDrive(current, 2);

    // Flags add up, and the chosen parts are joined in path order. The extension starts at the
    // last dot, so "a.b.c" has the name "a.b". The pattern flag cuts back to the folder before the
    // first part with a wildcard: "C:\dir\a?\x" gives "C:\dir\".
    struct Case { std::string path; int flags; std::string result; } cases[] = {
        {"C:\\dir\\name.ext", kPathDrive, "C:"},
        {"C:\\dir\\name.ext", kPathFolder, "\\dir\\"},
        {"C:\\dir\\name.ext", kPathName, "name"},
        {"C:\\dir\\name.ext", kPathExtension, ".ext"},
        {"C:\\dir\\name.ext", kPathName | kPathExtension, "name.ext"},
        {"C:\\dir\\name.ext", kPathDrive | kPathFolder, "C:\\dir\\"},
        {"\"C:\\dir\\a.b.c\"", kPathName, "a.b"},
        {"C:\\dir\\noext", kPathExtension, ""},
        {"dir\\name.ext", kPathDrive | kPathFolder, currentDrive + "dir\\"},
        {"\\\\server\\share\\f.txt", kPathDrive | kPathFolder, "\\\\server\\share\\"},
        {dir, kPathDrive | kPathFolder | kPathName, dir + "\\"},   // an existing folder is all folder
        {"C:\\dir\\*.txt", kPathFolderOfPattern, "C:\\dir\\"},
        {"C:\\dir\\a?\\x", kPathFolderOfPattern, "C:\\dir\\"},
        {"C:*.txt", kPathFolderOfPattern, "C:\\"},
        {"*.txt", kPathFolderOfPattern, ""},
    };
    for (const Case& c : cases) {
        // GetPathPart is not told a size, so the caller must provide enough room. The old content
        // makes sure that an expected empty result was really written.
        char out[260] = "junk";
        GetPathPart(c.path.c_str(), out, c.flags);
        EXPECT_EQ(c.result, std::string(out)) << c.path << " flags " << c.flags;
    }
}
