#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the fake service received it.
struct FakeRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query, still encoded
    QString path; // decoded
    QUrlQuery query;
    FakeHeaders headers; // in arrival order, names as sent
    QByteArray body; // chunked bodies arrive joined
    int connection = 0; // serial of the connection that carried it, from 1

    // The first header of that name, compared without regard to case.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    QString queryItem(const QString &name) const;
    // User and password of a Basic Authorization header.
    bool basicAuth(QString *user, QString *password) const;
};
