/*
 * Shows a simulator's modules and ports and passes the user's commands back to it. The window
 * either attaches to a given socket or starts a simulator and connects once that reports its
 * socket ready; from there both ways run through the same connection. State lines create and
 * update the cards and port labels, transcript lines go to the cards they concern, and a card's
 * commands are sent over the connection. The end can be reported by the socket, the process or
 * both, so onEnded copes with repeated calls, and ended_ stays set from the first one on.
 */
#include "BenchWindow.h"

#include "ModuleCard.h"
#include "SimConnection.h"
#include "SimProcess.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace bench {

namespace {
constexpr int cardsPerRow = 2;
}

// Builds the widgets and connects the signals before anything is opened or started, so that no
// early report finds its handler missing.
BenchWindow::BenchWindow(const BenchOptions& options, const QString& language, QWidget* parent)
    : QWidget(parent), texts_(language), connection_(new SimConnection(this)),
      attached_(!options.attachTo.isEmpty()) {
    setWindowTitle(texts_(Text::title));
    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("header"));
    message_ = new QLabel(header_);
    message_->setObjectName(QStringLiteral("message"));
    message_->setWordWrap(true);
    QFont big = message_->font();
    big.setPointSizeF(big.pointSizeF() * 1.15);
    message_->setFont(big);
    auto* ports = new QGroupBox(texts_(Text::ports), header_);
    portLines_ = new QVBoxLayout(ports);
    auto* headerColumn = new QVBoxLayout(header_);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->addWidget(message_);
    headerColumn->addWidget(ports);

    cardGrid_ = new QGridLayout;
    auto* column = new QVBoxLayout(this);
    column->addWidget(header_);
    column->addLayout(cardGrid_, 1);

    connect(connection_, &SimConnection::stateLine, this, &BenchWindow::onStateLine);
    connect(connection_, &SimConnection::transcriptLine, this, &BenchWindow::onTranscriptLine);
    // onEnded puts up its own message first; if the subscription never came about, the reason
    // replaces it, since there is no last state to speak of.
    connect(connection_, &SimConnection::ended, this, [this](const QString& why) {
        const bool reached = connection_->wasSubscribed();
        onEnded({});
        if (!reached)
            say(texts_(Text::unreachable).arg(why));
    });
    connect(connection_, &SimConnection::subscribed, this, [this] {
        say(attached_ ? texts_(Text::attached).arg(socketPath_) : texts_(Text::running));
    });
    // Once the simulator has ended, a late refusal must not replace the message that says so.
    // Passing both values to one arg() call keeps a percent sign in the command from being taken
    // for a placeholder.
    connect(connection_, &SimConnection::commandFailed, this,
            [this](const QString& command, const QString& error) {
                if (!ended_)
                    say(texts_(Text::commandFailed).arg(command, error));
            });

    if (attached_) {
        // Set before the connection is opened, so that whatever the connection reports replaces
        // this text and not the other way round.
        say(texts_(Text::attaching).arg(options.attachTo));
        connectTo(options.attachTo);
        return;
    }
    say(texts_(Text::starting));
    process_ = std::make_unique<SimProcess>();
    connect(process_.get(), &SimProcess::ready, this,
            [this] { connectTo(process_->socketPath()); });
    connect(process_.get(), &SimProcess::finished, this, [this](int code, bool crashed) {
        onEnded(crashed ? texts_(Text::killed) : texts_(Text::exitStatus).arg(code));
    });
    connect(process_.get(), &SimProcess::failedToStart, this, [this](const QString& error) {
        onEnded({});
        say(texts_(Text::unreachable).arg(error));
    });
    process_->start(options.simProgram, options.simArgs);
}

// The members, process_ among them, are destroyed right after this body, while connection_ is a
// child object that the base class deletes later. Without the disconnect its signals could run
// handlers that use members already gone.
BenchWindow::~BenchWindow() {
    // The cards go before the connection; what the closing socket reports must not reach them.
    connection_->disconnect(this);
}

qint64 BenchWindow::simProcessId() const {
    return process_ ? process_->processId() : 0;
}

bool BenchWindow::isLive() const {
    return !ended_ && connection_->isOpen();
}

// Gives null until the module's first state line has arrived. It uses find because operator[]
// would insert a null card, which the loops over cards_ would then dereference.
ModuleCard* BenchWindow::card(int moduleIndex) const {
    auto it = cards_.find(moduleIndex);
    return it == cards_.end() ? nullptr : it->second;
}

QString BenchWindow::message() const {
    return message_->text();
}

// The path is stored before opening because the handler for subscribed shows it.
void BenchWindow::connectTo(const QString& socketPath) {
    socketPath_ = socketPath;
    connection_->open(socketPath);
}

void BenchWindow::say(const QString& text) {
    message_->setText(text);
}

void BenchWindow::onStateLine(const QString& line) {
    if (auto port = parsePortLine(line)) {
        // The cards list ports by name only, so a program opening or closing a known port changes
        // just the labels; a new port has to be added to every card's list.
        const bool known = ports_.count(port->index) != 0;
        ports_[port->index] = *port;
        showPorts();
        if (!known)
            for (auto& [index, c] : cards_)
                c->setPorts(portNames());
        return;
    }
    auto module = parseModuleLine(line);
    if (!module)
        return;
    // A reference into the map: for a new module the slot starts out null and is filled through c
    // below.
    ModuleCard*& c = cards_[module->index];
    if (!c) {
        c = new ModuleCard(texts_, this);
        c->setObjectName(QStringLiteral("module%1").arg(module->index));
        c->setPorts(portNames());
        // The new slot already counts, hence the minus one. Cards are placed in order of arrival,
        // not by module index: the third gives at = 2, which is row 1, column 0.
        const int at = int(cards_.size()) - 1;
        cardGrid_->addWidget(c, at / cardsPerRow, at % cardsPerRow);
        connect(c, &ModuleCard::command, this, [this](const QString& command) {
            connection_->send(command, [this](const QString& result) {
                // A refused change leaves the card showing what the simulator holds.
                if (result != QLatin1String("ok"))
                    for (auto& [index, card] : cards_)
                        card->showState(card->state());
            });
        });
        // A card first created after the end starts out disabled like the others.
        c->setLive(!ended_);
    }
    c->showState(*module);
}

// The names follow ascending port index, but their positions are not the indexes: ports 0 and 2
// end up at positions 0 and 1.
QStringList BenchWindow::portNames() const {
    QStringList names;
    for (const auto& [index, p] : ports_)
        names.push_back(p.name);
    return names;
}

void BenchWindow::showPorts() {
    for (const auto& [index, p] : ports_) {
        QLabel*& label = portLabels_[index];
        if (!label) {
            label = new QLabel(header_);
            label->setObjectName(QStringLiteral("port%1").arg(index));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            portLines_->addWidget(label);
        }
        QString text =
            texts_(Text::portLine)
                .arg(p.name, p.address, texts_(p.hostOpen ? Text::hostOpen : Text::hostClosed));
        // Only an RFC 2217 port carries the module's lines to the program.
        if (!p.address.startsWith(QLatin1String("rfc2217://")))
            text = texts_(Text::noModemLines).arg(text);
        label->setText(text);
    }
}

// A line can reach several cards or none; one whose author matches no existing card is dropped.
void BenchWindow::onTranscriptLine(const QString& line) {
    const QString author = transcriptAuthor(line);
    for (auto& [index, c] : cards_)
        if (c->concerns(author))
            c->addTranscriptLine(line);
}

// The detail is shown even on a second call: the socket closing first gives the plain message, and
// the process finishing with code 3 then refines it to "exit status 3". In the opposite order the
// later, empty call leaves the detailed message standing.
void BenchWindow::onEnded(const QString& detail) {
    if (!detail.isEmpty())
        say(texts_(Text::endedWithStatus).arg(detail));
    else if (!ended_)
        say(texts_(Text::ended));
    if (std::exchange(ended_, true))
        return;
    for (auto& [index, c] : cards_)
        c->setLive(false);
}

} // namespace bench
