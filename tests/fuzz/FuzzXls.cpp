// The spreadsheet writer on any delimited text with formatting attributes, any separators and
// any font name; the workbook is built in memory.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "documents/XlsWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32768) return 0;
    FuzzInput in(data, size);
    std::string rowSeparator = in.Text();
    std::string columnSeparator = in.Text();
    std::string font = in.Text();
    std::string text = in.Rest();
    WriteWorkbookText("fuzz.xls", text.c_str(), rowSeparator.c_str(), columnSeparator.c_str(), font.c_str());
    return 0;
}
