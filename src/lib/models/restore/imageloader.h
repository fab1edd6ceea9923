#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPixmap>

class HNetworkAccessManager;
class ImageCache;

namespace Hftp {
class GetTask;
}

// Fetches previews of stored files (1 small thumbnail, 2 large thumbnail,
// 3 the full-size file) through the service's GET with "mode" = "thumb" or
// "bin", keeps them in its ImageCache and answers by signal. One loader for
// the process, made by the first restore tree, in the GUI thread.
//
//   load --cached--> gotImage (queued)
//   load --fetch--> pending --ok, stored--> gotImage / originalLoaded(md5)
//                          \--failed or not stored--> errorLoadingImage
class ImageLoader : public QObject
{
    Q_OBJECT

public:
    ImageLoader(const QString &cacheRoot, HNetworkAccessManager *access, QObject *parent = nullptr);
    ~ImageLoader() override;

    // The process-wide loader; null until create() made it.
    static ImageLoader *instance();
    static ImageLoader *create(const QString &cacheRoot, HNetworkAccessManager *access);
    // Ends the process-wide loader (before the access object it uses goes).
    static void destroy();

    bool isCached(const QString &md5, int size) const;
    QIcon icon(const QString &md5, int size) const;
    QPixmap pixmap(const QString &md5, int size, const QSize &scaled) const;
    void load(const QString &uri, const QString &md5, int size);
    void forget(const QString &md5, int size);

    ImageCache *cache() const { return m_cache; }
    int pendingCount() const { return m_pending.size(); }

signals:
    void gotImage(QString uri, QString md5);
    // Carries the MD5 of the full-size file.
    void originalLoaded(QString uri);
    void errorLoadingImage(QString uri, QString md5, QString errorString);

private slots:
    void finished(int id);

private:
    struct Pending
    {
        Hftp::GetTask *task = nullptr;
        QString md5;
        QString uri;
        int size = 1;
    };

    ImageCache *m_cache;
    HNetworkAccessManager *m_access;
    int m_counter = 0;
    QHash<int, Pending> m_pending;
};
