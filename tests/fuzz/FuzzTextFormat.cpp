// TEXT formatting with any format and any number, the number-format action's patterns, the
// general number printer and the locale number texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "vars/Formatting.h"

namespace {

// strnlen answers size when it finds no zero within the buffer, so an 8-byte buffer passes with at
// most 7 characters.
void CheckTerminated(const char* out, size_t size) {
    if (strnlen(out, size) >= size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    FuzzInput in(data, size);
    uint8_t mode = in.Byte();
    // The eight bytes are taken as they are, so NaN, infinities and denormals occur; with fewer
    // than eight left the number is 0 and nothing is consumed.
    double number = in.Number();
    std::string format = in.Text();
    std::string valueText = in.Rest();

    char out[1024];
    FormatValueText(out, sizeof(out), number, format.c_str());
    CheckTerminated(out, sizeof(out));
    // Eight bytes force the cut that the large buffer seldom reaches.
    char small[8];
    FormatValueText(small, sizeof(small), number, format.c_str());
    CheckTerminated(small, sizeof(small));

    FormatNumberPattern(number, valueText.c_str(), format.c_str(), out, sizeof(out));
    CheckTerminated(out, sizeof(out));

    char plain[kNumberTextSize];
    // The low five bits give 1 to 32, and the same mode byte also steers the calls below. Mode
    // 0x95 gives 22 here, then picks valueText, locale argument 1 and strip argument 5.
    FormatNumber(plain, sizeof(plain), number, (mode & 31) + 1);
    CheckTerminated(plain, sizeof(plain));

    char local[64];
    const std::string& source = (mode & 0x80) ? valueText : format;
    // Both calls below edit the buffer in place, so they work on a copy cut to 63 characters, and
    // the second sees the first one's result.
    snprintf(local, sizeof(local), "%s", source.c_str());
    LocaleNumberText(local, sizeof(local), (mode >> 4) & 7);
    CheckTerminated(local, sizeof(local));
    StripTrailingZeros(local, sizeof(local), mode & 7);
    CheckTerminated(local, sizeof(local));
    return 0;
}
