/*
 * Checks HarvoVssRequest from the received fields to its final state, and the Linux provider's
 * file copy by itself. The request tests build a tree, pass file names to run() and compare the
 * state, the copies in "out" and the record that the fake provider shares with them. The copy
 * tests call copyFile() directly with sources that are no files, with a target that is taken, and
 * with a watch on the target folder. The log is one file for the whole process, so the test that
 * counts its lines compares before and after.
 */
#include "fakesnapshotprovider.h"
#include "harvovssrequest.h"
#include "temptree.h"
#include "vsslogger.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using State = HVss::protocol::RequestState;

namespace {

// Reads the whole log anew at each call; a log that cannot be opened counts as empty.
QByteArray logText()
{
    QFile file(Logger::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestHarvoVssRequest : public QObject
{
    Q_OBJECT

private:
    // Runs one request to its end; the fields after the destination are
    // paths below the tree unless they start with "!" (sent as they are).
    State run(const TempTree &tree, const QString &destination, const QStringList &files,
        const std::shared_ptr<FakeSnapshotProvider::Record> &record, int *invalid = nullptr)
    {
        // The fields in the order the request expects them: the work token, the destination, the
        // files and a closing field.
        QStringList fields { QLatin1String(HVss::protocol::workToken), destination };
        for (const QString &file : files)
            fields.append(file.startsWith(QLatin1Char('!')) ? file.mid(1) : tree.path(file));
        // The closing field is a single null character. It is not taken for a file: the row with
        // an empty field expects 0 invalid ones although this one is sent too.
        fields.append(QString(QChar(0)));
        // The request owns the provider, while the record is shared and can still be read after
        // both are gone.
        HarvoVssRequest request(QByteArray("peer"), QStringLiteral("peer"), fields,
            std::make_unique<FakeSnapshotProvider>(record));
        // An odd number that is easy to recognise; copyOutcome() checks that it arrives at the
        // wait steps.
        request.setWaitLimit(1234);
        QSignalSpy finished(&request, &HarvoVssRequest::finished);
        request.startRequest();
        // wait() looks for a signal that comes after it begins, so finished has to be emitted from
        // the event loop and not within startRequest(). The -1 matches no expected state.
        if (!finished.wait(5000))
            return State(-1);
        if (invalid)
            *invalid = request.invalidCount();
        // Leaves the event loop 20 ms more, so that a second finished signal would be seen and
        // turned into -2.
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
        // The destination is checked before the files: "gone.db" does not exist either, yet 0
        // invalid files are expected.
        QTest::newRow("missing destination")
            << "nothere" << QStringList { "src/a.db", "gone.db" } << int(State::InvalidCopyLocation) << 0;
        QTest::newRow("destination is a file")
            << "src/a.db" << QStringList { "src/a.db" } << int(State::InvalidCopyLocation) << 0;
        QTest::newRow("relative destination")
            << "!out" << QStringList { "src/a.db" } << int(State::InvalidCopyLocation) << 0;
        // A folder counts as invalid just like a missing file, which makes 2.
        QTest::newRow("only invalid files")
            << "out" << QStringList { "gone.db", "src" } << int(State::NoFilesToCopy) << 2;
        // The empty field is passed over without being counted, unlike the relative path in the
        // next row, which counts as 1.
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
        // run() sends the destination as it gets it, so the "!" mark has to be resolved here.
        const QString target
            = destination.startsWith(QLatin1Char('!')) ? destination.mid(1) : tree.path(destination);
        // Starts at -1, which no row expects, so a count that was never filled in shows up.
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
        // Both valid files are copied, but the invalid one still lowers the outcome from Success
        // to PartialSuccess.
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
        // Each file holds its own path as content, so a copy tells which of two files with one
        // name it came from. Names starting with "gone" are not created and become the invalid
        // entries.
        for (const QString &file : files) {
            if (!file.startsWith(QLatin1String("gone")))
                tree.write(file, ("content of " + file).toUtf8());
        }
        tree.mkdir(QStringLiteral("out"));
        auto record = std::make_shared<FakeSnapshotProvider::Record>();
        for (const QString &step : failing)
            record->failing.insert(step);
        QCOMPARE(int(run(tree, tree.path(QStringLiteral("out")), files, record)), state);
        // entryList() sorts by name, so the rows have to list their copies in that order.
        QCOMPARE(QDir(tree.path(QStringLiteral("out"))).entryList(QDir::Files), copied);
        for (const QString &name : copied) {
            // The first file of that name is the one copied.
            QString from;
            for (const QString &file : files) {
                // Compares with the slash in front: for "a.db" the first match in "x/a.db",
                // "y/a.db" is "x/a.db", and the later one is left aside.
                if (from.isEmpty() && file.endsWith(QLatin1Char('/') + name))
                    from = file;
            }
            QCOMPARE(tree.read(QStringLiteral("out/") + name), tree.read(from));
        }
        QCOMPARE(record->deleted, record->added);
        QCOMPARE(record->waitLimit, 1234);
        // The reason of each failed copy is in the log.
        for (const QString &step : failing) {
            // mid(5) cuts off "copy:", so "copy:b.pst" gives b.pst in both paths. The failing rows
            // keep their files in "x/", which is why that folder is fixed here.
            const QByteArray line = "Failed to copy file " + tree.path(QStringLiteral("x/")).toUtf8()
                + step.mid(5).toUtf8() + " to " + tree.path(QStringLiteral("out/")).toUtf8()
                + step.mid(5).toUtf8() + ": error 5 (";
            QVERIFY2(logText().contains(line), line.constData());
        }
    }

    void sequenceFailure_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("withInvalid");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("snapshots");
        // These steps fail before a snapshot is added, "add" itself included, so there is nothing
        // to delete.
        for (const char *step : { "create", "initialize", "gather", "waitGather", "start", "add" })
            QTest::newRow(step) << step << false << int(State::VssFail) << 0;
        // From here on one snapshot exists when the step fails, and it has to be deleted although
        // nothing was copied.
        for (const char *step :
            { "setState", "prepare", "waitPrepare", "doSnapshot", "waitDoSnapshot", "properties" })
            QTest::newRow(step) << step << false << int(State::VssFail) << 1;
        // The files are already copied when this last step fails, so the outcome remains Success.
        QTest::newRow("complete") << "complete" << false << int(State::Success) << 1;
        // With an invalid file in the list, a failed sequence ends as PartialSuccess and not as
        // VssFail.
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
        // A single step fails; the provider reports it once the request gets that far.
        record->failing.insert(step);
        QStringList files { QStringLiteral("x/a.db") };
        if (withInvalid)
            files.append(QStringLiteral("gone.db"));
        QCOMPARE(int(run(tree, tree.path(QStringLiteral("out")), files, record)), state);
        QCOMPARE(record->added, snapshots);
        // Whatever failed, every snapshot made is deleted again.
        QCOMPARE(record->deleted, snapshots);
    }

    void entriesBeyondTheBoundAreNotLookedAt()
    {
        TempTree tree;
        tree.mkdir(QStringLiteral("out"));
        QStringList files;
        // These maxFiles + 5 names do not exist. The real last.db comes after them and brings the
        // total to maxFiles + 6, which puts 6 entries beyond the bound.
        for (int i = 0; i < HarvoVssRequest::maxFiles + 5; ++i)
            files.append(QStringLiteral("gone%1.db").arg(i));
        tree.write(QStringLiteral("last.db"), "x");
        files.append(QStringLiteral("last.db"));
        // Earlier tests have written such lines too, so only the difference counts.
        const int before = logText().count("Invalid file to copy");
        auto record = std::make_shared<FakeSnapshotProvider::Record>();
        int invalid = 0;
        // last.db exists, so NoFilesToCopy shows that the request never got to it.
        QCOMPARE(int(run(tree, tree.path(QStringLiteral("out")), files, record, &invalid)),
            int(State::NoFilesToCopy));
        // The ignored entries count as invalid, last.db among them, but only the first maxFiles
        // get a log line of their own.
        QCOMPARE(invalid, HarvoVssRequest::maxFiles + 6);
        QCOMPARE(logText().count("Invalid file to copy") - before, HarvoVssRequest::maxFiles);
        QVERIFY(logText().contains(
            "Ignored 6 files beyond the first " + QByteArray::number(HarvoVssRequest::maxFiles)));
        QVERIFY(record->steps.isEmpty());
    }

    void linuxCopyRefusesWhatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "folder";
    }

    // A file swapped for a FIFO after the request checked it: the copy must
    // neither wait for a writer nor leave anything behind.
    void linuxCopyRefusesWhatIsNoFile()
    {
        QFETCH(QString, kind);
        TempTree tree;
        tree.mkdir(QStringLiteral("out"));
        const QString source = tree.path(QStringLiteral("mail.pst"));
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here except the watchdog.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
        else
            tree.mkdir(QStringLiteral("mail.pst"));
        QSemaphore done;
        bool rescued = false;
        // Frees a copy stuck on the FIFO, so that a fault fails the test
        // instead of hanging it.
        std::unique_ptr<QThread> watchdog(QThread::create([&] {
            // Returns at once when the copy has ended and released the semaphore; after 20 seconds
            // without that it steps in.
            if (done.tryAcquire(1, 20000))
                return;
            // A non-blocking open for writing succeeds on a FIFO only while a reader has it open,
            // so rescued becomes true just when the copy was stuck there. Closing the writer then
            // gives that reader the end of the file.
            const int writer = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_NONBLOCK);
            rescued = writer >= 0;
            if (writer >= 0)
                ::close(writer);
        }));
        watchdog->start();
        LinuxSnapshotProvider provider;
        // No check may stand between starting the watchdog and the release below: a failed one
        // would return while the thread still uses the semaphore and the locals.
        const int error = provider.copyFile(source, tree.path(QStringLiteral("out/mail.pst")));
        // Comes before the wait, or the watchdog would sit out its full 20 seconds.
        done.release();
        QVERIFY(watchdog->wait(30000));
        QVERIFY(!rescued);
        // The FIFO and the folder are refused with the same error.
        QCOMPARE(error, EINVAL);
        QCOMPARE(QDir(tree.path(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList());
    }

    // The copy takes its name only once it is whole: the client takes a
    // file of that name for a finished copy.
    void linuxCopyAppearsOnlyWhole()
    {
        TempTree tree;
        const QString source = tree.write(QStringLiteral("a.db"), QByteArray(4 << 20, 'x'));
        const QString out = tree.mkdir(QStringLiteral("out"));
        // Non-blocking, so the read loop below ends with an error once the events are used up,
        // instead of waiting for more.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // Set before the copy starts, since inotify does not report what happened earlier. The
        // mask covers both ways a name can appear, by being created and by being moved in.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(out).constData(),
                    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO)
            >= 0);
        LinuxSnapshotProvider provider;
        QCOMPARE(provider.copyFile(source, out + QStringLiteral("/a.db")), 0);
        QStringList onFinalName;
        // The events are read in place through a cast pointer, so the buffer needs the alignment
        // of inotify_event.
        alignas(inotify_event) char buffer[65536];
        for (ssize_t got; (got = ::read(watch, buffer, sizeof(buffer))) > 0;) {
            for (char *at = buffer; at < buffer + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                // Events without a name have a len of 0. Those for other names, such as one used
                // while copying, are left out.
                if (event->len && QByteArray(event->name) == "a.db")
                    onFinalName.append(
                        event->mask & IN_MOVED_TO ? QStringLiteral("moved to") : QStringLiteral("written"));
                // An event is its fixed part plus len bytes of name; len already includes the
                // padding, so this lands on the next event.
                at += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        // Exactly one event may concern the final name. A copy written in place would add
        // "written" entries for creating, changing and closing the file.
        QCOMPARE(onFinalName, QStringList { QStringLiteral("moved to") });
        QCOMPARE(tree.read(QStringLiteral("out/a.db")), tree.read(QStringLiteral("a.db")));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList { QStringLiteral("a.db") });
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
        // The copy can be read and written by its owner alone.
        QCOMPARE(int(st.st_mode & 0777), 0600);

        // A target that exists is refused with EEXIST, and the next check shows that its content
        // was not touched.
        QCOMPARE(provider.copyFile(source, taken), EEXIST);
        QCOMPARE(tree.read(QStringLiteral("out/taken.db")), QByteArray("keep"));
        // A missing source gives ENOENT and must not leave an empty target behind.
        QCOMPARE(provider.copyFile(tree.path(QStringLiteral("none")), tree.path(QStringLiteral("out/none"))),
            ENOENT);
        QVERIFY(!QFile::exists(tree.path(QStringLiteral("out/none"))));
    }
};

QTEST_GUILESS_MAIN(TestHarvoVssRequest)
#include "tst_harvovssrequest.moc"
