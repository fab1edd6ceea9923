#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace hupl {

// Number of an upload request; also the observation numbers of the observer.
using upload_id_t = qint32;
// Group of an upload: the backup folder id, -1 for sync, -3 when unset.
using tag_t = qint32;

constexpr tag_t SyncTag = -1;
constexpr tag_t NoTag = -3;

// Stage of one upload as the observer shows it.
enum Action : int {
    None = 0,
    Accepted = 1,
    Checksumming = 2,
    Checksummed = 3,
    Allocating = 5,
    Transferring = 6,
    Waiting = 8,
};

// The MD5 of no data: never held back behind another transfer.
inline const char *emptyMd5()
{
    return "d41d8cd98f00b204e9800998ecf8427e";
}

} // namespace hupl

Q_DECLARE_METATYPE(hupl::Action)
