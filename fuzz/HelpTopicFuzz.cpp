// The help topic lookup: whatever the topic, the page is in the help's Html folder or there
// is none (and the start page is shown).
#include "app/HelpTopic.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path folder = "/opt/quentacfg/quentacfg.help";
    for (const QString& topic :
         {QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
          QString::fromLatin1(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))}) {
        const auto page = app::topicPage(folder, topic);
        if (page.empty())
            continue;
        if (topic.isEmpty())
            abort();
        // Lexically, so that "..", "." or a separator cannot hide in the name.
        if (page.lexically_normal().parent_path() != folder / "Html" ||
            page.filename() != topic.toStdString())
            abort();
    }
    return 0;
}
