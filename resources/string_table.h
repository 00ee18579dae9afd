#pragma once
// The string table: the program's numbered texts (1 to 113 and 200 to 222).
// Status texts travel by number (StatusTextMessage with wParam = the number),
// and message boxes load their texts from here. Plain data with no Qt, since
// the core shows some of these texts itself.
//
// A number the table does not hold loads as an empty text, the way a missing
// string resource loads with zero characters; number 0 is the "clear the
// status field" number and never holds a text.

#include <span>
#include <string_view>

namespace kelvane {

struct StringTableEntry {
    int number;
    std::string_view text;
};

// Every entry, in ascending number order.
std::span<const StringTableEntry> stringTable();

// The text of `number`, or an empty text when the table holds none.
std::string_view stringTableText(int number);
bool hasStringTableText(int number);

// The numbers by what they say, for code that names them.
namespace texts {
constexpr int movingSlider = 1;
constexpr int changingSliderWidth = 2;
constexpr int movingLocator = 3;
constexpr int movingRamArea = 4;
constexpr int displayedTimeArea = 5;
constexpr int changingDisplayedTimeArea = 6;
constexpr int locator = 7;
constexpr int leftRamMargin = 8;
constexpr int rightRamMargin = 9;
constexpr int zoomIn = 11;
constexpr int zoomOut = 12;
constexpr int playingActiveSamples = 13;
constexpr int stopPlaying = 14;
constexpr int fastForward = 15;
constexpr int fastBackward = 16;
constexpr int samplePlayer = 22;
constexpr int midiFunctions = 23;
constexpr int combineSamples = 25;
constexpr int archiveFunctions = 26;
constexpr int openSelectionBox = 27;
constexpr int normalCursor = 28;
constexpr int addSample = 29;
constexpr int removeSamples = 30;
constexpr int availableDiskSpace = 31;
constexpr int movingTrackLocator = 32;
constexpr int trackLocator = 33;
constexpr int minutes = 34;
constexpr int seconds = 35;
constexpr int thousandths = 36;
constexpr int beats = 38;
constexpr int status = 39;
constexpr int bars = 42;
constexpr int selectHdSamples = 49;
constexpr int datRemote = 50;
constexpr int optical = 55;
constexpr int coaxial1 = 56;
constexpr int coaxial2 = 57;
constexpr int noGrid = 58;
constexpr int errorLoadingArrangement = 59;
constexpr int tooManyGrids = 61;
constexpr int cannotChangeLeftRam = 63;
constexpr int changeLeftRam = 64;
constexpr int cannotChangeRightRam = 65;
constexpr int changeRightRam = 66;
constexpr int displaySampleInformation = 67;
constexpr int adjustGroupVolume = 68;
constexpr int openCutter = 69;
constexpr int savingArranger = 71;
constexpr int saveArrangementAs = 72;
constexpr int importWave = 73;
constexpr int openKeySet = 74;
constexpr int actionAborted = 75;
constexpr int noSampleSpecified = 76;
constexpr int saveOldArranger = 77;
constexpr int arrangementNotModified = 78;
constexpr int noArrangementSpecified = 79;
constexpr int mixSampleName = 80;
constexpr int loadingSampleDataEllipsis = 81;
constexpr int arrangementModified = 82;
constexpr int cannotLoadMenu = 83;
constexpr int cannotOpenWave = 84;
constexpr int invalidFilename = 85;
constexpr int selectOneSample = 86;
constexpr int exportSample = 87;
constexpr int invalidPosition = 88;
constexpr int actualFrequency = 90;
constexpr int numberOfSamples = 95;
constexpr int closeCuttersFirst = 100;
constexpr int loadingSampleData = 101;
constexpr int autoremoteOn = 102;
constexpr int autoremoteOff = 103;
constexpr int fastRedrawOn = 104;
constexpr int fastRedrawOff = 105;
constexpr int followLocatorOn = 106;
constexpr int followLocatorOff = 107;
constexpr int hideGrid = 108;
constexpr int showGrid = 109;
constexpr int sampleFrozen = 110;
constexpr int realModePlayOn = 111;
constexpr int realModePlayOff = 112;
constexpr int loadingDisplayData = 200;
constexpr int generatingDisplayData = 201;
constexpr int positioningMarkers = 203;
constexpr int resizeBlock = 208;
constexpr int undeleteBlock = 210;
constexpr int blockUnresizeable = 211;
constexpr int selectBlock = 212;
constexpr int errorReadingDisplayData = 213;
constexpr int errorWritingDisplayData = 214;
constexpr int errorCreatingDisplayData = 215;
constexpr int errorCaption = 216;
constexpr int outOfMemory = 217;
constexpr int mustGiveName = 218;
constexpr int mustGiveUniqueName = 219;
constexpr int errorGettingDisplayData = 220;
constexpr int markerNameNotFound = 221;
constexpr int diskFull = 222;
} // namespace texts

} // namespace kelvane
