#pragma once
// The program's layer over the card driver: every set-up, play and record
// request of the engines goes through one of the three guarded calls. A
// negative driver result becomes a system-modal box with Retry and Cancel;
// Retry resets the card and tries again, Cancel makes one last attempt
// without a box and hands its result back. Before playback with DAT
// synchronisation, the guard checks that the digital input delivers the
// arrangement's rate.
//
// The link keeps no state between calls: what it reads from the arrangement
// and the settings is handed in as LinkParameters with each use.
//
// Threads: the guards run on the user thread; a box blocks the engine that
// called them. The tone routines may run on the card thread (the driver calls
// them through its callback slots): they touch nothing but the card's tone.

#include <cstdint>
#include <string>

namespace kelvane {

struct LinkParameters {
    // The arrangement's sample rate: 32000, 44100 or 48000.
    std::int32_t rate = 48000;
    // The arrangement's input: 0 optical, 1 coaxial 1, 2 coaxial 2.
    std::int16_t input = 0;
    // The current playback synchronises with the DAT (from "ARRANGER HD
    // SYNC=" or "ARRANGER MIX SYNC="; off for Cutter playback).
    bool playSync = false;
    // The "ARRANGER HD SYNC=" setting itself.
    bool hdSync = false;
};

// FrequencyCode of a rate (1, 2, 3; 48000 for anything else).
std::int16_t frequencyCodeOf(std::int32_t rate);
// InputCode of an input selection (0, 8, 9).
std::int16_t inputCodeOf(std::int16_t input);
// The caption of the synchronisation boxes for an input selection.
std::string inputCaptionOf(std::int16_t input);
// The driver's error text of `code`; empty for a code it does not document.
// -32768 is documented for set-up only.
std::string driverErrorText(std::int16_t code, bool forSetup);

class DriverLink {
public:
    explicit DriverLink(const LinkParameters& parameters) : parameters_(parameters) {}

    // VORTAN_PLAY with the four words unchanged (the engines pass a
    // TransferMode, -1, 3, 0). Returns the last VORTAN_PLAY result, or -12
    // when the user gave up the synchronisation check.
    std::int16_t guardedPlay(std::int16_t mode, std::int16_t frequency, std::int16_t a3, std::int16_t a4) const;
    // VORTAN_REC with the input code, then the two words (a TransferMode and 3).
    std::int16_t guardedRecord(std::int16_t mode, std::int16_t a3) const;
    // VORTAN_SETUP with its six arguments unchanged; the result is the new handle.
    std::int16_t guardedSetup(std::int16_t handle, std::int16_t* left, std::int16_t* right, std::int32_t byteSize,
                              std::int16_t mode, std::int16_t frequency) const;

private:
    LinkParameters parameters_;
};

// The four routines for the driver's callback slots, in slot order: 440 Hz
// tone on, tone off, 200 Hz tone on, tone off. The engines also call
// toneOff after every VORTAN_STOP.
void toneOn440();
void toneOff();
void toneOn200();
// Fills the driver's four callback slots; false when the driver gives none.
bool installToneRoutines();

} // namespace kelvane
