#include "transforms/walker.h"

#include "transforms/index.h"

#include <QDebug>
#include <QDir>

namespace transforms {
namespace filesystem {

walker::walker(QString rootPath, std::shared_ptr<index> reg, Log log)
    : root(std::move(rootPath))
    , registry(std::move(reg))
    , m_log(std::move(log))
{
}

void walker::note(const QString &a, const QString &b, const QString &c) const
{
    if (m_log)
        m_log(a, b, c);
}

QList<transform_ptr> walker::applyToTree(const Visitor &visit)
{
    QList<transform_ptr> failed;
    QStringList stack { root };
    const QString nope = QStringLiteral("nope");
    while (!stack.isEmpty()) {
        const QString folder = stack.takeLast();
        note(QStringLiteral("Walk dir"), folder, nope);
        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
            QDir::Unsorted);
        for (const QFileInfo &entry : entries) {
            const QString path = entry.absoluteFilePath();
            note(QStringLiteral("List"), path, nope);
            const transform_ptr t = make_fix(path);
            if (t->kind == NoAction) {
                if (entry.isDir())
                    stack.append(path);
                if (visit)
                    visit(entry);
                continue;
            }
            note(t->source, t->target, t->toString());
            if (apply(t)->code != 0) {
                qDebug().noquote() << "failed transform :" << t->toString();
                if (registry)
                    registry->add(t);
                failed.append(t);
                continue;
            }
            qDebug().noquote() << "ok transform :" << t->toString();
            const QFileInfo corrected(t->target);
            if (entry.isDir())
                stack.append(t->target);
            if (visit)
                visit(corrected);
        }
    }
    return failed;
}

} // namespace filesystem
} // namespace transforms
