// Captions of the layouts in the user's language. A caption whose comment in the layout is a
// string id shows that string when the resource library has it in the current language; the
// layout's own text is the English one.
#pragma once

#include <QTranslator>

namespace app {

class LayoutTexts : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// Installs the translator on the application once; later calls do nothing.
void useLayoutTexts();

} // namespace app
