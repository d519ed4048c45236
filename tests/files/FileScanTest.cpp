// Byte-level helpers of the file actions: block search with overlapping blocks, line-break
// counting across blocks, megabyte texts and position parsing.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include "files/FileScan.h"

namespace {

// Searches `text` the way "Search in File" feeds its blocks: each block is at most `blockSize`
// bytes and starts with the previous block's last Overlap() bytes. Returns the offset of the
// wanted occurrence, or -1.
long long SearchInBlocks(const std::string& text, const std::string& pattern, uint64_t wanted, size_t blockSize) {
    BlockSearcher searcher(pattern.data(), pattern.size());
    uint64_t count = 0;
    // blockStart is the position in text of the block's first byte, and blockStart + carried
    // equals read whenever a new block is built. That is why a hit is returned as blockStart +
    // offset.
    size_t blockStart = 0;
    size_t carried = 0;
    size_t read = 0;
    std::string block;
    while (read < text.size()) {
        // The carried bytes use up part of the block, so the overlap has to stay below blockSize;
        // otherwise take would be 0 and the loop would not end. With the smallest block of 16 and
        // patterns of up to 8 bytes there is room.
        size_t take = std::min(blockSize - carried, text.size() - read);
        block = text.substr(blockStart, carried) + text.substr(read, take);
        read += take;
        size_t offset = 0;
        if (searcher.Scan(block.data(), block.size(), 0, wanted, &count, &offset)) return (long long)(blockStart + offset);
        // With an overlap of 2 and blocks of 16, the first block covers bytes 0 to 15. blockStart
        // then becomes 14, and the second block covers 14 to 29.
        size_t keep = std::min(searcher.Overlap(), block.size());
        blockStart += block.size() - keep;
        carried = keep;
    }
    return -1;
}

long long NaiveSearch(const std::string& text, const std::string& pattern, uint64_t wanted) {
    uint64_t count = 0;
    // Moves on by one byte after a match, so overlapping occurrences count here too. Adding to i,
    // and not subtracting from the unsigned text size, keeps a pattern longer than the text from
    // wrapping around.
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i)
        if (text.compare(i, pattern.size(), pattern) == 0 && ++count == wanted) return (long long)i;
    return -1;
}

TEST(BlockSearcher, FindsTheNthOccurrenceIncludingOverlappingOnes) {
    struct Case {
        std::string text, pattern;
        uint64_t wanted;
        long long expected;
    } cases[] = {
        {"abcabcabc", "abc", 1, 0},
        {"abcabcabc", "abc", 3, 6},
        {"abcabcabc", "abc", 4, -1},
        {"aaaa", "aa", 3, 2},  // overlapping occurrences count
        {"xyz", "q", 1, -1},
        {"needle", "needle", 1, 0},
        {"short", "longer text", 1, -1},
        {std::string("a\0b\0c", 5), std::string("\0c", 2), 1, 3},  // zero bytes are ordinary bytes
    };
    for (const Case& c : cases) {
        // Blocks of 1 MB hold each of these texts whole, so the scan itself is tested without
        // block boundaries.
        EXPECT_EQ(SearchInBlocks(c.text, c.pattern, c.wanted, 1 << 20), c.expected) << c.text << " / " << c.pattern;
    }
}

TEST(BlockSearcher, OccurrencesAcrossBlockBoundariesAreFoundOnce) {
    // The fixed seed gives the same text on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string text(20000, 'a');
    for (char& c : text) c = "abc"[random() % 3];
    const char* patterns[] = {"a", "ab", "abca", "cab", "bbbbb", "abcabcab"};
    for (const char* pattern : patterns) {
        // 30000 is more than the whole text and runs as a single block, while 16 gives a boundary
        // every few bytes.
        for (size_t blockSize : {16u, 17u, 64u, 1000u, 30000u}) {
            // An occurrence counted twice in the carried bytes would make a later one come too
            // early, which high numbers reveal. Where a pattern occurs less often than wanted,
            // both searches have to return -1.
            for (uint64_t wanted : {1ull, 2ull, 50ull, 700ull, 5000ull}) {
                EXPECT_EQ(SearchInBlocks(text, pattern, wanted, blockSize), NaiveSearch(text, pattern, wanted))
                    << pattern << " block " << blockSize << " n " << wanted;
            }
        }
    }
}

uint64_t CountBreaks(const std::string& text, size_t blockSize) {
    // One counter takes the whole text, since it has to remember a CR at the end of one block to
    // join it with an LF that starts the next.
    LineBreakCounter counter;
    for (size_t i = 0; i < text.size(); i += blockSize)
        counter.Feed(text.data() + i, std::min(blockSize, text.size() - i));
    return counter.Breaks();
}

TEST(LineBreakCounter, CountsEachStyleOnceWhateverTheBlockBoundaries) {
    struct Case {
        const char* text;
        uint64_t breaks;
    } cases[] = {
        {"a\r\nb\r\n", 2},    // two lines ending in CR LF: three lines counted by the action
        {"a\n\nc", 2},        // a line, an empty line and a last line without a break
        {"a\rb\rc", 2},
        {"\r\n\r\n\r\n", 3},
        {"\n\r", 2},          // LF CR is two breaks
        {"\r\r\n", 2},
        {"no breaks", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // Blocks of one byte split each CR LF pair. The + 1 lets the empty text run once as well.
        for (size_t blockSize = 1; blockSize <= text.size() + 1; ++blockSize)
            EXPECT_EQ(CountBreaks(text, blockSize), c.breaks) << "'" << c.text << "' in blocks of " << blockSize;
    }
}

TEST(MegabytesText, CutsDecimalsBySizeAndDropsTrailingZeros) {
    // Values are cut, not rounded: 50000 bytes are 0.047 MB and give 0.04, and 104857 bytes stay
    // at 0.09. Sizes of 1 to 10485 bytes show 0.01, so a file with content does not look empty. At
    // 5120 MB the decimals are gone.
    struct Case {
        uint64_t size;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "0.01"},
        {5000, "0.01"},
        {10485, "0.01"},
        {50000, "0.04"},
        {104857, "0.09"},
        {104858, "0.1"},
        {1048576, "1"},
        {2000000, "1.9"},
        {1572864, "1.5"},
        {0xFFFFFFFFull, "4095.9"},
        {0x100000000ull, "4096"},
        {5ull * 1024 * 1048576 + 1048575, "5120"},
    };
    for (const Case& c : cases) {
        char text[64];
        MegabytesText(c.size, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.size;
    }
}

TEST(ParseFilePosition, LongDigitRunsAre64BitOthersFollowTheIntegerRule) {
    // The length of the number decides, not its value: 1234567890 would fit in 32 bits but has ten
    // digits and sets is64, while nine digits do not.
    struct Case {
        const char* text;
        bool allow64;
        long long value;
        bool is64;
    } cases[] = {
        {"123", true, 123, false},
        {"123456789", true, 123456789, false},
        {"1234567890", true, 1234567890, true},
        {"5368709120", true, 5368709120LL, true},
        {"-1", true, -1, false},
        {"", true, 0, false},
        {"x12", true, 12, false},
        {"5368709120", false, 2147483647, false},  // 32-bit rule saturates
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected flag, so a call that does not set it fails.
        bool is64 = !c.is64;
        EXPECT_EQ(ParseFilePosition(c.text, c.allow64, &is64), c.value) << c.text;
        EXPECT_EQ(is64, c.is64) << c.text;
    }
    // A writable array, because StripNumberText changes the text in place.
    char text[] = " 1,000\t\r\n";
    StripNumberText(text);
    EXPECT_STREQ(text, "1000");
}

}  // namespace
