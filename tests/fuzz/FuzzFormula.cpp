// The formula evaluator on any text, with and without the leading "=" that expansion sees.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vars/Formula.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::string formula((const char*)data, size);
    formula.resize(strlen(formula.c_str()));
    // The size the expander hands over, and a small one that cuts every result.
    static std::vector<char> result(1048576);
    double number = EvaluateFormula(formula.c_str(), result.data(), result.size());
    (void)number;
    if (strnlen(result.data(), result.size()) >= result.size()) abort();
    char small[16];
    EvaluateFormula(formula.c_str(), small, sizeof(small));
    if (strnlen(small, sizeof(small)) >= sizeof(small)) abort();
    return 0;
}
