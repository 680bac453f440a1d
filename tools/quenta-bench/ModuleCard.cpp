/*
 * Shows one module's state and turns the user's clicks into command strings for the simulator.
 * State flows in through showState and setPorts, which may come in either order because the card
 * keeps both the last state and the port names and matches them again each time. Commands flow out
 * through the command signal, built from that stored state. A click changes the control at once,
 * but state_ changes only in showState, so calling it again with the stored state undoes a change
 * that was refused.
 */
#include "ModuleCard.h"

#include "controls/LedIndicator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include <algorithm>

namespace bench {

namespace {
// The transcript keeps this many lines and drops the oldest beyond that; visibleLines only sets
// its minimum height.
constexpr int transcriptLines = 100;
constexpr int visibleLines = 8;
constexpr int lampSize = 18;
// Calm colours that still tell on from off on a projector.
const QColor lampOnColour(46, 160, 67);
const QColor lampOffColour(205, 208, 212);
} // namespace

// Builds the controls without any module data; the title, values and lamps get their content from
// the first showState.
ModuleCard::ModuleCard(const Texts& texts, QWidget* parent) : QGroupBox(parent), texts_(texts) {
    // The facts sit apart, so no caption of theirs seems to name a control of the card.
    auto* facts = new QWidget(this);
    auto* grid = new QGridLayout(facts);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    type_ = new QLabel(facts);
    address_ = new QLabel(facts);
    mode_ = new QLabel(facts);
    // The state changes while the card is shown, and the window does not grow with it: room
    // for the longest from the start, so that no state is ever cut off.
    int widest = 0;
    for (const QString& name : texts_.modeNames())
        widest = std::max(widest, mode_->fontMetrics().horizontalAdvance(name));
    mode_->setMinimumWidth(widest);
    // Captions of values, not of controls: no buddy, no mnemonic.
    int row = 0;
    for (auto [caption, value] : {std::pair{Text::type, type_}, std::pair{Text::address, address_},
                                  std::pair{Text::mode, mode_}}) {
        grid->addWidget(new QLabel(texts_(caption), facts), row, 0);
        grid->addWidget(value, row++, 1);
    }

    power_ = new QCheckBox(texts_(Text::power), this);
    power_->setObjectName(QStringLiteral("power"));
    // The clicked signal, like activated on the port list below, comes from the user's action and
    // not from setChecked or setCurrentIndex. Showing a new state therefore sends no command back
    // to the simulator.
    connect(power_, &QCheckBox::clicked, this, &ModuleCard::onPowerClicked);

    port_ = new QComboBox(this);
    port_->setObjectName(QStringLiteral("port"));
    port_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* portLabel = new QLabel(texts_(Text::port), this);
    portLabel->setBuddy(port_);
    connect(port_, &QComboBox::activated, this, &ModuleCard::onPortChosen);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(portLabel);
    portRow->addWidget(port_);
    portRow->addStretch();

    auto* lamps = new QWidget(this);
    auto* lampRow = new QHBoxLayout(lamps);
    lampRow->setContentsMargins(0, 0, 0, 0);
    dsr_ = addLamp(Text::dsr, "dsr", lamps);
    dcd_ = addLamp(Text::dcd, "dcd", lamps);
    link_ = addLamp(Text::link, "link", lamps);
    lampRow->addStretch();

    transcript_ = new QPlainTextEdit(this);
    transcript_->setObjectName(QStringLiteral("transcript"));
    transcript_->setReadOnly(true);
    transcript_->setMaximumBlockCount(transcriptLines);
    // Tab moves on to the next control; otherwise a keyboard user would be caught in the text
    // field.
    transcript_->setTabChangesFocus(true);
    transcript_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    transcript_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(transcript_->font());
    // Room for 56 characters of the fixed-width font and eight lines, measured after the font is
    // set because the size depends on it.
    transcript_->setMinimumSize(metrics.horizontalAdvance(QLatin1Char('x')) * 56,
                                metrics.lineSpacing() * visibleLines);
    auto* transcriptLabel = new QLabel(texts_(Text::transcript), this);
    transcriptLabel->setBuddy(transcript_);

    auto* column = new QVBoxLayout(this);
    column->addWidget(facts);
    column->addWidget(power_, 0, Qt::AlignLeft); // a click beside its words is no click on it
    column->addLayout(portRow);
    column->addWidget(lamps);
    column->addWidget(transcriptLabel);
    column->addWidget(transcript_, 1);
}

// The row must already have a QHBoxLayout, since the lamp is added to it and the cast below relies
// on that type. Lamps appear in the order of the calls, and the stretch added after the last one
// keeps them to the left.
ModuleCard::Lamp ModuleCard::addLamp(Text caption, const char* objectName, QWidget* row) {
    Lamp lamp{new controls::LedIndicator(row), new QLabel(texts_(caption), row)};
    lamp.led->setFixedSize(lampSize, lampSize);
    lamp.led->SetOnColour(lampOnColour);
    lamp.led->SetOffColour(lampOffColour);
    lamp.led->SetState(false);
    lamp.led->setObjectName(QLatin1String(objectName));
    row->layout()->addWidget(lamp.led);
    row->layout()->addWidget(lamp.caption);
    static_cast<QHBoxLayout*>(row->layout())->addSpacing(lampSize);
    return lamp;
}

// Lit and blinking are passed separately: a pending link is shown with on false and blinking true,
// an established one the other way round.
void ModuleCard::showLamp(Lamp& lamp, const QString& name, bool on, bool blinking) {
    lamp.led->SetState(on);
    lamp.led->Blink(blinking);
    // Assistive technology hears the state the colour shows.
    lamp.led->setAccessibleName(name);
    lamp.led->setAccessibleDescription(name);
    lamp.led->setToolTip(name);
}

void ModuleCard::showState(const ModuleState& state) {
    // Stored first because setPorts below reads state_.port to choose the selected row.
    state_ = state;
    setTitle(texts_(Text::moduleTitle).arg(state.index).arg(state.name));
    type_->setText(state.type);
    address_->setText(state.address);
    mode_->setText(texts_.modeName(state.mode));
    {
        const QSignalBlocker quiet(power_);
        power_->setChecked(state.power);
    }
    // The names stay the same here; the call is made to move the selection to the port in the new
    // state.
    setPorts(ports_);

    // Puts the lamp's caption into the on or off wording, so a set DSR reads "DSR on" and a
    // cleared one "DSR off".
    const auto lampName = [&](Text caption, bool on) {
        return texts_(on ? Text::lampOn : Text::lampOff).arg(texts_(caption));
    };
    showLamp(dsr_, lampName(Text::dsr, state.dsr), state.dsr);
    showLamp(dcd_, lampName(Text::dcd, state.dcd), state.dcd);
    const QString link = state.link == LinkState::up ? texts_(Text::linkUp).arg(state.peer)
                         : state.link == LinkState::pending
                             ? texts_(Text::linkPending).arg(state.peer)
                             : texts_(Text::linkNone);
    showLamp(link_, link, state.link == LinkState::up, state.link == LinkState::pending);
}

// Rebuilds the list with one row more than there are ports, the last meaning no port. With two
// ports the rows are 0 and 1, and row 2 stands for unplugged.
void ModuleCard::setPorts(const QStringList& names) {
    ports_ = names;
    const QSignalBlocker quiet(port_);
    port_->clear();
    port_->addItems(ports_);
    port_->addItem(texts_(Text::notPlugged));
    // A port that is not in the list, "none" included, gives -1 and selects the last row. If its
    // name arrives later, the next call finds it and corrects the selection.
    const qsizetype at = ports_.indexOf(state_.port);
    port_->setCurrentIndex(at >= 0 ? int(at) : int(ports_.size()));
}

void ModuleCard::addTranscriptLine(const QString& line) {
    transcript_->appendPlainText(line);
}

// Turns off only the controls that send commands; the values and the transcript stay readable as
// the last known state.
void ModuleCard::setLive(bool live) {
    power_->setEnabled(live);
    port_->setEnabled(live);
    if (!live)
        link_.led->Blink(false); // a link being set up by a simulator that is gone never comes
}

// A line belongs to the card if its author is the module or the port it is plugged into. Without
// the test for "none", an author of that name would match every unplugged module.
bool ModuleCard::concerns(const QString& author) const {
    return author == state_.name || (state_.port != QLatin1String("none") && author == state_.port);
}

// The argument is the box's state after the click, so ticking it for module 1 sends "power on 1".
void ModuleCard::onPowerClicked(bool on) {
    emit command(QStringLiteral("power %1 %2")
                     .arg(on ? QStringLiteral("on") : QStringLiteral("off"))
                     .arg(state_.index));
}

// A port row sends that port's name with the module index, such as "attach P 1" for a port named
// P. The last row has to name the port being released, "attach P none", so a module that is
// already unplugged sends nothing.
void ModuleCard::onPortChosen(int index) {
    if (index >= 0 && index < ports_.size())
        emit command(QStringLiteral("attach %1 %2").arg(ports_[index]).arg(state_.index));
    else if (state_.port != QLatin1String("none"))
        emit command(QStringLiteral("attach %1 none").arg(state_.port));
}

} // namespace bench
