#include "fuzzinput.h"
#include "sharedfolderlistparser.h"

#include <QXmlStreamReader>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    Hftp::SharedFolderListParser parser;
    parser.setUserName(QStringLiteral("u"));
    parser.read(input.head());
    parser.read(input.tail());
    return 0;
}
