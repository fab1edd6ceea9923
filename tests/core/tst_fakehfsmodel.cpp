// The fake service's account model keeps the history the service keeps, so
// that tests can see which versions survive.
#include "fakehfsmodel.h"

#include <QtTest>

#include <memory>

class tst_FakeHfsModel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void folderMoveKeepsDeletedEntries();
    void moveOntoDeletedEntryKeepsItsRevisions_data();
    void moveOntoDeletedEntryKeepsItsRevisions();
    void newRevisionServesItsOwnBytes();

private:
    QStringList revisions() const { return m_model->revisions("anna", "PC1", "Docs"); }
    void file(const QString &path, const QString &md5)
    {
        m_model->addFile("anna", "PC1", "Docs", path, md5, 3);
    }
    int remove(const QString &path, bool folder)
    {
        return m_model->deleteEntry("anna", "PC1", "Docs", path, folder).status;
    }
    int move(const QString &from, const QString &to, bool folder)
    {
        return m_model->move("anna", "PC1", "Docs", from, "PC1", "Docs", to, folder).status;
    }

    std::unique_ptr<FakeHfsModel> m_model;
};

void tst_FakeHfsModel::init()
{
    m_model = std::make_unique<FakeHfsModel>();
    m_model->addUser("anna");
    m_model->addDevice("anna", "PC1");
    m_model->addMountpoint("anna", "PC1", "Docs");
}

// A deleted file below a moved folder goes along, still deleted, with every
// revision; moving the folder back brings it back where it was.
void tst_FakeHfsModel::folderMoveKeepsDeletedEntries()
{
    file("/A/gone", "g1");
    file("/A/gone", "g2");
    file("/A/sub/deep", "d1");
    file("/A/live", "l1");
    QCOMPARE(remove("/A/gone", false), 200);
    QCOMPARE(remove("/A/sub", true), 200);
    QCOMPARE(move("/A", "/B", true), 200);

    QCOMPARE(revisions(),
        QStringList({ "R /B/gone 1 3 g1", "R /B/gone 2 3 g2", "R /B/live 1 3 l1", "R /B/sub/deep 1 3 d1" }));
    QCOMPARE(m_model->tree("anna", "PC1", "Docs", true),
        QStringList({ "D /B", "D /B/sub deleted", "F /B/gone g2 deleted", "F /B/live l1",
            "F /B/sub/deep d1 deleted" }));
    QCOMPARE(m_model->tree("anna", "PC1", "Docs"), QStringList({ "D /B", "F /B/live l1" }));
    QStringList listed;
    for (const auto &entry : m_model->list("anna", "PC1", "Docs", "/B").entries)
        listed << entry.first + (entry.second.deleted ? " deleted" : "");
    listed.sort();
    QCOMPARE(listed, QStringList({ "/B/gone deleted", "/B/live", "/B/sub deleted" }));

    QCOMPARE(move("/B", "/A", true), 200);
    QCOMPARE(revisions(),
        QStringList({ "R /A/gone 1 3 g1", "R /A/gone 2 3 g2", "R /A/live 1 3 l1", "R /A/sub/deep 1 3 d1" }));
}

void tst_FakeHfsModel::moveOntoDeletedEntryKeepsItsRevisions_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("file") << false;
    QTest::newRow("folder") << true;
}

// A move may take the place of a deleted entry; the revisions stored there
// before stay listed, and the moved entry is what is live there now.
void tst_FakeHfsModel::moveOntoDeletedEntryKeepsItsRevisions()
{
    QFETCH(bool, folder);
    const QString from = folder ? "/A" : "/a.txt";
    const QString to = folder ? "/B" : "/b.txt";
    const QString inner = folder ? "/x" : QString();
    file(to + inner, "old1");
    file(to + inner, "old2");
    QCOMPARE(remove(to, folder), 200);
    file(from + inner, "new1");
    QCOMPARE(move(from, to, folder), 200);

    QCOMPARE(revisions(),
        QStringList({ "R " + to + inner + " 1 3 new1", "R " + to + inner + " 1 3 old1",
            "R " + to + inner + " 2 3 old2" }));
    const QStringList live = m_model->tree("anna", "PC1", "Docs");
    QVERIFY2(live.contains("F " + to + inner + " new1"), qPrintable(live.join('\n')));
    QCOMPARE(live.filter(from).size(), 0);
    // A live entry in the way still refuses the move.
    file(from + inner, "other");
    QCOMPARE(move(from, to, folder), 409);
}

// Bytes put in place with one revision are never served for a later one
// (an upload's, whose bytes the content source finds).
void tst_FakeHfsModel::newRevisionServesItsOwnBytes()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    file("/a", "put");
    m_model->setFileDetails("anna", "PC1", "Docs", "/a", QString(), now, "put", "thumb");
    QCOMPARE(m_model->find("anna", "PC1", "Docs", "/a").entry.content, QByteArray("put"));
    file("/a", "uploaded");
    const FakeHfsModel::Found found = m_model->find("anna", "PC1", "Docs", "/a");
    QVERIFY(found.entry.content.isEmpty());
    QVERIFY(found.entry.thumbnail.isEmpty());
}

QTEST_GUILESS_MAIN(tst_FakeHfsModel)
#include "tst_fakehfsmodel.moc"
