// The MIDI learn fields on the device card with a real JACK server: a note
// that jack_midiseq plays into the card's MIDI port shows up in the focused
// key field as its name, and in the focused channel field as its channel.

#include "card/card.h"
#include "dialogs/midi_learn_field.h"
#include "driver/vortan.h"
#include "midi/midi_input.h"
#include "platform/scripted_ui.h"
#include "tests/ui/user_input.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kelvane {
namespace {

// Runs the event loop until `done` gives true (asked once each pass) or
// `seconds` have passed.
bool runUntil(const std::function<bool()>& done, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        if (done())
            return true;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

class LearnFieldJackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        jack_status_t status{};
        peer_ = jack_client_open("kelvane-learn-peer", JackNoStartServer, &status);
        if (!peer_)
            GTEST_SKIP() << "no JACK server (ctest starts one)";
        ASSERT_EQ(jack_activate(peer_), 0);
        std::string error;
        ASSERT_TRUE(selectCard("device", &error)) << error;
        ASSERT_EQ(cardStatus().midiApi, "jack") << cardStatus().midiNote;
        midiChannel() = 0;
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        VORTAN_MIDI_EXIT();
        selectCard("null", nullptr);
        if (peer_)
            jack_client_close(peer_);
    }

    jack_client_t* peer_ = nullptr;
    pid_t pid_ = 0;
    ScriptedUserInterface ui_;
    ScopedUserInterface installed_{ui_};
};

TEST_F(LearnFieldJackTest, ANotePlayedThroughJackMidiIsLearned)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* key = new MidiKeyField;
    auto* channel = new MidiChannelField;
    layout->addWidget(key);
    layout->addWidget(channel);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // A click into the field, through the window, as a user gives it.
    test::click(key, test::centre(key));
    ASSERT_TRUE(key->isActive());

    // A loop of 12000 frames with key 62 (d3) at its start, on channel 1.
    const char* args[] = {"jack_midiseq", "kelvane-learn-seq", "12000", "0", "62", "2000", nullptr};
    ASSERT_EQ(posix_spawnp(&pid_, KELVANE_JACK_MIDISEQ, nullptr, nullptr, const_cast<char**>(args), environ), 0);
    const bool connected = runUntil(
        [&] { return jack_connect(peer_, "kelvane-learn-seq:out", "Kelvane MIDI In:Kelvane MIDI In") == 0; }, 10);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(runUntil([&] { return key->text() == QStringLiteral("d3"); }, 10)) << key->text().toStdString();

    test::click(channel, test::centre(channel));
    ASSERT_TRUE(channel->isActive() && !key->isActive());
    EXPECT_TRUE(runUntil([&] { return channel->text() == QStringLiteral("1"); }, 10)) << channel->text().toStdString();
    EXPECT_TRUE(ui_.boxes.empty());
}

} // namespace
} // namespace kelvane

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
