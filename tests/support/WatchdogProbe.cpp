// A test that hangs on purpose, for the watchdog's own test (watchdog_test.sh): disabled, so it
// runs only when asked for with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(Watchdog, DISABLED_HangingTest) {
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, INFINITE);
    CloseHandle(never);
}

} // namespace
