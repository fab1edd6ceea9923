#pragma once

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace HSync {

struct SelectiveFilterState
{
    QStringList folders;
    QStringList files;
};

// Remote files and folders that sync leaves out of the sync folder because
// their names cannot exist there. One process-wide index, not persisted;
// every change announces the whole state, in the calling thread.
class SelectiveIndex : public QObject
{
    Q_OBJECT

public:
    // Each takes the process-wide mutex for its whole run, signal included.
    static void addFile(const QString &path);
    static void addFolder(const QString &path);
    // Forgets the path and every recorded path below it.
    static void clear(const QString &path);

    // The process-wide index, made on first use; never deleted.
    static SelectiveIndex *instance();
    SelectiveFilterState state() const;

signals:
    void StateChanged(HSync::SelectiveFilterState state);

private:
    struct SelectiveEntry
    {
        QString path;
        bool isFolder = false;
    };

    SelectiveIndex();
    void add(const QString &path, bool folder);
    void clearPath(const QString &path);

    QHash<QString, std::shared_ptr<SelectiveEntry>> m_entries;
};

} // namespace HSync

Q_DECLARE_METATYPE(HSync::SelectiveFilterState)
