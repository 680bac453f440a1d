/*
 * Checks the resource library that holds the program's texts, layouts and pictures: loading it,
 * refusing a damaged copy, choosing the language and drawing pictures at a given size. A
 * ResourceLibrary can be asked directly, or be made current so that app::loadString and
 * app::loadLayout use it. Without a current library those two fall back to a few built-in start-up
 * texts.
 */
#include "app/Resources.h"
#include "app/LayoutLoader.h"
#include "support/BuildPaths.h"
#include "support/CutCopy.h"
#include "support/InChild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using app::ResourceLibrary;

TEST(Resources, WithoutALibraryOnlyTheStartupTextsExist) {
    app::setCurrentResources(nullptr);
    EXPECT_EQ(app::loadString(201),
              "Failed to load resource library.\nThe application cannot be started.");
    EXPECT_EQ(app::loadString(202), "Startup Error");
    EXPECT_EQ(app::loadString(127), "");
    EXPECT_EQ(app::loadLayout(106), nullptr);

    ResourceLibrary missing;
    EXPECT_FALSE(missing.load("/nonexistent-folder"));
    EXPECT_EQ(missing.string(127), "");
}

// Each load in a child: loading a cut file as it is dies of SIGBUS.
TEST(Resources, ACutLibraryIsRefusedAndNothingDies) {
    const std::filesystem::path whole =
        std::filesystem::path(testing_support::runtimeDir()) / app::ResourceLibrary::fileName;
    const std::size_t size = std::filesystem::file_size(whole);
    // The lengths run from an empty file to one that lacks only its last byte, so a check of the
    // beginning alone would not be enough.
    for (const std::size_t bytes : {std::size_t{0}, std::size_t{63}, std::size_t{1000},
                                    std::size_t{20000}, std::size_t{150000}, size - 1}) {
        SCOPED_TRACE(bytes);
        const testing_support::TempDir folder;
        testing_support::writeCutCopy(whole, folder / app::ResourceLibrary::fileName, bytes);
        // The child hands back a number, so a refusal (0) can be told from a crash (-1).
        const int loaded = testing_support::runInChild([&] {
            app::ResourceLibrary resources;
            return resources.load(folder.path()) ? 1 : 0;
        });
        EXPECT_EQ(loaded, 0) << "0 refused, 1 loaded, -1 died";
    }
}

TEST(Resources, StringsFollowTheLanguageWithEnglishAsTheFallback) {
    ResourceLibrary resources;
    ASSERT_TRUE(resources.load(testing_support::runtimeDir()));
    struct Case {
        const char* language;
        const char* text127;
    };
    for (const Case& c : {Case{"en", "Quenta Configurator"}, Case{"de", "Quenta-Konfigurator"},
                          Case{"fr", "Quenta Configurator"}}) {
        // The language changes on the loaded library without loading it again. French has no texts
        // and gets the English ones.
        resources.setLanguage(c.language);
        EXPECT_EQ(resources.string(127), c.text127) << c.language;
    }
    EXPECT_EQ(resources.string(99999), "");

    // Once current, the library also answers 201 and 202, with its own meaning of them.
    app::setCurrentResources(&resources);
    resources.setLanguage("en");
    EXPECT_EQ(app::loadString(201), "None");
    // Reset before resources goes out of scope, or the program-wide pointer would dangle.
    app::setCurrentResources(nullptr);
}

TEST(Resources, PicturesRenderAtTheRequestedSize) {
    ResourceLibrary resources;
    ASSERT_TRUE(resources.load(testing_support::runtimeDir()));
    const QPixmap icon = resources.icon(133, QSize(48, 24));
    ASSERT_FALSE(icon.isNull());
    // The size is deliberately not square: the pixmap must have exactly the requested 48 by 24.
    EXPECT_EQ(icon.size(), QSize(48, 24));
    EXPECT_FALSE(resources.bitmap(225, QSize(96, 24)).isNull());
    // A number without an icon gives a null pixmap, so callers have to test for it.
    EXPECT_TRUE(resources.icon(134, QSize(48, 24)).isNull());
    EXPECT_FALSE(resources.windowIcon(130).isNull());
}
