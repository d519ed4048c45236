// The action reference (Markdown) and the XML Schema of the script format, made from the action
// catalog and the description table beside it.
#pragma once
#include <string>
#include <vector>

struct CatalogLine {
    std::string name;
    int category = 0;
    bool savesOutput = false;
    bool canFail = false;
    std::string defaults;  // default step tags, "\r\n" as the two-character escapes
};

// The catalog's action lines in catalog order (empty when the catalog cannot be loaded).
std::vector<CatalogLine> ReadCatalogLines();

// The example step of an action: three lines, "<step><action>NAME</action>", its tags, "</step>".
std::string ExampleStep(const CatalogLine& line);

std::string ActionsMarkdown(const std::vector<CatalogLine>& catalog);
std::string ScriptSchema(const std::vector<CatalogLine>& catalog);
