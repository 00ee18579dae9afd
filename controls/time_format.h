#pragma once
// The time text of the rulers and the block and marker dialogs:
// "mm:ss:mmm" of a frame position at a sample rate. Milliseconds are counted
// with whole frames per millisecond (rate / 1000, truncated), as everywhere
// the program shows times; a rate below 1000 counts one frame per millisecond.

#include <QString>

#include <cstdint>

namespace kelvane {

QString formatTime(std::int32_t frame, std::int32_t rate);
// The same for counts beyond 32 bits (the recordable time of a large disk).
QString formatLongTime(std::int64_t frames, std::int32_t rate);

} // namespace kelvane
