// Repeat expansion for unit lists such as "FFF*3,000," (a unit repeated three times).
#include <cstring>

#include "script/Resources.h"
#include "text/TextToolkit.h"

namespace {
constexpr size_t kRepeatOutputSize = 1024 * 1024;
constexpr size_t kRepeatOutputLimit = kRepeatOutputSize - 1;
constexpr int kLongestUnit = 30;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Units of `unitSize` characters are copied one by one. When the character `markerCount`
// positions before a unit's end is the marker and digits follow the unit, the digits are a repeat
// count: the character ending them replaces the marker, the input resumes after it, and the unit
// is repeated until it stands that many times. The output never grows past 1,048,575 bytes.
char* ExpandRepeats(char* text, int* length, int unitSize, char marker, int markerCount) {
    char* out = ResizeBuffer(nullptr, kRepeatOutputSize);
    if (!out) return nullptr;
    size_t inLength = text && length && *length > 0 ? (size_t)*length : 0;
    size_t produced = 0;
    bool unitsOk = unitSize >= 1 && unitSize <= kLongestUnit && markerCount >= 1 && markerCount <= unitSize;
    size_t in = 0;
    if (!unitsOk) {
        // Units of this size are not expanded: the text is passed through.
        produced = inLength < kRepeatOutputLimit ? inLength : kRepeatOutputLimit;
        if (produced) memcpy(out, text, produced);
        in = inLength;
    }
    const size_t unit = unitsOk ? (size_t)unitSize : 0;
    while (in < inLength && produced < kRepeatOutputLimit) {
        size_t take = inLength - in < unit ? inLength - in : unit;
        if (produced + take > kRepeatOutputLimit) take = kRepeatOutputLimit - produced;
        char* copied = out + produced;
        memcpy(copied, text + in, take);
        produced += take;
        in += take;
        if (take < unit) break;
        char* markerAt = copied + unit - markerCount;
        if (*markerAt != marker || in >= inLength || !IsDigit(text[in])) continue;
        int count = 0;
        while (in < inLength && IsDigit(text[in])) {
            if (count < 10000000) count = count * 10 + (text[in] - '0');
            in++;
        }
        if (in < inLength) *markerAt = text[in++];
        for (int n = 1; n < count && produced < kRepeatOutputLimit; n++) {
            size_t room = kRepeatOutputLimit - produced;
            size_t piece = unit < room ? unit : room;
            memcpy(out + produced, copied, piece);
            produced += piece;
        }
    }
    out[produced] = 0;
    FreeBuffer(text);
    if (length) *length = (int)produced;
    return out;
}
