/*
 * Builds the console set-up sheet inside the root frame, in layers: an overlay widget, a blurred
 * still of what lies beneath it, and an 80% panel-colour tint that holds the title, steps, value
 * boxes, spinner, status line and adapter line. The show methods share three pieces of state:
 * m_failed, m_failureOverPage and the saved m_beforeLoss view. Together these decide what a later
 * call may bring back or take away. An event filter on the overlay turns its own showing and
 * hiding into shownChanged and clears the failure-over-page mark on every hide, so callers can
 * simply call showSnapshot or hideForConsole.
 */
#include "ui/mainwindow/ConsoleOverlay.h"
#include "ui/widgets/PlainText.h"

#include "i18n/Language.h"
#include "ui/pages/common/PageLooks.h"
#include "ui/widgets/DecorativeWidgets.h"
#include "ui/widgets/Theme.h"

#include <QDebug>
#include <QEvent>
#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>
#include <QWidget>

using PageLooks::interFont;

namespace {

using Language::windowText;

// Makes a plain-text label under parent and sets its text, object name, geometry, Inter font,
// alignment and style. It returns the label so that callers can keep the ones they later change.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry,
                  int pixelSize, int weight, Qt::Alignment alignment, const QString &style)
{
    auto *label = PlainText::label(new QLabel(parent));
    label->setText(text);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setFont(interFont(pixelSize, weight));
    label->setAlignment(alignment);
    label->setStyleSheet(style);
    return label;
}

// The status line while the set-up waits for the console, before anything
// else is under way.
const char kFirstStatus[] = "Verifying configuration";

// Shared look of steps 1 and 2: a raised, rounded row with 10 px vertical and 20 px horizontal
// padding around soft 14 px text.
const char kStepStyle[] =
    "background: " QX_RAISED
    ";border-radius: " QX_PX(QX_ROW_RADIUS) ";padding-top: 10px;padding-bottom: 10px;"
                                            "padding-left: 20px;padding-right: 20px;color: " QX_SOFT
                                            ";font-family: " QX_FONT ";"
                                            "font-size: 14px;font-weight: 400;line-height: 20px;";

} // namespace

ConsoleOverlay::ConsoleOverlay(QWidget *rootFrame, const QSize &windowSize, QObject *parent) : QObject(parent)
{
    m_overlay = new QWidget(rootFrame);
    m_overlay->setObjectName(QStringLiteral("ConsoleConnOverlay"));
    // Sits 120 px from the left with its bottom 8 px above the window's bottom; a 800 px tall
    // window gives y = 800 - 8 - 631 = 161.
    m_overlay->setGeometry(120, windowSize.height() - 8 - kHeight, kWidth, kHeight);
    m_overlay->setAttribute(Qt::WA_StyledBackground, true);
    m_overlay->setStyleSheet(Theme::transparent());
    // Starts hidden and raised above siblings made earlier. The filter installed next reports
    // every later show or hide.
    m_overlay->hide();
    m_overlay->raise();
    m_overlay->installEventFilter(this);

    m_blurBg = new QLabel(m_overlay);
    m_blurBg->setObjectName(QStringLiteral("ConsoleConnBlurBg"));
    m_blurBg->setGeometry(0, 0, kWidth, kHeight);
    m_blurBg->setScaledContents(true);
    m_blurBg->setStyleSheet(Theme::transparent());
    // The effect is owned by the label and blurs whatever picture showSnapshot places in it; the
    // label stretches that picture over the whole sheet.
    auto *blur = new QGraphicsBlurEffect(m_blurBg);
    blur->setBlurRadius(20.0);
    m_blurBg->setGraphicsEffect(blur);

    m_tint = new QWidget(m_overlay);
    m_tint->setObjectName(QStringLiteral("ConsoleConnTint"));
    m_tint->setGeometry(0, 0, kWidth, kHeight);
    m_tint->setAttribute(Qt::WA_StyledBackground, true);
    m_tint->setStyleSheet(QStringLiteral("background-color: rgba(" QX_PANEL_RGB
                                         ", 0.80); border-radius: " QX_PX(QX_CARD_RADIUS) ";"));

    // Left-aligned and vertically centred, used by the two single-line step rows.
    const Qt::Alignment leftMiddle = Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter;
    makeLabel(m_tint, "ConsoleConnTitle", windowText("Boosted!"), QRect(269, 49, 762, 32), 24, 600,
              Qt::AlignCenter, Theme::text(QX_WHITE, 24, 600) + QStringLiteral("line-height: 32px;"));
    makeLabel(m_tint, "ConsoleConnSub",
              windowText("Please follow the steps below to set up your PlayStation"), QRect(269, 91, 762, 20),
              14, 600, Qt::AlignCenter, Theme::text(QX_SOFT, 14, 600) + QStringLiteral("line-height: 20px;"));
    makeLabel(
        m_tint, "ConsoleConnStep1",
        windowText("1.Connect your PS and PC to the same router or switch (wired connection is preferred)."),
        QRect(336, 140, 627, 40), 14, 400, leftMiddle, QLatin1String(kStepStyle));
    makeLabel(m_tint, "ConsoleConnStep2",
              windowText("2.Setting > Network > Internet Connection > LAN/WIFI > Customize > Manual"),
              QRect(369, 195, 562, 40), 14, 400, leftMiddle, QLatin1String(kStepStyle));

    m_step3 = new QWidget(m_tint);
    m_step3->setObjectName(QStringLiteral("ConsoleConnStep3"));
    m_step3->setGeometry(269, 249, 762, 170);
    m_step3->setAttribute(Qt::WA_StyledBackground, true);
    m_step3->setStyleSheet(
        QStringLiteral("background: " QX_RAISED ";border-radius: " QX_PX(QX_ROW_RADIUS) ";"));
    // The line is a little wider than its designed 474 px in Inter 14: it
    // spans the box, centred on the same middle, so its end is not cut.
    makeLabel(m_step3, "ConsoleConnStep3Text",
              windowText("3.Enter the correct IP address > Connect PS to NAT type >start boostinf"),
              QRect(0, 20, 762, 20), 14, 400, Qt::AlignCenter,
              Theme::text(QX_SOFT, 14, 400) + QStringLiteral("line-height: 20px;"));

    // The fixed configuration the network watch gives out: the gateway is the
    // PC, the address is the console's.
    m_gatewayValue = makeConfigBox(0, windowText("Default gateway"), QStringLiteral("172.22.255.34"));
    m_ipValue = makeConfigBox(1, windowText("IP Address:"), QStringLiteral("172.22.255.37"));
    m_dnsValue = makeConfigBox(2, windowText("DNS:"), QStringLiteral("1.1.1.1"));
    m_maskValue = makeConfigBox(3, windowText("Subnet mask:"), QStringLiteral("255.255.0.0"));

    makeLabel(m_tint, "ConsoleConnStep4", windowText("4.Configured! You\u2019ll be redirected."),
              QRect(523, 433, 254, 40), 14, 400, Qt::AlignCenter,
              QStringLiteral("background: " QX_RAISED ";border-radius: " QX_PX(
                  QX_ROW_RADIUS) ";padding: 10px;color: " QX_SOFT ";"
                                 "font-family: " QX_FONT
                                 ";font-size: 14px;font-weight: 400;line-height: 20px;"));

    m_spinner = new ConsoleSpinner(m_tint);
    m_spinner->setObjectName(QStringLiteral("ConsoleConnSpinner"));
    // Centred horizontally within the 1300 px sheet, with its top at 503.
    m_spinner->move((kWidth - m_spinner->width()) / 2, 503);

    // The status line starts 10 px under the spinner's bottom (503 + height + 10) and spans the
    // full width, so any text stays centred.
    m_status = makeLabel(m_tint, "ConsoleConnVerifying", windowText(kFirstStatus),
                         QRect(0, m_spinner->height() + 513, kWidth, 20), 14, 400, Qt::AlignCenter,
                         Theme::text(QX_ACCENT, 14, 400) + QStringLiteral("line-height: 20px;"));

    // Under the status line, apart from the spinner's progress: it stays
    // while the set-up shows.
    m_adapter =
        makeLabel(m_tint, "ConsoleConnAdapter", QString(), QRect(0, kHeight - 44, kWidth, 20), 13, 500,
                  Qt::AlignCenter, Theme::text(QX_MUTED, 13, 500) + QStringLiteral("line-height: 20px;"));
    // Stays hidden until showAdapter hands it a name.
    m_adapter->hide();
}

QLabel *ConsoleOverlay::makeConfigBox(int index, const QString &label, const QString &value)
{
    // Boxes sit side by side at left + index * (width + gap). Index 3 lands at 20 + 3 * 183 = 569
    // and ends at 742, leaving 20 px to the 762 px edge of the step 3 box.
    const BoxLayout &b = m_boxes;
    auto *box = new QWidget(m_step3);
    box->setObjectName(QStringLiteral("ConsoleConnCfgBox"));
    box->setGeometry(b.left + index * (b.width + b.gap), b.top, b.width, b.height);
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("background-color: rgba(" QX_BORDER_RGB
                                      ", 0.40);border-radius: " QX_PX(QX_ROW_RADIUS) ";"));
    makeLabel(box, "ConsoleConnCfgLabel", label, QRect(0, 16, b.width, 16), 12, 500, Qt::AlignCenter,
              Theme::text(QX_MUTED, 12, 500));
    // Only the value label is returned; showConfiguration later replaces its text, while the
    // caption stays fixed.
    return makeLabel(box, "ConsoleConnCfgValue", value, QRect(0, 42, b.width, 20), 14, 600, Qt::AlignCenter,
                     Theme::text(QX_WHITE, 14, 600));
}

void ConsoleOverlay::showSnapshot(bool show)
{
    if (!show) {
        m_overlay->hide();
        return;
    }
    // A visible overlay would be painted into the parent's grab, so it is hidden first and the
    // still shows only the page beneath.
    if (m_overlay->isVisible())
        m_overlay->hide();
    if (QWidget *parent = m_overlay->parentWidget()) {
        // Grabs just the area the sheet covers and scales it to the sheet's size. A null grab
        // keeps the previous picture.
        const QPixmap grab = parent->grab(m_overlay->geometry());
        if (!grab.isNull())
            m_blurBg->setPixmap(
                grab.scaled(m_overlay->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    // The mask clips the sheet and all its children to a rounded rectangle with 20 px corners, so
    // the corners let the page show through.
    QPainterPath path;
    path.addRoundedRect(QRectF(m_overlay->rect()), kCornerRadius, kCornerRadius);
    m_overlay->setMask(QRegion(path.toFillPolygon().toPolygon()));
    // Raised again after showing so it covers siblings shown since construction.
    m_overlay->show();
    m_overlay->raise();
}

void ConsoleOverlay::showConfiguration(const QString &gateway, const QString &ipAddress, const QString &dns,
                                       const QString &subnetMask)
{
    m_gatewayValue->setText(gateway);
    m_ipValue->setText(ipAddress);
    m_dnsValue->setText(dns);
    m_maskValue->setText(subnetMask);
}

void ConsoleOverlay::hideForConsole()
{
    // Clearing the lost mark stops a later adapter-back call from bringing back the spinner and
    // status line.
    m_beforeLoss.lost = false;
    m_overlay->hide();
    m_spinner->hide();
    m_status->hide();
}

void ConsoleOverlay::showProgress(const QString &text)
{
    // A new attempt drops every failure and loss mark. The adapter line comes back only if
    // showAdapter left a name in it.
    m_beforeLoss.lost = false;
    m_failed = false;
    m_failureOverPage = false;
    m_adapter->setVisible(!m_adapter->text().isEmpty());
    m_spinner->show();
    // A console seen earlier hid the line with the spinner; the progress
    // needs both.
    m_status->show();
    setStatus(text);
}

void ConsoleOverlay::startOver()
{
    showProgress(windowText(kFirstStatus));
}

void ConsoleOverlay::setStatus(const QString &text)
{
    m_status->setText(text);
}

void ConsoleOverlay::showAdapter(const QString &name)
{
    // Clearing the text, and not only hiding, keeps showProgress from showing the line again.
    if (name.isEmpty()) {
        m_adapter->clear();
        m_adapter->hide();
        return;
    }
    // The name reads left to right inside a Persian line; the mark keeps
    // its closing bracket at its end.
    m_adapter->setText(
        windowText("The PC is the console's gateway on the network adapter %1").arg(name + QChar(0x200E)));
    // After a failed start the PC is nobody's gateway: the name waits for
    // the next attempt.
    m_adapter->setVisible(!m_failed);
}

void ConsoleOverlay::showFailure(const QString &text)
{
    // Any saved pre-loss view is dropped, so an adapter returning later cannot restart the spinner
    // over the failure text.
    m_beforeLoss.lost = false;
    m_failed = true;
    m_adapter->hide();
    m_spinner->hide();
    m_status->show();
    setStatus(text);
}

void ConsoleOverlay::showFailureOverPage(const QString &text)
{
    showFailure(text);
    // The snapshot is taken only when the sheet is hidden; a sheet already up keeps its picture.
    // The mark keeps onConsoleConnected from hiding it until the next hide or showProgress.
    if (m_overlay->isHidden())
        showSnapshot(true);
    m_failureOverPage = true;
}

void ConsoleOverlay::showAdapterLost(const QString &text)
{
    // An empty text means the adapter came back. Without a recorded loss there is nothing to
    // restore, and the call does nothing.
    if (text.isEmpty()) {
        if (!m_beforeLoss.lost)
            return;
        m_beforeLoss.lost = false;
        m_spinner->setVisible(m_beforeLoss.spinner);
        m_status->setVisible(m_beforeLoss.status);
        setStatus(m_beforeLoss.text);
        return;
    }
    // Saved only on the first loss. A second loss message would otherwise save the first message
    // as the text to go back to.
    if (!m_beforeLoss.lost)
        m_beforeLoss = {true, !m_spinner->isHidden(), !m_status->isHidden(), m_status->text()};
    m_spinner->hide();
    m_status->show();
    setStatus(text);
}

// ShowToParent and HideToParent fire on explicit show() and hide() even while the window itself is
// not visible. Any hide ends the failure-over-page state, and the event always goes on to the base
// filter.
bool ConsoleOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // Shown or hidden on its own account (the window may not show yet).
    if (watched == m_overlay &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
        if (event->type() == QEvent::HideToParent)
            m_failureOverPage = false;
        emit shownChanged(event->type() == QEvent::ShowToParent);
    }
    return QObject::eventFilter(watched, event);
}

void ConsoleOverlay::onConsoleConfigurationReady(const ConsoleNetworkManager::NetworkConfig &config)
{
    qDebug().noquote() << "[ConsoleConn] Configuration ready:" << config.ipAddress;
    showConfiguration(config.gateway, config.ipAddress, config.dns, config.subnetMask);
}

void ConsoleOverlay::onConsoleConnected()
{
    // A failure shown over the page outlives the console being seen; only leaving the page or a
    // new attempt removes it.
    if (m_failureOverPage) {
        qDebug().noquote() << "[ConsoleConn] Console connected; the overlay stays with the failure it shows";
        return;
    }
    qDebug().noquote() << "[ConsoleConn] Console connected! Hiding overlay...";
    hideForConsole();
}
