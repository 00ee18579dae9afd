#pragma once
// The help window: the program's own help pages, shipped inside the program,
// opened at the anchor of a context number ("context-1" is the main window,
// "context-2" the Cutter, ...), at the index or at the page about using help.
// One help window serves the whole program; opening it again moves it to the
// new place and brings it to the front.

#include <QString>
#include <QUrl>
#include <QWidget>

class QTextBrowser;

namespace kelvane {

// The page and anchor of a context number; an unknown number opens the index.
QUrl helpUrl(int context);
QUrl helpIndexUrl();
QUrl helpOnHelpUrl();
// True when the help pages hold an anchor for the context.
bool hasHelpContext(int context);

class HelpWindow final : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);

    void showUrl(const QUrl& url);
    QUrl currentUrl() const;
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
    QUrl current_;
};

// The program's help window, made on first use (parented to `owner` then) and shown.
HelpWindow* openHelp(int context, QWidget* owner = nullptr);
HelpWindow* openHelpIndex(QWidget* owner = nullptr);
HelpWindow* openHelpOnHelp(QWidget* owner = nullptr);
// The help window if one was made, else null.
HelpWindow* helpWindow();

} // namespace kelvane
