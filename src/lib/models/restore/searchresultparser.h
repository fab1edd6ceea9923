#pragma once

#include "hcfile.h"

#include <QObject>
#include <QPointer>

class HNetworkAccessManager;
class QThread;
class SearchTask;
class treeItem;

// Runs one page of a search in a thread of its own: the request goes
// through the program's network access and sign-in token, the reply through
// the guarded XML reader. It reports exactly once, by completedSearch, and
// then deletes itself, which also ends its thread.
//
//   idle --startParsing--> requesting --reply / error / stop--> reported (deleted)
class searchResultParser : public QObject
{
    Q_OBJECT

public:
    searchResultParser(const QString &userName, const QString &searchText, int first = 0, int max = 100,
        treeItem *owner = nullptr);
    ~searchResultParser() override;

    // A new thread for the parser; the thread ends when the parser goes.
    QThread *runInOwnThread();

    QString searchText() const { return m_searchText; }
    int first() const { return m_first; }
    int max() const { return m_max; }
    // The search row a further page is for; null for a new search.
    treeItem *owner() const { return m_owner; }

signals:
    // ok false with the reason when the request or its reply failed or was stopped.
    void completedSearch(QList<HCFile> files, bool ok, QString resultMessage);

public slots:
    void startParsing();
    void stoprightnow();

private:
    void finished();
    void report(const QList<HCFile> &files, bool ok, const QString &message);

    QString m_user;
    QString m_searchText;
    int m_first;
    int m_max;
    treeItem *m_owner;
    bool m_started = false;
    bool m_reported = false;
    HNetworkAccessManager *m_access = nullptr;
    QPointer<SearchTask> m_task;
};
