// The action reference and the schema. Both are written from the catalog (names, categories,
// flags, default tags) and the description table (src/script/ActionReference.cpp), so a new
// catalog line without a description row shows up as a gap in the reference and fails its test.
#include "ReferenceWriter.h"

#include <cstring>
#include <set>

#include "script/ActionCatalog.h"
#include "script/ActionReference.h"
#include "script/ScriptLoader.h"
#include "text/TextToolkit.h"

namespace {

std::string Field(const std::string& line, int index) {
    size_t at = 0;
    for (int i = 0; i < index; i++) {
        at = line.find('~', at);
        if (at == std::string::npos) return "";
        at++;
    }
    size_t end = line.find('~', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Markdown anchor of an action: lower-case letters and digits, words joined by '-'.
std::string Anchor(const std::string& name) {
    std::string a;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) a += c;
        else if (!a.empty() && a.back() != '-') a += '-';
    }
    while (!a.empty() && a.back() == '-') a.pop_back();
    return a;
}

std::string XmlEscaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Table cells hold no '|'.
std::string Cell(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out;
}

// A handler's text as the reader sees it: each printf conversion ("%s", "%lu", "%.244s") shown
// as "..." (the name, number or reason filled in at run time), "%%" as "%", line breaks as blanks.
std::string ShownText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            i++;
        } else if (text[i] == '%') {
            size_t j = i + 1;
            while (j < text.size() && strchr("-+ #0123456789.*lhIz", text[j])) j++;
            out += "...";
            i = j;
        } else if (text[i] == '\n') {
            if (out.empty() || out.back() != ' ') out += ' ';
        } else {
            out += text[i];
        }
    }
    // A text that ends in ": " is followed by the system's reason.
    if (out.size() > 2 && out.compare(out.size() - 2, 2, ": ") == 0) out += "(the system's reason)";
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (!out.empty() && out[0] == ' ') out.erase(0, 1);
    return out;
}

std::vector<std::string> Split(const char* text, char separator) {
    std::vector<std::string> parts;
    std::string t = text ? text : "";
    for (size_t at = 0; at < t.size();) {
        size_t end = t.find(separator, at);
        if (end == std::string::npos) end = t.size();
        if (end > at) parts.push_back(t.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

}  // namespace

std::vector<CatalogLine> ReadCatalogLines() {
    std::vector<CatalogLine> lines;
    char* catalog = LoadActionCatalogText();
    if (!catalog) return lines;
    for (const char* p = catalog; *p;) {
        const char* end = p + strcspn(p, "\r\n");
        std::string line(p, (size_t)(end - p));
        if (line.find('~') != std::string::npos) {
            CatalogLine entry;
            entry.name = Field(line, 0);
            entry.category = TextToInt(Field(line, 1).c_str());
            entry.savesOutput = Field(line, 4) == "@";
            entry.canFail = Field(line, 5) == "#";
            entry.defaults = Field(line, 6);
            lines.push_back(entry);
        }
        p = *end ? end + 1 : end;
    }
    FreeBuffer(catalog);
    return lines;
}

std::string ExampleStep(const CatalogLine& line) {
    const ActionReference* ref = FindActionReference(line.name.c_str());
    std::string tags = ref && ref->example ? ref->example : line.defaults;
    if (tags.empty()) tags = "<comment>" + XmlEscaped(ref ? ref->summary : line.name) + "</comment>";
    return "<step><action>" + XmlEscaped(line.name) + "</action>\n  " + tags + "\n</step>";
}

std::string ActionsMarkdown(const std::vector<CatalogLine>& catalog) {
    std::string md;
    md += "# Actions\n\n";
    md += "Every action of the runner's catalog: what it does, the fields of its step that it reads, the option\n"
          "words it acts on, what it stores and whether its failure mode applies, and an example step. This file\n"
          "is generated from the action catalog (`src/script/ActionCatalog.txt`) and the description table beside\n"
          "it (`src/script/ActionReference.cpp`) by `tools/check/Reference.cpp`; edit those, then run\n"
          "`cmake --build build-x64 --target update_reference`. The schema `script.xsd` beside it is made from the\n"
          "same catalog. How steps are written: [Writing scripts](writing-scripts.md).\n\n";
    md += "Reading the entries:\n\n"
          "- **Fields**: the step's tags the action reads (`text`, `value1`..`value8`, `data`, `options`, `timeout`,\n"
          "  `output`). Every field goes through variable expansion first (`%name`, `{TODAY}`, formulas starting\n"
          "  with `=`) unless the options hold \"No Variable Expansion\" where the action offers it.\n"
          "- **Options**: the words the action looks for in `<options>` (a comma-separated list). Each is found as a\n"
          "  part of the options without regard to case, so \"Partial Title\" counts for `Partial` and `Title`; any\n"
          "  other word is ignored (`check.exe` warns about it). \"(any)\" means the action reads its options in\n"
          "  another way and the checker does not judge them.\n"
          "- **New step**: the tags a new step of the action starts with (the catalog's defaults).\n"
          "- **Stores**: \"the result\" when the action produces a value for its `<output>` destination (a variable,\n"
          "  the clipboard, a file, ...: see Writing scripts).\n"
          "- **On failure**: \"its `<onfail>` mode\" when a failure goes through the step's failure mode; the time-out\n"
          "  then first retries the step for that many seconds. Steps without it cannot fail or end the run\n"
          "  themselves.\n"
          "- **Fails with**, **Logs**: the handler's own texts, where they have been collected: the failure texts\n"
          "  the run log and the failure report show (\"...\" is a name, number or reason filled in at run time), and\n"
          "  the lines the step writes to the log beside the common step line.\n"
          "- Scripts are ANSI text. A script that holds characters above 127 (accented letters, the euro sign) is\n"
          "  only valid XML with the declaration `<?xml version=\"1.0\" encoding=\"windows-1252\"?>` as its first\n"
          "  line; the runner reads it either way, XML editors and `xmllint` need it.\n\n";
    // Index.
    md += "## Index\n\n";
    for (int category = 2; category <= 16; category++) {
        std::string names;
        for (const CatalogLine& line : catalog) {
            if (line.category != category) continue;
            if (!names.empty()) names += ", ";
            names += "[" + line.name + "](#" + Anchor(line.name) + ")";
        }
        if (!names.empty())
            md += "- **[" + std::string(CategoryName(category)) + "](#" + Anchor(CategoryName(category)) + ")**: " +
                  names + "\n";
    }
    md += "- [Built-in functions and older names](#built-in-functions-and-older-names)\n\n";
    for (int category = 2; category <= 16; category++) {
        bool any = false;
        for (const CatalogLine& line : catalog) {
            if (line.category != category) continue;
            if (!any) md += "## <a id=\"" + Anchor(CategoryName(category)) + "\"></a>" + CategoryName(category) + "\n\n";
            any = true;
            const ActionReference* ref = FindActionReference(line.name.c_str());
            md += "### <a id=\"" + Anchor(line.name) + "\"></a>" + line.name + "\n\n";
            md += (ref ? ref->summary : "(no description)") + std::string("\n\n");
            std::vector<std::string> fields = Split(ref ? ref->fields : "", '|');
            if (fields.empty()) {
                md += "Fields: none.\n\n";
            } else {
                md += "| Field | Meaning |\n|---|---|\n";
                for (const std::string& f : fields) {
                    size_t colon = f.find(": ");
                    std::string name = colon == std::string::npos ? f : f.substr(0, colon);
                    std::string meaning = colon == std::string::npos ? "" : f.substr(colon + 2);
                    md += "| `" + name + "` | " + Cell(meaning) + " |\n";
                }
                md += "\n";
            }
            std::string options;
            if (ref && !strcmp(ref->options, "*")) {
                options = "(any)";
            } else {
                for (const std::string& w : Split(ref ? ref->options : "", '|'))
                    options += (options.empty() ? "" : ", ") + std::string("`") + w + "`";
                if (options.empty()) options = "none";
            }
            md += "- Options: " + options + "\n";
            md += "- New step: " + (line.defaults.empty() ? std::string("no tags") : "`" + line.defaults + "`") + "\n";
            md += "- Stores: " + std::string(line.savesOutput ? "the result, through `<output>`" : "nothing") + "\n";
            md += "- On failure: " + std::string(line.canFail ? "its `<onfail>` mode" : "the step does not fail") + "\n";
            if (const ActionOutcomes* outcomes = FindActionOutcomes(line.name.c_str())) {
                std::string failures, logs;
                for (const std::string& t : Split(outcomes->failures, '|'))
                    failures += (failures.empty() ? "" : "; ") + std::string("`") + ShownText(t) + "`";
                for (const std::string& t : Split(outcomes->logs, '|'))
                    logs += (logs.empty() ? "" : "; ") + std::string("`") + ShownText(t) + "`";
                if (!failures.empty()) md += "- Fails with: " + failures + "\n";
                if (!logs.empty()) md += "- Logs (beyond the step line): " + logs + "\n";
            }
            md += "\n";
            md += "```xml\n" + ExampleStep(line) + "\n```\n\n";
        }
    }
    md += "## <a id=\"built-in-functions-and-older-names\"></a>Built-in functions and older names\n\n";
    md += "These text, number and date functions are actions of the Data category that the loader knows\n"
          "without a catalog line:\n\n";
    for (int i = 0; BuiltInFunctionName(i); i++) md += std::string(i ? ", " : "") + "`" + BuiltInFunctionName(i) + "`";
    md += ".\n\nScripts of older versions may use these names; the loader renames them as it reads the step (some\n"
          "are recognised as part of a longer name), so the current name is what runs and what the log shows:\n\n";
    for (int i = 0; OldActionName(i); i++) md += std::string(i ? ", " : "") + "`" + OldActionName(i) + "`";
    md += ".\n";
    return md;
}

std::string ScriptSchema(const std::vector<CatalogLine>& catalog) {
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<!-- The script format of the runner. Generated from the action catalog by tools/check/Reference.cpp;\n"
         "     do not edit by hand. Names of actions are listed as the catalog spells them; the loader also\n"
         "     accepts them in any case and with blanks around them. -->\n";
    x += "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n\n";
    x += "  <xs:simpleType name=\"ActionName\">\n";
    x += "    <xs:annotation><xs:documentation>The catalog's actions, the built-in functions and the older names the "
         "loader renames.</xs:documentation></xs:annotation>\n";
    x += "    <xs:restriction base=\"xs:token\">\n";
    std::set<std::string> seen;
    auto add = [&](const std::string& name) {
        if (seen.insert(name).second) x += "      <xs:enumeration value=\"" + XmlEscaped(name) + "\"/>\n";
    };
    for (const CatalogLine& line : catalog) add(line.name);
    for (int i = 0; BuiltInFunctionName(i); i++) add(BuiltInFunctionName(i));
    for (int i = 0; OldActionName(i); i++) add(OldActionName(i));
    x += "    </xs:restriction>\n  </xs:simpleType>\n\n";
    x += "  <xs:complexType name=\"Destination\">\n"
         "    <xs:annotation><xs:documentation>Where the step's result goes (Variable, Clipboard, File, ...); the value "
         "attribute names the variable or file.</xs:documentation></xs:annotation>\n"
         "    <xs:simpleContent>\n      <xs:extension base=\"xs:string\">\n"
         "        <xs:attribute name=\"value\" type=\"xs:string\"/>\n"
         "      </xs:extension>\n    </xs:simpleContent>\n  </xs:complexType>\n\n";
    x += "  <xs:complexType name=\"FailureMode\">\n"
         "    <xs:annotation><xs:documentation>What happens when the step fails (Ignore/Continue, Retry, Error, Error "
         "and Continue, Silent, Ask, Jump to Label, Increment Variable, Restart Run, Run Program); value: the retry "
         "count, label, variable or program; image=\"1\" saves a screen capture, log=\"1\" logs the failure even "
         "with logging off.</xs:documentation></xs:annotation>\n"
         "    <xs:simpleContent>\n      <xs:extension base=\"xs:string\">\n"
         "        <xs:attribute name=\"value\" type=\"xs:string\"/>\n"
         "        <xs:attribute name=\"image\" type=\"xs:integer\"/>\n"
         "        <xs:attribute name=\"log\" type=\"xs:integer\"/>\n"
         "      </xs:extension>\n    </xs:simpleContent>\n  </xs:complexType>\n\n";
    x += "  <xs:complexType name=\"Step\">\n    <xs:all>\n";
    x += "      <xs:element name=\"action\" type=\"ActionName\"/>\n";
    static const char* const kTexts[] = {"text", "recording", "comment", "options", "data", "timeout", "status", "custom"};
    for (const char* t : kTexts) x += "      <xs:element name=\"" + std::string(t) + "\" type=\"xs:string\" minOccurs=\"0\"/>\n";
    x += "      <xs:element name=\"indents\" type=\"xs:integer\" minOccurs=\"0\"/>\n";
    for (int v = 1; v <= 8; v++)
        x += "      <xs:element name=\"value" + std::to_string(v) + "\" type=\"xs:string\" minOccurs=\"0\"/>\n";
    for (int e = 1; e <= 8; e++)
        x += "      <xs:element name=\"embedded_ID_" + std::to_string(e) + "\" type=\"xs:int\" minOccurs=\"0\"/>\n";
    x += "      <xs:element name=\"output\" type=\"Destination\" minOccurs=\"0\"/>\n";
    x += "      <xs:element name=\"onfail\" type=\"FailureMode\" minOccurs=\"0\"/>\n";
    x += "    </xs:all>\n  </xs:complexType>\n\n";
    x += "  <xs:complexType name=\"Script\">\n    <xs:sequence>\n"
         "      <xs:element name=\"step\" type=\"Step\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>\n"
         "    </xs:sequence>\n    <xs:anyAttribute processContents=\"lax\"/>\n  </xs:complexType>\n\n";
    x += "  <xs:element name=\"Zavik\" type=\"Script\"/>\n";
    x += "  <xs:element name=\"Morvane\" type=\"Script\"/>\n";
    x += "</xs:schema>\n";
    return x;
}
