// The keyboard's way round a window: Tab from control to control until it comes back, and
// whether that way follows the layout and reaches every control.
#pragma once

#include <QApplication>
#include <QRadioButton>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Reading order: a row above comes first, and within a row the left one.
inline bool readsBefore(const QRect& a, const QRect& b) {
    if (a.bottom() < b.top())
        return true;
    if (b.bottom() < a.top())
        return false;
    return a.left() < b.left();
}

// The controls that hold the keyboard as `tab` is pressed until the first comes back; empty
// when it never does within `limit` presses.
inline std::vector<QWidget*> tabRound(const std::function<void()>& tab, int limit = 60) {
    tab();
    QWidget* const first = QApplication::focusWidget();
    if (!first)
        return {};
    std::vector<QWidget*> round{first};
    for (int i = 0; i < limit; ++i) {
        tab();
        if (QApplication::focusWidget() == first)
            return round;
        round.push_back(QApplication::focusWidget());
    }
    return {};
}

// What is wrong with the part of a round that lies on `page`: controls out of reading order
// and controls that take the keyboard but are never reached (a radio button is reached through
// its group's checked one).
inline std::vector<std::string> roundFaults(QWidget& page, const std::vector<QWidget*>& round) {
    std::vector<std::string> faults;
    // From where the keyboard comes onto the page, wherever the round began.
    std::vector<QWidget*> onPage;
    const size_t count = round.size();
    size_t entry = 0;
    for (size_t i = 0; i < count; ++i)
        if (page.isAncestorOf(round[i]) && !page.isAncestorOf(round[(i + count - 1) % count])) {
            entry = i;
            break;
        }
    for (size_t i = 0; i < count; ++i)
        if (QWidget* w = round[(entry + i) % count]; page.isAncestorOf(w))
            onPage.push_back(w);
    const auto at = [&](QWidget* w) {
        return QRect(w->mapTo(&page, QPoint(0, 0)), w->size());
    };
    for (size_t i = 1; i < onPage.size(); ++i)
        if (!readsBefore(at(onPage[i - 1]), at(onPage[i])))
            faults.push_back(onPage[i - 1]->objectName().toStdString() + " before " +
                             onPage[i]->objectName().toStdString());
    for (QWidget* w : page.findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(page.window()) && w->isEnabled() &&
            !qobject_cast<QRadioButton*>(w) &&
            std::find(onPage.begin(), onPage.end(), w) == onPage.end())
            faults.push_back(w->objectName().toStdString() + " is out of Tab's reach");
    return faults;
}

} // namespace testing_support
