#include "midi/midi_file.h"

#include "platform/instance.h"
#include "script/binary_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>

namespace kelvane {

const char* const midiSongMissingText = "Can't find selected midisong !";
const char* const midiSongNotStandardText = "Selected midisong is no standard midifile !";

namespace {

// The song the program loaded (loadMidiSong, readMidiSong): the one
// SongSettings::song points to.
struct LoadedMidiSong {
    MidiSong song;
};

MidiSong& songStore() { return instance<LoadedMidiSong>().song; }

constexpr std::uint32_t defaultTempoValue = 500000; // microseconds per quarter note
constexpr int maxBeatUnitPower = 6;                 // 1/64 notes

// Bytes from memory or from a file, read through a buffer. get() gives -1 at
// the end (or on a read error, which `failed` then tells).
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : cur_(data), end_(data + size), size_(size) {}
    explicit ByteSource(std::FILE* file) : file_(file), buffer_(65536)
    {
        struct stat st;
        if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<std::uint64_t>(st.st_size);
    }

    int get()
    {
        if (cur_ == end_ && !refill())
            return -1;
        ++consumed_;
        return *cur_++;
    }
    // Copies up to `count` bytes; the number copied.
    std::size_t read(std::uint8_t* out, std::size_t count)
    {
        std::size_t done = 0;
        while (done < count) {
            if (cur_ == end_ && !refill())
                break;
            std::size_t n = std::min<std::size_t>(count - done, static_cast<std::size_t>(end_ - cur_));
            std::memcpy(out + done, cur_, n);
            cur_ += n;
            done += n;
        }
        consumed_ += done;
        return done;
    }
    void skip(std::uint64_t count)
    {
        auto buffered = static_cast<std::uint64_t>(end_ - cur_);
        if (count <= buffered) {
            cur_ += count;
            consumed_ += count;
            return;
        }
        count -= buffered;
        cur_ = end_;
        consumed_ = std::min(size_, consumed_ + buffered + count);
        if (!file_ || consumed_ >= size_) {
            ended_ = true;
            return;
        }
        if (::fseeko(file_, static_cast<off_t>(count), SEEK_CUR) != 0)
            ended_ = true;
    }
    // Bytes not read yet (an upper bound when the size is not known).
    std::uint64_t left() const { return size_ > consumed_ ? size_ - consumed_ : 0; }
    bool failed() const { return file_ && std::ferror(file_); }

private:
    bool refill()
    {
        if (!file_ || ended_)
            return false;
        std::size_t n = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (n == 0) {
            ended_ = true;
            return false;
        }
        cur_ = buffer_.data();
        end_ = cur_ + n;
        return true;
    }

    const std::uint8_t* cur_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t size_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t consumed_ = 0;
    bool ended_ = false;
};

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
        static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool validDivision(std::uint16_t division)
{
    if ((division & 0x8000) == 0)
        return division > 0;
    int framesPerSecond = -static_cast<std::int8_t>(division >> 8);
    int ticksPerFrame = division & 0xFF;
    return (framesPerSecond == 24 || framesPerSecond == 25 || framesPerSecond == 29 || framesPerSecond == 30) &&
        ticksPerFrame > 0;
}

// What the tracks give besides their events.
struct ReadState {
    SongSettings& settings;
    MidiSong& song;
    std::uint32_t tempoValue = defaultTempoValue;
};

// One MTrk chunk: reads never go beyond its length or the end of the source.
class TrackReader {
public:
    TrackReader(ByteSource& source, std::uint32_t length) : source_(source), left_(length) {}

    int get()
    {
        if (left_ == 0)
            return -1;
        int c = source_.get();
        if (c < 0) {
            atEnd_ = true;
            left_ = 0;
            return -1;
        }
        --left_;
        return c;
    }
    // A variable-length number of at most 4 bytes; false at the end.
    bool number(std::uint32_t& value)
    {
        value = 0;
        for (int k = 0; k < 4; ++k) {
            int c = get();
            if (c < 0)
                return false;
            value = value << 7 | static_cast<std::uint32_t>(c & 0x7F);
            if ((c & 0x80) == 0)
                break;
        }
        return true;
    }
    // Copies `count` bytes, all of which lie within the track; false otherwise.
    bool bytes(std::uint8_t* out, std::uint32_t count)
    {
        if (count > left_)
            return false;
        std::size_t n = source_.read(out, count);
        left_ -= static_cast<std::uint32_t>(n);
        if (n < count) {
            atEnd_ = true;
            left_ = 0;
            return false;
        }
        return true;
    }
    bool skip(std::uint32_t count)
    {
        if (count > left_)
            return false;
        source_.skip(count);
        left_ -= count;
        return true;
    }
    // Whether `count` more bytes lie within the track and the source.
    bool fits(std::uint32_t count) const { return count <= left_ && count <= source_.left(); }
    // Skips what is left of the chunk (unless the source has ended).
    void finish()
    {
        if (!atEnd_ && left_ > 0)
            source_.skip(left_);
        left_ = 0;
    }

private:
    ByteSource& source_;
    std::uint32_t left_;
    bool atEnd_ = false;
};

// Appends an event of `length` data bytes; its data go to dataAt(). False
// when it cannot be stored (the event is dropped).
bool storeEvent(MidiSong& song, std::uint32_t tick, std::uint8_t status, std::uint32_t length)
{
    SongEvent event;
    event.tick = tick;
    event.length = length;
    event.status = status;
    const bool large = length > inlineEventBytes;
    if (large) {
        if (song.bytes.size() + length > std::numeric_limits<std::uint32_t>::max())
            return false;
        event.offset = static_cast<std::uint32_t>(song.bytes.size());
    }
    try {
        if (large)
            song.bytes.resize(song.bytes.size() + length);
        song.events.push_back(event);
        return true;
    } catch (const std::bad_alloc&) {
        if (large)
            song.bytes.resize(event.offset);
        return false;
    }
}

// Where the data bytes of the last event stored go.
std::uint8_t* dataAt(MidiSong& song)
{
    SongEvent& event = song.events.back();
    return event.length <= inlineEventBytes ? event.small : song.bytes.data() + event.offset;
}

void dropLastEvent(MidiSong& song)
{
    if (song.events.back().length > inlineEventBytes)
        song.bytes.resize(song.events.back().offset);
    song.events.pop_back();
}

// A meta event of `length` bytes, which lie within the track: only the tempo
// and the time signature are used.
void readMeta(TrackReader& track, ReadState& state, int type, std::uint32_t length)
{
    std::uint8_t data[3];
    std::uint32_t used = 0;
    if (type == 0x51 && length >= 3) {
        used = 3;
        if (!track.bytes(data, used))
            return;
        std::uint32_t value = static_cast<std::uint32_t>(data[0]) << 16 | data[1] << 8 | data[2];
        if (value > 0)
            state.tempoValue = value;
    } else if (type == 0x58 && length >= 2) {
        used = 2;
        if (!track.bytes(data, used))
            return;
        if (data[0] >= 1 && data[1] <= maxBeatUnitPower) {
            state.settings.beatsPerBar = data[0];
            state.settings.beatUnit = data[1];
        }
    }
    track.skip(length - used);
}

void readTrack(TrackReader& track, ReadState& state)
{
    std::uint64_t tick = 0;
    int runningStatus = 0; // the last channel status; meta and system-exclusive events leave it
    for (;;) {
        std::uint32_t delta = 0;
        if (!track.number(delta))
            return;
        tick = std::min<std::uint64_t>(tick + delta, std::numeric_limits<std::uint32_t>::max());
        auto eventTick = static_cast<std::uint32_t>(tick);
        int status = track.get();
        if (status < 0)
            return;
        int firstData = -1;
        if ((status & 0x80) == 0) {
            if (runningStatus == 0)
                return; // a data byte with nothing to repeat: the rest is not a track
            firstData = status;
            status = runningStatus;
        }
        if (status < 0xF0) {
            runningStatus = status;
            std::uint32_t length = status >= 0xC0 && status <= 0xDF ? 1 : 2;
            std::uint8_t data[2];
            for (std::uint32_t k = 0; k < length; ++k) {
                int c = k == 0 && firstData >= 0 ? firstData : track.get();
                if (c < 0)
                    return;
                data[k] = static_cast<std::uint8_t>(c);
            }
            if ((status & 0xF0) == 0x90)
                state.settings.channelFlags[status & 15] = 1;
            if (storeEvent(state.song, eventTick, static_cast<std::uint8_t>(status), length))
                std::memcpy(dataAt(state.song), data, length);
            continue;
        }
        if (status == 0xFF) {
            int type = track.get();
            std::uint32_t length = 0;
            if (type < 0 || !track.number(length) || !track.fits(length))
                return;
            readMeta(track, state, type, length);
            continue;
        }
        // System exclusive (and the other system statuses): a counted block.
        std::uint32_t length = 0;
        if (!track.number(length) || !track.fits(length))
            return; // it would run past its track or the file
        if (!storeEvent(state.song, eventTick, static_cast<std::uint8_t>(status), length)) {
            track.skip(length);
            continue;
        }
        if (!track.bytes(dataAt(state.song), length)) {
            dropLastEvent(state.song);
            return;
        }
    }
}

int readChunks(ByteSource& source, SongSettings& settings, MidiSong& song = songStore())
{
    std::uint8_t header[8];
    if (source.read(header, 8) < 8 || std::memcmp(header, "MThd", 4) != 0) {
        if (source.failed())
            return midiSongCannotOpen;
        return midiSongNotStandard;
    }
    std::uint32_t headerLength = bigEndian32(header + 4);
    std::uint8_t fields[6];
    if (headerLength < 6 || source.read(fields, 6) < 6)
        return midiSongNotStandard;
    source.skip(headerLength - 6);
    std::uint16_t division = static_cast<std::uint16_t>(fields[4] << 8 | fields[5]);
    if (!validDivision(division))
        return midiSongNotStandard;
    song.format = static_cast<std::uint16_t>(fields[0] << 8 | fields[1]);
    song.trackCount = static_cast<std::uint16_t>(fields[2] << 8 | fields[3]);
    song.division = division;

    // Most events take 3 or 4 bytes of the file: room for them at once
    // instead of copying the list as it grows (within reason for huge files).
    try {
        song.events.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(source.left() / 4, 1u << 20)));
    } catch (const std::bad_alloc&) {}
    ReadState state{settings, song};
    int tracks = 0;
    while (source.read(header, 8) == 8) {
        std::uint32_t length = bigEndian32(header + 4);
        if (std::memcmp(header, "MTrk", 4) != 0 || tracks >= maxMidiTracks) {
            tracks += std::memcmp(header, "MTrk", 4) == 0;
            source.skip(length);
            continue;
        }
        ++tracks;
        TrackReader track(source, length);
        readTrack(track, state);
        track.finish();
    }

    // Merge the tracks: they were read one after the other, each in tick
    // order, so a stable sort by tick takes the lower track first on equal ticks.
    auto byTick = [](const SongEvent& a, const SongEvent& b) { return a.tick < b.tick; };
    if (!std::is_sorted(song.events.begin(), song.events.end(), byTick))
        std::stable_sort(song.events.begin(), song.events.end(), byTick);
    settings.tempo = static_cast<std::int32_t>(60000000 / state.tempoValue);
    return midiSongLoaded;
}

// Step one of every load: the settings a song gives before it is read.
void startLoad(SongSettings& settings)
{
    std::fill(std::begin(settings.channelFlags), std::end(settings.channelFlags), std::int16_t{0});
    settings.beatsPerBar = 4;
    settings.beatUnit = 2;
    settings.tempo = 120;
    releaseMidiSongEvents();
    settings.song = nullptr;
}

int finishLoad(int result, SongSettings& settings)
{
    if (result != midiSongLoaded) {
        releaseMidiSongEvents();
        return result;
    }
    settings.song = &songStore();
    settings.playsong = 1;
    return result;
}

} // namespace

double MidiSong::microsecondsPerTick(double quarterMicroseconds) const
{
    if (hasTimeCode()) {
        int framesPerSecond = -static_cast<std::int8_t>(division >> 8);
        double fps = framesPerSecond == 29 ? 29.97 : framesPerSecond;
        int ticksPerFrame = division & 0xFF;
        return fps > 0 && ticksPerFrame > 0 ? 1e6 / (fps * ticksPerFrame) : 0.0;
    }
    return division > 0 ? quarterMicroseconds / division : 0.0;
}

int loadMidiSong(const std::string& path, SongSettings& settings)
{
    startLoad(settings);
    std::FILE* file = openBinaryRead(path);
    if (!file)
        return midiSongCannotOpen;
    ByteSource source(file);
    int result = readChunks(source, settings);
    closeFile(file);
    return finishLoad(result, settings);
}

int readMidiSong(const std::uint8_t* data, std::size_t size, SongSettings& settings)
{
    startLoad(settings);
    ByteSource source(data, size);
    return finishLoad(readChunks(source, settings), settings);
}

int parseMidiFile(const std::uint8_t* data, std::size_t size, MidiSong& song, SongSettings& facts)
{
    std::fill(std::begin(facts.channelFlags), std::end(facts.channelFlags), std::int16_t{0});
    facts.beatsPerBar = 4;
    facts.beatUnit = 2;
    facts.tempo = 120;
    song = MidiSong{};
    ByteSource source(data, size);
    return readChunks(source, facts, song);
}

void releaseMidiSongEvents()
{
    MidiSong& song = songStore();
    song.events.clear();
    song.events.shrink_to_fit();
    song.bytes.clear();
    song.bytes.shrink_to_fit();
    song.format = 0;
    song.trackCount = 0;
    song.division = 0;
}

} // namespace kelvane
