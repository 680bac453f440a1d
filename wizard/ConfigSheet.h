// The sheet that carries pages, as a wizard (Back, Next or Finish, Cancel, Help) or with tabs
// (OK, Cancel, Help). Other threads change it only by posting: button words, commands and the
// busy flag reach the window in the order they were issued.
#pragma once

#include "app/AppSettings.h"
#include "app/WindowTitle.h"
#include "wizard/ConfigPage.h"
#include "wizard/ExchangeWindow.h"
#include "wizard/SheetCommand.h"

#include <QCursor>
#include <QDialog>
#include <QPointer>
#include <QRect>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace wizard {

class ConfigSheet : public QDialog {
    Q_OBJECT
public:
    enum class Style { wizard, tabbed };

    // placement: where the sheet's Left and Top are read and written (-1/-1: never placed).
    ConfigSheet(app::FramePlacement& placement, Style style);
    ~ConfigSheet() override;

    Style style() const { return style_; }

    // The sheet owns its pages; a page in the list knows its sheet.
    virtual void AddPage(std::unique_ptr<ConfigPage> page);
    ConfigPage* GetPage(int index) const;
    ConfigPage* GetFirstPage();
    ConfigPage* GetNextPage();
    ConfigPage* GetActivePage() const { return active_; }
    // Null for an index outside the list.
    std::unique_ptr<ConfigPage> RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    int indexOf(const ConfigPage* page) const;
    // Tabbed: selects the page as a click on its tab does; nothing once the sheet has ended.
    void activatePage(int index);
    bool isFirstPage(const ConfigPage* page) const;
    bool isLastPage(const ConfigPage* page) const;

    void SetTitleId(int titleId) { titleId_ = titleId; }
    // The title names the port and module from now on, once the title is applied.
    void setTitleSubject(app::TitleSubject subject);
    void applyTitle();
    void SetIconId(int iconId) { iconId_ = iconId; }
    void applyIcons();
    void SetHelpButton(bool on);
    virtual void BringToFront();
    // Out of the way, 1 x 1 pixel at its place, while another window has the user's attention;
    // returns the place and size that restoreTo() gives back. Hiding would end a modal run.
    QRect shrinkAway();
    void restoreTo(const QRect& geometry);

    // Creates the window and activates the first page; false without pages.
    bool prepare(QWidget* owner);
    // prepare(), then modal until the sheet ends: 1 Finish or OK, 0 Cancel.
    int run(QWidget* owner);

    // Wizard only. Any thread: the word is stored at once and reaches the buttons posted.
    int buttonWord() const { return buttonWord_.load(); }
    void setButtonWord(int word);
    void addButtons(int flags);
    void removeButtons(int flags);
    // Any thread: while busy the wait cursor covers the whole sheet.
    bool isBusy() const { return busy_.load(); }
    void setBusy(bool busy);
    // Set just before a Next is carried out, cleared just before a Back.
    bool isGoingForward() const { return forward_.load(); }
    bool isPlaced() const { return placed_; }

    // Any thread: the command takes the path of a click on its button.
    void post(SheetCommand command);
    // User-interface thread: the same, on behalf of `from`; dropped when by then another page
    // is active (the user has already moved on, and the command would carry the next page).
    void postFrom(const ConfigPage* from, SheetCommand command);
    QPushButton* button(SheetCommand command) const;
    // A button of the sheet's own at the left end of the button row, after those added before.
    QPushButton* addRowButton(int textId);
    QPushButton* helpButton() const { return help_; }
    // User-interface thread: a text over the pages that says what the sheet is busy with; an
    // empty text takes it away.
    void setBusyText(const QString& text);
    QLabel* busyText() const { return busyText_; }

    // A button at the left of the row that opens, or brings forward, the window on what is
    // said to the module through `record`.
    void offerExchange(engine::ExchangeRecord& record);
    // Hidden until offered.
    QPushButton* exchangeButton() const { return exchange_; }
    // Null until the button has opened it, and again once it is closed.
    ExchangeWindow* exchangeWindow() const { return exchangeWindow_; }

protected:
    virtual void placeOnFirstActivation();
    // True: the sheet may carry out the command.
    virtual bool onWizardBack() { return true; }
    virtual bool onWizardNext() { return true; }
    virtual bool onWizardFinish() { return true; }
    virtual bool beforeOk() { return true; }
    // After the pages were confirmed. True: the sheet ends now; false: it ends later by
    // done(1), when what the confirmation started is over. Either way no command is carried
    // out any more.
    virtual bool endsWhenConfirmed() { return true; }
    // Escape, Cancel or the window's close button: true lets the sheet end. Not asked when
    // the program itself ends the sheet.
    virtual bool mayCancel() { return true; }
    // The page's window and controls have just been made.
    virtual void pageWindowCreated(ConfigPage&) {}
    // F1: the active page's help.
    virtual void onHelpRequest();

    void moveEvent(QMoveEvent* event) override;
    void reject() override;

private:
    friend class ConfigPage;
    void onPageActivating(ConfigPage* page);
    void command(SheetCommand command);
    // A command by the user's click or key, in the order of the keys before it.
    void userCommand(SheetCommand command);
    void moveBy(int from, int step);
    // Tabbed: the next (+1) or previous (-1) tab, round the ends.
    void stepTabs(int step);
    void setActive(int index);
    void confirmPages();
    void applyButtonWord(int word);
    void updateCursor();
    void centreOnOwner();
    QPushButton* addButton(int textId, SheetCommand command);

    app::FramePlacement& placement_;
    const Style style_;
    std::vector<std::unique_ptr<ConfigPage>> pages_;
    size_t iteration_ = 0;
    ConfigPage* active_ = nullptr;
    int titleId_ = 0;
    app::TitleSubject titleSubject_;
    bool titleApplied_ = false;
    int iconId_ = 0;
    bool placed_ = false;
    bool running_ = false;
    bool focusDefaultButton_ = false;

    std::atomic<int> buttonWord_{0};
    std::atomic<bool> busy_{false};
    std::atomic<bool> forward_{true};
    std::vector<std::pair<QPointer<QWidget>, QCursor>> ownCursors_;

    QTabBar* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QHBoxLayout* buttonRow_ = nullptr;
    int rowButtons_ = 0;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* help_ = nullptr;
    QLabel* busyText_ = nullptr;
    QPushButton* exchange_ = nullptr;
    QPointer<ExchangeWindow> exchangeWindow_;
};

} // namespace wizard
