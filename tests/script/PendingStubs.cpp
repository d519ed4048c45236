// TEMPORARY: stand-ins for routines of other subsystems that have not landed yet, so that the
// script tests link. Removed as soon as the real ones are in the library.
#include <cstring>
#include "vars/Expand.h"

char* ExpandVariables(const char* text, int, int* length) {
    static char buffer[65536];
    strncpy(buffer, text ? text : "", sizeof(buffer) - 1);
    if (length) *length = (int)strlen(buffer);
    return buffer;
}
