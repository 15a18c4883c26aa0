// Compares two folders of screenshots pixel by pixel, with no tolerance, and
// learns the regions that change between two runs of the same build (a
// spinner, a live gauge, a clock) so that a comparison can leave them out.
//
//   quorlix-screenshot-compare [--mask FILE] [--diff DIR] BEFORE AFTER
//   quorlix-screenshot-compare --learn-mask FILE RUN1 RUN2
//
// A comparison prints one line per picture of BEFORE: "identical", or the
// number of differing pixels and the box around them; a picture missing from
// either side or of another size counts as a difference. Pixels inside the
// mask's rectangles for that picture are not compared (their count is shown).
// The exit status is 0 only when every picture is identical outside the mask.
//
// The mask is a text file, one rectangle a line: "<picture> <x> <y> <w> <h>";
// "#" starts a comment. Learning writes the 16-pixel tiles where the two runs
// differ, with one tile of margin, joined into rectangles. With --diff, a picture that differs is also
// written to DIR with its differing pixels in red over a dimmed copy.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int kTile = 16;

struct Difference
{
    QString problem; // a missing picture or another size; empty when compared
    qint64 differing = 0;
    qint64 masked = 0;
    QRect box;
    QImage marked; // the after picture with its differing pixels marked
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

QStringList picturesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

bool readMask(const QString &path, QHash<QString, QRegion> *mask)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        err() << "cannot read the mask " << path << "\n";
        return false;
    }
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        QString line = QString::fromUtf8(file.readLine());
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.isEmpty())
            continue;
        bool ok = fields.size() == 5;
        int numbers[4] = {};
        for (int i = 0; ok && i < 4; ++i)
            numbers[i] = fields.at(i + 1).toInt(&ok);
        if (!ok || numbers[2] <= 0 || numbers[3] <= 0) {
            err() << path << ":" << lineNumber << ": expected \"<picture> <x> <y> <w> <h>\"\n";
            return false;
        }
        (*mask)[fields.at(0)] += QRect(numbers[0], numbers[1], numbers[2], numbers[3]);
    }
    return true;
}

Difference compare(const QString &beforePath, const QString &afterPath, const QRegion &mask, bool mark)
{
    Difference result;
    const QImage before = QImage(beforePath).convertToFormat(QImage::Format_ARGB32);
    const QImage after = QImage(afterPath).convertToFormat(QImage::Format_ARGB32);
    if (before.isNull() || after.isNull()) {
        result.problem = before.isNull() ? QStringLiteral("cannot read the first picture")
                                         : QStringLiteral("missing or unreadable in the second folder");
        return result;
    }
    if (before.size() != after.size()) {
        result.problem = QStringLiteral("size %1x%2 against %3x%4")
                             .arg(before.width())
                             .arg(before.height())
                             .arg(after.width())
                             .arg(after.height());
        return result;
    }
    if (mark) {
        result.marked = after.copy();
        for (int y = 0; y < after.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(result.marked.scanLine(y));
            for (int x = 0; x < after.width(); ++x)
                row[x] = qRgb(qRed(row[x]) / 4, qGreen(row[x]) / 4, qBlue(row[x]) / 4);
        }
    }
    int left = after.width(), top = after.height(), right = -1, bottom = -1;
    for (int y = 0; y < before.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(after.constScanLine(y));
        for (int x = 0; x < before.width(); ++x) {
            if (a[x] == b[x])
                continue;
            if (!mask.isEmpty() && mask.contains(QPoint(x, y))) {
                ++result.masked;
                continue;
            }
            ++result.differing;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            if (mark)
                result.marked.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    if (result.differing > 0)
        result.box = QRect(QPoint(left, top), QPoint(right, bottom));
    return result;
}

int runCompare(const QString &beforeFolder, const QString &afterFolder, const QString &maskPath,
               const QString &diffFolder)
{
    QHash<QString, QRegion> mask;
    if (!maskPath.isEmpty() && !readMask(maskPath, &mask))
        return 2;
    if (!diffFolder.isEmpty())
        QDir().mkpath(diffFolder);
    const QStringList pictures = picturesIn(beforeFolder);
    if (pictures.isEmpty()) {
        err() << "no pictures in " << beforeFolder << "\n";
        return 2;
    }
    int differingPictures = 0;
    for (const QString &name : pictures) {
        const Difference d =
            compare(beforeFolder + QLatin1Char('/') + name, afterFolder + QLatin1Char('/') + name,
                    mask.value(name), !diffFolder.isEmpty());
        out() << name << ": ";
        if (!d.problem.isEmpty()) {
            out() << d.problem;
            ++differingPictures;
        } else if (d.differing == 0) {
            out() << "identical";
        } else {
            out() << d.differing << " pixels differ in " << d.box.x() << "," << d.box.y() << " "
                  << d.box.width() << "x" << d.box.height();
            ++differingPictures;
            if (!diffFolder.isEmpty())
                d.marked.save(diffFolder + QLatin1Char('/') + name);
        }
        if (d.masked > 0)
            out() << " (" << d.masked << " differing pixels masked)";
        out() << "\n";
    }
    for (const QString &name : picturesIn(afterFolder)) {
        if (!pictures.contains(name)) {
            out() << name << ": only in the second folder\n";
            ++differingPictures;
        }
    }
    out() << pictures.size() << " pictures, " << differingPictures << " differ\n";
    return differingPictures == 0 ? 0 : 1;
}

// The tiles where two runs differ, as rectangles: each tile row's runs of
// tiles, and a run joined to the one above when it has the same columns.
QList<QRect> changedTiles(const QImage &first, const QImage &second)
{
    const int columns = (first.width() + kTile - 1) / kTile;
    const int rows = (first.height() + kTile - 1) / kTile;
    QList<QList<bool>> changed(rows, QList<bool>(columns, false));
    for (int y = 0; y < first.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(first.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x) {
            if (a[x] != b[x])
                changed[y / kTile][x / kTile] = true;
        }
    }
    // One tile of margin: a spinner that stops at a tile's edge in one pair
    // of runs reaches into the next tile in another.
    const QList<QList<bool>> seen = changed;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            for (int dy = -1; dy <= 1 && !changed[row][column]; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int r = row + dy, c = column + dx;
                    if (r >= 0 && r < rows && c >= 0 && c < columns && seen[r][c]) {
                        changed[row][column] = true;
                        break;
                    }
                }
            }
        }
    }
    QList<QRect> rectangles;
    QList<QRect> open; // rectangles that reach the previous tile row
    for (int row = 0; row < rows; ++row) {
        QList<QRect> current;
        for (int column = 0; column < columns;) {
            if (!changed[row][column]) {
                ++column;
                continue;
            }
            const int start = column;
            while (column < columns && changed[row][column])
                ++column;
            const QRect run(start * kTile, row * kTile, (column - start) * kTile, kTile);
            bool joined = false;
            for (int i = 0; i < open.size(); ++i) {
                if (open[i].left() == run.left() && open[i].width() == run.width()) {
                    QRect grown = open.takeAt(i);
                    grown.setBottom(run.bottom());
                    current.append(grown);
                    joined = true;
                    break;
                }
            }
            if (!joined)
                current.append(run);
        }
        rectangles += open; // these end above this row
        open = current;
    }
    rectangles += open;
    for (QRect &rectangle : rectangles)
        rectangle = rectangle.intersected(first.rect());
    return rectangles;
}

int runLearn(const QString &maskPath, const QString &firstFolder, const QString &secondFolder)
{
    QFile file(maskPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) {
        err() << "cannot write the mask " << maskPath << "\n";
        return 2;
    }
    QTextStream mask(&file);
    mask << "# Regions that changed between two runs of one build (" << kTile
         << "-pixel tiles, one of margin).\n";
    int changing = 0;
    for (const QString &name : picturesIn(firstFolder)) {
        const QImage first =
            QImage(firstFolder + QLatin1Char('/') + name).convertToFormat(QImage::Format_ARGB32);
        const QImage second =
            QImage(secondFolder + QLatin1Char('/') + name).convertToFormat(QImage::Format_ARGB32);
        if (first.isNull() || second.isNull() || first.size() != second.size()) {
            // A view that cannot be compared with itself is masked whole.
            const QSize size = first.isNull() ? second.size() : first.size();
            out() << name << ": not comparable between the runs; masked whole\n";
            if (!size.isEmpty())
                mask << name << " 0 0 " << size.width() << " " << size.height() << "\n";
            ++changing;
            continue;
        }
        const QList<QRect> tiles = changedTiles(first, second);
        if (tiles.isEmpty())
            continue;
        ++changing;
        out() << name << ": " << tiles.size() << " changing rectangles\n";
        for (const QRect &r : tiles)
            mask << name << " " << r.x() << " " << r.y() << " " << r.width() << " " << r.height() << "\n";
    }
    out() << changing << " pictures change between the runs\n";
    return 0;
}

void usage()
{
    err() << "usage: quorlix-screenshot-compare [--mask FILE] [--diff DIR] BEFORE AFTER\n"
             "       quorlix-screenshot-compare --learn-mask FILE RUN1 RUN2\n";
}

} // namespace

int main(int argc, char **argv)
{
    // QImage reads PNGs without a display.
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString maskPath, diffFolder, learnPath;
    while (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--"))) {
        const QString option = arguments.takeFirst();
        if (arguments.isEmpty()) {
            usage();
            return 2;
        }
        if (option == QLatin1String("--mask"))
            maskPath = arguments.takeFirst();
        else if (option == QLatin1String("--diff"))
            diffFolder = arguments.takeFirst();
        else if (option == QLatin1String("--learn-mask"))
            learnPath = arguments.takeFirst();
        else {
            usage();
            return 2;
        }
    }
    if (arguments.size() != 2) {
        usage();
        return 2;
    }
    if (!learnPath.isEmpty())
        return runLearn(learnPath, arguments.at(0), arguments.at(1));
    return runCompare(arguments.at(0), arguments.at(1), maskPath, diffFolder);
}
