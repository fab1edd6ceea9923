/*
 * Parses a file listing in two pieces and whole, and checks that names, paths and revision counts
 * agree for well-formed input.
 */
#include "filelistparser.h"
#include "fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    Hftp::FileListParser pieces;
    pieces.read(input.head());
    pieces.read(input.tail());

    // Where the reply was split must not change what was read.
    Hftp::FileListParser whole;
    whole.read(input.body);
    if (!isWellFormed(input.body))
        return 0;
    const Hftp::FileList &a = *pieces.result();
    const Hftp::FileList &b = *whole.result();
    // The sizes are checked first because the loop indexes both lists by the length of the first.
    FUZZ_CHECK(a.files.size() == b.files.size());
    for (size_t i = 0; i < a.files.size(); ++i) {
        FUZZ_CHECK(a.files[i].name == b.files[i].name && a.files[i].path == b.files[i].path);
        FUZZ_CHECK(a.files[i].revisions.size() == b.files[i].revisions.size());
    }
    return 0;
}
