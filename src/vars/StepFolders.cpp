// The parser's question about old wait steps, answered with the variables expanded.
#include "script/ParserHooks.h"
#include "text/PathHelpers.h"
#include "vars/Expand.h"

// An old "Wait for File/Folder" step became one or the other by what its text names.
bool StepTextNamesFolder(const char* text, int slot, int index) {
    return IsFolder(ExpandVariables(text, slot, index, 0), nullptr);
}
