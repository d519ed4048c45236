// Build-time tool, compiled for the build machine: turns the readable action catalog
// (src/script/ActionCatalog.txt) into the packed bytes of the runner's RCDATA 9001.
//   catalogbuild CATALOG.txt OUT.bin
// Note lines ("//") are dropped, runs of empty lines become one, the text starts with an empty
// line and uses CR LF. The text is padded with blanks until the low byte of its length (the
// first byte of the packed data) cannot be taken for the first byte of a plain-text catalog.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/PackedFormat.h"

static bool LooksLikePlainText(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || (c >= 'A' && c <= 'Z');
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: catalogbuild CATALOG.txt OUT.bin\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in) {
        fprintf(stderr, "catalogbuild: cannot open %s\n", argv[1]);
        return 1;
    }
    std::string source;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) source.append(chunk, n);
    fclose(in);

    std::string text = "\r\n";
    bool lastEmpty = true;
    int actions = 0;
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string::npos) end = source.size();
        std::string line = source.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 2, "//") == 0) continue;
        if (line.empty()) {
            if (!lastEmpty) text += "\r\n";
            lastEmpty = true;
            continue;
        }
        if (line.find('~') == std::string::npos) {
            fprintf(stderr, "catalogbuild: line without fields: %s\n", line.c_str());
            return 1;
        }
        text += line + "\r\n";
        lastEmpty = false;
        actions++;
    }
    while (LooksLikePlainText((unsigned char)(text.size() & 0xFF))) text += ' ';

    std::vector<uint8_t> packed = EncodePackedBest((const uint8_t*)text.data(), text.size());
    std::vector<uint8_t> check(text.size() + kUnpackSpare, 0);
    size_t produced = DecodePacked(packed.data(), packed.size(), check.data(), check.size());
    if (produced != text.size() || memcmp(check.data(), text.data(), produced) != 0) {
        fprintf(stderr, "catalogbuild: packed catalog does not decode to its text\n");
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out || fwrite(packed.data(), 1, packed.size(), out) != packed.size() || fclose(out) != 0) {
        fprintf(stderr, "catalogbuild: cannot write %s\n", argv[2]);
        return 1;
    }
    printf("catalogbuild: %d actions, %zu bytes packed into %zu\n", actions, text.size(), packed.size());
    return 0;
}
