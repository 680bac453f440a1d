// The settings sheet's tab keys as a keyboard on an X server sends them (the test command
// starts one): the keys go through the display's own key map, which turns Shift+Tab into a
// back tab on the way, as no key event made inside the program does.
#include "support/SheetInThePass.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace settings_tests {
namespace {

using settings_sheet::SettingsSheet;
using wizard_tests::runPostedCalls;

// The X test extension's key presses, as a keyboard makes them. Its library comes with the X
// server's own packages, without a header, so its one function is looked up by name.
class FakeKeyboard {
public:
    FakeKeyboard() : library_(dlopen("libXtst.so.6", RTLD_NOW)), display_(XOpenDisplay(nullptr)) {
        if (library_)
            fakeKey_ = reinterpret_cast<FakeKeyFn>(dlsym(library_.get(), "XTestFakeKeyEvent"));
    }
    bool usable() const { return display_ && fakeKey_; }

    // Holds the keys down in this order and lets them go the other way round.
    void press(const std::vector<const char*>& keysyms) {
        std::vector<unsigned> codes;
        for (const char* name : keysyms)
            codes.push_back(XKeysymToKeycode(display_.get(), XStringToKeysym(name)));
        for (unsigned code : codes)
            fakeKey_(display_.get(), code, True, CurrentTime);
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            fakeKey_(display_.get(), *code, False, CurrentTime);
        XFlush(display_.get());
    }

private:
    using FakeKeyFn = int (*)(Display*, unsigned, int, unsigned long);
    struct CloseDisplay {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    struct CloseLibrary {
        void operator()(void* l) const { dlclose(l); }
    };
    // The display closes first: its closing calls into the extension's library.
    std::unique_ptr<void, CloseLibrary> library_;
    std::unique_ptr<Display, CloseDisplay> display_;
    FakeKeyFn fakeKey_ = nullptr;
};

TEST(SheetTabKeysOnX, CtrlTabGoesRoundTheTabsAndCtrlShiftTabBack) {
    FakeKeyboard keyboard;
    ASSERT_TRUE(keyboard.usable()) << "no X display or no X test extension";
    struct Step {
        std::vector<const char*> keys;
        int tab; // shown afterwards
    };
    const Step steps[] = {
        {{"Control_L", "Tab"}, 1},
        {{"Control_L", "Shift_L", "Tab"}, 0},
        {{"Control_L", "Shift_L", "Tab"}, 3},
        {{"Control_L", "Tab"}, 0},
        {{"Control_L", "Next"}, 1},
        {{"Control_L", "Prior"}, 0},
    };
    SheetInThePass pass;
    ASSERT_TRUE(pass.run([&](SettingsSheet& sheet) {
        const CancelWhenLeft leave{sheet};
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        ASSERT_TRUE(SheetInThePass::settled(sheet));
        runPostedCalls();
        for (const Step& step : steps) {
            std::string keys;
            for (const char* k : step.keys)
                keys += keys.empty() ? k : std::string("+") + k;
            SCOPED_TRACE(keys);
            keyboard.press(step.keys);
            const auto shown = [&] {
                return sheet.indexOf(sheet.GetActivePage());
            };
            EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == step.tab; }, WizardOnSim::waitMs))
                << "tab " << shown() << " instead of " << step.tab;
            if (shown() != step.tab)
                return;
        }
    }));
}

} // namespace
} // namespace settings_tests
