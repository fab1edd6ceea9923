#pragma once

#include "folderwatcher.h"
#include "scan/scanuploader.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <atomic>
#include <mutex>

// Stand-ins the scan worker is given in tests: they declare no signals of
// their own, so they need no meta-object.

// Takes every upload and keeps it until the test finishes it.
class RecordingUploader : public ScanUploader
{
public:
    qint32 start(const ScanUploadRequest &request) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.insert(++lastId, request);
        return lastId;
    }
    void abort(qint32 upload) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        aborted.append(upload);
    }
    void abortTag(int tag) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        abortedTags.append(tag);
    }

    QMap<qint32, ScanUploadRequest> takeRequests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QMap<qint32, ScanUploadRequest> taken;
        taken.swap(requests);
        return taken;
    }
    QList<int> abortedTagList()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return abortedTags;
    }
    void putBack(const QMap<qint32, ScanUploadRequest> &taken)
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests = taken;
    }
    QMap<qint32, ScanUploadRequest> peek()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    int pending()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return requests.size();
    }

    std::mutex mutex;
    QMap<qint32, ScanUploadRequest> requests;
    QList<qint32> aborted;
    QList<int> abortedTags;
    qint32 lastId = 0;
};

// Events come from the test; add() answers as the test decides.
class FakeWatcher : public platform::FolderWatcher
{
public:
    AddResult add(const QString &root) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        roots.append(root);
        ++adds;
        return { 7, addError };
    }
    bool remove(const QString &root) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return roots.removeAll(root) > 0;
    }
    int watchedFolders() const override { return 0; }

    void inject(int type, const QString &path, const QString &newPath = QString())
    {
        platform::WatchEvent event;
        event.watch = 7;
        event.type = type;
        event.path = path;
        event.newPath = newPath;
        emit changed(event);
    }

    std::mutex mutex;
    QStringList roots;
    std::atomic<int> adds { 0 };
    int addError = 0;
};
