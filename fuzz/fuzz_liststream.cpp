#include "fuzzinput.h"
#include "modeliststreamparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    Hftp::ModeListStreamParser pieces;
    const bool headDone = pieces.readListStream(input.head());
    const bool done = pieces.readListStream(input.tail());

    Hftp::ModeListStreamParser whole;
    const bool wholeDone = whole.readListStream(input.body);
    FUZZ_CHECK(!pieces.hasError() || !done);
    // Qt may find a broken document's fault at another token when it has all
    // of it at once, so only well-formed replies must read alike.
    if (!headDone && wholeDone) {
        // Where the reply was split must not change what was read.
        const Hftp::ModeListStreamResult &a = *pieces.result();
        const Hftp::ModeListStreamResult &b = *whole.result();
        FUZZ_CHECK(done == wholeDone);
        FUZZ_CHECK(a.files.size() == b.files.size());
        FUZZ_CHECK(a.folderPaths == b.folderPaths);
        FUZZ_CHECK(a.totalBytes == b.totalBytes);
        for (size_t i = 0; i < a.files.size(); ++i)
            FUZZ_CHECK(a.files[i].path == b.files[i].path && a.files[i].modified == b.files[i].modified);
    }
    return 0;
}
