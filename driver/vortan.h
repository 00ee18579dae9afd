#pragma once
// The card driver library as the program calls it. Every operation keeps the
// driver's exported name, its arguments in order and its result; integers are
// 16-bit unless said otherwise and a result below 0 is an error code.
//
// The card here is the software card of card/ (file, device and null
// backends); the program side never knows which one runs.
//
// Threads: the program calls these from its one user thread. The card's own
// thread moves the transfer positions, counts blocks and fills and drains the
// MIDI rings; everything it changes in DriverInfo is an atomic that it stores
// with release order, so the program reads it with acquire order. The ring
// bytes are published by their indices: the writer stores the bytes, then the
// index (release); the reader loads the index (acquire), then the bytes.

#include <atomic>
#include <cstdint>

namespace kelvane {

// FrequencyCode: 1 = 32000 Hz, 2 = 44100 Hz, 3 = 48000 Hz, -1 = keep the current rate.
constexpr std::int16_t frequency32000 = 1;
constexpr std::int16_t frequency44100 = 2;
constexpr std::int16_t frequency48000 = 3;
constexpr std::int16_t frequencyKeep = -1;

// The driver's error codes: the negative results of the VORTAN_* calls. The
// driver link shows a box with the text of each (driverErrorText).
enum DriverError : std::int16_t {
    driverInternalError = -1,      // a wrong argument, or a call the card refuses
    driverCommunicationError = -2, // the card does not answer
    driverWrongInterrupt = -3,     // the card is not on the interrupt configured
    driverNoEmptyBuffers = -4,     // recording without buffers set up
    driverNoFilledBuffers = -5,    // playing without buffers set up
    driverHardwareTimeout = -10,   // no clock on the input asked for
    driverUnknownFunction = -100,  // an operation the driver does not know
    driverWrongTask = -1000,       // a second program opened the driver
    driverHardwareError = -32768,  // 0x8000: the card failed
};

// InputCode: the digital input.
constexpr std::int16_t inputOptical = 0;
constexpr std::int16_t inputCoaxial1 = 8;
constexpr std::int16_t inputCoaxial2 = 9;

// TransferMode: blocks of 8192 frames (4) or 512 frames (5).
constexpr std::int16_t transferLarge = 4;
constexpr std::int16_t transferSmall = 5;

constexpr int midiRingSize = 5120;

// The driver's status block, fields in the driver's order.
struct DriverInfo {
    // Start of the program's left and right transfer buffer (set by VORTAN_SETUP).
    std::int16_t* leftBuffer = nullptr;
    std::int16_t* rightBuffer = nullptr;
    // Current transfer position in each buffer, as a byte offset from its start.
    std::atomic<std::uint32_t> leftPosition{0};
    std::atomic<std::uint32_t> rightPosition{0};
    // MIDI input state words: before VORTAN_MIDI_INIT the program sets
    // midiRunLimit and midiRunCount to 0 and midiMode to 255; MIDI input runs
    // while midiRunCount is below midiRunLimit.
    std::atomic<std::uint16_t> midiMode{0};
    std::atomic<std::uint16_t> midiRunLimit{0};
    std::atomic<std::uint16_t> midiRunCount{0};
    // Blocks transferred since the program last set it to 0 (8192 frames in
    // mode 4, 512 in mode 5).
    std::atomic<std::uint32_t> blocksTransferred{0};
    // MIDI-in ring: read index kept by the program, write index by the card.
    std::atomic<std::uint16_t> midiInRead{0};
    std::atomic<std::uint16_t> midiInWrite{0};
    // MIDI-out ring: read index kept by the card, write index by the program.
    std::atomic<std::uint16_t> midiOutRead{0};
    std::atomic<std::uint16_t> midiOutWrite{0};
    std::uint8_t midiIn[midiRingSize] = {};
    std::uint8_t midiOut[midiRingSize] = {};
};

// The four procedure slots the program fills at start-up (tone routines).
using VortanCallback = void (*)();
struct VortanCallbacks {
    VortanCallback slot[4] = {nullptr, nullptr, nullptr, nullptr};
};

void INSTALL_VORTAN(const char* programDirectory);
std::int16_t VORTAN_SETUP(std::int16_t handle, std::int16_t* left, std::int16_t* right, std::int32_t byteSize,
                          std::int16_t mode, std::int16_t frequency);
std::int16_t VORTAN_PLAY(std::int16_t mode, std::int16_t frequency, std::int16_t a3, std::int16_t a4);
std::int16_t VORTAN_REC(std::int16_t input, std::int16_t mode, std::int16_t a3);
void VORTAN_STOP(std::int16_t frequency);
DriverInfo* VORTAN_GET_INFO();
std::int16_t VORTAN_TESTSEND(std::int16_t code);
void VORTAN_TESTCWI();
std::int16_t VORTAN_CONNECT(std::int16_t input);
std::int16_t VORTAN_GET_FREQUENCY(std::int16_t input);
void VORTAN_REMOTESEND(std::int16_t command);
const char* VORTAN_GET_VER();
std::int16_t VORTAN_MIDI_INIT(std::int16_t a1, std::int16_t channel, std::int16_t a3, std::int16_t a4, std::int16_t a5);
void VORTAN_MIDI_EXIT();
VortanCallbacks* VORTAN_GET_CALLBACK_ADR();

} // namespace kelvane
