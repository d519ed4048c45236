// The JUnit XML writer on content: escaping of any bytes, the elements of a case by outcome.
#include <gtest/gtest.h>
#include <string>
#include "text/JunitXml.h"

namespace {

// Feeds the writer strings and small structures and compares the exact text it produces,
// indentation and line breaks included. Escaped and CaseXml each make one writer call on a fresh
// buffer and copy the result by its length, so nothing relies on a terminator. Input bytes are
// taken as Windows-1252 and expected back as UTF-8.
std::string Escaped(const std::string& text, bool attribute) {
    XmlText out;
    XmlAppendEscaped(&out, text.data(), text.size(), attribute);
    // The buffer may have no data when nothing was written, and a std::string must not be built
    // from a null pointer.
    return out.data ? std::string(out.data, out.length) : std::string();
}

std::string CaseXml(const JunitCase& c) {
    XmlText out;
    JunitWriteCase(&out, "script.xml", c);
    return std::string(out.data, out.length);
}

}  // namespace

TEST(JunitXml, EscapesAnyBytes) {
    struct Case {
        const char* in;
        // An XML parser turns a plain tab, CR or LF in an attribute into a space, so there they
        // are expected as references; in element text they are written unchanged.
        bool attribute;
        const char* out;
    } cases[] = {
        {"a<b>&\"c'", false, "a&lt;b&gt;&amp;&quot;c&apos;"},
        {"]]>", false, "]]&gt;"},
        {"tab\tcr\rlf\n", false, "tab\tcr\rlf\n"},
        {"tab\tcr\rlf\n", true, "tab&#9;cr&#13;lf&#10;"},
        // Control characters XML 1.0 does not allow are dropped, also as references.
        {"a\x01\x08\x0B\x0C\x1F\x7F" "b", false, "ab"},
        // Latin-1 letters and the Windows-1252 extras become UTF-8; its undefined bytes go.
        {"caf\xE9 \xC4\xFF", false, "caf\xC3\xA9 \xC3\x84\xC3\xBF"},
        {"\x80 \x95 \x99 \x81\x8D\x8F\x90\x9D", false, "\xE2\x82\xAC \xE2\x80\xA2 \xE2\x84\xA2 "},
        {"\xA0\xB0", true, "\xC2\xA0\xC2\xB0"},
    };
    // The input becomes a std::string here and ends at its first zero byte, so that byte needs the
    // separate test below.
    for (const Case& c : cases) EXPECT_EQ(c.out, Escaped(c.in, c.attribute)) << c.in;
}

TEST(JunitXml, EmbeddedZeroBytesAreDropped) {
    EXPECT_EQ("ab", Escaped(std::string("a\0b", 3), false));
}

TEST(JunitXml, CaseElementsFollowTheOutcome) {
    struct Case {
        // In order: name, seconds, outcome, message, type, element text, system-out and
        // system-err. A case with nothing to nest closes itself; STEP 4 passed, yet its system-err
        // text makes it an open element with a child.
        JunitCase in;
        const char* out;
    } cases[] = {
        {{"STEP 1: Comment", 0.5, kJunitPassed},
         "    <testcase classname=\"script.xml\" name=\"STEP 1: Comment\" time=\"0.500\"/>\n"},
        {{"STEP 2: Wait", 0, kJunitSkipped, "not reached"},
         "    <testcase classname=\"script.xml\" name=\"STEP 2: Wait\" time=\"0.000\">\n"
         "      <skipped message=\"not reached\"/>\n    </testcase>\n"},
        {{"STEP 3: Copy File \"a<b\"", 1.25, kJunitFailure, "no file\n<a>", "Copy File", "[STEP 3]: Copy & go\r\n"},
         "    <testcase classname=\"script.xml\" name=\"STEP 3: Copy File &quot;a&lt;b&quot;\" time=\"1.250\">\n"
         "      <failure message=\"no file&#10;&lt;a&gt;\" type=\"Copy File\">[STEP 3]: Copy &amp; go\r\n</failure>\n"
         "    </testcase>\n"},
        {{"load", 0, kJunitError, "does not load", "load", nullptr, "[[ATTACHMENT|C:\\a b.bmp]]", "1 handled"},
         "    <testcase classname=\"script.xml\" name=\"load\" time=\"0.000\">\n"
         "      <error message=\"does not load\" type=\"load\"/>\n"
         "      <system-out>[[ATTACHMENT|C:\\a b.bmp]]</system-out>\n"
         "      <system-err>1 handled</system-err>\n    </testcase>\n"},
        {{"STEP 4: Comment", 0.001, kJunitPassed, nullptr, nullptr, nullptr, nullptr, "2 handled failures"},
         "    <testcase classname=\"script.xml\" name=\"STEP 4: Comment\" time=\"0.001\">\n"
         "      <system-err>2 handled failures</system-err>\n    </testcase>\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, CaseXml(c.in)) << c.in.name;
}

TEST(JunitXml, SuiteCarriesCountsAndProperties) {
    const JunitProperty properties[] = {{"exit.code", "1"}, {"user.variables", "a, b&c"}};
    // After the host come seconds, tests, failures, errors and skipped; the final 2 is the length
    // of `properties`. No case is written, so the counts in the output come from these fields.
    JunitSuite suite = {"t\xE9st.xml", "2026-01-02T03:04:05", "host", 2.5, 3, 1, 0, 1, properties, 2};
    XmlText out;
    // The head leaves testsuite and testsuites open for the cases, and the tail closes them.
    JunitWriteHead(&out, suite);
    JunitWriteTail(&out);
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"t\xC3\xA9st.xml\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" time=\"2.500\">\n"
        "  <testsuite name=\"t\xC3\xA9st.xml\" tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\" time=\"2.500\" "
        "timestamp=\"2026-01-02T03:04:05\" hostname=\"host\">\n"
        "    <properties>\n"
        "      <property name=\"exit.code\" value=\"1\"/>\n"
        "      <property name=\"user.variables\" value=\"a, b&amp;c\"/>\n"
        "    </properties>\n"
        "  </testsuite>\n</testsuites>\n",
        std::string(out.data, out.length));
}

TEST(JunitXml, GrowsPastItsFirstBlock) {
    // Each '&' takes five bytes: a megabyte of them outgrows the first block many times over.
    std::string text(1 << 20, '&');
    std::string out = Escaped(text, false);
    // 1,048,576 * 5 = 5,242,880 bytes. Fatal, because with fewer than 5 bytes the subtraction
    // below would wrap and substr would throw.
    ASSERT_EQ(text.size() * 5, out.size());
    EXPECT_EQ("&amp;", out.substr(out.size() - 5));
}
