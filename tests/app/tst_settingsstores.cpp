// Where settings live: the INI application settings, the account store and
// its INI copy, and the one-time sign-in reset when the copy is first made.

#include "app/DataFolder.h"
#include "app/SettingsStores.h"
#include "storage/AccountStoreFiles.h"
#include "support/ClientNames.h"
#include "support/StoredSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

int modeOf(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return st.st_mode & 0777;
}

QSettings *accountStore()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, "Quorlix", "QuorlixApp");
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

using StoredSettings::onDisk;
using StoredSettings::signInLines;

class tst_SettingsStores : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir *m_dir = nullptr;
    QString dataFolder() const { return m_dir->filePath("share/Quorlix/Quorlix"); }
    QString copyFile() const { return dataFolder() + "/QuorlixApp.ini"; }

    void seedAccount(const QVariantMap &values)
    {
        QScopedPointer<QSettings> account(accountStore());
        for (auto it = values.begin(); it != values.end(); ++it)
            account->setValue(it.key(), it.value());
        account->sync();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyPathChangesNothing();
    void firstRunCopiesAllButSignInAndClearsIt();
    void laterRunsCopyOnlyMissingKeys();
    void olderCopyIsAdoptedButSignInStillCleared();
    void accountFilesAreOwnerOnly();
    void oversizedStoreIsSetAside_data();
    void oversizedStoreIsSetAside();
    void unreadableStoreIsSetAside_data();
    void unreadableStoreIsSetAside();
    void whatTheStoresWriteIsRead();
    void copyNeverKeepsASignInTheStoreGaveUp_data();
    void copyNeverKeepsASignInTheStoreGaveUp();
    void olderCopyBesideTheCopyGoes();
    void upgradeFromAnOlderDataFolderKeepsTheSignIn();
};

void tst_SettingsStores::initTestCase()
{
    useClientNames();
}

void tst_SettingsStores::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(QDir().mkpath(dataFolder()));
    // A private native store per test, as the user's config folder would hold it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->filePath("config"));
}

void tst_SettingsStores::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

void tst_SettingsStores::emptyPathChangesNothing()
{
    const QSettings::Format before = QSettings::defaultFormat();
    setupSettingsStorage(QString());
    QCOMPARE(QSettings::defaultFormat(), before);
    QVERIFY(!QFile::exists(copyFile()));
    QScopedPointer<QSettings> account(accountStore());
    QVERIFY(!QFile::exists(account->fileName()));
}

void tst_SettingsStores::firstRunCopiesAllButSignInAndClearsIt()
{
    seedAccount({{"auth/token", "secret-token"},
                 {"auth/email", "a@example.test"},
                 {"auth/remember", true},
                 {"auth/session_id", "s-1"},
                 {"auth/other", "x"},
                 {"user/id", "42"},
                 {"user/first_name", "Ada"},
                 {"notifications/readIds", QStringList{"1", "2"}},
                 {"debug/promo_status", 200}});

    QTest::ignoreMessage(QtInfoMsg,
                         QRegularExpression("^✅ Settings storage: .*/share/Quorlix/Quorlix/QuorlixApp.ini$"));
    setupSettingsStorage(dataFolder());

    // Default settings now live in the data folder as INI.
    QCOMPARE(QSettings::defaultFormat(), QSettings::IniFormat);
    QCOMPARE(QSettings().fileName(), dataFolder() + "/Quorlix.ini");

    QVERIFY(QFile::exists(copyFile()));
    QSettings copy(copyFile(), QSettings::IniFormat);
    QCOMPARE(copy.value("user/id").toString(), QString("42"));
    QCOMPARE(copy.value("user/first_name").toString(), QString("Ada"));
    QCOMPARE(copy.value("notifications/readIds").toStringList(), QStringList({"1", "2"}));
    QCOMPARE(copy.value("debug/promo_status").toInt(), 200);
    QVERIFY(!copy.contains("auth/token"));
    QVERIFY(!copy.contains("auth/email"));
    QVERIFY(!copy.contains("auth/session_id"));
    QVERIFY(!copy.contains("auth/other"));
    QCOMPARE(copy.value("auth/remember").toBool(), false);

    QScopedPointer<QSettings> account(accountStore());
    QVERIFY(!account->contains("auth/token"));
    QVERIFY(!account->contains("auth/email"));
    QVERIFY(!account->contains("auth/session_id"));
    QCOMPARE(account->value("auth/remember").toBool(), false);
    QCOMPARE(account->value("auth/other").toString(), QString("x"));
    QCOMPARE(account->value("user/id").toString(), QString("42"));
}

void tst_SettingsStores::laterRunsCopyOnlyMissingKeys()
{
    seedAccount({{"user/id", "1"}, {"auth/token", "first"}});
    setupSettingsStorage(dataFolder());

    // The account code signs in again and changes things between starts.
    seedAccount(
        {{"auth/token", "second"}, {"auth/remember", true}, {"user/id", "2"}, {"user/isp", "Example ISP"}});
    setupSettingsStorage(dataFolder());

    QSettings copy(copyFile(), QSettings::IniFormat);
    QCOMPARE(copy.value("auth/token").toString(), QString("second")); // missing before: copied now
    QCOMPARE(copy.value("user/isp").toString(), QString("Example ISP"));
    QCOMPARE(copy.value("user/id").toString(), QString("1")); // held already: never updated
    QCOMPARE(copy.value("auth/remember").toBool(), false);    // held already since the first run

    // The sign-in is cleared only once.
    QScopedPointer<QSettings> account(accountStore());
    QCOMPARE(account->value("auth/token").toString(), QString("second"));
    QCOMPARE(account->value("auth/remember").toBool(), true);
}

void tst_SettingsStores::olderCopyIsAdoptedButSignInStillCleared()
{
    const QString legacy = dataFolder() + "/Quorlix/QuorlixApp.ini";
    {
        QSettings old(legacy, QSettings::IniFormat);
        old.setValue("user/first_name", "Older");
        old.setValue("auth/token", "older-token");
        old.sync();
    }
    seedAccount({{"auth/token", "live-token"}, {"user/first_name", "Newer"}, {"user/country", "DE"}});

    setupSettingsStorage(dataFolder());

    QVERIFY(!QFile::exists(legacy));
    QVERIFY(!QFileInfo::exists(dataFolder() + "/Quorlix"));
    QSettings copy(copyFile(), QSettings::IniFormat);
    QCOMPARE(copy.value("user/first_name").toString(), QString("Older")); // the adopted copy's own value
    QCOMPARE(copy.value("user/country").toString(), QString("DE"));
    QVERIFY(!copy.contains("auth/token"));
    QScopedPointer<QSettings> account(accountStore());
    QVERIFY(!account->contains("auth/token"));
}

void tst_SettingsStores::accountFilesAreOwnerOnly()
{
    seedAccount({{"auth/token", "t"}, {"user/id", "7"}});
    QScopedPointer<QSettings> account(accountStore());
    const QString native = account->fileName();
    QVERIFY(QFile::setPermissions(native, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther));
    QCOMPARE(modeOf(native), 0644);

    setupSettingsStorage(dataFolder());
    QCOMPARE(modeOf(native), 0600);
    QCOMPARE(modeOf(copyFile()), 0600);

    // A later write by the account code keeps the file private...
    account->setValue("auth/token", "new-token");
    account->sync();
    QCOMPARE(modeOf(native), 0600);

    // ...and the helper repairs a file someone else loosened.
    QVERIFY(QFile::setPermissions(copyFile(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    account->sync();
    restrictAccountStoreFiles();
    QCOMPARE(modeOf(copyFile()), 0600);
    QCOMPARE(modeOf(native), 0600);
    QVERIFY(AccountStoreFiles::paths().contains(copyFile()));
    QVERIFY(AccountStoreFiles::paths().contains(native));
}

QTEST_GUILESS_MAIN(tst_SettingsStores)
#include "tst_settingsstores.moc"

void tst_SettingsStores::oversizedStoreIsSetAside_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("account store") << "account";
    QTest::newRow("its INI copy") << "copy";
    QTest::newRow("application settings") << "settings";
}

// A store far larger than anything the client writes (one huge value, from
// disk damage or another program) is not read at all: it is set aside, the
// store starts clean, and one line says so. The others are read as usual.
void tst_SettingsStores::oversizedStoreIsSetAside()
{
    QFETCH(QString, which);
    seedAccount({{"user/isp", "Net Co"}, {"notifications/readIds", QStringList{"n1"}}});
    {
        QSettings copy(copyFile(), QSettings::IniFormat);
        copy.setValue("user/isp", "Net Co");
    }
    QScopedPointer<QSettings> account(accountStore());
    const QString path = which == "account" ? account->fileName()
                         : which == "copy"  ? copyFile()
                                            : dataFolder() + "/Quorlix.ini";
    account.reset();
    QByteArray damaged("[user]\nisp=");
    damaged += QByteArray(8 * 1024 * 1024, 'x');
    damaged += "\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(damaged), qint64(damaged.size()));
    }

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("set aside .*" + QRegularExpression::escape(
                                                                               QFileInfo(path).fileName())));
    QTest::failOnWarning(QRegularExpression("set aside"));
    setupSettingsStorage(dataFolder());

    QCOMPARE(QFileInfo(path + ".damaged").size(), qint64(damaged.size()));
    QVERIFY(QFileInfo(path).size() < 4096);
    account.reset(accountStore());
    const QSettings copy(copyFile(), QSettings::IniFormat);
    const QSettings settings;
    QCOMPARE(settings.fileName(), dataFolder() + "/Quorlix.ini");
    if (which == "account") {
        QVERIFY(!account->contains("user/isp"));
        QCOMPARE(copy.value("user/isp").toString(), QString("Net Co"));
    } else {
        QCOMPARE(account->value("user/isp").toString(), QString("Net Co"));
        QCOMPARE(account->value("notifications/readIds").toStringList(), QStringList{"n1"});
    }
    if (which == "settings")
        QVERIFY(!settings.contains("user/isp"));
}

void tst_SettingsStores::unreadableStoreIsSetAside_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QByteArray>("content");
    QByteArray random(64 * 1024, '\0');
    QRandomGenerator bytes(75);
    for (char &c : random)
        c = char(bytes.bounded(256));
    QTest::newRow("random account store") << "account" << random;
    QTest::newRow("random INI copy") << "copy" << random;
    QTest::newRow("random application settings") << "settings" << random;
    QTest::newRow("INI copy cut inside a group's name") << "copy" << QByteArray("[user]\nisp=Net Co\n[au");
    QTest::newRow("account store cut inside a key") << "account" << QByteArray("[user]\nisp=Net Co\ncoun");
    QTest::newRow("INI copy with a zero byte") << "copy" << QByteArray("[user]\nisp=Net\0Co\n", 19);
    QTest::newRow("account store not UTF-8") << "account" << QByteArray("[user]\nisp=Net \xff\xfe Co\n");
}

// A store that is not settings text (disk damage, another program) cannot be
// read: it is set aside as such, one line says so, and it starts clean. It
// is never parsed into junk keys and written back, and nothing claims that
// a write failed.
void tst_SettingsStores::unreadableStoreIsSetAside()
{
    QFETCH(QString, which);
    QFETCH(QByteArray, content);
    seedAccount({{"user/isp", "Net Co"}, {"auth/token", "tok-1"}, {"auth/remember", true}});
    QVERIFY(writeFile(copyFile(), "[user]\nisp=Net Co\n"));
    QScopedPointer<QSettings> account(accountStore());
    const QString native = account->fileName();
    account.reset();
    const QString path = which == "account" ? native
                         : which == "copy"  ? copyFile()
                                            : dataFolder() + "/Quorlix.ini";
    QVERIFY(writeFile(path, content));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("set aside .*" +
                                            QRegularExpression::escape(QFileInfo(path).fileName()) +
                                            " \\(it cannot be read as settings: .+\\)"));
    QTest::failOnWarning(QRegularExpression("written|set aside"));
    setupSettingsStorage(dataFolder());

    QCOMPARE(readFile(path + ".damaged"), content);
    const QVariantMap store = onDisk(native);
    const QVariantMap copy = onDisk(copyFile());
    // Only what the client itself keeps, in both files.
    const QStringList kept = {"user/isp", "auth/token", "auth/remember"};
    for (const QString &key : copy.keys() + store.keys())
        QVERIFY2(kept.contains(key), qPrintable(key));
    if (which == "account") {
        // Nothing of the store could be read: it starts empty.
        QVERIFY(store.isEmpty());
    } else {
        QCOMPARE(store.value("auth/token").toString(), QString("tok-1"));
        QCOMPARE(store.value("auth/remember").toBool(), true);
        QCOMPARE(copy.value("user/isp").toString(), QString("Net Co"));
    }
    if (which == "settings")
        QVERIFY(QSettings().allKeys().isEmpty());
}

// Whatever QSettings itself writes is read as settings, values of every
// kind the client keeps included: nothing of it is set aside.
void tst_SettingsStores::whatTheStoresWriteIsRead()
{
    const QVariantMap values = {{"user/first_name", QString::fromUtf8("آنا \u00e9\t\"quoted\"")},
                                {"user/isp", "two\nlines; = [x] #"},
                                {"user/country", QString(QChar(0x1))},
                                {"notifications/readIds", QStringList{"a", "b c"}},
                                {"debug/promo_body", QByteArray("\0\xff[]=\n", 6)},
                                {"debug/promo_status", 200},
                                {"auth/remember", true},
                                {"spaced key/with=equals", "v"}};
    seedAccount(values);
    setupSettingsStorage(dataFolder()); // the copy is made
    QTest::failOnWarning(QRegularExpression("set aside|could not"));
    setupSettingsStorage(dataFolder());

    QScopedPointer<QSettings> account(accountStore());
    const QVariantMap copy = onDisk(copyFile());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key() == "auth/remember")
            continue; // cleared once, when the copy was made
        QCOMPARE(account->value(it.key()).toString(), it.value().toString());
        QCOMPARE(account->value(it.key()).toStringList(), it.value().toStringList());
        QCOMPARE(copy.value(it.key()).toString(), it.value().toString());
    }
}

void tst_SettingsStores::copyNeverKeepsASignInTheStoreGaveUp_data()
{
    QTest::addColumn<QString>("storeToken"); // empty: signed out
    QTest::newRow("signed out") << QString();
    QTest::newRow("signed in again since") << "tok-new";
}

// A sign-out that the end of the process cut short (or an older client)
// left the copy holding a sign-in the store no longer holds: the next start
// clears it from the copy, which then holds the store's own, if any.
void tst_SettingsStores::copyNeverKeepsASignInTheStoreGaveUp()
{
    QFETCH(QString, storeToken);
    seedAccount({{"user/isp", "Net Co"}});
    setupSettingsStorage(dataFolder()); // the copy exists from here on
    {
        QSettings copy(copyFile(), QSettings::IniFormat);
        copy.setValue("auth/token", "tok-old");
        copy.setValue("auth/email", "old@x.io");
        copy.setValue("auth/session_id", "s-old");
        copy.setValue("user/first_name", "Old");
    }
    QScopedPointer<QSettings> account(accountStore());
    account->clear();
    account->setValue("user/isp", "Net Co");
    if (!storeToken.isEmpty()) {
        account->setValue("auth/token", storeToken);
        account->setValue("auth/email", "new@x.io");
        account->setValue("user/first_name", "New");
    }
    account->sync();
    account.reset();

    setupSettingsStorage(dataFolder());

    const QVariantMap copy = onDisk(copyFile());
    QVERIFY2(!readFile(copyFile()).contains("old"), readFile(copyFile()).constData());
    QCOMPARE(copy.value("auth/token").toString(), storeToken);
    QCOMPARE(copy.value("user/isp").toString(), QString("Net Co"));
    if (storeToken.isEmpty()) {
        QCOMPARE(signInLines(copyFile()), QStringList());
        QVERIFY(!copy.contains("user/first_name"));
    } else {
        QCOMPARE(copy.value("auth/email").toString(), QString("new@x.io"));
        QCOMPARE(copy.value("user/first_name").toString(), QString("New"));
    }
}

// An older copy one folder deeper, beside a copy of its own: a leftover
// that holds a sign-in nobody reads. It goes, with its folder.
void tst_SettingsStores::olderCopyBesideTheCopyGoes()
{
    seedAccount({{"user/isp", "Net Co"}});
    setupSettingsStorage(dataFolder());
    const QString legacy = dataFolder() + "/Quorlix/QuorlixApp.ini";
    QVERIFY(writeFile(legacy, "[auth]\ntoken=tok-older\n"));
    const QByteArray before = readFile(copyFile());

    setupSettingsStorage(dataFolder());

    QVERIFY(!QFileInfo::exists(legacy));
    QVERIFY(!QFileInfo::exists(dataFolder() + "/Quorlix"));
    QCOMPARE(readFile(copyFile()), before);
}

// An older install's data folder holding the account copy among the rest:
// the copy moves with the rest, so the user stays signed in, and nothing of
// the older folder is left, least of all a file holding the token.
void tst_SettingsStores::upgradeFromAnOlderDataFolderKeepsTheSignIn()
{
    const QString base = m_dir->filePath("share");
    const QString older = base + "/Quorlyx/Quorlix";
    QVERIFY(writeFile(older + "/QuorlixApp.ini",
                      "[auth]\nemail=ana@x.io\nremember=true\nsession_id=s1\ntoken=tok-1\n\n"
                      "[user]\nisp=Net Co\n"));
    QVERIFY(writeFile(older + "/Quorlix.ini", "[connection]\nmode=false\n"));
    QVERIFY(writeFile(older + "/games_list.dat", "list"));
    for (const char *empty : {"cache", "flags", "covers"})
        QVERIFY(QDir().mkpath(older + "/" + empty));
    seedAccount({{"auth/token", "tok-1"},
                 {"auth/email", "ana@x.io"},
                 {"auth/session_id", "s1"},
                 {"auth/remember", true},
                 {"user/isp", "Net Co"}});
    // The data folder as a first start of this version finds it: not there yet.
    QVERIFY(QDir(dataFolder()).removeRecursively());

    DataFolderLocations where;
    where.dataFolder = dataFolder();
    where.roamingFolder = dataFolder();
    where.organisationFolder = base + "/Quorlix";
    where.applicationName = "Quorlix";
    migrateLegacyData(where);
    setupSettingsStorage(dataFolder());

    QScopedPointer<QSettings> account(accountStore());
    QCOMPARE(account->value("auth/token").toString(), QString("tok-1"));
    QCOMPARE(account->value("auth/remember").toBool(), true);
    QCOMPARE(onDisk(copyFile()).value("auth/token").toString(), QString("tok-1"));
    QCOMPARE(readFile(dataFolder() + "/games_list.dat"), QByteArray("list"));
    QCOMPARE(readFile(dataFolder() + "/Quorlix.ini"), QByteArray("[connection]\nmode=false\n"));
    QVERIFY2(
        !QFileInfo::exists(older),
        qPrintable(QDir(older).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(", ")));
    QVERIFY(!QFileInfo::exists(base + "/Quorlyx"));
}
