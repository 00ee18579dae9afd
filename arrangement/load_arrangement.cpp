// Opening and saving the arrangement that plays: what the file holds, and
// what playing it needs beside it (its MIDI song, the card at its rate).
#include "arrangement/arrangement.h"

#include "arrangement/startup.h"
#include "midi/midi_file.h"
#include "midi/song_settings.h"
#include "script/message_boxes.h"

namespace kelvane {
namespace {

// The MIDI song named in ".globals": loaded and kept, or reported and not kept.
void takeMidiSong(const std::string& value)
{
    SongSettings& song = songSettings();
    if (value.empty()) {
        freeMidiSong(song);
        song.midisong.clear();
        return;
    }
    int result = loadMidiSong(value, song);
    if (result == midiSongLoaded) {
        song.midisong = value;
        return;
    }
    showError(result == midiSongCannotOpen ? midiSongMissingText : midiSongNotStandardText);
}

} // namespace

int loadArrangement(Arrangement& arrangement, const std::string& path)
{
    int result = readArrangement(arrangement, path);
    if (result != 0)
        return result;
    if (arrangement.songNamed)
        takeMidiSong(*arrangement.songNamed);
    setUpCardForRate(arrangement.globals.mtfreq);
    return 0;
}

int saveArrangement(Arrangement& arrangement, const std::string& path)
{
    int result = writeArrangement(arrangement, path);
    setUpCardForRate(arrangement.globals.mtfreq);
    return result;
}

} // namespace kelvane
