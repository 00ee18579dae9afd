#pragma once
// A one-line field with a button that opens a list below it (the Arranger's
// input list and grid list). The button opens the list; pressing or dragging
// onto a row makes that row's text the current text at once, and the next
// left release closes the list and reports the current text to the parent
// by sending the list's notification message with lParam = the text's
// address (valid while the message is handled). A release on the header
// reports the text unchanged.
//
// Rows read newest first: addItem() puts its text at the top. The first item
// added also becomes the current text. While the list is open the control
// holds the mouse and confines the pointer to itself, so the release that
// closes it always comes to it.

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/qt/window_messages.h"

namespace kelvane {

class BitmapButton;

class PopupList final : public QWidget, public WindowMessageHandler {
    Q_OBJECT
public:
    static constexpr int buttonId = 4000;
    static constexpr int rowHeight = 18;
    static constexpr int maxTextLength = 255;

    PopupList(QWidget* parent, int x, int y, int width, int height, int notificationMessage,
              const char* firstItem = nullptr);

    // A null text adds nothing.
    void addItem(const char* text);
    void setCurrentText(const char* text);

    QString currentText() const { return QString::fromLatin1(current_.c_str()); }
    QStringList items() const;
    int count() const { return static_cast<int>(items_.size()); }
    bool isOpen() const { return open_; }
    bool isTracking() const { return tracking_; }
    int currentRow() const { return currentRow_; }
    int headerHeight() const { return header_; }
    int notificationMessage() const { return message_; }
    BitmapButton* popupButton() const { return button_; }

    int closedHeight() const { return header_ + 3; }
    int openHeight() const { return header_ + count() * rowHeight + 5; }

    LParam windowMessage(const WindowMessage& message) override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void toggleOpen();
    void close();
    // The row under y, or -1 above the list.
    int rowAt(int y) const;
    void highlight(int row);

    int x_, y_, width_;
    int header_;
    int message_;
    std::vector<std::string> items_; // top row first
    std::string current_;
    bool open_ = false;
    bool tracking_ = false;
    int currentRow_ = 0;
    bool highlighted_ = false;
    int lastY_ = 0;
    QFont font_;
    BitmapButton* button_;
};

} // namespace kelvane
