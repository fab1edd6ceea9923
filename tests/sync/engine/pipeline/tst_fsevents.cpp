/*
 * Runs the whole FSEvents pipeline on a temporary tree and looks at what reaches the consumer
 * after real changes on disk. Run ties the tree, the pipeline and the list of received events
 * together, and seenBelow() turns that list into short lines to search. Events arrive through the
 * event loop some time after the change, so the tests wait for an expected line with a limit of 15
 * seconds. What must not arrive is checked after such a wait, when it has had time to show up.
 */
#include "pipeline/fsevents.h"
#include "temptree.h"

#include <QtTest>

// The pipeline fed by real changes of a temporary tree.
class TestFSEvents : public QObject
{
    Q_OBJECT

    struct Run
    {
        TempTree tree;
        // Declared after the tree, so the pipeline is destroyed before the folder it watches.
        HSync::FSEvents pipeline;
        QVector<std::shared_ptr<Event>> seen;

        bool start()
        {
            // The callback captures this, so a Run has to stay in place while its pipeline is
            // running.
            const Error error = pipeline.start(tree.root(), [this](std::shared_ptr<Event> e) { seen << e; });
            return error.code() == Error::NoError;
        }
        QStringList seenBelow() const
        {
            QStringList lines;
            for (const auto &e : seen) {
                // A line reads "1 keep.txt", or "8 notes.tmp > notes.txt" for a move. The extra 1
                // drops the slash after the root.
                QString line = QStringLiteral("%1 %2").arg(e->type).arg(e->path.mid(tree.root().size() + 1));
                if (!e->new_path.isEmpty())
                    line += QStringLiteral(" > ") + e->new_path.mid(tree.root().size() + 1);
                lines << line;
            }
            return lines;
        }
    };

private slots:
    void excludedNamesNeverArrive()
    {
        Run run;
        QVERIFY(run.start());
        run.tree.write(QStringLiteral("~$draft.docx"), "x");
        run.tree.write(QStringLiteral("notes.tmp"), "x");
        // Written last, so that waiting for it gives the two excluded names before it time to come
        // through.
        run.tree.write(QStringLiteral("keep.txt"), "x");
        QTRY_VERIFY_WITH_TIMEOUT(run.seenBelow().contains(QStringLiteral("1 keep.txt")), 15000);
        // A move from an excluded name to a plain one is handed on.
        QVERIFY(QFile::rename(
            run.tree.path(QStringLiteral("notes.tmp")), run.tree.path(QStringLiteral("notes.txt"))));
        // It stays a move and keeps the excluded name as its source; it is not turned into an add.
        QTRY_VERIFY_WITH_TIMEOUT(run.seenBelow().contains(QStringLiteral("8 notes.tmp > notes.txt")), 15000);
        for (const auto &e : qAsConst(run.seen)) {
            QVERIFY2(!e->path.endsWith(QLatin1String("~$draft.docx")), qPrintable(e->toString()));
            // The move above has the .tmp name as its path, so moves are left out of this check.
            QVERIFY2(!(e->path.endsWith(QLatin1String(".tmp")) && e->type != Event::Moved),
                qPrintable(e->toString()));
            QVERIFY2(!(e->is_dir && e->type == Event::Updated), qPrintable(e->toString()));
        }
    }

    // Names Windows keeps for devices never reach the consumer, nor what lies
    // in a folder so named; a move to such a name is a delete for the
    // consumer, a move away from one a new item.
    void reservedNamesStayOut()
    {
        Run run;
        // Written before the start, so that the later rename begins at a reserved name already in
        // the tree.
        run.tree.write(QStringLiteral("prn.txt"), "x");
        QVERIFY(run.start());
        // The names cover upper and lower case, with and without an extension, and a folder with a
        // file in it.
        run.tree.write(QStringLiteral("CON"), "x");
        run.tree.write(QStringLiteral("nul"), "x");
        run.tree.write(QStringLiteral("aux.txt"), "x");
        run.tree.write(QStringLiteral("com1/inner.txt"), "x");
        run.tree.write(QStringLiteral("gone.txt"), "x");
        QTRY_VERIFY_WITH_TIMEOUT(run.seenBelow().contains(QStringLiteral("1 gone.txt")), 15000);
        QVERIFY(
            QFile::rename(run.tree.path(QStringLiteral("gone.txt")), run.tree.path(QStringLiteral("LPT1"))));
        QVERIFY(QFile::rename(
            run.tree.path(QStringLiteral("prn.txt")), run.tree.path(QStringLiteral("back.txt"))));
        // The consumer knew gone.txt, so its move to LPT1 arrives as a delete. It never heard of
        // prn.txt, so back.txt arrives as an add.
        QTRY_VERIFY_WITH_TIMEOUT(run.seenBelow().contains(QStringLiteral("4 gone.txt")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(run.seenBelow().contains(QStringLiteral("1 back.txt")), 15000);
        // The whole line is searched, so a reserved name would be found as the source or the
        // target of a move as well.
        for (const QString &line : run.seenBelow()) {
            for (const char *name : { "CON", "nul", "aux.txt", "com1", "LPT1", "prn.txt" })
                QVERIFY2(
                    !line.contains(QLatin1String(name)), qPrintable(run.seenBelow().join(QLatin1Char('\n'))));
        }
    }

    void folderArrivingWithContent()
    {
        Run run;
        // Made outside and moved in whole, as an unzip into a temporary folder does.
        TempTree outside;
        outside.write(QStringLiteral("pack/a.txt"), "a");
        outside.write(QStringLiteral("pack/sub/b.txt"), "b");
        QVERIFY(run.start());
        // The rename brings the folder in as one step, so the files in it are never written under
        // the watched root. They can be announced only if the pipeline looks into the folder
        // itself.
        QVERIFY(QFile::rename(outside.path(QStringLiteral("pack")), run.tree.path(QStringLiteral("pack"))));
        QTRY_VERIFY_WITH_TIMEOUT(run.seenBelow().contains(QStringLiteral("1 pack/sub/b.txt")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(run.seenBelow().contains(QStringLiteral("1 pack/a.txt")), 15000);
        QVERIFY(run.seenBelow().contains(QStringLiteral("1 pack")));
        // The content must not be told twice, once by the watcher and once by the announcement of
        // the folder.
        QCOMPARE(run.seenBelow().count(QStringLiteral("1 pack/a.txt")), 1);
    }

    void nfdNameComesOutAsAMoveToNfc()
    {
        Run run;
        QVERIFY(run.start());
        const QString nfd = QStringLiteral("cafe\u0301.txt");
        const QString nfc = QStringLiteral("caf\u00e9.txt");
        // The composed name is written first, so the decomposed one finds its place taken. The
        // solo file has no such twin and can simply be renamed.
        run.tree.write(nfc, "mine");
        run.tree.write(nfd, "theirs");
        run.tree.write(QStringLiteral("solo\u0301.txt"), "solo");
        QTRY_VERIFY_WITH_TIMEOUT(
            run.seenBelow().contains(QStringLiteral("8 solo\u0301.txt > sol\u00f3.txt")), 15000);
        // The new name of the twin is not known here, so the test waits for the old one to
        // disappear.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(run.tree.path(nfd)), 15000);
        // The decomposed names must not be announced as adds; they may appear as the source of a
        // move.
        for (const QString &line : run.seenBelow())
            QVERIFY2(line != QStringLiteral("1 solo\u0301.txt") && line != QStringLiteral("1 ") + nfd,
                qPrintable(line));
        // The twin kept its contents and the NFD file lives on under a name of its own.
        QCOMPARE(run.tree.read(nfc), QByteArray("mine"));
        QCOMPARE(run.tree.read(QStringLiteral("sol\u00f3.txt")), QByteArray("solo"));
        QStringList contents;
        for (const QString &name : QDir(run.tree.root()).entryList(QDir::Files))
            contents << QString::fromUtf8(run.tree.read(name));
        contents.sort();
        QCOMPARE(contents, QStringList({ "mine", "solo", "theirs" }));
    }

    void stopHandsNothingOn()
    {
        Run run;
        QVERIFY(run.start());
        QVERIFY(run.pipeline.isWatching() && run.pipeline.isDraining());
        // The stop follows at once, well within the second for which the filters hold an event, so
        // the change is cut off on its way.
        run.tree.write(QStringLiteral("late.txt"), "x");
        run.pipeline.stop();
        QVERIFY(!run.pipeline.isWatching() && !run.pipeline.isDraining());
        QTest::qWait(2500); // what a drain would have handed on by now
        QVERIFY(run.seen.isEmpty());
    }

    // The root going away is told to the owner at once, apart from the
    // events, which say no more than "changed".
    void lostRootIsTold()
    {
        Run run;
        // A folder inside the tree serves as the root, so it can be removed while the tree around
        // it stays.
        const QString root = run.tree.mkdir(QStringLiteral("root"));
        int lost = 0;
        QVERIFY(run.pipeline
                    .start(
                        root, [&run](std::shared_ptr<Event> e) { run.seen << e; }, [&lost] { ++lost; })
                    .code()
            == Error::NoError);
        run.tree.write(QStringLiteral("root/inside.txt"), "x");
        // Waiting for an event first shows that the watch works, and that a plain change is not
        // taken for a lost root.
        QTRY_VERIFY_WITH_TIMEOUT(!run.seen.isEmpty(), 15000);
        QCOMPARE(lost, 0);
        QVERIFY(QDir(root).removeRecursively());
        // One call is expected for the whole removal, although the file inside goes away with the
        // root.
        QTRY_COMPARE_WITH_TIMEOUT(lost, 1, 15000);
    }

    void rootThatCannotBeWatched()
    {
        Run run;
        const Error error
            = run.pipeline.start(run.tree.path(QStringLiteral("missing")), [](std::shared_ptr<Event>) {});
        // A failed start must not leave the pipeline half running: neither the watch nor the drain
        // is active afterwards.
        QVERIFY(error.code() != Error::NoError);
        QVERIFY(!run.pipeline.isWatching());
        QVERIFY(!run.pipeline.isDraining());
    }
};

QTEST_GUILESS_MAIN(TestFSEvents)
#include "tst_fsevents.moc"
