#pragma once

#include <QByteArray>

typedef struct evp_pkey_st EVP_PKEY;

// Enciphers short texts (stored passwords) into one RSA block with the
// program's built-in public key, and deciphers such blocks with the matching
// private key, whose PEM is protected by the build's pass phrase. An object
// lives for one operation; keys are loaded on first need and freed with it.
// A key that cannot be loaded, or a block that does not decipher, gives an
// empty result.
class RsaCrypt
{
public:
    RsaCrypt() = default;
    ~RsaCrypt();
    RsaCrypt(const RsaCrypt &) = delete;
    RsaCrypt &operator=(const RsaCrypt &) = delete;

    // One block of the key's size, or empty when the key does not load or the
    // text (up to its first zero byte, plus the end mark) does not fit.
    QByteArray encrypt(const QByteArray &text);
    // The text up to its end mark, or empty.
    QByteArray decrypt(const QByteArray &block);

    bool loadPublicKey();
    bool loadPrivateKey();

private:
    EVP_PKEY *m_public = nullptr;
    EVP_PKEY *m_private = nullptr;
};
