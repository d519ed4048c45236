// TEMPORARY: stand-ins for routines of other subsystems that have not landed yet, so that the
// script tests link. Removed as soon as the real ones are in the library.
#include <windows.h>
#include <cstring>
#include "startup/SettingsStore.h"
#include "vars/Expand.h"

char* ExpandVariables(const char* text, int, int* length) {
    static char buffer[65536];
    strncpy(buffer, text ? text : "", sizeof(buffer) - 1);
    if (length) *length = (int)strlen(buffer);
    return buffer;
}
DWORD ReadRegistryDword(HKEY, const char*, const char*) { return 0; }
int WriteRegistryDword(HKEY, const char*, const char*, DWORD) { return 0; }
