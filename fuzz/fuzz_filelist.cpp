#include "filelistparser.h"
#include "fuzzinput.h"

#include <QXmlStreamReader>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    Hftp::FileListParser parser;
    parser.read(input.head());
    parser.read(input.tail());
    return 0;
}
