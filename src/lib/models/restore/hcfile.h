#pragma once

#include "filerevision.h"

#include <QList>
#include <QMetaType>
#include <QString>

class ListingReader;

// One file element of a listing or search reply.
struct HCFile
{
    QString name;
    QString path;
    QString publicURI;
    QString publicSharePath;
    bool shared = false;
    QString abspath;
    FileRevision currentRevision;
    FileRevision latestRevision;
    FileRevision foundRevision;
    QList<FileRevision> revisions;
    bool deleted = false;

    // Reads the children of the file element the reader is positioned on, up
    // to its end tag; the caller has taken the element's attributes.
    static HCFile read(ListingReader &reader);
    // read() with the name and deleted attributes of the file element taken too.
    static HCFile readElement(ListingReader &reader);

    // The current revision when it is valid, else an empty one.
    FileRevision current() const;
    // State and number of the first valid revision among current, latest and found.
    QString state() const;
    qint64 revisionNumber() const;
    qint64 revisionCount() const { return revisions.size() + 1; }
};

Q_DECLARE_METATYPE(HCFile)
Q_DECLARE_METATYPE(QList<HCFile>)
