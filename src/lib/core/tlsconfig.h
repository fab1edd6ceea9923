#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

// Makes a PEM bundle the only CA set of the process: Qt's default SSL
// configuration and the program's own chain check both trust exactly it.
//
//   NotLoaded --load(), bundle parses--> Loaded
//       |  ^                                      (Loaded and Failed are final:
//       |  +--load(), no PEM certificate--+        load() answers at once)
//       +--load(), no default config--> Failed
class TLSConfig : public QObject
{
    Q_OBJECT

public:
    // The bundle compiled into the program: the distribution's CA list as
    // it stood at build time.
    static const char *const BundleResource;
    // Names a PEM file whose CAs are trusted in addition, for a local
    // service under test; never set in a normal run.
    static const char *const ExtraCaVariable;

    explicit TLSConfig(const QByteArray &bundle, QObject *parent = nullptr);

    // The program's bundle: the compiled-in CA list plus the file named by
    // ExtraCaVariable when that is set.
    static QByteArray program_bundle();
    // Loads the program's bundle unless a bundle was loaded already. The
    // client's start-up and every access manager call it, so no request can
    // go out before the trust is set.
    static bool ensure_loaded();

    bool load();
    bool read_bundle();

private:
    enum LoadState { NotLoaded = 0, Loaded = 1, Failed = 2 };

    QByteArray m_bundle;
    LoadState m_state = NotLoaded;
};

// Appends to the process-wide bundle list and hands the whole list to the
// program's chain check.
void add_trusted_certificates(QList<QSslCertificate> certificates);
