// Gives every widget of one class its own accessible interface, installed once per process.
#pragma once

#include <QAccessible>

namespace controls {

template <class Widget, class Interface> void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (auto* widget = qobject_cast<Widget*>(object))
                return new Interface(widget);
            return nullptr;
        });
        return true;
    }();
    (void)installed;
}

} // namespace controls
