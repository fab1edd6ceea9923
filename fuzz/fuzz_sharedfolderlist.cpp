/*
 * Parses a shared folder list in two pieces and whole, and compares the entries, members included,
 * when the document is well-formed.
 */
#include "fuzzinput.h"
#include "sharedfolderlistparser.h"

namespace {

// The whole document is passed as the head with an empty tail, so both runs make the same calls.
// The result is a shared pointer and outlives the local parser.
std::shared_ptr<Hftp::SharedFolderList> parse(const QByteArray &head, const QByteArray &tail)
{
    Hftp::SharedFolderListParser parser;
    parser.setUserName(QStringLiteral("u"));
    parser.read(head);
    parser.read(tail);
    return parser.result();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    const auto pieces = parse(input.head(), input.tail());

    // Where the reply was split must not change what was read.
    const auto whole = parse(input.body, QByteArray());
    if (!isWellFormed(input.body))
        return 0;
    FUZZ_CHECK(pieces->folders.size() == whole->folders.size());
    for (size_t i = 0; i < pieces->folders.size(); ++i) {
        const Hftp::SharedFolderEntry &a = pieces->folders[i];
        const Hftp::SharedFolderEntry &b = whole->folders[i];
        FUZZ_CHECK(a.uuid == b.uuid && a.path == b.path && a.localPath == b.localPath);
        FUZZ_CHECK(a.members == b.members);
    }
    return 0;
}
