// Script text: tags, entities, comments, step parsing, old names, rewrites and step limits.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "script/ScriptLoader.h"
#include "text/TextToolkit.h"

namespace {

// Feeds script strings to the tag reader, the entity decoder, the comment stripper and the step
// parser, and compares the results with expected values. Step tests start with Parse, which
// empties slot 5, gathers the loader's messages in gMessages and returns the number of steps;
// StepAt then reads the slot. References from StepAt and the messages belong to the latest Parse,
// so each result has to be checked before the next one.
constexpr int kSlot = 5;
// Messages of the latest Parse, each as caption, "|" and text. The sink gets no context argument,
// so the list has to live outside the tests.
std::vector<std::string> gMessages;
void CollectMessage(const char* caption, const char* text) { gMessages.push_back(std::string(caption) + "|" + text); }

// Parses a script made of the given step bodies into a fresh slot; messages are collected.
int Parse(const std::string& script) {
    // Without this, steps from the previous script would stay in the slot and StepAt(0) could read
    // one of them.
    FreeSlot(kSlot);
    gMessages.clear();
    SetLoaderMessageSink(CollectMessage);
    int parsed = ParseScriptText(script.c_str(), kSlot, -1);
    SetLoaderMessageSink(nullptr);
    return parsed;
}

// The index starts at 0, unlike the step numbers in messages. Nothing is checked here, so assert
// the step count first; the reference dies with the next Parse or FreeSlot.
const Step& StepAt(int i) { return gSlots[kSlot].steps[i]; }

// The 'x' filling makes an untouched buffer visible: a missing tag must turn it into an empty
// string. Pass a positive size, since with -1 nothing is written and there would be no terminator
// to stop at.
std::string Tag(const char* text, const char* tag, int size = 260) {
    std::vector<char> out((size_t)(size > 0 ? size : 1), 'x');
    GetTagValue(text, tag, out.data(), size);
    return out.data();
}

}  // namespace

TEST(GetTagValue, ContentAttributesAndLimits) {
    struct Case {
        const char* text;
        const char* tag;
        const char* content;
    } cases[] = {
        {"<step><text>hi</text></step>", "<text>", "hi"},
        {"<STEP><TEXT>hi</Text></STEP>", "<text>", "hi"},            // tags compare without case
        {"<text a=\"1\">hi</text>", "<text>", "hi"},                 // attributes may follow the name
        {"<text>a &amp;lt; b</text>", "<text>", "a < b"},            // entities decoded
        {"<text>to the end", "<text>", "to the end"},                // no closing tag
        {"</text> before <text>abc", "<text>", ""},                  // closing tag first: no content
        {"<data>x</data>", "<text>", ""},                            // missing tag
        {"<text>first</text><text>second</text>", "<text>", "first"},
    };
    for (const Case& c : cases) EXPECT_EQ(Tag(c.text, c.tag), c.content) << c.text;

    EXPECT_EQ(Tag("<text>abcdefgh</text>", "<text>", 4), "abc");  // size - 1 characters
    char out[8] = "zzz";
    // A size of -1 asks for the room needed: 8 characters and the terminator make 9, and out keeps
    // "zzz".
    EXPECT_EQ(GetTagValue("<text>abcdefgh</text>", "<text>", out, -1), 9);  // length + 1 only
    EXPECT_STREQ(out, "zzz");
    // With a real buffer the number in the content comes back as the result, blanks around it
    // ignored; the length of " 12 " would give another value.
    EXPECT_EQ(GetTagValue("<indents> 12 </indents>", "<indents>", out, sizeof(out)), 12);
    EXPECT_EQ(GetTagValue("<indents>x</indents>", "<nothing>", out, sizeof(out)), 0);

    char content[64], value[260], image[260], log[260], missing[260] = "keep";
    // Attributes are asked for as pairs of name and buffer without a size, so each value buffer
    // has 260 bytes here. An attribute that is not in the tag empties its buffer, which is why
    // missing loses "keep".
    GetTagValue("<onfail value=\"a&amp;b\" image=\"1\" log=\"0\">Jump to Label</onfail>", "<onfail>", content,
                sizeof(content), "value", value, "image", image, "log", log, "other", missing);
    EXPECT_STREQ(content, "Jump to Label");
    EXPECT_STREQ(value, "a&b");
    EXPECT_STREQ(image, "1");
    EXPECT_STREQ(log, "0");
    EXPECT_STREQ(missing, "");
    std::string longValue = "<output value=\"" + std::string(400, 'v') + "\">Variable</output>";
    GetTagValue(longValue.c_str(), "<output>", content, sizeof(content), "value", value);
    // The opening tag is taken to 255 characters, so the value ends with it.
    EXPECT_EQ(strlen(value), 255u - strlen("<output value=\""));
    EXPECT_STREQ(content, "Variable");
}

// Entities are replaced one kind after the other. "&amp;lt;" becomes "&lt;" in the first pass and
// "<" in a later one, while "&amp;amp;" stops at "&amp;" because its pass is over. Another order
// would change these results.
TEST(DecodeEntities, EveryEntityInItsOrder) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"&amp;&#038;", "&&"},
        {"&lt;&#060;&#60;", "<<<"},
        {"&gt;&#062;&#62;", ">>>"},
        {"&apos;&#039;&#39;", "'''"},
        {"&quot;&#034;&#34;", "\"\"\""},
        {"&amp;lt;", "<"},            // "&amp;" goes first
        {"&amp;amp;", "&amp;"},      // one pass per entity: no further decoding
        {"a & b; &unknown;", "a & b; &unknown;"},
    };
    for (const Case& c : cases) {
        char text[64];
        CopyText(text, sizeof(text), c.in);
        DecodeEntities(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST(StripComments, RemovesCommentsIncludingJoinedOnes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a<!-- x -->b", "ab"},
        {"a<!-- x -->b<!---->c", "abc"},
        {"a<!-- never closed", "a"},
        {"<!<!-- x -->-- y -->z", "z"},  // removing the first comment forms a second one
        {"no comments", "no comments"},
    };
    for (const Case& c : cases) {
        char text[64];
        CopyText(text, sizeof(text), c.in);
        // In the fourth case the inner comment goes first and leaves "<!-- y -->z", so a scan that
        // went straight on behind the removed piece would miss the new opening. An unclosed
        // comment takes the rest of the text with it.
        StripComments(text);
        EXPECT_STREQ(text, c.out) << c.in;
    }
}

TEST(ParseScriptText, FillsTheStepFields) {
    std::string big(5000, 'b');
    std::string script = ScriptText({
        "<action> Type </action><text>hello &amp; bye</text><comment>" + big +
            "</comment><options>Fast</options><data>d</data><timeout>=1+2</timeout><status>0x3</status>"
            "<indents>2</indents><custom>c</custom><value1>v1</value1><value8>v8</value8>"
            "<embedded_ID_1>101</embedded_ID_1><embedded_ID_8>108</embedded_ID_8>"
            "<output value=\"total\">Variable</output><onfail value=\"lbl\" image=\"1\" log=\"1\">Jump</onfail>",
        "<action>Recording</action><text>ignored</text><recording>events</recording><status>\\2</status>",
        "<action>Comment</action><status>zz</status>",
        "<action>Comment</action><status>1F</status>",
    });
    ASSERT_EQ(Parse(script), 4);
    ASSERT_EQ(gSlots[kSlot].stepCount, 4);
    const Step& s = StepAt(0);
    EXPECT_STREQ(s.action, "Type");
    EXPECT_EQ(s.category, 4);
    EXPECT_EQ(s.ActionId, 23);
    EXPECT_STREQ(s.text, "hello & bye");
    EXPECT_GE(BufferSize(s.text), strlen(s.text) + 1);
    EXPECT_EQ(strlen(s.comment), 5000u);
    EXPECT_GE(BufferSize(s.comment), 5001u);
    EXPECT_STREQ(s.options, "Fast");
    EXPECT_STREQ(s.data, "d");
    EXPECT_STREQ(s.timeout, "=1+2");
    // Status is read as hexadecimal with or without a prefix: "0x3" gives 3, a backslash and 2
    // give 2, "1F" gives 31, and "zz", which has no hexadecimal digits, gives 0.
    EXPECT_EQ(s.run_status, 3);
    EXPECT_EQ(s.indents, 2);
    EXPECT_STREQ(s.custom, "c");
    EXPECT_STREQ(s.value1, "v1");
    EXPECT_STREQ(s.value8, "v8");
    EXPECT_EQ(s.embedded_ids[0], 101);
    EXPECT_EQ(s.embedded_ids[7], 108);
    EXPECT_STREQ(s.output, "Variable");
    EXPECT_STREQ(s.output_option, "%total");  // a variable name gets its '%'
    EXPECT_STREQ(s.fail_mode, "Jump");
    EXPECT_STREQ(s.fail_option, "lbl");
    EXPECT_EQ(s.fail_snapshot, 1);
    EXPECT_EQ(s.fail_log, 1);
    EXPECT_EQ(s.run_result, 0);
    EXPECT_STREQ(StepAt(1).text, "events");  // <recording> wins over <text>
    EXPECT_EQ(StepAt(1).run_status, 2);
    EXPECT_EQ(StepAt(2).run_status, 0);
    EXPECT_EQ(StepAt(3).run_status, 31);
    FreeSlot(kSlot);
}

TEST(ParseScriptText, TranslatesOldNames) {
    // The folder must exist: in the last two cases the loader looks at the path in the text and
    // picks "Wait for Folder" for it, but "Wait for File" for none.txt inside it, which does not
    // exist.
    std::string folder = MakeTempDir("waitfolder");
    struct Case {
        std::string body;
        const char* action;
        const char* options;
        const char* value1;
        int category, actionId, saves;
    } cases[] = {
        {"<action>Get Sub Text</action>", "Get Sub String", "", "", 12, 216, 1},
        {"<action>Win32 API</action>", "Windows API", "", "", 16, 120, 1},
        {"<action>Wait for Mouse Click</action>", "Wait for Mouse", "Click", "", 7, 144, 0},
        {"<action>Wait for Mouse Movement</action><options>Left</options>", "Wait for Mouse", "Move", "", 7, 144, 0},
        {"<action>Wait for Window to Disappear</action><value1>x</value1>", "Wait for Window", "", "Close", 7, 162, 0},
        {"<action>Wait for Window</action><value1>Disappear</value1>", "Wait for Window", "", "Close", 7, 162, 0},
        {"<action>Sort</action>", "Sort", "", "", 12, 33, 1},
        {"<action>Sort Text</action>", "Sort", "", "", 12, 33, 1},
        {"<action>Mid String</action>", "Mid String", "", "", 12, 216, 1},
        {"<action>Get Mid String</action>", "Mid String", "", "", 12, 216, 1},
        {"<action>Left String</action>", "Left Text String", "", "", 12, 181, 1},
        {"<action>Uppercase</action>", "Change Case", "Upper", "", 12, 181, 1},
        {"<action>Left Button Click</action>", "Mouse Click", "Left,Down+Up", "", 6, 24, 0},
        {"<action>IF Connected to Internet</action><options>Quick</options>", "IF Internet", "Quick,Connected", "", 14,
         188, 0},
        {"<action>Press Button/Control</action><options>Exact</options>", "Child Control Action", "Exact,Press", "", 3,
         10, 1},
        {"<action>Activate Window</action>", "Use Window", "", "", 3, 9, 1},
        {"<action>IF Process Exists</action>", "IF Process is Running", "", "", 14, 161, 0},
        {"<action>Exit Morvane</action>", "Exit Zavik Studio", "", "", 13, 71, 0},
        {"<action>Create/Set Variable</action>", "Set Variable", "", "", 16, 63, 1},
        {"<action>Date Add</action>", "Date Add", "", "", 12, 178, 1},
        {"<action>Random Number</action>", "Random Number", "", "", 12, 182, 1},
        {"<action>Wait for File/Folder</action><text>" + folder + "</text>", "Wait for Folder", "", "", 7, 165, 0},
        {"<action>Wait for File/Folder</action><text>" + folder + "\\none.txt</text>", "Wait for File", "", "", 7, 157,
         0},
    };
    // Several old names lead to one action, and an old name may carry an option with it: "IF
    // Connected to Internet" with Quick becomes Quick,Connected, whereas "Wait for Mouse Movement"
    // replaces Left by Move. Ids are not unique: "Left Text String" and "Change Case" share 181,
    // and "Get Sub String" and "Mid String" share 216, so the action name is needed to tell them
    // apart.
    for (const Case& c : cases) {
        ASSERT_EQ(Parse(ScriptText({c.body})), 1) << c.body;
        const Step& s = StepAt(0);
        EXPECT_STREQ(s.action, c.action) << c.body;
        EXPECT_STREQ(s.options, c.options) << c.body;
        EXPECT_STREQ(s.value1, c.value1) << c.body;
        EXPECT_EQ(s.category, c.category) << c.body;
        EXPECT_EQ(s.ActionId, c.actionId) << c.body;
        EXPECT_EQ(s.saves_output, c.saves) << c.body;
    }
    FreeSlot(kSlot);
}

TEST(ParseScriptText, RewritesOptionsAndValues) {
    struct Case {
        const char* body;
        const char* action;
        const char* options;
        const char* value1;
        const char* value3;
    } cases[] = {
        {"<action>Type</action><options>Always use ASCII codes</options>", "Type", "Simulated Keypress (ASCII)", "", ""},
        {"<action>Type</action><options>Normal Mode</options>", "Type", "Let Zavik decide", "", ""},
        {"<action>IF Text</action><options>Contains Any</options>", "IF Text", "Contains Any Characters from List", "",
         ""},
        {"<action>IF Text</action><options>Contains Only Characters</options>", "IF Text", "Contains Only Characters",
         "", ""},
        {"<action>Mouse Click</action><value1>Open,Snap to Position</value1><options>Left</options>", "Mouse Click",
         "Left,Snap to Position", "Open", ""},
        {"<action>Execute SQL Query</action><options>ColumnsNames</options>", "Execute SQL Query", "ColumnNames", "",
         ""},
        {"<action>Chop</action><options>Chop Everything Before</options>", "Chop", "Chop Before", "", ""},
        {"<action>Click on Image</action><options>Slow</options>", "Click on Image", "Slow Pixel Scan", "", ""},
        {"<action>Type</action><options>Image (Graphic),Slow</options>", "Type", "Image (Graphic),Slow Pixel Scan", "",
         ""},
        {"<action>Zavik Setting Change</action><options>OFF</options>", "Zavik Setting Change", "Off (0)", "", ""},
        {"<action>Zavik Setting Change</action><options>on</options>", "Zavik Setting Change", "on", "", ""},
        {"<action>Get Cell</action><options>Get Data,Get Formatting</options>", "Get Cell Format", "Data Format", "",
         ""},
        {"<action>Get Computer Information</action><options>Total Memory (MB)</options>", "Memory Details",
         "Total Memory,Megabyte (MB)", "", ""},
        {"<action>Get Computer Information</action><options>Monitor</options>", "Video Details", "Number of Monitors",
         "", ""},
        {"<action>Operating System Details</action><options>OS Build Number</options>", "Operating System Details",
         "Build Number", "", ""},
        {"<action>Format Cell</action><value3>Cell Formatting</value3><value4>B2</value4>", "Set Cell Format",
         "Data Format", "", "B2"},
        {"<action>Get Web Page Text</action><options>Full Tag Source</options>", "Get Web Page Text", "Raw Inner Tag", "",
         ""},
        {"<action>Type</action><options>,a,,b  c,</options>", "Type", "a,b c", "", ""},
    };
    // Rewrites depend on the action and on the whole option: "Contains Any" is lengthened while
    // "Contains Only Characters" stays. Some move between fields: "Snap to Position" goes from
    // value1 to options, and for Format Cell value3 turns into an option while value4 takes its
    // place. The last case shows the tidying of the list, which drops empty entries and double
    // blanks, so ",a,,b  c," becomes "a,b c".
    for (const Case& c : cases) {
        ASSERT_EQ(Parse(ScriptText({c.body})), 1) << c.body;
        const Step& s = StepAt(0);
        EXPECT_STREQ(s.action, c.action) << c.body;
        EXPECT_STREQ(s.options, c.options) << c.body;
        EXPECT_STREQ(s.value1, c.value1) << c.body;
        EXPECT_STREQ(s.value3, c.value3) << c.body;
    }
    ASSERT_EQ(Parse(ScriptText({"<action>Get Computer Information</action><options>Total Memory</options>"})), 1);
    EXPECT_EQ(StepAt(0).category, 15);
    EXPECT_EQ(StepAt(0).ActionId, 199);
    ASSERT_EQ(Parse(ScriptText({"<action>Get Cell</action><options>Get Formatting</options>"})), 1);
    EXPECT_EQ(StepAt(0).ActionId, 215);

    // Window Image Capture: options "Window", and the text becomes the output file.
    ASSERT_EQ(Parse(ScriptText({"<action>Window Image Capture</action><text>C:\\shot.bmp</text>"})), 1);
    EXPECT_STREQ(StepAt(0).action, "Image Capture");
    EXPECT_STREQ(StepAt(0).options, "Window");
    EXPECT_STREQ(StepAt(0).output, "File");
    EXPECT_STREQ(StepAt(0).output_option, "C:\\shot.bmp");
    // The text was moved and not copied. EXPECT_STREQ tells an empty string from a null pointer,
    // so the field has to stay a valid string.
    EXPECT_STREQ(StepAt(0).text, "");
    FreeSlot(kSlot);
}

TEST(ParseScriptText, LegacyReferencesAndNormalising) {
    std::string script = ScriptText({
        "<action>Write to Log</action><text>a {step_action12} b {step_action3}</text>"
        "<onfail value=\"{step_action7}\">Jump</onfail>",
        "<action>Label</action><text>  Start \r\n</text><output value=\" {1} \"> Variable </output>",
        "<action>Set Variable</action><output value=\"x\">" + std::string(80, 'V') + "</output>"
        "<onfail value=\"n\">Increment Variable</onfail>",
    });
    ASSERT_EQ(Parse(script), 3);
    // Each reference grows, "{step_action12}" from 15 to 17 characters, so the new text can need
    // more room than the old one.
    EXPECT_STREQ(StepAt(0).text, "a {step[12].action} b {step[3].action}");
    EXPECT_STREQ(StepAt(0).fail_option, "{step[7].action}");
    EXPECT_STREQ(StepAt(1).text, "Start");
    EXPECT_STREQ(StepAt(1).output, "Variable");
    EXPECT_STREQ(StepAt(1).output_option, "{1}");  // braces keep their form
    EXPECT_EQ(strlen(StepAt(2).output), 63u);       // the destination word is cut to 63
    EXPECT_STREQ(StepAt(2).output_option, "x");      // not a "Variable" destination: no '%' 
    // The '%' depends on the fail mode: "lbl" with Jump stays without it in FillsTheStepFields.
    EXPECT_STREQ(StepAt(2).fail_option, "%n");
    FreeSlot(kSlot);
}

TEST(ParseScriptText, StepBoundariesAndMessages) {
    // A step start with a blank before '>' is not a step; a nested "<step" is blanked out.
    std::string script = "<Zavik><step ><action>Type</action></step>"
                         "<step><action>Delay</action><step><action>Type</action></step>"
                         "<!-- <step><action>Type</action></step> -->"
                         "<step><action>Comment</action></step></Zavik>";
    // The first opening is not recognised, so its Type is lost. In the second step the inner
    // opening is blanked, which leaves two actions before the nearest closing tag, and the first
    // one, Delay, is taken. The step inside the comment is not counted.
    ASSERT_EQ(Parse(script), 2);
    EXPECT_STREQ(StepAt(0).action, "Delay");
    EXPECT_STREQ(StepAt(1).action, "Comment");
    EXPECT_TRUE(gMessages.empty());

    // An empty action stops the load with a message; the steps before it stay.
    ASSERT_EQ(Parse(ScriptText({"<action>Delay</action>", "<action>Type</action>", "<action>  </action>",
                                "<action>Comment</action>"})),
              2);
    EXPECT_EQ(gSlots[kSlot].stepCount, 2);
    ASSERT_EQ(gMessages.size(), 1u);
    // The first number is the failing step, counted from 1, the second the last one kept. Blanks
    // alone count as an empty action.
    EXPECT_EQ(gMessages[0], "Zavik Error|Empty <action> tag in step #3\n\nDiscontinuing file load at step #2");
    ASSERT_EQ(Parse(ScriptText({"<action></action><text>no action</text>"})), 0);
    ASSERT_EQ(gMessages.size(), 1u);
    // With nothing kept the second number is 1 and not 0.
    EXPECT_EQ(gMessages[0], "Zavik Error|Empty <action> tag in step #1\n\nDiscontinuing file load at step #1");
    EXPECT_FALSE(gSlots[kSlot].steps);

    // Texts without steps or actions load nothing, silently.
    EXPECT_EQ(Parse("<Zavik></Zavik>"), 0);
    // A step without an action tag is passed over without a message, unlike one whose tag is
    // empty.
    EXPECT_EQ(Parse("<step><text>x</text></step>"), 0);
    EXPECT_TRUE(gMessages.empty());

    // Insertion into a slot that already has steps.
    ASSERT_EQ(Parse(ScriptText({"<action>Delay</action>", "<action>Type</action>"})), 2);
    // Called directly because Parse would empty the slot first. Index 1 puts the new step in front
    // of the one that was at index 1, and the result counts the added steps, 1, not the 3 now
    // present.
    ASSERT_EQ(ParseScriptText(ScriptText({"<action>Comment</action>"}).c_str(), kSlot, 1), 1);
    ASSERT_EQ(gSlots[kSlot].stepCount, 3);
    EXPECT_STREQ(StepAt(0).action, "Delay");
    EXPECT_STREQ(StepAt(1).action, "Comment");
    EXPECT_STREQ(StepAt(2).action, "Type");
    FreeSlot(kSlot);
}

TEST(ParseScriptText, HundredThousandStepsLoadAndOneMoreLoadsNone) {
    const std::string step = "<step><action>Comment</action><text>x</text></step>\r\n";
    std::string script = "<Zavik>\r\n";
    script.reserve(step.size() * 100001 + 32);
    for (int i = 0; i < 100000; i++) script += step;
    // script itself stays without the closing tag, so that one more step can be appended for the
    // second load.
    ASSERT_EQ(Parse(script + "</Zavik>"), 100000);
    EXPECT_STREQ(StepAt(99999).action, "Comment");
    FreeSlot(kSlot);
    // The limit works on the whole script: with 100001 steps nothing is loaded, not the first
    // 100000, and no message is sent.
    EXPECT_EQ(Parse(script + step + "</Zavik>"), 0);
    EXPECT_EQ(gSlots[kSlot].stepCount, 0);
    EXPECT_TRUE(gMessages.empty());
}

TEST(ParseScriptText, OversizedFieldsAreCut) {
    std::string longText(1000, 'o');
    ASSERT_EQ(Parse(ScriptText({"<action>" + std::string(100, 'A') + "</action><options>" + longText +
                                "</options><value3>" + longText + "</value3><timeout>" + longText +
                                "</timeout><onfail value=\"x\">" + longText + "</onfail><text>" + longText +
                                "</text>"})),
              1);
    const Step& s = StepAt(0);
    // Cutting is silent and the step still loads. The limits are not all alike: options end at 258
    // characters, value3 and timeout at 259, action and fail_mode at 63.
    EXPECT_EQ(strlen(s.action), 63u);
    EXPECT_EQ(s.category, 0);  // not a catalog action: the run engine rejects it
    EXPECT_EQ(strlen(s.options), 258u);
    EXPECT_EQ(strlen(s.value3), 259u);
    EXPECT_EQ(strlen(s.timeout), 259u);
    EXPECT_EQ(strlen(s.fail_mode), 63u);
    EXPECT_EQ(strlen(s.text), 1000u);  // heap texts keep their whole length
    FreeSlot(kSlot);
}
