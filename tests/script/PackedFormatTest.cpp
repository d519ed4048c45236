// The packed format: decoder edge cases on hand-built streams, encoder round trips, the
// resource-level unpacking and the repeat expander.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "script/PackedFormat.h"
#include "script/Resources.h"
#include "text/TextToolkit.h"

namespace {

// Builds packed streams token by token, for decoder tests independent of the encoder.
class StreamBuilder {
public:
    // Writes the five header bytes: the declared length, low byte first, then the size byte. A
    // length of 300 becomes 2C 01 00 00. Token bits start in the byte after the header.
    StreamBuilder(uint32_t declared, uint8_t sizeByte) : params_(PackedParamsFor(sizeByte)) {
        for (int i = 0; i < 4; i++) bytes_.push_back((uint8_t)(declared >> (8 * i)));
        bytes_.push_back(sizeByte);
    }
    StreamBuilder& Literal(uint8_t b) { return Bits(0, 1).Bits(b, 8); }
    // A flag bit of 1, the position in the window's width, then four bits holding length minus
    // minMatch. With a minMatch of 2 the lengths 2 to 17 fit; others would be stored wrongly.
    StreamBuilder& Match(uint32_t position, uint32_t length) {
        return Bits(1, 1).Bits(position, params_.bits).Bits(length - params_.minMatch, 4);
    }
    // Shares the flag of a match but takes the window's last position as its mark, where a match
    // would have just one byte of history, less than minMatch. One 32-bit number follows, with the
    // count in its low 24 bits and the byte above: eight 'z' give 0x7A000008.
    StreamBuilder& Fill(uint8_t b, uint32_t count) {
        return Bits(1, 1).Bits(params_.window - 1, params_.bits).Bits(count | (uint32_t)b << 24, 32);
    }
    // Puts the lowest bit first and opens a new zero byte at each eighth bit. 'a' (0x61) as first
    // literal becomes C2 00: the flag 0 takes bit 0 and the value moves up by one.
    StreamBuilder& Bits(uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; i++, used_++) {
            if (used_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= (uint8_t)(1u << (used_ % 8));
        }
        return *this;
    }
    // A capacity of 0 stands for the declared length plus kUnpackSpare; a test of overlong output
    // passes its own. The string is built from the returned count, so zero bytes and short results
    // stay visible.
    std::string Decode(size_t capacity = 0) const {
        uint32_t declared = PackedDeclaredLength(bytes_.data(), bytes_.size());
        if (!capacity) capacity = declared + kUnpackSpare;
        std::vector<uint8_t> out(capacity + 16, 0xEE);  // 16 guard bytes after the capacity
        size_t n = DecodePacked(bytes_.data(), bytes_.size(), out.data(), capacity);
        for (size_t i = capacity; i < out.size(); i++) EXPECT_EQ(out[i], 0xEE) << "written past the output";
        return std::string((const char*)out.data(), n);
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    const PackedParams& Params() const { return params_; }

private:
    PackedParams params_;
    std::vector<uint8_t> bytes_;
    // Counts token bits without the header, which is whole bytes and so does not disturb the
    // modulo 8.
    size_t used_ = 0;
};

std::string Decode(const std::vector<uint8_t>& packed, size_t length) {
    std::vector<uint8_t> out(length + kUnpackSpare, 0);
    size_t n = DecodePacked(packed.data(), packed.size(), out.data(), out.size());
    return std::string((const char*)out.data(), n);
}

}  // namespace

// The size byte counts kilobytes, with 0 treated as 1, and the minimum match rises from 2 to 3 at
// 4096 bytes.
TEST(PackedFormat, DerivedWindowWidthAndMinimumMatch) {
    struct Case {
        uint8_t sizeByte;
        uint32_t window, bits, minMatch;
    } cases[] = {
        {0, 1024, 10, 2},   {1, 1024, 10, 2},  {2, 2048, 11, 2},    {3, 3072, 11, 2},
        {4, 4096, 12, 3},   {64, 65536, 16, 3}, {128, 131072, 16, 3}, {255, 261120, 15, 3},
    };
    for (const Case& c : cases) {
        PackedParams p = PackedParamsFor(c.sizeByte);
        EXPECT_EQ(p.window, c.window) << int(c.sizeByte);
        EXPECT_EQ(p.bits, c.bits) << int(c.sizeByte);
        EXPECT_EQ(p.minMatch, c.minMatch) << int(c.sizeByte);
    }
}

TEST(PackedFormat, FirstMatchCopiesTheZeroedWindow) {
    // A match from the oldest window positions before anything was produced gives zeros.
    StreamBuilder s(6, 1);
    s.Match(0, 4).Literal('x').Literal('y');
    EXPECT_EQ(s.Decode(), std::string("\0\0\0\0xy", 6));
}

TEST(PackedFormat, MatchPositionsCountFromTheWindowStart) {
    // The newest byte sits at W - 1, so after four literals 'd', 'c' and 'b' are at W - 1, W - 2
    // and W - 3, and three bytes from there give "bcd". Three is also the shortest match that all
    // these windows can encode.
    for (uint8_t sizeByte : {0, 1, 4}) {
        StreamBuilder s(7, sizeByte);
        uint32_t W = s.Params().window;
        // "abcd" then a copy of "bc": 'b' is three bytes before the newest byte (W - 1).
        s.Literal('a').Literal('b').Literal('c').Literal('d').Match(W - 3, 3);
        EXPECT_EQ(s.Decode(), "abcdbcd") << "window " << W;
    }
}

TEST(PackedFormat, RunFillDoesNotEnterTheHistory) {
    // Two literals, eight filled bytes and two copied ones make 12. Had the fill entered the
    // window, the copy would end the output with "zz".
    StreamBuilder s(12, 1);
    uint32_t W = s.Params().window;
    s.Literal('a').Literal('b').Fill('z', 8).Match(W - 2, 2);
    // The match after the fill still sees "ab" as the newest bytes.
    EXPECT_EQ(s.Decode(), "abzzzzzzzzab");
}

TEST(PackedFormat, OneAndFourKilobyteWindowsUseTheirWidths) {
    // With 1 KB the offset is 10 bits and matches start at 2 bytes; with 4 KB 12 bits and 3.
    StreamBuilder small(4, 0);
    small.Literal('p').Literal('q').Match(1022, 2);
    // Two literals of 9 bits and a match of 1 + 10 + 4 make 33 bits, rounded up to 5 bytes behind
    // the 5 header bytes.
    EXPECT_EQ(small.Bytes().size(), 5u + (9 + 9 + 1 + 10 + 4 + 7) / 8);
    EXPECT_EQ(small.Decode(), "pqpq");
    StreamBuilder large(6, 4);
    large.Literal('p').Literal('q').Literal('r').Match(4093, 3);
    EXPECT_EQ(large.Decode(), "pqrpqr");
}

TEST(PackedFormat, DecodingStopsAtTheDeclaredLength) {
    StreamBuilder s(3, 1);
    s.Literal('a').Literal('b').Literal('c').Literal('d').Literal('e');
    EXPECT_EQ(s.Decode(), "abc");
}

TEST(PackedFormat, CorruptAndTruncatedStreamsStayInsideTheOutput) {
    // A run fill of 16 M bytes declared as 10: cut at the output's end, nothing written beyond.
    StreamBuilder fill(10, 1);
    fill.Fill('q', 0xFFFFFF);
    // The result is 64 and not the declared 10: a fill may run past the declared length and is
    // stopped by the capacity.
    EXPECT_EQ(fill.Decode(64).size(), 64u);
    // A match reaching past the newest byte reads zeros for the part beyond the window.
    StreamBuilder over(5, 1);
    over.Literal('a').Match(1022, 4);
    // Position 1022 is still zero and 1023 holds 'a'; the last two bytes lie beyond the window and
    // come out as zeros, since a match does not read its own output.
    EXPECT_EQ(over.Decode(), std::string("a\0a\0\0", 5));
    // A stream cut in the middle of a token ends with what was produced.
    StreamBuilder cut(100, 1);
    cut.Literal('a').Literal('b').Bits(1, 1);
    EXPECT_EQ(cut.Decode().substr(0, 2), "ab");
    // Headers alone or shorter.
    uint8_t header[5] = {10, 0, 0, 0, 1};
    uint8_t out[8];
    EXPECT_EQ(DecodePacked(header, 5, out, sizeof(out)), 0u);
    EXPECT_EQ(DecodePacked(header, 3, out, sizeof(out)), 0u);
}

TEST(PackedFormat, EncoderRoundTripsEveryWindowSize) {
    std::mt19937 rng(20261215);
    std::vector<std::string> inputs;
    inputs.push_back("");
    inputs.push_back("x");
    std::string random(3000, 0);
    for (char& c : random) c = (char)rng();
    inputs.push_back(random);
    std::string repetitive;
    for (int i = 0; i < 120; i++) repetitive += "<step><action>Type</action><text>abc" + std::to_string(i % 7) + "</text></step>\r\n";
    inputs.push_back(repetitive);
    std::string runs = std::string(300, '\0') + "ab" + std::string(7000, 'z') + "ab" + std::string(3, 'z');
    inputs.push_back(runs);
    // An int, because a uint8_t would wrap from 255 to 0 and never leave the loop.
    for (int sizeByte = 0; sizeByte <= 255; sizeByte++) {
        for (const std::string& in : inputs) {
            std::vector<uint8_t> packed = EncodePacked((const uint8_t*)in.data(), in.size(), (uint8_t)sizeByte);
            ASSERT_EQ(PackedDeclaredLength(packed.data(), packed.size()), in.size());
            ASSERT_EQ(Decode(packed, in.size()), in) << "window byte " << sizeByte << ", input of " << in.size();
        }
    }
}

TEST(PackedFormat, LargeInputsRoundTripAndRealTextShrinks) {
    std::mt19937 rng(7);
    std::string text;
    const char* actions[] = {"Type", "Use Window", "Mouse Click", "Set Variable", "Delay", "IF Window Exists"};
    // Three megabytes exceed the largest window, 261120 bytes, many times over, so the history has
    // to slide.
    while (text.size() < 3 * 1024 * 1024) {
        text += "<step><action>" + std::string(actions[rng() % 6]) + "</action><text>value " +
                std::to_string(rng() % 1000) + "</text><options>Partial Title</options></step>\r\n";
    }
    std::vector<uint8_t> best = EncodePackedBest((const uint8_t*)text.data(), text.size());
    EXPECT_EQ(Decode(best, text.size()), text);
    EXPECT_LT(best.size() * 4, text.size()) << "script text should pack to under a quarter";

    std::string noise(1024 * 1024 + 17, 0);
    for (char& c : noise) c = (char)rng();
    for (uint8_t sizeByte : {1, 64}) {
        std::vector<uint8_t> packed = EncodePacked((const uint8_t*)noise.data(), noise.size(), sizeByte);
        EXPECT_EQ(Decode(packed, noise.size()), noise);
    }
}

TEST(UnpackResource, ReturnsAZeroTerminatedBlockWithSpareRoom) {
    std::string text = "Hello, packed world. Hello, packed world.";
    std::vector<uint8_t> packed = EncodePacked((const uint8_t*)text.data(), text.size(), 4);
    // UnpackResource takes this block over when it succeeds, so the test frees just the result.
    // length goes in as the packed size and comes back as the unpacked one.
    char* in = ResizeBuffer(nullptr, packed.size());
    memcpy(in, packed.data(), packed.size());
    int length = (int)packed.size();
    char* out = UnpackResource(in, &length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(length, (int)text.size());
    EXPECT_EQ(std::string(out), text);
    EXPECT_GE(BufferSize(out), text.size() + 4096);
    FreeBuffer(out);

    int zero = 0;
    EXPECT_EQ(UnpackResource(nullptr, &zero), nullptr);
    char* keep = ResizeBuffer(nullptr, 16);
    EXPECT_EQ(UnpackResource(keep, &zero), nullptr);
    FreeBuffer(keep);  // not taken over on failure
}

TEST(UnpackResource, ReportsWhatACutStreamProduced) {
    // Declares 50 bytes but carries eight literals (exactly nine bytes of bits).
    StreamBuilder s(50, 1);
    for (char c : std::string("abcdefgh")) s.Literal((uint8_t)c);
    char* in = ResizeBuffer(nullptr, s.Bytes().size());
    memcpy(in, s.Bytes().data(), s.Bytes().size());
    int length = (int)s.Bytes().size();
    char* out = UnpackResource(in, &length);
    ASSERT_NE(out, nullptr);
    // The length is what was produced, while the buffer below is still sized by the declared 50.
    EXPECT_EQ(length, 8);
    EXPECT_STREQ(out, "abcdefgh");
    EXPECT_GE(BufferSize(out), 50u + 4096);
    FreeBuffer(out);
}

TEST(ExpandRepeats, RepeatsMarkedUnits) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"FF0*3,00A,", "FF0,FF0,FF0,00A,"},    // the example: three copies, then the next unit
        {"FF0*1,00A,", "FF0,00A,"},            // counts below 2 add nothing
        {"FF0*0,00A,", "FF0,00A,"},
        {"FF0*,00A,", "FF0*,00A,"},            // no digits: the unit stays as written
        {"123,456,", "123,456,"},
        {"AB0*12,", "AB0,AB0,AB0,AB0,AB0,AB0,AB0,AB0,AB0,AB0,AB0,AB0,"},
        {"AB", "AB"},                          // a short tail is copied
    };
    for (const Case& c : cases) {
        char* in = ResizeBuffer(nullptr, strlen(c.in) + 1);
        memcpy(in, c.in, strlen(c.in));
        int length = (int)strlen(c.in);
        // Units are four characters wide, with '*' in the last one where a comma would stand.
        // "FF0*3,00A," grows from 10 to 16 characters: three times "FF0," and the untouched
        // "00A,".
        char* out = ExpandRepeats(in, &length, 4, '*', 1);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.out) << c.in;
        EXPECT_EQ(length, (int)strlen(c.out));
        FreeBuffer(out);
    }
}

TEST(ExpandRepeats, OutputStopsBelowOneMegabyte) {
    const char* text = "FFF*9999999,";
    char* in = ResizeBuffer(nullptr, 64);
    memcpy(in, text, strlen(text));
    int length = (int)strlen(text);
    char* out = ExpandRepeats(in, &length, 4, '*', 1);
    ASSERT_NE(out, nullptr);
    // This is 1024 * 1024 - 1, which leaves one byte for the closing zero. It is no multiple of 4,
    // so the output ends inside a unit, after "FFF" without its comma.
    EXPECT_EQ(length, 1048575);
    EXPECT_EQ(out[length], 0);
    EXPECT_EQ(std::string(out, 8), "FFF,FFF,");
    FreeBuffer(out);
}
