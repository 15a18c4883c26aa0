/*
 * Builds the theme's colours and style sheet fragments from named colours, sizes and font
 * families; the two-part text() is the colour fragment followed by the font fragment.
 */
#include "ui/widgets/Theme.h"

namespace Theme {

QColor colour(const char *name, int alpha)
{
    QColor result{QLatin1String(name)};
    result.setAlpha(alpha);
    return result;
}

QString transparent()
{
    return QStringLiteral("background: transparent;");
}

QString bare()
{
    return QStringLiteral("background: transparent; border: none;");
}

QString font(int pixelSize, int weight, const QString &family)
{
    QString declarations;
    if (!family.isEmpty())
        declarations = QStringLiteral("font-family: \"%1\";").arg(family);
    // With the default family, font(14, 500) gives "font-family: \"Inter\";font-size:
    // 14px;font-weight: 500;"; an empty family leaves the first declaration out.
    return declarations + QStringLiteral("font-size: %1px;font-weight: %2;").arg(pixelSize).arg(weight);
}

QString text(const char *colour)
{
    return QStringLiteral("color: %1;background: transparent;").arg(QLatin1String(colour));
}

QString text(const char *colour, int pixelSize, int weight, const QString &family)
{
    return text(colour) + font(pixelSize, weight, family);
}

QString fill(const char *colour, int radius)
{
    return QStringLiteral("background-color: %1;border-radius: %2px;").arg(QLatin1String(colour)).arg(radius);
}

QString card(const QString &selector, const QString &extra)
{
    // The panel and border colours are joined into the literal at compile time, so only selector,
    // radius and extra are filled in, in that order; extra lands just before the closing brace.
    return QStringLiteral("%1 { background-color: " QX_PANEL
                          "; border-radius: %2px; border: 1px solid " QX_BORDER "; %3}")
        .arg(selector)
        .arg(QX_CARD_RADIUS)
        .arg(extra);
}

} // namespace Theme
