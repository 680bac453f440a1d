// The base of every page of the wizard and of the settings sheet: a layout of the resource
// library, whose window the sheet creates when it first shows the page.
#pragma once

#include "controls/ControlId.h"

#include <QIcon>
#include <QSize>
#include <QString>
#include <QWidget>

namespace app {
class ConfiguratorApp;
}
namespace controls {
class AnchorLayout;
}

namespace wizard {

class ConfigSheet;

class ConfigPage : public QWidget {
    Q_OBJECT
public:
    ConfigPage(app::ConfiguratorApp& application, int templateId);
    ~ConfigPage() override;

    int templateId() const { return templateId_; }
    ConfigSheet* sheet() const { return sheet_; }
    app::ConfiguratorApp& application() const { return app_; }

    // Null until the sheet has first shown the page.
    QWidget* pageWindow() const { return window_; }
    bool hasWindow() const { return window_ != nullptr; }
    // Size and caption of the page's layout, known before the window exists.
    QSize templateSize() const;
    QString templateTitle() const;
    const QIcon& tabIcon() const { return tabIcon_; }

    virtual void OnInitPage() {}
    virtual void OnStore() {}
    virtual void OnPageActivated() {}
    virtual void OnHelp() {}
    // 0 leaves the page without a tab icon.
    virtual void SetTabIcon(int iconId);
    // save: controls to members; controlId -1 means every control.
    virtual bool ExchangeData(bool save, int controlId);

    // What the sheet tells the page, in these roles only.
    bool createWindow();
    void activate();
    void help() { OnHelp(); }
    void confirm();

protected:
    template <class T = QWidget> T* control(int id) const {
        return window_ ? controls::findControl<T>(window_, id) : nullptr;
    }
    // Follows the page window's size; exists once the window does.
    controls::AnchorLayout* anchors() const { return anchors_; }
    void setPicture(int controlId, int iconId, QSize size);
    // The topic, or the help start page for an empty one; a warning when neither opens.
    static void showHelpOrWarn(const QString& topic);

private:
    friend class ConfigSheet;
    void setSheet(ConfigSheet* sheet) { sheet_ = sheet; }
    void readTemplate() const;

    app::ConfiguratorApp& app_;
    const int templateId_;
    ConfigSheet* sheet_ = nullptr;
    QWidget* window_ = nullptr;
    controls::AnchorLayout* anchors_ = nullptr; // a child of the window
    QIcon tabIcon_;
    mutable bool templateRead_ = false;
    mutable QSize templateSize_;
    mutable QString templateTitle_;
};

} // namespace wizard
