/*
 * Checks the id lists against the resources in the runtime directory: texts in English and German,
 * layouts with their controls, and pictures that show something. Each test first creates a
 * Library, which loads the resources and makes them current until the test ends. Pages are created
 * after it and so are destroyed before it.
 */
#include "ResourceIds.h"
#include "app/LayoutLoader.h"
#include "app/Resources.h"
#include "controls/ControlId.h"
#include "support/BuildPaths.h"

#include <QCheckBox>
#include <QImage>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Library {
    app::ResourceLibrary resources;
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed load
    // is recorded and the test runs on.
    Library() {
        if (!resources.load(testing_support::runtimeDir()))
            ADD_FAILURE() << "no resource library in " << testing_support::runtimeDir();
        app::setCurrentResources(&resources);
    }
    // This body runs before the member is destroyed, so the shared pointer is cleared while the
    // library still exists.
    ~Library() { app::setCurrentResources(nullptr); }
};

// Looks for one pixel that is not fully transparent. A null pixmap becomes an image of height 0,
// so the loops do not run and the answer is false.
bool hasInk(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

TEST(ResourceIds, EveryStringIdHasATextInEveryLanguage) {
    Library lib;
    for (const char* language : {"en", "de"}) {
        lib.resources.setLanguage(language);
        // Trimming makes a text of nothing but spaces count as missing.
        for (int id : resource_ids::stringIds())
            EXPECT_FALSE(lib.resources.string(id).trimmed().isEmpty()) << language << " " << id;
        EXPECT_TRUE(lib.resources.string(133).contains("<R>")) << language;
    }
    // A German lookup that fell back to English would pass the check for empty texts; comparing
    // one id in both languages shows the difference.
    lib.resources.setLanguage("en");
    const QString english = lib.resources.string(129);
    lib.resources.setLanguage("de");
    EXPECT_NE(lib.resources.string(129), english) << "German has texts of its own";
}

TEST(ResourceIds, EveryTemplateIsALayoutWithItsControls) {
    Library lib;
    for (const auto& [templateId, controls] : resource_ids::templates()) {
        std::unique_ptr<QWidget> page(app::loadLayout(templateId));
        ASSERT_NE(page, nullptr) << templateId;
        EXPECT_FALSE(page->windowTitle().isEmpty()) << templateId;
        EXPECT_GT(page->width(), 0);
        for (const auto& c : controls) {
            QWidget* w = controls::findControl(page.get(), c.id);
            // Fatal, because the next checks dereference the widget.
            ASSERT_NE(w, nullptr) << templateId << ": control " << c.id;
            EXPECT_TRUE(w->inherits(c.kind))
                << templateId << ": control " << c.id << " is a " << w->metaObject()->className();
            // A widget's geometry is given in its parent's coordinates, which are the page's own
            // for a direct child.
            EXPECT_TRUE(page->rect().contains(w->geometry()))
                << templateId << ": control " << c.id << " lies outside the page";
        }
    }
    std::unique_ptr<QWidget> bluetooth(app::loadLayout(128));
    EXPECT_TRUE(controls::findControl<QCheckBox>(bluetooth.get(), 1045)->isTristate());
    // Template 109 is not in the table, and asking for it must give null.
    EXPECT_EQ(app::loadLayout(109), nullptr);
}

TEST(ResourceIds, EveryIconAndFrameRendersAPicture) {
    Library lib;
    for (int id : resource_ids::iconIds)
        EXPECT_TRUE(hasInk(lib.resources.icon(id, QSize(48, 24)))) << "icon " << id;
    for (int id : resource_ids::bitmapIds())
        EXPECT_TRUE(hasInk(lib.resources.bitmap(id, QSize(96, 24)))) << "bitmap " << id;
    // The frames differ from one another, or the animation would stand still.
    EXPECT_NE(lib.resources.bitmap(225, QSize(96, 24)).toImage(),
              lib.resources.bitmap(230, QSize(96, 24)).toImage());
}
