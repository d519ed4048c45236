// The database actions are not part of this build yet: each fails its step with a clear
// reason instead of pretending to succeed.
#include "data/DatabaseActions.h"

#include "engine/Dispatch.h"

int RunDatabaseAction(int slot, int step) { return FailNotAvailable(slot, step); }
