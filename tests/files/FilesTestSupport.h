// Small helpers of the file tests: a temporary folder removed with everything in it, files
// written and read whole, and attributes.
#pragma once
#include <windows.h>
#include <string>

// Deletes a folder tree (read-only files too).
void RemoveTree(const std::string& path);

// A temporary folder that is removed when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const char* name);
    ~ScratchDir();
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

bool Exists(const std::string& path);
bool IsDir(const std::string& path);
unsigned long long SizeOf(const std::string& path);
void MakeDirs(const std::string& path);
// Writes the file, creating its folder first.
void PutFile(const std::string& path, const std::string& bytes);
