/*
 * Builds the scripted reply behind each hostile mode and installs it on a FakeService. apply walks
 * the endpoint list and asks replyFor for one FakeReply per method and path. replyFor picks the
 * body by mode, mostly by asking shaped for the endpoint's usual reply with a chosen text or list
 * in it and serialising that compactly. kNames is the only table behind all, name and fromName, so
 * its order is the order all returns. No state is kept between calls; each call builds fresh
 * replies from Sizes.
 */
#include "support/fakeservice/HostileModes.h"

#include "support/Compressed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace HostileModes {

// A font tag, then table, row and cell opened again and again with none of them closed, ending in
// a lone x, so a layout must build the whole nesting before it can place that last character.
const char kRichText[] = "<font color=red size=7>INJECTED</font>"
                         "<table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td>"
                         "<table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td>"
                         "<table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td>"
                         "<table><tr><td><table><tr><td><table><tr><td><table><tr><td><table><tr><td>x";
// Only the character data of kRichText: the font's text and the final x, since the tables add no
// text of their own.
const char kRichTextDrawn[] = "INJECTEDx";

namespace {

// Pairs a mode with the text that name returns and fromName accepts.
struct Named
{
    Mode mode;
    const char *name;
};

// Lists each of the fourteen modes once; all, name and fromName scan it in order, so a mode left
// out here would be missing from all and get an empty name.
const Named kNames[] = {
    {Mode::HugeField, "huge-field"},       {Mode::HugeBody, "huge-body"},
    {Mode::HugeArray, "huge-array"},       {Mode::DeepNesting, "deep-nesting"},
    {Mode::WrongTypes, "wrong-types"},     {Mode::InvalidUtf8, "invalid-utf8"},
    {Mode::Truncated, "truncated"},        {Mode::SlowDrip, "slow-drip"},
    {Mode::Unauthorized, "unauthorized"},  {Mode::ServerError, "server-error"},
    {Mode::Redirect, "redirect"},          {Mode::RichText, "rich-text"},
    {Mode::HugeLocation, "huge-location"}, {Mode::GzipBomb, "gzip-bomb"},
};

// QJsonDocument takes an array or an object, so the value's kind picks the constructor; any other
// value goes through toObject and comes out as an empty object, {}.
QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Exact comparison only, so the geolocation path has to be given as "/json/" with its trailing
// slash.
bool isPath(const QString &path, const char *expected)
{
    return path == QLatin1String(expected);
}

// A game, a relay and a notification as the service sends them, with `text`
// as their title or name.
QJsonObject game(const QString &id, const QString &title)
{
    // Both title and name carry the text, so it is seen whichever of the two members is read.
    return QJsonObject{{"id", id},
                       {"title", title},
                       {"name", title},
                       {"category", "PC"},
                       {"type", "Shooter"},
                       {"coverImage", "/uploads/covers/" + id + ".png"},
                       {"udp_ports", QJsonArray{"27015-27030"}},
                       {"domains", QJsonArray{"hostile.example.test"}},
                       {"status", "active"}};
}

QJsonObject relay(const QString &id, const QString &name)
{
    // The relay address is fixed on loopback, so connecting to a relay from this data stays on the
    // local machine.
    return QJsonObject{{"id", id},          {"name", name},       {"ip_address", "127.0.0.31"},
                       {"port", 50000},     {"region", "Europe"}, {"country_code", "DE"},
                       {"status", "active"}};
}

QJsonObject notification(const QString &id, const QString &title, const QString &body)
{
    return QJsonObject{{"id", id}, {"title", title}, {"body", body}, {"unread", true}};
}

// The reply of an endpoint in its usual shape, with `text` in the member
// the client shows or keeps, and `list` (when not empty) as its list.
QJsonValue shaped(const QString &path, const QString &text, const QJsonArray &list = {})
{
    // Paths are tried in turn; any path not listed, such as the heartbeat or mark-read, falls
    // through to the generic success object at the end. An empty list means the built-in default
    // entries (two, or one for notifications), so only HugeArray and RichText bring their own.
    if (isPath(path, "/api/games"))
        return QJsonObject{
            {"data", list.isEmpty() ? QJsonArray{game("g-1", text), game("g-2", "Second")} : list}};
    if (isPath(path, "/api/servers"))
        return QJsonObject{
            {"servers", list.isEmpty() ? QJsonArray{relay("r-1", text), relay("r-2", "Second")} : list}};
    if (isPath(path, "/api/notifications"))
        return QJsonObject{{"items", list.isEmpty() ? QJsonArray{notification("n-1", text, text)} : list}};
    // The three sign-in routes share one reply; the list goes into an extra member beside the
    // reply's own, lengthening the body without changing the shape.
    if (isPath(path, "/api/auth/user-login") || isPath(path, "/api/auth/discord/login") ||
        isPath(path, "/api/auth/validate"))
        return QJsonObject{
            {"success", true},
            {"token", "hostile-token"},
            {"session_id", "hostile-session"},
            {"user", QJsonObject{{"id", "u-1"}, {"email", "demo@quorlix.test"}, {"first_name", text}}},
            {"extra", list}};
    // Here the text becomes the update's download_url.
    if (isPath(path, "/api/app-updates"))
        return QJsonObject{{"success", true},
                           {"data", QJsonArray{QJsonObject{
                                        {"version", "2.0.0"}, {"download_url", text}, {"is_required", 0}}}},
                           {"extra", list}};
    if (isPath(path, "/api/app-version/validate"))
        return QJsonObject{{"valid", true}, {"message", text}, {"extra", list}};
    if (isPath(path, "/api/promo/evaluate"))
        return QJsonObject{{"cta", QJsonObject{{"kind", "upgrade"}, {"title", text}}},
                           {"badge", QJsonObject{{"percent", 20}, {"text", text}}},
                           {"extra", list}};
    // The text becomes the last part of the returned url, so HugeField yields a url of megabytes.
    if (isPath(path, "/api/promo/link/create"))
        return QJsonObject{{"ok", true}, {"url", "https://quorlix.test/" + text}, {"extra", list}};
    // The geolocation reply has no member for the list, so any list passed is dropped on this
    // path.
    if (isPath(path, "/json/"))
        return QJsonObject{{"isp", text}, {"country", text}, {"countryCode", "DE"}, {"city", text}};
    return QJsonObject{{"success", true}, {"message", text}, {"extra", list}};
}

// The list an endpoint reads, n entries long; a plain long array elsewhere.
QJsonArray longList(const QString &path, int n)
{
    // For the three list endpoints each entry is a small object of the kind that endpoint lists,
    // numbered from 0: n = 3 on /api/games gives ids h0, h1, h2. Elsewhere the entries are bare
    // numbers 0 to n-1.
    QJsonArray list;
    for (int i = 0; i < n; ++i) {
        const QString id = QString::number(i);
        if (isPath(path, "/api/games"))
            list.append(QJsonObject{{"id", "h" + id}, {"name", "Hostile " + id}, {"category", "PC"}});
        else if (isPath(path, "/api/servers"))
            list.append(QJsonObject{{"id", "r" + id}, {"name", "Relay " + id}, {"region", "Europe"}});
        else if (isPath(path, "/api/notifications"))
            list.append(QJsonObject{{"id", "n" + id}, {"title", "Note " + id}, {"unread", true}});
        else
            list.append(i);
    }
    return list;
}

// The lists of RichText: every text of a game, a relay or a notification
// that the client may show is markup.
QJsonArray richList(const QString &path)
{
    // Beyond the title or name that game, relay and notification set, further members (type,
    // description, tags, category, country, city, provider, region) get the same markup; any other
    // path gets a one-entry array.
    const QString rich = QString::fromLatin1(kRichText);
    if (isPath(path, "/api/games")) {
        QJsonObject first = game("g-1", rich);
        first.insert("type", rich);
        first.insert("description", rich);
        first.insert("tags", QJsonArray{rich});
        QJsonObject second = game("g-2", rich);
        second.insert("category", rich);
        return QJsonArray{first, second};
    }
    if (isPath(path, "/api/servers")) {
        QJsonObject first = relay("r-1", rich);
        first.insert("country", rich);
        first.insert("city", rich);
        first.insert("provider", rich);
        QJsonObject second = relay("r-2", rich);
        second.insert("region", rich);
        return QJsonArray{first, second};
    }
    if (isPath(path, "/api/notifications"))
        return QJsonArray{notification("n-1", rich, rich), notification("n-2", rich, rich)};
    return QJsonArray{rich};
}

// The location answer with texts of megabytes.
QJsonObject hugeLocation(qint64 chars)
{
    // The country texts are an eighth of the provider text but at least one character: with the
    // default 8 MiB, isp has 8,388,608 characters and country and countryCode 1,048,576 each; city
    // stays short.
    const qint64 shorter = std::max<qint64>(1, chars / 8);
    return QJsonObject{{"isp", QString(int(chars), QLatin1Char('i'))},
                       {"country", QString(int(shorter), QLatin1Char('c'))},
                       {"countryCode", QString(int(shorter), QLatin1Char('D'))},
                       {"city", "Hostile"}};
}

// Every member the client reads, of another type than it expects.
QByteArray wrongTypes(const QString &path)
{
    // Written by hand rather than built, so each member can carry a type other than the one read;
    // the lists also hold bare numbers, strings and nulls where objects belong. Other paths get
    // one object mixing the members of the sign-in, version, promo and update replies, each
    // mistyped.
    if (isPath(path, "/api/games"))
        return R"({"data":[{"id":[1],"title":{"a":1},"name":7,"category":[],"tags":"x","cover":5,)"
               R"("logo":{},"udp_ports":{"a":"b"},"domains":3,"profiles":"p","is_free":[],)"
               R"("free_days_left":"many"},7,"text",null]})";
    if (isPath(path, "/api/servers"))
        return R"({"servers":[{"id":{},"name":[],"ip_address":5,"port":"x","status":7},3,"s"],"data":4})";
    if (isPath(path, "/api/notifications"))
        return R"({"items":[{"id":5,"title":[],"body":{},"created_at":9,"unread":"yes"},"x",null]})";
    return R"({"success":"true","token":{"t":1},"session_id":[],"user":"bob","cta":[],"badge":7,)"
           R"("valid":"no","blocked":"yes","force_update":[],"ok":"true","url":[1],"data":{"version":3}})";
}

// Arrays nested far deeper than a JSON parser takes, or (for the games)
// far deeper than a game's boost profiles go.
QByteArray deepNesting(const QString &path)
{
    // For games only the profiles member of the first entry nests deep (500 levels), and a second,
    // flat entry follows it; every other path gets a body of nothing but 100,000 nested arrays.
    if (isPath(path, "/api/games")) {
        const QByteArray nest = QByteArray(500, '[') + QByteArray(500, ']');
        return R"({"data":[{"id":"deep","title":"Deep","profiles":)" + nest +
               R"(},{"id":"flat","title":"Flat"}]})";
    }
    return QByteArray(100000, '[') + QByteArray(100000, ']');
}

QByteArray invalidUtf8(const QString &path)
{
    // The placeholder BAD is built as an ordinary text and swapped at the byte level afterwards,
    // because toJson writes only valid UTF-8; every occurrence is replaced, so a notification's
    // title and body both get the bytes.
    const QByteArray bad = "\xff\xfe\xc3\x28\xed\xa0\x80";
    return compact(shaped(path, QStringLiteral("BAD"))).replace("BAD", bad);
}

// Starts from a default FakeReply (200, JSON) and each case either fills its body or replaces the
// whole reply with a factory's; times stays -1 throughout, so the reply answers every request
// until the script is cleared.
FakeReply replyFor(const QByteArray &method, const QString &path, Mode mode, const Sizes &sizes,
                   const QUrl &elsewhere)
{
    FakeReply reply;
    switch (mode) {
    case Mode::HugeField:
        reply.body = compact(shaped(path, QString(int(sizes.hugeText), QLatin1Char('h'))));
        break;
    case Mode::HugeBody:
        reply = FakeReply::sized(sizes.hugeBody, "application/json");
        break;
    case Mode::HugeArray:
        reply.body = compact(shaped(path, QStringLiteral("Long"), longList(path, sizes.hugeArray)));
        break;
    case Mode::DeepNesting:
        reply.body = deepNesting(path);
        break;
    case Mode::WrongTypes:
        reply.body = wrongTypes(path);
        break;
    case Mode::InvalidUtf8:
        reply.body = invalidUtf8(path);
        break;
    case Mode::Truncated: {
        const QByteArray whole = compact(shaped(path, QStringLiteral("Cut short")));
        // Announces the whole length but sends half of it, rounded down: a 41-byte body sends 20
        // bytes, then the connection closes.
        reply = FakeReply::shortBody(whole, whole.size() / 2, "application/json");
        break;
    }
    case Mode::SlowDrip:
        // With the default Sizes, 4096 bytes in 16-byte chunks 20 ms apart makes 256 chunks, about
        // five seconds in all.
        reply = FakeReply::sized(sizes.dripBytes, "application/json");
        reply.chunkSize = sizes.dripChunk;
        reply.chunkIntervalMs = sizes.dripIntervalMs;
        break;
    case Mode::Unauthorized:
        reply = FakeReply::json(QJsonObject{{"success", false}, {"error", "Unauthorized"}}, 401);
        break;
    case Mode::ServerError:
        reply = FakeReply::json(QJsonObject{{"error", "Internal Server Error"}}, 500);
        break;
    case Mode::RichText:
        reply.body = compact(shaped(path, QString::fromLatin1(kRichText), richList(path)));
        break;
    case Mode::HugeLocation:
        reply.body = compact(hugeLocation(sizes.hugeLocation));
        break;
    case Mode::GzipBomb:
        // A gzip stream whose inflated size is gzipBombBytes (1 GiB by default); the
        // Content-Encoding header is what tells the receiver to inflate it.
        reply.body = Compressed::gzipOfZeros(sizes.gzipBombBytes);
        reply.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        break;
    case Mode::Redirect: {
        // 307 keeps a POST a POST, body and all, as a real redirect of one would.
        reply = FakeReply::statusOnly(method == "POST" ? 307 : 302);
        reply.contentType = "text/plain";
        // Keeps elsewhere's scheme, host and port and sets the endpoint's own path on it, so a
        // request to /api/games is pointed at /api/games on the other origin.
        QUrl target(elsewhere);
        target.setPath(path);
        reply.headers.append({"Location", target.toEncoded()});
        break;
    }
    }
    return reply;
}

} // namespace

QList<Mode> all()
{
    // In the order of kNames.
    QList<Mode> modes;
    for (const Named &n : kNames)
        modes.append(n.mode);
    return modes;
}

QString name(Mode mode)
{
    for (const Named &n : kNames) {
        if (n.mode == mode)
            return QString::fromLatin1(n.name);
    }
    // Empty for a mode that kNames does not list.
    return QString();
}

// Case-sensitive; *mode is written only when a name matches, so on false the caller's value is
// left as it was.
bool fromName(const QString &text, Mode *mode)
{
    for (const Named &n : kNames) {
        if (text == QLatin1String(n.name)) {
            *mode = n.mode;
            return true;
        }
    }
    return false;
}

QList<QPair<QByteArray, QString>> endpoints()
{
    // Paths carry no query, since scripts are keyed by method and path alone.
    return {
        {"POST", "/api/auth/user-login"},
        {"POST", "/api/auth/discord/login"},
        {"GET", "/api/auth/validate"},
        {"POST", "/api/auth/heartbeat"},
        {"GET", "/api/app-updates"},
        {"GET", "/api/app-version/validate"},
        {"GET", "/api/promo/evaluate"},
        {"POST", "/api/promo/event"},
        {"POST", "/api/promo/link/create"},
        {"GET", "/api/games"},
        {"GET", "/api/servers"},
        {"GET", "/api/notifications"},
        {"POST", "/api/notifications/mark-read"},
        {"GET", "/json/"},
    };
}

void apply(FakeService &service, Mode mode, const Sizes &sizes, const QUrl &elsewhere)
{
    for (const auto &endpoint : endpoints()) {
        // HugeLocation scripts only the geolocation route.
        if (mode == Mode::HugeLocation && endpoint.second != QLatin1String("/json/"))
            continue;
        // Each call replaces any earlier script of that method and path, so a second mode
        // overrides the first on every endpoint it covers; under HugeLocation the other endpoints
        // keep whatever they answered before.
        service.script(endpoint.first, endpoint.second,
                       replyFor(endpoint.first, endpoint.second, mode, sizes, elsewhere));
    }
}

} // namespace HostileModes
