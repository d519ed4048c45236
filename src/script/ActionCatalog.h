// The action catalog (RCDATA 9001): action names with category, ActionId and flags.
#pragma once
#include <cstdint>

// Fills the outputs (first set to 0) from the catalog line of `name`. Returns 1 when the catalog
// is available, found or not; 0 when it cannot be loaded. Outputs may be null.
int LookupAction(const char* name, int32_t* category, int32_t* actionId, int32_t* gridTextColumn,
                 uint8_t* savesOutput, uint8_t* canFail);
// Releases the catalog (main window tear-down); the next lookup loads it again.
void FreeActionCatalog();
// The catalog text as a ResizeBuffer block (the catalog takes it over), or null when it cannot
// be loaded (ActionCatalogLoad.cpp).
char* LoadActionCatalogText();
