// Calls of exported DLL functions and Windows API functions written as call expressions, such
// as MessageBox( 0, "message", "title", 64 ).
#pragma once

// The value CallDllFunction gives when the call could not be made (reason in StepErrorText).
constexpr int kDllCallFailed = 111111990;
constexpr int kDllArgumentSlots = 12;

// The DLLs searched, in this order, for a function of no DLL (or not found in its own).
extern const char* const SystemDllList[];
extern const int kSystemDllCount;

// Parses `expression`, finds the function (in `dllName` first when given, nullptr or "" for
// none; the ANSI suffixes "A" and "ExA" are tried too), calls it with the C convention when
// `cdeclConvention` is set (else the standard Windows convention) and returns its 32-bit return
// value. With `writeBack`, texts the function wrote into "%name" arguments go to those user
// variables, and every slot's text to the user variables parameter1..parameter12.
int CallDllFunction(const char* dllName, const char* expression, bool cdeclConvention, bool writeBack);

// "Call DLL Function" (category 2): value1 the DLL, text the call, option "cdecl". Runs on the
// main window's thread (forwarded there from the run thread). Returns 1.. or 0.
int CallDllStep(int slot, int step);
// "Windows API" (category 16): text the call, "%result = Function(...)" names a result variable.
int WindowsApiStep(int slot, int step);
