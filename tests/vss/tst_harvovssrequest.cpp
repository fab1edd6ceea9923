#include "fakesnapshotprovider.h"
#include "harvovssrequest.h"
#include "temptree.h"

#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

using State = HVss::protocol::RequestState;

class TestHarvoVssRequest : public QObject
{
    Q_OBJECT

private:
    // Runs one request to its end; the fields after the destination are
    // paths below the tree unless they start with "!" (sent as they are).
    State run(const TempTree &tree, const QString &destination, const QStringList &files,
        const std::shared_ptr<FakeSnapshotProvider::Record> &record, int *invalid = nullptr)
    {
        QStringList fields { QLatin1String(HVss::protocol::workToken), destination };
        for (const QString &file : files)
            fields.append(file.startsWith(QLatin1Char('!')) ? file.mid(1) : tree.path(file));
        fields.append(QString(QChar(0)));
        HarvoVssRequest request(QByteArray("peer"), QStringLiteral("peer"), fields,
            std::make_unique<FakeSnapshotProvider>(record));
        request.setWaitLimit(1234);
        QSignalSpy finished(&request, &HarvoVssRequest::finished);
        request.startRequest();
        if (!finished.wait(5000))
            return State(-1);
        if (invalid)
            *invalid = request.invalidCount();
        QTest::qWait(20);
        return finished.count() == 1 ? request.state() : State(-2);
    }

private slots:
    void validation_data()
    {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("invalid");
        QTest::newRow("missing destination")
            << "nothere" << QStringList { "src/a.db", "gone.db" } << int(State::InvalidCopyLocation) << 0;
        QTest::newRow("destination is a file")
            << "src/a.db" << QStringList { "src/a.db" } << int(State::InvalidCopyLocation) << 0;
        QTest::newRow("relative destination")
            << "!out" << QStringList { "src/a.db" } << int(State::InvalidCopyLocation) << 0;
        QTest::newRow("only invalid files")
            << "out" << QStringList { "gone.db", "src" } << int(State::NoFilesToCopy) << 2;
        QTest::newRow("terminator and empty fields")
            << "out" << QStringList { "!" } << int(State::NoFilesToCopy) << 0;
        QTest::newRow("relative file")
            << "out" << QStringList { "!src/a.db" } << int(State::NoFilesToCopy) << 1;
    }

    void validation()
    {
        QFETCH(QString, destination);
        QFETCH(QStringList, files);
        QFETCH(int, state);
        QFETCH(int, invalid);
        TempTree tree;
        tree.write(QStringLiteral("src/a.db"), "a");
        tree.mkdir(QStringLiteral("out"));
        auto record = std::make_shared<FakeSnapshotProvider::Record>();
        const QString target
            = destination.startsWith(QLatin1Char('!')) ? destination.mid(1) : tree.path(destination);
        int invalidCount = -1;
        QCOMPARE(int(run(tree, target, files, record, &invalidCount)), state);
        QCOMPARE(invalidCount, invalid);
        // Decided before the snapshot sequence: no snapshot was made.
        QVERIFY(record->steps.isEmpty());
    }

    void copyOutcome_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("copied");
        QTest::newRow("all copied") << QStringList { "x/a.db", "x/b.pst" } << QStringList()
                                    << int(State::Success) << QStringList { "a.db", "b.pst" };
        QTest::newRow("one of three fails")
            << QStringList { "x/a.db", "x/b.pst", "x/c.log" } << QStringList { "copy:b.pst" }
            << int(State::PartialSuccess) << QStringList { "a.db", "c.log" };
        QTest::newRow("none copied") << QStringList { "x/a.db", "x/b.pst" }
                                     << QStringList { "copy:a.db", "copy:b.pst" } << int(State::Fail)
                                     << QStringList();
        QTest::newRow("one invalid, two copied")
            << QStringList { "x/a.db", "gone.db", "x/b.pst" } << QStringList() << int(State::PartialSuccess)
            << QStringList { "a.db", "b.pst" };
        // The second a.db must not replace the first one's copy.
        QTest::newRow("one name in two folders") << QStringList { "x/a.db", "y/a.db" } << QStringList()
                                                 << int(State::PartialSuccess) << QStringList { "a.db" };
    }

    void copyOutcome()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, failing);
        QFETCH(int, state);
        QFETCH(QStringList, copied);
        TempTree tree;
        for (const QString &file : files) {
            if (!file.startsWith(QLatin1String("gone")))
                tree.write(file, ("content of " + file).toUtf8());
        }
        tree.mkdir(QStringLiteral("out"));
        auto record = std::make_shared<FakeSnapshotProvider::Record>();
        for (const QString &step : failing)
            record->failing.insert(step);
        QCOMPARE(int(run(tree, tree.path(QStringLiteral("out")), files, record)), state);
        QCOMPARE(QDir(tree.path(QStringLiteral("out"))).entryList(QDir::Files), copied);
        for (const QString &name : copied) {
            // The first file of that name is the one copied.
            QString from;
            for (const QString &file : files) {
                if (from.isEmpty() && file.endsWith(QLatin1Char('/') + name))
                    from = file;
            }
            QCOMPARE(tree.read(QStringLiteral("out/") + name), tree.read(from));
        }
        QCOMPARE(record->deleted, record->added);
        QCOMPARE(record->waitLimit, 1234);
    }

    void sequenceFailure_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("withInvalid");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("snapshots");
        for (const char *step : { "create", "initialize", "gather", "waitGather", "start", "add" })
            QTest::newRow(step) << step << false << int(State::VssFail) << 0;
        for (const char *step :
            { "setState", "prepare", "waitPrepare", "doSnapshot", "waitDoSnapshot", "properties" })
            QTest::newRow(step) << step << false << int(State::VssFail) << 1;
        QTest::newRow("complete") << "complete" << false << int(State::Success) << 1;
        QTest::newRow("prepare, with an invalid file")
            << "prepare" << true << int(State::PartialSuccess) << 1;
    }

    void sequenceFailure()
    {
        QFETCH(QString, step);
        QFETCH(bool, withInvalid);
        QFETCH(int, state);
        QFETCH(int, snapshots);
        TempTree tree;
        tree.write(QStringLiteral("x/a.db"), "a");
        tree.mkdir(QStringLiteral("out"));
        auto record = std::make_shared<FakeSnapshotProvider::Record>();
        record->failing.insert(step);
        QStringList files { QStringLiteral("x/a.db") };
        if (withInvalid)
            files.append(QStringLiteral("gone.db"));
        QCOMPARE(int(run(tree, tree.path(QStringLiteral("out")), files, record)), state);
        QCOMPARE(record->added, snapshots);
        // Whatever failed, every snapshot made is deleted again.
        QCOMPARE(record->deleted, snapshots);
    }

    void linuxCopyNeverReplaces()
    {
        TempTree tree;
        const QString source = tree.write(QStringLiteral("a.db"), QByteArray(300000, 'x'));
        const QString taken = tree.write(QStringLiteral("out/taken.db"), "keep");
        LinuxSnapshotProvider provider;
        const QString target = tree.path(QStringLiteral("out/a.db"));
        QCOMPARE(provider.copyFile(source, target), 0);
        QCOMPARE(tree.read(QStringLiteral("out/a.db")), tree.read(QStringLiteral("a.db")));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);

        QCOMPARE(provider.copyFile(source, taken), EEXIST);
        QCOMPARE(tree.read(QStringLiteral("out/taken.db")), QByteArray("keep"));
        QCOMPARE(provider.copyFile(tree.path(QStringLiteral("none")), tree.path(QStringLiteral("out/none"))),
            ENOENT);
        QVERIFY(!QFile::exists(tree.path(QStringLiteral("out/none"))));
    }
};

QTEST_GUILESS_MAIN(TestHarvoVssRequest)
#include "tst_harvovssrequest.moc"
