// Builds page and dialog layouts of the resource library, with our own controls in them.
#pragma once

#include <QUiLoader>

namespace app {

class LayoutLoader : public QUiLoader {
    Q_OBJECT
public:
    using QUiLoader::QUiLoader;
    QWidget* createWidget(const QString& className, QWidget* parent = nullptr,
                          const QString& name = QString()) override;
};

// The layout with this template id from the current resources, or null when there is none.
QWidget* loadLayout(int templateId, QWidget* parent = nullptr);

} // namespace app
