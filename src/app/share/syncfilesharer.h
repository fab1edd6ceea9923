#pragma once

#include "error.h"

#include <QObject>
#include <QString>

#include <memory>

namespace Hftp {
class stub;
}

// Sharing a file of the sync folder from the file manager's menu: the
// service makes the file's public link, which goes on the clipboard; a file
// it cannot share gets a box that says so. Main thread only.
class SyncFileSharer : public QObject
{
    Q_OBJECT
public:
    explicit SyncFileSharer(std::shared_ptr<Hftp::stub> api, QObject *parent = nullptr);

    // path: a file in the sync folder the settings name.
    void share(const QString &path);

    // The service path of a file inside the sync folder at root; empty for any other path.
    static QString servicePath(const QString &root, const QString &path);
    // base + the reply's path, when together they make a link of base's host; else empty.
    static QString link(const QString &base, const QString &path);

private:
    void answered(const QString &remote, const QByteArray &data, const Error &err);
    static void showFailure();

    std::shared_ptr<Hftp::stub> m_api;
};
