/*
 * Converts between numeric control ids and object names, and swaps a placeholder widget for a
 * replacement that takes over its name, geometry, layout slot and tab position.
 */
#include "controls/ControlId.h"

#include <QLayout>

namespace controls {

QString controlName(int id) {
    return QStringLiteral("c%1").arg(id);
}

int controlId(const QObject* control) {
    if (!control)
        return -1;
    const QString name = control->objectName();
    if (name.size() < 2 || name[0] != QLatin1Char('c'))
        return -1;
    bool ok = false;
    const int id = name.mid(1).toInt(&ok);
    // Negative numbers are refused so that -1 can only mean "no id": "c12" gives 12, "c-5" and
    // "combo" give -1.
    return ok && id >= 0 ? id : -1;
}

void replaceControl(QWidget* placeholder, QWidget* replacement) {
    QWidget* parent = placeholder->parentWidget();
    replacement->setParent(parent);
    replacement->setObjectName(placeholder->objectName());
    replacement->setGeometry(placeholder->geometry());
    replacement->setSizePolicy(placeholder->sizePolicy());
    replacement->setMinimumSize(placeholder->minimumSize());
    replacement->setMaximumSize(placeholder->maximumSize());
    replacement->setEnabled(placeholder->isEnabled());
    replacement->setToolTip(placeholder->toolTip());
    if (parent && parent->layout()) {
        // replaceWidget searches nested layouts too.
        delete parent->layout()->replaceWidget(placeholder, replacement,
                                               Qt::FindChildrenRecursively);
    }
    // Puts the replacement right behind the placeholder, whose tab position it inherits on
    // deletion.
    QWidget::setTabOrder(placeholder, replacement);
    // isVisible() would be false for any child of a window not yet shown; isHidden() is not.
    replacement->setVisible(!placeholder->isHidden());
    delete placeholder;
}

} // namespace controls
