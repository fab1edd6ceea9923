#pragma once

namespace HSync {

// The kinds' type codes; 1, 2 and 7 are unused, the two moves share 11.
enum EventType : int {
    DownloadEventType = 3,
    UploadEventType = 4,
    LocalDeleteEventType = 5,
    DeletePathEventType = 6,
    RestoreEventType = 8,
    RemoteFolderAddedType = 9,
    LocalFolderAddedType = 10,
    MoveEventType = 11,
    ConfirmStateEventType = 12,
    ConfirmLocalStateEventType = 13,
    ChecksumEventType = 14,
    CopyEventType = 15,
    EmptyEventType = 16,
    ConflictedFileEventType = 17,
    ClearShareEventType = 18,
};

// The kinds of completed work the events record (SyncActivity::kind).
enum ActivityKind : int {
    UploadActivity = 0,
    DownloadActivity = 2,
    ModifiedTimeActivity = 3,
    RemoteRenameActivity = 4,
    FolderMovedActivity = 5,
    LocalFileDeletedActivity = 6,
    LocalFolderDeletedActivity = 7,
    RemoteFolderCreatedActivity = 8,
    LocalFolderCreatedActivity = 9,
};

} // namespace HSync
