#include "observe/uploadobserver.h"

#include "logger.h"

namespace hupl {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("observer"));
    return l;
}

} // namespace

uploadobserver::uploadobserver() = default;

QPair<Count, Count> uploadobserver::sums() const
{
    Count completed;
    Count total;
    for (const tagcount &c : m_byTag) {
        completed += c.completed;
        total += c.total;
    }
    return { completed, total };
}

void uploadobserver::emitSums()
{
    const auto s = sums();
    emit counts(s.first, s.second);
}

void uploadobserver::tag_added(tag_t tag, qint32 files, qint64 bytes)
{
    auto it = m_byTag.find(tag);
    if (it == m_byTag.end())
        it = m_byTag.insert(tag, tagcount { Count(), Count(files, bytes) });
    else
        it->total += Count(files, bytes);
    const tagcount now = *it;
    emitSums();
    emit tags(tag, now.completed, now.total);
}

void uploadobserver::tag_completed(tag_t tag, qint32 files, qint64 bytes)
{
    auto it = m_byTag.find(tag);
    const bool known = it != m_byTag.end();
    if (known)
        it->completed += Count(files, bytes);
    emitSums();
    if (known)
        emit tags(tag, it->completed, it->total);
    if (!known || it->complete()) {
        emit tags(tag, Count(), Count());
        emit completed_tag(tag, known ? it->total : Count());
    }
    if (!checkAllComplete())
        emitSums();
}

void uploadobserver::tag_removed(tag_t tag, qint32 files, qint64 bytes)
{
    auto it = m_byTag.find(tag);
    if (it != m_byTag.end()) {
        it->total -= Count(files, bytes);
        emit tags(tag, it->completed, it->total);
    }
    if (!checkAllComplete())
        emitSums();
}

bool uploadobserver::checkAllComplete()
{
    for (const tagcount &c : qAsConst(m_byTag)) {
        if (!c.complete())
            return false;
    }
    const auto s = sums();
    if (s.first.count == 0)
        return false;
    log().trace(QStringLiteral("COMPLETED %1").arg(s.first.toLogString()));
    emit completed(s.first);
    emit counts(Count(), Count());
    for (tagcount &c : m_byTag)
        c = tagcount();
    return true;
}

void uploadobserver::add(const QString &path, Action action, qint64 size)
{
    const auto it = m_idsByPath.constFind(path);
    if (it == m_idsByPath.constEnd()) {
        const int id = m_lastId.fetchAndAddOrdered(1) + 1;
        m_idsByPath.insert(path, id);
        m_observations.insert(id, std::make_shared<Observation>(Observation { path, id, action, size, 0 }));
        emit added(id, path, action, size);
        return;
    }
    const auto observation = m_observations.value(*it);
    if (observation && observation->total - size != 0)
        log().trace(QStringLiteral("size-update %1bytes for [%2]").arg(observation->total - size).arg(path));
    update(path, action, 0, size);
}

void uploadobserver::update(const QString &path, Action action, qint64 completed, qint64 total)
{
    const auto it = m_idsByPath.constFind(path);
    if (it == m_idsByPath.constEnd()) {
        log().warn(QStringLiteral("invalid update [%1]").arg(path));
        return;
    }
    const auto observation = m_observations.value(*it);
    if (!observation) {
        log().warn(QStringLiteral("invalid obs [%1] [%2]").arg(*it).arg(path));
        return;
    }
    // Progress that goes backwards within one stage is dropped.
    if (action == observation->action && completed < observation->completed)
        return;
    observation->action = action;
    observation->total = total;
    observation->completed = completed;
    emit updated(observation->id, action, completed, total);
}

void uploadobserver::remove(const QString &path)
{
    const auto it = m_idsByPath.find(path);
    if (it == m_idsByPath.end())
        return;
    const int id = *it;
    m_idsByPath.erase(it);
    m_observations.remove(id);
    emit removed(id);
    if (!checkAllComplete())
        emitSums();
}

} // namespace hupl
