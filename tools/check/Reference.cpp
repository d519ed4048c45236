// reference.exe: writes the action reference and the script schema.
//   reference.exe FOLDER
// Writes FOLDER\actions.md and FOLDER\script.xsd from the catalog this program carries and the
// description table it is built with.
#include <cstdio>
#include <string>

#include "ReferenceWriter.h"

namespace {

bool WriteText(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: reference.exe FOLDER\n");
        return 2;
    }
    std::vector<CatalogLine> catalog = ReadCatalogLines();
    if (catalog.empty()) {
        fprintf(stderr, "reference: the action catalog cannot be loaded\n");
        return 1;
    }
    std::string folder = argv[1];
    for (const char* name : {"actions.md", "script.xsd"}) {
        std::string path = folder + "\\" + name;
        std::string text = std::string(name) == "actions.md" ? ActionsMarkdown(catalog) : ScriptSchema(catalog);
        if (!WriteText(path, text)) {
            fprintf(stderr, "reference: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    printf("reference: %zu actions -> %s\\actions.md, %s\\script.xsd\n", catalog.size(), folder.c_str(), folder.c_str());
    return 0;
}
