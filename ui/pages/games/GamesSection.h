#pragma once
// The Games section: its frame below the "Games" title, the PC/Console
// toggle, the category chips and the scrolling grid of game tiles, with the
// line that says "Loading..." or "Failed to load games" where no tiles are,
// and, above kept tiles, the line that says a later request failed. It is
// not mirrored; the failed-request line follows the UI language.

#include "services/GamesCatalogue.h"
#include "ui/pages/games/GameTile.h"
#include "ui/widgets/WindowArea.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class GamesBoardState;
class GamesGrid;
class ImageCache;
class QButtonGroup;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

class GamesSection : public QObject, public WindowArea
{
    Q_OBJECT
public:
    static constexpr int kChipsX = 542;
    static constexpr int kChipGap = 10;

    struct Setup
    {
        int gamesTitleHeight = 39; // the frame lies 114 px below the title's top
        int windowHeight = 810;
        std::shared_ptr<CatalogueState> catalogue;
        GamesBoardState *board = nullptr;
        ImageCache *images = nullptr;
        GameTileTimings timings;
        QObject *hoverFilter = nullptr;
        QString persianFontFamily;
    };

    GamesSection(QWidget *rootFrame, const Setup &setup, QObject *parent);

    QWidget *wrap() const { return m_wrap; }
    QWidget *section() const { return m_section; }
    QPushButton *pcButton() const { return m_pcButton; }
    QPushButton *consoleButton() const { return m_consoleButton; }
    QWidget *chipsWrap() const { return m_chipsWrap; }
    QButtonGroup *chips() const { return m_chips; }
    QScrollArea *tilesScroll() const { return m_scroll; }
    QLabel *loadingLabel() const { return m_loading; }
    // The line above the tiles that says they are the last list the
    // service gave, after a later request failed, with its "Try again".
    QWidget *refreshFailedLine() const { return m_failedLine; }
    QLabel *refreshFailedText() const { return m_failedText; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }
    GamesGrid *grid() const { return m_grid; }

    // Where the chip row starts for a section width and the row's width.
    static int chipsX(int sectionWidth, int totalWidth);
    // Widths of the chips for their texts in the chips' font (the "All" chip
    // at least 58 wide).
    static QList<int> chipWidths(const QStringList &texts, const QString &allText);

    // The active look on the chosen platform's button; it does not re-render.
    void styleGamesPlatformToggle(bool pcActive);
    bool isShown() const;

    // The failed-request line's texts and font for the UI language.
    void retranslate() override;
    void place(bool persian) override;

signals:
    void gameOpened(const QString &title, const QString &logo, const QString &category);
    // "Try again" on the line of a failed request.
    void retryRequested();

public slots:
    void renderGamesGrid();
    void reloadGamesGrid();
    // "Loading..." or "Failed to load games" in the grid's place; while the
    // grid shows tiles they are not covered (a failure shows as the line).
    void showLoadingText(const QString &text);
    // The latest request failed (true) or brought the list (false).
    void setLoadFailed(bool failed);

private:
    void buildChips();
    void buildFailedLine();
    // The line shows over kept tiles only; the tiles start below it.
    void placeFailedLine();
    // "Try again" as wide as its text, the line's text beside it.
    void layoutFailedLine();

    std::shared_ptr<CatalogueState> m_catalogue;
    GamesBoardState *m_board;
    QWidget *m_wrap = nullptr;
    QWidget *m_section = nullptr;
    QPushButton *m_consoleButton = nullptr;
    QPushButton *m_pcButton = nullptr;
    QWidget *m_chipsWrap = nullptr;
    QButtonGroup *m_chips = nullptr;
    QScrollArea *m_scroll = nullptr;
    QLabel *m_loading = nullptr;
    QWidget *m_failedLine = nullptr;
    QLabel *m_failedText = nullptr;
    QPushButton *m_tryAgain = nullptr;
    bool m_loadFailed = false;
    QString m_persianFamily;
    GamesGrid *m_grid = nullptr;
};
