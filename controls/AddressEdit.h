// A masked field for a 48-bit Bluetooth address: twelve hex digits in six colon-separated
// pairs; only digit positions change, the colons stay where they are.
#pragma once

#include <QLineEdit>

namespace controls {

class AddressEdit : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int length = 17;
    static inline const QString emptyMask = QStringLiteral("__:__:__:__:__:__");

    explicit AddressEdit(QWidget* parent = nullptr);

    void Clear();
    // Twelve hex digits (either case) fill the mask; anything else clears it.
    void SetDigits(const QString& digits);
    // The twelve digits when no placeholder is left, else an empty text.
    QString GetDigits() const;

    int caret() const { return caret_; }
    void setCaret(int position);

    static int stepForward(int position);
    static int stepBack(int position);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void insertDigit(QChar digit);
    void deleteDigit();
    void show();
    void takeCaretFromClick();

    QString mask_ = emptyMask;
    int caret_ = 0;
};

} // namespace controls
