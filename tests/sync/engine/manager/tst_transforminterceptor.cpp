#include "manager/transforminterceptor.h"

#include "transforms/index.h"
#include "transforms/transform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using HSync::TransformInterceptor;

class tst_TransformInterceptor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void newBadNameIsFixedAndItsRenameReported();
    void deferredTransformBringsOutOneAttention();
    void moveBetweenTransformsIsLeftAlone();
    void deletedParentDropsItsTransforms();
    void changeUnderPendingFolderIsHeld();
    void plainEventsPass();

private:
    QString path(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    bool touch(const QString &relative)
    {
        QFile file(path(relative));
        return file.open(QIODevice::WriteOnly);
    }
    static QStringList texts(const QList<std::shared_ptr<Event>> &events)
    {
        QStringList out;
        for (const auto &e : events)
            out << QStringLiteral("%1 %2").arg(e->type).arg(e->path);
        return out;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<transforms::index> m_registry;
    std::unique_ptr<TransformInterceptor> m_interceptor;
};

void tst_TransformInterceptor::init()
{
    // Its own registry, with a retry timer that never fires during a test.
    m_registry = std::make_shared<transforms::index>(3600 * 1000);
    m_interceptor = std::make_unique<TransformInterceptor>(m_registry);
    transforms::set_root_path(m_dir.path());
}

void tst_TransformInterceptor::newBadNameIsFixedAndItsRenameReported()
{
    QVERIFY(touch(QStringLiteral("a?b.txt")));
    const QString bad = path(QStringLiteral("a?b.txt"));
    const QString fixed = transforms::make_fix(bad)->target;
    QVERIFY(fixed != bad);
    QList<QPair<QString, QString>> renames;
    m_interceptor->setRenameCallback([&](const QString &from, const QString &to) {
        renames.append({ from, to });
    });

    QVERIFY(m_interceptor->process(*make_event(Event::Added, bad, false)));
    QCOMPARE(texts(m_interceptor->takeReleased()), QStringList({ QStringLiteral("1 ") + fixed }));
    QVERIFY(QFile::exists(fixed));
    QVERIFY(!QFile::exists(bad));
    QCOMPARE(renames, (QList<QPair<QString, QString>>({ { bad, fixed } })));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
}

void tst_TransformInterceptor::deferredTransformBringsOutOneAttention()
{
    // Nothing to rename yet: the transform waits in the registry.
    const QString bad = path(QStringLiteral("later?.txt"));
    QVERIFY(m_interceptor->process(*make_event(Event::Added, bad, false)));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
    QCOMPARE(m_registry->count(), 1);

    const auto pending = m_registry->entries().first();
    for (const auto &callback : pending->callbacks())
        callback();
    QCOMPARE(texts(m_interceptor->takeReleased()), QStringList({ QStringLiteral("100 ") + pending->target }));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
}

void tst_TransformInterceptor::moveBetweenTransformsIsLeftAlone()
{
    m_registry->add(std::make_shared<transforms::transform>(
        transforms::RemoveInvalidWindowsChars, path(QStringLiteral("x")), path(QStringLiteral("x_"))));
    m_registry->add(std::make_shared<transforms::transform>(
        transforms::RemoveInvalidWindowsChars, path(QStringLiteral("y")), path(QStringLiteral("y_"))));
    QVERIFY(!m_interceptor->process(
        *make_event(Event::Moved, path(QStringLiteral("x")), true, path(QStringLiteral("y")))));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
    QCOMPARE(m_registry->count(), 2);
}

void tst_TransformInterceptor::deletedParentDropsItsTransforms()
{
    m_registry->add(std::make_shared<transforms::transform>(transforms::RemoveInvalidWindowsChars,
        path(QStringLiteral("top/in?")), path(QStringLiteral("top/in_"))));
    QVERIFY(!m_interceptor->process(*make_event(Event::Deleted, path(QStringLiteral("top")), true)));
    QCOMPARE(m_registry->count(), 0);
}

void tst_TransformInterceptor::changeUnderPendingFolderIsHeld()
{
    m_registry->add(std::make_shared<transforms::transform>(
        transforms::RemoveInvalidWindowsChars, path(QStringLiteral("d?")), path(QStringLiteral("d_"))));
    QVERIFY(m_interceptor->process(*make_event(Event::Updated, path(QStringLiteral("d?/f.txt")), false)));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
}

void tst_TransformInterceptor::plainEventsPass()
{
    QVERIFY(!m_interceptor->process(*make_event(Event::Added, path(QStringLiteral("fine.txt")), false)));
    QVERIFY(!m_interceptor->process(
        *make_event(Event::Moved, path(QStringLiteral("a.txt")), false, path(QStringLiteral("b.txt")))));
    QVERIFY(m_interceptor->takeReleased().isEmpty());
}

QTEST_GUILESS_MAIN(tst_TransformInterceptor)
#include "tst_transforminterceptor.moc"
