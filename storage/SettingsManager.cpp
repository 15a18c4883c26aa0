/*
 * Keeps user choices in a QSettings store owned by the single manager. Each getter reads straight
 * from it with a fixed default, and each setter writes its keys and then calls save(), which
 * writes the file through StoredFile::syncSettings and logs why a write failed. When instance()
 * first creates the manager, it moves the legacy JSON game-card list into the database through
 * DatabaseManager::saveUserConnection. That move is guarded by a settings flag, which is set only
 * when nothing was left to move or every card was written.
 */
#include "storage/SettingsManager.h"

#include "storage/DatabaseManager.h"
#include "storage/SettingsKeys.h"
#include "storage/StoredFile.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSettings>

namespace {
// Stored as true once the card move is finished; checked on every start.
const QString kMigrationFlag = QStringLiteral("migration/game_cards_to_db");
}

SettingsManager *SettingsManager::instance()
{
    // A function-local static, so it is built once even with concurrent first calls, and the
    // migration finishes inside the initialiser before any caller gets the pointer.
    static SettingsManager *const manager = [] {
        auto *m = new SettingsManager;
        m->migrateGameCardsToDb();
        return m;
    }();
    return manager;
}

// QSettings(QObject*) uses the application's organisation and name. Parenting it to the manager
// ties its lifetime to the manager.
SettingsManager::SettingsManager(QObject *parent) : QObject(parent), m_settings(new QSettings(this)) {}

SettingsManager::~SettingsManager() = default;

void SettingsManager::save()
{
    QString error;
    if (!StoredFile::syncSettings(*m_settings, &error))
        qWarning().noquote()
            << QStringLiteral("[Settings] could not write %1: %2").arg(m_settings->fileName(), error);
}

bool SettingsManager::connectionMode() const
{
    // A missing key means automatic.
    return m_settings->value(KEY_CONNECTION_MODE, true).toBool();
}

QString SettingsManager::gameLogo() const
{
    return m_settings->value(KEY_GAME_LOGO, QString()).toString();
}

QString SettingsManager::gameTitle() const
{
    return m_settings->value(KEY_GAME_TITLE, QString()).toString();
}

QString SettingsManager::serverIp() const
{
    return m_settings->value(KEY_SERVER_IP, QString()).toString();
}

int SettingsManager::serverPort() const
{
    return m_settings->value(KEY_SERVER_PORT, 0).toInt();
}

void SettingsManager::setConnectionMode(bool automatic)
{
    m_settings->setValue(KEY_CONNECTION_MODE, automatic);
    save();
}

void SettingsManager::setGame(const QString &title, const QString &logo)
{
    m_settings->setValue(KEY_GAME_TITLE, title);
    m_settings->setValue(KEY_GAME_LOGO, logo);
    save();
}

void SettingsManager::setServerPort(int port)
{
    // Removing the key instead of storing 0 lets serverPort()'s default of 0 report the unset
    // case.
    if (port > 0)
        m_settings->setValue(KEY_SERVER_PORT, port);
    else
        m_settings->remove(KEY_SERVER_PORT);
    save();
}

void SettingsManager::setServer(const QString &key, const QString &ip, const QString &name,
                                const QString &countryCode)
{
    // All four keys are set before a single save, so the file is written once.
    m_settings->setValue(KEY_SERVER_KEY, key);
    m_settings->setValue(KEY_SERVER_IP, ip);
    m_settings->setValue(KEY_SERVER_NAME, name);
    m_settings->setValue(KEY_SERVER_COUNTRY_CODE, countryCode);
    save();
}

void SettingsManager::setShowGameDetails(bool on)
{
    m_settings->setValue(KEY_UI_SHOW_GAME_DETAILS, on);
    save();
}

void SettingsManager::migrateGameCardsToDb()
{
    if (m_settings->value(kMigrationFlag, false).toBool())
        return;

    auto markDone = [this] {
        m_settings->setValue(kMigrationFlag, true);
        save();
    };

    const QString cards = m_settings->value(KEY_GAME_CARDS, QString()).toString();
    // A missing or empty card string has nothing to move, so the flag is set straight away.
    if (cards.isEmpty()) {
        markDone();
        return;
    }

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(cards.toUtf8(), &error);
    // Text that cannot be parsed is never retried: the flag is set and the old string stays in the
    // file.
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        qWarning() << "[Settings] the stored game cards are not a JSON list; nothing to move";
        markDone();
        return;
    }

    DatabaseManager *db = DatabaseManager::instance();
    bool allWritten = true;
    const QJsonArray array = doc.array();
    for (const QJsonValue &element : array) {
        // Non-object entries and cards without a title are skipped without blocking the flag.
        if (!element.isObject())
            continue;
        const QJsonObject card = element.toObject();
        const QString title = card.value(QStringLiteral("title")).toString();
        if (title.isEmpty())
            continue;
        // Only title, logo and executable carry over; the other fields are empty and the port is
        // 0. On a retry every card is written again, including those that succeeded before.
        if (!db->saveUserConnection(title, card.value(QStringLiteral("logo")).toString(),
                                    card.value(QStringLiteral("executable")).toString(), QString(), QString(),
                                    QString(), 0, QString()))
            allWritten = false;
    }

    // Marking the move done after a failed write would lose those cards for
    // good; leave the flag unset so the next start tries again.
    if (!allWritten) {
        qWarning() << "[Settings] moving the game cards to the database failed; will retry on the next start";
        return;
    }
    markDone();
}
