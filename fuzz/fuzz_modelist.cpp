/*
 * Parses a mode listing in two pieces and whole, then compares counts, byte totals and paths. Both
 * parsers run before the well-formedness test, so malformed input exercises them too.
 */
#include "fuzzinput.h"
#include "modelistparser.h"
#include "syncroot.h"

namespace {

// Both parsers need the same callback and user name; otherwise a difference in setup would show up
// as a difference caused by the split.
void setUp(Hftp::ModeListParser &parser)
{
    parser.addFolderCallback(Hftp::mapSyncRootToUser);
    parser.setUserName(QStringLiteral("u"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    Hftp::ModeListParser pieces;
    setUp(pieces);
    pieces.read(input.head());
    pieces.read(input.tail());

    // Where the reply was split must not change what was read.
    Hftp::ModeListParser whole;
    setUp(whole);
    whole.read(input.body);
    if (!isWellFormed(input.body))
        return 0;
    const Hftp::ModeListResult &a = *pieces.result();
    const Hftp::ModeListResult &b = *whole.result();
    FUZZ_CHECK(a.files.size() == b.files.size());
    FUZZ_CHECK(a.folders.size() == b.folders.size());
    FUZZ_CHECK(a.fileBytes == b.fileBytes && a.deletedFileBytes == b.deletedFileBytes);
    for (size_t i = 0; i < a.files.size(); ++i)
        FUZZ_CHECK(a.files[i].abspath == b.files[i].abspath);
    for (size_t i = 0; i < a.folders.size(); ++i)
        FUZZ_CHECK(a.folders[i].path == b.folders[i].path);
    return 0;
}
