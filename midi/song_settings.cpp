#include "midi/song_settings.h"

namespace kelvane {

SongSettings& songSettings()
{
    static SongSettings record;
    return record;
}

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
    // Nothing loads a song yet; the song reader releases its event blocks here.
    s.song = nullptr;
}

} // namespace kelvane
