#include "logger.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

class TestVssLogger : public QObject
{
    Q_OBJECT

private slots:
    void linesOfTwoThreadsStayWhole()
    {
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
        const QRegularExpression whole(QStringLiteral("^.+ : (Server|Request) : line \\d+ x{200}$"));
        for (const QString &line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        QCOMPARE(int(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)), 0);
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
