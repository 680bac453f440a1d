/*
 * Puts a sheet's busy flag into its accessible state and announces changes of it. The state is
 * read from the sheet at each query, so no second copy has to be kept in step.
 */
#include "wizard/SheetAccessibility.h"

#include "controls/AccessibleFactory.h"
#include "wizard/ConfigSheet.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace wizard {
namespace {

class SheetAccessible final : public QAccessibleWidget {
public:
    explicit SheetAccessible(ConfigSheet* sheet) : QAccessibleWidget(sheet, QAccessible::Dialog) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = static_cast<const ConfigSheet*>(widget())->isBusy();
        return s;
    }
};

} // namespace

void useSheetAccessibility() {
    controls::installAccessibleFactory<ConfigSheet, SheetAccessible>();
}

void reportBusyChanged(ConfigSheet& sheet) {
    QAccessible::State changed;
    // The event carries which flags changed, not their new values: busy is set here even when the
    // sheet has just stopped being busy.
    changed.busy = true;
    QAccessibleStateChangeEvent event(&sheet, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace wizard
