// The DLL call engine in process: arguments of the tests' own DLL arriving in their places in
// both conventions, the argument forms, write-back into user variables, functions of the system
// DLLs with their fixed treatments, the failure value and its messages, faults inside called
// functions, and the "Call DLL Function" and "Windows API" steps.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../engine/EngineTestSupport.h"
#include "TestSupport.h"
#include "run/RunState.h"
#include "system/DllCall.h"
#include "system/GuardedCall.h"
#include "text/TextToolkit.h"
#include "run/Dispatch.h"
#include "vars/UserVariables.h"

namespace {

// Calls the probe DLL and functions of the system DLLs through CallDllFunction and compares the
// return value, the user variables and StepErrorText with what the call should leave behind. Call
// runs an expression on the probe DLL through the engine, while LastProbe fetches the DLL's record
// directly, without the engine. Further tests go one level down to GuardedCall, or one level up to
// whole steps placed in slot 0. User variables and the DLL's record are shared state, so a check
// has to come before the next call that overwrites them.
std::string TestDll() { return BinDir() + "\\zvkcalls.dll"; }

// "<missing>" tells a variable that does not exist from one that exists and is empty.
std::string Variable(const char* name) {
    char value[8192] = "";
    return ReadUserVariable(name, value, sizeof(value)) ? value : "<missing>";
}

// Clears the error text and the current slot and step before each test, so a message found
// afterwards comes from that test.
class DllCall : public ::testing::Test {
protected:
    DllCall() : fixture_("dllcall", 1) {}
    void SetUp() override {
        StepErrorText[0] = 0;
        gRun.currentSlot = 0;
        gRun.currentStep = 0;
        // The tests' own reference keeps the DLL (and what it recorded) loaded between calls.
        module_ = LoadLibraryA(TestDll().c_str());
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, which
        // is why TearDown checks module_ for null.
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        if (module_) FreeLibrary(module_);
        ClearSlot();
    }
    // Looks the function up through the test's own module handle. A DLL is loaded once per
    // process, so this reads the same buffer that the engine's call filled.
    std::string LastProbe() {
        using Function = int(__stdcall*)(char*);
        // As large as the DLL's own record, so any description fits.
        static char out[16384];
        reinterpret_cast<Function>(GetProcAddress(module_, "LastProbe"))(out);
        return out;
    }
    // Passes true as the last argument, which turns on write-back into user variables. Tests that
    // need it off, or another DLL, call CallDllFunction themselves.
    static int Call(const std::string& expression, bool cdeclConvention = false) {
        return CallDllFunction(TestDll().c_str(), expression.c_str(), cdeclConvention, true);
    }
    EngineFixture fixture_;
    HMODULE module_ = nullptr;
};

TEST_F(DllCall, EveryArgumentArrivesInItsPlaceInBothConventions) {
    for (int cdeclConvention = 0; cdeclConvention < 2; cdeclConvention++) {
        // The function names are built from n, and the DLL exports probes for 0 to 12 arguments. A
        // larger kDllArgumentSlots needs more probes there.
        for (int n = 0; n <= kDllArgumentSlots; n++) {
            // Odd places numbers, even places texts.
            std::string call = std::string(cdeclConvention ? "CProbe" : "Probe") + std::to_string(n) + "(";
            std::string expected;
            // Mirrors the sum made in the DLL. For n = 3 the call is Probe3(3, "s2", 9), the sum
            // 3000 + 1*3 + 3*9 = 3030 and the description "n3,ts2,n9".
            int sum = n * 1000;
            std::vector<std::string> parameters;
            for (int i = 1; i <= n; i++) {
                if (i > 1) call += ", ", expected += ",";
                if (i % 2) {
                    call += std::to_string(i * 3);
                    expected += "n" + std::to_string(i * 3);
                    // The argument is i * 3 and its weight is i, hence i * i * 3. Texts add
                    // nothing to the sum.
                    sum += i * i * 3;
                    parameters.push_back(std::to_string(i * 3));
                } else {
                    call += "\"s" + std::to_string(i) + "\"";
                    expected += "ts" + std::to_string(i);
                    // The parameter variables are filled after the call, so they carry the
                    // "@<place>" that the DLL appended, while its description was taken before
                    // that.
                    parameters.push_back("s" + std::to_string(i) + "@" + std::to_string(i));
                }
            }
            call += ")";
            EXPECT_EQ(Call(call, cdeclConvention != 0), sum) << call;
            EXPECT_EQ(LastProbe(), expected) << call;
            // Goes through all slots, not just the first n: those beyond n must be empty, so
            // values of an earlier, longer call may not linger. CProbe0, for instance, runs right
            // after Probe12 and has to clear everything.
            for (int i = 1; i <= kDllArgumentSlots; i++) {
                std::string name = "parameter" + std::to_string(i);
                EXPECT_EQ(Variable(name.c_str()), i <= n ? parameters[i - 1] : "") << call << " " << name;
            }
        }
    }
}

TEST_F(DllCall, ArgumentForms) {
    struct Case {
        const char* call;
        const char* arrived;
    };
    // The probes show what each spelling turns into. Unquoted 2*3 is calculated to 6 but stays
    // text in quotes; VOID and empty places are dropped, so the 7 moves to place 1; 1.9 is cut to
    // 1; single quotes protect double quotes and commas; a leading "%r =" is not part of the call.
    const Case cases[] = {
        {"Probe3(2*3, \"2*3\", -5)", "n6,t2*3,n-5"},
        {"Probe1(VOID, 7)", "n7"},
        {"Probe1( , 7, )", "n7"},
        {"Probe1(NULL)", "n0"},  // a null pointer, not the address of a text
        {"Probe2('a, \"b\"' , \"x,y\" );", "ta, \"b\",tx,y"},
        {"Probe1(hello world  )", "thello world"},
        {"Probe1(4294967295)", "n-1"},  // unsigned 32-bit constants such as HWND_TOPMOST
        {"Probe2(1.9, +5)", "n1,n5"},
        {"Probe1((2+3)*2)", "n10"},
        {"Probe0()", ""},
        {"%r = Probe1(3)", "n3"},
        {"Probe1(\"unclosed)", "tunclosed"},
        {"  Probe2 ( 1 , 2 )  ", "n1,n2"},
    };
    for (const Case& c : cases) {
        // Only the failure value is ruled out here, since the sums differ from row to row. The
        // description is the real check.
        EXPECT_NE(Call(c.call), kDllCallFailed) << c.call << ": " << StepErrorText;
        EXPECT_EQ(LastProbe(), c.arrived) << c.call;
    }
    Call("Probe1(NULL)");
    EXPECT_EQ(Variable("parameter1"), "0");
}

TEST_F(DllCall, OutputVariablesReceiveWhatTheFunctionWrote) {
    // Both must start out undefined, because the buffer of a variable without a value begins with
    // its own name, which the check on "%fresh@1" relies on.
    DeleteUserVariable("num");
    DeleteUserVariable("fresh");
    // A buffer that begins with a byte below 32 holds a number; any other buffer a text.
    EXPECT_EQ(Call("WriteNumber(%num, 7)"), 1);
    // The bytes of 7 are 07 00 00 00, and 7 is below 32, so the buffer is read as a number.
    EXPECT_EQ(Variable("num"), "7");
    EXPECT_EQ(Variable("parameter1"), "7");
    EXPECT_EQ(Variable("parameter2"), "7");
    // In memory this is 00 00 01 00. The leading zero byte must lead to a number and not to an
    // empty text.
    EXPECT_EQ(Call("WriteNumber(%num, 65536)"), 1);
    EXPECT_EQ(Variable("num"), "65536");
    // 16961 is 0x4241, stored as 41 42 00 00. The first byte is 65, not below 32, so the same four
    // bytes count as a terminated text.
    EXPECT_EQ(Call("WriteNumber(%num, 16961)"), 1);  // "AB"
    EXPECT_EQ(Variable("num"), "AB");
    // 2000 without any weighted part shows that both arguments arrived as texts. The name with a
    // hyphen is passed as written, but no variable is created for it.
    EXPECT_EQ(Call("Probe2(%fresh, %bad-name)"), 2000);
    EXPECT_EQ(Variable("fresh"), "%fresh@1");
    EXPECT_EQ(Variable("bad-name"), "<missing>");
    // Without write-back nothing is written.
    EXPECT_EQ(CallDllFunction(TestDll().c_str(), "WriteNumber(%num, 5)", false, false), 1);
    EXPECT_EQ(Variable("num"), "AB");
}

// A null DLL name makes the engine search the system DLLs. Names may be given without their
// suffix: GetWindowsDirectory is exported only as GetWindowsDirectoryA and GetWindowsDirectoryW.
// Figures that depend on the machine are compared with a direct call of the same function.
TEST_F(DllCall, SystemFunctionsAndTheirFixedTreatments) {
    EXPECT_EQ(CallDllFunction(nullptr, "lstrlen(\"abcd\")", false, true), 4);

    char windows[MAX_PATH];
    UINT length = GetWindowsDirectoryA(windows, sizeof(windows));
    EXPECT_EQ(CallDllFunction(nullptr, "GetWindowsDirectory(%windir, 260)", false, true), (int)length);
    EXPECT_EQ(Variable("windir"), windows);

    // The POINT comes back as "x,y". The pointer is read twice, once by the engine and once here,
    // so the check needs it to rest in between.
    EXPECT_NE(CallDllFunction(nullptr, "GetCursorPos(%pos)", false, true), 0);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(Variable("pos"), std::to_string(p.x) + "," + std::to_string(p.y));

    // 148 is the size of OSVERSIONINFOA, 5 * 4 + 128 bytes. It is the structure's first field and
    // has to be filled in before the call, or GetVersionEx refuses. rfind with position 0 only
    // tests the beginning of the text.
    EXPECT_NE(CallDllFunction(nullptr, "GetVersionEx(%ver)", false, true), 0);
    EXPECT_EQ(Variable("ver").rfind("148,", 0), 0u) << Variable("ver");

    // The directives adapt to the arguments: %s prints the number 12 and %c the text "Z", where
    // the plain function would take 12 as an address. 22 is the length of the finished text.
    EXPECT_EQ(CallDllFunction(nullptr, "wsprintfA(%out, \"%s-%d-%05d-%x-%s|%c|%%\", \"abc\", 42, 7, 255, 12, \"Z\")",
                              false, true),
              22);
    EXPECT_EQ(Variable("out"), "abc-42-00007-ff-12|Z|%");

    // "ExA": user32 has no CreateWindow or CreateWindowA, only CreateWindowExA.
    int window = CallDllFunction(nullptr, "CreateWindow(0, \"STATIC\", \"zvk static\", 2147483648, 0, 0, 10, 10, 0, 0, 0)",
                                 false, true);
    // The calls below need the handle, so the test stops here if there is none.
    ASSERT_NE(window, 0);
    ASSERT_NE(window, kDllCallFailed);
    // Window handles have only 32 significant bits, also in 64-bit processes, so one survives the
    // trip through int.
    EXPECT_TRUE(IsWindow((HWND)(INT_PTR)window));
    EXPECT_EQ(CallDllFunction(nullptr, ("GetWindowText(" + std::to_string(window) + ", %title, 100)").c_str(), false,
                              true),
              10);
    EXPECT_EQ(Variable("title"), "zvk static");
    EXPECT_NE(CallDllFunction(nullptr, ("GetWindowRect(" + std::to_string(window) + ", %rect)").c_str(), false, true),
              0);
    // Exact, because 2147483648 is WS_POPUP: such a window has no caption or frame and keeps the
    // position 0,0 and the size 10 by 10 it was created with.
    EXPECT_EQ(Variable("rect"), "0,0,10,10");
    EXPECT_EQ(CallDllFunction(nullptr, ("DestroyWindow(" + std::to_string(window) + ")").c_str(), false, true), 1);
    EXPECT_FALSE(IsWindow((HWND)(INT_PTR)window));
    // FindWindowA: a class of "0" is no class.
    EXPECT_EQ(CallDllFunction(nullptr, "FindWindow(0, \"zvk no such window\")", false, true), 0);

    // Files: create, write, read back (cut at the count read) and delete.
    std::string file = MakeTempDir("dllcallfile") + "\\data.txt";
    int handle = CallDllFunction(nullptr, ("CreateFile(\"" + file + "\", 1073741824, 0, 0, 2, 128, 0)").c_str(), false,
                                 true);
    // CreateFile reports failure as INVALID_HANDLE_VALUE, which is -1 and not 0.
    ASSERT_NE(handle, -1);
    EXPECT_EQ(CallDllFunction(nullptr, ("WriteFile(" + std::to_string(handle) + ", \"hello file\", 10, %written)").c_str(),
                              false, true),
              1);
    EXPECT_EQ(Variable("written"), "10");
    // The file was opened with share mode 0, so it cannot be opened again for reading until this
    // handle is closed.
    CallDllFunction(nullptr, ("CloseHandle(" + std::to_string(handle) + ")").c_str(), false, true);
    handle = CallDllFunction(nullptr, ("CreateFile(\"" + file + "\", 2147483648, 0, 0, 3, 128, 0)").c_str(), false,
                             true);
    ASSERT_NE(handle, -1);
    // Asks for 5 of the 10 bytes. ReadFile puts no terminator behind them, so the text has to end
    // at the count it reports.
    EXPECT_EQ(CallDllFunction(nullptr, ("ReadFile(" + std::to_string(handle) + ", %data, 5, %read)").c_str(), false,
                              true),
              1);
    EXPECT_EQ(Variable("data"), "hello");
    // DeleteFile would fail while this handle, opened without sharing, is still open.
    CallDllFunction(nullptr, ("CloseHandle(" + std::to_string(handle) + ")").c_str(), false, true);
    EXPECT_EQ(CallDllFunction(nullptr, ("DeleteFile(\"" + file + "\")").c_str(), false, true), 1);
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(DllCall, CallsThatCannotBeMadeGiveTheFailureValue) {
    struct Case {
        const char* dll;
        const char* call;
        const char* error;
    };
    // One row for each way to fail before any call is made: an unknown function, a missing DLL, an
    // empty function name, an empty expression and one argument more than the engine takes.
    const Case cases[] = {
        {nullptr, "NoSuchFunction(1)", "The function call \"NoSuchFunction\" could not be located"},
        {"C:\\nowhere\\missing.dll", "Probe1(1)", "The function call \"Probe1\" could not be located"},
        {"", "(1)", "The function call \"\" could not be located"},
        {"", "", "No function call was given"},
        {"zvkcalls.dll", "Probe12(1,2,3,4,5,6,7,8,9,10,11,12,13)", "Parameter count incorrect (13)"},
    };
    // A marker value. Since no call takes place, the parameter variables must not be written
    // either.
    WriteUserVariable("parameter1", "untouched");
    for (const Case& c : cases) {
        StepErrorText[0] = 0;
        // The path of the tests' DLL is known only at run time, so the table holds its bare name
        // and it is swapped here. A null entry is still passed on as null.
        std::string dll = c.dll && !strcmp(c.dll, "zvkcalls.dll") ? TestDll() : c.dll ? c.dll : "";
        EXPECT_EQ(CallDllFunction(c.dll ? dll.c_str() : nullptr, c.call, false, true), kDllCallFailed) << c.call;
        EXPECT_STREQ(StepErrorText, c.error) << c.call;
    }
    EXPECT_EQ(Variable("parameter1"), "untouched");
    // A DLL that is missing still leaves the system DLLs to search.
    EXPECT_NE(CallDllFunction("C:\\nowhere\\missing.dll", "GetTickCount()", false, true), kDllCallFailed);
}

TEST_F(DllCall, FaultsInsideTheFunctionFailTheCallAndTheProcessGoesOn) {
    struct Case {
        const char* dll;
        const char* call;
        const char* error;
    };
    // Has to outlive the table, whose rows point into its text.
    std::string dll = TestDll();
    // The faults arise in the tests' DLL and, with 5 as a buffer address, inside a system
    // function. The last row follows the stack overflow and so shows that a later fault is still
    // caught.
    const Case cases[] = {
        {dll.c_str(), "Fault(0)", "crashed: access violation (exception 0xC0000005"},
        {dll.c_str(), "Divide(7, 0)", "crashed: division by zero (exception 0xC0000094"},
        {nullptr, "GetWindowsDirectoryA(5, 260)", "crashed: access violation"},
        {dll.c_str(), "Recurse(0)", "crashed: stack overflow (exception 0xC00000FD"},
        {dll.c_str(), "Fault(16)", "crashed: access violation"},
    };
    for (const Case& c : cases) {
        StepErrorText[0] = 0;
        EXPECT_EQ(CallDllFunction(c.dll, c.call, false, true), kDllCallFailed) << c.call;
        // Only a fragment is compared, as the full message goes on after the exception code.
        EXPECT_NE(strstr(StepErrorText, c.error), nullptr) << c.call << ": " << StepErrorText;
        // The next call works as before.
        EXPECT_EQ(Call("Probe2(40, \"after\")"), 2040);
        EXPECT_EQ(LastProbe(), "n40,tafter");
    }
    EXPECT_EQ(Call("Divide(7, 2)"), 3);
}

TEST_F(DllCall, GuardedCallsReturnValueLastErrorAndAnUnmovedStack) {
    FARPROC probe = GetProcAddress(module_, "Probe3");
    FARPROC cprobe = GetProcAddress(module_, "CProbe3");
    // Weighted by place these give 1 + 4 + 9, plus 1000 for each of the three, so 3014.
    const INT_PTR args[3] = {1, 2, 3};
    for (int cdeclConvention = 0; cdeclConvention < 2; cdeclConvention++) {
        GuardedCallResult result;
        ASSERT_EQ(GuardedCall(cdeclConvention ? cprobe : probe, args, 3, cdeclConvention != 0, &result), 1);
        // A stack shift of 0 means that exactly as much was removed as had been pushed, whichever
        // side did it.
        EXPECT_EQ(result.value, 3000 + 1 + 4 + 9);
        EXPECT_EQ(result.stackShift, 0);
        EXPECT_EQ(result.faultCode, 0u);
    }
    // The last-error code is the one the function left.
    const INT_PTR code[1] = {1234};
    GuardedCallResult result;
    ASSERT_EQ(GuardedCall(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetLastError"), code, 1, false, &result),
              1);
    EXPECT_EQ(result.lastError, 1234u);
    // Out of range or missing: no call.
    EXPECT_EQ(GuardedCall(probe, args, 13, false, &result), 0);
    EXPECT_EQ(GuardedCall(nullptr, args, 0, false, &result), 0);
    // A refused call and a fault both return 0; the fault code tells them apart, being 0 when
    // nothing ran.
    EXPECT_EQ(result.faultCode, 0u);
    // A fault reports its code and address.
    const INT_PTR zero[1] = {0};
    ASSERT_EQ(GuardedCall(GetProcAddress(module_, "Fault"), zero, 1, false, &result), 0);
    EXPECT_EQ(result.faultCode, (DWORD)EXCEPTION_ACCESS_VIOLATION);
    EXPECT_NE(result.faultAddress, nullptr);
}

// The parts of a step that differ between the tests. value1 names the DLL and options the
// convention; both may be left out.
struct StepFields {
    const char* action;
    int category;
    const char* text;
    const char* value1 = "";
    const char* options = "";
};

// Puts one step into slot 0, sends its result to the variable outputName and runs it. Category 2
// goes to CallDllStep, anything else to RunMiscAction. The script path lies in BinDir, where the
// tests' DLL is, so a bare DLL name can be found next to the script.
int RunCallStep(const StepFields& f, const char* outputName) {
    FillSlot({TestStep{f.action, f.category, f.text, 0, f.options, f.value1}}, (BinDir() + "\\script.xml").c_str());
    Step& s = gSlots[0].steps[0];
    CopyText(s.output, sizeof(s.output), "Variable");
    CopyText(s.output_option, sizeof(s.output_option), outputName);
    return f.category == 2 ? CallDllStep(0, 0) : RunMiscAction(0, 0);
}

// A function of the Windows convention called with one argument too few removes more from the
// stack than was pushed. The caller keeps its own frame: the call returns, the shift is measured
// and later calls are unharmed. (32-bit only; the smoke run executes it on the i686 build.)
TEST_F(DllCall, AWrongArgumentCountLeavesTheCallerIntact) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "the 64-bit convention leaves the stack to the caller";
    FARPROC probe = GetProcAddress(module_, "Probe3");
    // Probe3 removes 12 bytes although 8 were pushed, which leaves a shift of 4, the size of one
    // INT_PTR. The value is not checked, because the third place was never given.
    const INT_PTR two[2] = {1, 2};
    GuardedCallResult result;
    // Repeated, because an uncorrected shift would add up from call to call.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(GuardedCall(probe, two, 2, false, &result), 1);
        EXPECT_EQ(result.faultCode, 0u);
        EXPECT_EQ(result.stackShift, (int)sizeof(INT_PTR));
    }
    const INT_PTR three[3] = {1, 2, 3};
    ASSERT_EQ(GuardedCall(probe, three, 3, false, &result), 1);
    EXPECT_EQ(result.value, 3000 + 1 + 4 + 9);
    EXPECT_EQ(result.stackShift, 0);
}

TEST_F(DllCall, CallDllFunctionStep) {
    DeleteUserVariable("x");
    // The DLL is found in the script's folder; "%x" stays as written and receives the text back.
    EXPECT_EQ(RunCallStep({"Call DLL Function", 2, "Probe2(4, %x)", "zvkcalls.dll"}, "res"), 2004);
    EXPECT_EQ(Variable("res"), "2004");
    EXPECT_EQ(Variable("x"), "%x@2");
    EXPECT_EQ(RunCallStep({"Call DLL Function", 2, "CProbe1(9)", "zvkcalls.dll", "cdecl"}, "res"), 1009);
    EXPECT_EQ(LastProbe(), "n9");
    // A C-convention function of the C runtime.
    EXPECT_EQ(RunCallStep({"Call DLL Function", 2, "strlen(\"hello\")", "msvcrt.dll", "cdecl"}, "res"), 5);
    EXPECT_EQ(Variable("res"), "5");
    // A result below 1 is stored as it is; the step still succeeds.
    EXPECT_EQ(RunCallStep({"Call DLL Function", 2, "WriteNumber(%n, 1)", "zvkcalls.dll"}, "res"), 1);
    // The function returns 0, but 0 is how a step reports failure, so the step answers 1 and the
    // true result is found only in the variable.
    EXPECT_EQ(RunCallStep({"Call DLL Function", 2, "Probe0()", "zvkcalls.dll"}, "res"), 1);
    EXPECT_EQ(Variable("res"), "0");
    EXPECT_EQ(RunCallStep({"Call DLL Function", 2, "Missing(1)", "zvkcalls.dll"}, "res"), 0);
    EXPECT_STREQ(StepErrorText, "The function call \"Missing\" could not be located");
    EXPECT_EQ(RunCallStep({"Call DLL Function", 2, "Fault(0)", "zvkcalls.dll"}, "res"), 0);
    EXPECT_NE(strstr(StepErrorText, "access violation"), nullptr) << StepErrorText;
}

TEST_F(DllCall, WindowsApiStep) {
    DeleteUserVariable("ticks");
    // The name before the equals sign is a second target beside the step's own output variable,
    // and both receive the same number.
    int ticks = RunCallStep({"Windows API", 16, "%ticks = GetTickCount()"}, "out");
    EXPECT_GE(ticks, 1);
    EXPECT_EQ(Variable("ticks"), Variable("out"));
    EXPECT_EQ(Variable("ticks"), std::to_string(ticks));

    // The message box is answered by a helper thread; constants are expanded with the text.
    std::string boxText;
    // MessageBox blocks the thread that runs the step until the box is closed, so the button has
    // to be pressed from another thread.
    std::thread answer([&boxText] {
        HWND box = WaitForDialog("zvk api box", 15000);
        if (!box) return;
        boxText = DialogText(box);
        PressDialogButton(box, "OK");
    });
    int button = RunCallStep({"Windows API", 16, "%b = MessageBox( 0, \"Hello from the API\", \"zvk api box\", "
                                                 "MB_OK | MB_ICONINFORMATION )"},
                             "out");
    // boxText is written by the helper thread and may be read only after this join.
    answer.join();
    // IDOK is 1, the same number that both variables must show as text.
    EXPECT_EQ(button, IDOK);
    EXPECT_NE(boxText.find("Hello from the API"), std::string::npos) << boxText;
    EXPECT_EQ(Variable("b"), "1");
    EXPECT_EQ(Variable("out"), "1");

    EXPECT_EQ(RunCallStep({"Windows API", 16, "NoSuchApi(1)"}, "out"), 0);
    EXPECT_STREQ(StepErrorText, "The function call \"NoSuchApi\" could not be located");
}

}  // namespace
