// The PDF writer on any text with any options (fonts, sizes, margins, page size, numbering,
// wrapping, document information); the document is built in memory.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "documents/PdfWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32768) return 0;
    FuzzInput in(data, size);
    uint8_t flags = in.Byte();
    PdfOptions options;
    options.outline = flags & 1;
    options.pageNumbers = flags & 2;
    options.lineNumbers = flags & 4;
    options.wrap = flags & 8;
    options.fontSize = (int)(int8_t)in.Byte() * ((flags & 16) ? 13 : 1);
    options.leftMargin = in.Number();
    options.topMargin = in.Number();
    options.pageWidth = in.Number();
    options.pageHeight = in.Number();
    std::string font = in.Text();
    std::string title = in.Text();
    std::string author = in.Text();
    std::string text = in.Rest();
    options.fontName = font.c_str();
    options.title = title.c_str();
    options.author = author.c_str();
    ByteBuffer out;
    BuildPdf(text.c_str(), options, "fuzz", out);
    return 0;
}
