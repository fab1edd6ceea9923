#pragma once

#include "error.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class HNetworkAccessManager;

namespace HSync {

// The share creations the user asked for, each a request to the service of
// its own on one access object, made on the sync thread when first needed.
// What still runs when the requests go is dropped unanswered.
class ShareRequests
{
public:
    // The created share's id, or the request's error; an answer without a
    // share id comes with no error and an empty id.
    using Done = std::function<void(const Error &error, const QString &shareId)>;

    ShareRequests();
    ~ShareRequests();
    ShareRequests(const ShareRequests &) = delete;
    ShareRequests &operator=(const ShareRequests &) = delete;

    // done runs in context's thread, at most once, and not once context is gone.
    void create(const QString &remotePath, QObject *context, Done done);
    int pending() const { return m_tasks.size(); }

    // Share pages open in the user's browser: https on the brand's web host
    // only, whatever the host setting holds besides a host name. Empty when
    // there is no such page.
    static QUrl page(const QString &webHost, const QString &path, const QString &shareId);

private:
    std::unique_ptr<HNetworkAccessManager> m_access;
    QList<QPointer<QObject>> m_tasks;
};

} // namespace HSync
