// What the document writers (XLS, PDF) share: a growing byte buffer that reports running out
// of memory instead of throwing, and the few platform services they need. The writers
// themselves include no Windows headers so that they also build on the host (fuzzing); the
// platform services live in DocumentPlatform.cpp, and a host build supplies its own.
#pragma once
#include <cstddef>
#include <cstdint>

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Each returns false when memory runs out; after a failure every further append fails too,
    // so that checking the last one shows whether the whole content is there.
    bool Reserve(size_t capacity);
    bool Append(const void* bytes, size_t count);
    bool AppendText(const char* text);
    bool AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Put8(uint8_t value) { return Append(&value, 1); }
    bool Put16(uint16_t value);
    bool Put32(uint32_t value);
    bool PutDouble(double value);

    void Clear() { size_ = 0; failed_ = false; }
    void Release();  // frees the memory too
    bool Failed() const { return failed_; }
    const char* Data() const { return data_ ? data_ : ""; }
    size_t Size() const { return size_; }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

// Replaces the file `name` with `count` bytes: the old file is deleted first; with
// `createFolder` missing folders are created. 1 when every byte was written, else 0.
int SaveDocumentFile(const char* name, const void* bytes, size_t count, bool createFolder);
// The ANSI code page the runner's texts are written in (1252 on a Western system).
unsigned DocumentCodePage();
// Average character width in pixels of the screen's default font (at least 1).
int ScreenAverageCharWidth();
