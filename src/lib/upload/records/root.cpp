#include "records/root.h"

#include <QStringBuilder>

namespace hupl {

namespace {

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

} // namespace

root::root(QString local, QString remote)
    : local(std::move(local))
    , remote(std::move(remote))
    , m_base(this->local.normalized(QString::NormalizationForm_C))
{
}

std::shared_ptr<root> root::create(const QString &local, const QString &remote)
{
    return std::shared_ptr<root>(new root(withoutTrailingSlashes(local), withoutTrailingSlashes(remote)));
}

QPair<QString, bool> root::map(const QString &path) const
{
    const QString normalized = path.normalized(QString::NormalizationForm_C);
    const QString &base = m_base;
    // A sibling such as "/data2" shares the text but not the folder "/data".
    if (normalized.size() <= base.size() || !normalized.startsWith(base)
        || normalized.at(base.size()) != QLatin1Char('/'))
        return { QString(), false };
    // Built to its size: a record keeps it while its upload waits.
    return { remote % normalized.midRef(base.size()), true };
}

QString root::describe() const
{
    return QStringLiteral("local: [%1] remote: [%2]").arg(local, remote);
}

} // namespace hupl
