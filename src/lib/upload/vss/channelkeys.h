#pragma once

#include <QByteArray>
#include <QString>

namespace HVss {

// The CURVE key pairs of the shadow-copy channel, as Z85 texts. The service
// accepts only the client key and the client talks only to the server key,
// so only processes that can read the user's private key file take part.
struct ChannelKeys
{
    QByteArray serverPublic;
    QByteArray serverSecret;
    QByteArray clientPublic;
    QByteArray clientSecret;

    bool isValid() const;

    // The folder holding the key file: private to the user, beside the
    // other per-user configuration.
    static QString folder();
    // Reads the key file, making a new one first when create is set and
    // none exists. A file or folder that others could read or replace is
    // refused: the keys are returned empty and problem says why.
    static ChannelKeys load(bool create, QString *problem = nullptr);
};

} // namespace HVss
