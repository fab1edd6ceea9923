#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>
#include <QVector>

#include "ownmountnamespace.h"

class SyncHarness;

// The cases in which two-way sync once lost or wiped data, each run on the
// real programs from a home of its own: one row of the sync flow test each.
namespace syncscenarios {

struct Scenario
{
    const char *tag;
    void (*run)(SyncHarness &sync);
};

const QVector<Scenario> &all();

// The hex MD5 of bytes, as the service and the trees name versions.
QString md5(const QByteArray &bytes);
// Bytes that no other file of the case shares.
QByteArray pattern(qint64 size, int seed);

// localedits.cpp
void freshLocalEdit(SyncHarness &sync);
void folderTurnedFile(SyncHarness &sync);
// refusednames.cpp
void refusedNames(SyncHarness &sync);
void moveToRefusedName(SyncHarness &sync);
// uploadraces.cpp
void growingFile(SyncHarness &sync);
void remoteChangeDuringUpload(SyncHarness &sync);
void conflictCopyFails(SyncHarness &sync);
// missingroot.cpp
void replacedDrive(SyncHarness &sync);
void stateFileGone(SyncHarness &sync);
// localmoves.cpp
void deleteAfterMoves(SyncHarness &sync);
void folderMovedIntoNewFolder(SyncHarness &sync);
// remotemoves.cpp
void folderSwap(SyncHarness &sync);
void editThenFolderMove(SyncHarness &sync);
// renameedit.cpp
void renameAgainstRemoteEdit(SyncHarness &sync);
void editAgainstRemoteRename(SyncHarness &sync);
void conflictWhilePaused(SyncHarness &sync);
// names.cpp
void longNameLocalCopy(SyncHarness &sync);
void nfdNameFromService(SyncHarness &sync);
void reservedNamesBothWays(SyncHarness &sync);
// rootreturns.cpp
void rootReturns(SyncHarness &sync);
void brokenDatabase(SyncHarness &sync);
// bulk.cpp
void cleanBulkUpload(SyncHarness &sync);
// remotetimes.cpp
void remoteTimesKept(SyncHarness &sync);
// ownwrites.cpp
void editAfterDownload(SyncHarness &sync);
void remoteChangeDuringLongUpload(SyncHarness &sync);
void lateReportOfOlderVersion(SyncHarness &sync);
void lateReportDuringLocalRename(SyncHarness &sync);
// firststart.cpp
void refusedNameFixedOnDisk(SyncHarness &sync);
void serviceEditAfterRebuiltDatabase(SyncHarness &sync);
// driveswap.cpp
void otherDriveWithKnownNames(SyncHarness &sync);
void emptyDriveWhileRunning(SyncHarness &sync);
void corruptDatabaseInside(SyncHarness &sync);
// crossmoves.cpp
void crossMoveAgainstRemoteEdit(SyncHarness &sync);
void conflictWhileUploadsRefused(SyncHarness &sync);
// growingfiles.cpp
void growingFileUnthrottled(SyncHarness &sync);
void growingFileSlowPace(SyncHarness &sync);
// convergence.cpp
void serviceFoldersChangedHere(SyncHarness &sync);

} // namespace syncscenarios
