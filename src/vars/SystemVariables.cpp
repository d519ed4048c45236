// TEMPORARY: the system variable table is not in this build yet. The expansion already calls
// this pass at its place in the order; until the table lands the text is left unchanged.
#include "vars/SystemVariables.h"

int ExpandSystemVariables(char** buffer, int slot, int step) { return 0; }
