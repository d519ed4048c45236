// Registration of the spreadsheet stand-in (excel_standin.exe) as the local server of
// "Excel.Application" in the test prefix.
#pragma once
#include <windows.h>

// {6C1D52E4-8A7B-4F0E-9B3D-2E5A7C9F1B08}
constexpr CLSID kExcelStandInClsid = {0x6c1d52e4, 0x8a7b, 0x4f0e, {0x9b, 0x3d, 0x2e, 0x5a, 0x7c, 0x9f, 0x1b, 0x08}};

// Registers `exePath` (null: the calling program) as the server; true on success.
bool RegisterExcelStandIn(const char* exePath);
bool UnregisterExcelStandIn();
