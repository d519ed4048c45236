/*
 * Writes and removes the HKEY_CLASSES_ROOT keys through which COM resolves "Excel.Application" to
 * a local server program. Registering sends one default value per key through SetDefault: the
 * program name leads to the class id, and the class id's LocalServer32 key holds the quoted path
 * of the program. Unregistering deletes both trees and also succeeds when they are already gone.
 */
#include "ExcelStandIn.h"

#include <cstdio>
#include <cstring>

namespace {

const char kClsidText[] = "{6C1D52E4-8A7B-4F0E-9B3D-2E5A7C9F1B08}";

bool SetDefault(const char* path, const char* value) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // REG_SZ data counts its terminating zero, hence the + 1: "Excel.Application" has 17
    // characters and is written as 18 bytes.
    bool ok = RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)value, (DWORD)strlen(value) + 1) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

}  // namespace

bool RegisterExcelStandIn(const char* exePath) {
    char self[MAX_PATH];
    if (!exePath) {
        GetModuleFileNameA(nullptr, self, sizeof(self));
        exePath = self;
    }
    char server[MAX_PATH + 2], clsidKey[64], serverKey[96], progIdKey[96];
    // The quotes keep a path with spaces together as one program name; the two extra bytes in
    // `server` make room for them.
    snprintf(server, sizeof(server), "\"%s\"", exePath);
    snprintf(clsidKey, sizeof(clsidKey), "CLSID\\%s", kClsidText);
    snprintf(serverKey, sizeof(serverKey), "CLSID\\%s\\LocalServer32", kClsidText);
    snprintf(progIdKey, sizeof(progIdKey), "CLSID\\%s\\ProgID", kClsidText);
    return SetDefault("Excel.Application", "Spreadsheet stand-in") && SetDefault("Excel.Application\\CLSID", kClsidText) &&
           SetDefault(clsidKey, "Spreadsheet stand-in") && SetDefault(serverKey, server) &&
           SetDefault(progIdKey, "Excel.Application");
}

bool UnregisterExcelStandIn() {
    char clsidKey[64];
    snprintf(clsidKey, sizeof(clsidKey), "CLSID\\%s", kClsidText);
    LSTATUS a = RegDeleteTreeA(HKEY_CLASSES_ROOT, "Excel.Application");
    LSTATUS b = RegDeleteTreeA(HKEY_CLASSES_ROOT, clsidKey);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "Excel.Application");
    RegDeleteKeyA(HKEY_CLASSES_ROOT, clsidKey);
    return (a == ERROR_SUCCESS || a == ERROR_FILE_NOT_FOUND) && (b == ERROR_SUCCESS || b == ERROR_FILE_NOT_FOUND);
}
