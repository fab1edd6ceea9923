#include "databasetemplate.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

const char *const kChildArg = "--two-first-databases";

// The child: two threads open the process's first databases at the same
// moment, then the program ends as every program does.
int twoFirstDatabases(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::atomic<int> ready { 0 };
    const auto open = [&ready](const QString &name) {
        ++ready;
        while (ready.load() < 2) {
        }
        QSqlDatabase db = HDao::addConnection(name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        db.open();
        db.close();
    };
    std::thread a(open, QStringLiteral("first-a"));
    std::thread b(open, QStringLiteral("first-b"));
    a.join();
    b.join();
    return 0;
}

} // namespace

class tst_SqlRegistry : public QObject
{
    Q_OBJECT

private slots:
    void programsThatOpenTwoFirstDatabasesAtOnceEnd();
};

// A program whose exit spun for ever once in a while: 500 runs, each with a
// deadline, so that the race, which takes a few in a hundred, shows.
void tst_SqlRegistry::programsThatOpenTwoFirstDatabasesAtOnceEnd()
{
    for (int run = 0; run < 500; ++run) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(kChildArg) });
        QVERIFY(child.waitForStarted(10000));
        if (!child.waitForFinished(30000)) {
            child.kill();
            child.waitForFinished(5000);
            QFAIL(qPrintable(QStringLiteral("run %1 did not end").arg(run)));
        }
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
}

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], kChildArg) == 0)
        return twoFirstDatabases(argc, argv);
    QCoreApplication app(argc, argv);
    tst_SqlRegistry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sqlregistry.moc"
