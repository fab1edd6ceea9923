#pragma once

#include "fakehandler.h"

#include <QMutex>
#include <QString>

// A download fault for another process: placed before the account model, it
// answers the file downloads (GET ?mode=bin) whose path contains a text with
// an error status, or never answers them.
//   POST /_fake/fail?download=TEXT&count=N[&status=S|&stall=1]
// N is how many downloads fail; -1 until the fault is set again (count=0
// clears it). S defaults to 500.
class FakeDownloadFaults : public FakeHandler
{
public:
    bool handle(const FakeRequest &request, FakeReply *reply) override;

    void fail(const QString &pathPart, int count, int status, bool stall);
    int failed() const;

private:
    mutable QMutex m_mutex;
    QString m_part;
    int m_count = 0;
    int m_status = 500;
    bool m_stall = false;
    int m_failed = 0;
};
