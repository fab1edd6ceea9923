/*
 * Checks the logger's file from outside: the tests write through the static log call, then read
 * the file at the logger's own path. That one path is shared state, so the thread test clears it
 * before counting lines, while the cap test resizes and deletes it on purpose. The label test
 * touches no file and pins the text that the other tests look for in their lines.
 */
#include "vsslogger.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

class TestVssLogger : public QObject
{
    Q_OBJECT

private slots:
    // Each thread writes 400 long lines under its own label. If two writes mixed, a line would
    // break the pattern or the count would differ from 800.
    void linesOfTwoThreadsStayWhole()
    {
        // Lines left from an earlier run would spoil the exact count below.
        QFile::remove(Logger::filePath());
        auto writer = [](int component) {
            return QThread::create([component] {
                for (int i = 0; i < 400; ++i)
                    Logger::log(
                        component, QStringLiteral("line %1 ").arg(i) + QString(200, QLatin1Char('x')));
            });
        };
        std::unique_ptr<QThread> first(writer(Logger::Server));
        std::unique_ptr<QThread> second(writer(Logger::Request));
        first->start();
        second->start();
        QVERIFY(first->wait(30000));
        QVERIFY(second->wait(30000));

        QFile file(Logger::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines
            = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 800);
        // Anchored at both ends, so a line with a second one glued on, or with fewer than 200 x,
        // does not match.
        const QRegularExpression whole(QStringLiteral("^.+ : (Server|Request) : line \\d+ x{200}$"));
        for (const QString &line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(int(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)), 0);
    }

    void logKeepsItsCapWhileRunning()
    {
        Logger::log(Logger::Core, QStringLiteral("opened"));
        // Grown near the cap under the running logger: the next line starts
        // the log anew.
        QFile file(Logger::filePath());
        // Only 10 bytes are left, less than the text "after the cap" alone takes, so the next line
        // cannot fit under the cap.
        QVERIFY(file.resize(Logger::maxSize - 10));
        Logger::log(Logger::Core, QStringLiteral("after the cap"));
        // A size under 200 shows that the old content is gone and not merely cut a little.
        QCOMPARE(file.size() < 200, true);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith("Core : after the cap\n"));
        file.close();

        // Deleted under the running logger (the main program trims it):
        // the next line makes it again.
        QVERIFY(QFile::remove(Logger::filePath()));
        Logger::log(Logger::Core, QStringLiteral("after the trim"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith("Core : after the trim\n"));
    }

    void labels_data()
    {
        QTest::addColumn<int>("component");
        QTest::addColumn<QString>("label");
        QTest::newRow("request") << 0 << "Request : ";
        QTest::newRow("controller") << 1 << "Controller : ";
        QTest::newRow("server") << 2 << "Server : ";
        QTest::newRow("core") << 3 << "Core : ";
        QTest::newRow("vss") << 4 << "Vss : ";
        // 5 is one past the last known component and must give the fallback label.
        QTest::newRow("other") << 5 << "Unregistered component : ";
    }

    void labels()
    {
        QFETCH(int, component);
        QFETCH(QString, label);
        QCOMPARE(Logger::componentLabel(component), label);
    }
};

QTEST_GUILESS_MAIN(TestVssLogger)
#include "tst_vsslogger.moc"
