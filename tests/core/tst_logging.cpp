/*
 * Sets logging up with different levels, appenders and files, sends lines through hlog loggers or
 * Qt's message functions, and reads back what reached the file or stderr. The logging state is
 * shared by the whole process, so cleanup() takes the appenders down after each test and each data
 * row. Output is mostly judged by parsing lines with one expression, which yields level, tag and
 * message. StderrCapture has to go out of scope before its file is read, and the full-disk test
 * also uses the write-failure handler and the dropped-line counter.
 */
#include "logger.h"
#include "logging.h"
#include "ownmountnamespace.h"
#include "temptree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Capture 1 is the level, 2 the tag and 3 the message. INFO and WARN carry a trailing space that
// pads them to five characters, and a tag cannot contain white space. A line cut off in its head
// does not match.
const QRegularExpression kLine(QStringLiteral(
    R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[[^\]]+\] (TRACE|DEBUG|INFO |WARN |ERROR|FATAL) (\S+) - (.*)$)"));

// Gives an empty list when the file cannot be opened. The empty piece after the final newline is
// skipped, so the size of the list is the number of non-empty lines.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Lines of the file whose tag and message match.
int countLines(const QStringList &lines, const QString &tag, const QString &message)
{
    int count = 0;
    for (const QString &line : lines) {
        // A line outside the layout is not counted, and tag and message have to be equal in full,
        // not just contained.
        const QRegularExpressionMatch match = kLine.match(line);
        if (match.hasMatch() && match.captured(2) == tag && match.captured(3) == message)
            ++count;
    }
    return count;
}

// Sends file descriptor 2 into a file while it lives.
class StderrCapture
{
public:
    explicit StderrCapture(const QString &path)
    {
        // Flushed first, so that text still buffered goes to the old stderr. The duplicate keeps
        // that target open for the destructor while descriptor 2 is pointed at the file.
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture()
    {
        // Flushed while descriptor 2 still leads to the file; after the dup2 the rest would land
        // on the old stderr.
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function, and once per row for those with a _data
    // partner.
    void cleanup();
    void validLevel_data();
    void validLevel();
    void levelFromText_data();
    void levelFromText();
    void rootLevelGatesLines_data();
    void rootLevelGatesLines();
    void fileGetsLayoutAndStartupLines();
    void existingFileIsAppendedTo();
    void rollingKeepsGivenBackups_data();
    void rollingKeepsGivenBackups();
    void unusableLogFileFails_data();
    void unusableLogFileFails();
    void consoleOnlyCreatesNoFolder();
    void secondSetupDoesNotDoubleLines();
    void threadsWriteWholeLines();
    void qtMessagesAreRouted();
    void fullDiskDropsAndCountsLines_data();
    void fullDiskDropsAndCountsLines();
};

void TestLogging::cleanup()
{
    // The full-disk test's handler holds a reference to a local vector that is gone by now, so it
    // is removed before set-up runs again.
    hlog::setWriteFailureHandler(nullptr);
    // Detach this test's appenders before its folder goes.
    setup_logging(0, 0, QString(), static_cast<int>(hlog::Level::Off), 0);
}

void TestLogging::validLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("expected");
    // Known levels come back unchanged, 0 and 255 included.
    for (int known : { 0, 32, 64, 96, 128, 150, 182, 214, 255 })
        QTest::addRow("%d", known) << known << known;
    // Other numbers become 128: 100 is not rounded to 96, and 5000 is not clamped to 255.
    for (int unknown : { -1, 1, 100, 127, 129, 256, 5000 })
        QTest::addRow("%d", unknown) << unknown << 128;
}

void TestLogging::validLevel()
{
    QFETCH(int, level);
    QFETCH(int, expected);
    QCOMPARE(valid_log_level(level), expected);
}

void TestLogging::levelFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // 64 is also the result for text without a known name, so this row alone does not show that
    // TRACE is found. The row with ERROR,TRACE does, as it would give 182 otherwise.
    QTest::newRow("TRACE") << "TRACE" << 64;
    QTest::newRow("DEBUG") << "DEBUG" << 96;
    QTest::newRow("INFO") << "INFO" << 128;
    QTest::newRow("WARN") << "WARN" << 150;
    QTest::newRow("ERROR") << "ERROR" << 182;
    QTest::newRow("lower case is not a name") << "debug" << 64;
    QTest::newRow("WARNING contains WARN") << "WARNING" << 150;
    QTest::newRow("empty") << "" << 64;
    // The order of the search decides, not the position in the text.
    QTest::newRow("DEBUG is looked for before INFO") << "INFO DEBUG" << 96;
    QTest::newRow("TRACE wins over ERROR") << "ERROR,TRACE" << 64;
    QTest::newRow("inside a word") << "xxERRORxx" << 182;
    QTest::newRow("unknown name") << "FATAL" << 64;
}

void TestLogging::levelFromText()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(log_level_from_text(text), expected);
}

void TestLogging::rootLevelGatesLines_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("lowestEnabled");
    QTest::newRow("TRACE") << log_level_from_text("TRACE") << 64;
    QTest::newRow("DEBUG") << log_level_from_text("DEBUG") << 96;
    QTest::newRow("INFO") << log_level_from_text("INFO") << 128;
    QTest::newRow("WARN") << log_level_from_text("WARN") << 150;
    QTest::newRow("ERROR") << log_level_from_text("ERROR") << 182;
    // valid_log_level keeps 0 as it is, yet a set-up with 0 lets lines through from 96 on.
    QTest::newRow("NULL means DEBUG") << 0 << 96;
    QTest::newRow("unknown means INFO") << 100 << 128;
    // 256 lies above the five levels tried, so none of them may be enabled.
    QTest::newRow("OFF") << 255 << 256;
}

void TestLogging::rootLevelGatesLines()
{
    QFETCH(int, level);
    QFETCH(int, lowestEnabled);
    // No appenders and no file are asked for; the threshold is read through isEnabled, without
    // writing a line.
    QVERIFY(setup_logging(0, 0, QString(), level, 0));
    const hlog::Logger &log = hlog::logger(QStringLiteral("LEVELS"));
    for (hlog::Level line : { hlog::Level::Trace, hlog::Level::Debug, hlog::Level::Info, hlog::Level::Warn,
             hlog::Level::Error }) {
        QCOMPARE(log.isEnabled(line), static_cast<int>(line) >= lowestEnabled);
    }
}

void TestLogging::fileGetsLayoutAndStartupLines()
{
    TempTree tree;
    const QString path = tree.path(QStringLiteral("data/log/harvo.log"));
    QVERIFY(setup_logging(5, 10485760, path, 64, hlog::RollingFileAppender));
    hlog::logger(QStringLiteral("HC")).debug(QStringLiteral("Grüße aus dem Test"));

    const QStringList lines = readLines(path);
    // Five Startup lines come from the set-up itself, and the sixth is the HC line above. Level 64
    // lets both the INFO and the DEBUG lines through.
    QCOMPARE(lines.size(), 6);
    for (const QString &line : lines)
        QVERIFY2(kLine.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(countLines(lines, "Startup", "Logging to " + path), 1);
    const QString locale = QLocale::system().name();
    // For the locale de_DE the line reads "Locale set to de_DE - de".
    QCOMPARE(
        countLines(lines, "Startup", QStringLiteral("Locale set to %1 - %2").arg(locale, locale.left(2))), 1);
    // QT_VERSION_STR is the version of the headers the test is built with, joined to the literal
    // at compile time.
    QCOMPARE(countLines(lines, "Startup", QStringLiteral("Running on " QT_VERSION_STR)), 1);
    // The date changes from run to run, so just the fixed start is compared. The two spaces after
    // INFO are its padding and the separator.
    QVERIFY(lines.at(3).contains(" INFO  Startup - Current date & time "));
    QCOMPARE(countLines(lines, "Startup", QStringLiteral("Running on WindowsVersion(0)")), 1);
    QVERIFY(lines.at(5).contains(" DEBUG HC - Grüße aus dem Test"));
}

void TestLogging::existingFileIsAppendedTo()
{
    TempTree tree;
    // The old text ends in a newline, so the first new line starts on its own. Its few bytes are
    // far below the size limit, so no roll is due.
    const QString path = tree.write(QStringLiteral("log/harvo.log"), "earlier line\n");
    QVERIFY(setup_logging(5, 10485760, path, 128, hlog::RollingFileAppender));
    const QStringList lines = readLines(path);
    QCOMPARE(lines.first(), QStringLiteral("earlier line"));
    QCOMPARE(countLines(lines, "Startup", "Logging to " + path), 1);
}

void TestLogging::rollingKeepsGivenBackups_data()
{
    QTest::addColumn<int>("backups");
    QTest::newRow("one") << 1;
    QTest::newRow("five") << 5;
}

void TestLogging::rollingKeepsGivenBackups()
{
    QFETCH(int, backups);
    TempTree tree;
    const QString path = tree.path(QStringLiteral("log/roll.log"));
    // A line here takes over 100 bytes: 23 for the time stamp, 70 for the message, the rest for
    // the bracketed part, level and tag. 400 of them exceed 40,000 bytes, while six files of about
    // 2,250 hold at most 13,500, so old lines must be lost even with five backups.
    const qint64 maxSize = 2048;
    QVERIFY(setup_logging(backups, maxSize, path, 64, hlog::RollingFileAppender));
    const hlog::Logger &log = hlog::logger(QStringLiteral("ROLL"));
    const QString filler(60, QLatin1Char('x'));
    const int total = 400; // about ten files' worth
    for (int i = 0; i < total; ++i)
        log.info(QStringLiteral("line %1 %2").arg(i, 4, 10, QLatin1Char('0')).arg(filler));

    QVERIFY(QFileInfo::exists(path));
    QStringList kept = readLines(path);
    // Backup .1 is the newest and higher numbers are older, so putting each one in front of the
    // lines gathered so far yields the order of writing.
    for (int i = 1; i <= backups; ++i) {
        const QString backup = path + QLatin1Char('.') + QString::number(i);
        QVERIFY2(QFileInfo::exists(backup), qPrintable(backup));
        // The 200 spare bytes leave room for one line that takes a file past the limit.
        QVERIFY(QFileInfo(backup).size() <= maxSize + 200);
        kept = readLines(backup) + kept;
    }
    // The next number up has to be absent: what is older than the given backups is dropped, not
    // kept under a further number.
    QVERIFY(!QFileInfo::exists(path + QLatin1Char('.') + QString::number(backups + 1)));
    QVERIFY(QFileInfo(path).size() <= maxSize + 200);

    // What is kept is the newest run of lines, whole and in order.
    QVERIFY(kept.size() > 20);
    QVERIFY(kept.last().contains(QStringLiteral("line %1 ").arg(total - 1, 4, 10, QLatin1Char('0'))));
    int previous = -1;
    for (const QString &line : kept) {
        const QRegularExpressionMatch match = kLine.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // Lines of the set-up carry no running number.
        if (match.captured(2) != QLatin1String("ROLL"))
            continue;
        const int number = match.captured(3).mid(5, 4).toInt();
        // The first number found may be anything, because older lines were rolled away. From there
        // a gap, a repeat or a swap breaks the step of one.
        QVERIFY(previous < 0 || number == previous + 1);
        previous = number;
    }
}

void TestLogging::unusableLogFileFails_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("appenders");
    // A plain file where a folder would have to be (root may write anywhere).
    QTest::newRow("file only") << "blocker/log/harvo.log" << hlog::RollingFileAppender;
    QTest::newRow("console and file")
        << "blocker/log/harvo.log" << (hlog::ConsoleAppender | hlog::RollingFileAppender);
    // Here the parent folder exists, so what cannot work is opening the file itself.
    QTest::newRow("log file is a folder")
        << "a-folder" << (hlog::ConsoleAppender | hlog::RollingFileAppender);
}

void TestLogging::unusableLogFileFails()
{
    QFETCH(QString, relative);
    QFETCH(int, appenders);
    TempTree tree;
    tree.write(QStringLiteral("blocker"), "not a folder");
    tree.mkdir(QStringLiteral("a-folder"));
    const QString path = tree.path(relative);
    const QString captured = tree.path(QStringLiteral("stderr.txt"));
    {
        // The inner block ends the capture, so the file is complete and stderr restored before the
        // checks below.
        StderrCapture capture(captured);
        QVERIFY(!setup_logging(5, 10485760, path, 64, appenders));
        hlog::logger(QStringLiteral("HC")).info(QStringLiteral("after the failure"));
    }
    // isFile rather than exists, because in the folder row the path is there all along.
    QVERIFY(!QFileInfo(path).isFile());
    // Nothing of the set-up is logged after the failure; the console still works.
    const QString console = QString::fromUtf8(tree.read(QStringLiteral("stderr.txt")));
    QVERIFY(!console.contains(QStringLiteral("Logging to")));
    QVERIFY(!console.contains(QStringLiteral("Locale set to")));
    // A refused file does not take the console down with it, but the console stays silent when it
    // was not asked for.
    QCOMPARE(console.contains(QStringLiteral("after the failure")), bool(appenders & hlog::ConsoleAppender));
}

void TestLogging::consoleOnlyCreatesNoFolder()
{
    TempTree tree;
    const QString path = tree.path(QStringLiteral("missing/log/harvo.log"));
    const QString captured = tree.path(QStringLiteral("stderr.txt"));
    {
        StderrCapture capture(captured);
        // The path is passed although the file appender is not selected, and must have no effect.
        QVERIFY(setup_logging(5, 10485760, path, 64, hlog::ConsoleAppender));
        hlog::logger(QStringLiteral("HC")).trace(QStringLiteral("to the console"));
    }
    QVERIFY(!QFileInfo::exists(tree.path(QStringLiteral("missing"))));

    const QStringList lines = readLines(captured);
    // One less than with a file: the "Logging to" line is absent, so four Startup lines and the HC
    // line remain.
    QCOMPARE(lines.size(), 5);
    for (const QString &line : lines)
        QVERIFY2(kLine.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(countLines(lines, "Startup", QStringLiteral("Running on WindowsVersion(0)")), 1);
    QCOMPARE(countLines(lines, "HC", QStringLiteral("to the console")), 1);
    QVERIFY(!lines.join('\n').contains(QStringLiteral("Logging to")));
}

void TestLogging::secondSetupDoesNotDoubleLines()
{
    TempTree tree;
    const QString path = tree.path(QStringLiteral("log/harvo.log"));
    const QString captured = tree.path(QStringLiteral("stderr.txt"));
    {
        StderrCapture capture(captured);
        const int both = hlog::ConsoleAppender | hlog::RollingFileAppender;
        QVERIFY(setup_logging(5, 10485760, path, 64, both));
        // If the second call added its appenders to those of the first, the line below would come
        // out twice in both places.
        QVERIFY(setup_logging(5, 10485760, path, 64, both));
        hlog::logger(QStringLiteral("HC")).info(QStringLiteral("exactly once"));
    }
    QCOMPARE(countLines(readLines(path), "HC", QStringLiteral("exactly once")), 1);
    // Each set-up writes its own start line, and the second one appends to the same file.
    QCOMPARE(countLines(readLines(path), "Startup", "Logging to " + path), 2);
    QCOMPARE(countLines(readLines(captured), "HC", QStringLiteral("exactly once")), 1);
}

void TestLogging::threadsWriteWholeLines()
{
    TempTree tree;
    const QString path = tree.path(QStringLiteral("log/threads.log"));
    QVERIFY(setup_logging(5, 10485760, path, 64, hlog::RollingFileAppender));

    // 4000 lines of well under 200 bytes stay below 800,000 bytes, far from the limit of
    // 10,485,760, so nothing rolls and one file holds them all.
    const int threads = 8;
    const int perThread = 500;
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, as the loop changes it while the threads run; perThread is a
        // constant and needs no capture.
        workers.emplace_back(QThread::create([t] {
            const hlog::Logger &log = hlog::logger(QStringLiteral("T%1").arg(t));
            for (int i = 0; i < perThread; ++i)
                log.info(
                    QStringLiteral("worker %1 line %2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('z'))));
        }));
        workers.back()->start();
    }
    for (const auto &worker : workers)
        QVERIFY(worker->wait(60000));

    QSet<QString> seen;
    int whole = 0;
    for (const QString &line : readLines(path)) {
        const QRegularExpressionMatch match = kLine.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        if (match.captured(2) == QLatin1String("Startup"))
            continue;
        QVERIFY2(match.captured(3).endsWith(QString(40, QLatin1Char('z'))), qPrintable(line));
        // Worker and line number make a message unique. The count finds lost lines; the set also
        // falls short if a repeated line makes up for a lost one.
        seen.insert(match.captured(3));
        ++whole;
    }
    QCOMPARE(whole, threads * perThread);
    QCOMPARE(seen.size(), threads * perThread);
}

void TestLogging::qtMessagesAreRouted()
{
    TempTree tree;
    const QString path = tree.path(QStringLiteral("log/qt.log"));
    QVERIFY(setup_logging(5, 10485760, path, 128, hlog::RollingFileAppender));
    static const QLoggingCategory category("harvo.test");

    // Messages without a category come under the tag Qt, with qCritical as ERROR; at level 128 the
    // qDebug line is dropped. A named category becomes the tag itself.
    qWarning("plain warning %d", 7);
    qCritical() << "critical" << 8;
    qDebug("below the level");
    qCInfo(category) << "from a category";

    const QStringList lines = readLines(path);
    QCOMPARE(countLines(lines, "Qt", QStringLiteral("plain warning 7")), 1);
    QCOMPARE(countLines(lines, "Qt", QStringLiteral("critical 8")), 1);
    QCOMPARE(countLines(lines, "Qt", QStringLiteral("below the level")), 0);
    QCOMPARE(countLines(lines, "harvo.test", QStringLiteral("from a category")), 1);
    QVERIFY(lines.join('\n').contains(QStringLiteral(" WARN  Qt - plain warning 7")));
    QVERIFY(lines.join('\n').contains(QStringLiteral(" ERROR Qt - critical 8")));
}

void TestLogging::fullDiskDropsAndCountsLines_data()
{
    QTest::addColumn<bool>("tmpfs");
    // Takes the file's opening and fails every write with ENOSPC.
    QTest::newRow("/dev/full") << false;
    // A real file system that fills up, and gets room again.
    QTest::newRow("full tmpfs") << true;
}

void TestLogging::fullDiskDropsAndCountsLines()
{
    QFETCH(bool, tmpfs);
    TempTree tree;
    // Lazily, so that the appender's open file does not hold it.
    struct Unmount
    {
        // Empty until the mount has succeeded, so the destructor undoes just what was done. As a
        // local declared after tree, the object is destroyed first, and the folder is unmounted
        // before tree goes.
        QString folder;
        ~Unmount()
        {
            if (!folder.isEmpty())
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        }
    } unmount;
    QString path = QStringLiteral("/dev/full");
    QString filler;
    if (tmpfs) {
        // A non-empty refusal tells why mounting is not possible here; the row is then skipped,
        // not failed.
        if (!testmounts::ownNamespace.refusal.isEmpty())
            QSKIP(qPrintable(testmounts::ownNamespace.refusal));
        const QString disk = tree.mkdir(QStringLiteral("disk"));
        if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs (errno %1)").arg(errno)));
        unmount.folder = disk;
        path = disk + QStringLiteral("/log/harvo.log");
        // Made while there is still room, since a full file system might refuse the folder.
        QVERIFY(QDir().mkpath(disk + QStringLiteral("/log")));
        filler = disk + QStringLiteral("/filler");
        QFile fill(filler);
        QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // Unbuffered writes reach the file system at once, so the loop ends at the first one that
        // finds no room.
        while (fill.write(QByteArray(4096, 'f')) > 0) { }
        fill.close();
    }
    struct Told
    {
        int errorNumber;
        QString path;
    };
    QVector<Told> told;
    hlog::setWriteFailureHandler([&told](int errorNumber, const QString &file) {
        told.append({ errorNumber, file });
        // The handler may log: the line is dropped like the others.
        hlog::logger(QStringLiteral("HC")).warn(QStringLiteral("told of the full disk"));
    });
    // The counter is not reset here, so the difference from this value is what belongs to the
    // test.
    const quint64 before = hlog::droppedLines();
    const QString captured = tree.path(QStringLiteral("stderr.txt"));
    {
        StderrCapture capture(captured);
        QVERIFY(setup_logging(1, 10485760, path, 64, hlog::ConsoleAppender | hlog::RollingFileAppender));
        for (int i = 0; i < 50; ++i)
            hlog::logger(QStringLiteral("HC"))
                .info(QStringLiteral("line %1 %2").arg(i).arg(QString(80, 'x')));
        qWarning("a Qt message on the full disk");
    }
    // Told once, by errno, with the file; every line is counted.
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().errorNumber, ENOSPC);
    QCOMPARE(told.first().path, QFileInfo(path).absoluteFilePath());
    // At least 50, because Startup lines, the handler's line and the Qt message may be lost as
    // well.
    QVERIFY2(hlog::droppedLines() - before >= 50, qPrintable(QString::number(hlog::droppedLines() - before)));
    // The console took what the file could not.
    const QStringList console = readLines(captured);
    QCOMPARE(countLines(console, "HC", QStringLiteral("line 49 ") + QString(80, 'x')), 1);
    QCOMPARE(countLines(console, "HC", QStringLiteral("told of the full disk")), 1);
    QCOMPARE(countLines(console, "Qt", QStringLiteral("a Qt message on the full disk")), 1);
    if (!tmpfs)
        return;

    // Room again: the file takes lines and says how many it lost.
    QVERIFY(QFile::remove(filler));
    hlog::logger(QStringLiteral("HC")).info(QStringLiteral("room again"));
    const QStringList lines = readLines(path);
    QCOMPARE(countLines(lines, "HC", QStringLiteral("room again")), 1);
    bool counted = false;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = kLine.match(line);
        const QRegularExpressionMatch lost
            = QRegularExpression(QStringLiteral("^(\\d+) log lines could not be written to ")
                + QRegularExpression::escape(path) + '$')
                  .match(match.captured(3));
        // The path is escaped, so its dots stand for themselves. The number is held against the 50
        // lines sent, not against an exact total.
        if (match.captured(2) == QLatin1String("Startup") && lost.hasMatch())
            counted = lost.captured(1).toInt() >= 50;
    }
    QVERIFY2(counted, qPrintable(lines.join('\n')));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
