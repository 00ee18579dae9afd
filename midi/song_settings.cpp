/*
 * Hands out the program's one settings record, gives part of it start-up values and detaches its
 * song.
 */
#include "midi/song_settings.h"

#include "midi/midi_file.h"
#include "platform/instance.h"

namespace kelvane {

SongSettings& songSettings() { return instance<SongSettings>(); }

// beatUnit, playhots, hotchan, midisong and channelFlags keep what they hold.
void setSongStartValues(SongSettings& s)
{
    s.beatsPerBar = 4;
    s.tempo = 120;
    s.playsong = 0;
    s.playmetro = 0;
    s.metrochan = 0;
    s.maininstr = 0;
    s.mainnote = 72;
    s.mainvol = 100;
    s.subinstr = 0;
    s.subnote = 60;
    s.subvol = 100;
}

void freeMidiSong(SongSettings& s)
{
    releaseMidiSongEvents();
    s.song = nullptr;
}

} // namespace kelvane
