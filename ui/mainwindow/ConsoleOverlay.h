#pragma once
// The console set-up overlay: a frosted sheet over the connection page that
// walks the player through giving the console the PC as its gateway (title,
// four steps, the four network values to type in), with a spinner and one
// status line, until the console is seen on the network. Its texts are set
// once at construction; it does not mirror.

#include "engine/qt/ConsoleNetworkManager.h"
#include "ui/widgets/WindowArea.h"

#include <QObject>
#include <QSize>
#include <QString>

class ConsoleSpinner;
class QLabel;
class QWidget;

class ConsoleOverlay : public QObject, public WindowArea
{
    Q_OBJECT
public:
    // The boxes of the console's network values, inside the step 3 box.
    struct BoxLayout
    {
        int left = 20;
        int width = 173;
        int gap = 10;
        int top = 60;
        int height = 90;
    };
    static constexpr int kWidth = 1300;
    static constexpr int kHeight = 631;
    static constexpr int kCornerRadius = 20;

    ConsoleOverlay(QWidget *rootFrame, const QSize &windowSize, QObject *parent);

    QWidget *overlay() const { return m_overlay; }
    QLabel *blurBackground() const { return m_blurBg; }
    QWidget *tint() const { return m_tint; }
    QLabel *gatewayValue() const { return m_gatewayValue; }
    QLabel *ipAddressValue() const { return m_ipValue; }
    QLabel *dnsValue() const { return m_dnsValue; }
    QLabel *subnetMaskValue() const { return m_maskValue; }
    ConsoleSpinner *spinner() const { return m_spinner; }
    QLabel *status() const { return m_status; }
    // The line naming the adapter the console is looked for on.
    QLabel *adapter() const { return m_adapter; }

    // One value box (caption and value) in the step 3 box; returns its value label.
    QLabel *makeConfigBox(int index, const QString &label, const QString &value);

    // Shows the overlay over a still picture of what lies beneath it, or hides it.
    void showSnapshot(bool show);
    // The console's network values, in the boxes' order.
    void showConfiguration(const QString &gateway, const QString &ipAddress, const QString &dns,
                           const QString &subnetMask);
    // The console was seen: the overlay, its spinner and status line go.
    void hideForConsole();
    // The spinner with a status text (the route analysis), or only the text.
    void showProgress(const QString &text);
    // A new attempt is on its way: the sheet shows the set-up from its
    // start (spinner, first status line, the adapter line), not how the
    // last attempt ended.
    void startOver();
    void setStatus(const QString &text);
    // The wired adapter the PC plays the console's gateway on, as the
    // adapter listing names it; empty hides the line. A PC with two wired
    // adapters shows which one the console must be on.
    void showAdapter(const QString &name);
    // Nothing is under way any more: the spinner stops, the line tells why.
    void showFailure(const QString &text);
    // The same, with the sheet brought over the page: a start pressed on the
    // page (or a connection ending) failed while the sheet was away. The
    // sheet stays until the user leaves the page or a new attempt starts;
    // the console still seen on the network does not take it away, for the
    // console is not what failed.
    void showFailureOverPage(const QString &text);
    // The console's adapter went (`text` says so) or, empty, came back. The
    // sheet hides the page's status line, so it tells it itself while the
    // adapter is away, then shows again what it showed before.
    void showAdapterLost(const QString &text);
    // The network watch's answers: the console's values, and the console seen.
    void onConsoleConfigurationReady(const ConsoleNetworkManager::NetworkConfig &config);
    void onConsoleConnected();

signals:
    // The overlay came into view or went out of it.
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_overlay = nullptr;
    QLabel *m_blurBg = nullptr;
    QWidget *m_tint = nullptr;
    QWidget *m_step3 = nullptr;
    QLabel *m_gatewayValue = nullptr;
    QLabel *m_ipValue = nullptr;
    QLabel *m_dnsValue = nullptr;
    QLabel *m_maskValue = nullptr;
    ConsoleSpinner *m_spinner = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_adapter = nullptr;
    bool m_failed = false;          // a start failed and no attempt followed yet
    bool m_failureOverPage = false; // shown by showFailureOverPage, until hidden
    BoxLayout m_boxes;
    // What the spinner and status line showed when the adapter went.
    struct BeforeLoss
    {
        bool lost = false;
        bool spinner = false;
        bool status = false;
        QString text;
    } m_beforeLoss;
};
