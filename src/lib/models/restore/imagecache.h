#pragma once

#include <QFile>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <memory>

// Preview images on disk under <root>/THUMBCACHE, one index file per size
// class (1 small, 2 large thumbnails, 3 full-size files) listing the MD5s
// stored, oldest first. Full-size files are held to kOriginalLimit bytes:
// the oldest go first. Only MD5s of 32 hex digits are ever used as file
// names or index lines, so a reply can name nothing outside the cache.
class ImageCache : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kOriginalLimit = 209715200;

    explicit ImageCache(const QString &root, QObject *parent = nullptr);
    ~ImageCache() override;

    static bool isValidMd5(const QString &md5);
    // <image folder>/<first two characters>/<md5>; empty for another class or a bad MD5.
    QString path_from_md5_and_size(const QString &md5, int size) const;

    bool contains(const QString &md5, int size) const;
    // Writes and indexes an image; false when it could not be stored.
    bool store(const QString &md5, int size, const QByteArray &bytes);
    void addToIndex(const QString &md5, int size);
    // Drops an entry from its index; the file stays on disk.
    void forget(const QString &md5, int size);

    QIcon icon(const QString &md5, int size) const;
    QPixmap pixmap(const QString &md5, int size, const QSize &scaled) const;

    qint64 originalBytes() const { return m_total; }
    QStringList originals() const { return m_originals; }

private:
    struct Index
    {
        QString path;
        std::unique_ptr<QFile> file;
    };

    void setupFolders();
    void loadIndexes();
    bool openIndex(int size);
    // Writes the index of a class anew from what it holds now.
    void rewriteIndex(int size);
    Index *index(int size);
    void preparePurge();
    void purge();
    QImage image(const QString &md5, int size) const;

    QString m_root;
    QString m_folders[3];
    Index m_indexes[3];
    QSet<QString> m_small;
    QSet<QString> m_large;
    QStringList m_originals; // oldest first
    QSet<QString> m_originalSet;
    qint64 m_total = 0;
    QStringList m_purge;
    qint64 m_marked = 0;
};
