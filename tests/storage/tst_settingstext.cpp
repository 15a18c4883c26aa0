// The settings text written without QSettings: the very bytes QSettings
// writes for the same values, and read back by QSettings as those values.

#include "storage/SettingsText.h"

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened reads as an empty array, so the byte comparison fails instead of
// the test stopping here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What QSettings reads from the file, through a copy under a name of its
// own (a QSettings of a path this process wrote may answer from memory).
QVariantMap readBack(const QString &path)
{
    // The counter is shared by every row and call, so each copy gets a name no earlier read used
    // (the third call on "x.ini" copies to "x.ini.read-3"). This matters because QFile::copy
    // refuses to overwrite an existing file.
    static int reads = 0;
    const QString copy = path + QStringLiteral(".read-%1").arg(++reads);
    QVariantMap values;
    // When the copy fails, for example when the source was never written, the result is an empty
    // map.
    if (!QFile::copy(path, copy))
        return values;
    const QSettings settings(copy, QSettings::IniFormat);
    // allKeys joins groups with '/', so the map has the same keys as the ones passed to setValue.
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

} // namespace

class TestSettingsText : public QObject
{
    Q_OBJECT

private slots:
    void sameTextAsQSettings_data()
    {
        QTest::addColumn<QVariantMap>("values");
        // Both writers must agree on settings that hold nothing at all.
        QTest::newRow("nothing") << QVariantMap();
        QTest::newRow("a sign-in and the rest of the account") << QVariantMap{
            {"auth/token", "tok-9"},         {"auth/remember", true},
            {"auth/session_id", "s1"},       {"user/email", "ana@x.io"},
            {"user/first_name", "Ana"},      {"notifications/readIds", QStringList{"n1", "n2"}},
            {"debug/promo_last_status", 200}};
        // QSettings' INI format puts keys without a group in a [General] section. A real group
        // named General or general checks that the writer keeps the two apart.
        QTest::newRow("keys without a group, and a group called general")
            << QVariantMap{{"plain", "a"}, {"general/x", "b"}, {"General/y", "c"}, {"z", 1}};
        QTest::newRow("keys deeper than one group")
            << QVariantMap{{"platform_boost/enabled/g1/steam", true}, {"platform_boost/enabled/g2/x", false}};
        QTest::newRow("keys with characters of their own")
            << QVariantMap{{"odd/with space", "1"},  {"odd/per%cent", "2"},      {"odd/ümlaut", "3"},
                           {"odd/ключ", "4"},        {"odd/a=b;c", "5"},         {"odd/MixedCase", "6"},
                           {"odd/back\\slash", "7"}, {"odd/dots.and-dash_", "8"}};
        // The NUL followed by "ab9", which are hex digits, checks that the NUL's escape does not
        // run into the characters after it. The leading '@' checks that plain text is not taken
        // for one of QSettings' @-marked values.
        QTest::newRow("texts that need escapes or quotes")
            << QVariantMap{{"t/quotes", "say \"hi\""},
                           {"t/backslash", "C:\\path\\x"},
                           {"t/separators", "a;b,c=d"},
                           {"t/blanks", " leading and trailing "},
                           {"t/lines", "one\ntwo\r\tthree"},
                           {"t/controls", QString::fromLatin1("\a\b\f\v\x01\x1f end")},
                           {"t/nul before hex", QString(QChar(0)) + QStringLiteral("ab9")},
                           {"t/at", "@not a variant"},
                           {"t/empty", ""}};
        QTest::newRow("texts beyond ASCII") << QVariantMap{{"u/persian", QStringLiteral("ایران")},
                                                           {"u/latin1", QStringLiteral("café ÿ")},
                                                           {"u/emoji", QStringLiteral("go 🎮 now")},
                                                           {"u/del", QString(QChar(0x7f))}};
        // List items are joined with commas in the file, so these rows cover an empty list, a
        // single item, and items holding commas, blanks or quotes.
        QTest::newRow("lists") << QVariantMap{{"l/two", QStringList{"a", "b"}},
                                              {"l/one", QStringList{"only"}},
                                              {"l/empty", QStringList()},
                                              {"l/with commas", QStringList{"a,b", " c ", "d\"e"}},
                                              {"l/variants", QVariantList{1, "x", true}}};
        // The qulonglong 1 << 63 is outside the range of qlonglong.
        QTest::newRow("numbers and truth values") << QVariantMap{
            {"n/int", -7},    {"n/uint", 7u},     {"n/long", qlonglong(1) << 40},  {"n/double", 2.5},
            {"n/true", true}, {"n/false", false}, {"n/ulong", qulonglong(1) << 63}};
        // These are the types QSettings writes in its @-prefixed forms, along with an invalid
        // QVariant.
        QTest::newRow("other types") << QVariantMap{
            {"o/bytes", QByteArray("\x00\x7f\xff raw", 8)},
            {"o/rect", QRect(1, 2, 3, 4)},
            {"o/size", QSize(5, 6)},
            {"o/point", QPoint(-7, 8)},
            {"o/time", QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC)},
            {"o/map", QVariantMap{{"k", "v"}}},
            {"o/invalid", QVariant()}};
    }
    void sameTextAsQSettings()
    {
        QFETCH(QVariantMap, values);
        // The directory and everything in it, including the copies made by readBack, are removed
        // when this goes out of scope.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString byQt = dir.filePath(QStringLiteral("qt.ini"));
        {
            QSettings settings(byQt, QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                settings.setValue(it.key(), it.value());
            settings.sync();
            // A failed write would leave a partial or missing file, so the status is checked
            // before the bytes are compared.
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        const QByteArray text = SettingsText::fromValues(values);
        // This is byte-for-byte equality: key order, section headers, escaping and line endings
        // must all match what QSettings wrote.
        QCOMPARE(text, readAll(byQt));

        const QString ours = dir.filePath(QStringLiteral("ours.ini"));
        QFile file(ours);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // Each file is read through its own fresh copy, so QSettings cannot answer from values it
        // still holds in memory.
        QCOMPARE(readBack(ours), readBack(byQt));
    }
};

QTEST_GUILESS_MAIN(TestSettingsText)
#include "tst_settingstext.moc"
