/*
 * Produces the INI bytes QSettings would write for a map of values. fromValues groups keys by
 * their first '/' part into sections ordered by QMap. Each key name goes through appendKey, and
 * each value through appendValue, which turns it into QSettings' @-prefixed text with valueText
 * and then escapes it with appendString. Ordinary text comes out as UTF-8, while the binary @
 * forms keep one byte per character.
 */
#include "storage/SettingsText.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringEncoder>
#include <QStringList>

namespace SettingsText {

namespace {

bool isHexDigit(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char hexUpper(uint nibble)
{
    // Masks to the low four bits, so callers pass shifted values unmasked: for 0xE9, hexUpper(0xE9
    // >> 4) is 'E' and hexUpper(0xE9) is '9'.
    return "0123456789ABCDEF"[nibble & 0xF];
}

// A key or section name: letters, digits, '_', '-' and '.' as they are, '/'
// as '\', any other character as %XX (up to U+00FF) or %UXXXX.
void appendKey(const QString &key, QByteArray &out)
{
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        // Examples: "a/b" becomes "a\b", a space becomes "%20", U+00E9 becomes "%E9", and U+4E2D
        // becomes "%U4E2D".
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hexUpper(c >> 4);
            out += hexUpper(c);
        } else {
            out += "%U";
            out += hexUpper(c >> 12);
            out += hexUpper(c >> 8);
            out += hexUpper(c >> 4);
            out += hexUpper(c);
        }
    }
}

// A value's text: control characters, quotes and backslashes escaped,
// quoted when it holds ';', ',' or '=' or starts or ends with a blank. The
// binary forms (@ByteArray, @Variant, @DateTime) keep their bytes as Latin-1
// and escape those over 0x7E; any other text is UTF-8.
void appendString(const QString &text, QByteArray &out)
{
    // These prefixes mark text whose characters stand for raw bytes, as produced by valueText.
    const bool binary = text.startsWith(QLatin1String("@ByteArray(")) ||
                        text.startsWith(QLatin1String("@Variant(")) ||
                        text.startsWith(QLatin1String("@DateTime("));
    // Where this value begins in out, so quoting wraps only this value and the blank test looks at
    // its escaped form.
    const qsizetype start = out.size();
    // Stateful: a character outside the BMP comes as two halves.
    QStringEncoder utf8(QStringEncoder::Utf8);
    bool quote = false;
    // After a \x escape a hex digit would be read as part of it.
    bool escapeHexDigit = false;
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        // Set from the raw characters, before any escaping.
        if (c == ';' || c == ',' || c == '=')
            quote = true;
        // The escape continues while hex digits follow: NUL then "AB" becomes \0\x41\x42. Escaping
        // each digit avoids a reader taking it as part of the previous escape.
        if (escapeHexDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(uint(c), 16);
            continue;
        }
        escapeHexDigit = false;
        switch (c) {
        case '\0':
            out += "\\0";
            // Treated like a \x escape, so a hex digit right after it is escaped too.
            escapeHexDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            // Control characters not named above, and in binary text every character from 0x7F up,
            // become lowercase \x escapes: 0x1B becomes "\x1b". In plain text, 0x7F and above go
            // to UTF-8 instead.
            if (c <= 0x1F || (c >= 0x7F && binary)) {
                out += "\\x" + QByteArray::number(uint(c), 16);
                escapeHexDigit = true;
            } else if (binary) {
                // Only 0x20 to 0x7E reach this branch in binary text, so each character is one
                // byte.
                out += char(c);
            } else {
                out += QByteArray(utf8(QStringView(&qc, 1)));
            }
        }
    }
    // A leading or trailing blank is checked on the escaped output: " x" becomes "\" x\"", but a
    // leading tab is already written as \t and does not force quotes.
    if (quote || (out.size() > start && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// What QSettings turns a value into before escaping it.
QString valueText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        // An invalid (empty) QVariant.
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Latin-1 maps each byte to one character, which appendString writes back as that byte or
        // as a \x escape.
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        const QString text = value.toString();
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + QLatin1Char(')');
        // A leading '@' is doubled so the text is not read as a type marker: "@x" is written as
        // "@@x".
        return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        // Order is x, y, width, height.
        return QString::asprintf("@Rect(%d %d %d %d)", r.x(), r.y(), r.width(), r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QString::asprintf("@Size(%d %d)", s.width(), s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QString::asprintf("@Point(%d %d)", p.x(), p.y());
    }
    default: {
        // Other types are stored as their QDataStream bytes: a QDateTime with stream version 5.6
        // under @DateTime, anything else with 4.0 under @Variant.
        const bool dateTime = value.userType() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QString::fromLatin1(bytes) +
               QLatin1Char(')');
    }
    }
}

void appendValue(const QVariant &value, QByteArray &out)
{
    const int type = value.metaType().id();
    // A list of one holds its one text, which reads back as that text.
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) {
            out += "@Invalid()";
            return;
        }
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i > 0)
                out += ", ";
            appendString(valueText(items.at(i)), out);
        }
        return;
    }
    appendString(valueText(value), out);
}

} // namespace

QByteArray fromValues(const QVariantMap &values)
{
    // Section (the key's first part) -> the rest of each key.
    QMap<QString, QVariantMap> sections;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString &key = it.key();
        const qsizetype slash = key.indexOf(QLatin1Char('/'));
        // Only the first '/' splits, so "a/b/c" goes to section "a" as key "b/c", which appendKey
        // writes as "b\c". Keys without a slash go to the unnamed section.
        if (slash < 0)
            sections[QString()].insert(key, it.value());
        else
            sections[key.left(slash)].insert(key.mid(slash + 1), it.value());
    }
    QByteArray out;
    bool first = true;
    for (auto section = sections.cbegin(); section != sections.cend(); ++section) {
        QByteArray name;
        appendKey(section.key(), name);
        // Ungrouped keys go under [General]. A real group named general in any case becomes
        // [%General] so the two stay apart.
        if (name.isEmpty())
            name = "General";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            name = "%General";
        // Sections are separated by a blank line.
        if (!first)
            out += '\n';
        first = false;
        out += '[' + name + "]\n";
        for (auto it = section->cbegin(); it != section->cend(); ++it) {
            appendKey(it.key(), out);
            out += '=';
            appendValue(it.value(), out);
            out += '\n';
        }
    }
    return out;
}

} // namespace SettingsText
