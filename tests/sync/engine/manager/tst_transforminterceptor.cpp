/*
 * Tests how TransformInterceptor handles file events whose names the service cannot take.
 * process() returns true when it takes an event over and false when the event may go on as it is;
 * what comes out in its place is fetched with takeReleased(), which also empties the list. An item
 * that exists is given its fixed name at once, otherwise a transform waits in the registry that
 * the tests share with the interceptor. The tests use a temporary directory and compare released
 * events as text.
 */
#include "manager/transforminterceptor.h"

#include "transforms/index.h"
#include "transforms/transform.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using HSync::TransformInterceptor;

class tst_TransformInterceptor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void newBadNameIsFixedAndItsRenameReported();
    void deferredTransformBringsOutOneAttention();
    void moveBetweenTransformsIsLeftAlone();
    void deletedParentDropsItsTransforms();
    void changeUnderPendingFolderIsHeld();
    void plainEventsPass();
    void renameToBadNameStaysARename_data();
    void renameToBadNameStaysARename();

private:
    QString path(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    // The parent folder must exist already. The file is closed on return, so nothing holds it open
    // when it is renamed.
    bool touch(const QString &relative)
    {
        QFile file(path(relative));
        return file.open(QIODevice::WriteOnly);
    }
    // Gives the type as its number, then the path. For a move this is the old path only, so
    // new_path has to be checked apart.
    static QStringList texts(const QList<std::shared_ptr<Event>> &events)
    {
        QStringList out;
        for (const auto &e : events)
            out << QStringLiteral("%1 %2").arg(e->type).arg(e->path);
        return out;
    }

    // One directory serves all the tests and is not emptied between them, so they must use names
    // that do not clash.
    QTemporaryDir m_dir;
    std::shared_ptr<transforms::index> m_registry;
    std::unique_ptr<TransformInterceptor> m_interceptor;
};

void tst_TransformInterceptor::init()
{
    // Its own registry, with a retry timer that never fires during a test.
    m_registry = std::make_shared<transforms::index>(3600 * 1000);
    m_interceptor = std::make_unique<TransformInterceptor>(m_registry);
    transforms::set_root_path(m_dir.path());
}

void tst_TransformInterceptor::newBadNameIsFixedAndItsRenameReported()
{
    QVERIFY(touch(QStringLiteral("a?b.txt")));
    const QString bad = path(QStringLiteral("a?b.txt"));
    // The expected name is taken from make_fix(), so the test does not depend on which character
    // replaces the bad one. The check after it makes sure there is something to fix.
    const QString fixed = transforms::make_fix(bad)->target;
    QVERIFY(fixed != bad);
    QList<QPair<QString, QString>> renames;
    // The callback refers to a local list, so it is good for this test only; init() makes a new
    // interceptor for the next one.
    m_interceptor->setRenameCallback([&](const QString &from, const QString &to) {
        renames.append({ from, to });
    });

    // The arguments are the type, the path, whether it is a folder and, for a move, the new path.
    QVERIFY(m_interceptor->process(*make_event(Event::Added, bad, false)));
    QCOMPARE(texts(m_interceptor->takeReleased()), QStringList({ QStringLiteral("1 ") + fixed }));
    QVERIFY(QFile::exists(fixed));
    QVERIFY(!QFile::exists(bad));
    QCOMPARE(renames, (QList<QPair<QString, QString>>({ { bad, fixed } })));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
}

void tst_TransformInterceptor::deferredTransformBringsOutOneAttention()
{
    // Nothing to rename yet: the transform waits in the registry.
    const QString bad = path(QStringLiteral("later?.txt"));
    QVERIFY(m_interceptor->process(*make_event(Event::Added, bad, false)));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
    QCOMPARE(m_registry->count(), 1);

    const auto pending = m_registry->entries().first();
    // The transform's callbacks are called by hand, as the retry timer does not fire here. However
    // many there are, only one event may come out, and it carries the target name, not the bad
    // one.
    for (const auto &callback : pending->callbacks())
        callback();
    QCOMPARE(texts(m_interceptor->takeReleased()), QStringList({ QStringLiteral("100 ") + pending->target }));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
}

void tst_TransformInterceptor::moveBetweenTransformsIsLeftAlone()
{
    // Both ends of the move below are sources of waiting transforms: x is to become x_ and y is to
    // become y_. The move must pass through and leave both waiting.
    m_registry->add(std::make_shared<transforms::transform>(
        transforms::RemoveInvalidWindowsChars, path(QStringLiteral("x")), path(QStringLiteral("x_"))));
    m_registry->add(std::make_shared<transforms::transform>(
        transforms::RemoveInvalidWindowsChars, path(QStringLiteral("y")), path(QStringLiteral("y_"))));
    QVERIFY(!m_interceptor->process(
        *make_event(Event::Moved, path(QStringLiteral("x")), true, path(QStringLiteral("y")))));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
    QCOMPARE(m_registry->count(), 2);
}

void tst_TransformInterceptor::deletedParentDropsItsTransforms()
{
    // The waiting transform is for top/in?, while the event names only top, so it must be found by
    // lying inside the deleted folder. The deletion itself still goes on.
    m_registry->add(std::make_shared<transforms::transform>(transforms::RemoveInvalidWindowsChars,
        path(QStringLiteral("top/in?")), path(QStringLiteral("top/in_"))));
    QVERIFY(!m_interceptor->process(*make_event(Event::Deleted, path(QStringLiteral("top")), true)));
    QCOMPARE(m_registry->count(), 0);
}

void tst_TransformInterceptor::changeUnderPendingFolderIsHeld()
{
    m_registry->add(std::make_shared<transforms::transform>(
        transforms::RemoveInvalidWindowsChars, path(QStringLiteral("d?")), path(QStringLiteral("d_"))));
    // The folder still waits to become d_, so a change under d?/ cannot go on with that path. It
    // is taken over, and nothing comes out yet.
    QVERIFY(m_interceptor->process(*make_event(Event::Updated, path(QStringLiteral("d?/f.txt")), false)));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
}

void tst_TransformInterceptor::plainEventsPass()
{
    QVERIFY(!m_interceptor->process(*make_event(Event::Added, path(QStringLiteral("fine.txt")), false)));
    QVERIFY(!m_interceptor->process(
        *make_event(Event::Moved, path(QStringLiteral("a.txt")), false, path(QStringLiteral("b.txt")))));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
}

void tst_TransformInterceptor::renameToBadNameStaysARename_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("situation");
    for (const bool folder : { false, true }) {
        const char *kind = folder ? "folder" : "file";
        QTest::addRow("%s", kind) << folder << QString();
        // Another item has the fixed name: this one gets a conflict name.
        QTest::addRow("%s, fixed name taken", kind) << folder << QStringLiteral("taken");
        // Renamed on before the fix: nothing to rename yet.
        QTest::addRow("%s, gone again", kind) << folder << QStringLiteral("gone");
    }
}

// A synced item renamed to a name the service cannot take gets its fixed
// name, and what goes on is one rename to that name: the service then moves
// the item with everything inside, instead of losing it and getting an empty
// folder. Until the fixed name can be given, the item counts as gone.
void tst_TransformInterceptor::renameToBadNameStaysARename()
{
    QFETCH(bool, folder);
    QFETCH(QString, situation);
    // A folder of each row's own in the shared one.
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("\\W"), "-");
    const QString good = path(row + QStringLiteral("/B"));
    const QString bad = path(row + QStringLiteral("/B:x"));
    const QString fixed = transforms::make_fix(bad)->target;
    QVERIFY(fixed != bad);
    QVERIFY(QDir().mkpath(path(row)));
    if (situation != QLatin1String("gone")) {
        if (folder)
            QVERIFY(QDir().mkpath(bad) && touch(row + QStringLiteral("/B:x/b1")));
        else
            QVERIFY(touch(row + QStringLiteral("/B:x")));
    }
    QString there = fixed;
    if (situation == QLatin1String("taken")) {
        // The folder in the way gets something inside because a POSIX rename can replace an empty
        // folder, and then the name would not really be taken.
        QVERIFY(QDir().mkpath(fixed + QStringLiteral("/other")));
        there = fixed + QStringLiteral("(Conflicted)");
    }

    // On disk the item already has the bad name; the event tells of the move from the good name to
    // it.
    QVERIFY(m_interceptor->process(*make_event(Event::Moved, good, folder, bad)));
    const QList<std::shared_ptr<Event>> released = m_interceptor->takeReleased();
    // This holds for a folder too: the file inside gets no event of its own.
    QCOMPARE(released.size(), 1);
    if (situation == QLatin1String("gone")) {
        // The event names the good path, the one from before the rename, and the transform stays
        // registered because the item could not be renamed yet.
        QCOMPARE(texts(released), QStringList({ QStringLiteral("4 ") + good }));
        QCOMPARE(m_registry->count(), 1);
        return;
    }
    QCOMPARE(texts(released), QStringList({ QStringLiteral("8 ") + good }));
    // In the taken rows this is the conflict name, so the item already there keeps the fixed one.
    QCOMPARE(released.first()->new_path, there);
    QCOMPARE(released.first()->is_dir, folder);
    QVERIFY(!QFileInfo::exists(bad));
    QVERIFY(QFileInfo::exists(folder ? there + QStringLiteral("/b1") : there));
    // The fix was made within process(), so no transform is left waiting.
    QCOMPARE(m_registry->count(), 0);
}

QTEST_GUILESS_MAIN(tst_TransformInterceptor)
#include "tst_transforminterceptor.moc"
