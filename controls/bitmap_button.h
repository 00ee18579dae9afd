#pragma once
// The program's drawn buttons.
//
// BitmapButton: drawn from three pictures (the bitmap name, the name with
// "_P" while pressed, with "_D" while disabled), reports both mouse buttons,
// can repeat while held, and posts its status text to its parent while the
// pointer moves over it.
// PictureButton: the same press behaviour for the left button only, with two
// pictures; the names "SYS_LARROW" and "SYS_RARROW" give the system's scroll
// arrows.
//
// Every action is reported with notified(id, cause), the child notification
// the parent connects to; `cause` is the mouse message that caused it (a
// repeat tick reports a left press). While a BitmapButton notifies, its
// mouseButton() tells a left-button action (1) from a right-button action
// (2) and from a release (0). A release notifies wherever the pointer is.
//
// The kinds:
//   push (1)             pressed on the press; released and notifies on the release
//   pressAndRelease (2)  notifies on the press and again on the release
//   toggle (3)           each press flips the pressed state and notifies; releases do nothing
//   latch (4)            a press of a released button presses it and notifies; only the
//                        program releases it
// A non-zero repeat interval makes the button kind 2 with repeat: the press
// starts the timer without notifying, each tick notifies while the button is
// held, and the release stops the timer and notifies once more.
//
// A disabled BitmapButton ignores both mouse buttons (the press and release
// still capture and free the mouse) and clears the status text while the
// pointer is over it. It stays a live widget for that reason: disable it with
// setDisabled(), which deliberately hides QWidget::setDisabled; a QWidget
// level disable is taken over too, but then the widget gets no mouse at all.

#include <QBasicTimer>
#include <QString>
#include <QWidget>

#include <algorithm>

namespace kelvane {

enum class ButtonKind { push = 1, pressAndRelease = 2, toggle = 3, latch = 4 };
enum class ButtonMessage { leftPress, leftRelease, rightPress, rightRelease };

class PressButton : public QWidget {
    Q_OBJECT
public:
    int id() const { return id_; }
    ButtonKind kind() const { return kind_; }
    int repeatInterval() const { return repeatMs_; }
    // The interval at which a held button repeats: the repeat interval, but
    // never below the 55 ms tick the intervals were chosen for, so that a
    // held button moves at a pace a user can follow.
    static constexpr int shortestRepeatTick = 55;
    int repeatTick() const { return repeatMs_ == 0 ? 0 : std::max(repeatMs_, shortestRepeatTick); }
    const QString& bitmapName() const { return bitmapName_; }
    bool isPressed() const { return pressed_; }
    bool isRepeating() const { return repeatTimer_.isActive(); }

    // Shows the button pressed or released; redrawn at once.
    void setPressed(bool flag);

signals:
    void notified(int id, kelvane::ButtonMessage cause);

protected:
    PressButton(QWidget* parent, int id, const QString& bitmapName, ButtonKind kind, int repeatMs, bool bothButtons);

    // The picture for the current state.
    virtual QString pictureName() const = 0;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

    void notify(ButtonMessage cause) { emit notified(id_, cause); }
    void stopRepeat() { repeatTimer_.stop(); }

    bool disabled_ = false;
    bool down_ = false;
    int mouseButton_ = 0;

private:
    void press(ButtonMessage cause, bool mayRepeat);
    void leftRelease();
    void rightRelease();

    int id_;
    QString bitmapName_;
    ButtonKind kind_;
    int repeatMs_;
    bool bothButtons_;
    bool pressed_ = false;
    QBasicTimer repeatTimer_;
};

class BitmapButton final : public PressButton {
    Q_OBJECT
public:
    BitmapButton(QWidget* parent, int id, const QString& bitmapName, int x, int y, int width, int height,
                 int statusText, ButtonKind kind, int repeatMs = 0);

    // Disabling also releases the button; redrawn at once.
    void setDisabled(bool flag);
    bool isEnabled() const { return !disabled_; }
    bool isDown() const { return down_; }
    int mouseButton() const { return mouseButton_; }
    int statusText() const { return statusText_; }

protected:
    QString pictureName() const override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int statusText_;
};

class PictureButton final : public PressButton {
    Q_OBJECT
public:
    PictureButton(QWidget* parent, int id, const QString& bitmapName, int x, int y, int width, int height,
                  ButtonKind kind, int repeatMs = 0);
    // Takes the place of the dialog's control `id` (a button of its control table).
    PictureButton(QWidget* dialog, int id, const QString& bitmapName, ButtonKind kind, int repeatMs = 0);

protected:
    QString pictureName() const override;
};

} // namespace kelvane
