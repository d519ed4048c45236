// The steps the inspector offers for a window, each checked with the runner's own search.
#include "StepFinder.h"

#include <cstring>
#include "script/Step.h"
#include "text/TextToolkit.h"
#include "vars/Expand.h"
#include "StepText.h"

namespace {

constexpr const char* kNoExpansion = "No Variable Expansion";

// How far a search's criteria reach.
enum class Reach { Anywhere, WithinTopLevel };

// A window text can serve as a title criterion when the search can compare it whole: not empty,
// one line, and (for a child) a label rather than content that changes as the user types.
bool TitleUsable(const WindowFacts& facts) {
    if (!facts.answering || facts.searchText.empty()) return false;
    for (char c : facts.searchText)
        if (static_cast<unsigned char>(c) < 0x20) return false;
    if (facts.depth == 0) return true;
    switch (facts.kind) {
    case ControlKind::Static:
    case ControlKind::Button:
    case ControlKind::Checkbox:
    case ControlKind::RadioButton:
    case ControlKind::Unknown: return true;
    default: return false;
    }
}

// A class pattern that expansion leaves as it is: a class name that holds a character or word
// that expansion acts on is cut before it and ends in "*" (a prefix pattern).
std::string ClassPattern(const std::string& className) {
    size_t cut = className.find_first_of("%{=_|");
    size_t id = className.find("ID");
    if (id < cut) cut = id;
    if (cut == std::string::npos) return className;
    return className.substr(0, cut) + "*";
}

bool Attempt(const WindowFacts& facts, const char* criteria, const std::string& text, Reach reach,
             StepSearch& out) {
    StepSearch s;
    s.criteria = criteria;
    s.text = text;
    s.withinTopLevel = reach == Reach::WithinTopLevel;
    s.byHandle = strcmp(criteria, "Handle") == 0;
    s.options = criteria;
    if (facts.depth == 0) s.options += ",Activate";
    // A step restricted to its top-level window reads that window from a variable, so its
    // fields must be expanded; the texts used there need no protection.
    if (NeedsExpansion(text.c_str())) {
        if (s.withinTopLevel) return false;
        s.options += ",";
        s.options += kNoExpansion;
    }
    RunStepSearch(facts.window, s, s.withinTopLevel ? facts.topLevel : nullptr);
    out = s;
    return s.unique;
}

}  // namespace

void RunStepSearch(HWND target, StepSearch& search, HWND parent) {
    static Step step;  // only its options are read
    CopyText(step.options, sizeof step.options, search.options.c_str());
    unsigned flags = ParseWindowSearchOptions(step) & ~static_cast<unsigned>(kSearchFirst);
    HWND found = FindTargetWindow(flags, search.text.c_str(), nullptr, parent);
    search.topLevel = gWindowMatches.topLevel;
    search.child = gWindowMatches.child;
    // The handle shortcut gives its window without counting.
    search.unique = found == target && search.topLevel + search.child <= 1;
}

StepSearch ChooseSearch(const WindowFacts& facts) {
    StepSearch s;
    const bool child = facts.depth > 0;
    const std::string user = std::to_string(facts.userData);
    const std::string id = std::to_string(facts.controlId);
    if (TitleUsable(facts)) {
        if (Attempt(facts, "Exact Title", facts.searchText, Reach::Anywhere, s)) return s;
        if (facts.searchText.find('|') == std::string::npos &&
            Attempt(facts, "Exact Title,Class", facts.searchText + "|" + facts.className, Reach::Anywhere, s))
            return s;
    }
    if (child && Attempt(facts, "Class,Control ID", ClassPattern(facts.className) + "|" + id, Reach::WithinTopLevel, s))
        return s;
    if (facts.userData) {
        if (Attempt(facts, "User Data", user, Reach::Anywhere, s)) return s;
        if (child && Attempt(facts, "User Data", user, Reach::WithinTopLevel, s)) return s;
    }
    Attempt(facts, "Handle", HandleDecimal(facts.window), Reach::Anywhere, s);
    return s;
}

namespace {

// What the inspector offers to do with a control of each kind, after finding it.
struct KindAction {
    ControlKind kind;
    const char* action;
    const char* options;
    bool storesText;   // the result goes to %text
    bool writesText;   // the step's text is the control's present text
};

const KindAction kKindActions[] = {
    {ControlKind::Static, "Get Text", "Control", true, false},
    {ControlKind::Edit, "Get Text", "Control", true, false},
    {ControlKind::Edit, "Set Text", "", false, true},
    {ControlKind::MultilineEdit, "Get Text", "Control", true, false},
    {ControlKind::MultilineEdit, "Set Text", "", false, true},
    {ControlKind::ComboBox, "Get Text", "Control,Selected", true, false},
    {ControlKind::Listbox, "Get Text", "Control,Selected", true, false},
    {ControlKind::Listview, "Get Text", "Control,Selected", true, false},
    {ControlKind::Button, "Child Control Action", "Press", false, false},
    {ControlKind::Checkbox, "Child Control Action", "Check", false, false},
    {ControlKind::RadioButton, "Child Control Action", "Check", false, false},
    {ControlKind::Treeview, "Child Control Action", "", false, false},
    {ControlKind::Scrollbar, "Child Control Action", "", false, false},
    {ControlKind::Unknown, "Get Text", "Control", true, false},
};

std::string UseWindowStep(const StepSearch& s, const char* outputVariable) {
    StepFields f;
    f.action = "Use Window";
    f.text = s.text;
    f.options = s.options;
    if (s.withinTopLevel) f.value5 = kTopLevelVariable;
    if (s.byHandle) f.comment = "Handle: valid only while this window exists";
    if (outputVariable) f.outputVariable = outputVariable;
    return StepXml(f);
}

// The text a Set Text step offers: the present text when it is one line, else a placeholder.
std::string TextToSet(const WindowFacts& facts) {
    if (!facts.answering || facts.text.find_first_of("\r\n") != std::string::npos || facts.text.size() > 200)
        return "new text";
    return facts.text.empty() ? "new text" : facts.text;
}

}  // namespace

WindowSteps StepsFor(const WindowFacts& facts, const StepSearch* topLevelSearch) {
    WindowSteps w;
    w.search = ChooseSearch(facts);
    if (w.search.withinTopLevel) {
        WindowFacts top;
        if (topLevelSearch) w.topLevelSearch = *topLevelSearch;
        else if (ReadWindowFacts(facts.topLevel, top)) w.topLevelSearch = ChooseSearch(top);
        // Here the top-level window is only the frame of the control's search: it is not
        // activated (pressing a control activates its window by itself).
        StepSearch frame = w.topLevelSearch;
        size_t activate = frame.options.find(",Activate");
        if (activate != std::string::npos) frame.options.erase(activate, 9);
        w.steps.push_back(UseWindowStep(frame, kTopLevelVariable));
    }
    w.steps.push_back(UseWindowStep(w.search, nullptr));
    if (facts.depth == 0) return w;
    for (const KindAction& a : kKindActions) {
        if (a.kind != facts.kind) continue;
        StepFields f;
        f.action = a.action;
        f.options = a.options;
        if (a.storesText) f.outputVariable = "%text";
        if (a.writesText) {
            f.text = TextToSet(facts);
            if (NeedsExpansion(f.text.c_str())) f.options = kNoExpansion;
        }
        w.steps.push_back(StepXml(f));
    }
    return w;
}
