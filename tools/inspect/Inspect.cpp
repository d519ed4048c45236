// inspect.exe: shows the windows on the desktop as the runner's window search sees them, and for
// each window or control the Use Window step (and for a control the steps acting on it) that
// finds exactly it, checked by running the runner's own search first.
//
//   inspect.exe [--all] [--window TEXT [--options OPTIONS]] [--json]
//   inspect.exe --point X,Y | --cursor | --follow [--json]
//
// Without a mode: every visible top-level window (with --all also the hidden ones) and its
// controls as an indented tree. --window keeps the windows that a Use Window search for TEXT
// with OPTIONS (default "Partial Title") matches. --point and --cursor describe the window and
// the control at a screen point or under the mouse pointer; --follow does so each time the
// pointer rests on another control, until Ctrl+C. --json writes JSON instead of plain text.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "StepFinder.h"
#include "StepText.h"
#include "WindowFacts.h"
#include "script/Step.h"
#include "text/TextToolkit.h"

namespace {

// Characters of a window text shown on one line.
constexpr size_t kLineTextChars = 80;
// The pointer must stay on a control this long before --follow describes it.
constexpr DWORD kFollowPollMs = 100;
constexpr int kFollowRestPolls = 3;

enum class Mode { Tree, Point, Cursor, Follow };

struct Arguments {
    Mode mode = Mode::Tree;
    bool all = false;
    bool json = false;
    bool windowFilter = false;
    std::string windowText;
    std::string options = "Partial Title";
    POINT point = {};
};

struct Node {
    WindowFacts facts;
    WindowSteps steps;
    std::vector<Node> children;
};

volatile LONG gStop = 0;

BOOL WINAPI OnConsoleControl(DWORD) {
    InterlockedExchange(&gStop, 1);
    return TRUE;
}

int Usage(const char* problem) {
    if (problem) fprintf(stderr, "inspect: %s\n", problem);
    fprintf(stderr,
            "usage: inspect.exe [--all] [--window TEXT [--options OPTIONS]] [--json]\n"
            "       inspect.exe --point X,Y | --cursor | --follow [--json]\n");
    return 2;
}

bool ParsePoint(const char* text, POINT& point) {
    char* end = nullptr;
    long x = strtol(text, &end, 10);
    if (end == text || *end != ',') return false;
    const char* yText = end + 1;
    long y = strtol(yText, &end, 10);
    if (end == yText || *end) return false;
    point.x = x;
    point.y = y;
    return true;
}

bool ParseArguments(int argc, char** argv, Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        bool hasValue = i + 1 < argc;
        if (s == "--all") a.all = true;
        else if (s == "--json") a.json = true;
        else if (s == "--window" && hasValue) {
            a.windowFilter = true;
            a.windowText = argv[++i];
        } else if (s == "--options" && hasValue) a.options = argv[++i];
        else if (s == "--point" && hasValue) {
            a.mode = Mode::Point;
            if (!ParsePoint(argv[++i], a.point)) return false;
        } else if (s == "--cursor") a.mode = Mode::Cursor;
        else if (s == "--follow") a.mode = Mode::Follow;
        else return false;
    }
    return true;
}

// ---- collecting ----

// `root` is the node of the top-level window, whose search the controls' steps start from when
// it is the window they lie in.
void AddChildren(Node& node, const Node& root) {
    for (HWND child = GetWindow(node.facts.window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        Node n;
        if (!ReadWindowFacts(child, n.facts)) continue;
        bool inRoot = n.facts.topLevel == root.facts.window;
        n.steps = StepsFor(n.facts, inRoot ? &root.steps.search : nullptr);
        AddChildren(n, root);
        node.children.push_back(std::move(n));
    }
}

bool MakeNode(HWND window, Node& node, const Node* topLevel) {
    if (!ReadWindowFacts(window, node.facts)) return false;
    bool inTopLevel = topLevel && node.facts.topLevel == topLevel->facts.window;
    node.steps = StepsFor(node.facts, inTopLevel ? &topLevel->steps.search : nullptr);
    return true;
}

struct TopLevelList {
    bool all;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM param) {
    auto* list = reinterpret_cast<TopLevelList*>(param);
    if (list->all || IsWindowVisible(window)) list->windows.push_back(window);
    return TRUE;
}

void CollectMatch(HWND window, void* param) { static_cast<std::vector<HWND>*>(param)->push_back(window); }

// The windows that a Use Window search with these options and text matches, each once: a match
// inside another listed match is shown in that one's tree.
std::vector<HWND> SearchMatches(const Arguments& a) {
    static Step step;
    CopyText(step.options, sizeof step.options, a.options.c_str());
    unsigned flags = ParseWindowSearchOptions(step) & ~static_cast<unsigned>(kSearchFirst);
    std::vector<HWND> matches, kept;
    FindTargetWindow(flags, a.windowText.c_str(), nullptr, nullptr, CollectMatch, &matches);
    for (HWND m : matches) {
        bool inside = false;
        for (HWND other : matches)
            if (other != m && IsChild(other, m)) inside = true;
        if (!inside) kept.push_back(m);
    }
    return kept;
}

// ---- plain text ----

std::string HexHandle(HWND window) {
    char text[32];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(window)));
    return text;
}

void PrintFactsLine(const char* label, const WindowFacts& f, int indent) {
    printf("%*s%s%shwnd=%s (%s) class=%s text=%s id=%d user=%lld kind=\"%s\" rect=%ld,%ld,%ld,%ld process=%s pid=%lu%s%s\n",
           indent, "", label, *label ? " " : "", HexHandle(f.window).c_str(), HandleDecimal(f.window).c_str(),
           QuoteOneLine(f.className, kLineTextChars).c_str(), QuoteOneLine(f.text, kLineTextChars).c_str(), f.controlId,
           f.userData, ControlKindName(f.kind), f.rect.left, f.rect.top, f.rect.right, f.rect.bottom,
           QuoteOneLine(f.process, MAX_PATH).c_str(), static_cast<unsigned long>(f.pid), f.visible ? "" : " hidden",
           f.answering ? "" : " not-answering");
}

std::string SearchSummary(const StepSearch& s) {
    char counts[96];
    snprintf(counts, sizeof counts, "matches %d top-level, %d child", s.topLevel, s.child);
    std::string line = "search " + QuoteOneLine(s.criteria, 64);
    if (s.withinTopLevel) line += " within its top-level window";
    line += s.byHandle ? std::string(": by handle, valid only while this window exists") : "; " + std::string(counts);
    line += s.unique ? "; unique" : "; NOT unique";
    return line;
}

void PrintSteps(const WindowSteps& w, int indent) {
    printf("%*s%s\n", indent, "", SearchSummary(w.search).c_str());
    for (const std::string& step : w.steps) printf("%*s%s\n", indent, "", step.c_str());
}

void PrintNode(const Node& node, int indent) {
    PrintFactsLine("", node.facts, indent);
    PrintSteps(node.steps, indent + 4);
    for (const Node& child : node.children) PrintNode(child, indent + 2);
}

// ---- JSON ----

std::string JsonSearch(const StepSearch& s) {
    char counts[64];
    snprintf(counts, sizeof counts, ",\"topLevel\":%d,\"child\":%d", s.topLevel, s.child);
    return "{\"criteria\":" + JsonString(s.criteria) + ",\"options\":" + JsonString(s.options) +
           ",\"text\":" + JsonString(s.text) + ",\"withinTopLevel\":" + (s.withinTopLevel ? "true" : "false") +
           ",\"byHandle\":" + (s.byHandle ? "true" : "false") + counts + ",\"unique\":" + (s.unique ? "true" : "false") +
           "}";
}

std::string JsonNode(const Node& node) {
    const WindowFacts& f = node.facts;
    char numbers[256];
    snprintf(numbers, sizeof numbers, ",\"id\":%d,\"userData\":%lld,\"rect\":[%ld,%ld,%ld,%ld],\"pid\":%lu", f.controlId,
             f.userData, f.rect.left, f.rect.top, f.rect.right, f.rect.bottom, static_cast<unsigned long>(f.pid));
    std::string out = "{\"hwnd\":" + HandleDecimal(f.window) + ",\"handle\":" + JsonString(HexHandle(f.window)) +
                      ",\"class\":" + JsonString(f.className) + ",\"text\":" + JsonString(f.text) + numbers +
                      ",\"kind\":" + JsonString(ControlKindName(f.kind)) + ",\"process\":" + JsonString(f.process) +
                      ",\"visible\":" + (f.visible ? "true" : "false") +
                      ",\"answering\":" + (f.answering ? "true" : "false") + ",\"search\":" + JsonSearch(node.steps.search);
    if (node.steps.search.withinTopLevel) out += ",\"topLevelSearch\":" + JsonSearch(node.steps.topLevelSearch);
    out += ",\"steps\":[";
    for (size_t i = 0; i < node.steps.steps.size(); ++i) out += (i ? "," : "") + JsonString(node.steps.steps[i]);
    out += "],\"children\":[";
    for (size_t i = 0; i < node.children.size(); ++i) out += (i ? "," : "") + JsonNode(node.children[i]);
    out += "]}";
    return out;
}

// ---- modes ----

int ShowTree(const Arguments& a) {
    std::vector<HWND> windows;
    if (a.windowFilter) {
        windows = SearchMatches(a);
    } else {
        TopLevelList list = {a.all, {}};
        EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&list));
        windows = list.windows;
    }
    std::vector<Node> nodes;
    for (HWND window : windows) {
        Node node;
        if (!MakeNode(window, node, nullptr)) continue;
        AddChildren(node, node);
        nodes.push_back(std::move(node));
    }
    if (a.json) {
        std::string out = "{\"windows\":[";
        for (size_t i = 0; i < nodes.size(); ++i) out += (i ? "," : "") + JsonNode(nodes[i]);
        printf("%s]}\n", out.c_str());
    } else {
        for (const Node& node : nodes) PrintNode(node, 0);
        if (nodes.empty()) printf("no window found\n");
    }
    return nodes.empty() ? 1 : 0;
}

// Describes the window and the control at a screen point. Returns the control (or window) found.
HWND DescribePoint(POINT point, bool json) {
    HWND under = ChildWindowAtPoint(point);
    Node control, window;
    bool hasControl = false, hasWindow = false;
    if (under) {
        HWND top = GetAncestor(under, GA_ROOT);
        hasWindow = MakeNode(top ? top : under, window, nullptr);
        if (top && top != under) hasControl = MakeNode(under, control, hasWindow ? &window : nullptr);
    }
    if (json) {
        printf("{\"point\":[%ld,%ld],\"window\":%s,\"control\":%s}\n", point.x, point.y,
               hasWindow ? JsonNode(window).c_str() : "null", hasControl ? JsonNode(control).c_str() : "null");
    } else {
        printf("point %ld,%ld\n", point.x, point.y);
        if (!hasWindow) printf("no window\n");
        if (hasWindow) {
            PrintFactsLine("window", window.facts, 0);
            PrintSteps(window.steps, 4);
        }
        if (hasControl) {
            PrintFactsLine("control", control.facts, 0);
            PrintSteps(control.steps, 4);
        }
    }
    fflush(stdout);
    return under;
}

int Follow(bool json) {
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    HWND described = nullptr, last = nullptr;
    int rest = 0;
    while (!gStop) {
        POINT p;
        if (GetCursorPos(&p)) {
            HWND under = ChildWindowAtPoint(p);
            rest = under == last ? rest + 1 : 0;
            last = under;
            if (under && under != described && rest >= kFollowRestPolls) described = DescribePoint(p, json);
        }
        Sleep(kFollowPollMs);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a;
    if (!ParseArguments(argc, argv, a)) return Usage("unknown or incomplete argument");
    switch (a.mode) {
    case Mode::Point: return DescribePoint(a.point, a.json) ? 0 : 1;
    case Mode::Cursor: {
        POINT p = {};
        GetCursorPos(&p);
        return DescribePoint(p, a.json) ? 0 : 1;
    }
    case Mode::Follow: return Follow(a.json);
    default: return ShowTree(a);
    }
}
