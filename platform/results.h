#pragma once
// The result codes of the program's operations: 0 for success, a negative
// number (or the cutter file writer's 5) for what stopped them. kelvane-tool
// prints them ("result CODE") and the windows act on them, so the numbers
// stay as they are.

namespace kelvane {

enum ResultCode : int {
    resultOk = 0,
    resultRefused = -1,         // no buffer or memory, the card refused, or a step failed after its box
    resultCannotOpen = -2,      // a file is missing or cannot be opened
    resultTooSlow = -4,         // the card played past what was written
    resultFileError = -6,       // a file could not be read, written or kept
    resultNotReady = -8,        // nothing to play, or the card is not ready
    resultWarningRefused = -10, // the user said no at a warning
    resultWriteFailed = -11,    // a file could not be created or written
    resultCancelled = -12,      // cancelled, stopped, or nothing to do
    // A large read, write or seek of sample data (writeLarge, readLarge,
    // seekFile) came short: the same number as resultWarningRefused.
    resultShortTransfer = -10,
    // Writing a cutter file gives 5 when the file cannot be created (or a
    // text of it would not read back); kelvane-tool passes it on.
    resultCutterNotWritten = 5,
};

} // namespace kelvane
