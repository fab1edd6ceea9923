/*
 * Gives the change log reader the same document in two pieces and then whole, and compares the
 * lists of files it reports. Malformed input still goes through the reader in pieces, but is not
 * compared.
 */
#include "changelog/changelogreader.h"
#include "fuzzinput.h"

#include <QStringList>

namespace {

// Each file is flattened to one string, so comparing two lists compares all eight fields. The root
// goes last and is compared with them.
QStringList readAll(const QList<QByteArray> &pieces)
{
    HDownload::ChangeLogReader reader(Hftp::xml::kMaxListingBody);
    QStringList files;
    for (const QByteArray &piece : pieces) {
        reader.addData(piece);
        reader.read([&files](const SyncManagerMessage::SyncFile &f) {
            files.append(QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                             .arg(f.remotePath, f.name, f.checksum)
                             .arg(f.size)
                             .arg(f.revision)
                             .arg(int(f.state))
                             .arg(f.modified)
                             .arg(f.deleted));
        });
    }
    files.append(reader.root());
    return files;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzInput input(data, size);
    const QStringList pieces = readAll({ input.head(), input.tail() });
    if (!isWellFormed(input.body))
        return 0;
    // A change log read in two pieces gives the files it gives whole.
    FUZZ_CHECK(pieces == readAll({ input.body }));
    return 0;
}
