// A four-digit PIN field that tells its owner when it becomes complete or incomplete.
#pragma once

#include <QLineEdit>

namespace controls {

class PinEdit : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int pinLength = 4;

    explicit PinEdit(QWidget* parent = nullptr);

    bool isComplete() const { return complete_; }

signals:
    // Queued after the change that caused it; controlId is this field's id ("c1037" → 1037).
    void completenessChanged(bool complete, int controlId);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void afterChange();
    bool complete_ = false;
    bool fixing_ = false;
};

} // namespace controls
