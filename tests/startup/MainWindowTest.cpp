// The main window's small operations, the run-tracking window and the start-up helpers that
// need Win32, driven in-process.
#include <gtest/gtest.h>

#include <windows.h>
#include <string>
#include <utility>
#include <vector>
#include "TestSupport.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "script/Step.h"
#include "startup/MainWindow.h"
#include "platform/SettingsStore.h"
#include "startup/Startup.h"
#include "text/TextToolkit.h"

namespace {

// Runs the calling thread's message queue for `ms` milliseconds.
void PumpMessages(DWORD ms) {
    // The body runs before the time is checked, so even 0 ms drains the queue once. The unsigned
    // difference of two tick counts stays right when GetTickCount wraps round to 0.
    DWORD start = GetTickCount();
    do {
        MSG msg;
        // Timer and posted messages reach a window procedure only when its thread dispatches them,
        // so a plain Sleep would leave the window under test frozen.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    } while (GetTickCount() - start < ms);
}

// A user registry key of the test's own for the duration of one test.
class ScopedProductKey {
public:
    // The old name must be saved before the global array is overwritten. From then on, store paths
    // that go through gUserRegistryKey lead to this test's key.
    explicit ScopedProductKey(const char* name) : key_(UniqueProductKey(name)) {
        CopyText(saved_, sizeof(saved_), gUserRegistryKey);
        CopyText(gUserRegistryKey, sizeof(gUserRegistryKey), key_.c_str());
    }
    // The key is deleted by its own name before the global is put back. Being a destructor, it
    // also runs when a failed ASSERT leaves the test early.
    ~ScopedProductKey() {
        DeleteProductKey(key_);
        CopyText(gUserRegistryKey, sizeof(gUserRegistryKey), saved_);
    }
    const std::string& Key() const { return key_; }

private:
    std::string key_;
    // A copy of the text rather than a pointer, because gUserRegistryKey is an array that is
    // overwritten in place.
    char saved_[64];
};

TEST(UiCommand, SlotAndStepTravelInTheParameter) {
    // 15 and 0xFFFFF are the largest numbers that fit in 4 and 20 bits, so {3, 0xFFFFF} shows
    // whether a full step spills into the slot.
    const int cases[][2] = {{0, 0}, {1, 5}, {7, 99999}, {3, 0xFFFFF}, {15, 1}};
    for (const auto& c : cases) {
        LPARAM packed = PackSlotStep(c[0], c[1]);
        // This pins the bit position itself, which a round trip through both functions would not:
        // for {7, 99999}, shifting right by 20 and masking must leave 7.
        EXPECT_EQ((DWORD)c[0], ((DWORD)packed >> 20) & 0xF);
        // No case contains -1, so an output that UnpackSlotStep leaves untouched fails the checks.
        int slot = -1, step = -1;
        UnpackSlotStep(packed, &slot, &step);
        EXPECT_EQ(c[0], slot);
        EXPECT_EQ(c[1], step);
    }
}

TEST(UiCommand, HandlerGroupSelectsTheCategoryHandler) {
    // The numbers 0 and 7 are expected to give the prompt handler too, so a caller gets a handler
    // for them and not null.
    const struct {
        int group;
        CategoryHandler handler;
    } cases[] = {
        {kUiGroupPrograms, RunProgramAction}, {kUiGroupSystem, RunMiscAction}, {kUiGroupPrompts, RunPromptAction},
        {0, RunPromptAction},                 {7, RunPromptAction},
    };
    for (const auto& c : cases) EXPECT_EQ(c.handler, UiGroupHandler(c.group)) << c.group;
}

// Puts steps (action, category) into slot 0 the way the loader leaves them.
void FillSlot(const std::vector<std::pair<const char*, int>>& steps) {
    // Steps left in the slot by an earlier test go first, so the indexes used by the caller start
    // at 0.
    FreeSlot(0);
    ScriptSlot& slot = gSlots[0];
    CopyText(slot.fileName, sizeof(slot.fileName), "C:\\scripts\\window.xml");
    for (const auto& s : steps) {
        Step step = {};
        CopyText(step.action, sizeof(step.action), s.first);
        step.category = s.second;
        // Both buffers belong to the local step for one pass of the loop: they are allocated here
        // and freed again once Append has taken the step.
        step.text = ResizeBuffer(nullptr, 4096);
        step.comment = ResizeBuffer(nullptr, 4096);
        slot.steps.Append(step);
        FreeBuffer(step.text);
        FreeBuffer(step.comment);
        // The count is kept apart from the list and has to be raised with each Append; two pairs
        // in the argument give a stepCount of 2.
        slot.stepCount++;
    }
}

// The main window runs handlers for the run thread and tears everything down when destroyed.
TEST(MainWindow, RunsHandlersOnItsThreadAndTearsDown) {
    // The teardown deletes settings, so the key must be redirected before the window exists and
    // stay redirected until after DestroyWindow.
    ScopedProductKey product("mainwindow");
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ASSERT_EQ(1, RegisterMainWindowClass(instance));
    HWND window = CreateWindowExA(0, kMainWindowClass, "Zavik Studio", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, instance, nullptr);
    ASSERT_NE(nullptr, window);
    HWND savedMain = gMainWindow;
    // RunOnUiThread takes no window argument, so the window under test is put in the global first
    // and the earlier handle restored once it is destroyed.
    gMainWindow = window;
    FillSlot({{"Comment", 16}, {"Comment", 16}});

    EXPECT_EQ(1, RunOnUiThread(kUiGroupSystem, 0, 1)) << "group 3 runs the system actions";
    StepErrorText[0] = 0;
    EXPECT_EQ(0, RunOnUiThread(kUiGroupPrompts, 0, 0)) << "the prompts know no Comment";
    // FillSlot stored two steps, with indexes 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(0, RunOnUiThread(kUiGroupSystem, 0, 2)) << "a step outside the script runs nothing";
    EXPECT_EQ(0, RunOnUiThread(kUiGroupSystem, 5, 0)) << "an empty slot runs nothing";

    // One name inside the range that the teardown clears and one just outside it, both written
    // before the window is destroyed.
    SetProductSetting(product.Key(), "FileOpenFromExternal_3", 3);
    SetProductSetting(product.Key(), "FileOpenFromExternal_9", 9);
    // The process's own handle is set aside so that the teardown acts on a mutex made for this
    // test; it is put back at the end.
    HANDLE savedMutex = gInstanceMutex;
    gInstanceMutex = CreateMutexA(nullptr, FALSE, nullptr);
    // DestroyWindow sends WM_DESTROY straight to the window procedure before it returns, so the
    // results can be checked next without pumping messages.
    DestroyWindow(window);
    gMainWindow = savedMain;

    EXPECT_FALSE(gSlots[0].steps);
    EXPECT_EQ(0, gSlots[0].stepCount);
    EXPECT_EQ(nullptr, gInstanceMutex);
    // A missing value reads as empty text, so this means that the setting is gone.
    EXPECT_EQ("", GetProductSettingText(product.Key(), "FileOpenFromExternal_3"));
    EXPECT_EQ("9", GetProductSettingText(product.Key(), "FileOpenFromExternal_9")) << "only 1..8 are the runner's";
    MSG quit;
    // The filter lets through WM_QUIT alone, and PM_REMOVE takes it out of the queue so that a
    // later message loop on this thread does not meet it.
    EXPECT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the message loop is told to end";
    gInstanceMutex = savedMutex;
}

TEST(TrackingWindow, DefaultsStylesAndHiding) {
    // The four zeros ask for the default place and size checked below. 150 is the hide time, and
    // 50 gives a layered window where the next test's 100 does not.
    HWND window = ShowTrackingWindow(nullptr, 0, 0, 0, 0, 150, 50, 0);
    ASSERT_NE(nullptr, window);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(30, rect.left);
    EXPECT_EQ(30, rect.top);
    EXPECT_EQ(250, rect.right - rect.left);
    // The default height is two text lines plus 10 pixels: a font 13 pixels high gives 36.
    EXPECT_EQ(2 * GetFontHeight(nullptr) + 10, rect.bottom - rect.top);
    LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
    const LONG expectedBits[] = {WS_EX_NOACTIVATE, WS_EX_TOOLWINDOW, WS_EX_TOPMOST, WS_EX_LAYERED};
    for (LONG bit : expectedBits) EXPECT_TRUE(exStyle & bit) << std::hex << bit;
    // A disabled window gets no mouse or keyboard input, so it cannot take clicks meant for a
    // script.
    EXPECT_FALSE(IsWindowEnabled(window));
    EXPECT_TRUE(IsWindowVisible(window));

    // Four times the hide time of 150, which leaves room for a slow machine.
    PumpMessages(600);
    EXPECT_FALSE(IsWindowVisible(window)) << "hides after its hide time";
    // Within one thread the text change is sent directly to the window procedure, so the window
    // must be visible again without any pumping.
    SetWindowTextA(window, "[STEP 2]: \"Comment\"");
    EXPECT_TRUE(IsWindowVisible(window)) << "a new text shows it again";
    char text[64] = "";
    GetWindowTextA(window, text, sizeof(text));
    EXPECT_STREQ("[STEP 2]: \"Comment\"", text);
    // The second wait shows that a new text starts the hide time afresh and does not leave the
    // window up for good.
    PumpMessages(600);
    EXPECT_FALSE(IsWindowVisible(window));
    DestroyWindow(window);
}

TEST(TrackingWindow, GivenPlaceStaysOpaqueAndNeverHidesWithMinusOne) {
    // All four numbers for place and size are given here, so none of the defaults may replace
    // them. -1 in place of the hide time switches hiding off.
    HWND window = ShowTrackingWindow(nullptr, 40, 50, 300, 60, -1, 100, RGB(1, 2, 3));
    ASSERT_NE(nullptr, window);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(40, rect.left);
    EXPECT_EQ(50, rect.top);
    EXPECT_EQ(300, rect.right - rect.left);
    EXPECT_EQ(60, rect.bottom - rect.top);
    EXPECT_FALSE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_LAYERED);
    // Longer than three times the hide time used in the test above, so a window that treated -1 as
    // a short time would be gone by now.
    PumpMessages(500);
    EXPECT_TRUE(IsWindowVisible(window));
    DestroyWindow(window);
}

TEST(WindowOperations, CountWindowsOfClass) {
    const char* className = "StartupTestCountClass";
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    // Registering the class must not count as a window.
    EXPECT_EQ(0, CountWindowsOfClass(className));
    // Popups without a parent are top-level windows. Neither gets WS_VISIBLE, so the count must
    // include hidden windows.
    HWND first = CreateWindowA(className, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    HWND second = CreateWindowA(className, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    EXPECT_EQ(2, CountWindowsOfClass(className));
    DestroyWindow(first);
    EXPECT_EQ(1, CountWindowsOfClass(className));
    DestroyWindow(second);
    // An empty class name must match nothing, not act as a wildcard for the other windows on the
    // desktop.
    EXPECT_EQ(0, CountWindowsOfClass(""));
}

TEST(WindowOperations, IsProcessRunningEvenWhenTheExitCodeLooksActive) {
    EXPECT_TRUE(IsProcessRunning(GetCurrentProcess()));
    EXPECT_FALSE(IsProcessRunning(nullptr));
    STARTUPINFOA si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    // 259 is the value of STILL_ACTIVE, so the exit code of this ended process looks just like
    // that of a running one. The command is an array because CreateProcessA takes a non-const
    // pointer.
    char command[] = "cmd.exe /c exit 259";
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    // The process must have ended before the check, and its handle stays open until the last line
    // because the exit code is read through it.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 20000));
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ((DWORD)STILL_ACTIVE, code);
    EXPECT_FALSE(IsProcessRunning(pi.hProcess));
    CloseHandle(pi.hProcess);
}

TEST(WindowOperations, FontHeightFollowsTheFont) {
    int standard = GetFontHeight(nullptr);
    EXPECT_GT(standard, 0);
    LOGFONTA big = {};
    // A negative lfHeight sets the character height without internal leading, so the measured
    // height may be larger: a standard height of 16 asks for 48 and must measure at least 48.
    big.lfHeight = -(standard * 3);
    CopyText(big.lfFaceName, sizeof(big.lfFaceName), "Tahoma");
    HFONT font = CreateFontIndirectA(&big);
    EXPECT_GE(GetFontHeight(font), standard * 3);
    DeleteObject(font);
}

TEST(StartupResources, UiFontAndCustomCursor) {
    // CreateUiFont reports through this flag whether the caller has to delete the font.
    bool owned = false;
    HFONT font = CreateUiFont(&owned);
    ASSERT_NE(nullptr, font);
    LOGFONTA stock = {}, made = {};
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof(stock), &stock);
    GetObjectA(font, sizeof(made), &made);
    // One face name is replaced by its "2" variant and any other is kept; the height has to match
    // the stock font in both cases.
    if (strcmp(stock.lfFaceName, "MS Shell Dlg") == 0) {
        EXPECT_STREQ("MS Shell Dlg 2", made.lfFaceName);
    } else {
        EXPECT_STREQ(stock.lfFaceName, made.lfFaceName);
    }
    EXPECT_EQ(stock.lfHeight, made.lfHeight);
    if (owned) DeleteObject(font);

    HCURSOR cursor = CreateCustomCursor(GetModuleHandleA(nullptr));
    ASSERT_NE(nullptr, cursor);
    ICONINFO info = {};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    // fIcon is false for a cursor, and the hotspot then marks the pixel that points, here the
    // sixth column of the top row.
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(5u, info.xHotspot);
    EXPECT_EQ(0u, info.yHotspot);
    BITMAP mask = {};
    GetObjectA(info.hbmMask, sizeof(mask), &mask);
    EXPECT_EQ(32, mask.bmWidth);
    // GetIconInfo creates new bitmaps that the caller must delete. hbmColor is null for a black
    // and white cursor, hence the tests.
    if (info.hbmMask) DeleteObject(info.hbmMask);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DestroyCursor(cursor);
}

// Builds an editor-like window tree and looks for the output list in it.
TEST(OutputList, FoundInTheDockedOutputPaneOnly) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = instance;
    wc.lpszClassName = "ZavikDocker";
    RegisterClassA(&wc);
    // The same structure is registered a second time under another name, which serves both as the
    // frame and as a pane of the wrong class.
    wc.lpszClassName = "StartupTestFrame";
    RegisterClassA(&wc);

    // Class and title must both match, the title as a whole and in the same case: "Outputs" and
    // "output" are refused, and so is "Output" on a window of another class.
    struct Case {
        const char* paneClass;
        const char* paneTitle;
        bool nested;  // the pane is a child of a frame window
        bool found;
    } cases[] = {
        {"ZavikDocker", "Output", false, true},
        {"ZavikDocker", "Output", true, true},
        {"ZavikDocker", "Outputs", false, false},
        {"ZavikDocker", "output", true, false},
        {"StartupTestFrame", "Output", false, false},
    };
    for (const Case& c : cases) {
        HWND frame = nullptr;
        if (c.nested) frame = CreateWindowA("StartupTestFrame", "Editor", WS_POPUP, 0, 0, 200, 200, nullptr, nullptr,
                                            instance, nullptr);
        // WS_CHILD needs a parent, so a pane without a frame is made a top-level popup instead.
        HWND pane = CreateWindowA(c.paneClass, c.paneTitle, c.nested ? WS_CHILD : WS_POPUP, 0, 0, 100, 100, frame,
                                  nullptr, instance, nullptr);
        // This window puts the list two levels below the pane, so a search of the pane's direct
        // children alone would miss it.
        HWND holder = CreateWindowA("STATIC", "", WS_CHILD, 0, 0, 90, 90, pane, nullptr, instance, nullptr);
        // For a child window the menu argument carries its control identifier, here 1308.
        HWND list = CreateWindowA("LISTBOX", "", WS_CHILD, 0, 0, 80, 80, holder, (HMENU)1308, instance, nullptr);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(c.found ? list : nullptr, FindOutputList()) << c.paneClass << " " << c.paneTitle << " " << c.nested;
        // Destroying the topmost window takes its children along. It must happen in each round, or
        // a list left over from one case would answer the next.
        DestroyWindow(c.nested ? frame : pane);
    }
}

TEST(StartupSettings, UserRegistryKeyFromTheIniFile) {
    char saved[64];
    CopyText(saved, sizeof(saved), gUserRegistryKey);
    std::string dir = MakeTempDir("inikey");
    // The key is taken only from the [Zavik Studio] section, and the product's own name, even
    // written as zAVIK, leaves it empty. A null expectation marks the name that is too long.
    const struct {
        std::string iniText;
        const char* expected;
    } cases[] = {
        {"[Zavik Studio]\r\nUserRegistryKey=MyKey\r\n", "MyKey"},
        {"[Zavik Studio]\r\nUserRegistryKey=zAVIK\r\n", ""},
        {"[Other]\r\nUserRegistryKey=MyKey\r\n", ""},
        {"[Zavik Studio]\r\nUserRegistryKey=" + std::string(80, 'k') + "\r\n", nullptr},
    };
    for (const auto& c : cases) {
        // The INI file is found from the program's path by its base name: prog.exe leads to
        // prog.INI in the same folder.
        WriteFileText(dir + "\\prog.INI", c.iniText);
        // With old text in place, the two empty results prove that the function clears the global
        // and does not merely leave it alone.
        CopyText(gUserRegistryKey, sizeof(gUserRegistryKey), "stale");
        ReadUserRegistryKey((dir + "\\prog.exe").c_str());
        // The name of 80 letters has to be cut to 63, which with the terminator makes 64 bytes.
        if (c.expected)
            EXPECT_STREQ(c.expected, gUserRegistryKey) << c.iniText;
        else
            EXPECT_EQ(std::string(63, 'k'), gUserRegistryKey);
    }
    CopyText(gUserRegistryKey, sizeof(gUserRegistryKey), saved);
}

TEST(StartupSettings, CommandLineVariablesAreWrittenUnderTheProductKey) {
    ScopedProductKey product("cmdvars");
    std::string variables = product.Key() + "\\UserVariables";
    // The return value counts variables written: "-r x.xml" is not one of them. The quotes keep "x
    // y" together and are not stored.
    EXPECT_EQ(2, WriteCommandLineVariables("runner.exe -r x.xml %a=1 %b=\"x y\""));
    EXPECT_EQ("1", GetProductSettingText(variables, "a"));
    EXPECT_EQ("x y", GetProductSettingText(variables, "b"));

    // Clears the values of the first call, which would otherwise satisfy the checks on the second.
    DeleteProductKey(product.Key());
    // A doubled percent sign does not start a variable, so %%b=2 is neither counted nor written.
    EXPECT_EQ(1, WriteCommandLineVariables("runner.exe %a=1 %%b=2"));
    EXPECT_EQ("1", GetProductSettingText(variables, "a"));
    EXPECT_EQ("", GetProductSettingText(variables, "b"));
}

// Overflow files of settings too large for the registry: only those no value refers to go.
TEST(TearDown, DeletesOnlyOrphanedOverflowFiles) {
    ScopedProductKey product("overflow");
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    // GetTempPathA ends its result with a backslash, so the file name follows directly. The name
    // is the registry path with underscores for backslashes.
    std::string prefix = std::string(temp) + "SOFTWARE_" + product.Key();
    std::string referenced = prefix + "_UserVariables_big.dat";
    std::string orphan = prefix + "_UserVariables_gone.dat";
    // The extra "x" makes this a different product key that starts with the same letters, which a
    // comparison without the following underscore would wrongly match.
    std::string foreign = prefix + "x_UserVariables_big.dat";
    for (const std::string& file : {referenced, orphan, foreign}) ASSERT_TRUE(WriteFileText(file, "data"));
    // A setting refers to its overflow file by storing "FILE::" and the full path as its text.
    SetProductSettingText(product.Key() + "\\UserVariables", "big", ("FILE::" + referenced).c_str());

    EXPECT_EQ(1, DeleteOrphanOverflowFiles());
    EXPECT_EQ("data", ReadFileText(referenced));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(orphan.c_str()));
    EXPECT_EQ("data", ReadFileText(foreign)) << "another product key's file";
    DeleteFileA(referenced.c_str());
    DeleteFileA(foreign.c_str());
}

// The same with files that the settings store itself wrote.
TEST(TearDown, OverflowFilesOfTheSettingsStoreStayWhileReferenced) {
    ScopedProductKey product("storeoverflow");
    DWORD savedLimit = gRegistryValueLimit;
    // A low limit makes the store turn to overflow files for text that the registry itself would
    // take.
    gRegistryValueLimit = 100;
    std::string big(1000, 'v');
    // The result counts the terminator: 1000 characters give 1001.
    ASSERT_EQ(1001, WriteSetting(big.c_str(), 0, "SOFTWARE\\Zavik\\UserVariables\\%s", "big"));
    ASSERT_EQ(1001, WriteSetting(big.c_str(), 0, "*\\BigSetting"));
    gRegistryValueLimit = savedLimit;
    std::string variableFile = GetProductSettingText(product.Key() + "\\UserVariables", "big");
    std::string settingFile = GetProductSettingText(product.Key(), "BigSetting");
    ASSERT_EQ(0u, variableFile.find("FILE::"));
    ASSERT_EQ(0u, settingFile.find("FILE::"));
    // Drops the 6 characters of "FILE::" to leave the bare path.
    variableFile = variableFile.substr(6);
    settingFile = settingFile.substr(6);

    EXPECT_EQ(0, DeleteOrphanOverflowFiles());
    // The value rewritten behind the store's back (an older runner, a crash): its file is orphaned.
    SetProductSettingText(product.Key() + "\\UserVariables", "big", "small");
    EXPECT_EQ(1, DeleteOrphanOverflowFiles());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(variableFile.c_str()));
    char value[1100] = "";
    // The setting still referred to must read back whole through its file after the orphan has
    // been deleted.
    ReadSettingText(value, sizeof(value), "*\\BigSetting");
    EXPECT_EQ(big, value);
    // Deleting through the store removes the value together with its file, so nothing stays behind
    // in the temp folder.
    RegistryAccess(kRegDelete, 0, nullptr, 0, "*\\BigSetting");
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(settingFile.c_str()));
}

}  // namespace
