// A Bluetooth device name: at most 31 characters, never starting with a space or a dash.
#pragma once

#include <QLineEdit>

namespace controls {

class NameEdit : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int maxLength = 31;

    explicit NameEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void enforceRules();
    bool fixing_ = false;
};

} // namespace controls
