/*
 * Small builders for pages. One makes a font from the Latin family, another from a given family,
 * at a pixel size and weight. A third makes a named, transparent label of a fixed size that shows
 * a picture scaled to fit.
 */
#include "ui/pages/common/PageWidgets.h"
#include "ui/widgets/Theme.h"

#include <QLabel>
#include <QPixmap>

namespace PageWidgets {

QFont interFont(int pixelSize, QFont::Weight weight)
{
    QFont font(QStringLiteral(QX_FONT));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont familyFont(const QString &family, int pixelSize, QFont::Weight weight)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QLabel *pictureLabel(QWidget *parent, const QString &name, const QString &path, const QSize &size)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setStyleSheet(Theme::transparent());
    label->resize(size);
    // A picture that fails to load leaves the label empty but still named, styled and sized.
    const QPixmap picture(path);
    if (!picture.isNull())
        label->setPixmap(picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return label;
}

} // namespace PageWidgets
