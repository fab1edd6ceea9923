#include "ownmountnamespace.h"
#include "temptree.h"
#include "vss/vssincludes.h"

#include <QTest>

#include <sys/mount.h>

class TestVssIncludes : public QObject
{
    Q_OBJECT

private slots:
    // Runs first: the list is process-wide and starts as the built-in one.
    void missingFileIsWrittenWithTheBuiltInList()
    {
        TempTree tree;
        const QString path = tree.path(QStringLiteral("log/vss_includes"));
        QDir().mkpath(QFileInfo(path).path());
        HVss::loadVssIncludes(path);
        const QByteArray text = tree.read(QStringLiteral("log/vss_includes"));
        QVERIFY(text.endsWith(','));
        QStringList entries = QString::fromLatin1(text).split(QLatin1Char(','), Qt::SkipEmptyParts);
        entries.sort();
        QCOMPARE(
            entries, (QStringList { "cnt", "db", "ldf", "log", "lrcat", "lrdata", "mdf", "ndf", "pst" }));
        QVERIFY(HVss::isVssIncluded(QStringLiteral("pst")));
    }

    void listFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("included");
        QTest::addColumn<QStringList>("excluded");
        QTest::newRow("entries as written")
            << QByteArray("pst, ost") << QStringList { "pst", " ost" } << QStringList { "ost", "PST", "db" };
        QTest::newRow("only commas") << QByteArray(",,,") << QStringList() << QStringList { "pst", "" };
        QTest::newRow("line ends stay")
            << QByteArray("db\n,mdf,mdf,") << QStringList { "db\n", "mdf" } << QStringList { "db" };
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfe,db") << QStringList { "db" }
                                   << QStringList { "pst" };
    }

    void listFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, included);
        QFETCH(QStringList, excluded);
        TempTree tree;
        HVss::loadVssIncludes(tree.write(QStringLiteral("vss_includes"), content));
        for (const QString &extension : included)
            QVERIFY2(HVss::isVssIncluded(extension), qPrintable(extension));
        for (const QString &extension : excluded)
            QVERIFY2(!HVss::isVssIncluded(extension), qPrintable(extension));
    }

    // A full disk leaves no file rather than an empty one, which would read
    // as an empty list at the next start.
    void fullDiskWritesNoEmptyList()
    {
        TempTree tree;
        const QString folder = tree.mkdir(QStringLiteral("small"));
        if (!testmounts::ownNamespace.refusal.isEmpty())
            SKIP_UNLESS_ROOT(qPrintable(testmounts::ownNamespace.refusal));
        const QByteArray point = QFile::encodeName(folder);
        if (::mount("harvo-test", point.constData(), "tmpfs", 0, "size=1m") != 0)
            SKIP_UNLESS_ROOT(qPrintable(QStringLiteral("cannot mount a tmpfs (errno %1)").arg(errno)));
        struct Unmount
        {
            QByteArray at;
            ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
        } unmount { point };
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(64 * 1024, 'f')) > 0) { }
        while (filler.write(QByteArray(1, 'f')) > 0) { }
        filler.close();

        HVss::loadVssIncludes(tree.write(QStringLiteral("elsewhere"), "mdf,"));
        const QString path = folder + QStringLiteral("/vss_includes");
        HVss::loadVssIncludes(path);
        QVERIFY(!QFile::exists(path));
        QVERIFY(HVss::isVssIncluded(QStringLiteral("mdf")));
        // With room again, the list in force is written.
        QVERIFY(filler.remove());
        HVss::loadVssIncludes(path);
        QCOMPARE(tree.read(QStringLiteral("small/vss_includes")), QByteArray("mdf,"));
    }

    void unreadableFileKeepsTheList()
    {
        TempTree tree;
        HVss::loadVssIncludes(tree.write(QStringLiteral("vss_includes"), "mdf,"));
        // A folder in its place exists but cannot be read as a file.
        HVss::loadVssIncludes(tree.mkdir(QStringLiteral("folder")));
        QVERIFY(HVss::isVssIncluded(QStringLiteral("mdf")));
        QVERIFY(!HVss::isVssIncluded(QStringLiteral("pst")));
    }
};

QTEST_GUILESS_MAIN(TestVssIncludes)
#include "tst_vssincludes.moc"
