// Control IDs, user-data values and texts of the test target program (target_app.exe), shared
// by the target and the tests that drive it.
#pragma once

// Class names of the target's top-level windows.
#define TARGET_MAIN_CLASS "TargetAppMain"
#define TARGET_SECOND_CLASS "TargetAppSecond"
#define TARGET_DEFAULT_TITLE "Target App"

// Known user-data values (GWLP_USERDATA).
constexpr long kTargetMainUserData = 4242;
constexpr long kTargetEditUserData = 777;

// Controls of the main window. The label precedes the single-line edit in the tab order.
enum TargetControl {
    kIdLabel = 100,        // static "&Name:"
    kIdEdit = 101,         // single-line edit, text "hello"
    kIdMultiEdit = 102,    // multiline edit, "line one\r\nline two"
    kIdPressMe = 103,      // push button "&Press Me"
    kIdSecondButton = 104, // push button "Second"
    kIdCheckBox = 105,     // auto checkbox "Check &Box"
    kIdRadio1 = 106,       // auto radio "Radio &1" (checked at start)
    kIdRadio2 = 107,       // auto radio "Radio &2"
    kIdList = 108,         // list box: Alpha, Beta, Gamma
    kIdCombo = 109,        // drop-down combo box: Red, Green, Blue
    kIdGroup = 110,        // group box "Group"
    kIdInner = 111,        // push button "&Inner", drawn inside the group box
    kIdBigText = 113,      // hidden static control with the "-bigtext N" text (only then)
};

// Menu commands: "&File" holds New, Open, the submenu "&Recent" (First Item, Second Item)
// and Exit; "&Edit" holds Copy and Paste.
enum TargetMenu {
    kMenuNew = 201,
    kMenuOpen = 202,
    kMenuExit = 203,
    kMenuRecentFirst = 211,
    kMenuRecentSecond = 212,
    kMenuCopy = 301,
    kMenuPaste = 302,
};

// Character `i` of the large text set with "-bigtext N": lines of 62 letters ending in
// CR LF, the letters shifting by one on each line so that a misplaced block shows.
inline char TargetBigTextChar(unsigned i) {
    unsigned column = i % 64;
    if (column == 62) return '\r';
    if (column == 63) return '\n';
    return static_cast<char>('A' + (i / 64 + column) % 26);
}
