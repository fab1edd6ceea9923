#pragma once

#include "snapshotprovider.h"
#include "vss/vssprotocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUuid>

namespace Hc {
using RequestState = HVss::protocol::RequestState;
}

// One work request: validated when it is made, then snapshots, copies and
// cleans up on the thread it was moved to.
//
//   made --validation decides--> finished (NOFILESTOCOPY, INVALID_COPYLOCATION)
//     |
//   startRequest --> snapshot sequence --> copy --> finished (SUCCESS,
//                                                   PARTIAL_SUCCESS, FAIL, VSSFAIL)
class HarvoVssRequest : public QObject
{
    Q_OBJECT
public:
    struct Snapshot
    {
        QUuid id;
        QString volumeRoot;
        QString devicePath;
    };

    HarvoVssRequest(const QByteArray &identity, const QString &peerName, const QStringList &fields,
        std::unique_ptr<SnapshotProvider> provider, QObject *parent = nullptr);
    ~HarvoVssRequest() override;

    const QByteArray &identity() const { return m_identity; }
    const QString &peerName() const { return m_peerName; }
    Hc::RequestState state() const { return m_state; }
    QString resultName() const { return HVss::protocol::resultName(m_state); }
    const QStringList &files() const { return m_files; }
    const QStringList &volumes() const { return m_volumes; }
    int invalidCount() const { return m_invalidCount; }

    // Files a request may name; those beyond count as invalid, unlooked at.
    static constexpr int maxFiles = 1000;

    // How long each asynchronous snapshot step may take.
    void setWaitLimit(int milliseconds) { m_waitLimitMs = milliseconds; }

signals:
    void stateChanged(Hc::RequestState state);
    void finished();

public slots:
    void startRequest();

private slots:
    void startRequestPrivate();

private:
    void validate();
    bool runSequence();
    void copyFiles();
    bool check(int code, const QString &failure, const QString &success);
    QString failureLine(const QString &format, int code) const;

    QByteArray m_identity;
    QString m_peerName;
    QStringList m_files;
    Hc::RequestState m_state = Hc::RequestState::InitialState;
    QString m_destination;
    QStringList m_volumes;
    QList<Snapshot> m_snapshots;
    int m_invalidCount = 0;
    int m_waitLimitMs = 600000;
    std::unique_ptr<SnapshotProvider> m_provider;
};
