#pragma once
// The tempo field of the main window: a number of beats per minute between
// two arrow buttons. Each step of an arrow (one per click, one per repeat
// tick while held) changes the tempo by one within 1 to 250 and posts
// tempoChangedMessage (3457) to the parent with the new tempo as wParam.
// setTempo() takes any value and tells nobody.

#include <QWidget>

namespace kelvane {

class PictureButton;

class BeatBox final : public QWidget {
    Q_OBJECT
public:
    static constexpr int leftArrowId = 10;
    static constexpr int rightArrowId = 11;
    static constexpr int minimumTempo = 1;
    static constexpr int maximumTempo = 250;
    static constexpr int repeatMs = 150;

    // The main window makes it at 360, 23, 86 x 20.
    BeatBox(QWidget* parent, int x, int y, int width, int height, int tempo);

    void setTempo(int value);
    int tempo() const { return tempo_; }

    PictureButton* leftArrow() const { return left_; }
    PictureButton* rightArrow() const { return right_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void step(int delta);

    int tempo_;
    QFont font_;
    PictureButton* left_;
    PictureButton* right_;
};

} // namespace kelvane
