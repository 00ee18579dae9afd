// Level and gain conversions, and the table that makes the level-to-gain
// direction cheap enough for decibel ramps during playback.
//
// The table lives in a block the caller owns (locked memory from start-up);
// this file only keeps a pointer to it (DecibelTableState). Everything here runs on the user
// thread, which is also the thread the players render on.

#include "script/volume_list.h"

#include "platform/file_io.h"
#include "platform/instance.h"
#include "script/message_boxes.h"

#include <sys/stat.h>

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace kelvane {
namespace {

constexpr std::size_t pieceBytes = 16384;
constexpr const char* tableFileName = "dbhash.tab";

DecibelTableState& decibels() { return instance<DecibelTableState>(); }

void fillTable()
{
    std::int16_t* const table = decibels().table;
    for (int i = 0; i < decibelTableEntries; ++i)
        table[i] = static_cast<std::int16_t>(fromLevel(i + minimumLevel));
}

// Reads one piece through the test fault; returns the bytes read.
std::size_t readPiece(std::FILE* file, unsigned char* buffer, std::size_t size)
{
    DecibelTableState& state = decibels();
    ++state.readsSinceFault;
    if (state.shortReadAt && state.readsSinceFault == state.shortReadAt)
        size /= 2;
    return std::fread(buffer, 1, size, file);
}

// Reads the whole file into the table; false on a short read, with the
// entries read so far stored.
bool readTable(std::FILE* file)
{
    std::int16_t* const table = decibels().table;
    unsigned char buffer[pieceBytes];
    std::size_t entry = 0;
    std::size_t remaining = static_cast<std::size_t>(decibelFileSize);
    while (remaining > 0) {
        std::size_t want = remaining < pieceBytes ? remaining : pieceBytes;
        std::size_t got = readPiece(file, buffer, want);
        for (std::size_t i = 0; i + 1 < got; i += 2)
            table[entry++] = static_cast<std::int16_t>(buffer[i] | (buffer[i + 1] << 8));
        if (got != want)
            return false;
        remaining -= want;
    }
    return true;
}

// A table read from the file is taken only when its entries are gains that
// rise with the level (so none is below 0) and match the computed ones every
// decibelCheckStride levels: a file of the right size full of anything else
// is not a table.
bool tableLooksRight()
{
    const std::int16_t* const table = decibels().table;
    std::int16_t previous = 0;
    for (int i = 0; i < decibelFileEntries; ++i) {
        if (table[i] < previous)
            return false;
        previous = table[i];
    }
    for (int i = 1; i < decibelFileEntries; i += decibelCheckStride)
        if (table[i] != static_cast<std::int16_t>(fromLevel(i + minimumLevel)))
            return false;
    return true;
}

void forgetEntries()
{
    std::int16_t* const table = decibels().table;
    for (int i = 0; i < decibelTableEntries; ++i)
        table[i] = -1;
}

void writeTable(const std::string& path)
{
    const std::int16_t* const table = decibels().table;
    AtomicFile file(path);
    bool ok = file.open();
    unsigned char buffer[pieceBytes];
    std::size_t entry = 0;
    std::size_t remaining = static_cast<std::size_t>(decibelFileSize);
    while (ok && remaining > 0) {
        std::size_t size = remaining < pieceBytes ? remaining : pieceBytes;
        for (std::size_t i = 0; i < size; i += 2) {
            auto value = static_cast<std::uint16_t>(table[entry++]);
            buffer[i] = static_cast<unsigned char>(value & 0xFF);
            buffer[i + 1] = static_cast<unsigned char>(value >> 8);
        }
        ok = file.write(buffer, size);
        remaining -= size;
    }
    if (ok)
        ok = file.commit();
    if (!ok)
        showWarning("Disk is full !");
}

} // namespace

std::int32_t toLevel(std::int32_t gain)
{
    if (gain <= 0)
        return minimumLevel;
    return static_cast<std::int32_t>(20000.0 * std::log10(gain / static_cast<double>(unityGain)));
}

std::int32_t fromLevel(std::int32_t level)
{
    if (level <= minimumLevel)
        return 0;
    return static_cast<std::int32_t>(unityGain * std::pow(10.0, level / 20000.0));
}

std::int32_t fromLevelCached(std::int32_t level)
{
    if (level <= minimumLevel)
        return 0;
    if (level > maximumTableLevel - 1)
        return 32767;
    std::int16_t* const table = decibels().table;
    if (!table)
        return fromLevel(level);
    std::int16_t& entry = table[level - minimumLevel];
    if (entry == -1)
        entry = static_cast<std::int16_t>(fromLevel(level));
    return entry;
}

void loadDecibelTable(const std::string& directory, std::int16_t* block)
{
    decibels().table = nullptr;
    if (!block) {
        showWarning("Not enough memory for dB hashing table,\n I will use slow calculation ...");
        return;
    }
    decibels().table = block;
    forgetEntries();

    const std::string path = joinPath(directory, tableFileName);
    std::FILE* file = openFile(path, "rb");
    if (!file) {
        if (!askQuestion("dB hashing file does not exist.\nCalculating will take about \n4 minutes without a "
                         "coprocessor.\nCalculate now ?"))
            return;
    } else {
        struct stat st;
        const bool read = ::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == decibelFileSize &&
            readTable(file);
        const bool right = read && tableLooksRight();
        std::fclose(file);
        if (right)
            return;
        // Nothing of a whole file that is not a table is used, even when it
        // is not rebuilt (a short read keeps what it read).
        if (read)
            forgetEntries();
        if (!askQuestion("dB hashing file is corrupted.\nRecalculating will take about \n4 minutes without a "
                         "coprocessor.\nCalculate now ?"))
            return;
    }
    fillTable();
    writeTable(path);
}

void freeDecibelTable() { decibels().table = nullptr; }

void setDecibelReadFault(int n)
{
    DecibelTableState& state = decibels();
    state.shortReadAt = n;
    state.readsSinceFault = 0;
}

} // namespace kelvane
