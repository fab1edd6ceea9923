/*
 * Drives transformmodel with reports of transforms and blocks and checks the rows, texts and
 * counts that come out. Every test gets a new model, watched by a QAbstractItemModelTester, so a
 * broken model rule fails the test even where no check looks for it. Small helpers build the
 * reports as shared pointers, and a reader walks the rows to fetch one text. The ids inside the
 * report objects tie a row to its report. One test sends reports from a second thread and has to
 * wait for them; the others call the model on its own thread and can check at once.
 */
#include "blockitem.h"
#include "db/block.h"
#include "producerthread.h"
#include "transformmodel.h"
#include "transforms/index.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// The transform registry and the block index as the sync thread reports them.
class SyncReports : public QObject
{
    Q_OBJECT
signals:
    // The parameter type is written with its namespace because SIGNAL() and SLOT() connections are
    // matched as text; a shorter spelling would leave the connection unmade, with just a warning
    // at run time.
    void added(transforms::transform_ptr tr);
    void removed(transforms::transform_ptr tr);
    void added_block(transforms::blockerror_ptr br);
    // Carries just the id, unlike removed(), which hands over the whole transform.
    void removed_block(int id);
};

namespace {

// The second path is the first with an underscore added, so "/sync/x" is paired with "/sync/x_".
// The folder flag decides whether the texts speak of a file or a folder.
transforms::transform_ptr transform(transforms::Kind kind, const QString &path, bool folder = false)
{
    auto tr = std::make_shared<transforms::transform>(kind, path, path + QStringLiteral("_"));
    tr->isFolder = folder;
    return tr;
}

// Without a detail the short text is looked up by type; a detail such as "in use" takes its place,
// as blockTexts() checks.
transforms::blockerror_ptr block(int type, const QString &path, const QString &detail = QString())
{
    return transforms::make_blockerror(HSync::Block(type, path, detail));
}

// Walks the rows with forEachIndex() and reads the one whose turn matches row. If the walk ends
// before that, the result stays an invalid QVariant, which toString() turns into an empty text.
QVariant cell(transformmodel &model, int row, int column)
{
    // The window's delegate asks the rows for its own column numbers.
    QVariant result;
    int current = 0;
    model.forEachIndex(
        [&](const QModelIndex &index) {
            // The increment sits in the condition so that it runs on each visit: for row 1 the
            // visits compare 0, 1, 2 and the second one matches.
            if (current++ == row)
                result = static_cast<transformmodeliteminterface *>(index.internalPointer())
                             ->data(column, Qt::DisplayRole);
        },
        0);
    return result;
}

} // namespace

class TestTransformModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reportsArriveFromTheSyncThread();
    void transformTexts_data();
    void transformTexts();
    void blockTexts();
    void blocksOfOnePathReplaceEachOther();
    void aSecondReportUnderOneIdReplacesTheRow();
    void countByKind();

private:
    // Neither object has a parent, so init() creates both and cleanup() has to delete them.
    transformmodel *m_model = nullptr;
    QAbstractItemModelTester *m_tester = nullptr;
};

void TestTransformModel::init()
{
    m_model = new transformmodel;
    // The brand becomes part of the texts, such as "Your Harvo account is full.", so it is set
    // before a test reads one.
    m_model->setBrand(QStringLiteral("Harvo"));
    // In QtTest mode the tester reports a broken model rule as a failure of the test that is
    // running.
    m_tester = new QAbstractItemModelTester(m_model, QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestTransformModel::cleanup()
{
    // The tester goes before the model it watches, so it cannot react to a model being torn down.
    delete m_tester;
    delete m_model;
}

void TestTransformModel::reportsArriveFromTheSyncThread()
{
    SyncReports reports;
    // added and removed are private slots, wired by connectSource in the
    // program; the test stands in for the registry by their names.
    connect(
        &reports, SIGNAL(added(transforms::transform_ptr)), m_model, SLOT(added(transforms::transform_ptr)));
    connect(&reports, SIGNAL(removed(transforms::transform_ptr)), m_model,
        SLOT(removed(transforms::transform_ptr)));
    connect(&reports, &SyncReports::added_block, m_model, &transformmodel::added_block);
    connect(&reports, &SyncReports::removed_block, m_model, &transformmodel::removed_block);
    const transforms::transform_ptr tr = transform(transforms::RemoveWhiteSpace, QStringLiteral("/sync/a "));
    const transforms::blockerror_ptr br = block(HSync::BlockedDeleteFile, QStringLiteral("/sync/b"));
    // Has to exist before the removals are posted, since a spy records just what is emitted after
    // its creation.
    QSignalSpy removedIds(m_model, &transformmodel::removed_id);
    // Declared after the reports and the spy, so it is destroyed before them: its destructor waits
    // for the thread to end while the objects used there still exist, also when a check returns
    // early.
    ProducerThread producer;
    SyncReports *r = &reports;
    // The shared pointers are captured by value, which keeps both reports alive while the other
    // thread uses them.
    producer.post([r, tr, br] {
        emit r->added(tr);
        emit r->added_block(br);
    });
    // The reports reach the model when this thread's event loop runs. The macro runs it while
    // waiting, up to five seconds; a plain comparison here could still see no rows.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 2, 5000);
    QVERIFY(m_model->item(tr->id));
    QCOMPARE(m_model->item(br->id)->type(), int(transformmodeliteminterface::BlockType));
    producer.post([r, tr, br] {
        emit r->removed(tr);
        emit r->removed_block(br->id);
        // An id without a row: removing it is expected to be ignored, so removed_id is still
        // counted twice below.
        emit r->removed_block(12345);
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 0, 5000);
    QCOMPARE(removedIds.size(), 2);
    // Signals come in the order of the removals, so the transform's id is the first one recorded.
    QCOMPARE(removedIds.at(0).at(0).toInt(), tr->id);
    QVERIFY(!m_model->item(tr->id));
}

void TestTransformModel::transformTexts_data()
{
    // Kinds are given as numbers and cast in the test, which ties each text to the number itself
    // and not to an enumerator's name.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("shortText");
    QTest::newRow("white space, file") << 1 << false << "Filename contains trailing whitespace";
    QTest::newRow("ascii, folder") << 2 << true << "Unsupported ascii characters in foldername";
    QTest::newRow("encoding, file") << 3 << false << "Unsupported encoding in filename";
    QTest::newRow("invalid, folder") << 4 << true << "Invalid character in foldername";
    // Kind 0 has no short text, yet its long text must still name the brand and the file.
    QTest::newRow("no action") << 0 << false << "";
}

// added and removed are private slots: the cases below reach them by name.
void TestTransformModel::transformTexts()
{
    QFETCH(int, kind);
    QFETCH(bool, folder);
    QFETCH(QString, shortText);
    // The caller is on the model's own thread, so the slot has run when invokeMethod() returns and
    // the row can be read without waiting.
    QMetaObject::invokeMethod(m_model, "added",
        Q_ARG(
            transforms::transform_ptr, transform(transforms::Kind(kind), QStringLiteral("/sync/x"), folder)));
    QCOMPARE(cell(*m_model, 0, transformmodeliteminterface::ShortTextColumn).toString(), shortText);
    QCOMPARE(
        cell(*m_model, 0, transformmodeliteminterface::PathColumn).toString(), QStringLiteral("/sync/x"));
    const QString longText = cell(*m_model, 0, transformmodeliteminterface::LongTextColumn).toString();
    QVERIFY(longText.contains(QLatin1String("compatible with Harvo")));
    QVERIFY(longText.contains(folder ? QLatin1String("the folder") : QLatin1String("the file")));
}

void TestTransformModel::blockTexts()
{
    // Before the application's texts the built-in ones answer.
    m_model->added_block(block(HSync::BlockedUploadCapacity, QStringLiteral("/sync/big")));
    QCOMPARE(cell(*m_model, 0, transformmodeliteminterface::ShortTextColumn).toString(),
        QStringLiteral("Your Harvo account is full."));
    // The functions repeat the number they are given, so "short 6" proves both that they were
    // asked and that BlockedDownload reached them as 6.
    m_model->setTexts([](qint32 a) { return QStringLiteral("short %1").arg(a); },
        [](qint32 a) { return QStringLiteral("long %1").arg(a); });
    m_model->added_block(block(HSync::BlockedDownload, QStringLiteral("/sync/c")));
    m_model->added_block(
        block(HSync::BlockedDeleteFolder, QStringLiteral("/sync/d"), QStringLiteral("in use")));
    QCOMPARE(cell(*m_model, 1, transformmodeliteminterface::ShortTextColumn).toString(),
        QStringLiteral("short 6"));
    QCOMPARE(
        cell(*m_model, 1, transformmodeliteminterface::LongTextColumn).toString(), QStringLiteral("long 6"));
    QCOMPARE(
        cell(*m_model, 2, transformmodeliteminterface::ShortTextColumn).toString(), QStringLiteral("in use"));
    // An invalid value for the check state keeps views from drawing a check box.
    QCOMPARE(m_model->data(m_model->index(0, 0), Qt::CheckStateRole), QVariant());
    QCOMPARE(m_model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Description"));
}

// A path can hold one transform and one block at a time. Three reports for "/sync/p" therefore
// leave two rows, and the first block's id no longer finds an item.
void TestTransformModel::blocksOfOnePathReplaceEachOther()
{
    const transforms::transform_ptr tr = transform(transforms::RemoveIllegalAscii, QStringLiteral("/sync/p"));
    QMetaObject::invokeMethod(m_model, "added", Q_ARG(transforms::transform_ptr, tr));
    const transforms::blockerror_ptr first = block(HSync::BlockedUploadFile, QStringLiteral("/sync/p"));
    const transforms::blockerror_ptr second = block(HSync::BlockedDownload, QStringLiteral("/sync/p"));
    m_model->added_block(first);
    m_model->added_block(second);
    // The transform keeps its row; the newer block replaced the older.
    QCOMPARE(m_model->rowCount(), 2);
    QVERIFY(m_model->item(tr->id));
    QVERIFY(!m_model->item(first->id));
    QVERIFY(m_model->item(second->id));
    // Removing the transform must leave the block of the same path in place, hence one row and not
    // zero.
    QMetaObject::invokeMethod(m_model, "removed", Q_ARG(transforms::transform_ptr, tr));
    QCOMPARE(m_model->rowCount(), 1);
}

// The same object is reported twice, so both reports have the same id. If the second one added a
// row, the single removal at the end would leave one behind.
void TestTransformModel::aSecondReportUnderOneIdReplacesTheRow()
{
    const transforms::transform_ptr tr = transform(transforms::RemoveWhiteSpace, QStringLiteral("/sync/q "));
    QMetaObject::invokeMethod(m_model, "added", Q_ARG(transforms::transform_ptr, tr));
    QMetaObject::invokeMethod(m_model, "added", Q_ARG(transforms::transform_ptr, tr));
    QCOMPARE(m_model->rowCount(), 1);
    QMetaObject::invokeMethod(m_model, "removed", Q_ARG(transforms::transform_ptr, tr));
    QCOMPARE(m_model->rowCount(), 0);
}

void TestTransformModel::countByKind()
{
    m_model->added_block(block(HSync::BlockedUploadCapacity, QStringLiteral("/sync/1")));
    m_model->added_block(block(HSync::BlockedDownload, QStringLiteral("/sync/2")));
    // A transform is counted in none of the fields: of three rows, the two blocks give upload 1
    // and download 1, and other stays 0.
    QMetaObject::invokeMethod(m_model, "added",
        Q_ARG(
            transforms::transform_ptr, transform(transforms::RemoveWhiteSpace, QStringLiteral("/sync/3 "))));
    const transformmodel::Counts counts = m_model->countByKind();
    QCOMPARE(counts.deleteFile, 0);
    QCOMPARE(counts.deleteFolder, 0);
    QCOMPARE(counts.download, 1);
    QCOMPARE(counts.upload, 1);
    QCOMPARE(counts.other, 0);
    QVERIFY(counts.any());
    // A model without rows has zero in its counts, so any() is false.
    QVERIFY(!transformmodel().countByKind().any());
}

// A core application is enough here: the tests need an event loop but no display. The include
// after it brings in the moc code that Q_OBJECT classes defined in a source file need.
QTEST_GUILESS_MAIN(TestTransformModel)
#include "tst_transformmodel.moc"
