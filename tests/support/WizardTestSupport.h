// What the wizard tests share: the real resource library and help in use, a settings file and
// a serwire port map in a temporary folder, an application around them, and a way to let
// posted calls run.
#pragma once

#include "app/ConfiguratorApp.h"
#include "app/Help.h"
#include "app/MissingParts.h"
#include "app/Resources.h"
#include "controls/StringLookup.h"
#include "support/BuildPaths.h"
#include "support/TempDir.h"
#include "wizard/ComPortPage.h"
#include "wizard/ConfigSheet.h"

#include <QCoreApplication>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace wizard_tests {

// Every call posted before this one has run when it returns; calls those post run later.
inline void runPostedCalls() {
    for (int round = 0; round < 3; ++round) {
        bool done = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&done] { done = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, 20000));
    }
}

// The port page is active and shows the ports, which it lists on the port worker.
inline bool portListShown(const wizard::ConfigSheet& wizard) {
    return QTest::qWaitFor(
        [&wizard] {
            auto* page = qobject_cast<wizard::ComPortPage*>(wizard.GetActivePage());
            return page && !page->isListing();
        },
        20000);
}

class ResourcesInUse {
public:
    explicit ResourcesInUse(const char* language = "en") {
        loaded = resources.load(testing_support::runtimeDir());
        resources.setLanguage(QString::fromLatin1(language));
        app::setCurrentResources(&resources);
        controls::setStringLookup(app::loadString);
        app::setHelpFolder(std::filesystem::path(testing_support::runtimeDir()) / "quentacfg.help");
    }
    ~ResourcesInUse() {
        app::setHelpFolder({});
        controls::setStringLookup({});
        app::setCurrentResources(nullptr);
    }
    ResourcesInUse(const ResourcesInUse&) = delete;
    ResourcesInUse& operator=(const ResourcesInUse&) = delete;

    app::ResourceLibrary resources;
    bool loaded = false;
};

// A settings file and a port map of its own; SERWIRE_PORTS points at the map while it lives.
class Workplace {
public:
    Workplace() {
        setenv("SERWIRE_PORTS", portMap().c_str(), 1);
        writePortMap("");
    }
    ~Workplace() { unsetenv("SERWIRE_PORTS"); }
    Workplace(const Workplace&) = delete;
    Workplace& operator=(const Workplace&) = delete;

    std::string portMap() const { return (dir / "ports").string(); }
    void writePortMap(const std::string& lines) const { std::ofstream(portMap()) << lines; }

    // Settings whose file lies in the folder, not yet read.
    app::AppSettings settings() const {
        return app::AppSettings([folder = dir.path()] { return folder / "QuentaCfg"; });
    }
    // The mode and port in the settings file, as an earlier run left them.
    bool storeSettings(int mode, const std::string& port) const {
        app::AppSettings stored = settings();
        stored.load();
        stored.AppMode = mode;
        stored.ComPort = port;
        return stored.save();
    }

    // A fresh application whose settings file lies in the folder; its engine loads
    // libserwire.so from libraryFolder.
    std::unique_ptr<app::ConfiguratorApp>
    makeApp(const std::filesystem::path& libraryFolder = testing_support::runtimeDir()) const {
        app::AppSettings settings = this->settings();
        settings.load();
        return std::make_unique<app::ConfiguratorApp>(std::make_unique<app::MissingDialogs>(),
                                                      std::move(settings), libraryFolder);
    }

    testing_support::TempDir dir;
};

} // namespace wizard_tests
