/*
 * Shows the built-in help page in one shared window. The open functions turn a context number, the
 * index or the help on help into a URL, and openAt() makes the window if there is none, moves it
 * to that URL and brings it to the front. A context is checked against the page's text first, and
 * one without an anchor leads to the index.
 */
#include "platform/qt/help_window.h"

#include "platform/instance.h"
#include "platform/qt/pictures.h"

#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace kelvane {
namespace {

const QString helpPage = QStringLiteral("qrc:/kelvane/help/kelvane.html");

// The program's one help window, made when help is first asked for.
struct HelpWindowState {
    // Becomes null by itself when the window is destroyed, for instance with its owner, so
    // openAt() then makes a new one.
    QPointer<HelpWindow> window;
};

QPointer<HelpWindow>& theWindow() { return instance<HelpWindowState>().window; }

HelpWindow* openAt(const QUrl& url, QWidget* owner)
{
    QPointer<HelpWindow>& window = theWindow();
    if (!window) {
        window = new HelpWindow(owner);
        // Closing just hides the window, and the next request shows the same one again.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    window->showUrl(url);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace

QUrl helpUrl(int context)
{
    return hasHelpContext(context) ? QUrl(helpPage + QStringLiteral("#context-%1").arg(context)) : helpIndexUrl();
}

QUrl helpIndexUrl() { return QUrl(helpPage + QStringLiteral("#index")); }

QUrl helpOnHelpUrl() { return QUrl(helpPage + QStringLiteral("#help-on-help")); }

bool hasHelpContext(int context)
{
    ensureResources();
    QFile file(QStringLiteral(":/kelvane/help/kelvane.html"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray page = file.readAll();
    // The closing quote is part of the search, so context 1 does not match "context-12".
    return page.contains(QStringLiteral("name=\"context-%1\"").arg(context).toUtf8());
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    ensureResources();
    setWindowTitle(tr("Kelvane Help"));
    setWindowIcon(programIcon());
    browser_ = new QTextBrowser(this);
    browser_->setOpenLinks(true);
    browser_->setOpenExternalLinks(false);
    browser_->setSearchPaths({QStringLiteral(":/kelvane/help")});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(560, 480);
}

void HelpWindow::showUrl(const QUrl& url)
{
    const QUrl page = url.adjusted(QUrl::RemoveFragment);
    // The page is loaded again only when it differs apart from the anchor; a move within it is
    // just a scroll.
    if (browser_->source().adjusted(QUrl::RemoveFragment) != page)
        browser_->setSource(page);
    if (url.hasFragment())
        browser_->scrollToAnchor(url.fragment());
    // Holds the place last asked for through showUrl(); links followed in the browser do not
    // change it.
    current_ = url;
}

QUrl HelpWindow::currentUrl() const { return current_; }

HelpWindow* openHelp(int context, QWidget* owner) { return openAt(helpUrl(context), owner); }

HelpWindow* openHelpIndex(QWidget* owner) { return openAt(helpIndexUrl(), owner); }

HelpWindow* openHelpOnHelp(QWidget* owner) { return openAt(helpOnHelpUrl(), owner); }

HelpWindow* helpWindow() { return theWindow(); }

} // namespace kelvane
