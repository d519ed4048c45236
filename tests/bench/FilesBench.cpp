// "Search in File" benchmark, run by hand (not part of ctest); tests/bench/files_bench.sh runs it
// next to `grep -c -F` on the same file:
//   files_bench [file [pattern]]
// Without a file it writes a 64 MB file of text lines with the pattern near its end. Prints the
// best of five searches (the file is in the page cache after the first) and the offset found.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "TestSupport.h"
#include "run/Dispatch.h"
#include "run/RunState.h"
#include "script/Step.h"
#include "text/TextToolkit.h"

namespace {

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

// 64 MB of ordinary text lines, the pattern in the last few kilobytes.
bool WriteSample(const std::string& path, const char* pattern) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t total = 64u * 1048576u;
    std::string line = "2026-12-15 13:07:36 INFO request served from cache, 200 OK, 1532 bytes in 3 ms\r\n";
    size_t written = 0;
    std::string chunk;
    while (chunk.size() < 1048576) chunk += line;
    while (written + chunk.size() < total - 8192) {
        fwrite(chunk.data(), 1, chunk.size(), f);
        written += chunk.size();
    }
    while (written + line.size() < total - 4096) {
        fwrite(line.data(), 1, line.size(), f);
        written += line.size();
    }
    std::string tail = std::string("2026-12-15 13:07:37 WARN ") + pattern + " seen\r\n";
    fwrite(tail.data(), 1, tail.size(), f);
    written += tail.size();
    while (written + line.size() <= total) {
        fwrite(line.data(), 1, line.size(), f);
        written += line.size();
    }
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* pattern = argc > 2 ? argv[2] : "connection reset by peer";
    std::string dir = MakeTempDir("files_bench");
    std::string file = argc > 1 ? argv[1] : dir + "\\sample.log";
    if (argc <= 1 && !WriteSample(file, pattern)) {
        fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    std::string result = dir + "\\offset.txt";

    static Step step;
    static char text[4096], comment[4096];
    memset(&step, 0, sizeof(step));
    CopyText(step.action, sizeof(step.action), "Search in File");
    step.category = 9;
    step.text = text;
    step.comment = comment;
    step.run_attempts = 1;
    CopyText(step.value1, sizeof(step.value1), file.c_str());
    CopyText(step.value2, sizeof(step.value2), pattern);
    CopyText(step.output, sizeof(step.output), "File");
    CopyText(step.output_option, sizeof(step.output_option), result.c_str());
    gSlots[0].steps.Adopt(&step);
    gSlots[0].stepCount = 1;
    gRun.logLevel = 0;

    WIN32_FILE_ATTRIBUTE_DATA data;
    GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data);
    double megabytes = (double(data.nFileSizeHigh) * 4294967296.0 + data.nFileSizeLow) / 1048576.0;
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        double start = Now();
        if (RunFileAction(0, 0) != 1) {
            fprintf(stderr, "search failed: %s\n", StepErrorText);
            return 1;
        }
        double elapsed = Now() - start;
        if (elapsed < best) best = elapsed;
    }
    printf("Search in File: %.0f MB, best of 5: %.1f ms (%.0f MB/s), offset %s\n", megabytes, best * 1000,
           megabytes / best, ReadFileText(result).c_str());
    if (argc <= 1) DeleteFileA(file.c_str());
    DeleteFileA(result.c_str());
    RemoveDirectoryA(dir.c_str());
    return 0;
}
