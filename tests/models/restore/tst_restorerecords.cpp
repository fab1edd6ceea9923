/*
 * Checks how XML listings of devices, folders, files and revisions become records, and two lookups
 * by name: the picture for a MIME type and whether a file can be previewed. Most listings go
 * through HCFolder::fromXml(), whose result depends on the root element: the same file may be kept
 * in one kind of listing and left out of another. It reports bad input through its error fields
 * and keeps what it had read by then. One test uses ListingReader directly to feed the text in
 * small pieces.
 */
#include "filerevision.h"
#include "hcfolder.h"
#include "listingreader.h"
#include "mimeicons.h"
#include "previewable.h"

#include <QFile>
#include <QtTest>

// The listing readers, MIME pictures and previewable names of the restore browser.
class TestRestoreRecords : public QObject
{
    Q_OBJECT

private slots:
    void devicesOfTheRootListing();
    void backupFoldersOfADevice();
    void backupFolderKeepsCompletedFiles();
    void folderListingKeepsEveryFileAndRevision();
    void revisionWithoutMd5IsNotValid();
    void revisionWithoutUpdatedEndsAtItsOwnTag();
    void datesAreUtc();
    void piecesOfAFewBytesReadTheSame();
    void faultyBodies_data();
    void faultyBodies();
    void mimeIcons_data();
    void mimeIcons();
    void previewableNames_data();
    void previewableNames();
};

namespace {

// Builds one revision under the given tag name, so the same fields can serve as the current, the
// latest or an older revision. The updated date is a day after the other two, which shows if a
// reader mixes them up. An empty md5 still writes the tag, with nothing in it.
QByteArray revision(
    const char *element, int number, const char *state, const char *md5 = "0123456789abcdef0123456789abcdef")
{
    return QByteArray("<") + element + "><number>" + QByteArray::number(number) + "</number><state>" + state
        + "</state><mime>image/jpeg</mime><size>2048</size><md5>" + md5
        + "</md5><created>2024-01-02-T03:04:05Z</created><modified>2024-01-02-T03:04:05Z</modified>"
          "<updated>2024-01-03-T00:00:00Z</updated></"
        + element + ">";
}

} // namespace

void TestRestoreRecords::devicesOfTheRootListing()
{
    const HCFolder folder = HCFolder::fromXml("<user><username>anna</username><devices>"
                                              "<device><name>A</name><type>LAPTOP</type></device>"
                                              "<device><name>Harvo</name><type>HARVO</type></device>"
                                              "<device><name>B</name><type>WORKSTATION</type></device>"
                                              "</devices></user>");
    QVERIFY(!folder.error);
    // The device of type HARVO does not keep its own name: it is expected under "A", the name of
    // the device before it.
    const QList<QPair<QString, QString>> expected
        = { { "A", "LAPTOP" }, { "A", "HARVO" }, { "B", "WORKSTATION" } };
    QCOMPARE(folder.devices, expected);
}

// Here the deleted mark is a child element, not an attribute as in folder listings. A mount point
// without it counts as not deleted.
void TestRestoreRecords::backupFoldersOfADevice()
{
    const HCFolder folder
        = HCFolder::fromXml("<device time=\"2024-01-02-T03:04:05Z\"><name>PC</name>"
                            "<mountPoint><name>Docs</name><user>anna</user></mountPoint>"
                            "<mountPoint><name>Old</name><deleted>true</deleted></mountPoint>"
                            "</device>");
    const QList<FolderEntry> expected = { { "Docs", false }, { "Old", true } };
    QCOMPARE(folder.folders, expected);
}

// In the listing of a backup folder, a file whose current revision is still UPLOADING is left out,
// so of two files just done.jpg remains. Subfolders are listed either way.
void TestRestoreRecords::backupFolderKeepsCompletedFiles()
{
    const HCFolder folder
        = HCFolder::fromXml("<mountPoint><name>Docs</name><folders><folder name=\"a\"/></folders><files>"
                            "<file name=\"done.jpg\">"
            + revision("currentRevision", 1, "COMPLETED") + "</file><file name=\"half.jpg\">"
            + revision("currentRevision", 1, "UPLOADING") + "</file></files></mountPoint>");
    QCOMPARE(folder.files.size(), 1);
    QCOMPARE(folder.files.at(0).name, QStringLiteral("done.jpg"));
    QCOMPARE(folder.folders, QList<FolderEntry>({ { "a", false } }));
}

// A plain folder listing is not filtered: the second file is kept although it has no name and is
// still uploading. The deleted attribute is understood both as "true" and as "1".
void TestRestoreRecords::folderListingKeepsEveryFileAndRevision()
{
    const HCFolder folder = HCFolder::fromXml(
        "<folder name=\"a\" deleted=\"true\"><folders><folder name=\"b\" deleted=\"1\"/></folders><files>"
        "<file name=\"x.txt\" deleted=\"true\">"
        + revision("currentRevision", 3, "COMPLETED") + revision("revision", 2, "COMPLETED")
        + revision("revision", 1, "COMPLETED") + "</file><file>" + revision("currentRevision", 1, "UPLOADING")
        + "</file></files></folder>");
    QVERIFY(folder.deleted);
    QCOMPARE(folder.folders, QList<FolderEntry>({ { "b", true } }));
    QCOMPARE(folder.files.size(), 2);
    QVERIFY(folder.files.at(0).deleted);
    // The current revision counts as well: number 3 plus the older 2 and 1.
    QCOMPARE(folder.files.at(0).revisionCount(), 3);
    QCOMPARE(folder.files.at(1).name, QString());
    // The folder gathers the revisions of its files in document order: three from the first file
    // and one from the second, starting with number 3.
    QCOMPARE(folder.revisions.size(), 4);
    QCOMPARE(folder.revisions.at(0).number, 3);
}

// A revision with an empty md5 is not valid, so current() answers size 0 and not the 2048 in the
// text. State and number are still known, with the state taken from latestRevision.
void TestRestoreRecords::revisionWithoutMd5IsNotValid()
{
    const HCFolder folder
        = HCFolder::fromXml("<file name=\"x\">" + revision("currentRevision", 2, "COMPLETED", "")
            + revision("latestRevision", 2, "DELETED") + "</file>");
    const HCFile &file = folder.files.at(0);
    QVERIFY(!file.currentRevision.isValid());
    QCOMPARE(file.current().size, 0);
    QCOMPARE(file.state(), QStringLiteral("DELETED"));
    QCOMPARE(file.revisionNumber(), 2);
}

void TestRestoreRecords::revisionWithoutUpdatedEndsAtItsOwnTag()
{
    // Without its last child a revision must not swallow the files after it.
    const HCFolder folder
        = HCFolder::fromXml("<folder name=\"a\"><files><file name=\"one\"><currentRevision><number>1</number>"
                            "<md5>m</md5></currentRevision></file><file name=\"two\"/></files></folder>");
    // If the reader went on looking for the missing updated tag, it would run past the end of the
    // revision and the second file would be lost.
    QCOMPARE(folder.files.size(), 2);
    QCOMPARE(folder.files.at(1).name, QStringLiteral("two"));
}

void TestRestoreRecords::datesAreUtc()
{
    // One day after the epoch is 24 * 60 * 60 = 86400 seconds. Read as local time, the result
    // would shift with the time zone of the machine.
    QCOMPARE(FileRevision::parseTime(QStringLiteral("1970-01-02-T00:00:00Z")), qint64(86400));
    // Text that is not a date gives a fixed marker, not a time that could be taken for real.
    QCOMPARE(FileRevision::parseTime(QStringLiteral("yesterday")), FileRevision::kInvalidTime);
}

void TestRestoreRecords::piecesOfAFewBytesReadTheSame()
{
    const QByteArray body = "<files><file name=\"caf\xC3\xA9.jpg\">"
        + revision("currentRevision", 4, "COMPLETED")
        + "<publicSharePath>/s/1</publicSharePath></file></files>";
    // Three bytes at a time cut through tags, names and dates: "<files>" alone needs three pieces.
    // The records must come out as if the text had arrived whole.
    ListingReader reader(body, 3);
    QList<HCFile> files;
    while (!reader.atEnd() && !reader.hasError()) {
        reader.next();
        // readElement() takes over at the start tag and reads the file's children itself, so this
        // loop sees just what lies outside the files.
        if (reader.isStartElement() && reader.name() == QLatin1String("file"))
            files.append(HCFile::readElement(reader));
    }
    // Qt also reports a premature end when a reader fed in pieces runs out of data, so that error
    // is let through; another one fails the test.
    QVERIFY2(!reader.hasError() || reader.error() == QXmlStreamReader::PrematureEndOfDocumentError,
        qPrintable(reader.errorString()));
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).name, QString::fromUtf8("caf\xC3\xA9.jpg"));
    QCOMPARE(files.at(0).currentRevision.number, 4);
    QCOMPARE(files.at(0).currentRevision.updated,
        FileRevision::parseTime(QStringLiteral("2024-01-03-T00:00:00Z")));
    // The share path comes after the revision, so this also shows that reading went on past it to
    // the file's later children.
    QVERIFY(files.at(0).shared);
}

void TestRestoreRecords::faultyBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("files");
    QTest::newRow("empty") << QByteArray() << 0;
    // The file had been opened before the text broke off, so it is kept in spite of the error.
    QTest::newRow("cut short") << QByteArray("<folder name=\"a\"><files><file name=\"x\">") << 1;
    QTest::newRow("not xml") << QByteArray("<html><body>Gateway</html>") << 0;
    // This is well-formed XML, yet a listing that declares an entity must be refused.
    QTest::newRow("entity") << QByteArray("<!DOCTYPE a [<!ENTITY e \"x\">]><folder/>") << 0;
}

void TestRestoreRecords::faultyBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, files);
    const HCFolder folder = HCFolder::fromXml(body);
    // A failed read must say so in both fields; the number of files alone cannot tell an empty
    // folder from a broken answer.
    QVERIFY(folder.error);
    QVERIFY(!folder.errorString.isEmpty());
    QCOMPARE(folder.files.size(), files);
}

void TestRestoreRecords::mimeIcons_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("path");
    QTest::newRow("jpeg 32") << "image/jpeg" << 32 << ":/restore-ui/mime/image.png";
    QTest::newRow("jpeg 128") << "image/jpeg" << 128 << ":/restore-ui/mime/image.png";
    // Types are compared with their case, so capitals count as unknown and get the empty picture
    // from the folder of that size.
    QTest::newRow("capitals") << "IMAGE/JPEG" << 32 << ":/restore-ui/mime/32/empty.png";
    // Sizes 32 and 128 share one picture for a known type; at 64 even a known type falls back to
    // the empty one.
    QTest::newRow("size 64") << "image/jpeg" << 64 << ":/restore-ui/mime/64/empty.png";
    QTest::newRow("empty") << "" << 128 << ":/restore-ui/mime/128/empty.png";
    QTest::newRow("pdf") << "application/pdf" << 32 << ":/restore-ui/mime/pdf.png";
}

void TestRestoreRecords::mimeIcons()
{
    QFETCH(QString, mime);
    QFETCH(int, size);
    QFETCH(QString, path);
    // The path is compared for each row, but the check that the file exists leaves out size 64, a
    // size the function answers without promising a picture.
    QCOMPARE(mimeIconPath(mime, size), path);
    // The sizes the browser uses always name a picture.
    if (size == 32 || size == 128)
        QVERIFY2(QFile::exists(path), qPrintable(path));
}

void TestRestoreRecords::previewableNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("previewable");
    QTest::newRow("jpg") << "a.jpg" << true;
    QTest::newRow("upper") << "B.PNG" << true;
    // Without a dot the whole name is taken as the extension, so "JPG" passes and "notes" does
    // not.
    QTest::newRow("no dot, extension name") << "JPG" << true;
    QTest::newRow("no dot") << "notes" << false;
    // Nothing follows the dot, so the extension is empty and matches no type.
    QTest::newRow("trailing dot") << "a." << false;
    QTest::newRow("text") << "a.txt" << false;
    QTest::newRow("video") << "clip.m2ts" << true;
}

void TestRestoreRecords::previewableNames()
{
    QFETCH(QString, name);
    QFETCH(bool, previewable);
    QCOMPARE(isPreviewableName(name), previewable);
}

// No display is needed: the pictures are handled as paths and never loaded.
QTEST_GUILESS_MAIN(TestRestoreRecords)
#include "tst_restorerecords.moc"
