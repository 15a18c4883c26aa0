#include "app/SettingsStores.h"

#include "storage/AccountStoreFiles.h"
#include "storage/StoredFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

const QString kOrganisation = QString::fromLatin1(AccountStoreFiles::Organisation);
const QString kApplication = QString::fromLatin1(AccountStoreFiles::Application);

bool isSignInKey(const QString &key)
{
    static const QStringList exact = {
        QStringLiteral("auth\\token"),
        QStringLiteral("auth\\email"),
        QStringLiteral("auth\\remember"),
        QStringLiteral("auth\\session_id"),
    };
    return key.startsWith(QLatin1String("auth/")) || exact.contains(key);
}

void clearSignIn(QSettings &store)
{
    store.setValue(QStringLiteral("auth/remember"), false);
    store.remove(QStringLiteral("auth/token"));
    store.remove(QStringLiteral("auth/email"));
    store.remove(QStringLiteral("auth/session_id"));
    store.sync();
}

// What a sign-out removes: a copy that holds them with another token than
// the store's (or with a token the store gave up) keeps a sign-in that ended.
const QStringList kSessionKeys = {
    QStringLiteral("auth/token"), QStringLiteral("auth/session_id"), QStringLiteral("auth/email"),
    QStringLiteral("user/id"),    QStringLiteral("user/email"),      QStringLiteral("user/first_name"),
};

// Says when a store could not be written, and why: what QSettings could not
// write is written once more without it, which names the error if it fails.
void reportUnsynced(QSettings &store)
{
    if (store.status() == QSettings::FormatError) {
        qWarning().noquote() << "[Settings] could not read" << store.fileName()
                             << "(it changed while it was read)";
        return;
    }
    QString error;
    if (!StoredFile::syncSettings(store, &error))
        qWarning().noquote()
            << QStringLiteral("[Settings] could not write %1: %2").arg(store.fileName(), error);
}

} // namespace

void setupSettingsStorage(const QString &dataFolder)
{
    if (dataFolder.isEmpty())
        return;

    const QString parent = QFileInfo(QDir::cleanPath(dataFolder)).absolutePath();

    // Opening a store reads its file whole: one far over what the client
    // writes, or one that is not settings text, is set aside first (it
    // would be parsed into junk and written back), and that store starts
    // clean.
    StoredFile::settingsFileUsable(
        StoredFile::settingsPath(QSettings::NativeFormat, kOrganisation, kApplication));
    QSettings account(QSettings::NativeFormat, QSettings::UserScope, kOrganisation, kApplication);

    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, parent);
    StoredFile::settingsFileUsable(StoredFile::settingsPath(
        QSettings::IniFormat, QCoreApplication::organizationName(), QCoreApplication::applicationName()));

    const QString copyPath = StoredFile::settingsPath(QSettings::IniFormat, kOrganisation, kApplication);
    const bool copyExisted = QFileInfo::exists(copyPath);

    // Adopt the copy an older install kept one folder deeper. Beside a copy
    // of our own it is a leftover nothing reads, holding a sign-in: it goes.
    const QString legacyCopy = QDir(dataFolder).filePath(QStringLiteral("Quorlix/QuorlixApp.ini"));
    if (QFileInfo::exists(legacyCopy)) {
        if (!QFileInfo::exists(copyPath)) {
            QDir().mkpath(QFileInfo(copyPath).absolutePath());
            if (!QFile::rename(legacyCopy, copyPath))
                qWarning().noquote() << "[Settings] could not adopt the older account copy" << legacyCopy;
        } else if (!QFile::remove(legacyCopy)) {
            qWarning().noquote() << "[Settings] could not remove the older account copy" << legacyCopy;
        }
        const QDir legacyDir = QFileInfo(legacyCopy).absoluteDir();
        if (legacyDir.exists() &&
            legacyDir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                .isEmpty())
            QDir(legacyDir.absolutePath()).removeRecursively();
    }

    // A damaged copy (or adopted older copy) starts clean; having existed,
    // it still means the one-time sign-in reset is behind us.
    StoredFile::settingsFileUsable(copyPath);

    // Both files hold the token: make them owner-only before the first write
    // so the token is never readable by others, not even for a moment.
    AccountStoreFiles::precreateOwnerOnly(copyPath);
    AccountStoreFiles::precreateOwnerOnly(account.fileName());

    // Opened only now so that it reads an adopted older copy.
    QSettings copy(QSettings::IniFormat, QSettings::UserScope, kOrganisation, kApplication);

    // A sign-out the end of the process cut short (or an older client) can
    // have left the copy a sign-in the store no longer holds: it goes, and
    // the store's own, if any, is copied below. (A copy made or adopted now
    // loses its sign-in in the one-time reset.)
    const QString copyToken = copy.value(QStringLiteral("auth/token")).toString();
    if (copyExisted && !copyToken.isEmpty() &&
        copyToken != account.value(QStringLiteral("auth/token")).toString()) {
        for (const QString &key : kSessionKeys)
            copy.remove(key);
        qInfo().noquote() << "[Settings] removed from the account copy a sign-in the store no longer holds";
    }

    const QStringList keys = account.allKeys();
    for (const QString &key : keys) {
        if (!copyExisted && isSignInKey(key))
            continue;
        if (!copy.contains(key))
            copy.setValue(key, account.value(key));
    }
    copy.sync();

    if (!copyExisted) {
        clearSignIn(copy);
        clearSignIn(account);
    }

    AccountStoreFiles::restrictFile(copyPath);
    AccountStoreFiles::restrictFile(account.fileName());

    reportUnsynced(copy);
    reportUnsynced(account);
    qInfo().noquote() << "✅ Settings storage:" << copyPath;
}
