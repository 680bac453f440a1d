// Writes a picture of every layout into the build tree (screenshots/<id>.png) for people to
// look at, with the pictures and title decoration the pages give them.
#include "ResourceIds.h"
#include "app/LayoutLoader.h"
#include "app/Resources.h"
#include "controls/ColourLabel.h"
#include "controls/ControlId.h"
#include "controls/LedIndicator.h"
#include "controls/PercentBar.h"

#include <QDir>
#include <QLabel>
#include <gtest/gtest.h>
#include <memory>

// The id table drives the run, so a template added to resource_ids::templates() gets its picture
// without a change here.
TEST(LayoutScreenshots, EveryLayoutIsRenderedToAPicture) {
    app::ResourceLibrary resources;
    ASSERT_TRUE(resources.load(QUENTA_RUNTIME_DIR));
    resources.setLanguage("en");
    app::setCurrentResources(&resources);
    const QString folder = QStringLiteral(QUENTA_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Maps a control id to the icon it shows: control 1010 gets icon 133. Page 106 has 1010, 1011
    // and 1013, so it is drawn with icons 133, 135 and 137.
    const std::map<int, int> pictures = {{1010, 133}, {1011, 135}, {1013, 137},
                                         {1012, 138}, {1015, 139}, {1016, 140},
                                         {1021, 141}, {1023, 142}, {1025, 145}};
    for (const auto& entry : resource_ids::templates()) {
        const int templateId = entry.first;
        std::unique_ptr<QWidget> page(app::loadLayout(templateId));
        ASSERT_NE(page, nullptr);
        for (const auto& [control, icon] : pictures)
            if (auto* label = controls::findControl<QLabel>(page.get(), control))
                label->setPixmap(resources.icon(icon, QSize(48, 24)));
        if (auto* frame = controls::findControl<QLabel>(page.get(), 1062))
            frame->setPixmap(resources.bitmap(228, QSize(96, 24)));
        if (auto* title = controls::attachControl<controls::ColourLabel>(page.get(), 1030)) {
            title->SetBold(true);
            title->SetBkColor(220, 220, 220);
            title->SetMargin(30);
        }
        // The indicator named c1019 lights green and the others red, so a page with both kinds
        // shows the two colours side by side.
        for (auto* led : page->findChildren<controls::LedIndicator*>())
            led->SetOnColour(led->objectName() == "c1019" ? QColor(0, 255, 0) : QColor(255, 0, 0));
        // findChildren also returns objects of derived classes, so the bar variants are filled
        // here too.
        for (auto* bar : page->findChildren<controls::PercentBar*>()) {
            bar->ShowText(true);
            bar->SetPos(40);
        }
        // Template 106 is written to 106.png; a picture from an earlier run is overwritten.
        const QString file = QStringLiteral("%1/%2.png").arg(folder).arg(templateId);
        ASSERT_TRUE(page->grab().save(file)) << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).size() > 0);
    }
    // The library is a local of this test, so the shared pointer is taken back before it goes out
    // of scope.
    app::setCurrentResources(nullptr);
}
