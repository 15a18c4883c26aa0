/*
 * Turns a reply body into the games the grid shows and the records the cache database stores. A
 * body goes JSON document, then games array, then ReplyBounds, then GameApiItems and GameRecords.
 * Each element is read field by field, with fallback keys for every text and a string or number
 * form for flags and day counts. prepareCatalogue gathers all of it in one pass for a worker
 * thread.
 */
#include "services/GamesCatalogue.h"

#include <QJsonDocument>
#include <QJsonObject>

// The reading of reply bodies, apart from the requests so that it builds on
// its own (the fuzz target links only this and the bounds).

bool jsonToBool(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        // toInt(0) gives the default for a fraction, so 2 is true while 0.5 and 1.5 read as 0,
        // false.
        return value.toInt(0) != 0;
    case QJsonValue::String: {
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes");
    }
    default:
        return false;
    }
}

bool selectGamesArray(const QJsonDocument &document, QJsonArray *array)
{
    QJsonArray found;
    bool ok = false;
    if (document.isArray()) {
        found = document.array();
        ok = true;
    } else if (document.isObject()) {
        const QJsonObject root = document.object();
        // "data" is tried before "games", so "data" wins when both are arrays. A "data" that is
        // not an array lets "games" be tried.
        for (const char *key : {"data", "games"}) {
            const QJsonValue member = root.value(QLatin1String(key));
            if (member.isArray()) {
                found = member.toArray();
                ok = true;
                break;
            }
        }
    }
    // On failure found is still empty, so the caller's array is cleared, not left with old
    // contents.
    if (array)
        *array = found;
    return ok;
}

// A string member; any other JSON type reads as empty.
static QString text(const QJsonObject &game, const char *key)
{
    return game.value(QLatin1String(key)).toString();
}

// Returns the first key with a non-empty string: an empty "title" falls through to "name".
static QString firstText(const QJsonObject &game, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QString value = text(game, key);
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

static int freeDaysLeft(const QJsonValue &value)
{
    // A fractional number gives 0 here, not -1; a string such as " 5" gives 5, and "soon" gives
    // -1.
    if (value.isDouble())
        return value.toInt(0);
    if (value.isString()) {
        bool ok = false;
        const int days = value.toString().trimmed().toInt(&ok);
        return ok ? days : -1;
    }
    return -1;
}

static GameApiItem gameItem(const QJsonObject &game)
{
    GameApiItem item;
    // Going through QVariant gives a numeric id as its text (42 becomes "42"); a missing or null
    // id stays empty.
    item.id = game.value(QLatin1String("id")).toVariant().toString();
    item.title = firstText(game, {"title", "name"});
    if (item.title.isEmpty())
        item.title = QStringLiteral("-");
    item.category = firstText(game, {"category", "platform"});
    item.type = firstText(game, {"type", "app_type"});
    const QJsonValue tags = game.value(QLatin1String("tags"));
    if (tags.isArray()) {
        for (const QJsonValue &tag : tags.toArray()) {
            if (tag.isString())
                item.tags << tag.toString();
        }
    }
    item.cover = firstText(game, {"cover", "cover_url", "coverImage", "image"});
    item.logo = firstText(game, {"logo", "logo_url", "icon"});
    item.isFree = jsonToBool(game.value(QLatin1String("is_free_effective")));
    if (!item.isFree)
        item.isFree = jsonToBool(game.value(QLatin1String("is_free")));
    item.freeSource = text(game, "free_source");
    item.freeDaysLeft = freeDaysLeft(game.value(QLatin1String("free_days_left")));
    // Cover and logo stand in for each other, so a game with only one image has it in both fields;
    // with neither, both stay empty.
    if (item.cover.isEmpty())
        item.cover = item.logo;
    if (item.logo.isEmpty())
        item.logo = item.cover;
    return item;
}

void parseGamesArray(const QJsonArray &array, QList<GameApiItem> *out)
{
    if (!out)
        return;
    out->clear();
    out->reserve(array.size());
    for (const QJsonValue &value : array) {
        if (value.isObject())
            out->append(gameItem(value.toObject()));
    }
}

bool parseGamesJson(const QByteArray &body, QList<GameApiItem> *out)
{
    if (!out)
        return false;
    QJsonArray array;
    // The found flag is ignored: a body with no array yields an empty array, which empties out.
    selectGamesArray(QJsonDocument::fromJson(body), &array);
    parseGamesArray(array, out);
    return !out->isEmpty();
}

QList<GameRecord> gameRecords(const QJsonArray &array)
{
    QList<GameRecord> records;
    records.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (value.isObject())
            records.append(GameRecord::fromCatalogueMap(value.toObject().toVariantMap()));
    }
    return records;
}

PreparedCatalogue prepareCatalogue(const QByteArray &body, const QJsonDocument *document)
{
    PreparedCatalogue prepared;
    QJsonArray array;
    prepared.isCatalogue = selectGamesArray(document ? *document : QJsonDocument::fromJson(body), &array);
    if (!prepared.isCatalogue)
        return prepared;
    const QJsonArray bounded = ReplyBounds::bound(array, ReplyBounds::gameRules(), &prepared.report);
    // Every object element of the array went through unchanged: the body
    // itself is what gets kept.
    prepared.kept = prepared.report.any() ? QJsonDocument(bounded).toJson(QJsonDocument::Compact) : body;
    parseGamesArray(bounded, &prepared.items);
    // Records come from the bounded array, so the database gets the same games as the items.
    prepared.records = gameRecords(bounded);
    for (const GameRecord &record : std::as_const(prepared.records)) {
        if (record.id.isNull() || record.name.isNull())
            ++prepared.unstorable;
    }
    return prepared;
}
