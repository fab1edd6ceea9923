#pragma once

#include <QByteArray>
#include <QString>

// Checks the signature the update host sends with a manifest: the Base64
// text of a signature over the exact manifest bytes, made with the private
// half of the brand's update key (Ed25519, or RSA/ECDSA over SHA-256).
namespace manifestsignature {

// True only when the signature verifies under the PEM public key.
bool verify(const QByteArray &manifest, const QByteArray &signatureBase64, const QByteArray &publicKeyPem,
    QString *problem = nullptr);

} // namespace manifestsignature
