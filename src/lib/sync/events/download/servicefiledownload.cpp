/*
 * Builds the record of a completed service file from its two paths and turns such a record into a
 * download event of the installed factory.
 */
#include "download/servicefiledownload.h"

#include "base/habstractevent.h"
#include "eventapi/synceventfactory.h"

namespace HSync {

SyncManagerMessage::SyncFile serviceFile(const QString &localPath, const QString &remotePath)
{
    SyncManagerMessage::SyncFile file;
    file.localPath = localPath;
    file.remotePath = remotePath;
    file.name = remotePath.section(QLatin1Char('/'), -1);
    // "/a/b/c.txt" splits into "", "a", "b" and "c.txt", so the origin is "b"; a path with fewer
    // parts gives an empty one.
    file.origin = remotePath.split(QLatin1Char('/')).value(2);
    file.state = SyncManagerMessage::SyncFile::Completed;
    return file;
}

HAbstractEvent *makeFileDownload(const SyncManagerMessage::SyncFile &file)
{
    const std::shared_ptr<SyncEventFactory> factory = SyncEventFactory::installed();
    SyncEvent *made = factory ? factory->download({ file }) : nullptr;
    auto *event = dynamic_cast<HAbstractEvent *>(made);
    if (!event)
        delete made;
    return event;
}

} // namespace HSync
