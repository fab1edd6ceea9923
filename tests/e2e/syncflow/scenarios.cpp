/*
 * Ties the end-to-end sync scenarios together: a table pairs each test name with the function that
 * plays it, and two helpers serve the scenarios' checks and test data. Building the table runs no
 * scenario; a caller picks an entry and calls its function. The helpers keep no state between
 * calls, so equal arguments give equal results.
 */
#include "scenarios.h"

#include <QCryptographicHash>

namespace syncscenarios {

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference.
const QVector<Scenario> &all()
{
    // The tags are the test names CTest runs them under (tests/e2e/CMakeLists.txt).
    static const QVector<Scenario> cases {
        { "fresh_local_edit", freshLocalEdit },
        { "folder_turned_file", folderTurnedFile },
        { "refused_names", refusedNames },
        { "move_to_refused_name", moveToRefusedName },
        { "growing_file", growingFile },
        { "replaced_drive", replacedDrive },
        { "state_file_gone", stateFileGone },
        { "delete_after_moves", deleteAfterMoves },
        { "remote_change_during_upload", remoteChangeDuringUpload },
        { "conflict_copy_fails", conflictCopyFails },
        { "folder_swap", folderSwap },
        { "edit_then_folder_move", editThenFolderMove },
        { "rename_against_remote_edit", renameAgainstRemoteEdit },
        { "edit_against_remote_rename", editAgainstRemoteRename },
        { "conflict_while_paused", conflictWhilePaused },
        { "long_name_local_copy", longNameLocalCopy },
        { "nfd_name_from_service", nfdNameFromService },
        { "reserved_names_both_ways", reservedNamesBothWays },
        { "root_returns", rootReturns },
        { "broken_database", brokenDatabase },
        { "clean_bulk_upload", cleanBulkUpload },
        { "remote_times_kept", remoteTimesKept },
        { "edit_after_download", editAfterDownload },
        { "remote_change_during_long_upload", remoteChangeDuringLongUpload },
        { "refused_name_fixed_on_disk", refusedNameFixedOnDisk },
        { "service_edit_after_rebuilt_database", serviceEditAfterRebuiltDatabase },
        { "other_drive_known_names", otherDriveWithKnownNames },
        { "empty_drive_while_running", emptyDriveWhileRunning },
        { "corrupt_database_inside", corruptDatabaseInside },
        { "cross_move_against_remote_edit", crossMoveAgainstRemoteEdit },
        { "conflict_while_uploads_refused", conflictWhileUploadsRefused },
        { "growing_file_unthrottled", growingFileUnthrottled },
        { "growing_file_slow_pace", growingFileSlowPace },
        { "service_folders_changed_here", serviceFoldersChangedHere },
        { "folder_moved_into_new_folder", folderMovedIntoNewFolder },
        { "late_report_of_older_version", lateReportOfOlderVersion },
        { "late_report_during_local_rename", lateReportDuringLocalRename },
    };
    return cases;
}

// Gives 32 lower-case hex digits. Scenarios compare them as strings inside whole path-to-digest
// maps, so a change of case here would break every such match. Empty bytes still give a full
// digest, which tells an empty file from a path that a map lacks.
QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Repeatable pseudo-random bytes: a shorter result is a prefix of a longer one with the same seed.
// The size must fit an int.
QByteArray pattern(qint64 size, int seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    // The state must not be zero, since the shifts and XORs below would then yield only zeros.
    // Seed 1 starts at 2463542161, and seeds from 0 to 231270 stay below the 32-bit wrap.
    quint32 x = 2463534242u + quint32(seed) * 7919u;
    for (int i = 0; i < bytes.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low eight bits are kept; the full state carries on to the next byte.
        bytes[i] = char(x);
    }
    return bytes;
}

} // namespace syncscenarios
