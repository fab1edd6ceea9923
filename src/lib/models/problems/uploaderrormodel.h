#pragma once

#include "error.h"
#include "errormanager/uploaderrormanager.h"
#include "ownedlist.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QList>

// The uploads that failed and wait for a retry, one row each, fed by the
// upload error manager's queued signals; counts the rows by error code for
// the account-full check (code 26).
class UploadErrorModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    struct Row
    {
        int id = 0;
        int attempts = 1;
        QString path;
        QString filename;
        Error error;
        int folder = 0;
    };

    explicit UploadErrorModel(QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void retryAll();
    int errorCount(int code) const;
    // False while backup uploads fail because the service does not answer.
    bool serviceReachable() const { return m_reachable; }
    const Row *rowAt(int row) const;
    static QString headerText(int section);

signals:
    void errors_updated(int errors);
    void retryPlease(int mountpoint);

public slots:
    void addErrorUpload(UploadErrorManager::UploadError err);
    void updateErrorUpload(UploadErrorManager::UploadError err);
    void removeErrorUpload(int uploadid);
    // Emits errors_updated when it changes, so that those who show it look again.
    void setServiceReachable(bool reachable);

private:
    bool m_reachable = true;
    OwnedList<Row> m_rows;
    QHash<int, Row *> m_byId;
    QHash<int, int> m_byCode;
};
