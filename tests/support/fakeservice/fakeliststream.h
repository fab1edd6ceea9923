#pragma once

#include "fakereply.h"

#include <QString>

class FakeHfsModel;

// The streamed "mode=liststream" listing of a whole backup folder, as a sync
// folder's full state confirmation reads it: every live folder as a "path",
// every complete file with its folder, name, size, MD5, revision and times,
// then the totals. Paths are "/<backup folder>/...", as below "/<user>/<device>".
// Sent in chunks, as the service streams it.
FakeReply listStreamReply(
    const FakeHfsModel &model, const QString &user, const QString &device, const QString &mountpoint);
