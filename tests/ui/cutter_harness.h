#pragma once
// A Cutter on the demo phrase for the Cutter suites: the main window of the
// Arranger harness with the demo arrangement, the Cutter opened as the
// Arranger opens it, and the mouse and the keys through the windows' QWindow
// (so grabs, focus and dialogs act as they do for a person).

#include "tests/ui/arranger_harness.h"
#include "tests/ui/ui_test_support.h"

#include "arranger/cutter_link.h"
#include "cutter/cutter_window.h"
#include "cutter/sample_display.h"
#include "cutterengine/cutter_engine.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace kelvane::test {

// Two channels of frames, and how the files hold them.
struct Channels {
    std::vector<std::int16_t> left, right;
    std::size_t size() const { return left.size(); }
    bool operator==(const Channels& o) const { return left == o.left && right == o.right; }
    Channels slice(std::size_t from, std::size_t n) const
    {
        Channels c;
        c.left.assign(left.begin() + static_cast<std::ptrdiff_t>(from),
                      left.begin() + static_cast<std::ptrdiff_t>(from + n));
        c.right.assign(right.begin() + static_cast<std::ptrdiff_t>(from),
                       right.begin() + static_cast<std::ptrdiff_t>(from + n));
        return c;
    }
};
// A recognisable signal: distinct values per frame and channel.
inline Channels signal(std::int32_t frames, int seed = 1)
{
    Channels c;
    for (std::int32_t i = 0; i < frames; ++i) {
        c.left.push_back(static_cast<std::int16_t>((i * 7 + seed * 1000) % 20000 - 10000));
        c.right.push_back(static_cast<std::int16_t>(-((i * 13 + seed * 77) % 15000) + 7000));
    }
    return c;
}
// A 16-bit stereo WAVE file of the frames.
inline void writeWave(const std::string& path, const Channels& c, std::uint32_t rate = 48000)
{
    std::string data;
    for (std::size_t i = 0; i < c.size(); ++i)
        for (std::int16_t v : {c.left[i], c.right[i]})
            data.append(reinterpret_cast<const char*>(&v), 2);
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    const std::string w = "RIFF" + u32(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(1) +
        u16(2) + u32(rate) + u32(rate * 4) + u16(4) + u16(16) + "data" + u32(static_cast<std::uint32_t>(data.size())) +
        data;
    std::ofstream(path, std::ios::binary) << w;
}
// Frames [from, from + n) of a stereo data file (runs of 8192 frames, left then right).
inline Channels readStereoData(const std::string& path, std::int32_t from, std::int32_t n)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Channels c;
    auto at = [&](std::size_t byte) {
        std::int16_t v = 0;
        if (byte + 1 < bytes.size())
            std::memcpy(&v, bytes.data() + byte, 2);
        return v;
    };
    for (std::int32_t f = from; f < from + n; ++f) {
        const std::size_t run = static_cast<std::size_t>(f / 8192), k = static_cast<std::size_t>(f % 8192);
        c.left.push_back(at(run * 32768 + k * 2));
        c.right.push_back(at(run * 32768 + 16384 + k * 2));
    }
    return c;
}

// Runs `action` on the first event-loop pass for which `when` holds (while
// a player or recorder runs inside a command).
struct Probe {
    QTimer timer;
    bool done = false;
    Probe(std::function<bool()> when, std::function<void()> action)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, when, action] {
            if (!done && when()) {
                done = true;
                action();
            }
        });
        timer.start(0);
    }
};

inline void clickButton(CutterWindow* c, int id) { click(c->button(id), centre(c->button(id))); }

struct CutterHarness : ArrangerHarness {
    FreshCutterEngineState cutterEngine;
    QTemporaryDir cardDir;
    ArrangerWindow* arranger = nullptr;
    PlacedSample* phrase = nullptr;

    // The file card in lock-step unless the test names another card.
    explicit CutterHarness(const std::string& cardOptions = ",clock=step") : ArrangerHarness("null")
    {
        std::string error;
        selectCard("file:" + cardDir.path().toStdString() + cardOptions, &error);
        saveSampleHook() = nullptr;
        arranger = &open();
        arranger->show();
        (void)QTest::qWaitForWindowExposed(arranger);
        for (PlacedSample* p = currentArrangement().samples; p; p = p->next)
            if (p->name == "demo phrase")
                phrase = p;
    }
    ~CutterHarness()
    {
        saveSampleHook() = nullptr;
        closeAll();
    }
    std::string card(const std::string& name) const { return cardDir.path().toStdString() + "/" + name; }

    CutterWindow* openOn(PlacedSample* sample)
    {
        CutterWindow* c = openCutter(*arranger, *sample);
        if (c) {
            c->resize(640, 360);
            (void)QTest::qWaitForWindowExposed(c);
            (void)QTest::qWaitFor([c] { return c->display() && c->display()->ready(); }, 5000);
        }
        return c;
    }
    CutterWindow* openPhrase() { return openOn(phrase); }
    // A new, empty sample at the end of a track, as Add makes it for a recording.
    PlacedSample* newTake(const std::string& name, std::int16_t track = 6)
    {
        auto* empty = new CutterFile(0);
        empty->sampleInfo.name = name;
        empty->sampleInfo.path = file(name + ".tds");
        empty->sampleInfo.stereo = 1;
        empty->sampleInfo.rate = 48000;
        empty->sampleInfo.cutterPath = file(name + ".cut");
        writeCutterFile(*empty, file(name + ".cut"));
        return placeSample(currentArrangement(), *empty, 0, track);
    }
    // in.wav for the card's input, the card chosen again to read it.
    void input(const Channels& c)
    {
        writeWave(card("in.wav"), c);
        std::string error;
        selectCard("file:" + cardDir.path().toStdString() + ",clock=step", &error);
    }
    // Closes every Cutter as the user would; false when one refused.
    bool closeAll()
    {
        bool ok = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = qobject_cast<CutterWindow*>(w); c && c->isVisible())
                ok = c->close() && ok;
        deliverPosted();
        return ok;
    }
};

} // namespace kelvane::test
