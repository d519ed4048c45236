// Shared by the fuzz targets: the in-memory user variables of the host build, and a reader that
// takes a fuzz input apart field by field.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

void SetHostUserVariable(const char* name, const std::string& value);
void ClearHostUserVariables();

// Reads fields from the front of an input; the text fields end at a 0xFF byte (or the end).
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    double Number() {
        double x = 0;
        if (end_ - p_ >= (ptrdiff_t)sizeof(x)) {
            memcpy(&x, p_, sizeof(x));
            p_ += sizeof(x);
        }
        return x;
    }
    std::string Text() {
        const uint8_t* stop = (const uint8_t*)memchr(p_, 0xFF, (size_t)(end_ - p_));
        if (!stop) stop = end_;
        std::string s((const char*)p_, (size_t)(stop - p_));
        p_ = stop < end_ ? stop + 1 : end_;
        // Texts reach the modules zero-terminated: an inner zero ends them there.
        s.resize(strlen(s.c_str()));
        return s;
    }
    std::string Rest() {
        std::string s((const char*)p_, (size_t)(end_ - p_));
        p_ = end_;
        s.resize(strlen(s.c_str()));
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};
