/*
 * Builds a working sync session for tests in a temporary folder. The constructor makes the
 * folders, then the config, the context and the context's parts, in that order because later
 * objects are built from earlier ones. The path helpers turn a relative path into its local or
 * remote form and also supply the roots for the config.
 */
#pragma once

#include "cache/hsyncfoldercache.h"
#include "config/syncdata.h"
#include "db/hsyncdatabase.h"
#include "filters/hignorelist.h"
#include "filters/hpathblacklist.h"
#include "session/hsynccontext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

// A sync session on a real temporary tree: a sync root, a data folder with
// the sync database, and the context with its database, ignore list,
// blacklist and folder cache holding the root. Closed on destruction.
class SessionFixture
{
public:
    explicit SessionFixture(bool withRoot = true, const QString &user = QStringLiteral("u"))
        : m_user(user)
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("Sync"));
        QDir(m_dir.path()).mkpath(QStringLiteral("data/db"));
        config = std::make_shared<HSync::syncdata>(remoteRoot(), root(), m_user,
            m_dir.path() + QStringLiteral("/data"), m_dir.path() + QStringLiteral("/data/db/dlsq.db"));
        context = std::make_shared<HSync::hsynccontext>(config);
        context->database = std::make_shared<HDao::HSyncDatabase>(config->databasepath, config);
        // The results of load() and initializeRoot() are only stored, so a test that depends on
        // them checks loaded and rooted itself.
        loaded = context->database->load();
        context->ignore_list = std::make_shared<HSync::HIgnoreList>();
        context->blacklist = std::make_shared<HSync::HPathBlackList>();
        // The context owns the cache and the cache holds the context, a cycle that lasts until
        // close() is called.
        context->folder_cache = std::make_shared<HSync::HSyncFolderCache>(context);
        if (withRoot)
            rooted
                = context->folder_cache->initializeRoot(SyncFolder(QFileInfo(root()), config, remoteRoot()));
    }
    ~SessionFixture()
    {
        if (context)
            context->close();
    }

    QString base() const { return m_dir.path(); }
    QString root() const { return m_dir.path() + QStringLiteral("/Sync"); }
    QString local(const QString &relative) const { return root() + QLatin1Char('/') + relative; }
    QString remoteRoot() const { return QLatin1Char('/') + m_user + QStringLiteral("/Harvo/Sync"); }
    // With user u, a/b becomes /u/Harvo/Sync/a/b.
    QString remote(const QString &relative) const { return remoteRoot() + QLatin1Char('/') + relative; }

    bool write(const QString &relative, const QByteArray &bytes = QByteArrayLiteral("x"))
    {
        const QString path = local(relative);
        // Parent folders are made first, as opening a file for writing does not create them.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
    bool mkdir(const QString &relative) { return QDir().mkpath(local(relative)); }

    QString m_user;
    // Declared before config and context, so it is destroyed after them and the tree outlasts
    // both.
    QTemporaryDir m_dir;
    std::shared_ptr<HSync::syncdata> config;
    std::shared_ptr<HSync::hsynccontext> context;
    bool loaded = false;
    // Stays false too when the fixture is built with withRoot set to false.
    bool rooted = false;
};
