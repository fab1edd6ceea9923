#pragma once

#include "syncside.h"

class FakeServiceProcess;

// The account's sync folder on the service, changed as another device of the
// account changes it (the fake's /_fake/ interface), which the service then
// pushes to every client.
class ServiceSide : public SyncSide
{
public:
    explicit ServiceSide(FakeServiceProcess &service);

    QString name() const override { return QStringLiteral("service"); }
    QStringList tree() override;
    bool write(const QString &path, const QByteArray &bytes) override;
    bool makeFolder(const QString &path) override;
    bool move(const QString &from, const QString &to, bool folder) override;
    bool remove(const QString &path, bool folder) override;
    // "R /path number size md5[ incomplete]" of every revision ever stored.
    QStringList revisions();

private:
    FakeServiceProcess &m_service;
};
