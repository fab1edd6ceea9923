/*
 * Tests EventFilter and two of its filters, empty_folder_pusher and win_unicode_normalizer, with a
 * clock set by hand. Chain plays the part of the pipeline: an offered event is either kept by a
 * filter or goes to ready, and what a filter lets go for another round goes to incoming. Each
 * drain() moves the clock, offers incoming again and then ticks the filter. A plain event
 * therefore needs two drains to come out, one to leave the compactor and one to be offered again.
 * The filters' own tests call process() directly with a time and a sink.
 */
#include "pipeline/emptyfolderpusher.h"
#include "pipeline/eventcompactor.h"
#include "pipeline/eventfilter.h"
#include "pipeline/winunicodenormalizer.h"
#include "temptree.h"

#include <QtTest>

// The filter chain on its own, with a clock the test moves: the sequences
// the compactor must fold are hard to make the kernel report in one order.
class TestEventFilter : public QObject
{
    Q_OBJECT

    struct Chain
    {
        // The filter reads this through its third callback, so adding to it is all a test needs to
        // let time pass.
        qint64 now = 1000;
        QVector<std::shared_ptr<Event>> ready;
        QVector<std::shared_ptr<Event>> incoming;
        // The callbacks capture this, so a Chain must not be copied or moved. The first takes
        // events that are finished, the second those that have to go through the filters again.
        EventFilter filter {
            [this](std::shared_ptr<Event> e) { ready.append(e); },
            [this](std::shared_ptr<Event> e) { incoming.append(e); },
            [this] { return now; },
        };

        void offer(const std::shared_ptr<Event> &e)
        {
            // False means that no filter wanted the event, so it goes straight to the consumer's
            // list.
            if (!filter.offer(e))
                ready.append(e);
        }
        // One drain as the pipeline runs it, a second after the last.
        void drain()
        {
            now += 1001;
            // The list is emptied before the walk. Whatever the filter puts into it during offer()
            // or tick() waits for the next drain, and the vector being walked is not changed.
            const auto again = std::exchange(incoming, {});
            for (const auto &e : again)
                offer(e);
            filter.tick();
        }
    };

    static QString describe(const QVector<std::shared_ptr<Event>> &events)
    {
        QStringList parts;
        // Gives the form the data columns use, such as "8:/r/a>/r/b" for a move and "2:/r/a" for a
        // write. Both paths go into one arg() call, so a percent sign in the first is not taken
        // for a placeholder of the second.
        for (const auto &e : events)
            parts << QStringLiteral("%1:%2%3").arg(e->type).arg(
                e->path, e->new_path.isEmpty() ? QString() : ">" + e->new_path);
        return parts.join(QLatin1Char(' '));
    }

private slots:
    void compactor_data()
    {
        // In these strings 1 is an add, 2 an update, 4 a delete and 8 a move, with the target
        // after the ">".
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("repeat") << "2:/r/a 2:/r/a"
                                << "2:/r/a";
        QTest::newRow("write after add") << "1:/r/a 2:/r/a"
                                         << "1:/r/a";
        // Only the other order folds: a write after an add is covered by the add, while an add
        // after a write is kept.
        QTest::newRow("add after write") << "2:/r/a 1:/r/a"
                                         << "2:/r/a 1:/r/a";
        // The second add differs from the delete before it, so it is not folded into the first
        // add. Losing it would leave the consumer with a deleted file that exists.
        QTest::newRow("last state wins") << "1:/r/a 4:/r/a 1:/r/a"
                                         << "1:/r/a 4:/r/a 1:/r/a";
        QTest::newRow("delete, add, delete") << "4:/r/a 1:/r/a 4:/r/a"
                                             << "4:/r/a 1:/r/a 4:/r/a";
        QTest::newRow("move twice to one place") << "8:/r/a>/r/b 8:/r/a>/r/b"
                                                 << "8:/r/a>/r/b";
        // The target counts as well as the source, so two moves of one path to different places
        // both stay.
        QTest::newRow("moves to two places") << "8:/r/a>/r/b 8:/r/a>/r/c"
                                             << "8:/r/a>/r/b 8:/r/a>/r/c";
        // Folding goes by path and not by neighbourhood: the write to /r/a is dropped although an
        // event for /r/b stands between it and its add.
        QTest::newRow("paths apart") << "1:/r/a 1:/r/b 2:/r/a"
                                     << "1:/r/a 1:/r/b";
    }
    void compactor()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        Chain chain;
        for (const QString &item : in.split(QLatin1Char(' '))) {
            // For "8:/r/a>/r/b" the colon is at 1, so the type is "8" and the rest splits into two
            // paths. Without a ">" there is one path, and value(1) gives an empty string where
            // at(1) would be out of range.
            const int colon = item.indexOf(QLatin1Char(':'));
            const QStringList paths = item.mid(colon + 1).split(QLatin1Char('>'));
            chain.offer(make_event(item.left(colon).toInt(), paths.at(0), false, paths.value(1)));
        }
        QVERIFY(chain.ready.isEmpty());
        // One compactor holds all the events, however many paths they name.
        QCOMPARE(chain.filter.liveNames(), QStringList { QStringLiteral("event_compactor") });
        chain.filter.tick(); // not yet a second: held
        QVERIFY(chain.incoming.isEmpty());
        // The clock goes from 1000 to 2001, past the second the compactor holds its events. Once
        // it has handed them on it is no longer live.
        chain.drain();
        QCOMPARE(chain.filter.liveCount(), 0);
        chain.drain(); // released with passes 1, offered again
        QCOMPARE(describe(chain.ready), out);
        // The pass count is what lets an event by on its second round; without it the compactor
        // would take it again for ever.
        for (const auto &e : chain.ready)
            QCOMPARE(e->passes, 1);
    }

    void folderWithContentIsAnnouncedWhole()
    {
        TempTree tree;
        tree.write(QStringLiteral("new/a.txt"));
        tree.write(QStringLiteral("new/sub/b.txt"));
        tree.write(QStringLiteral("new/.hidden"));
        // A link in the folder must not be announced, so it is missing from the list expected
        // below.
        QVERIFY(QFile::link(tree.path(QStringLiteral("new/a.txt")), tree.path(QStringLiteral("new/link"))));
        tree.mkdir(QStringLiteral("empty"));
        Chain chain;
        chain.offer(make_event(Event::Added, tree.path(QStringLiteral("new")), true));
        chain.offer(make_event(Event::Added, tree.path(QStringLiteral("empty")), true));
        chain.drain();
        chain.drain(); // the pusher is made now, the empty folder passes
        // Only the empty folder has come out. The one with content is held back by a pusher, which
        // will announce it together with what is in it.
        QCOMPARE(describe(chain.ready), QStringLiteral("1:") + tree.path(QStringLiteral("empty")));
        QVERIFY(chain.filter.liveNames().contains(QStringLiteral("empty_folder_pusher")));
        chain.ready.clear();
        // Events below the folder while the pusher waits are swallowed.
        chain.offer(make_event(Event::Added, tree.path(QStringLiteral("new/a.txt")), false));
        chain.drain();
        chain.drain();
        QStringList paths;
        // Cuts off the root and its slash, and marks folders with a trailing slash so that the
        // list shows the kind too. The names are sorted in a copy, which leaves the order in ready
        // to be checked below.
        for (const auto &e : chain.ready)
            paths << e->path.mid(tree.root().size() + 1) + (e->is_dir ? "/" : "");
        paths.sort();
        QCOMPARE(paths, QStringList({ "new/", "new/.hidden", "new/a.txt", "new/sub/", "new/sub/b.txt" }));
        // The folder has to come before its content, or the consumer would hear of files in a
        // folder it does not know.
        QCOMPARE(chain.ready.first()->path, tree.path(QStringLiteral("new")));
        QCOMPARE(chain.filter.liveCount(), 0);
    }

    void movesIntoANewFolderKeepTheirPlace_data()
    {
        // What lands in the new folder (relative to the tree), the events as
        // the watcher told them, what comes out at once and what the folder's
        // announcement adds a second later.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("later");
        // The moves already account for a1 and a2, so the later announcement holds only B2/made,
        // which no event told of.
        QTest::newRow("files moved in, their folder removed")
            << QStringList { "B2/a1", "B2/a2", "B2/made" } << "1:B2/ 8:A/a1>B2/a1 8:A/a2>B2/a2 4:A"
            << "1:B2 8:A/a1>B2/a1 8:A/a2>B2/a2 4:A"
            << "1:B2/made";
        // The move of F covers all that lies in it, so nothing is left to announce later, not even
        // the files one level deeper.
        QTest::newRow("a folder moved in, its parent removed")
            << QStringList { "B2/F/x", "B2/F/G/y" } << "1:B2/ 8:P/F/>B2/F 4:P"
            << "1:B2 8:P/F>B2/F 4:P"
            << "";
    }
    void movesIntoANewFolderKeepTheirPlace()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, in);
        QFETCH(QString, now);
        QFETCH(QString, later);
        TempTree tree;
        // Only the final state is put on disk. The sources A and P exist in the events alone.
        for (const QString &file : qAsConst(files))
            tree.write(file);
        const auto relative = [&tree](const QVector<std::shared_ptr<Event>> &events) {
            return describe(events).remove(tree.root() + QLatin1Char('/'));
        };
        Chain chain;
        for (const QString &item : in.split(QLatin1Char(' '))) {
            const int colon = item.indexOf(QLatin1Char(':'));
            QStringList paths = item.mid(colon + 1).split(QLatin1Char('>'));
            // A trailing slash on the first path marks a folder in the data. It is cut off before
            // the event is made, for both paths.
            const bool isDir = paths.first().endsWith(QLatin1Char('/'));
            for (QString &path : paths)
                path = tree.path(path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
            chain.offer(make_event(item.left(colon).toInt(), paths.at(0), isDir, paths.value(1)));
        }
        chain.drain();
        chain.drain(); // out of the compactor, the folder's pusher made
        // B2 comes out ahead of the moves into it and does not wait for its pusher. The delete of
        // the old parent stays last, so the moved items have left it by then.
        QCOMPARE(relative(chain.ready), now);
        chain.ready.clear();
        // A change of a moved-in file while the pusher waits is not swallowed.
        chain.offer([&] {
            auto e = make_event(Event::Updated, tree.path(files.first()), false);
            // With one pass behind it the event skips the compactor, so it has to be in ready at
            // once, without a drain.
            e->passes = 1;
            return e;
        }());
        QCOMPARE(relative(chain.ready), QStringLiteral("2:") + files.first());
        chain.ready.clear();
        // The pusher was made in the drain at 3002, and this one runs at 4003, so its second is
        // over.
        chain.drain();
        QCOMPARE(relative(chain.ready), later);
        QCOMPARE(chain.filter.liveCount(), 0);
    }

    void pusherOfAVanishedFolderAnnouncesTheFolderOnly()
    {
        TempTree tree;
        tree.write(QStringLiteral("gone/a.txt"));
        // The second argument is the time the wait starts from. With 0 the pusher is still pending
        // at 999 and finishes at 1000.
        empty_folder_pusher pusher(tree.path(QStringLiteral("gone")), 0);
        QCOMPARE(pusher.name(), QStringLiteral("empty_folder_pusher"));
        // With the folder gone there is nothing to list when the wait ends, yet the folder itself
        // is still announced, and as a folder.
        QVERIFY(QDir(tree.path(QStringLiteral("gone"))).removeRecursively());
        QVector<std::shared_ptr<Event>> out;
        const auto sink = [&out](std::shared_ptr<Event> e) { out << e; };
        QCOMPARE(pusher.process(999, sink, sink), int(AbstractFilteredEvent::Pending));
        QVERIFY(out.isEmpty());
        QCOMPARE(pusher.process(1000, sink, sink), int(AbstractFilteredEvent::Finished));
        QCOMPARE(out.size(), 1);
        QVERIFY(out.first()->is_dir);
    }

    void manyFoldersAtOnce()
    {
        // Each event finds its folder's filter by look-up, whatever the number live.
        TempTree tree;
        Chain chain;
        for (int i = 0; i < 500; ++i) {
            tree.write(QStringLiteral("d%1/f").arg(i));
            chain.offer(make_event(Event::Added, tree.path(QStringLiteral("d%1").arg(i)), true));
        }
        chain.drain();
        chain.drain();
        QCOMPARE(chain.filter.liveCount(), 500);
        for (int i = 0; i < 500; ++i)
            QVERIFY(chain.filter.offer([&] {
                auto e = make_event(Event::Added, tree.path(QStringLiteral("d%1/f").arg(i)), false);
                e->passes = 1;
                return e;
            }()));
        chain.drain();
        // The 500 folders and the one file in each. The 500 file events swallowed above add
        // nothing to that.
        QCOMPARE(chain.ready.size(), 1000);
    }

    void normalizerRenamesBelowAndKeepsTwins()
    {
        TempTree tree;
        // The same letter as two code points and as one. The test needs a file system that keeps
        // both spellings as separate names.
        const QString nfd = QStringLiteral("e\u0301");
        const QString nfc = QStringLiteral("\u00e9");
        tree.write(nfd + QStringLiteral("/") + nfd + QStringLiteral(".txt"), "inner");
        tree.write(nfc + QStringLiteral(".txt"), "twin nfc");
        tree.write(nfd + QStringLiteral(".txt"), "twin nfd");
        win_unicode_normalizer folder(tree.path(nfd), 0);
        win_unicode_normalizer file(tree.path(nfd + QStringLiteral(".txt")), 0);
        QCOMPARE(folder.name(), QStringLiteral("unicode_normalizer"));
        QVector<std::shared_ptr<Event>> out;
        const auto sink = [&out](std::shared_ptr<Event> e) { out << e; };
        // At 999 the entry is still left alone on disk; the rename comes only when the full second
        // is over.
        QCOMPARE(folder.process(999, sink, sink), int(AbstractFilteredEvent::Pending));
        QVERIFY(QFileInfo::exists(tree.path(nfd)));
        QCOMPARE(folder.process(1000, sink, sink), int(AbstractFilteredEvent::Finished));
        QCOMPARE(file.process(1000, sink, sink), int(AbstractFilteredEvent::Finished));
        // The folder and the file inside it are in NFC, the inner file announced.
        QCOMPARE(tree.read(nfc + QStringLiteral("/") + nfc + QStringLiteral(".txt")), QByteArray("inner"));
        // Two normalizers share the sink, but only the file inside the folder is announced.
        // Neither the folder's own rename nor that of the twin gives an event here.
        QCOMPARE(out.size(), 1);
        QCOMPARE(out.first()->path, tree.path(nfc + QStringLiteral("/") + nfc + QStringLiteral(".txt")));
        // The NFC twin keeps its contents; the NFD file lives on beside it.
        QCOMPARE(tree.read(nfc + QStringLiteral(".txt")), QByteArray("twin nfc"));
        QVERIFY(!QFileInfo::exists(tree.path(nfd + QStringLiteral(".txt"))));
        const QStringList names = QDir(tree.root()).entryList(QDir::Files);
        QCOMPARE(names.size(), 2);
        for (const QString &name : names)
            QCOMPARE(name, name.normalized(QString::NormalizationForm_C));
        // The name given to the second twin is not fixed by the test, so the files are told apart
        // by their contents.
        QStringList contents;
        for (const QString &name : names)
            contents << QString::fromUtf8(tree.read(name));
        contents.sort();
        QCOMPARE(contents, QStringList({ "twin nfc", "twin nfd" }));
    }

    // The entry went away before its second was up (the engine renamed it to
    // a conflict name, or it was deleted): the normalizer ends instead of
    // failing to rename it at every drain.
    void normalizerOfAVanishedEntryEnds_data()
    {
        // An empty name stands for a deleted entry, otherwise it is the name the entry is moved
        // to.
        QTest::addColumn<QString>("renamedTo");
        QTest::newRow("deleted") << QString();
        QTest::newRow("renamed away") << QStringLiteral("\u00e9(Conflicted).txt");
    }

    void normalizerOfAVanishedEntryEnds()
    {
        QFETCH(QString, renamedTo);
        TempTree tree;
        const QString nfd = QStringLiteral("e\u0301.txt");
        tree.write(QStringLiteral("\u00e9.txt"), "twin nfc");
        tree.write(nfd, "twin nfd");
        // Made while the entry still exists, which then vanishes before process() is called.
        win_unicode_normalizer normalizer(tree.path(nfd), 0);
        if (renamedTo.isEmpty())
            QVERIFY(QFile::remove(tree.path(nfd)));
        else
            QVERIFY(QFile::rename(tree.path(nfd), tree.path(renamedTo)));
        QVector<std::shared_ptr<Event>> out;
        const auto sink = [&out](std::shared_ptr<Event> e) { out << e; };
        QCOMPARE(normalizer.process(1000, sink, sink), int(AbstractFilteredEvent::Finished));
        // Ending must be silent: no event for the lost entry, and the NFC twin is left as it was.
        QVERIFY(out.isEmpty());
        QStringList expected { QStringLiteral("\u00e9.txt") };
        if (!renamedTo.isEmpty())
            expected << renamedTo;
        expected.sort();
        QCOMPARE(QDir(tree.root()).entryList(QDir::Files, QDir::Name), expected);
    }

    void normalizerTakesTheHigherFolder()
    {
        const QString nfd = QStringLiteral("/r/a\u0301");
        win_unicode_normalizer normalizer(nfd + QStringLiteral("/b\u0301"), 0);
        QVERIFY(!normalizer.wants(make_event(Event::Added, QStringLiteral("/r/plain"), false)));
        // An event below the normalizer's path is absorbed without moving it. One for a folder
        // above makes it take that folder as its own, since its work then covers the deeper path
        // too.
        QVERIFY(normalizer.absorb(make_event(Event::Added, nfd + QStringLiteral("/b\u0301/c\u0301"), false)));
        QVERIFY(normalizer.absorb(make_event(Event::Added, nfd, true)));
        QCOMPARE(normalizer.folder(), nfd);
        // A decomposed name beside the folder is no business of this normalizer, even though it
        // would need one.
        QVERIFY(!normalizer.absorb(make_event(Event::Added, QStringLiteral("/r/o\u0301"), false)));
    }
};

QTEST_GUILESS_MAIN(TestEventFilter)
#include "tst_eventfilter.moc"
