// Every layout in English and German, loaded as the program loads it: each text fits its
// control, carries its mnemonic and names its control; and a picture of each layout in each
// language goes into the build tree (screenshots/layout-<language>-<id>.png) for people to look
// at, with the pictures and title decoration the pages give them.
#include "ResourceIds.h"
#include "app/LayoutLoader.h"
#include "app/Resources.h"
#include "controls/ColourLabel.h"
#include "controls/ControlId.h"
#include "controls/LedIndicator.h"
#include "controls/PercentBar.h"
#include "support/BuildPaths.h"
#include "support/TextFit.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QXmlStreamReader>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The buttons around a layout: the wizard's for its pages, the settings sheet's for its
// pages; the upload dialog has its own.
std::vector<int> buttonsAround(int templateId) {
    if (templateId < 126)
        return {300, 301, 302, 303, 304};
    if (templateId <= 129)
        return {303, 304, 305};
    return {};
}

// Texts that the program puts into a layout's controls: a label's text (its height grown by
// `heightFactor` where the program grows it for that text), or the entries of a list.
struct FilledControl {
    int templateId;
    int control;
    std::vector<int> stringIds;
    int heightFactor = 1;
};
const FilledControl filledControls[] = {
    {112, 1008, {131}},
    {112, 1008, {122}},
    {220, 1056, {140}},
    {220, 1056, {143}},
    {220, 1056, {142}, 2},
    {127, 1051, {201, 202, 203}},
    {127, 1052, {191, 192}},
    {127, 1044, {151, 152, 153, 154}},
    {127, 1046, {161, 162, 163, 164}},
    {127, 1047, {171, 172, 146, 174}},
    {127, 1048, {181, 182, 184}},
    {128, 1046, {211, 212, 213, 214}},
};

// As the pages and the upload dialog decorate their layouts.
void decorate(QWidget& page, const app::ResourceLibrary& resources) {
    static const std::map<int, int> pictures = {{1010, 133}, {1011, 135}, {1013, 137},
                                                {1012, 138}, {1015, 139}, {1016, 140},
                                                {1021, 141}, {1023, 142}, {1025, 145}};
    for (const auto& [control, icon] : pictures)
        if (auto* label = controls::findControl<QLabel>(&page, control))
            label->setPixmap(resources.icon(icon, QSize(48, 24)));
    if (auto* frame = controls::findControl<QLabel>(&page, 1062))
        frame->setPixmap(resources.bitmap(228, QSize(96, 24)));
    if (auto* title = controls::attachControl<controls::ColourLabel>(&page, 1030)) {
        title->SetBold(true);
        title->SetBkColor(220, 220, 220);
        title->SetMargin(testing_support::titleMargin);
    }
    for (auto* led : page.findChildren<controls::LedIndicator*>())
        led->SetOnColour(led->objectName() == "c1019" ? QColor(0, 255, 0) : QColor(255, 0, 0));
    for (auto* bar : page.findChildren<controls::PercentBar*>()) {
        bar->ShowText(true);
        bar->SetPos(40);
    }
}

class LayoutFitTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(resources.load(testing_support::runtimeDir()));
        resources.setLanguage(QString::fromLatin1(language));
        app::setCurrentResources(&resources);
    }
    void TearDown() override { app::setCurrentResources(nullptr); }

    std::unique_ptr<QWidget> load(int templateId) const {
        std::unique_ptr<QWidget> page(app::loadLayout(templateId));
        if (page)
            decorate(*page, resources);
        return page;
    }
    void expectFits(QWidget& page, int templateId, const std::string& context = {}) const {
        for (const std::string& f : testing_support::textFaults(page, taken(templateId)))
            ADD_FAILURE() << language << " layout " << templateId << context << ": " << f;
    }
    std::set<QChar> taken(int templateId) const {
        std::set<QChar> keys;
        for (int id : buttonsAround(templateId))
            keys.insert(testing_support::mnemonic(resources.string(id)));
        return keys;
    }

    const char* language = GetParam();
    app::ResourceLibrary resources;
};

} // namespace

TEST_P(LayoutFitTest, EveryTextFitsNamesItsControlAndCarriesItsMnemonic) {
    const QString folder =
        QString::fromUtf8(testing_support::binaryDir()) + QStringLiteral("/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const auto& entry : resource_ids::templates()) {
        const int templateId = entry.first;
        const auto page = load(templateId);
        ASSERT_NE(page, nullptr) << templateId;
        expectFits(*page, templateId);
        const QString file =
            QStringLiteral("%1/layout-%2-%3.png").arg(folder, language).arg(templateId);
        ASSERT_TRUE(page->grab().save(file)) << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).size() > 0);
    }
}

TEST_P(LayoutFitTest, TextsThePagesPutIntoTheirControlsFit) {
    for (const FilledControl& filled : filledControls) {
        const auto page = load(filled.templateId);
        ASSERT_NE(page, nullptr) << filled.templateId;
        QWidget* control = controls::findControl(page.get(), filled.control);
        ASSERT_NE(control, nullptr) << filled.templateId << ": " << filled.control;
        std::string context = " with string";
        for (int id : filled.stringIds) {
            context += " " + std::to_string(id);
            if (auto* list = qobject_cast<QComboBox*>(control))
                list->addItem(resources.string(id));
            else if (auto* label = qobject_cast<QLabel*>(control))
                label->setText(resources.string(id));
        }
        control->resize(control->width(), control->height() * filled.heightFactor);
        expectFits(*page, filled.templateId, context);
        // A control that grows grows into room of its own.
        for (QWidget* other : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == control || !other->isVisibleTo(page.get()))
                continue;
            EXPECT_FALSE(other->geometry().intersects(control->geometry()))
                << language << " layout " << filled.templateId << context << ": control "
                << filled.control << " runs into " << other->objectName().toStdString();
        }
    }
}

TEST(LayoutCaptions, EveryCaptionHasAGermanText) {
    // The layouts' own texts are the English ones; German finds each caption by the string id
    // in its comment.
    app::ResourceLibrary resources;
    ASSERT_TRUE(resources.load(testing_support::runtimeDir()));
    void* library =
        dlopen((std::string(testing_support::runtimeDir()) + "/libQuentaCfgRes.so").c_str(),
               RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using StringFn = const char* (*)(int, const char*);
    const auto text = reinterpret_cast<StringFn>(dlsym(library, "qcfgresString"));
    ASSERT_NE(text, nullptr);
    for (const auto& entry : resource_ids::templates()) {
        const int templateId = entry.first;
        QXmlStreamReader ui(resources.layout(templateId));
        while (!ui.atEnd()) {
            if (ui.readNext() != QXmlStreamReader::StartElement ||
                ui.name() != QStringLiteral("string"))
                continue;
            const QString comment = ui.attributes().value("comment").toString();
            const QString caption = ui.readElementText();
            if (caption.isEmpty())
                continue;
            bool numeric = false;
            const int id = comment.toInt(&numeric);
            EXPECT_TRUE(numeric && text(id, "de"))
                << "layout " << templateId << ": \"" << caption.toStdString()
                << "\" has no text (string id \"" << comment.toStdString() << "\")";
        }
        EXPECT_FALSE(ui.hasError()) << templateId << ": " << ui.errorString().toStdString();
    }
    dlclose(library);
}

INSTANTIATE_TEST_SUITE_P(Languages, LayoutFitTest, ::testing::Values("en", "de"));
