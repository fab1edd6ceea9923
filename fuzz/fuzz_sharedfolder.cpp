/*
 * Reads one shared folder entry from arbitrary bytes and checks that its local path holds no
 * parent step.
 */
#include "fuzzinput.h"
#include "sharedfolderentry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxRecordBody);
    reader.readNextStartElement();
    Hftp::SharedFolderEntry entry
        = Hftp::readSharedFolder(reader, QStringLiteral("/home/u/Sync"), QStringLiteral("u"));
    (void)Hftp::is_share_delete_success(entry);
    entry.prependLocalRoot(QStringLiteral("/home/u/Sync"));
    // Whole components are compared, so a name like "a..b" passes while "x/../y" aborts.
    FUZZ_CHECK(!entry.localPath.split(QLatin1Char('/')).contains(QLatin1String("..")));
    return 0;
}
