#pragma once

#include <QString>

#include <memory>

namespace Hftp {
class stub;
}
namespace HDao {
class HSyncDatabase;
}

namespace HSync {

class syncdata;
class HSyncPathWatcher;
class HPathBlackList;
class HIgnoreList;
class UploadedVersions;
class HSyncFolderCache;
class SharedFolders;
class ShareRegistry;
class HSyncManager;

// What one sync session works with, handed to every component and event of
// the session as a shared pointer. Several members hold the context in turn,
// so close() breaks the cycle; a context that was never closed (a failed
// start) is closed by its owner all the same.
//
//   built --filled by the start--> running --close--> closed --last ref--> gone
struct hsynccontext
{
    hsynccontext();
    // Also makes the session's client of the service, on the calling thread.
    explicit hsynccontext(std::shared_ptr<HSync::syncdata> config);
    ~hsynccontext();
    hsynccontext(const hsynccontext &) = delete;
    hsynccontext &operator=(const hsynccontext &) = delete;

    std::shared_ptr<HSync::syncdata> syncdata;
    std::shared_ptr<Hftp::stub> api;
    std::shared_ptr<HDao::HSyncDatabase> database;
    std::shared_ptr<HSyncPathWatcher> path_watcher;
    std::shared_ptr<HPathBlackList> blacklist;
    std::shared_ptr<HIgnoreList> ignore_list;
    // What our uploads stored, until their echoes come.
    std::shared_ptr<UploadedVersions> uploaded_versions;
    std::shared_ptr<HSyncFolderCache> folder_cache;
    std::shared_ptr<SharedFolders> shared_folders;
    // What share notifications change; null until shares are available.
    std::shared_ptr<ShareRegistry> share_registry;
    HSyncManager *manager = nullptr; // not owned
    QString service_url;
    // The service's web endpoint (share listings); the storage one when empty.
    QString web_url;

    QString localPathFor(const QString &remotePath) const;
    QString remotePathFor(const QString &localPath) const;

    // Closes the database, releases the members (configuration and client
    // stay) and withdraws the context from context_instance when it is the
    // published one.
    void close();
};

// The process-wide slot of the current session's context, written and read
// on the sync thread.
namespace context_instance {
std::shared_ptr<hsynccontext> get();
void publish(const std::shared_ptr<hsynccontext> &context);
void reset();
} // namespace context_instance

} // namespace HSync
