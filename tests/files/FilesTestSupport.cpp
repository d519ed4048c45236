/*
 * Gives the file tests a disposable folder and short ways to fill and inspect it through the ANSI
 * Win32 calls. The folder object makes its directory on construction and passes it to the
 * recursive removal on destruction, so whatever a test leaves below it goes too. Creating and
 * removing folders report no failures, and the size of a missing file reads as 0, so a test that
 * cares must check existence itself.
 */
#include "FilesTestSupport.h"

#include "TestSupport.h"

void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            std::string full = path + "\\" + name;
            // A read-only file cannot be deleted, so the attributes are reset first.
            SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(full);
            else
                DeleteFileA(full.c_str());
        } while (FindNextFileA(find, &found));
        // The search handle keeps the folder in use, so it is closed before the folder itself is
        // removed.
        FindClose(find);
    }
    RemoveDirectoryA(path.c_str());
}

ScratchDir::ScratchDir(const char* name) : path_(MakeTempDir(name)) {}
ScratchDir::~ScratchDir() { RemoveTree(path_); }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsDir(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

unsigned long long SizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    // The cast comes before the shift, which would not fit in 32 bits: high 1 and low 5 give
    // 4294967301.
    return ((unsigned long long)data.nFileSizeHigh << 32) | data.nFileSizeLow;
}

void MakeDirs(const std::string& path) {
    // Starting at 3 skips the drive root. For "C:\a\b" the loop creates "C:\a" at i = 4 and
    // "C:\a\b" at i = 6, parents first; folders that already exist just make the call fail
    // harmlessly.
    for (size_t i = 3; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '\\') CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

void PutFile(const std::string& path, const std::string& bytes) {
    MakeDirs(path.substr(0, path.find_last_of('\\')));
    WriteFileText(path, bytes);
}
