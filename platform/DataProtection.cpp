/*
 * Keeps user data sealed under a key that only this user's files can rebuild. secret reads, or on
 * request creates, a random per-user secret in a private folder; deriveKey turns it and the
 * caller's entropy into an AES-256 key with HKDF-SHA256; seal and open encrypt and decrypt with
 * AES-GCM. protect and unprotect chain these steps, and only protect may create the secret.
 */
#include "platform/DataProtection.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every blob starts with these bytes and the version byte at offset 4; open refuses any other, and
// both lie in the authenticated header.
const char kMagic[4] = {'Q', 'X', 'D', 'P'};
const char kVersion = 1;
// HKDF salt: changing it or kInfoPrefix changes every derived key, so blobs already sealed no
// longer open.
const char kSalt[] = "Quorlix user data protection";
// Keeps the HKDF info non-empty when the caller gives no entropy.
const char kInfoPrefix[] = "blob-key/v1|";

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX *ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}
unsigned char *bytes(QByteArray &a)
{
    return reinterpret_cast<unsigned char *>(a.data());
}

// Makes folder private to the user (its parents as they come); an existing
// one is tightened. False, with the system's error in *error, when it fails.
bool makePrivateFolder(const QString &folder, int *error)
{
    const QByteArray path = QFile::encodeName(folder);
    errno = 0;
    // absolutePath() names the parent, so mkpath makes only the parents, with default modes; errno
    // is cleared first so a failure that sets none reports EACCES.
    if (!QDir().mkpath(QFileInfo(folder).absolutePath())) {
        *error = errno != 0 ? errno : EACCES;
        return false;
    }
    struct stat st;
    // An existing folder is accepted (EEXIST); lstat does not follow a link, so a symlink in its
    // place fails the directory check with ENOTDIR.
    if ((::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) || ::lstat(path.constData(), &st) != 0) {
        *error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = ENOTDIR;
        return false;
    }
    // Only the permission bits are compared: a folder at 0755 is chmodded to 0700, one already at
    // 0700 is left alone.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Writes bytes to path through a fresh 0600 file that replaces path whole.
// False, with the system's error in *error, when a step fails.
bool writePrivateFile(const QString &path, const QByteArray &data, int *error)
{
    const QByteArray target = QFile::encodeName(path);
    // A leftover .new file from an earlier failed write is removed first, since O_EXCL would
    // refuse to open it.
    const QByteArray temp = target + ".new";
    ::unlink(temp.constData());
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    // The umask can narrow open's mode; fchmod sets exactly 0600. stepError keeps the first
    // failing step's errno, and each later step runs only while it is 0.
    int stepError = ::fchmod(fd, 0600) == 0 ? 0 : errno;
    qsizetype done = 0;
    while (stepError == 0 && done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        // EINTR retries; a write of 0 bytes is reported as EIO so the loop cannot spin.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            stepError = n < 0 ? errno : EIO;
        else
            done += n;
    }
    // fsync comes before rename, so the name never points at a file whose bytes are not yet on
    // disk; rename then replaces the old file in one step.
    if (stepError == 0 && ::fsync(fd) != 0)
        stepError = errno;
    if (::close(fd) != 0 && stepError == 0)
        stepError = errno;
    if (stepError == 0 && ::rename(temp.constData(), target.constData()) != 0)
        stepError = errno;
    if (stepError == 0)
        return true;
    ::unlink(temp.constData());
    *error = stepError;
    return false;
}

// The secret file's bytes when it is a regular file of the right size.
QByteArray readSecretFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray secret;
    struct stat st;
    // Anything but a regular file of exactly kSecretSize bytes, or a short read, yields an empty
    // array; secret(true) then writes a new secret over it, and blobs sealed with the old one no
    // longer open.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == DataProtection::kSecretSize) {
        // Someone loosened it: the secret is only as private as its file.
        if ((st.st_mode & 0777) != 0600)
            (void)::fchmod(fd, 0600);
        secret.resize(DataProtection::kSecretSize);
        qsizetype done = 0;
        while (done < secret.size()) {
            const ssize_t n = ::read(fd, secret.data() + done, size_t(secret.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        if (done != secret.size())
            secret.clear();
    }
    ::close(fd);
    return secret;
}

} // namespace

DataProtection::DataProtection(const QString &secretFolder) : m_folder(secretFolder) {}

QString DataProtection::defaultSecretFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorlix/protection");
}

QString DataProtection::secretPath() const
{
    return m_folder + QStringLiteral("/user.key");
}

QByteArray DataProtection::secret(bool create) const
{
    if (m_folder.isEmpty())
        return QByteArray();
    QByteArray secret = readSecretFile(secretPath());
    // An existing secret is returned as is; with create false a missing or bad file gives an empty
    // array, for which deriveKey returns an empty key.
    if (!secret.isEmpty() || !create)
        return secret;
    int error = 0;
    if (!makePrivateFolder(m_folder, &error)) {
        qWarning().noquote() << QStringLiteral("[Protection] could not make %1: %2")
                                    .arg(m_folder, QString::fromLocal8Bit(std::strerror(error)));
        return QByteArray();
    }
    secret.resize(kSecretSize);
    if (RAND_bytes(bytes(secret), kSecretSize) != 1)
        return QByteArray();
    if (!writePrivateFile(secretPath(), secret, &error)) {
        qWarning().noquote() << QStringLiteral("[Protection] could not write %1: %2")
                                    .arg(secretPath(), QString::fromLocal8Bit(std::strerror(error)));
        return QByteArray();
    }
    return secret;
}

QByteArray DataProtection::deriveKey(const QByteArray &secret, const QByteArray &entropy)
{
    if (secret.isEmpty())
        return QByteArray();
    // The entropy is bound into the key: for entropy "abc" the info is "blob-key/v1|abc", so
    // unprotect must get the same entropy protect got.
    const QByteArray info = QByteArray(kInfoPrefix) + entropy;
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    QByteArray key(kKeySize, '\0');
    size_t keyLength = size_t(key.size());
    // Any failing step, or an output of other than kKeySize bytes, gives an empty key, which seal
    // and open reject by its size.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char *>(kSalt),
                                    int(sizeof kSalt - 1)) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes(secret), int(secret.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), bytes(info), int(info.size())) <= 0 ||
        EVP_PKEY_derive(ctx.get(), bytes(key), &keyLength) <= 0 || keyLength != size_t(kKeySize))
        return QByteArray();
    return key;
}

bool DataProtection::seal(const QByteArray &plain, const QByteArray &key, QByteArray *blob)
{
    // OpenSSL lengths are int, so plain plus kOverhead must fit one; an empty key from a failed
    // deriveKey is refused here.
    if (!blob || key.size() != kKeySize || plain.size() > INT_MAX - kOverhead)
        return false;
    // Layout: kHeaderSize header bytes, then the nonce, the tag and the ciphertext, as long as
    // plain.
    QByteArray out(kOverhead + plain.size(), '\0');
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    out[4] = kVersion;
    unsigned char *nonce = bytes(out) + kHeaderSize;
    unsigned char *tag = nonce + kNonceSize;
    unsigned char *cipher = tag + kTagSize;
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return false;

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int tail = 0;
    // The header goes in as additional authenticated data (null output), so a changed magic or
    // version fails the tag. With empty plain no update runs and final writes at cipher, the
    // buffer's end; GCM final writes no bytes. The tag is read only after final.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(out), kHeaderSize) != 1 ||
        (!plain.isEmpty() &&
         EVP_EncryptUpdate(ctx.get(), cipher, &n, bytes(plain), int(plain.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), cipher + (plain.isEmpty() ? 0 : n), &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
        return false;
    *blob = out;
    return true;
}

bool DataProtection::open(const QByteArray &blob, const QByteArray &key, QByteArray *plain)
{
    if (!plain || key.size() != kKeySize || blob.size() < kOverhead)
        return false;
    if (std::memcmp(blob.constData(), kMagic, sizeof kMagic) != 0 || blob.at(4) != kVersion)
        return false;
    const unsigned char *nonce = bytes(blob) + kHeaderSize;
    const unsigned char *tag = nonce + kNonceSize;
    const unsigned char *cipher = tag + kTagSize;
    const int cipherSize = int(blob.size() - kOverhead);

    QByteArray out(cipherSize, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int tail = 0;
    // The tag must be set before DecryptFinal, which fails on any change to header, nonce, tag or
    // ciphertext; *plain is assigned only after that check passes.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(blob), kHeaderSize) != 1 ||
        (cipherSize > 0 && EVP_DecryptUpdate(ctx.get(), bytes(out), &n, cipher, cipherSize) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, const_cast<unsigned char *>(tag)) !=
            1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(out) + (cipherSize > 0 ? n : 0), &tail) != 1)
        return false;
    *plain = out;
    return true;
}

bool DataProtection::protect(const QByteArray &plain, const QByteArray &entropy, QByteArray *blob) const
{
    // May create the secret; if that fails the empty key makes seal return false and leave *blob
    // unchanged.
    return seal(plain, deriveKey(secret(true), entropy), blob);
}

bool DataProtection::unprotect(const QByteArray &blob, const QByteArray &entropy, QByteArray *plain) const
{
    // Cheap refusals first: no secret file is touched for a blob that cannot be ours.
    if (!plain || blob.size() < kOverhead || std::memcmp(blob.constData(), kMagic, sizeof kMagic) != 0)
        return false;
    // secret(false) never creates a file: with no secret the key is empty and open fails.
    return open(blob, deriveKey(secret(false), entropy), plain);
}
