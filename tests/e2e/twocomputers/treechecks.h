#pragma once

#include "randomsyncops.h"

#include <QStringList>

// What the sides of a sync folder hold, read from tree lines ("D /a",
// "F /a/b md5") and revision lines ("R /a/b number size md5[ incomplete]").
namespace treechecks {

QString pathOf(const QString &line);
// "a(Conflicted).txt", "a(Conflicted 2).txt": a copy the client made of a conflict.
bool isConflictCopy(const QString &path);
// The file a conflict copy was made of: its path without the marker.
QString conflictBase(const QString &path);

// Conflict copies of one file with the same bytes: one conflict copied twice.
// One line per such group.
QStringList repeatedConflictCopies(const QStringList &tree);

// The versions found in none of the trees nor in a complete revision.
QStringList lost(const QVector<RandomSyncOps::Version> &versions, const QVector<QStringList> &trees,
    const QStringList &revisions);

// Lines of a that b lacks ("-"), and of b that a lacks ("+").
QStringList difference(const QStringList &a, const QStringList &b);

} // namespace treechecks
