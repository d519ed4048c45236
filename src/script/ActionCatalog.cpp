// Loading and lookup of the action catalog.
//
// The catalog is a CR LF text, one action per line: name~category~ActionId~grid text
// column~@/N~#/N~default tags. A lookup matches "\n" + name + "~" without case, so only a whole
// name at a line start is found. Lines are indexed once by their lower-cased name so that
// loading a large script does not scan the catalog for every step. Pure logic: the catalog
// text itself comes from LoadActionCatalogText (ActionCatalogLoad.cpp reads the resource).
#include "script/ActionCatalog.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "text/TextToolkit.h"

namespace {

constexpr size_t kLongestName = 61;
constexpr size_t kLongestLine = 511;

char* gCatalog = nullptr;
bool gCatalogTried = false;
// The fields of one catalog line.
struct Entry {
    int32_t category = 0;
    int32_t actionId = 0;
    int32_t gridTextColumn = 0;
    uint8_t savesOutput = 0;
    uint8_t canFail = 0;
};
std::unordered_map<std::string, Entry>* gCatalogIndex = nullptr;

Entry ReadLine(const char* found);

std::string Lower(const char* text, size_t n) {
    std::string s(text, n);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
    return s;
}

// Index: lower-cased text between each line start and its first '~' -> offset of the line.
// The first line of a name wins, as a search from the start would find it.
void IndexCatalog() {
    gCatalogIndex = new std::unordered_map<std::string, Entry>();
    const char* text = gCatalog;
    for (const char* line = strchr(text, '\n'); line; line = strchr(line + 1, '\n')) {
        const char* start = line + 1;
        const char* tilde = start;
        while (*tilde && *tilde != '~' && *tilde != '\n') tilde++;
        if (*tilde != '~') continue;
        std::string key = Lower(start, (size_t)(tilde - start));
        if (!gCatalogIndex->count(key)) gCatalogIndex->emplace(std::move(key), ReadLine(start));
    }
}

bool LoadCatalog() {
    if (gCatalog) return true;
    if (gCatalogTried) return false;
    gCatalogTried = true;
    gCatalog = LoadActionCatalogText();
    if (!gCatalog) return false;
    IndexCatalog();
    return true;
}

// Reads an optionally signed decimal number; an empty or non-numeric field gives 0.
int32_t FieldNumber(const char* field) {
    const char* p = field;
    bool negative = *p == '-';
    if (negative) p++;
    long value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value < 100000000) value = value * 10 + (*p - '0');
        p++;
    }
    return (int32_t)(negative ? -value : value);
}

// The fields of the line that starts at `found`.
Entry ReadLine(const char* found) {
    Entry entry;
    char line[kLongestLine + 1];
    size_t n = strcspn(found, "\r\n");
    if (n > kLongestLine) n = kLongestLine;
    memcpy(line, found, n);
    line[n] = 0;
    char field[kLongestLine + 1];
    if (GetToken(line, "~", 1, field, sizeof(field), true, false)) entry.category = FieldNumber(field);
    if (GetToken(line, "~", 2, field, sizeof(field), true, false)) entry.actionId = FieldNumber(field);
    if (GetToken(line, "~", 3, field, sizeof(field), true, false)) entry.gridTextColumn = FieldNumber(field);
    if (GetToken(line, "~", 4, field, sizeof(field), true, false)) entry.savesOutput = field[0] == '@';
    if (GetToken(line, "~", 5, field, sizeof(field), true, false)) entry.canFail = field[0] == '#';
    return entry;
}

// The fields of the line of `name`; false when the catalog has no such line. Names with a
// separator or line break cannot be indexed keys, so they take the plain search that the
// catalog format defines.
bool FindEntry(const char* name, Entry* entry) {
    char key[kLongestName + 1];
    CopyText(key, sizeof(key), name);
    if (!strpbrk(key, "~\r\n")) {
        auto it = gCatalogIndex->find(Lower(key, strlen(key)));
        if (it == gCatalogIndex->end()) return false;
        *entry = it->second;
        return true;
    }
    char pattern[kLongestName + 3];
    FormatText(pattern, sizeof(pattern), "\n%s~", key);
    const char* at = FindTextNoCase(gCatalog, pattern);
    if (!at) return false;
    *entry = ReadLine(at + 1);
    return true;
}

}  // namespace

int LookupAction(const char* name, int32_t* category, int32_t* actionId, int32_t* gridTextColumn,
                 uint8_t* savesOutput, uint8_t* canFail) {
    if (category) *category = 0;
    if (actionId) *actionId = 0;
    if (gridTextColumn) *gridTextColumn = 0;
    if (savesOutput) *savesOutput = 0;
    if (canFail) *canFail = 0;
    if (!LoadCatalog()) return 0;
    if (!name || !*name) return 1;
    Entry entry;
    if (!FindEntry(name, &entry)) return 1;
    if (category) *category = entry.category;
    if (actionId) *actionId = entry.actionId;
    if (gridTextColumn) *gridTextColumn = entry.gridTextColumn;
    if (savesOutput) *savesOutput = entry.savesOutput;
    if (canFail) *canFail = entry.canFail;
    return 1;
}

void FreeActionCatalog() {
    FreeBuffer(gCatalog);
    gCatalog = nullptr;
    delete gCatalogIndex;
    gCatalogIndex = nullptr;
    gCatalogTried = false;
}
