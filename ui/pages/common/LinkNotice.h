#pragma once
// What the client shows when the system could not hand an address to a web
// browser (a machine without one, or none it knows of): a card over what it
// covers, in the look of the window's other cards, saying so and giving the
// address to open elsewhere, selectable and with a button that copies it.
// Its texts and their side follow the UI language at each showing.

#include <QObject>
#include <QPointer>
#include <QUrl>

class CardOverlay;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class LinkNotice : public QObject
{
    Q_OBJECT
public:
    static constexpr int kCardWidth = 460;

    // Where the address is to be opened: anywhere (a web page), or on this
    // computer (a sign-in that comes back to the client through the browser).
    enum class Where { AnyDevice, ThisComputer };

    // The overlay is a child of `cover` and covers it whole when shown.
    LinkNotice(QWidget *cover, const QString &persianFontFamily, QObject *parent);

    CardOverlay *overlay() const { return m_overlay; }
    QFrame *card() const { return m_card; }
    QLabel *title() const { return m_title; }
    QLabel *text() const { return m_text; }
    QLineEdit *address() const { return m_address; }
    QPushButton *copyButton() const { return m_copy; }
    QPushButton *closeButton() const { return m_close; }
    QUrl url() const { return m_url; }
    bool isShown() const;

    // The line above the address, English (for translation).
    static const char *lineText(Where where);

public slots:
    // Over the whole cover and in front, with the address, focused so that
    // Escape closes it.
    void showFor(const QUrl &url, LinkNotice::Where where);
    // The same for an address to be opened anywhere.
    void showAddress(const QUrl &url);
    // Hides it without a word (the reason to show it is gone).
    void hide();
    // Puts the address on the clipboard; the button says so.
    void copyAddress();
    // The overlay over `full` (the cover's rectangle), the card centred.
    void coverWindow(const QRect &full);

signals:
    // The user closed it: "Close", Escape or a press beside the card.
    void closed();

private:
    void dismiss();
    void applyLanguage();

    QPointer<QWidget> m_cover;
    QString m_persianFamily;
    CardOverlay *m_overlay = nullptr;
    QFrame *m_card = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
    QLineEdit *m_address = nullptr;
    QPushButton *m_copy = nullptr;
    QPushButton *m_close = nullptr;
    QUrl m_url;
    Where m_where = Where::AnyDevice;
};
