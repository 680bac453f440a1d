/*
 * Turns a layout of the current resource library into a live widget tree. loadLayout fetches the
 * layout's bytes by id, installs the caption translator and the list box naming, then hands the
 * bytes to one shared loader. While that loader parses, QUiLoader calls back into createWidget for
 * the widgets it meets, and there the program's own controls are made in place of Qt's. With no
 * current resources or no bytes for the id, the result is null, so callers must check it.
 */
#include "app/LayoutLoader.h"

#include "app/LayoutTexts.h"
#include "app/Resources.h"
#include "controls/AddressEdit.h"
#include "controls/ColourLabel.h"
#include "controls/ComboBoxAccessible.h"
#include "controls/LedIndicator.h"
#include "controls/NameEdit.h"
#include "controls/PercentBar.h"
#include "controls/PinEdit.h"
#include "controls/SelfAdvancingBars.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPointer>
#include <functional>
#include <map>

namespace app {

QWidget* LayoutLoader::createWidget(const QString& className, QWidget* parent,
                                    const QString& name) {
    using Make = std::function<QWidget*(QWidget*)>;
    // Built on the first call and kept. The keys must match the class names written in the layouts
    // exactly, case included; a new control needs an entry here.
    static const std::map<QString, Make> ours = {
        {"ColourLabel",
         [](QWidget* p) {
             return new controls::ColourLabel(p);
         }},
        {"LedIndicator",
         [](QWidget* p) {
             return new controls::LedIndicator(p);
         }},
        {"PercentBar",
         [](QWidget* p) {
             return new controls::PercentBar(p);
         }},
        {"PercentBarTo90",
         [](QWidget* p) {
             return new controls::PercentBarTo90(p);
         }},
        {"PercentBarSweep",
         [](QWidget* p) {
             return new controls::PercentBarSweep(p);
         }},
        {"PercentBarSweepSlow",
         [](QWidget* p) {
             return new controls::PercentBarSweepSlow(p);
         }},
        {"AddressEdit",
         [](QWidget* p) {
             return new controls::AddressEdit(p);
         }},
        {"NameEdit",
         [](QWidget* p) {
             return new controls::NameEdit(p);
         }},
        {"PinEdit",
         [](QWidget* p) {
             return new controls::PinEdit(p);
         }},
    };
    if (auto it = ours.find(className); it != ours.end()) {
        QWidget* w = it->second(parent);
        // QUiLoader names the widgets it makes itself; these bypass it, so without this a lookup
        // by object name would not find them.
        w->setObjectName(name);
        return w;
    }
    return QUiLoader::createWidget(className, parent, name);
}

QWidget* loadLayout(int templateId, QWidget* parent) {
    const ResourceLibrary* resources = currentResources();
    if (!resources)
        return nullptr;
    QByteArray data = resources->layout(templateId);
    if (data.isEmpty())
        return nullptr;
    // Must come before the load: captions are looked up while the widgets are being built.
    useLayoutTexts();
    // The layouts pair each list box with its label as buddy; this makes the label its name.
    controls::useComboBoxAccessibility();
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // One loader for the application's life: a new one looks through every plugin folder
    // and loads what it finds there, which costs more than building most layouts.
    static QPointer<LayoutLoader> loader;
    // The application owns the loader and deletes it; the QPointer then turns null instead of
    // dangling.
    if (!loader)
        loader = new LayoutLoader(QCoreApplication::instance());
    return loader->load(&buffer, parent);
}

} // namespace app
