/*
 * Makes labels and tooltips show outside text literally, never as markup.
 */
#include "ui/widgets/PlainText.h"

#include <QLabel>
#include <QTextDocument>

namespace PlainText {

QLabel *label(QLabel *label)
{
    if (label)
        label->setTextFormat(Qt::PlainText);
    return label;
}

QString toolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // pre-wrap keeps the spaces and line breaks that an HTML paragraph would collapse.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

} // namespace PlainText
