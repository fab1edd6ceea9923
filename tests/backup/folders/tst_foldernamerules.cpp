/*
 * Checks how a folder's path and name are tidied, which names are refused, and which spelling of a
 * name is taken from an XML answer. Each check is a table: a _data slot fills the rows, and Qt
 * Test runs the slot of the same name once per row, fetching the columns by name. The three pairs
 * share no state, so a row can be added to one without touching the others.
 */
#include "folders/foldernamerules.h"

#include <QtTest>

class tst_FolderNameRules : public QObject
{
    Q_OBJECT

private slots:
    void normalised_data();
    void normalised();
    void refusals_data();
    void refusals();
    void remoteSpelling_data();
    void remoteSpelling();
};

void tst_FolderNameRules::normalised_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("asked");

    // With no name given, the last path component becomes the name once the trailing slashes are
    // gone: "/home/u/docs//" gives the root "/home/u/docs" and the name "docs".
    QTest::newRow("name from the root") << QStringLiteral("/home/u/docs//") << QString()
                                        << QStringLiteral("/home/u/docs") << QStringLiteral("docs");
    QTest::newRow("trailing blanks") << QStringLiteral("/p") << QStringLiteral("My docs  ")
                                     << QStringLiteral("/p") << QStringLiteral("My docs");
    // The input ends in e followed by U+0301, two code points that look like one letter. The
    // expected name holds the single U+00E9, so a plain string comparison tells the two forms
    // apart.
    QTest::newRow("decomposed accents composed") << QStringLiteral("/p") << QStringLiteral("Cafe\u0301")
                                                 << QStringLiteral("/p") << QStringLiteral("Caf\u00e9");
    // The root keeps its colon and only the name loses it, "D:" and "D". The next row is the
    // counterpart: a last component that merely ends in a colon stays "a:".
    QTest::newRow("drive root") << QStringLiteral("D:/") << QString() << QStringLiteral("D:")
                                << QStringLiteral("D");
    QTest::newRow("colon kept elsewhere")
        << QStringLiteral("/p/a:") << QString() << QStringLiteral("/p/a:") << QStringLiteral("a:");
}

void tst_FolderNameRules::normalised()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, root);
    QFETCH(QString, asked);
    const QPair<QString, QString> result = FolderNameRules::normalised(path, name);
    QCOMPARE(result.first, root);
    QCOMPARE(result.second, asked);
}

void tst_FolderNameRules::refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");

    QTest::newRow("plain") << QStringLiteral("Photos") << int(Error::NoError);
    QTest::newRow("64 characters") << QString(64, QLatin1Char('x')) << int(Error::NoError);
    // The first length past the limit. The expected code is taken from tooLong() itself, so this
    // row holds whatever number that error carries.
    QTest::newRow("65 characters") << QString(65, QLatin1Char('x')) << int(FolderNameRules::tooLong().code());
    QTest::newRow("control character") << QStringLiteral("Pho\ttos") << int(Error::InvalidRequest);
    QTest::newRow("emoji left to the service") << QStringLiteral("Photos \U0001F600") << int(Error::NoError);
}

void tst_FolderNameRules::refusals()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    const Error err = FolderNameRules::refusal(name);
    QCOMPARE(int(err.code()), code);
    // A refusal is told to the user.
    QVERIFY(code == Error::NoError || !err.message().isEmpty());
}

void tst_FolderNameRules::remoteSpelling_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("spelling");

    const QByteArray device = "<?xml version=\"1.0\"?><device><name>PC1</name>"
                              "<mountPoint><name>Photos</name></mountPoint>"
                              "<mountPoint><name>Music</name></mountPoint></device>";
    // Asked for "photos", the lookup ignores case and returns the spelling in the document.
    QTest::newRow("the service's spelling") << device << QStringLiteral("Photos");
    QTest::newRow("no such folder") << QByteArray("<device><name>PC1</name></device>")
                                    << QStringLiteral("photos");
    QTest::newRow("no device") << QByteArray("<error>none</error>") << QStringLiteral("photos");
    // The text stops inside the name, so the fragment "Pho" must not come out. As in the other
    // rows without a match, the spelling asked for comes back unchanged.
    QTest::newRow("broken document") << QByteArray("<device><mountPoint><name>Pho")
                                     << QStringLiteral("photos");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("photos");
}

void tst_FolderNameRules::remoteSpelling()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, spelling);
    QCOMPARE(FolderNameRules::remoteSpelling(document, QStringLiteral("photos")), spelling);
}

QTEST_GUILESS_MAIN(tst_FolderNameRules)
#include "tst_foldernamerules.moc"
