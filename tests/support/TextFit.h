// Whether the texts of a page or dialog fit their controls: every label, button, radio button,
// check box and filled list against its geometry, mnemonics present and unique, labels tied to the
// control they name, and assistive technology hearing the visible texts.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

// The title band's text margin (the pages give control 1030 a margin of 30 pixels).
inline constexpr int titleMargin = 30;
inline const QString titleName = QStringLiteral("c1030");

inline QString plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

inline QChar mnemonic(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
}

inline QString accessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// Screen readers find a control by the label that the accessibility relations give it.
inline bool labelledBy(QWidget* control, QWidget* label) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    if (!a)
        return false;
    for (const auto& [other, relation] : a->relations(QAccessible::Label))
        if (other && other->object() == label)
            return true;
    return false;
}

// The control that a caption such as "Baud rate:" names: the nearest one that takes the focus,
// beside it on the same row or else right below it.
inline QWidget* namedControl(QLabel& label) {
    const QRect at = label.geometry();
    QWidget* beside = nullptr;
    QWidget* below = nullptr;
    for (QObject* o : label.parent()->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w == &label || w->focusPolicy() == Qt::NoFocus || w->isWindow())
            continue;
        const QRect g = w->geometry();
        if (g.left() >= at.center().x() && g.top() <= at.center().y() &&
            g.bottom() >= at.center().y()) {
            if (!beside || g.left() < beside->geometry().left())
                beside = w;
        } else if (g.top() >= at.top() + at.height() / 2 && g.top() <= at.bottom() + 12 &&
                   g.left() < at.right() && g.right() > at.left()) {
            if (!below || g.top() < below->geometry().top())
                below = w;
        }
    }
    return beside ? beside : below;
}

// What does not fit, one line each, for the visible controls under `root`. `taken` holds the
// mnemonics of the buttons around it that `root` does not contain (a sheet's own buttons).
inline std::vector<std::string> textFaults(QWidget& root, std::set<QChar> taken = {}) {
    std::vector<std::string> faults;
    const auto cutOff = [](QSize needs, QSize has) {
        return QStringLiteral("cut off, needs %1 x %2, has %3 x %4")
            .arg(needs.width())
            .arg(needs.height())
            .arg(has.width())
            .arg(has.height())
            .toStdString();
    };
    const auto fault = [&](QWidget* w, const QString& text, const std::string& what) {
        faults.push_back(w->objectName().toStdString() + " \"" + text.toStdString() +
                         "\": " + what);
    };
    const auto takeMnemonic = [&](QWidget* w, const QString& text) {
        const QChar key = mnemonic(text);
        if (key.isNull())
            fault(w, text, "no mnemonic");
        else if (!taken.insert(key).second)
            fault(w, text, "mnemonic used twice");
    };
    for (QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&root))
            continue;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            const QString text = b->text();
            if (b->sizeHint().width() > b->width() || b->sizeHint().height() > b->height())
                fault(w, text, cutOff(b->sizeHint(), b->size()));
            takeMnemonic(w, text);
            if (accessibleName(w) != plain(text))
                fault(w, text, "heard by another name");
        } else if (auto* list = qobject_cast<QComboBox*>(w); list && list->count() > 0) {
            // The closed list shows its longest entry in full.
            if (list->sizeHint().width() > list->width()) {
                QString longest;
                for (int i = 0; i < list->count(); ++i)
                    if (list->fontMetrics().horizontalAdvance(list->itemText(i)) >
                        list->fontMetrics().horizontalAdvance(longest))
                        longest = list->itemText(i);
                fault(w, longest, cutOff(list->sizeHint(), list->size()));
            }
        } else if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const QString text = label->text();
            const int room = label->width() - (label->objectName() == titleName ? titleMargin : 0);
            QSize needs = label->sizeHint();
            bool fits = needs.width() <= room;
            if (label->wordWrap()) {
                // A word longer than the line sticks out even when the height suffices.
                const QRect words = label->fontMetrics().boundingRect(
                    QRect(0, 0, room, 10000), Qt::TextWordWrap | int(label->alignment()),
                    plain(text));
                needs = QSize(words.width(), label->heightForWidth(room));
                fits = words.width() <= room && needs.height() <= label->height();
            }
            if (!fits)
                fault(w, text, cutOff(needs, QSize(room, label->height())));
            if (label->buddy()) {
                // A label that only names a display (a lamp) has no field to take the keys to.
                if (label->buddy()->focusPolicy() != Qt::NoFocus)
                    takeMnemonic(w, text);
                if (!labelledBy(label->buddy(), label))
                    fault(label->buddy(), text, "not labelled by its label");
            }
            if (text.endsWith(QLatin1Char(':'))) {
                QWidget* named = namedControl(*label);
                if (named && label->buddy() != named)
                    fault(w, text,
                          "names " + named->objectName().toStdString() + " but is not its buddy");
            }
        }
    }
    return faults;
}

// Controls of a page that cover each other or stick out of their place, one line each: the
// controls side by side in the page or in a plain widget of it (the layout's own), where only
// a group box may enclose others.
inline std::vector<std::string> overlapFaults(QWidget& page) {
    std::vector<std::string> faults;
    std::vector<QWidget*> holders{&page};
    for (QWidget* w : page.findChildren<QWidget*>())
        if (w->metaObject() == &QWidget::staticMetaObject)
            holders.push_back(w);
    const auto name = [](QWidget* w) {
        return w->objectName().toStdString();
    };
    for (QWidget* holder : holders) {
        std::vector<QWidget*> shown;
        for (QWidget* w : holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisibleTo(&page) && !w->isWindow())
                shown.push_back(w);
        for (size_t i = 0; i < shown.size(); ++i) {
            const QRect a = shown[i]->geometry();
            if (!holder->rect().contains(a))
                faults.push_back(name(shown[i]) + " sticks out of " + name(holder));
            for (size_t j = i + 1; j < shown.size(); ++j) {
                const QRect b = shown[j]->geometry();
                if (!a.intersects(b))
                    continue;
                const bool enclosed = (qobject_cast<QGroupBox*>(shown[i]) && a.contains(b)) ||
                                      (qobject_cast<QGroupBox*>(shown[j]) && b.contains(a));
                if (!enclosed)
                    faults.push_back(name(shown[i]) + " and " + name(shown[j]) + " overlap");
            }
        }
    }
    return faults;
}

} // namespace testing_support
