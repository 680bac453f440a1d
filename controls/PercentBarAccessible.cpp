/*
 * Presents a PercentBar to assistive technology as a progress bar with a read-only value between 0
 * and 100. Qt asks the interface object for text and value, which it reads live from the widget,
 * so no second copy of the position can go stale. Changes are announced separately through
 * reportPositionChanged.
 */
#include "controls/PercentBarAccessible.h"

#include "controls/AccessibleFactory.h"
#include "controls/PercentBar.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace controls {
namespace {

class PercentBarAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PercentBarAccessible(PercentBar* bar)
        : QAccessibleWidget(bar, QAccessible::ProgressBar) {}

    // Callers reach the value methods only through this cast. The static_cast matters: the value
    // interface is a second base, so its address differs from that of the object's first base.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        // A sweeping bar without text only says that something goes on, not how far.
        if (t == QAccessible::Value)
            return bar()->showsText() ? bar()->text() : QString();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return bar()->position(); }
    // Requests from outside to set the value are ignored.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.1; }

private:
    const PercentBar* bar() const { return static_cast<const PercentBar*>(widget()); }
};

} // namespace

void usePercentBarAccessibility() {
    installAccessibleFactory<PercentBar, PercentBarAccessible>();
}

void reportPositionChanged(PercentBar& bar) {
    if (!QAccessible::isActive())
        return;
    QAccessibleValueChangeEvent event(&bar, bar.position());
    QAccessible::updateAccessibility(&event);
}

} // namespace controls
