#pragma once
// The DAT remote control: a small window of the keys of a DAT recorder's
// remote. Every key sends its command code to the recorder through the card
// (VORTAN_REMOTESEND); nothing comes back. At first the window shows the two
// rows of transport keys; maximised it also shows the start-ID keys, the
// display key and the number keys.

#include <QFont>
#include <QWidget>

#include <cstdint>

namespace kelvane {

class PressButton;

struct RemoteKey {
    int id;
    const char* picture; // a picture button's picture, or null for a number key
    const char* text;    // a number key's text
    int x, y, w, h;
    bool pressAndRelease;
    std::int16_t code;
};
// The window's keys, in their order.
const RemoteKey* remoteKeys(int* count);

class RemoteWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 194;
    static constexpr int shortHeight = 80; // the transport keys
    static constexpr int fullHeight = 230; // every key
    static constexpr int stopKey = 302;
    static constexpr int playKey = 300;

    explicit RemoteWindow(QWidget* owner = nullptr);

    QWidget* key(int id) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void send(int id);

    QFont elite_;
};

} // namespace kelvane
