// The typing engine in process: the key-name table and its aliases, characters through the
// keyboard layout and the Alt-code fallback, and texts typed into an edit box of this process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "platform/Clipboard.h"
#include "desktop/Typing.h"
#include "run/Dispatch.h"
#include "run/RunState.h"

namespace {

TEST(KeyNames, EveryRowOfTheTableIsFoundByItsOwnName) {
    ASSERT_EQ(84, kKeyNameCount);
    for (const KeyName& k : KeyNameTable) {
        if (k.code == 3) continue;  // "{Delay=1000}" is read as a delay before the lookup
        // Both spellings of case give the row's key (or an earlier row with the same name start).
        std::string lower = k.name;
        for (char& c : lower) c = (char)tolower((unsigned char)c);
        for (const std::string& name : {std::string(k.name), lower}) {
            KeyToken t = NextKeyToken((name + "x").c_str());
            EXPECT_EQ(k.code, t.code) << name;
            EXPECT_EQ(k.press, t.press) << name;
            EXPECT_EQ((int)strlen(k.name), t.length) << name;
            EXPECT_FALSE(t.shift || t.altCode) << name;
        }
    }
}

TEST(KeyNames, CodesPressKindsAndAliases) {
    struct Case {
        const char* text;
        int code;
        KeyPress press;
        int length;
    } cases[] = {
        {"{ControlDown}", VK_CONTROL, kPressDownOnly, 13}, {"{ControlUp}", VK_CONTROL, kPressUpOnly, 11},
        {"{WinKeyDown}r", VK_LWIN, kPressDownOnly, 12},   {"{WinKeyUp}", VK_LWIN, kPressUpOnly, 10},
        {"{WinKey}", VK_LWIN, kPressDownUp, 8},           {"{F1}", VK_F1, kPressDownUp, 4},
        {"{F16}", VK_F16, kPressDownUp, 5},               {"{Num.}", VK_DECIMAL, kPressDownUp, 6},
        {"{Num-}", VK_SUBTRACT, kPressDownUp, 6},         {"{MediaPause}", VK_MEDIA_PLAY_PAUSE, kPressDownUp, 12},
        {"{BrowserHome}", VK_BROWSER_HOME, kPressDownUp, 13}, {"{xbutton2}", VK_XBUTTON2, kPressDownUp, 10},
        // Aliases count with their own length.
        {"{ctrl}s", VK_CONTROL, kPressDownOnly, 6},      {"{Control}", VK_CONTROL, kPressDownOnly, 9},
        {"{Ctl}", VK_CONTROL, kPressDownOnly, 5},         {"{CTRLUP}", VK_CONTROL, kPressUpOnly, 8},
        {"{Shift}", VK_SHIFT, kPressDownOnly, 7},         {"{Alt}", VK_MENU, kPressDownOnly, 5},
        {"{newline}", VK_RETURN, kPressDownUp, 9},        {"{return}", VK_RETURN, kPressDownUp, 8},
        {"{n}", VK_RETURN, kPressDownUp, 3},              {"{\n}", VK_RETURN, kPressDownUp, 3},
        {"{\r}", VK_RETURN, kPressDownUp, 3},              {"{t}", VK_TAB, kPressDownUp, 3},
        {"{\t}", VK_TAB, kPressDownUp, 3},                 {"{esc}", VK_ESCAPE, kPressDownUp, 5},
        {"{Page Up}", VK_PRIOR, kPressDownUp, 9},         {"{Pg Dn}", VK_NEXT, kPressDownUp, 7},
        {"{PgUp}", VK_PRIOR, kPressDownUp, 6},            {"{Del}", VK_DELETE, kPressDownUp, 5},
        {"{Ins}", VK_INSERT, kPressDownUp, 5},            {"{PrtScrn}", VK_SNAPSHOT, kPressDownUp, 9},
        {"{Caps}", VK_CAPITAL, kPressDownUp, 6},          {"{Volume_Down}", VK_VOLUME_DOWN, kPressDownUp, 13},
        {"{Volume Up}", VK_VOLUME_UP, kPressDownUp, 11},
    };
    for (const Case& c : cases) {
        KeyToken t = NextKeyToken(c.text);
        EXPECT_EQ(c.code, t.code) << c.text;
        EXPECT_EQ(c.press, t.press) << c.text;
        EXPECT_EQ(c.length, t.length) << c.text;
    }
}

TEST(KeyNames, DelaysUnknownNamesAndCharacters) {
    KeyToken t = NextKeyToken("{Delay=500}x");
    EXPECT_EQ(500, t.delayMs);
    EXPECT_EQ(11, t.length);
    EXPECT_EQ(0, t.code);
    t = NextKeyToken("{delay=");  // to the end of the text, no wait
    EXPECT_EQ(0, t.delayMs);
    EXPECT_EQ(7, t.length);
    t = NextKeyToken("{Delay= 2s}");  // the first run of digits
    EXPECT_EQ(2, t.delayMs);

    // A "{" that begins no name is an ordinary character.
    t = NextKeyToken("{Bogus}");
    EXPECT_EQ(1, t.length);
    EXPECT_FALSE(t.altCode);
    EXPECT_EQ(VkKeyScanA('{') & 0xFF, t.code);

    t = NextKeyToken("a");
    EXPECT_EQ('A', t.code);
    EXPECT_FALSE(t.shift);
    t = NextKeyToken("A");
    EXPECT_EQ('A', t.code);
    EXPECT_TRUE(t.shift);
    t = NextKeyToken("!");
    EXPECT_EQ('1', t.code);
    EXPECT_TRUE(t.shift);
    t = NextKeyToken("\n");  // a line feed is the Enter key
    EXPECT_EQ(VK_RETURN, t.code);
    EXPECT_FALSE(t.shift);

    // Outside the layout: Alt + the ANSI code, or nothing for the characters without a code.
    t = NextKeyToken("\xE9");
    EXPECT_TRUE(t.altCode);
    EXPECT_EQ(233, t.code);
    for (unsigned char none : {129, 141, 143, 144, 157, 160, 168, 173}) {
        char text[2] = {(char)none, 0};
        t = NextKeyToken(text);
        EXPECT_EQ(0, t.code) << (int)none;
        EXPECT_EQ(1, t.length);
    }
    EXPECT_EQ(0, AltCodeFor(127));
    EXPECT_EQ(0, AltCodeFor('a'));
    EXPECT_EQ('#', AltCodeFor('#'));
    EXPECT_EQ(255, AltCodeFor(255));

    EXPECT_EQ(VK_RETURN, FirstKeyCode("{Enter}"));
    EXPECT_EQ(VK_CONTROL, FirstKeyCode("{Ctrl}"));
    EXPECT_EQ(VK_VOLUME_MUTE, FirstKeyCode("{VolumeMute}"));
    EXPECT_EQ('Q', FirstKeyCode("q"));
    EXPECT_EQ(0, FirstKeyCode(""));
    EXPECT_EQ(0, FirstKeyCode("\xE9"));
}

// A window of this process with a multiline edit that has the keyboard focus.
class EditWindow {
public:
    EditWindow() {
        frame_ = CreateWindowExA(0, "STATIC", "typing test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400, 300,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        edit_ = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN, 0, 0, 380, 250,
                                frame_, nullptr, GetModuleHandleA(nullptr), nullptr);
        SetForegroundWindow(frame_);
        SetFocus(edit_);
        Pump(100);
    }
    ~EditWindow() { DestroyWindow(frame_); }
    void Pump(DWORD ms) {
        DWORD start = GetTickCount();
        do {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            Sleep(5);
        } while (GetTickCount() - start < ms);
    }
    // Pumps until the text stops changing for a moment.
    std::string Text() {
        std::string last = "\x01";
        for (int i = 0; i < 100; i++) {
            Pump(60);
            char text[4096] = "";
            GetWindowTextA(edit_, text, sizeof text);
            if (last == text) return last;
            last = text;
        }
        return last;
    }
    void Clear() { SetWindowTextA(edit_, ""); }
    HWND edit_ = nullptr, frame_ = nullptr;
};

class TypingInto : public ::testing::Test {
protected:
    void SetUp() override { gRun.perRun = PerRunState(); }
    void TearDown() override {
        // Nothing may stay pressed for the next test.
        if (gRun.perRun.heldModifiers) TypeKeys("{ControlUp}{ShiftUp}{AltUp}", false, 0);
    }
};

TEST_F(TypingInto, TextsArriveAsWritten) {
    EditWindow w;
    struct Case {
        const char* typed;
        const char* wanted;
    } cases[] = {
        {"Hello World 0123456789", "Hello World 0123456789"},
        {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
        {"one\ntwo{Enter}three", "one\r\ntwo\r\nthree"},
        {"ab{Left}{Left}X{End}Y", "XabY"},
        {"abc{Backspace}{Home}{Delete}", "b"},
        {"{Tab}x{Space}y", "\tx y"},
        {"{ShiftDown}abc{ShiftUp}d", "ABCd"},
        {"{Bogus}", "{Bogus}"},
        {"x{Delay=200}y", "xy"},
    };
    for (const Case& c : cases) {
        w.Clear();
        w.Pump(50);
        TypeKeys(c.typed, false, 0);
        EXPECT_EQ(c.wanted, w.Text()) << c.typed;
        EXPECT_EQ(0, gRun.perRun.heldModifiers) << c.typed;
    }
    // SendKey mode types the same characters.
    w.Clear();
    w.Pump(50);
    TypeKeys("Mixed Case 42!{Enter}z", true, 0);
    EXPECT_EQ("Mixed Case 42!\r\nz", w.Text());
}

TEST_F(TypingInto, HeldControlSelectsAndOverridesShift) {
    EditWindow w;
    TypeKeys("abc{Enter}def", false, 0);
    // Control+Home goes to the start of the text; the held key stays down across calls.
    TypeKeys("{ctrl}{Home}", false, 0);
    EXPECT_EQ(kHeldControl, gRun.perRun.heldModifiers);
    EXPECT_NE(0, GetAsyncKeyState(VK_CONTROL) & 0x8000);
    TypeKeys("{ctrlup}Z", false, 0);
    EXPECT_EQ(0, gRun.perRun.heldModifiers);
    EXPECT_EQ("Zabc\r\ndef", w.Text());
    w.Clear();
    w.Pump(50);
    // In SendKey mode "{ControlDown}" presses and releases at once: nothing stays held.
    TypeKeys("{ControlDown}q", true, 0);
    EXPECT_EQ(0, gRun.perRun.heldModifiers);
    EXPECT_EQ(0, GetAsyncKeyState(VK_CONTROL) & 0x8000);
    EXPECT_EQ("q", w.Text());
}

TEST_F(TypingInto, DelayFollowsEveryToken) {
    EditWindow w;
    DWORD start = GetTickCount();
    TypeKeys("abcd", false, 100);
    DWORD elapsed = GetTickCount() - start;
    EXPECT_GE(elapsed, 390u);
    EXPECT_EQ("abcd", w.Text());
    start = GetTickCount();
    TypeKeys("{Delay=300}e", false, 0);
    EXPECT_GE(GetTickCount() - start, 290u);
    EXPECT_EQ("abcde", w.Text());
}

}  // namespace

namespace {

TEST_F(TypingInto, CharactersOutsideTheLayoutByAltCode) {
    EditWindow w;
    // Parentheses are outside the layout of this display's keymap, the accented letters outside
    // every US layout; the non-breaking space has no code and is skipped.
    TypeKeys("caf\xE9 (\xFC)\xA0x", false, 0);
    EXPECT_EQ("caf\xE9 (\xFC)x", w.Text());
    w.Clear();
    w.Pump(50);
    TypeKeys("\xE9(", true, 0);
    EXPECT_EQ("\xE9(", w.Text());
}

}  // namespace

namespace {

// The category handler on slot 0, with an edit window of this process holding the focus.
class KeyboardSteps : public TypingInto {
protected:
    KeyboardSteps() : fixture_("keyboard", 1) {}
    int Run(const char* action, const char* text, const char* options = "", const char* value1 = "") {
        FillSlot({TestStep{action, 4, text, 0, options, value1}});
        gRun.currentSlot = 0;
        gRun.currentStep = 0;
        StepErrorText[0] = 0;
        return RunKeyboardAction(0, 0);
    }
    EngineFixture fixture_;
};

TEST_F(KeyboardSteps, TypeExpandsJoinsLineBreaksAndWaits) {
    EditWindow w;
    // "{Enter}" is expanded to a line feed first; a CR LF is one Enter.
    EXPECT_EQ(1, Run("Type", "a{Enter}b\r\nc"));
    EXPECT_EQ("a\r\nb\r\nc", w.Text());
    w.Clear();
    w.Pump(50);
    EXPECT_EQ(1, Run("Type", "{Enter}x", "No Variable Expansion"));
    EXPECT_EQ("\r\nx", w.Text());
    w.Clear();
    w.Pump(50);
    DWORD start = GetTickCount();
    EXPECT_EQ(1, Run("Type", "xyz", "", "150"));
    EXPECT_GE(GetTickCount() - start, 440u);
    EXPECT_EQ("xyz", w.Text());
    w.Clear();
    w.Pump(50);
    start = GetTickCount();
    EXPECT_EQ(1, Run("Type", "q", "", "-500"));  // a negative delay is none
    EXPECT_LT(GetTickCount() - start, 400u);
    EXPECT_EQ("q", w.Text());
}

TEST_F(KeyboardSteps, BlockInputReportsWhatTheSystemDid) {
    // Where the system refuses (Wine has no input blocking) the step fails with the reason;
    // where it blocks, the step succeeds and Unblock Input lets input through again.
    int blocked = Run("Block Input", "");
    if (blocked) {
        EXPECT_EQ(1, Run("Unblock Input", ""));
    } else {
        EXPECT_NE(nullptr, strstr(StepErrorText, "Input was not blocked: ")) << StepErrorText;
        EXPECT_GT(strlen(StepErrorText), strlen("Input was not blocked: "));
    }
}

}  // namespace
