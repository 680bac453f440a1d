/*
 * Checks which help page the program opens for a topic, in which language, and what it opens when
 * that page does not exist. The tests point app::setHelpFolder at the built help or at a small
 * generated one, choose a language through the current resources or the default locale, call
 * showHelpTopic or showHelp, and read the result back from the viewer. The help folder and the
 * current resources are program-wide, so whatever a test sets has to be cleared again before the
 * next one runs.
 */
#include "app/Help.h"
#include "app/HelpViewer.h"
#include "app/Resources.h"
#include "support/BuildPaths.h"
#include "support/TempDir.h"

#include <QLocale>
#include <QTextBrowser>
#include <fstream>
#include <gtest/gtest.h>

namespace {
const std::filesystem::path builtHelp =
    std::filesystem::path(testing_support::runtimeDir()) / "quentacfg.help";

// Without a viewer the result is an empty string, so a path comparison fails instead of
// dereferencing null.
QString shownPage() {
    return app::helpViewer() ? app::helpViewer()->page().toLocalFile() : QString();
}

QString shownTitle() {
    return app::helpViewer() ? app::helpViewer()->pageView()->documentTitle() : QString();
}

// The program's texts in one language while it lives, as the running program has them.
class TextsIn {
public:
    // A library that does not load is reported with ADD_FAILURE because the ASSERT macros return
    // from the function, which a constructor does not allow. The test goes on and the object still
    // becomes current.
    explicit TextsIn(const char* language) {
        if (!resources.load(testing_support::runtimeDir()))
            ADD_FAILURE() << "no resource library in " << testing_support::runtimeDir();
        resources.setLanguage(QString::fromLatin1(language));
        app::setCurrentResources(&resources);
    }
    // The program-wide pointer refers to the member resources, so it is reset before that member
    // is destroyed. It goes back to null, not to what was current before, so two of these objects
    // must not overlap.
    ~TextsIn() { app::setCurrentResources(nullptr); }
    TextsIn(const TextsIn&) = delete;
    TextsIn& operator=(const TextsIn&) = delete;

private:
    app::ResourceLibrary resources;
};

// A help folder with a German part that lacks some pages.
class PartlyTranslatedHelp {
public:
    // Html/B.htm exists only in English and Missing.htm in neither part, which gives one topic
    // that falls back to the other language and one that falls back to a start page.
    PartlyTranslatedHelp() {
        for (const char* page : {"index.htm", "contents.htm", "Html/A.htm", "Html/B.htm",
                                 "de/index.htm", "de/contents.htm", "de/Html/A.htm"})
            write(page);
        app::setHelpFolder(folder());
    }
    // The destructor body runs before the member dir is destroyed, so the program stops using the
    // folder first.
    ~PartlyTranslatedHelp() { app::setHelpFolder({}); }
    PartlyTranslatedHelp(const PartlyTranslatedHelp&) = delete;
    PartlyTranslatedHelp& operator=(const PartlyTranslatedHelp&) = delete;

    std::filesystem::path folder() const { return dir / "quentacfg.help"; }
    QString page(const std::string& relative) const {
        return QString::fromStdString((folder() / relative).string());
    }
    void remove(const std::string& relative) const { std::filesystem::remove(folder() / relative); }

private:
    // The relative path doubles as title and text. The parent folders are created first because
    // ofstream does not create them.
    void write(const std::string& relative) const {
        const auto file = folder() / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "<html><head><title>" << relative << "</title></head><body>"
                            << relative << "</body></html>";
    }
    testing_support::TempDir dir;
};

// A topic listed here needs a page with some text in both languages of the built help, and its
// German title must differ from the English one.
const char* const allTopics[] = {
    "WpWelcome.htm", "WpComPort.htm", "WpPower.htm",  "WpBaudRate.htm",  "WpPortOff.htm",
    "WpTest.htm",    "PpGeneral.htm", "PpSerial.htm", "PpBluetooth.htm", "PpConnect.htm"};
} // namespace

TEST(Help, EveryTopicOpensItsOwnPageInEveryLanguage) {
    app::setHelpFolder(builtHelp);
    std::map<std::string, QString> englishTitles;
    // English has to come first: it fills englishTitles for the German round. In the other order
    // operator[] would insert empty titles and the comparison would prove nothing.
    for (const char* language : {"en", "de"}) {
        TextsIn texts(language);
        const QString folder = std::string_view(language) == "en"
                                   ? QStringLiteral("quentacfg.help/Html/")
                                   : QStringLiteral("quentacfg.help/de/Html/");
        for (const char* topic : allTopics) {
            ASSERT_TRUE(app::showHelpTopic(topic)) << language << " " << topic;
            EXPECT_TRUE(shownPage().endsWith(folder + topic)) << shownPage().toStdString();
            EXPECT_TRUE(app::helpViewer()->isVisible());
            EXPECT_FALSE(app::helpViewer()->pageView()->toPlainText().trimmed().isEmpty())
                << language << " " << topic;
            // Each language has a page of its own, not a copy of the English one.
            if (std::string_view(language) == "en")
                englishTitles[topic] = shownTitle();
            else
                EXPECT_NE(shownTitle(), englishTitles[topic]) << topic;
        }
        ASSERT_TRUE(app::showHelp());
        // chopped(5) drops "Html/", since start pages lie one level higher:
        // "quentacfg.help/de/Html/" becomes "quentacfg.help/de/".
        EXPECT_TRUE(shownPage().endsWith(folder.chopped(5) + "index.htm"))
            << shownPage().toStdString();
    }
    app::setHelpFolder({});
}

TEST(Help, APageMissingInTheLanguageFallsBackToEnglish) {
    PartlyTranslatedHelp help;
    struct Case {
        const char* language;
        const char* topic; // empty: the start page
        const char* shown;
    };
    // The fallback goes by steps: the page in the language, the same page in English, then the
    // start page. German B.htm ends at Html/B.htm, while German Missing.htm ends at de/index.htm.
    // French has no part of its own and behaves like English.
    const Case cases[] = {
        {"de", "A.htm", "de/Html/A.htm"},       {"de", "B.htm", "Html/B.htm"},
        {"de", "Missing.htm", "de/index.htm"},  {"de", "", "de/index.htm"},
        {"de", "../index.htm", "de/index.htm"}, {"en", "A.htm", "Html/A.htm"},
        {"en", "Missing.htm", "index.htm"},     {"fr", "A.htm", "Html/A.htm"},
    };
    for (const Case& c : cases) {
        TextsIn texts(c.language);
        EXPECT_TRUE(app::showHelpTopic(c.topic)) << c.language << " " << c.topic;
        EXPECT_EQ(shownPage(), help.page(c.shown)) << c.language << " " << c.topic;
    }
    // Without its own start page, German starts on the English one.
    help.remove("de/index.htm");
    TextsIn texts("de");
    for (const char* topic : {"Missing.htm", ""}) {
        EXPECT_TRUE(app::showHelpTopic(topic)) << topic;
        EXPECT_EQ(shownPage(), help.page("index.htm")) << topic;
    }
    EXPECT_TRUE(app::showHelp());
    EXPECT_EQ(shownPage(), help.page("index.htm"));
}

TEST(Help, BeforeTheTextsAreLoadedTheLocalePicksTheLanguage) {
    PartlyTranslatedHelp help;
    app::setCurrentResources(nullptr);
    // A default-constructed QLocale copies the current default. It is kept because setDefault acts
    // on the whole process and would otherwise reach later tests.
    const QLocale before;
    const std::pair<QLocale, const char*> cases[] = {
        {QLocale(QLocale::German, QLocale::Austria), "de/Html/A.htm"},
        {QLocale(QLocale::English, QLocale::UnitedStates), "Html/A.htm"},
        {QLocale(QLocale::French, QLocale::France), "Html/A.htm"},
    };
    // Austrian German still gets the de pages, so the language decides and not the country.
    for (const auto& [locale, shown] : cases) {
        QLocale::setDefault(locale);
        EXPECT_TRUE(app::showHelpTopic("A.htm")) << locale.name().toStdString();
        EXPECT_EQ(shownPage(), help.page(shown)) << locale.name().toStdString();
    }
    QLocale::setDefault(before);
}

// No texts are current here, so the default locale picks the language; the expected path is that
// of the English start page. The call still returns true, because a page was shown.
TEST(Help, MissingOrUnsafeTopicsFallBackToTheStartPage) {
    app::setHelpFolder(builtHelp);
    for (const char* topic : {"", "Missing.htm", "../index.htm", "/etc/passwd", ".hidden"}) {
        ASSERT_TRUE(app::showHelpTopic(topic)) << topic;
        EXPECT_TRUE(shownPage().endsWith("quentacfg.help/index.htm")) << topic;
    }
    ASSERT_TRUE(app::showHelp());
    EXPECT_TRUE(shownPage().endsWith("quentacfg.help/index.htm"));
    app::setHelpFolder({});
}

// The folder is named but never created, so even the fallback to the start page finds nothing.
TEST(Help, NoHelpFolderMeansFalse) {
    testing_support::TempDir empty;
    app::setHelpFolder(empty / "quentacfg.help");
    EXPECT_FALSE(app::showHelp());
    EXPECT_FALSE(app::showHelpTopic("WpPower.htm"));
    app::setHelpFolder({});
}

TEST(Help, FolderIsNamedAfterTheProgramInLowerCase) {
    EXPECT_EQ(app::helpFolderFor("/opt/Tools/QuentaCfg"), "/opt/Tools/quentacfg.help");
    // The extension is replaced, not extended, and only the file name is lowered: "Tools" keeps
    // its capital.
    EXPECT_EQ(app::helpFolderFor("/opt/Tools/QUENTACFG.EXE"), "/opt/Tools/quentacfg.help");
}
