// The table of named operations in ui/README.md, checked against the
// headers it points at: a reader who looks an operation up finds the method
// it names, under that name or under the one in brackets.

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTest>

namespace {

QString readSource(const QString &relative)
{
    QFile file(qEnvironmentVariable("QUORLIX_SOURCE_DIR") + QLatin1Char('/') + relative);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList backticked(const QString &text)
{
    QStringList out;
    static const QRegularExpression pattern(QStringLiteral("`([^`]+)`"));
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

// The entries of one table cell, split at the commas outside brackets.
QStringList entries(const QString &cell)
{
    QStringList out;
    int depth = 0;
    QString current;
    for (const QChar c : cell) {
        depth += c == QLatin1Char('(') ? 1 : c == QLatin1Char(')') ? -1 : 0;
        if (c == QLatin1Char(',') && depth == 0) {
            out << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

bool declares(const QString &header, const QString &name)
{
    return header.contains(
        QRegularExpression(QStringLiteral("\\b%1\\s*\\(").arg(QRegularExpression::escape(name))));
}

struct Row
{
    QString owner;  // the class, or empty for free functions and Qt's own classes
    QString header; // the header's path, empty when the row names none
    QString operations;
};

QList<Row> namedOperations(const QString &readme)
{
    QList<Row> rows;
    const int section = readme.indexOf(QStringLiteral("## Named operations"));
    if (section < 0)
        return rows;
    for (const QString &line : readme.mid(section).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("| ")) || line.startsWith(QLatin1String("| ---")) ||
            line.startsWith(QLatin1String("| Class")))
            continue;
        const QStringList cells = line.split(QLatin1Char('|'));
        if (cells.size() < 4)
            continue;
        const QStringList names = backticked(cells.at(1));
        Row row;
        for (const QString &name : names) {
            if (name.endsWith(QLatin1String(".h")))
                row.header = name;
            else if (row.owner.isEmpty())
                row.owner = name;
        }
        row.operations = cells.at(2);
        rows << row;
    }
    return rows;
}

} // namespace

class TestNamedOperations : public QObject
{
    Q_OBJECT

private slots:
    void everyNamedOperationIsFound()
    {
        const QString readme = readSource(QStringLiteral("ui/README.md"));
        QVERIFY(!readme.isEmpty());
        const QList<Row> rows = namedOperations(readme);
        QVERIFY(rows.size() > 20);
        QHash<QString, QString> headers; // class -> its header's text
        for (const Row &row : rows) {
            if (!row.header.isEmpty()) {
                headers[row.owner] += readSource(row.header);
                QVERIFY2(!headers.value(row.owner).isEmpty(), qPrintable(row.header + " is missing"));
            }
        }
        QStringList missing;
        for (const Row &row : rows) {
            if (row.header.isEmpty())
                continue; // Qt's own classes
            const QString header = headers.value(row.owner);
            for (const QString &entry : entries(row.operations)) {
                const QStringList names = backticked(entry);
                if (names.isEmpty())
                    continue;
                const QString name = names.first();
                const int bracket = entry.indexOf(QLatin1Char('('));
                const QString note = bracket >= 0 ? entry.mid(bracket) : QString();
                bool found = declares(header, name);
                if (!found && note.contains(QLatin1String("constructor")))
                    found = declares(header, row.owner);
                // The method the operation lives in, named in brackets: in this
                // class, or Class::method in another one of the table (a Qt
                // class's method is taken as it is).
                for (const QString &other : backticked(note)) {
                    if (found)
                        break;
                    const int scope = other.lastIndexOf(QLatin1String("::"));
                    if (scope < 0) {
                        found = declares(header, other);
                        continue;
                    }
                    const QString owner = other.left(scope);
                    found = !headers.contains(owner) || declares(headers.value(owner), other.mid(scope + 2));
                }
                if (!found)
                    missing << row.owner + QStringLiteral("::") + name;
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
    }
};

QTEST_GUILESS_MAIN(TestNamedOperations)
#include "tst_namedoperations.moc"
