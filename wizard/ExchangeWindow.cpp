/*
 * Shows a record's exchange lines as timed text in a window that can stand beside its owner. The
 * constructor builds the widgets, then follows the record and appends the lines it already holds.
 * Later lines enter through the follower callback, which queues them to the window's thread, so
 * that append() touches the widgets there. The formatted text is kept only in the list widget, and
 * text() reads it back for the clipboard.
 */
#include "wizard/ExchangeWindow.h"

#include "app/Resources.h"

#include <QClipboard>
#include <QDateTime>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

namespace wizard {
namespace {
constexpr int listCaption = 442;
constexpr int copyText = 443;
constexpr int closeText = 444;
constexpr int sentText = 445;
constexpr int receivedText = 446;
constexpr int bareReturnText = 447;
constexpr int hintText = 448;

constexpr int maxLines = static_cast<int>(engine::ExchangeRecord::capacity);

// A caption such as "&Lines:" becomes "Lines:" here; the constructor then drops the colon for the
// accessible name.
QString withoutMnemonic(QString text) {
    return text.remove(QLatin1Char('&'));
}
} // namespace

ExchangeWindow::ExchangeWindow(engine::ExchangeRecord& record, QWidget* owner)
    : QDialog(owner), record_(record) {
    setModal(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(app::loadString(titleId));
    auto* column = new QVBoxLayout(this);
    auto* caption = new QLabel(app::loadString(listCaption), this);
    column->addWidget(caption);
    // A read-only text rather than a list: a screen reader reads it line by line with the
    // caret, and its label names it on the accessibility bus as well.
    list_ = new QPlainTextEdit(this);
    list_->setReadOnly(true);
    // Must follow setReadOnly(), which sets these flags itself; selection by keyboard is what
    // gives the read-only text a caret.
    list_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    list_->setLineWrapMode(QPlainTextEdit::NoWrap);
    list_->setTabChangesFocus(true);
    list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The window keeps no more than the record does: a long session cannot fill the memory.
    list_->setMaximumBlockCount(maxLines);
    caption->setBuddy(list_);
    list_->setAccessibleName(withoutMnemonic(caption->text()).remove(QLatin1Char(':')));
    column->addWidget(list_, 1);
    auto* hint = new QLabel(app::loadString(hintText), this);
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    copy_ = new QPushButton(app::loadString(copyText), this);
    auto* close = new QPushButton(app::loadString(closeText), this);
    row->addWidget(copy_);
    row->addWidget(close);
    column->addLayout(row);
    connect(copy_, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(text()); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // Wide enough for a command and its answer side by side with the time, as a terminal.
    const QFontMetrics metrics(list_->font());
    resize(metrics.horizontalAdvance(QLatin1Char('M')) * 72, metrics.height() * 30);
    // Comes last because append() needs list_. Lines queued meanwhile wait for the event loop, so
    // the held ones are listed first.
    for (const engine::ExchangeLine& line : record_.follow(*this))
        append(line);
}

ExchangeWindow::~ExchangeWindow() {
    // Lines posted before this returns are dropped with the window.
    record_.unfollow(*this);
}

void ExchangeWindow::onExchangeLine(const engine::ExchangeLine& line) {
    // The line is captured by value, since the reference may not outlive this call.
    QMetaObject::invokeMethod(
        this, [this, line] { append(line); }, Qt::QueuedConnection);
}

void ExchangeWindow::append(const engine::ExchangeLine& line) {
    const QString sent = app::loadString(sentText);
    const QString received = app::loadString(receivedText);
    // Pads the shorter word: with words of 4 and 8 characters, the first gets 4 spaces and the
    // texts line up in the fixed font.
    const qsizetype width = std::max(sent.size(), received.size());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(line.time.time_since_epoch()).count();
    const QString shown = line.text.empty() && line.direction == engine::ExchangeDirection::sent
                              ? app::loadString(bareReturnText)
                              : QString::fromStdString(line.text);
    // One arg() call with three strings fills all places in a single pass, so a "%1" inside the
    // exchanged text stays as it is.
    const QString entry =
        QStringLiteral("%1  %2  %3")
            .arg(QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss.zzz")),
                 (line.direction == engine::ExchangeDirection::sent ? sent : received)
                     .leftJustified(width),
                 shown);
    // The newest line stays in view unless the user has scrolled back to read.
    QScrollBar* bar = list_->verticalScrollBar();
    // Read before appending, which can raise the maximum: at 40 of 40 the view follows to 41, at
    // 12 of 40 it returns to 12.
    const bool atEnd = bar->value() == bar->maximum();
    const int scrolledTo = bar->value();
    list_->appendPlainText(entry);
    bar->setValue(atEnd ? bar->maximum() : scrolledTo);
}

void ExchangeWindow::showBeside(const QWidget& owner) {
    if (!placed_) {
        placed_ = true;
        const QRect beside = owner.frameGeometry();
        const QScreen* screen = owner.screen() ? owner.screen() : QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            const QRect area = screen->availableGeometry();
            const int w = frameGeometry().width();
            const int h = frameGeometry().height();
            // QRect::right() is the last pixel inside. On an area 0 to 1919, a sheet from 300 to
            // 899 leaves 1020 against 300, so a 700 wide window goes right, at 900; one 1100 wide
            // is pulled back to 820 and overlaps the sheet.
            const bool right = area.right() - beside.right() >= beside.left() - area.left();
            const int x = right ? std::min(beside.right() + 1, area.right() + 1 - w)
                                : std::max(beside.left() - w, area.left());
            // The inner max keeps the upper bound from falling below the lower, which std::clamp
            // requires; a window taller than the area starts at its top.
            const int y =
                std::clamp(beside.top(), area.top(), std::max(area.top(), area.bottom() + 1 - h));
            // On the right side, a window wider than the area would otherwise start left of it.
            move(std::max(x, area.left()), y);
        }
    }
    show();
    raise();
    activateWindow();
}

QString ExchangeWindow::text() const {
    const QString shown = list_->toPlainText();
    // Ends the last line too, while an empty list stays an empty string.
    return shown.isEmpty() ? shown : shown + QLatin1Char('\n');
}

} // namespace wizard
