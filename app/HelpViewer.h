// The help window: the contents on the left, the page on the right.
#pragma once

#include <QDialog>
#include <QUrl>

class QTextBrowser;

namespace app {

class HelpViewer : public QDialog {
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* owner = nullptr);

    // Shows `page` with `contents` beside it.
    void open(const QUrl& contents, const QUrl& page);
    QUrl page() const;
    QTextBrowser* pageView() const { return page_; }

private:
    QTextBrowser* contents_;
    QTextBrowser* page_;
};

} // namespace app
