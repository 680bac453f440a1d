// Layout controls are named "c<id>" after their numeric control id; these helpers find them
// and put one of our controls in the place of a layout's plain placeholder.
#pragma once

#include <QString>
#include <QWidget>

namespace controls {

QString controlName(int id);
// The id of a control named "c<id>", or -1.
int controlId(const QObject* control);

template <class T = QWidget> T* findControl(const QWidget* window, int id) {
    return window->findChild<T*>(controlName(id));
}

// Moves the placeholder's place, size, visibility, enabled state and tool tip over to
// `replacement` (which must not have a parent yet), takes its slot in a layout, and deletes it.
void replaceControl(QWidget* placeholder, QWidget* replacement);

// The control with this id as a T: itself when it already is one, else a new T in the
// placeholder's place. Null when the window has no such control.
template <class T> T* attachControl(QWidget* window, int id) {
    QWidget* found = findControl(window, id);
    if (!found)
        return nullptr;
    if (auto* already = qobject_cast<T*>(found))
        return already;
    auto* control = new T();
    if constexpr (requires { T::takeOver(*found, *control); })
        T::takeOver(*found, *control);
    replaceControl(found, control);
    return control;
}

} // namespace controls
