// The sign-in page's construction: the welcome panel, the frosted card with
// its form, the progress view; and how it looks and moves: the background,
// the frosted glass, the placement on resize, dragging the window. What it
// shows as a sign-in goes on is in AuthPageStates.cpp.
#include "ui/pages/signin/AuthPage.h"
#include "ui/widgets/PlainText.h"

#include "resources/BundledFonts.h"
#include "services/DiscordSignIn.h"
#include "services/ServiceConfig.h"
#include "ui/pages/signin/AuthProgressOverlay.h"
#include "ui/pages/signin/LoginBannerText.h"
#include "ui/pages/signin/LoginProgressRun.h"
#include "ui/widgets/CachedEffects.h"
#include "ui/widgets/Theme.h"

#include <QCheckBox>
#include <QDebug>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QFuture>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Vertical places of the form's rows inside the card: the fields are 48 high and sit 10 apart, so
// the password starts at 209 + 48 + 10 = 267 and the row under it at 267 + 48 + 10 = 325; that row
// is 24 high, and the login button follows 16 lower at 365.
constexpr int kFieldWidth = AuthPage::kFieldWidth;
constexpr int kFieldHeight = 48;
constexpr int kFieldX = (AuthPage::kCardWidth - kFieldWidth) / 2; // 79
constexpr int kEmailY = 209;
constexpr int kPasswordY = 267;
constexpr int kRowY = 325;
constexpr int kLoginY = 365;
constexpr int kOrY = 433;
constexpr int kSocialY = 479;
constexpr int kRegisterGap = 88;
constexpr int kFieldErrorWidth = AuthPage::kFieldErrorWidth;

// A fixed-size button that shows only an icon and a pointing-hand cursor; `iconSize` is the icon's
// drawn size inside the button's `size`.
QPushButton *iconButton(const QString &name, const QString &icon, QSize size, QSize iconSize, QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    button->setIcon(QIcon(icon));
    button->setIconSize(iconSize);
    button->setFixedSize(size);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A label built through PlainText::label, given its text and an object name so that the style
// sheet can style it.
QLabel *namedLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = PlainText::label(new QLabel(parent));
    label->setText(text);
    label->setObjectName(name);
    return label;
}

const char kBackgroundPath[] = ":/icons/auth-login-bg.png";

// The picture as a pixmap would hold it: drawn from its file, and when no
// pixel is transparent, in the opaque format (the same bytes). A pixmap made
// from it then shares its pixels; from the drawn format it would convert a
// copy.
QImage decodeBackground()
{
    QImage image(QString::fromLatin1(kBackgroundPath));
    if (image.format() != QImage::Format_ARGB32_Premultiplied && image.format() != QImage::Format_ARGB32)
        return image;
    // The first pixel that is not fully opaque ends the scan and leaves the picture in its drawn
    // format, so the RGB32 reinterpretation happens only when every pixel has alpha 255.
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return image;
        }
    }
    image.reinterpretAsFormat(QImage::Format_RGB32);
    return image;
}

// State that startLoadingBackground() and loginBackground() share: `started` is set by whichever
// of them runs first, and `result` holds the worker's picture only when startLoadingBackground()
// got there first.
struct BackgroundDecoding
{
    QFuture<QImage> result;
    bool started = false;
};

BackgroundDecoding &backgroundDecoding()
{
    // A function-local static, so it exists from its first use and every page of the process
    // shares it.
    static BackgroundDecoding decoding;
    return decoding;
}

// The page's background, decoded once for every page of the process: on the
// worker thread startLoadingBackground() set going, else here.
const QImage &loginBackground()
{
    // Built at the first call only. Setting `started` here keeps a later startLoadingBackground()
    // from launching a worker whose picture nobody would take. When a worker is running,
    // takeResult() waits for it to finish and moves its picture out; otherwise the picture is
    // decoded on the calling thread.
    static const QImage image = [] {
        BackgroundDecoding &decoding = backgroundDecoding();
        decoding.started = true;
        if (decoding.result.isValid())
            return decoding.result.takeResult();
        return decodeBackground();
    }();
    return image;
}

QPixmap appLogo(int side, qreal dpr)
{
    // The names are tried in this order, and the first file that loads is used; a null pixmap
    // comes back when none loads.
    for (const char *name : {":/icons/app-logo.png", ":/icons/quorlix_logo.png", ":/icons/logo.png"}) {
        QPixmap pixmap(QString::fromLatin1(name));
        if (pixmap.isNull())
            continue;
        // Scaled to `side` times the device pixel ratio in physical pixels, with the ratio stored
        // on the pixmap, so it draws `side` logical pixels wide and stays sharp. For example, side
        // 83 at ratio 2 gives at most 166 x 166.
        pixmap = pixmap.scaled(QSize(side, side) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(dpr);
        return pixmap;
    }
    return QPixmap();
}

// The globe drawn in white whatever colour its file carries.
QPixmap whiteGlobe(qreal dpr)
{
    QImage image = QIcon(QStringLiteral(":/icons/globe.svg"))
                       .pixmap(QSize(24, 24) * dpr)
                       .toImage()
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return QPixmap();
    QPainter painter(&image);
    // SourceIn keeps each pixel's alpha and replaces its colour, so the fill paints only where the
    // icon has coverage.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), Theme::colour(QX_WHITE));
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

} // namespace

AuthPage::AuthPage(QWidget *parent) : QWidget(parent)
{
    // Called before any of the page's text widgets are built.
    registerBundledFonts();

    setObjectName(QStringLiteral("AuthPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setMouseTracking(true);
    // The sign-in screen keeps its left-to-right layout in every language.
    setLayoutDirection(Qt::LeftToRight);

    // The default site; setSiteOrigin() can replace it later.
    m_siteOrigin = ServiceConfig::instance().siteOrigin();

    // Every visible part of the page is a child of this overlay, which resizeEvent() stretches
    // over the whole page.
    m_overlay = new QWidget(this);
    m_overlay->setObjectName(QStringLiteral("AuthOverlay"));
    auto *overlayLayout = new QVBoxLayout(m_overlay);
    overlayLayout->setContentsMargins(0, 0, 0, 0);

    m_closeBtn =
        iconButton(QStringLiteral("AuthWinCloseBtn"), QStringLiteral(":/icons/window-close-circle.png"),
                   QSize(52, 52), QSize(40, 40), m_overlay);
    m_minBtn = iconButton(QStringLiteral("AuthWinMinBtn"), QStringLiteral(":/icons/window-minus.png"),
                          QSize(52, 52), QSize(40, 40), m_overlay);
    for (QPushButton *button : {m_closeBtn, m_minBtn}) {
        button->setFlat(true);
        button->setStyleSheet(Theme::bare());
    }
    connect(m_minBtn, &QPushButton::clicked, this, [this] { window()->showMinimized(); });
    // The window turns this into its own closing sequence.
    connect(m_closeBtn, &QPushButton::clicked, this, [this] { window()->close(); });

    m_sun = namedLabel(QStringLiteral("AuthSun"), QString(), m_overlay);
    const QPixmap sun(QStringLiteral(":/icons/auth-sun.png"));
    m_sun->setPixmap(sun);
    // A missing picture leaves the label at 0 x 0, so it neither shows nor lands on the frosted
    // glass.
    m_sun->resize(sun.isNull() ? QSize(0, 0) : sun.size());

    buildWelcomePanel(m_overlay);
    buildCard(m_overlay);
    // After the panel and the card are built, the sun goes beneath its overlay siblings so that it
    // never covers their text.
    m_sun->lower();

    readAccountStore();

    connect(m_loginBtn, &QPushButton::clicked, this, &AuthPage::onLoginClicked);
    connect(m_email, &QLineEdit::textChanged, this, &AuthPage::updateLoginButtonValidity);
    connect(m_password, &QLineEdit::textChanged, this, &AuthPage::updateLoginButtonValidity);
    // Any text put into the fields before the two connections above emitted no signal. This pass,
    // deferred to the event loop, sets the button from whatever the fields hold at that time.
    QTimer::singleShot(0, this, &AuthPage::updateLoginButtonValidity);
    m_email->installEventFilter(this);
    m_password->installEventFilter(this);
    connect(m_registerBtn, &QPushButton::clicked, this, &AuthPage::openRegisterPage);
    connect(m_forgot, &QPushButton::clicked, this, &AuthPage::openPasswordResetPage);

    // The page is the run's parent, so the run lives as long as the page does.
    setProgressRun(new LoginProgressRun(this));
}

AuthPage::~AuthPage() = default;

void AuthPage::startLoadingBackground()
{
    BackgroundDecoding &decoding = backgroundDecoding();
    // Only the first call has any effect, and none does once loginBackground() has already run.
    if (decoding.started)
        return;
    decoding.started = true;
    decoding.result = QtConcurrent::run(decodeBackground);
}

void AuthPage::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // The picture stretched over the whole page, drawn as a style sheet's
    // "border-image: url(...) 0 0 0 0 stretch stretch" draws it.
    if (m_background.isNull())
        m_background = QPixmap::fromImage(loginBackground());
    if (m_background.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // With zero margins the whole picture is the middle tile, so Qt::StretchTile scales it to fill
    // rect() without keeping its aspect ratio.
    qDrawBorderPixmap(&painter, rect(), QMargins(), m_background, m_background.rect(), QMargins(),
                      QTileRules(Qt::StretchTile));
}

void AuthPage::buildWelcomePanel(QWidget *overlay)
{
    m_leftWelcome = namedLabel(QStringLiteral("AuthLeftWelcome"), tr("Welcome to Quorlyx"), overlay);
    m_leftHeadline =
        namedLabel(QStringLiteral("AuthLeftHeadline"), tr("The Online game\noptimization platform"), overlay);
    m_leftHeadline->setWordWrap(true);
    // Its lines start at the left, as the welcome line above does, whichever
    // way the translation runs: the page is never mirrored.
    m_leftHeadline->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignTop);

    // Three value-and-caption pairs. resizeEvent() places them in three fixed columns, so that
    // loop depends on exactly these three.
    const QList<QPair<QString, QString>> figures = {
        {tr("+2k"), tr("Active users")}, {tr("+1k"), tr("Connections")}, {tr("16"), tr("Servers")}};
    for (const auto &figure : figures) {
        m_statValues.append(namedLabel(QStringLiteral("AuthLeftStatValue"), figure.first, overlay));
        m_statLabels.append(namedLabel(QStringLiteral("AuthLeftStatLabel"), figure.second, overlay));
    }

    m_langPill = new QFrame(overlay);
    m_langPill->setObjectName(QStringLiteral("AuthLangPill"));
    // The pill's width is fixed. The language text takes the stretch between the 24-pixel globe
    // and the 20-pixel caret: 180 − 16 − 16 − 24 − 20 − 8 − 8 leaves 88 pixels for it.
    m_langPill->setFixedSize(180, 48);
    auto *pill = new QHBoxLayout(m_langPill);
    pill->setContentsMargins(16, 0, 16, 0);
    pill->setSpacing(8);
    auto *globe = namedLabel(QStringLiteral("AuthLangGlobe"), QString(), m_langPill);
    globe->setFixedSize(24, 24);
    globe->setPixmap(whiteGlobe(devicePixelRatioF()));
    auto *langText = namedLabel(QStringLiteral("AuthLangText"), tr("Enlish-EN"), m_langPill);
    // Next to the globe whichever way the translated name runs.
    langText->setAlignment(Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignVCenter);
    auto *caret = namedLabel(QStringLiteral("AuthLangCaret"), QString(), m_langPill);
    caret->setFixedSize(20, 20);
    caret->setScaledContents(true);
    caret->setPixmap(
        QIcon(QStringLiteral(":/icons/caret-down.png")).pixmap(QSize(20, 20) * devicePixelRatioF()));
    pill->addWidget(globe);
    pill->addWidget(langText, 1);
    pill->addWidget(caret);
}

void AuthPage::buildCard(QWidget *overlay)
{
    m_card = new QFrame(overlay);
    m_card->setObjectName(QStringLiteral("AuthMainCard"));
    m_card->setFixedSize(kCardWidth, kCardHeight);
    // Shadow and frost are worked out once, not on every paint of the card
    // (its text fields' cursors blink twice a second).
    m_card->setGraphicsEffect(
        new CachedShadowEffect(80, QPointF(0, 0), Theme::colour(QX_BLACK, 120), m_card));

    m_frostBg = namedLabel(QStringLiteral("AuthMainFrostBg"), QString(), m_card);
    // The blurred picture behind the card. updateFrostedGlass() fills it with the part of the
    // background that lies under the card, and the matte, tint and top vignette are laid over it.
    m_frostBlur = new CachedBlurEffect(100, QGraphicsBlurEffect::QualityHint, m_frostBg);
    m_frostBg->setGraphicsEffect(m_frostBlur);
    m_frostLayers = {namedLabel(QStringLiteral("AuthMainFrostMatte"), QString(), m_card),
                     namedLabel(QStringLiteral("AuthMainFrostTint"), QString(), m_card)};
    m_frostVignette = namedLabel(QStringLiteral("AuthMainFrostTopVignette"), QString(), m_card);
    m_frostBg->setGeometry(m_card->rect());
    for (QLabel *layer : m_frostLayers)
        layer->setGeometry(m_card->rect());
    // The vignette covers only the top 170 pixels of the card, or the whole card if the card were
    // shorter.
    m_frostVignette->setGeometry(0, 0, kCardWidth, std::min(kCardHeight, 170));

    m_logo = namedLabel(QStringLiteral("AuthMainLogo"), QString(), m_card);
    m_logo->setFixedSize(83, 83);
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setPixmap(appLogo(83, devicePixelRatioF()));

    buildForm();
    buildProgressView();
}

void AuthPage::buildForm()
{
    m_title = namedLabel(QStringLiteral("AuthMainTitle"), tr("Please enter you email"), m_card);
    m_title->setFixedHeight(56);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(Theme::text(QX_WHITE, 20, 600));

    m_email = new QLineEdit(m_card);
    m_email->setObjectName(QStringLiteral("AuthEmailInput"));
    m_email->setPlaceholderText(tr("Enter email"));
    m_password = new QLineEdit(m_card);
    m_password->setObjectName(QStringLiteral("AuthPasswordInput"));
    m_password->setPlaceholderText(tr("Enter password"));
    m_password->setEchoMode(QLineEdit::Password);
    for (QLineEdit *field : {m_email, m_password}) {
        field->setFixedSize(kFieldWidth, kFieldHeight);
        field->setFrame(false);
        // The property starts at false, presumably so that a style sheet rule can switch the
        // field's look when it turns true.
        field->setProperty("hasError", false);
    }

    // The messages sit inside their field on the right, where they cover no
    // control; while one shows, the field's text keeps clear of it.
    m_emailError = namedLabel(QStringLiteral("AuthV2FieldError"), QString(), m_card);
    // Both messages share one object name, so the same style sheet rule styles both.
    m_passwordError = namedLabel(QStringLiteral("AuthV2FieldError"), QString(), m_card);
    for (QLabel *label : {m_emailError, m_passwordError}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Clicks pass through the message to the field beneath it.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->hide();
    }

    // A hidden checkbox that mirrors the visible check button and holds the "keep me login" value.
    m_keepLogic = new QCheckBox(m_card);
    m_keepLogic->setObjectName(QStringLiteral("AuthKeepLoginCheckLogic"));
    m_keepLogic->setFocusPolicy(Qt::NoFocus);
    m_keepLogic->hide();

    m_underPasswordRow = new QWidget(m_card);
    m_underPasswordRow->setObjectName(QStringLiteral("AuthUnderPasswordRow"));
    m_underPasswordRow->setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(m_underPasswordRow);
    // The 79-pixel side margins equal kFieldX, so Forgot and the check button line up with the
    // fields' edges.
    row->setContentsMargins(79, 0, 79, 0);
    row->setSpacing(0);
    m_forgot = new QPushButton(tr("Forgot password?"), m_underPasswordRow);
    m_forgot->setObjectName(QStringLiteral("AuthV2Forgot"));
    m_forgot->setFlat(true);
    m_keepLabel = new QPushButton(tr("keep me login"), m_underPasswordRow);
    m_keepLabel->setObjectName(QStringLiteral("AuthKeepLoginLabel"));
    m_keepLabel->setFlat(true);
    m_keepCheck = new QPushButton(m_underPasswordRow);
    m_keepCheck->setObjectName(QStringLiteral("AuthKeepLoginCheckBtn"));
    m_keepCheck->setCheckable(true);
    m_keepCheck->setFixedSize(20, 20);
    m_keepCheck->setIconSize(QSize(14, 14));
    row->addWidget(m_forgot);
    row->addStretch();
    row->addWidget(m_keepLabel);
    row->addSpacing(10);
    row->addWidget(m_keepCheck);

    connect(m_keepLabel, &QPushButton::clicked, m_keepCheck, [this] { m_keepCheck->toggle(); });
    // The check button drives the hidden box, and the box, when set from elsewhere, drives the
    // button back. Since setChecked() with the value already held emits nothing, one round is
    // enough to stop.
    connect(m_keepCheck, &QPushButton::toggled, this, [this](bool on) {
        m_keepCheck->setIcon(on ? QIcon(QStringLiteral(":/icons/check.png")) : QIcon());
        m_keepLogic->setChecked(on);
    });
    connect(m_keepLogic, &QCheckBox::toggled, this, [this](bool on) {
        if (m_keepCheck->isChecked() != on)
            m_keepCheck->setChecked(on);
    });

    m_loginBtn = new QPushButton(tr("Login"), m_card);
    m_loginBtn->setObjectName(QStringLiteral("AuthV2LoginBtn"));
    m_loginBtn->setFixedSize(kFieldWidth, kFieldHeight);
    m_loginBtn->setProperty("invalid", false);

    m_or = namedLabel(QStringLiteral("AuthV2Or"), tr("or"), m_card);
    m_or->setAlignment(Qt::AlignCenter);

    m_banner = new QFrame(m_card);
    m_banner->setObjectName(QStringLiteral("AuthLoginErrorBanner"));
    // The banner's size is fixed from m_bannerHeight at build time; placeSocialRow() uses the same
    // height to push the social row down.
    m_banner->setFixedSize(kFieldWidth, m_bannerHeight);
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(20, 16, 20, 16);
    bannerRow->setSpacing(12);
    m_bannerIcon = namedLabel(QStringLiteral("AuthLoginErrorIcon"), QString(), m_banner);
    m_bannerIcon->setFixedSize(32, 32);
    m_bannerIcon->setPixmap(
        QIcon(QStringLiteral(":/icons/info-2.png")).pixmap(QSize(32, 32) * devicePixelRatioF()));
    m_bannerIcon->setScaledContents(true);
    m_bannerText = namedLabel(QStringLiteral("AuthLoginErrorText"), QString(), m_banner);
    bannerRow->addWidget(m_bannerIcon, 0, Qt::AlignTop);
    bannerRow->addWidget(m_bannerText, 1);
    m_banner->hide();

    m_discordBtn = iconButton(QStringLiteral("AuthV2DiscordBtn"), QStringLiteral(":/icons/dis.png"),
                              QSize(175, 48), QSize(24, 24), m_card);
    m_googleBtn =
        iconButton(QStringLiteral("AuthGoogleBtn"), QStringLiteral(":/icons/flat-color-icons_google.png"),
                   QSize(175, 48), QSize(24, 24), m_card);

    m_noAccount = namedLabel(QStringLiteral("AuthV2NoAccount"), tr("Don't have an account? "), m_card);
    m_noAccount->setFixedHeight(20);
    m_registerBtn = new QPushButton(tr("Register"), m_card);
    m_registerBtn->setObjectName(QStringLiteral("AuthV2RegisterBtn"));
    m_registerBtn->setFlat(true);
    m_registerBtn->setFixedHeight(20);
    QFont underlined = m_registerBtn->font();
    underlined.setUnderline(true);
    m_registerBtn->setFont(underlined);

    // None of these buttons takes keyboard focus, so a click on them leaves the focus and the text
    // cursor in the field that had them.
    for (QPushButton *button :
         {m_forgot, m_keepLabel, m_keepCheck, m_loginBtn, m_discordBtn, m_googleBtn, m_registerBtn}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::NoFocus);
    }
}

void AuthPage::buildProgressView()
{
    m_loginWelcome = namedLabel(QStringLiteral("AuthLoginWelcome"), tr("Welcome to Quorlyx"), m_card);
    m_loginWelcome->setAlignment(Qt::AlignCenter);
    m_barTrack = new QFrame(m_card);
    m_barTrack->setObjectName(QStringLiteral("AuthLoginBarTrack"));
    m_barTrack->setFixedSize(318, 5);
    m_barFill = new QFrame(m_barTrack);
    m_barFill->setObjectName(QStringLiteral("AuthLoginBarFill"));
    // The fill starts 0 pixels wide inside the 318 x 5 track, at the track's height.
    m_barFill->setGeometry(0, 0, 0, m_barTrack->height());
    m_percent = namedLabel(QStringLiteral("AuthLoginPercent"), QStringLiteral("0%"), m_card);
    m_percent->setAlignment(Qt::AlignCenter);
    m_status = namedLabel(QStringLiteral("AuthLoginStatus"), tr("Logging in ..."), m_card);
    m_status->setAlignment(Qt::AlignCenter);
    // The progress view's parts stay hidden until the progress view is shown.
    for (QWidget *w : {static_cast<QWidget *>(m_loginWelcome), static_cast<QWidget *>(m_barTrack),
                       static_cast<QWidget *>(m_percent), static_cast<QWidget *>(m_status)})
        w->hide();
}

void AuthPage::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Only presses that no child has accepted arrive here. A left press starts a window drag
        // and records its global point.
        m_dragging = true;
        m_dragPos = event->globalPosition().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AuthPage::mouseMoveEvent(QMouseEvent *event)
{
    // Each move shifts the whole window by the distance since the last point, then makes the
    // current point the new reference. For example, a press at (500, 300) followed by a move to
    // (510, 295) moves the window by (10, −5).
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        const QPoint global = event->globalPosition().toPoint();
        QWidget *win = window();
        win->move(win->pos() + (global - m_dragPos));
        m_dragPos = global;
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void AuthPage::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void AuthPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    m_overlay->setGeometry(rect());
    // The address card, once created, is kept covering the whole page.
    if (m_linkNotice)
        m_linkNotice->coverWindow(rect());

    // Both buttons sit 20 from the top. On a 1440-wide page, close goes to x 1440 − 20 − 52 = 1368
    // and minimise 10 to its left, at 1306.
    m_closeBtn->move(w - 20 - m_closeBtn->width(), 20);
    m_minBtn->move(m_closeBtn->x() - 10 - m_minBtn->width(), 20);

    // Centred across the page at y 178. updateFrostedGlass() relies on this placement, so the sun
    // must be placed before that call.
    m_sun->move((w - m_sun->width()) / 2, 178);

    m_leftWelcome->adjustSize();
    m_leftWelcome->move(155, 292);
    // As wide as its longest line, so that a right-to-left translation
    // starts where the English one does instead of drifting under the sun.
    m_leftHeadline->ensurePolished();
    // The widest line's advance plus 4 pixels, capped at 560; wrapping takes over beyond the cap.
    int headlineWidth = 0;
    for (const QString &line : m_leftHeadline->text().split(QLatin1Char('\n')))
        headlineWidth = std::max(headlineWidth, m_leftHeadline->fontMetrics().horizontalAdvance(line) + 4);
    m_leftHeadline->setFixedWidth(std::min(560, headlineWidth));
    m_leftHeadline->adjustSize();
    m_leftHeadline->move(155, 343);
    // The figures keep their distance below the headline: a translation
    // whose lines stand taller pushes them (and the language pill) down.
    const int figuresTop = std::max(468, m_leftHeadline->geometry().bottom() + 1 + kFiguresGap);
    const int columns[] = {155, 295, 435};
    // The value and its caption share a column; the caption sits 40 pixels lower.
    for (int i = 0; i < m_statValues.size(); ++i) {
        m_statValues.at(i)->adjustSize();
        m_statValues.at(i)->move(columns[i], figuresTop);
        m_statLabels.at(i)->adjustSize();
        m_statLabels.at(i)->move(columns[i], figuresTop + 40);
    }
    m_langPill->move(260, figuresTop + 100);

    // The card keeps a 96-pixel right margin and never goes past the left edge; at width 1440 its
    // x is 1440 − 518 − 96 = 826.
    m_card->move(std::max(0, w - kCardWidth - kCardRightMargin), kCardTop);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(m_card->rect()), 20, 20);
    // Clips the card and all its children to corners of radius 20.
    m_card->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    // Runs after the card and the sun have moved, because the glass is cut from where they now
    // are.
    updateFrostedGlass();

    // Only the contents of the view now shown are laid out.
    if (m_progressView)
        placeProgressView();
    else
        placeCardContents();

    // Raised last, so the page's window buttons stay above the card wherever the two overlap.
    m_card->raise();
    m_closeBtn->raise();
    m_minBtn->raise();
}

void AuthPage::updateFrostedGlass()
{
    const QImage &background = loginBackground();
    // With no picture or an empty page there is nothing to cut, and the glass keeps its last
    // pixmap.
    if (background.isNull() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    // The card's rectangle in physical pixels. For example, a card at (826, 146), 518 x 639, at
    // ratio 1.5 becomes (1239, 219), 777 x 959.
    const QRect under(qRound(m_card->x() * dpr), qRound(m_card->y() * dpr), qRound(m_card->width() * dpr),
                      qRound(m_card->height() * dpr));
    // Only what lies under the card is converted and painted on; the sun
    // lands on it where it would on the whole picture (a whole-pixel shift).
    QImage canvas = background
                        .scaled(QSize(qRound(width() * dpr), qRound(height() * dpr)), Qt::IgnoreAspectRatio,
                                Qt::SmoothTransformation)
                        .copy(under)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QPixmap sun = m_sun->pixmap();
    if (!sun.isNull()) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Shifted by the cut's corner, so the sun is drawn in page coordinates and lands on the
        // glass where it stands on the page.
        painter.translate(-under.topLeft());
        painter.drawPixmap(
            QRectF(m_sun->x() * dpr, m_sun->y() * dpr, m_sun->width() * dpr, m_sun->height() * dpr), sun,
            QRectF(sun.rect()));
    }
    // Handed over rather than copied: the canvas is not used again.
    QPixmap glass = QPixmap::fromImage(std::move(canvas));
    glass.setDevicePixelRatio(dpr);
    m_frostBg->setPixmap(glass);
    // The cached blur is worked out again for the new picture.
    m_frostBlur->contentChanged();
    // Kept beneath the matte, the tint, the vignette and the form.
    m_frostBg->lower();
}

void AuthPage::placeSocialRow()
{
    const bool banner = !m_banner->isHidden();
    // When the banner shows, it takes the place of "or" at y 433, and the social row moves to 52 +
    // 459 = 511 instead of 479. That keeps the 26-pixel gap below the banner's bottom edge at 485.
    const int y = banner ? m_bannerHeight + 459 : kSocialY;
    if (banner)
        m_banner->move(kFieldX, kOrY);
    m_googleBtn->move(kFieldX, y);
    // 518 − 254 = 264. The 175-wide button then ends at 439, the right edge of the fields, and is
    // 10 pixels from the Google button, which ends at 254.
    m_discordBtn->move(std::max(0, kCardWidth - 254), y);
    // 88 below the social row: y 567 without the banner, 599 with it.
    placeRegisterLine(y + kRegisterGap);
}

void AuthPage::placeRegisterLine(int y)
{
    m_noAccount->adjustSize();
    m_registerBtn->adjustSize();
    const int total = m_noAccount->width() + m_registerBtn->width();
    // The text and the link are centred together as one line; the link is raised one pixel so
    // their baselines meet.
    const int x = (kCardWidth - total) / 2;
    m_noAccount->move(x, y);
    m_registerBtn->move(x + m_noAccount->width(), y - 1);
}

void AuthPage::placeCardContents()
{
    m_logo->move((kCardWidth - m_logo->width()) / 2, 60);
    m_title->setGeometry(0, 138, kCardWidth, m_title->height());
    m_email->move(kFieldX, kEmailY);
    m_password->move(kFieldX, kPasswordY);
    // The message's right edge stays 16 pixels inside the field: 79 + 360 − 16 − 170 = 253.
    const int errorX = kFieldX + kFieldWidth - 16 - kFieldErrorWidth;
    m_emailError->setGeometry(errorX, kEmailY, kFieldErrorWidth, kFieldHeight);
    m_passwordError->setGeometry(errorX, kPasswordY, kFieldErrorWidth, kFieldHeight);
    // Raised above the fields they lie on, which were created before them.
    m_emailError->raise();
    m_passwordError->raise();
    m_underPasswordRow->setGeometry(0, kRowY, kCardWidth, 24);
    m_loginBtn->move(kFieldX, kLoginY);
    m_or->setGeometry(0, kOrY, kCardWidth, 20);
    // "or" gives way to the banner and is never shown in the progress view.
    m_or->setVisible(m_banner->isHidden() && !m_progressView);
    placeSocialRow();
}

void AuthPage::placeProgressView()
{
    // In the progress view the logo moves down from 60 to 189, with the welcome line, bar, percent
    // and status stacked beneath it.
    m_logo->move((kCardWidth - m_logo->width()) / 2, 189);
    m_loginWelcome->setGeometry(0, 282, kCardWidth, 28);
    m_barTrack->move((kCardWidth - m_barTrack->width()) / 2, 353);
    m_percent->setGeometry(0, 397, kCardWidth, 28);
    m_status->setGeometry(0, 429, kCardWidth, 20);
}
