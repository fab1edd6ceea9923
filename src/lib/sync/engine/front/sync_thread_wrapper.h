#pragma once

#include "blocks/blockstate.h"
#include "config/syncdata.h"
#include "db/block.h"
#include "error.h"
#include "front/pathstates.h"
#include "syncmanagermessage.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace HSync {

class HSyncManager;

// Lives in the sync thread and answers the front end: owns the sync manager
// of one session, runs folder moves between sessions, answers overlay
// questions and relays the engine's signals. Reached only by queued calls;
// answers only by signals.
//
//   idle --start ok--> started --stop--> stopping --manager done--> idle
//     ^  \--start failed (manager dropped)--/                        |
//     +--------------------------------------------------------------+
//   move: only in idle, synchronous in the sync thread.
//
// The block index of each session is relayed as blockAdded/blockRemoved, so
// whoever listens once hears every session's blocks.
class sync_thread_wrapper : public QObject
{
    Q_OBJECT

public:
    enum State { Idle = 0, Started = 2, Stopping = 3 };

    sync_thread_wrapper(const QString &service_url, const QString &service_url_2, const QString &web_host);
    ~sync_thread_wrapper() override;

    int state() const { return m_state; }
    // For tests on the sync thread.
    HSyncManager *manager() const { return m_manager.get(); }

public slots:
    void start(std::shared_ptr<HSync::syncdata> data);
    void stop();
    void move(std::shared_ptr<HSync::syncdata> data, QString parent);
    void query(QString path);
    void retry_errors();
    void download_complete(SyncManagerMessage::SyncFile file, Error err);
    // At exit: ends a session that is still running without waiting for
    // its event, and drops the manager here, in its own thread.
    void teardown();

signals:
    void query_response(QString path, qint32 state);
    void errors(std::shared_ptr<HSync::BlockState> state);
    void working(bool working);
    void moved(Error err, std::shared_ptr<HSync::syncdata> data);
    void started(Error err);
    void stopped(Error err);
    void reupload_please(missing_files_vector files);
    void download_please(SyncManagerMessage::SyncFile file);
    void startShare(QString path);
    void openUrl(QUrl url);
    void blockAdded(HSync::Block block);
    void blockRemoved(HSync::Block block);

private:
    void connectManager();
    void stopped_by_manager();

    std::shared_ptr<HSyncManager> m_manager;
    int m_state = Idle;
    QString m_service_url;
    QString m_service_url_2;
    QString m_web_host;
};

} // namespace HSync
