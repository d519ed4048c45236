// Decoding of recording text into journal events.
#include <gtest/gtest.h>

#include "desktop/Playback.h"

TEST(DecodeRecording, FourDigitRunsPerEvent) {
    RecordedEvent e[8] = {};
    // Any non-digits separate the runs; text before the first "[" is ignored.
    ASSERT_EQ(3, DecodeRecording("x9 [512 300 400 1000][513,0;0 t1100]  [514 0 0 1150]", e, 8));
    EXPECT_EQ(512u, e[0].message);
    EXPECT_EQ(300u, e[0].paramH);  // y
    EXPECT_EQ(400u, e[0].paramL);  // x
    EXPECT_EQ(1000u, e[0].time);
    EXPECT_EQ(513u, e[1].message);
    EXPECT_EQ(1100u, e[1].time);
    EXPECT_EQ(1150u, e[2].time);
    // The buffer limit stops decoding; an event with fewer than four numbers ends the list, as
    // does a zero message.
    EXPECT_EQ(2, DecodeRecording("[1 2 3 4][5 6 7 8][9 10 11 12]", e, 2));
    EXPECT_EQ(1, DecodeRecording("[256 1 65 10][257 1]", e, 8));
    EXPECT_EQ(1, DecodeRecording("[256 1 65 10][0 0 0 0][257 1 65 20]", e, 8));
    EXPECT_EQ(0, DecodeRecording("no events", e, 8));
    EXPECT_EQ(0, DecodeRecording(nullptr, e, 8));
}
