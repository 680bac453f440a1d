#include "wizard/ConfigSheet.h"

#include "app/Resources.h"
#include "wizard/ScreenPlacement.h"
#include "wizard/SheetAccessibility.h"
#include "wizard/WizardButtons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace wizard {
namespace {
// Button captions of the string tables.
constexpr int backText = 300;
constexpr int nextText = 301;
constexpr int finishText = 302;
constexpr int cancelText = 303;
constexpr int helpText = 304;
constexpr int okText = 305;
} // namespace

ConfigSheet::ConfigSheet(app::FramePlacement& placement, Style style)
    : placement_(placement), style_(style) {
    useSheetAccessibility();
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* column = new QVBoxLayout(this);
    if (style_ == Style::tabbed) {
        tabs_ = new QTabBar(this);
        tabs_->setExpanding(false);
        column->addWidget(tabs_);
        // By mouse or keyboard, a tab chosen shows its page.
        connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
            if (index >= 0 && GetPage(index) != active_)
                setActive(index);
        });
        // A bare tab bar, unlike a tab widget, leaves these keys to the focus chain. Through the
        // X keyboard map, Ctrl+Shift+Tab arrives as a back tab that only Ctrl+Shift+Tab matches;
        // made without the map (as assistive tools send it) it matches only Ctrl+Shift+Backtab.
        // No key matches both, so one shortcut holds both.
        const std::pair<QList<QKeySequence>, int> tabKeys[] = {
            {{QKeySequence(Qt::CTRL | Qt::Key_Tab)}, +1},
            {{QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, +1},
            {{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)},
             -1},
            {{QKeySequence(Qt::CTRL | Qt::Key_PageUp)}, -1},
        };
        for (const auto& [keys, direction] : tabKeys) {
            auto* shortcut = new QShortcut(this);
            shortcut->setKeys(keys);
            // A copy, not the binding: clang 14 cannot capture a structured binding.
            const int step = direction;
            connect(shortcut, &QShortcut::activated, this, [this, step] { stepTabs(step); });
        }
    }
    stack_ = new QStackedWidget(this);
    column->addWidget(stack_, 1);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    column->addWidget(rule);
    auto* row = new QHBoxLayout();
    buttonRow_ = row;
    // Made first, so that the keyboard meets the row from left to right as the eye does; shown
    // once the sheet offers it.
    exchange_ = new QPushButton(this);
    // Opening a window beside the sheet is no step of the sheet: Return stays with its own.
    exchange_->setAutoDefault(false);
    exchange_->hide();
    row->addWidget(exchange_);
    // The sheet's own buttons follow it.
    rowButtons_ = row->count();
    row->addStretch(1);
    column->addLayout(row);
    const auto add = [this, row](int textId, SheetCommand command) {
        QPushButton* b = addButton(textId, command);
        row->addWidget(b);
        return b;
    };
    if (style_ == Style::wizard) {
        back_ = add(backText, SheetCommand::back);
        next_ = add(nextText, SheetCommand::next);
        finish_ = add(finishText, SheetCommand::finish);
        finish_->hide();
        row->addSpacing(8);
    } else {
        ok_ = add(okText, SheetCommand::ok);
        ok_->setDefault(true);
    }
    cancel_ = add(cancelText, SheetCommand::cancel);
    // Return is never the way out: the keyboard lands on Cancel by itself when the button
    // that had it goes grey, and Return there would end the program. Space still presses it.
    cancel_->setAutoDefault(false);
    help_ = new QPushButton(app::loadString(helpText), this);
    row->addWidget(help_);
    help_->hide();
    connect(help_, &QPushButton::clicked, this, [this] {
        if (active_)
            active_->help();
    });
    // Over the pages, which have room for any text; outside the layout, so the fixed size
    // stays as it is.
    busyText_ = new QLabel(this);
    busyText_->setAlignment(Qt::AlignCenter);
    busyText_->setWordWrap(true);
    busyText_->setAutoFillBackground(true);
    busyText_->hide();
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] { onHelpRequest(); });
}

ConfigSheet::~ConfigSheet() {
    // Pages go first, while the sheet they may still call is whole.
    active_ = nullptr;
    while (!pages_.empty())
        pages_.pop_back();
}

QPushButton* ConfigSheet::addRowButton(int textId) {
    auto* b = new QPushButton(app::loadString(textId), this);
    b->setAutoDefault(false);
    buttonRow_->insertWidget(rowButtons_++, b);
    return b;
}

QPushButton* ConfigSheet::addButton(int textId, SheetCommand command) {
    auto* b = new QPushButton(app::loadString(textId), this);
    connect(b, &QPushButton::clicked, this, [this, command] { userCommand(command); });
    return b;
}

void ConfigSheet::userCommand(SheetCommand command) {
    // A button pressed by its mnemonic acts only a moment later, when it lets go: a command
    // pressed meanwhile waits for it, so that it acts on what the keys before it chose.
    // Cancel waits for nothing.
    if (command == SheetCommand::cancel) {
        if (!running_ || !mayCancel())
            return;
    } else {
        for (QAbstractButton* pressed : findChildren<QAbstractButton*>()) {
            if (!pressed->isDown() || !pressed->isVisible())
                continue;
            connect(
                pressed, &QAbstractButton::released, this,
                [this, command] { userCommand(command); },
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
            return;
        }
    }
    this->command(command);
}

void ConfigSheet::offerExchange(engine::ExchangeRecord& record) {
    if (exchange_->isVisibleTo(this))
        return;
    exchange_->setText(app::loadString(ExchangeWindow::openText));
    exchange_->show();
    connect(exchange_, &QPushButton::clicked, this, [this, &record] {
        if (!exchangeWindow_) {
            exchangeWindow_ = new ExchangeWindow(record, this);
            exchangeWindow_->setAttribute(Qt::WA_DeleteOnClose);
        }
        exchangeWindow_->showBeside(*this);
    });
}

QPushButton* ConfigSheet::button(SheetCommand command) const {
    switch (command) {
    case SheetCommand::back:
        return back_;
    case SheetCommand::next:
        return next_;
    case SheetCommand::finish:
        return finish_;
    case SheetCommand::cancel:
        return cancel_;
    case SheetCommand::ok:
        return ok_;
    }
    return nullptr;
}

void ConfigSheet::AddPage(std::unique_ptr<ConfigPage> page) {
    if (!page)
        return;
    page->setSheet(this);
    stack_->addWidget(page.get());
    if (tabs_)
        tabs_->addTab(page->tabIcon(), page->templateTitle());
    pages_.push_back(std::move(page));
}

ConfigPage* ConfigSheet::GetPage(int index) const {
    if (index < 0 || index >= GetPageCount())
        return nullptr;
    return pages_[static_cast<size_t>(index)].get();
}

ConfigPage* ConfigSheet::GetFirstPage() {
    iteration_ = 0;
    return GetNextPage();
}

ConfigPage* ConfigSheet::GetNextPage() {
    if (iteration_ >= pages_.size())
        return nullptr;
    return pages_[iteration_++].get();
}

std::unique_ptr<ConfigPage> ConfigSheet::RemovePage(int index) {
    if (index < 0 || index >= GetPageCount())
        return nullptr;
    const auto at = pages_.begin() + index;
    std::unique_ptr<ConfigPage> page = std::move(*at);
    pages_.erase(at);
    if (active_ == page.get())
        active_ = nullptr;
    stack_->removeWidget(page.get());
    if (tabs_)
        tabs_->removeTab(index);
    page->setParent(nullptr);
    page->setSheet(nullptr);
    return page;
}

int ConfigSheet::indexOf(const ConfigPage* page) const {
    for (size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i].get() == page)
            return static_cast<int>(i);
    return -1;
}

bool ConfigSheet::isFirstPage(const ConfigPage* page) const {
    return page != nullptr && indexOf(page) == 0;
}

bool ConfigSheet::isLastPage(const ConfigPage* page) const {
    return page != nullptr && indexOf(page) == GetPageCount() - 1;
}

void ConfigSheet::setTitleSubject(app::TitleSubject subject) {
    titleSubject_ = std::move(subject);
    if (titleApplied_)
        applyTitle();
}

void ConfigSheet::applyTitle() {
    if (titleId_ == 0)
        return;
    titleApplied_ = true;
    setWindowTitle(app::titled(app::loadString(titleId_), titleSubject_));
}

void ConfigSheet::applyIcons() {
    if (const app::ResourceLibrary* resources = app::currentResources(); resources && iconId_)
        setWindowIcon(resources->windowIcon(iconId_));
}

void ConfigSheet::SetHelpButton(bool on) {
    help_->setVisible(on);
}

void ConfigSheet::BringToFront() {
    show();
    raise();
    activateWindow();
}

QRect ConfigSheet::shrinkAway() {
    const QRect was(pos(), size());
    setFixedSize(1, 1);
    return was;
}

void ConfigSheet::restoreTo(const QRect& geometry) {
    if (geometry.isEmpty())
        return;
    setFixedSize(geometry.size());
    move(geometry.topLeft());
}

int ConfigSheet::run(QWidget* owner) {
    if (!prepare(owner))
        return 0;
    return exec();
}

bool ConfigSheet::prepare(QWidget* owner) {
    if (pages_.empty())
        return false;
    if (owner != nullptr && owner != parentWidget())
        setParent(owner, windowFlags());
    QSize pageSize;
    for (const auto& page : pages_)
        pageSize = pageSize.expandedTo(page->templateSize());
    stack_->setMinimumSize(pageSize);
    applyTitle();
    applyIcons();
    adjustSize();
    centreOnOwner();
    running_ = true;
    setActive(0);
    return true;
}

void ConfigSheet::centreOnOwner() {
    QRect area;
    if (QWidget* owner = parentWidget(); owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        area = s->availableGeometry();
    QRect frame = frameGeometry();
    frame.moveCenter(area.center());
    move(frame.topLeft());
}

void ConfigSheet::placeOnFirstActivation() {
    setFixedSize(size());
    setSizeGripEnabled(false);
    if (placement_.Left == -1 && placement_.Top == -1)
        centreOnOwner();
    else
        move(
            placeOnScreens(QRect(QPoint(placement_.Left, placement_.Top), frameGeometry().size())));
    placed_ = true;
}

void ConfigSheet::onPageActivating(ConfigPage* page) {
    if (!placed_)
        placeOnFirstActivation();
    if (style_ != Style::wizard)
        return;
    int word = WizardButtons::back | WizardButtons::next;
    if (isFirstPage(page))
        word &= ~WizardButtons::back;
    if (isLastPage(page))
        word |= WizardButtons::finish;
    setButtonWord(word);
}

void ConfigSheet::activatePage(int index) {
    if (running_ && GetPage(index))
        setActive(index);
}

void ConfigSheet::stepTabs(int step) {
    const int count = tabs_->count();
    if (count < 2)
        return;
    // Round the ends, past tabs that cannot be chosen, as a tab widget does.
    for (int i = 1; i < count; ++i) {
        const int to = ((tabs_->currentIndex() + step * i) % count + count) % count;
        if (tabs_->isTabEnabled(to) && tabs_->isTabVisible(to)) {
            tabs_->setCurrentIndex(to);
            return;
        }
    }
}

void ConfigSheet::setActive(int index) {
    ConfigPage* page = GetPage(index);
    if (!page)
        return;
    if (!page->hasWindow()) {
        page->createWindow();
        pageWindowCreated(*page);
        if (isBusy())
            updateCursor();
    }
    stack_->setCurrentWidget(page);
    if (tabs_) {
        const QSignalBlocker quiet(tabs_);
        tabs_->setCurrentIndex(index);
    }
    active_ = page;
    const QPointer<ConfigPage> guard(page);
    page->activate();
    if (!guard || guard != active_)
        return;
    // The keyboard starts on the page's first control, as the layout orders them.
    // A page without controls leaves it to the button that Return presses. The page itself
    // holds the focus only when the stack handed it over from the page before.
    if (QWidget* focus = QApplication::focusWidget();
        !focus || focus == page || !page->isAncestorOf(focus)) {
        focusDefaultButton_ = true;
        for (QWidget* w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
            if (!page->isAncestorOf(w))
                continue;
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) {
                w->setFocus(Qt::TabFocusReason);
                focusDefaultButton_ = false;
                break;
            }
        }
    }
}

void ConfigSheet::post(SheetCommand command) {
    QMetaObject::invokeMethod(
        this, [this, command] { this->command(command); }, Qt::QueuedConnection);
}

void ConfigSheet::postFrom(const ConfigPage* from, SheetCommand command) {
    QMetaObject::invokeMethod(
        this,
        [this, from = QPointer<const ConfigPage>(from), command] {
            if (from && from == active_)
                this->command(command);
        },
        Qt::QueuedConnection);
}

void ConfigSheet::command(SheetCommand command) {
    // A command that arrives after the sheet has ended has nothing left to do.
    if (!running_)
        return;
    switch (command) {
    case SheetCommand::back: {
        forward_ = false;
        const int from = indexOf(active_);
        if (onWizardBack())
            moveBy(from, -1);
        break;
    }
    case SheetCommand::next: {
        forward_ = true;
        const int from = indexOf(active_);
        if (onWizardNext())
            moveBy(from, +1);
        break;
    }
    case SheetCommand::finish:
    case SheetCommand::ok:
        if (command == SheetCommand::finish ? onWizardFinish() : beforeOk()) {
            confirmPages();
            running_ = false;
            if (endsWhenConfirmed())
                done(1);
        }
        break;
    case SheetCommand::cancel:
        running_ = false;
        done(0);
        break;
    }
}

void ConfigSheet::moveBy(int from, int step) {
    // The hooks may have changed the list: the neighbour counts as it is now, and a page that
    // was taken out leaves its place to the page after it.
    if (from < 0)
        return;
    const int at = active_ ? indexOf(active_) : from;
    const int to = at + step;
    if (to >= 0 && to < GetPageCount())
        setActive(to);
}

void ConfigSheet::confirmPages() {
    for (const auto& page : pages_)
        if (page->hasWindow())
            page->confirm();
}

void ConfigSheet::reject() {
    userCommand(SheetCommand::cancel);
}

void ConfigSheet::onHelpRequest() {
    if (active_)
        active_->help();
}

void ConfigSheet::setButtonWord(int word) {
    buttonWord_ = word;
    QMetaObject::invokeMethod(
        this, [this, word] { applyButtonWord(word); }, Qt::QueuedConnection);
}

void ConfigSheet::addButtons(int flags) {
    const int word = buttonWord_.fetch_or(flags) | flags;
    QMetaObject::invokeMethod(
        this, [this, word] { applyButtonWord(word); }, Qt::QueuedConnection);
}

void ConfigSheet::removeButtons(int flags) {
    const int word = buttonWord_.fetch_and(~flags) & ~flags;
    QMetaObject::invokeMethod(
        this, [this, word] { applyButtonWord(word); }, Qt::QueuedConnection);
}

void ConfigSheet::applyButtonWord(int word) {
    if (style_ != Style::wizard)
        return;
    const bool finishShown = (word & (WizardButtons::finish | WizardButtons::disabledFinish)) != 0;
    QPushButton* preferred = finishShown ? finish_ : next_;
    QPushButton* other = finishShown ? next_ : finish_;
    // The keyboard on the button that gives way moves to the one taking its place.
    const bool moveFocus = other->hasFocus() || std::exchange(focusDefaultButton_, false);
    back_->setEnabled((word & WizardButtons::back) != 0);
    next_->setEnabled((word & WizardButtons::next) != 0);
    finish_->setEnabled((word & WizardButtons::finish) != 0);
    // Hidden first: for a moment both shown would widen the fixed-size window for good.
    other->setVisible(false);
    preferred->setVisible(true);
    other->setDefault(false);
    preferred->setDefault(true);
    if (moveFocus && preferred->isEnabled())
        preferred->setFocus();
}

void ConfigSheet::setBusyText(const QString& text) {
    busyText_->setText(text);
    busyText_->setGeometry(stack_->geometry());
    busyText_->raise();
    busyText_->setVisible(!text.isEmpty());
}

void ConfigSheet::setBusy(bool busy) {
    busy_ = busy;
    QMetaObject::invokeMethod(
        this, [this] { updateCursor(); }, Qt::QueuedConnection);
}

void ConfigSheet::updateCursor() {
    reportBusyChanged(*this);
    if (isBusy()) {
        setCursor(Qt::WaitCursor);
        // Controls with a cursor of their own (an edit's I-beam) would show through.
        for (QWidget* w : findChildren<QWidget*>()) {
            if (!w->testAttribute(Qt::WA_SetCursor))
                continue;
            const bool known = std::any_of(ownCursors_.begin(), ownCursors_.end(),
                                           [w](const auto& entry) { return entry.first == w; });
            if (known)
                continue;
            ownCursors_.emplace_back(w, w->cursor());
            w->setCursor(Qt::WaitCursor);
        }
        return;
    }
    unsetCursor();
    // A control that has set or dropped a cursor of its own meanwhile keeps what it has now.
    for (auto& [w, cursor] : ownCursors_)
        if (w && w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::WaitCursor)
            w->setCursor(cursor);
    ownCursors_.clear();
}

void ConfigSheet::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // The move that a pending show delivers is the sheet's own placement, not the user's.
    if (!placed_ || !isVisible() || event->pos() == event->oldPos())
        return;
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))
        return;
    placement_.Left = pos().x();
    placement_.Top = pos().y();
}

} // namespace wizard
