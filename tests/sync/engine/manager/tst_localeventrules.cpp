/*
 * Checks how local file system events become sync work: which are dropped and with what reason,
 * which sync event each makes, which block kind it maps to, and when a changed file joins an
 * upload already in the queue. The table-driven slots pair with a _data slot that supplies their
 * rows. Each row runs against a new scripted factory, session and queue, so nothing queued or
 * written in one row reaches the next. The factory is also installed globally, so it has to be
 * uninstalled again after each row.
 */
#include "manager/localeventrules.h"
#include "scriptedevents.h"

#include "sessionfixture.h"

#include <QtTest>

using HSync::LocalEventRules;

class tst_LocalEventRules : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void verdicts_data();
    void verdicts();
    void eventsMade_data();
    void eventsMade();
    void blockKinds_data();
    void blockKinds();
    void changedFilesJoinAnUpload();

private:
    // Declared before the queue, which is built on a raw pointer to this factory; members are
    // destroyed in reverse order, so the factory goes last.
    std::shared_ptr<ScriptedFactory> m_factory;
    std::unique_ptr<SessionFixture> m_session;
    std::unique_ptr<ScriptedQueue> m_queue;
};

// QtTest calls this before every data row, not once per test function. A failed QVERIFY here keeps
// the row's test body from running, so the tests can use the session and the queue without
// checking them.
void tst_LocalEventRules::init()
{
    m_factory = std::make_shared<ScriptedFactory>();
    HSync::SyncEventFactory::install(m_factory);
    m_session = std::make_unique<SessionFixture>();
    QVERIFY(m_session->loaded && m_session->rooted);
    m_queue = std::make_unique<ScriptedQueue>(m_factory.get());
}

void tst_LocalEventRules::cleanup()
{
    // The queue goes first, while the factory it points to and the session are still alive.
    m_queue.reset();
    m_session.reset();
    // Replaces the global factory with an empty one, so it doesn't stay installed between rows.
    // The member still holds its reference until the next init.
    HSync::SyncEventFactory::install({});
}

void tst_LocalEventRules::verdicts_data()
{
    QTest::addColumn<bool>("confirming");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<QString>("path"); // relative; "/" stands for itself
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("reason");

    // Plain ints because the column is declared as int, and QtTest requires the streamed type to
    // match the column exactly.
    const int keep = LocalEventRules::Keep;
    const int drop = LocalEventRules::Drop;
    QTest::newRow("new file") << false << int(Event::Added) << false << "a.txt" << keep << "";
    QTest::newRow("new file while confirming") << true << int(Event::Added) << false << "a.txt"
                                               << int(LocalEventRules::DropWhileConfirming) << "Confirming";
    QTest::newRow("root path") << false << int(Event::Added) << false << "/" << drop << "Bad path";
    // The bytes are an e followed by a combining acute accent (U+0301), two code points where the
    // composed form has one. No such file is created, so the expected reason also shows that
    // normalization is judged before existence.
    QTest::newRow("decomposed name") << false << int(Event::Added) << false
                                     << QString::fromUtf8("e\xcc\x81.txt") << drop
                                     << "Ignoring event with invalid normalization of path";
    QTest::newRow("missing file") << false << int(Event::Added) << false << "none.txt" << drop
                                  << "don't exist";
    QTest::newRow("changed folder") << false << int(Event::Updated) << true << "dir" << drop
                                    << "added is dir";
    QTest::newRow("deleted, gone") << false << int(Event::Deleted) << false << "none.txt" << keep << "";
    // The verdicts test writes a.txt before asking, so this deletion names a file that is there;
    // the event is still kept.
    QTest::newRow("deleted, back again") << false << int(Event::Deleted) << false << "a.txt" << keep << "";
    QTest::newRow("moved download part") << false << int(Event::Moved) << false << "b.harvoboxdownload"
                                         << drop << "rename is harvoboxdownload";
    QTest::newRow("moved folder") << false << int(Event::Moved) << true << "dir" << keep << "";
}

void tst_LocalEventRules::verdicts()
{
    QFETCH(bool, confirming);
    QFETCH(int, type);
    QFETCH(bool, isDir);
    QFETCH(QString, path);
    QFETCH(int, verdict);
    QFETCH(QString, reason);
    QVERIFY(m_session->write(QStringLiteral("a.txt")));
    QVERIFY(m_session->mkdir(QStringLiteral("dir")));
    // With this event in the queue, a.txt gets DropWhileConfirming; the same event with an empty
    // queue is kept.
    if (confirming)
        m_queue->addEvent(m_factory->confirmState(HUuid()));
    const QString full = path == QLatin1String("/") ? path : m_session->local(path);
    // Only moves carry a target. The test never creates "c".
    const QString to = type == Event::Moved ? m_session->local(QStringLiteral("c")) : QString();
    const Event e = *make_event(type, full, isDir, to);

    QString said;
    // A kept event must leave the reason untouched: a null QString compares equal to the empty
    // string in the table.
    QCOMPARE(int(LocalEventRules(*m_session->context, *m_queue).ignoreVerdict(e, said)), verdict);
    QCOMPARE(said, reason);
}

void tst_LocalEventRules::eventsMade_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<QString>("path"); // relative; empty for the root
    QTest::addColumn<QString>("newPath");
    QTest::addColumn<QString>("made"); // relative paths; empty for none

    QTest::newRow("new file") << int(Event::Added) << false << "a"
                              << ""
                              << "upload a";
    QTest::newRow("new folder") << int(Event::Added) << true << "d"
                                << ""
                                << "folder d";
    QTest::newRow("changed file") << int(Event::Updated) << false << "a"
                                  << ""
                                  << "upload a";
    QTest::newRow("changed folder") << int(Event::Updated) << true << "d"
                                    << ""
                                    << "";
    QTest::newRow("changed root") << int(Event::Updated) << true << ""
                                  << ""
                                  << "localconfirm";
    QTest::newRow("deleted") << int(Event::Deleted) << false << "a"
                             << ""
                             << "delete a";
    QTest::newRow("moved file") << int(Event::Moved) << false << "a"
                                << "b"
                                << "move a b";
    QTest::newRow("moved folder") << int(Event::Moved) << true << "d"
                                  << "e"
                                  << "move d e dir";
    // Crossing the blacklist turns a move into a one-sided event: leaving it uploads the new path,
    // entering it deletes the old one, as the next row shows.
    QTest::newRow("file out of the blacklist") << int(Event::Moved) << false << "~$a"
                                               << "a"
                                               << "upload a";
    QTest::newRow("file into the blacklist") << int(Event::Moved) << false << "a"
                                             << "~$a"
                                             << "delete a";
    QTest::newRow("lost changes") << int(Event::FolderChanged) << true << "d"
                                  << ""
                                  << "";
}

void tst_LocalEventRules::eventsMade()
{
    QFETCH(int, type);
    QFETCH(bool, isDir);
    QFETCH(QString, path);
    QFETCH(QString, newPath);
    QFETCH(QString, made);
    const auto full = [this](const QString &relative) {
        return relative.isEmpty() ? m_session->root() : m_session->local(relative);
    };
    // An empty newPath means no target here, not the root as it does for path, so the table can't
    // express a move onto the root.
    const Event e = *make_event(type, full(path), isDir, newPath.isEmpty() ? QString() : full(newPath));
    const std::unique_ptr<HSync::SyncEvent> ev(LocalEventRules(*m_session->context, *m_queue).makeEvent(e));
    // Paths relative to the root; the null uuid of a local confirmation dropped.
    QString text = ev ? ev->describe().remove(m_session->root() + QLatin1Char('/')) : QString();
    // Removing the root prefix above strips every occurrence, so both paths of a move become
    // relative, as in "move a b". The trim below takes off any space left where the uuid stood.
    if (!HUuid().toString().isEmpty())
        text.remove(HUuid().toString());
    QCOMPARE(text.trimmed(), made);
}

void tst_LocalEventRules::blockKinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<int>("kind");
    // The folder flag matters: an added file gives 1 but an added folder 4, and a moved folder
    // gives 2 but a moved file 3.
    QTest::newRow("new file") << int(Event::Added) << false << 1;
    QTest::newRow("changed file") << int(Event::Updated) << false << 1;
    QTest::newRow("new folder") << int(Event::Added) << true << 4;
    QTest::newRow("lost changes") << int(Event::FolderChanged) << true << 4;
    QTest::newRow("deleted folder") << int(Event::Deleted) << true << 0;
    QTest::newRow("moved folder") << int(Event::Moved) << true << 2;
    QTest::newRow("moved file") << int(Event::Moved) << false << 3;
    QTest::newRow("might have moved") << int(Event::MightHaveMoved) << false << 4;
}

void tst_LocalEventRules::blockKinds()
{
    QFETCH(int, type);
    QFETCH(bool, isDir);
    QFETCH(int, kind);
    // A static call on a made-up path, so the result can't depend on the session, the queue or the
    // disk.
    QCOMPARE(LocalEventRules::blockKindOf(*make_event(type, QStringLiteral("/r/x"), isDir)), kind);
}

void tst_LocalEventRules::changedFilesJoinAnUpload()
{
    // Built once while the queue is empty; the later calls still see events added afterwards.
    const LocalEventRules rules(*m_session->context, *m_queue);
    const auto changed
        = [](const char *path) { return *make_event(Event::Updated, QString::fromLatin1(path), false); };
    // With no upload to join, the change is refused.
    QVERIFY(!rules.batchIntoUpload(changed("/r/a")));

    m_queue->addEvent(m_factory->upload(QStringLiteral("/r/a"), false)); // runs
    // /r/a is already in the running upload: the call reports success but must not list the path
    // twice, which the comparison below confirms.
    QVERIFY(rules.batchIntoUpload(changed("/r/a")));
    QVERIFY(rules.batchIntoUpload(changed("/r/b")));
    QCOMPARE(m_queue->current()->paths, QStringList({ QStringLiteral("/r/a"), QStringLiteral("/r/b") }));

    m_queue->addEvent(m_factory->localDelete(QStringLiteral("/r/c")));
    m_queue->addEvent(m_factory->upload(QStringLiteral("/r/d"), false)); // waits
    // Taken before finish() moves the queue on, so the test owns the finished upload and frees it
    // on return.
    const std::unique_ptr<ScriptedEvent> done(m_queue->current());
    m_queue->finish();
    m_queue->pushNextEvent(); // the delete runs, the upload still waits
    // The running event is now a delete, so the change has to join the waiting upload: its paths
    // grow from /r/d to /r/d, /r/e.
    QVERIFY(rules.batchIntoUpload(changed("/r/e")));
    QCOMPARE(
        m_queue->queued().last()->paths, QStringList({ QStringLiteral("/r/d"), QStringLiteral("/r/e") }));
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is there because
// the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_LocalEventRules)
#include "tst_localeventrules.moc"
