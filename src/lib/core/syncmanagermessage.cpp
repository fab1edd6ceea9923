/*
 * Maps file states to label text and the service's words to states. The two directions use
 * different vocabularies: state_from_name answers Invalid for the "SyncFile::" labels that
 * state_name writes.
 */
#include "syncmanagermessage.h"

QString SyncManagerMessage::SyncFile::state_name(int state)
{
    switch (state) {
    case Added:
        return QStringLiteral("SyncFile::Added");
    case Incomplete:
        return QStringLiteral("SyncFile::Incomplete");
    case Completed:
        return QStringLiteral("SyncFile::Completed");
    case Corrupt:
        return QStringLiteral("SyncFile::Corrupt");
    // The parameter is a plain int, so a number outside the enum, such as 7, ends here with the
    // same label as Invalid.
    default:
        return QStringLiteral("SyncFile::Invalid");
    }
}

SyncManagerMessage::SyncFile::State SyncManagerMessage::SyncFile::state_from_name(const QString &name)
{
    static const struct
    {
        const char *word;
        State state;
    } words[] = { { "COMPLETED", Completed }, { "CORRUPT", Corrupt }, { "ADDED", Added },
        { "INCOMPLETE", Incomplete } };
    for (const auto &entry : words) {
        if (name.compare(QLatin1String(entry.word), Qt::CaseInsensitive) == 0)
            return entry.state;
    }
    return Invalid;
}
