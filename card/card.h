#pragma once
// The software card: the program-side controls of the card that stands in for
// the driver library of driver/vortan.h. The VORTAN_* operations are the
// program's way in; this header holds what the program, kelvane-tool and the
// tests need beyond them: which backend runs, fault injection, the speaker
// tone, the players' wait primitive and the status for `card info`.
//
// Backends (the `card` setting, `--card=`, KELVANE_CARD):
//   null                     plays into nothing, records silence, real-time clock
//   file:DIR[,OPTION...]     DIR/out.wav, DIR/in.wav, DIR/midi-in.txt or DIR/in.mid, DIR/log.txt
//   device[:NAME]            RtAudio and RtMidi (JACK, then PulseAudio, then ALSA)
// Options of null and file: speed=N (N times real time), clock=step (lock-step:
// the card moves one step each time the program waits, see cardWait), step=F
// (the step in frames, default 256). card/README.md describes the files.
//
// Threads: everything here is called from the program's user thread, except
// cardSpeakerTone, which the tone routines may call from anywhere (the card
// calls them from its own thread for the speaker codes of the MIDI-out stream).

#include "driver/card_controls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

// Chooses the backend; a running transfer is stopped first and MIDI ends.
// False (with a message in `error`) when the text is not understood or the
// backend cannot be opened; the card then keeps its previous backend.
bool selectCard(const std::string& setting, std::string* error);

// selectCard, falling back to `null` when the backend cannot be opened; `note`
// gets the one line to show on the status line then (empty otherwise).
void selectCardOrNull(const std::string& setting, std::string* note);

// The backend text the card runs ("null" until another is chosen).
std::string cardSetting();

// The card setting from the environment (KELVANE_CARD), or `fallback`.
std::string cardSettingFromEnvironment(const std::string& fallback);

// Fault injection, a comma-separated list (the `card.faults` setting, or the
// environment's KELVANE_CARD_FAULTS through cardFaultsFromEnvironment):
//   setup=CODE[xN]  play=CODE[xN]  rec=CODE[xN]  testsend=CODE[xN]  midi=CODE[xN]
//       the next N calls of VORTAN_SETUP, VORTAN_PLAY, VORTAN_REC,
//       VORTAN_TESTSEND, VORTAN_MIDI_INIT return CODE without doing anything;
//       without xN every call does
//   connect=none|RATE[xN], detect=none|RATE[xN]
//       rate detection (VORTAN_CONNECT, VORTAN_GET_FREQUENCY) finds nothing or
//       RATE (32000, 44100, 48000) instead of the input's rate
//   stall=Tms|Ts
//       the next cardWait during a transfer holds the program for T of card
//       time while the card runs on, as if the program had been held up
// An empty text clears all faults. A new text replaces the old one. False
// (with a message) when the text is not understood; the faults stay as they were.
bool setCardFaults(const std::string& setting, std::string* error = nullptr);
void clearCardFaults();
// Applies KELVANE_CARD_FAULTS when it is set; false when it is not understood.
bool cardFaultsFromEnvironment(std::string* error);

// The speaker tone (cardSpeakerTone) is in driver/card_controls.h, since the
// driver's tone routines call it.

// What a player does while it waits for the card: returns when the transfer
// position has moved, after at most about 1 ms. In lock-step the card moves
// exactly one step (all of its work for those frames happens inside the call),
// so a test's output is the same on every machine. A pending stall fault is
// spent here.
void cardWait();

// Runs the card for `frames` frames at once in lock-step (no effect on a
// real-time clock). For tests that need card time to pass without a player.
void cardAdvance(std::uint32_t frames);

// True when the digital input has ended: the end of in.wav (or no in.wav) on
// the file card. The null and device inputs never end.
bool cardAudioInputEnded();
// True when the MIDI input has ended: the last event of midi-in.txt has been
// delivered (or there is no script) on the file card. Never on null and device.
bool cardMidiInputEnded();

// Sends MIDI bytes into the card's MIDI input as if they arrived on its port:
// the card keeps note-ons (velocity above 0, on the channel VORTAN_MIDI_INIT
// chose) and writes them into the MIDI-in ring while MIDI input runs. One
// producer at a time: not while the device backend's MIDI port is open.
void cardMidiInput(const std::uint8_t* bytes, std::size_t count);

struct CardStatus {
    std::string backend;     // "null", "file", "device"
    std::string setting;     // the text it was chosen with
    std::string version;     // VORTAN_GET_VER
    int rate = 0;            // the card's sample rate (Hz)
    int deviceRate = 0;      // the rate the device runs at (device backend; else = rate)
    bool resampling = false; // the device runs at another rate (libsoxr in between)
    std::string transfer;    // "stopped", "playing", "recording"
    bool lockStep = false;
    bool midiRunning = false;
    bool midiOutEnded = false; // the 16 x 0x80 end of the MIDI-out stream was read
    std::string audioDevice;   // device backend: the output and input device names
    std::string audioInputDevice;
    std::string audioApi; // device backend: "jack", "pulse", "alsa"
    std::string midiApi;  // device backend: "jack", "alsa" or "" (no MIDI)
    std::string midiNote; // why there is no MIDI, when there is none
    // Counters from the moment the backend was chosen.
    std::uint64_t framesProcessed = 0; // card clock
    std::uint64_t framesPlayed = 0;
    std::uint64_t framesRecorded = 0;
    std::uint32_t blocksTransferred = 0;
    std::uint64_t midiInNotes = 0;     // note-ons written into the MIDI-in ring
    std::uint64_t midiInDropped = 0;   // note-ons dropped because the ring was full
    std::uint64_t midiOutMessages = 0; // MIDI messages sent from the MIDI-out stream
    std::uint64_t speakerCodes = 0;
    std::uint64_t remoteCommands = 0;
    int lastRemoteCommand = -1;
    std::uint64_t deviceXruns = 0;   // device backend: over- and underruns the device reported
    unsigned devicePeriodFrames = 0; // device backend: frames per audio callback
    long deviceLatencyFrames = 0;    // device backend: the latency the device reports (device frames)
};
CardStatus cardStatus();

// The audio devices and MIDI ports the device backend sees, for `card devices`.
struct CardDevice {
    std::string api;  // "jack", "pulse", "alsa"
    std::string name; // the name `device:NAME` takes
    int outputChannels = 0;
    int inputChannels = 0;
    std::vector<int> rates;
    bool isDefaultOutput = false;
    bool isDefaultInput = false;
};
struct CardMidiPort {
    std::string api; // "jack", "alsa"
    std::string name;
    bool isInput = false; // a port the card can read notes from
};
struct CardDeviceList {
    std::vector<CardDevice> devices;
    std::vector<CardMidiPort> midiPorts;
    std::vector<std::string> notes; // APIs that did not answer
};
CardDeviceList listDevices();

} // namespace kelvane
