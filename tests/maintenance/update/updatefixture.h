/*
 * Sets up what an update test needs: a fake service answering under /soft, a handler that
 * publishes versions, a temporary download folder and a launcher that records. reset() comes
 * first, since publish() uses the host and path() the folder that it creates. config() then ties a
 * worker to the launcher and to the quits counter. The base URL is set through a static call, so
 * it is not tied to one fixture and reset() points it at the new service.
 */
#pragma once

#include "checkupdatetask.h"
#include "fakecertificates.h"
#include "fakeservice.h"
#include "fakeupdatehandler.h"
#include "recordinglauncher.h"
#include "tlsconfig.h"
#include "update/updateworker.h"

#include <QAtomicInt>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The update host on the fake service, the program's trust in its test CA,
// a private download folder and a recording launcher.
struct UpdateFixture
{
    static constexpr const char *Channel = "marvola/2018";

    std::unique_ptr<FakeService> service;
    std::shared_ptr<FakeUpdateHandler> host;
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::unique_ptr<QTemporaryDir> temp;
    QString folder;
    QAtomicInt quits;

    static bool trustTestCa()
    {
        QFile ca(FakeCertificates::caCertificatePath());
        if (!ca.open(QIODevice::ReadOnly))
            return false;
        // Static, so it is built from the bytes of the first successful open and lives until the
        // program ends; later calls run load() on it again.
        static TLSConfig config(ca.readAll());
        return config.load();
    }

    // A fresh service, host, folder and launcher for each test function.
    bool reset()
    {
        service = std::make_unique<FakeService>();
        host = std::make_shared<FakeUpdateHandler>(QStringLiteral("/soft"));
        if (!service->start())
            return false;
        service->addHandler(host);
        Hftp::CheckUpdateTask::setBaseUrl(service->baseUrl().toString(QUrl::StripTrailingSlash) + "/soft");
        launcher = std::make_shared<RecordingLauncher>();
        temp = std::make_unique<QTemporaryDir>();
        // Only a path: nothing here creates this subfolder of the temporary directory.
        folder = temp->path() + QStringLiteral("/update");
        quits = 0;
        return temp->isValid();
    }

    UpdateWorker::Config config()
    {
        UpdateWorker::Config c;
        c.launcher = launcher;
        // Captures this, so the fixture must stay in place and alive as long as a worker may call
        // quit.
        c.quit = [this] { quits.fetchAndAddOrdered(1); };
        return c;
    }

    static FakeUpdateHandler::File file(const QString &name, const QByteArray &content)
    {
        FakeUpdateHandler::File f;
        f.name = name;
        f.content = content;
        return f;
    }
    static QByteArray installerBytes(const QString &version)
    {
        // The content differs by version: "1.2" gives a piece of 16 bytes, repeated to 8192.
        return QByteArray("installer of ").append(version.toUtf8()).repeated(512);
    }
    static QByteArray scriptBytes(const QString &version)
    {
        return QByteArray("#!/bin/sh\n# update to ").append(version.toUtf8()).append('\n');
    }
    // The usual two files of a version.
    void publish(const QString &version, bool forced = false)
    {
        host->publish(QString::fromLatin1(Channel), version,
            file(QStringLiteral("setup.bin"), installerBytes(version)),
            file(QStringLiteral("update.bat"), scriptBytes(version)), forced);
    }
    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }
};
