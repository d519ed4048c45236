#include <gtest/gtest.h>
#include "text/TextToolkit.h"

TEST(CopyText, CutsAtFieldSize) {
    char out[4];
    EXPECT_EQ(3u, CopyText(out, sizeof(out), "abcdef"));
    EXPECT_STREQ("abc", out);
}
