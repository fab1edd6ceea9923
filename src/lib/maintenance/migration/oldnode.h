#pragma once

#include <QString>
#include <QVariant>

class QDataStream;
class QSqlRecord;

// Rows of the older client's main.db (tables hct_folder and hct_fl), read
// once by the migration. Columns a row lacks read as empty, 0 or false.
namespace Old {

struct Node
{
    Node() = default;
    explicit Node(const QSqlRecord &row);
    virtual ~Node() = default;

    // The fields that enter the folder checksum of the containing folder.
    virtual void writeTo(QDataStream &stream) const = 0;
    // path + "/" + name, without doubling a "/" that path ends with.
    QString fullPath() const;

    QString path;
    QString name;
};

struct Folder : Node
{
    Folder() = default;
    explicit Folder(const QSqlRecord &row);
    void writeTo(QDataStream &stream) const override;

    qint32 id = 0;
    qint32 parentId = 0;
};

struct File : Node
{
    File() = default;
    explicit File(const QSqlRecord &row);
    void writeTo(QDataStream &stream) const override;

    qint32 id = 0;
    qint32 folderId = 0;
    qint32 mountpointId = 0;
    qint32 revision = 0;
    QString checksum;
    qint64 size = 0;
    quint32 modified = 0;
    quint32 created = 0;
};

// A column of the row by name; invalid when the row has none.
QVariant column(const QSqlRecord &row, const char *name);

} // namespace Old
