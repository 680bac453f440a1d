// The window on what is said to the module: each text sent and each line the module sent back,
// with its time, as it happens, so that a technician can see why a module refused something.
// Modeless beside the wizard or the settings sheet that opened it.
#pragma once

#include "engine/ExchangeRecord.h"

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace wizard {

class ExchangeWindow final : public QDialog, private engine::ExchangeRecord::Follower {
    Q_OBJECT
public:
    static constexpr int titleId = 440;
    static constexpr int openText = 441;

    // Shows the lines the record holds, then each new one.
    ExchangeWindow(engine::ExchangeRecord& record, QWidget* owner);
    ~ExchangeWindow() override;

    QPlainTextEdit* list() const { return list_; }
    QPushButton* copyButton() const { return copy_; }
    // Every line as the list shows it, one a line: what Copy puts on the clipboard.
    QString text() const;
    // Shows the window beside `owner` on the side with more room, as far as the screen goes,
    // so that the sheet's tabs and pages stay in view; once shown, it stays where the user put
    // it.
    void showBeside(const QWidget& owner);

private:
    // On the engine's threads: only posts the line to the window.
    void onExchangeLine(const engine::ExchangeLine& line) override;
    void append(const engine::ExchangeLine& line);

    engine::ExchangeRecord& record_;
    QPlainTextEdit* list_ = nullptr;
    QPushButton* copy_ = nullptr;
    bool placed_ = false;
};

} // namespace wizard
