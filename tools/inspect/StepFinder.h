// Choosing the steps that find a window: the simplest Use Window criteria that the runner's own
// search resolves to exactly that window, checked by running that search, and for a control the
// steps that act on it.
#pragma once
#include <string>
#include <vector>
#include "WindowFacts.h"

// One Use Window search as a step would run it, with what the search found.
struct StepSearch {
    std::string criteria;     // option words of the criteria ("Exact Title,Class", "Handle", ...)
    std::string options;      // the step's whole options
    std::string text;         // the step's window text
    bool withinTopLevel = false;  // restricted to the window's top-level window (value5 = %window)
    bool byHandle = false;    // valid only while the window lives
    int topLevel = 0;         // matches the search counted
    int child = 0;
    bool unique = false;      // the search gives this window and counts no other match
};

struct WindowSteps {
    StepSearch search;               // the window's own Use Window
    StepSearch topLevelSearch;       // its top-level window's, when `search.withinTopLevel`
    std::vector<std::string> steps;  // <step> elements, ready to paste, in running order
};

// The variable that the top-level window's step stores its handle in for a control's search.
constexpr const char* kTopLevelVariable = "%window";

// Runs one search as a Use Window step with these options and text would (without the
// FindWindow shortcut) and fills the counts; `parent` is the parent restriction.
void RunStepSearch(HWND target, StepSearch& search, HWND parent);
// The first search of the ladder exact title, title and class, class and control ID within the
// top-level window, user data, handle that finds exactly this window.
StepSearch ChooseSearch(const WindowFacts& facts);
// The search and the steps for a window or control. `topLevelSearch`, when given, is the search
// already chosen for the control's top-level window (so a tree does not choose it again).
WindowSteps StepsFor(const WindowFacts& facts, const StepSearch* topLevelSearch = nullptr);
