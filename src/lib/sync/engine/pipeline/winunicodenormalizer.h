#pragma once

#include "pipeline/abstractfilteredevent.h"

// Takes over a new path whose name is not in Unicode normalization form C:
// after a second it renames the non-NFC components on disk, and then every
// entry below, to NFC, and announces the contents of the renamed folder.
// A rename never replaces an existing name: where the NFC twin of a name
// exists already, the entry gets a "( Unicode Conflict )" name instead, so
// both keep their contents. A failed rename is tried again at the next drain.
class win_unicode_normalizer : public AbstractFilteredEvent
{
public:
    static constexpr qint64 WaitMs = 1000;

    win_unicode_normalizer(const QString &folder, qint64 nowMs);

    bool wants(const std::shared_ptr<Event> &event) const override;
    bool absorb(const std::shared_ptr<Event> &event) override;
    int process(qint64 nowMs, const Sink &output, const Sink &input) override;
    QString name() const override { return QStringLiteral("unicode_normalizer"); }

    QString folder() const { return m_folder; }

private:
    // The NFC name for an entry, or a conflict name of it when that is taken.
    static QString freeTarget(const QString &target);
    static bool renameEntry(const QString &from, const QString &to);
    bool normalizeTree(const QString &folder);

    QString m_folder;
    qint64 m_deadline;
};
