// Database (ODBC) actions of category 12: "Execute SQL Query", "Get Columns", "Get Tables",
// "Get Data Sources" and "Open Data Administrator", reached through RunDataAction.
#pragma once

// Returns 1 (success), 0 (failure, reason in StepErrorText) or -1 (stop the run).
int RunDatabaseAction(int slot, int step);
