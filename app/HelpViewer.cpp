/*
 * Places two text browsers side by side and steers links clicked in the contents into the page
 * view, whose document title then names the window.
 */
#include "app/HelpViewer.h"

#include "app/Resources.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QTextBrowser>

namespace app {
namespace {
constexpr int helpCaption = 148;

QString helpTitle() {
    const QString title = loadString(helpCaption);
    return title.isEmpty() ? QStringLiteral("Help") : title;
}
} // namespace

HelpViewer::HelpViewer(QWidget* owner)
    : QDialog(owner), contents_(new QTextBrowser), page_(new QTextBrowser) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    setWindowTitle(helpTitle());
    auto* splitter = new QSplitter(this);
    splitter->addWidget(contents_);
    splitter->addWidget(page_);
    splitter->setStretchFactor(1, 3);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter);
    resize(760, 520);
    // Links in the contents open in the page view; links to elsewhere stay outside.
    contents_->setOpenLinks(false);
    // With openLinks off, a click only emits this signal and the contents stay put; a URL that is
    // not a local file is dropped.
    connect(contents_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.isLocalFile())
            page_->setSource(url);
    });
    page_->setOpenExternalLinks(false);
    // A page without a title of its own gets the general help title, so the previous page's title
    // does not linger.
    connect(page_, &QTextBrowser::sourceChanged, this, [this](const QUrl& url) {
        setWindowTitle(page_->documentTitle().isEmpty() ? helpTitle() : page_->documentTitle());
        (void)url;
    });
}

void HelpViewer::open(const QUrl& contents, const QUrl& page) {
    // Unchanged contents are not loaded again, which leaves the list as the user has it.
    if (contents_->source() != contents)
        contents_->setSource(contents);
    page_->setSource(page);
    show();
    raise();
    activateWindow();
}

QUrl HelpViewer::page() const {
    return page_->source();
}

} // namespace app
