#include "midi/midi_input.h"

#include "card/card.h"
#include "driver/vortan.h"
#include "platform/instance.h"
#include "tests/test_support.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace kelvane {
namespace {

// Acts as the card on the MIDI-in ring: the tests place value/mark pairs
// themselves, so every byte the reader sees is known. MIDI input is not
// started, so the card writes nothing of its own.
class MidiInputTest : public test::ScriptedTest {
protected:
    FreshInstance<MidiInputState> input_; // this test's own reader, channel and queue
    MidiInputTest()
    {
        std::string error;
        EXPECT_TRUE(selectCard("null", &error)) << error;
        clearCardFaults();
        VORTAN_MIDI_EXIT();
        info = VORTAN_GET_INFO();
        info->midiInRead.store(0);
        info->midiInWrite.store(0);
        installKeyboardQueue(&keys);
    }
    ~MidiInputTest() override
    {
        clearCardFaults();
        VORTAN_MIDI_EXIT();
    }

    // Appends pairs at the write index, wrapping at the ring's end.
    void put(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> pairs)
    {
        std::uint16_t w = info->midiInWrite.load();
        for (auto [value, mark] : pairs) {
            info->midiIn[w] = value;
            w = static_cast<std::uint16_t>((w + 1) % midiRingSize);
            info->midiIn[w] = mark;
            w = static_cast<std::uint16_t>((w + 1) % midiRingSize);
        }
        info->midiInWrite.store(w);
    }
    void putNote(std::uint8_t status, std::uint8_t key, std::uint8_t velocity)
    {
        put({{velocity, 0}, {key, 0}, {status, 0}});
    }
    // Reads until a trigger comes or `calls` calls have been made.
    bool readMidi(KeyEvent& e, bool consume, int calls = 3, int* used = nullptr)
    {
        for (int i = 1; i <= calls; ++i) {
            if (readMidiEvent(e, consume)) {
                if (used)
                    *used = i;
                return true;
            }
        }
        return false;
    }
    bool ringEmpty() const { return info->midiInRead.load() == info->midiInWrite.load(); }

    DriverInfo* info = nullptr;
    BufferedKeyboardQueue keys;
};

TEST_F(MidiInputTest, NoteGivesKeyChannelAndVelocityOnceTheFlagIsSet)
{
    putNote(0x93, 62, 100);
    KeyEvent e;
    int calls = 0;
    ASSERT_TRUE(readMidi(e, true, 3, &calls));
    EXPECT_EQ(calls, 3); // one pair per call: velocity, key, then the status completes it
    EXPECT_TRUE(e.valid);
    EXPECT_EQ(e.midiKey, 62);
    EXPECT_EQ(e.velocity, -1); // before the sampler's first run
    EXPECT_EQ(e.channel, 3);
    EXPECT_EQ(e.pcKey, -1);

    midiReaderState().velocityFlag = 1;
    putNote(0x90, 62, 100);
    KeyEvent f;
    ASSERT_TRUE(readMidi(f, true));
    EXPECT_EQ(f.midiKey, 62);
    EXPECT_EQ(f.velocity, 100);
    EXPECT_EQ(f.channel, 0);
    EXPECT_TRUE(ringEmpty());
}

TEST_F(MidiInputTest, UnconsumedTriggerIsReadAgainByTheNextReader)
{
    midiReaderState().velocityFlag = 1;
    // Across the end of the ring, so stepping back has to wrap too.
    info->midiInRead.store(midiRingSize - 2);
    info->midiInWrite.store(midiRingSize - 2);
    putNote(0x95, 70, 33);

    KeyEvent first;
    ASSERT_TRUE(readMidi(first, false));
    EXPECT_FALSE(ringEmpty());
    KeyEvent second;
    ASSERT_TRUE(readMidi(second, true));
    EXPECT_TRUE(ringEmpty());
    for (const KeyEvent* e : {&first, &second}) {
        EXPECT_EQ(e->midiKey, 70);
        EXPECT_EQ(e->velocity, 33);
        EXPECT_EQ(e->channel, 5);
    }
}

TEST_F(MidiInputTest, DataBytesWaitForTheirStatusAndMarkedPairsAreSkipped)
{
    midiReaderState().velocityFlag = 1;
    put({{40, 0}, {50, 0}});
    KeyEvent e;
    EXPECT_FALSE(readMidi(e, true, 5));
    EXPECT_TRUE(ringEmpty());
    EXPECT_FALSE(e.valid);

    // A marked pair, even a status, changes nothing and completes nothing.
    put({{99, 1}, {0x91, 7}});
    EXPECT_FALSE(readMidi(e, true, 5));

    put({{0x82, 0}}); // any status completes a trigger with the remembered bytes
    ASSERT_TRUE(readMidi(e, true));
    EXPECT_EQ(e.midiKey, 50);
    EXPECT_EQ(e.velocity, 40);
    EXPECT_EQ(e.channel, 2);
}

TEST_F(MidiInputTest, KeyEventTakesPcKeysWhenMidiGivesNoTrigger)
{
    keys.push({KeyboardMessage::Kind::keyUp, 65});
    keys.push({KeyboardMessage::Kind::character, 97});
    keys.pushKeyDown(66);
    KeyEvent e;
    EXPECT_FALSE(readKeyEvent(e)); // key-up: dropped
    EXPECT_FALSE(readKeyEvent(e)); // character: dropped
    ASSERT_TRUE(readKeyEvent(e));
    EXPECT_EQ(e.pcKey, 66);
    EXPECT_EQ(e.midiKey, -1);
    EXPECT_EQ(e.channel, 0);
    EXPECT_EQ(e.velocity, -1);
    EXPECT_TRUE(e.valid);

    // Each call handles one MIDI pair first; a data pair gives no trigger, so
    // the same call takes the key press.
    putNote(0x90, 60, 90);
    keys.pushKeyDown(67);
    KeyEvent m;
    ASSERT_TRUE(readKeyEvent(m));
    EXPECT_EQ(m.pcKey, 67);
    EXPECT_EQ(m.midiKey, -1);
    KeyEvent n;
    EXPECT_FALSE(readKeyEvent(n));
    ASSERT_TRUE(readKeyEvent(n));
    EXPECT_EQ(n.midiKey, 60);
    EXPECT_EQ(n.pcKey, -1);
}

TEST_F(MidiInputTest, MidiEventRemembersTheActiveWindowAndIgnoresTheKeyboard)
{
    keys.active = 0x1234;
    keys.pushKeyDown(66);
    KeyEvent e;
    EXPECT_FALSE(readMidiEvent(e, true));
    EXPECT_EQ(midiReaderState().activeWindow, 0x1234u);
    EXPECT_EQ(keys.size(), 1u);
}

TEST_F(MidiInputTest, EnsureMidiInputStartsOnceAndReportsARefusal)
{
    midiChannel() = 16;
    ASSERT_TRUE(ensureMidiInput());
    EXPECT_TRUE(cardStatus().midiRunning);
    EXPECT_LT(info->midiRunCount.load(), info->midiRunLimit.load());
    // Running already: the card is not asked again, so a pending fault stays unused.
    ASSERT_TRUE(setCardFaults("midi=-3x1"));
    EXPECT_TRUE(ensureMidiInput());
    EXPECT_TRUE(ui.boxes.empty());

    VORTAN_MIDI_EXIT();
    EXPECT_FALSE(ensureMidiInput());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].request.text, "MIDI-Sampler internal error: vortan_midi_init returned error -3\n");
    EXPECT_EQ(ui.boxes[0].request.caption, "Error !");
    EXPECT_EQ(info->midiMode.load(), 255);
    EXPECT_TRUE(ensureMidiInput());
}

TEST_F(MidiInputTest, NotesFromTheCardsPortArriveAsTriggers)
{
    midiReaderState().velocityFlag = 1;
    midiChannel() = 16;
    ASSERT_TRUE(ensureMidiInput());
    const std::uint8_t bytes[] = {0x94, 64, 0, 0x94, 61, 77, 0xF8, 0x84, 61, 0};
    cardMidiInput(bytes, sizeof bytes);
    KeyEvent e;
    ASSERT_TRUE(readMidi(e, true, 10));
    EXPECT_EQ(e.midiKey, 61);
    EXPECT_EQ(e.velocity, 77);
    EXPECT_EQ(e.channel, 4);
    EXPECT_FALSE(readMidi(e, true, 10)); // the note-off and the clock are not triggers
}

TEST(MidiKeyName, NamesEveryKey)
{
    EXPECT_EQ(midiKeyName(62), "d3");
    EXPECT_EQ(midiKeyName(63), "d#3");
    EXPECT_EQ(midiKeyName(127), "g8");
    EXPECT_EQ(midiKeyName(60), "c3");
    EXPECT_EQ(midiKeyName(13), "c#b");
    EXPECT_EQ(midiKeyName(120), "c8");
    EXPECT_EQ(midiKeyName(119), "h7");
    for (int key = 0; key < 12; ++key)
        EXPECT_EQ(midiKeyName(key).back(), 'a') << key;
    const char* names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "h"};
    for (int key = 24; key < 36; ++key)
        EXPECT_EQ(midiKeyName(key), std::string(names[key - 24]) + "0");
    EXPECT_EQ(midiKeyName(-1), "");
    EXPECT_EQ(midiKeyName(128), "");
}

} // namespace
} // namespace kelvane
