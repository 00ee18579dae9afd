// The card's MIDI rings on the file card in lock-step: the MIDI-out stream the
// program writes (time marks, messages, speaker codes, the end) comes out in
// log.txt at its frames and the clicks in out.wav; notes of the MIDI script
// arrive in the MIDI-in ring as value/mark pairs; both rings wrap at 5120.

#include "card/card.h"
#include "driver/vortan.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace kelvane {
namespace {

using test::TempDir;

std::vector<std::string> logLines(const TempDir& dir)
{
    std::istringstream in(test::readFile(dir.file("log.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// Writes bytes into the MIDI-out ring as the program does: bytes first, then the index.
void writeOut(DriverInfo& info, std::initializer_list<int> bytes)
{
    std::uint16_t write = info.midiOutWrite.load();
    for (int b : bytes) {
        info.midiOut[write] = static_cast<std::uint8_t>(b);
        write = static_cast<std::uint16_t>((write + 1) % midiRingSize);
    }
    info.midiOutWrite.store(write, std::memory_order_release);
}

void writeMark(DriverInfo& info, int frame) { writeOut(info, {(frame / 512) & 0x7F, (frame / 2) & 0xFF}); }

std::vector<int> readIn(DriverInfo& info)
{
    std::vector<int> bytes;
    std::uint16_t read = info.midiInRead.load();
    std::uint16_t write = info.midiInWrite.load(std::memory_order_acquire);
    while (read != write) {
        bytes.push_back(info.midiIn[read]);
        read = static_cast<std::uint16_t>((read + 1) % midiRingSize);
    }
    info.midiInRead.store(read);
    return bytes;
}

int slotCalls[4];
void slot0()
{
    ++slotCalls[0];
    cardSpeakerTone(440);
}
void slot1()
{
    ++slotCalls[1];
    cardSpeakerTone(0);
}
void slot2()
{
    ++slotCalls[2];
    cardSpeakerTone(200);
}
void slot3()
{
    ++slotCalls[3];
    cardSpeakerTone(0);
}

class CardMidiTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        VORTAN_STOP(-1);
        VORTAN_MIDI_EXIT();
        cardSpeakerTone(0);
        *VORTAN_GET_CALLBACK_ADR() = VortanCallbacks{};
        DriverInfo* info = VORTAN_GET_INFO();
        info->midiInRead = info->midiInWrite.load();
        info->midiOutRead = 0;
        info->midiOutWrite = 0;
        ASSERT_TRUE(selectCard("null", nullptr));
    }
    void useCard()
    {
        std::string error;
        ASSERT_TRUE(selectCard("file:" + dir.path() + ",clock=step,step=256", &error)) << error;
    }
    TempDir dir;
};

TEST_F(CardMidiTest, TheOutStreamIsSentAtItsTimeMarksAndWrapsAtTheRingEnd)
{
    useCard();
    DriverInfo& info = *VORTAN_GET_INFO();
    // The stream starts 20 bytes before the end of the ring, so it wraps.
    info.midiOutRead = 5100;
    info.midiOutWrite = 5100;
    *VORTAN_GET_CALLBACK_ADR() = VortanCallbacks{{slot0, slot1, slot2, slot3}};
    std::memset(slotCalls, 0, sizeof slotCalls);
    ASSERT_EQ(VORTAN_MIDI_INIT(0, 16, 3, 1, 254), 0);

    writeMark(info, 0);
    writeOut(info, {0x83, 0x90, 0x3c, 0x64});
    writeMark(info, 1000);
    writeOut(info, {0x83, 0x80, 0x3c, 0x00});
    writeMark(info, 996); // the program's clock may step back a little
    writeOut(info, {0x82, 0xc1, 0x05});
    writeMark(info, 29000);
    writeMark(info, 30000); // marks far apart unwrap forwards
    writeOut(info, {0xf8});
    writeMark(info, 30500);
    writeOut(info, {0xf9});
    writeMark(info, 40000);
    writeOut(info, {0xfa});
    writeMark(info, 40400);
    writeOut(info, {0xfb});
    for (int k = 0; k < 16; ++k)
        writeOut(info, {0x80});

    std::vector<std::int16_t> left(48000, 0), right(48000, 0);
    ASSERT_EQ(VORTAN_SETUP(0, left.data(), right.data(), 96000, transferSmall, frequency48000), 1);
    ASSERT_EQ(VORTAN_PLAY(transferSmall, frequencyKeep, 3, 0), 0);
    EXPECT_EQ(logLines(dir), (std::vector<std::string>{}));
    for (int k = 0; k < 3; ++k)
        cardWait(); // 768 frames
    EXPECT_EQ(logLines(dir), (std::vector<std::string>{"0 midi 90 3c 64"}));
    for (int k = 0; k < 200; ++k)
        cardWait(); // 51968 frames
    VORTAN_STOP(-1);
    VORTAN_MIDI_EXIT(); // a note is still on: notes off on its channel

    EXPECT_EQ(logLines(dir),
              (std::vector<std::string>{
                  "0 midi 90 3c 64",
                  "1000 midi 80 3c 00",
                  "996 midi c1 05",
                  "30000 speaker f8",
                  "30500 speaker f9",
                  "40000 speaker fa",
                  "40400 speaker fb",
                  "40400 end",
                  "40400 midi b0 7b 00",
              }));
    EXPECT_EQ(info.midiOutRead.load(), info.midiOutWrite.load());
    EXPECT_LT(info.midiOutWrite.load(), 100); // it went round
    EXPECT_EQ(slotCalls[0], 1);
    EXPECT_EQ(slotCalls[1], 1);
    EXPECT_EQ(slotCalls[2], 1);
    EXPECT_EQ(slotCalls[3], 1);
    CardStatus status = cardStatus();
    EXPECT_TRUE(status.midiOutEnded);
    EXPECT_EQ(status.speakerCodes, 4u);

    // The clicks sound in the card's output from their frame on, and stop on theirs.
    std::string wave = test::readFile(dir.file("out.wav"));
    ASSERT_EQ(wave.size(), 44u + 203 * 256 * 4);
    std::vector<std::int16_t> out((wave.size() - 44) / 2);
    std::memcpy(out.data(), wave.data() + 44, out.size() * 2);
    auto frameAt = [&](int frame) { return out[2 * static_cast<std::size_t>(frame)]; };
    EXPECT_EQ(frameAt(29999), 0);
    EXPECT_NE(frameAt(30000), 0);
    EXPECT_NE(frameAt(30499), 0);
    EXPECT_EQ(frameAt(30500), 0);
    EXPECT_EQ(frameAt(39999), 0);
    EXPECT_NE(frameAt(40000), 0);
    EXPECT_EQ(frameAt(40400), 0);
    // 440 Hz at 48 kHz: the square wave turns about every 54.5 frames.
    int turns = 0;
    for (int f = 30001; f < 30500; ++f)
        turns += (frameAt(f) > 0) != (frameAt(f - 1) > 0);
    EXPECT_NEAR(turns, 9, 1);
}

TEST_F(CardMidiTest, NoteOnsOfTheScriptArriveAsValueMarkPairsAndWrap)
{
    test::writeFile(dir.file("midi-in.txt"),
                    "# a keyboard on the card's input\n"
                    "10 90 3c 64     # before MIDI input runs: lost\n"
                    "300 90 3c 64\n"
                    "400 80 3c 40    # note-off\n"
                    "600 90 3e 50\n"
                    "610 40 60       # running status\n"
                    "650 fe          # active sensing\n"
                    "700 91 40 70    # channel 2\n"
                    "800 b0 07 7f    # a controller\n"
                    "900 90 45 00    # velocity 0 is a note-off\n"
                    "1000 note 62 100\n"
                    "1000 f0 01 02 f7 c0 05 b0 07 7f\n");
    useCard();
    DriverInfo& info = *VORTAN_GET_INFO();
    EXPECT_FALSE(cardMidiInputEnded());
    cardWait(); // frame 10 passes while MIDI input is off
    info.midiRunLimit = 0;
    info.midiRunCount = 0;
    info.midiMode = 255;
    info.midiInRead = 5117;
    info.midiInWrite = 5117;
    ASSERT_EQ(VORTAN_MIDI_INIT(0, 16, 3, 1, 254), 0);
    EXPECT_LT(info.midiRunCount.load(), info.midiRunLimit.load());
    cardWait(); // to frame 512
    EXPECT_EQ(readIn(info), (std::vector<int>{0x64, 0, 0x3c, 0, 0x90, 0}));
    EXPECT_EQ(info.midiInRead.load(), 3); // through the end of the ring
    for (int k = 0; k < 2; ++k)
        cardWait();
    EXPECT_TRUE(cardMidiInputEnded());
    EXPECT_EQ(readIn(info), (std::vector<int>{0x50, 0, 0x3e, 0, 0x90, 0, 0x60, 0, 0x40, 0, 0x90, 0,
                                              0x70, 0, 0x40, 0, 0x91, 0, 100,  0, 62,   0, 0x90, 0}));
    VORTAN_MIDI_EXIT();
    EXPECT_GE(info.midiRunCount.load(), info.midiRunLimit.load());
}

// Without a script, a standard MIDI file in.mid is what the keyboard plays:
// at 120 beats a minute and 96 ticks a beat a tick is 250 frames at 48 kHz.
TEST_F(CardMidiTest, AStandardMidiFileIsPlayedIntoTheInputAtItsTimes)
{
    const unsigned char track[] = {0, 0x90, 0x3c, 0x64, 2, 0x80, 0x3c, 0x40, 2, 0x90, 0x3e, 0x50, 0, 0xff, 0x2f, 0x00};
    std::string file("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0", 21);
    file += static_cast<char>(sizeof track);
    file.append(reinterpret_cast<const char*>(track), sizeof track);
    test::writeFile(dir.file("in.mid"), file);
    useCard();
    DriverInfo& info = *VORTAN_GET_INFO();
    info.midiRunLimit = 0;
    info.midiRunCount = 0;
    info.midiMode = 255;
    info.midiInRead = info.midiInWrite.load();
    ASSERT_EQ(VORTAN_MIDI_INIT(0, 16, 3, 1, 254), 0);
    cardAdvance(256);
    EXPECT_EQ(readIn(info), (std::vector<int>{0x64, 0, 0x3c, 0, 0x90, 0}));
    cardAdvance(512); // the note-off at frame 500 is dropped
    EXPECT_TRUE(readIn(info).empty());
    cardAdvance(512); // tick 4 is frame 1000
    EXPECT_EQ(readIn(info), (std::vector<int>{0x50, 0, 0x3e, 0, 0x90, 0}));
    EXPECT_TRUE(cardMidiInputEnded());

    test::writeFile(dir.file("in.mid"), "RIFF, not a song");
    std::string error;
    EXPECT_FALSE(selectCard("file:" + dir.path() + ",clock=step", &error));
    EXPECT_NE(error.find("is no standard MIDI file"), std::string::npos) << error;
}

TEST_F(CardMidiTest, OnlyTheChosenChannelPassesAndAFullRingDropsNotes)
{
    useCard();
    DriverInfo& info = *VORTAN_GET_INFO();
    info.midiInRead = info.midiInWrite.load();
    ASSERT_EQ(VORTAN_MIDI_INIT(0, 2, 3, 1, 254), 0); // channel 3
    const std::uint8_t notes[] = {0x90, 60, 1, 0x92, 61, 2, 0x9f, 62, 3, 0x92, 63, 4};
    cardMidiInput(notes, sizeof notes);
    EXPECT_EQ(readIn(info), (std::vector<int>{2, 0, 61, 0, 0x92, 0, 4, 0, 63, 0, 0x92, 0}));

    // 5119 bytes fit: 853 notes of six bytes; the rest is dropped, not overwritten.
    CardStatus before = cardStatus();
    const std::uint8_t note[] = {0x92, 64, 90};
    for (int k = 0; k < 900; ++k)
        cardMidiInput(note, sizeof note);
    CardStatus after = cardStatus();
    EXPECT_EQ(after.midiInNotes - before.midiInNotes, 853u);
    EXPECT_EQ(after.midiInDropped - before.midiInDropped, 47u);
    auto bytes = readIn(info);
    ASSERT_EQ(bytes.size(), 853u * 6);
    EXPECT_EQ((std::vector<int>(bytes.end() - 6, bytes.end())), (std::vector<int>{90, 0, 64, 0, 0x92, 0}));

    // After VORTAN_MIDI_EXIT nothing arrives.
    VORTAN_MIDI_EXIT();
    cardMidiInput(note, sizeof note);
    EXPECT_TRUE(readIn(info).empty());
}

TEST(CardMidiScript, LinesThatAreNotUnderstoodNameTheirLine)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"10 90 3c\nx 90\n", "midi-in.txt:2: \"x\" is not a frame number"},
        {"10\n", "midi-in.txt:1: a frame without a message"},
        {"\n\n5 90 3c 1ff\n", "midi-in.txt:3: \"1ff\" is not a byte in hex (00 to ff)"},
        {"5 note 200 1\n", "midi-in.txt:1: key and velocity run from 0 to 127, the channel from 1 to 16"},
        {"5 note 60\n", "midi-in.txt:1: write: FRAME note KEY VELOCITY [CHANNEL]"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        test::writeFile(dir.file("midi-in.txt"), c.text);
        std::string error;
        EXPECT_FALSE(selectCard("file:" + dir.path(), &error)) << c.text;
        EXPECT_EQ(error, dir.file(c.message)) << c.text;
    }
}

} // namespace
} // namespace kelvane
