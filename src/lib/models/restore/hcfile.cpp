/*
 * Reads a file element with its revisions and answers questions about the file from them. read()
 * takes the children and hands each revision element to FileRevision::read(); readElement() adds
 * the attributes. state() and revisionNumber() search the current, latest and found revisions in
 * the same order, so both describe the same revision.
 */
#include "hcfile.h"

#include "listingtext.h"

HCFile HCFile::read(ListingReader &reader)
{
    HCFile file;
    listingtext::readUntilEnd(reader, QLatin1String("file"), [&]() {
        const QStringRef name = reader.name();
        if (name == QLatin1String("abspath")) {
            listingtext::take(reader, &file.abspath);
        } else if (name == QLatin1String("publicURI")) {
            listingtext::take(reader, &file.publicURI);
            // Either public field marks the file as shared; the or keeps a mark set by the other
            // one, whichever comes first.
            file.shared = file.shared || !file.publicURI.isEmpty();
        } else if (name == QLatin1String("publicSharePath")) {
            listingtext::take(reader, &file.publicSharePath);
            file.shared = file.shared || !file.publicSharePath.isEmpty();
        } else if (name == QLatin1String("path")) {
            listingtext::take(reader, &file.path);
        } else if (name == QLatin1String("currentRevision")) {
            file.currentRevision = FileRevision::read(reader);
        } else if (name == QLatin1String("latestRevision")) {
            file.latestRevision = FileRevision::read(reader);
        } else if (name == QLatin1String("foundRevision") || name == QLatin1String("seeOtherRevision")) {
            // Both element names fill the same field, so the later one wins if a file carries
            // both.
            file.foundRevision = FileRevision::read(reader);
        } else if (name == QLatin1String("revision")) {
            file.revisions.append(FileRevision::read(reader));
        }
    });
    return file;
}

HCFile HCFile::readElement(ListingReader &reader)
{
    // Kept before read(), which moves the reader past the start element that holds them.
    const QXmlStreamAttributes attributes = reader.attributes();
    HCFile file = read(reader);
    file.name = listingtext::copy(attributes.value(QLatin1String("name")));
    // The presence of the attribute decides, whatever its value.
    file.deleted = attributes.hasAttribute(QLatin1String("deleted"));
    return file;
}

FileRevision HCFile::current() const
{
    // Unlike state() and revisionNumber(), this does not fall back to the latest or found
    // revision.
    return currentRevision.isValid() ? currentRevision : FileRevision();
}

QString HCFile::state() const
{
    for (const FileRevision *r : { &currentRevision, &latestRevision, &foundRevision }) {
        if (r->isValid())
            return r->state;
    }
    return QString();
}

qint64 HCFile::revisionNumber() const
{
    // A current revision without an MD5 is passed over: if the latest one is complete with number
    // 4, the result is 4. The revisions list is not searched, and -1 means that none of the three
    // is valid.
    for (const FileRevision *r : { &currentRevision, &latestRevision, &foundRevision }) {
        if (r->isValid())
            return r->number;
    }
    return -1;
}
