#pragma once

#include "count.h"
#include "jobs/restoredbeside.h"

#include <QMetaType>
#include <QString>

// How a restore job ended, as the restore-jobs window, the restore page and
// the tray tell it. Counts of further kinds of outcome go beside the ones here.
struct RestoreJobResult
{
    enum Outcome { Done, PartlyFailed, Failed, Aborted };

    Count restored; // files written (or created empty)
    Count failed; // files given up
    Count total;
    QString reason; // why the last file given up failed, or why the job was lost
    QString folder; // the local folder the job restores into
    QString source; // the job's remote root or summary
    bool aborted = false;
    // Files put beside an existing file of their name, which was kept.
    RestoredBesideList beside;

    Outcome outcome() const;
    // One line: how many files, where, and for a failure why.
    QString text() const;
    // The same without the folder, for a table that shows the folder beside it.
    QString summary() const;
    // Which files went beside a kept file of their name; empty when none did.
    QString besideText() const;
    bool operator==(const RestoreJobResult &other) const;

    // Registers "RestoreJobResult" for queued connections; harmless to repeat.
    static void registerMetaType();
};

Q_DECLARE_METATYPE(RestoreJobResult)
