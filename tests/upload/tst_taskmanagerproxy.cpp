/*
 * Tests how the task manager proxy turns bus messages into Qt signals and folder events. A Peer
 * publishes shell commands or mountpoint messages to the proxy; shell commands are checked with
 * signal spies, and folder messages by the events that come back to the peer. All checks follow
 * send() directly, so the proxy has to react before that call returns.
 */
#include "folders/mountpoint.h"
#include "folders/mountpointmessage.h"
#include "message.h"
#include "publishsubscribe.h"
#include "shellcommandcontent.h"
#include "tasks/taskmanagerproxy.h"
#include "tasks/taskmanagerproxymessage.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

class Peer : public PublishSubscribe
{
public:
    // The pairs are kept in order of arrival, and content of other types is passed over.
    QList<QPair<int, int>> events; // (folder, event)

    void send(Message::Type type, MessageContent *content) { delete publish(new Message(type, content)); }

protected:
    void handleMessages() override
    {
        while (Message *m = takeMessage()) {
            if (const auto *c = dynamic_cast<const TaskManagerProxyMessage *>(m->content))
                events << qMakePair(c->folderId, c->event);
        }
    }
};

} // namespace

class TestTaskManagerProxy : public QObject
{
    Q_OBJECT

private slots:
    void shellCommands_data();
    void shellCommands();
    void folderEvents();
};

void TestTaskManagerProxy::shellCommands_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("views");
    QTest::addColumn<int>("shares");
    QTest::newRow("view") << int(ShellCommandContent::Command) << int(ShellCommandContent::View) << 1 << 0;
    QTest::newRow("share") << int(ShellCommandContent::Command) << int(ShellCommandContent::Share) << 0 << 1;
    QTest::newRow("remove") << int(ShellCommandContent::Command) << int(ShellCommandContent::Remove) << 0
                            << 0;
    // The command is View as in the first row, but the kind decides: a path query opens nothing.
    QTest::newRow("path query") << int(ShellCommandContent::PathQuery) << int(ShellCommandContent::View) << 0
                                << 0;
}

void TestTaskManagerProxy::shellCommands()
{
    QFETCH(int, kind);
    QFETCH(int, command);
    QFETCH(int, views);
    QFETCH(int, shares);
    TaskManagerProxy proxy;
    Peer peer;
    // One direction is enough here, because the answers are signals and not messages to the peer.
    peer.subscribe(&proxy);
    QSignalSpy view(&proxy, &TaskManagerProxy::RequestOpenViewOnline);
    QSignalSpy share(&proxy, &TaskManagerProxy::RequestShareFolder);
    peer.send(Message::ShellManager, new ShellCommandContent(kind, command, "/alice/PC/Docs/a b.txt"));
    QCOMPARE(view.count(), views);
    QCOMPARE(share.count(), shares);
    if (views)
        QCOMPARE(view.at(0).at(0).toString(), QString("/alice/PC/Docs/a b.txt"));
}

void TestTaskManagerProxy::folderEvents()
{
    TaskManagerProxy proxy;
    Peer peer;
    peer.subscribe(&proxy);
    proxy.subscribe(&peer);
    QList<Mountpoint> folders;
    // The ids are out of order on purpose of the comparison: the events must follow the list, not
    // the sorted ids.
    for (int id : { 7, 3, 9 }) {
        Mountpoint m("f", "/f", 0);
        m.id = id;
        folders << m;
    }
    peer.send(Message::MountpointMessage, new MountpointMessage(folders));
    peer.send(Message::MountpointMessage, new MountpointMessage(MountpointMessage::Start, 4));
    peer.send(Message::MountpointMessage, new MountpointMessage(MountpointMessage::Stop, 4));
    peer.send(Message::MountpointMessage, new MountpointMessage(MountpointMessage::Scan, 4));
    // A folder list gives event 3 for each of its folders, the same event as Start. Stop gives 2,
    // and Scan gives none, so five pairs come from the four messages.
    QCOMPARE(peer.events, (QList<QPair<int, int>> { { 7, 3 }, { 3, 3 }, { 9, 3 }, { 4, 3 }, { 4, 2 } }));
}

QTEST_GUILESS_MAIN(TestTaskManagerProxy)
#include "tst_taskmanagerproxy.moc"
