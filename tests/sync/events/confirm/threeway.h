#pragma once

#include "../../support/listingdocument.h"
#include "../../support/recordingfactory.h"
#include "../../support/syncservice.h"
#include "../../support/synctestcontext.h"
#include "cache/hsyncfoldercache.h"
#include "confirm/hconfirmstateevent.h"
#include "db/hsyncdatabase.h"
#include "db/hsyncfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

// The three pictures a full state confirmation compares, built per test: the
// disk (a temporary sync root), the sync database (rows and folder cache)
// and the service's listing, served by the fake service over HTTPS.
namespace synctest {

class ThreeWay
{
public:
    explicit ThreeWay(SyncService &service)
        : m_service(service)
    {
        sync.context->service_url = service.service.baseUrl().toString(QUrl::StripTrailingSlash);
        factory = std::make_shared<RecordingFactory>();
        HSync::SyncEventFactory::install(factory);
    }
    ~ThreeWay() { HSync::SyncEventFactory::install(nullptr); }

    // A file as it stands after a sync: on disk, in the database, listed.
    QString synced(const QString &relative, const QByteArray &content, int revision = 1)
    {
        const QString path = sync.write(relative, content);
        const QFileInfo info(path);
        sync.context->folder_cache->createFolder(info.absolutePath());
        HSyncFile row(info);
        row.setRemotePath(sync.remote(relative));
        row.setLocalSize(content.size());
        row.setRemoteSize(content.size());
        row.setChecksum(SyncTestContext::md5(content));
        row.setModified(info.lastModified().toSecsSinceEpoch());
        row.setCreated(info.lastModified().toSecsSinceEpoch());
        row.setRevision(revision);
        row.setFolderId(sync.context->folder_cache->parentOf(path));
        row.setState(UpdatedFileState);
        sync.database->insertFile(row, false);
        list(relative, content, info.lastModified().toSecsSinceEpoch(), revision);
        return path;
    }
    void list(
        const QString &relative, const QByteArray &content, qint64 modified = 1500000000, int revision = 1)
    {
        unlist(relative);
        listing.addFile({ QStringLiteral("/Sync/") + relative, SyncTestContext::md5(content), content.size(),
            revision, modified, modified });
    }
    void unlist(const QString &relative)
    {
        const QString path = QStringLiteral("/Sync/") + relative;
        for (int i = 0; i < listing.files.size(); ++i) {
            if (listing.files.at(i).path == path)
                listing.files.removeAt(i--);
        }
    }
    // A folder as it stands after a sync: on disk, in the folder cache, listed.
    void syncedFolder(const QString &relative)
    {
        QDir().mkpath(sync.local(relative));
        sync.context->folder_cache->createFolder(sync.local(relative));
        listing.addFolder(QStringLiteral("/Sync/") + relative);
    }
    // Files' folders leave the listing with their last file.
    void unlistFolder(const QString &relative)
    {
        listing.folders.remove(QStringLiteral("/Sync/") + relative);
    }

    void serve(int chunkSize = 0)
    {
        serveListing(FakeReply::xml(listing.toXml()).chunked(chunkSize > 0 ? chunkSize : 4096));
    }
    void serveListing(const FakeReply &reply)
    {
        m_service.service.route("GET", QStringLiteral("/rest/webrest/u/action/listFolderShares"),
            FakeReply::xml(emptyShareListing()));
        m_service.service.route("GET", QStringLiteral("/hfs/u/Harvo/Sync?mode=liststream"), reply);
    }

    // Runs a confirmation to its end; false when it did not end in time.
    bool run(HSync::HConfirmStateEvent &event)
    {
        QSignalSpy completed(&event, &HSync::HAbstractEvent::eventCompleted);
        if (!event.start())
            return false;
        return completed.count() == 1 || completed.wait(30000);
    }

    // L: and R: stand for the local and the remote root.
    QString expand(QString text) const
    {
        return text.replace(QStringLiteral("L:"), sync.root())
            .replace(QStringLiteral("R:"), sync.remoteRoot());
    }
    QStringList expand(const QStringList &texts) const
    {
        QStringList out;
        for (const QString &text : texts)
            out.append(expand(text));
        return out;
    }

    SyncTestContext sync;
    ListStreamDocument listing;
    std::shared_ptr<RecordingFactory> factory;

private:
    SyncService &m_service;
};

} // namespace synctest
