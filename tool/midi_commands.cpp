// MIDI: the song file as read, the song and the metronome played into the
// card's MIDI output, and key names.

#include "tool/tool.h"

#include "card/card.h"
#include "driver/driver_link.h"
#include "driver/vortan.h"
#include "midi/midi_file.h"
#include "midi/midi_input.h"
#include "midi/song_player.h"
#include "platform/results.h"
#include "platform/user_interface.h"
#include "script/message_boxes.h"

#include <cstdlib>
#include <vector>

namespace kelvane::tool {
namespace {

// Loads the song for a command; a failure shows the box the program shows.
int loadForCommand(const std::string& path, SongSettings& settings)
{
    setSongStartValues(settings);
    int result = loadMidiSong(path, settings);
    if (result == midiSongCannotOpen)
        showError(midiSongMissingText);
    else if (result == midiSongNotStandard)
        showError(midiSongNotStandardText);
    return result;
}

int midiShow(const Options&, Args& args)
{
    std::string path = args.text("FILE.mid");
    args.expectEnd();
    SongSettings settings;
    if (int result = loadForCommand(path, settings))
        return failed(result);
    const MidiSong& song = *settings.song;
    Json channels = Json::array();
    for (int c = 0; c < 16; ++c)
        if (settings.channelFlags[c])
            channels.push(c);
    Json doc = Json::Object{
        {"format", song.format},
        {"division", song.division},
        {"tracks", song.trackCount},
        {"tempo", settings.tempo},
        {"beatsPerBar", settings.beatsPerBar},
        {"beatUnit", settings.beatUnit},
        {"noteChannels", channels},
        {"events",
         jsonArray(song.events,
                   [&](const SongEvent& e) {
                       return Json::Object{
                           {"tick", static_cast<long long>(e.tick)},
                           {"status", e.status},
                           {"data", jsonArray(song.dataOf(e))},
                       };
                   })},
    };
    freeMidiSong(settings);
    printJson(doc);
    return exitOk;
}

// --metronome (MIDI) or --metronome=midi|speaker: the song's playmetro.
std::int16_t metronomeOption(Args& args)
{
    std::int16_t metronome = 0;
    if (args.flag("--metronome"))
        metronome = 1;
    if (auto kind = args.option("--metronome")) {
        if (*kind == "midi")
            metronome = 1;
        else if (*kind == "speaker")
            metronome = 2;
        else
            throw UsageError("--metronome takes midi or speaker");
    }
    return metronome;
}

// Sends the song while the card plays, until it is over, `limit` frames have
// played (0: no limit) or Ctrl-C; `played` counts the frames since the
// transfer started (the card's MIDI clock). What ended it.
const char* sendSong(SongSettings& settings, std::uint64_t limit, std::uint64_t playedBefore, std::uint64_t& played)
{
    for (;;) {
        fillMidiOutput(settings);
        MidiOutputProgress progress = midiOutputProgress();
        if (stopRequested())
            return "interrupted";
        if (limit > 0 && played >= limit)
            return "seconds";
        if (!progress.songPending) {
            // Without a metronome the card tells when it has sent the end;
            // with one, the song is over once its last event is due.
            if (!progress.endWritten && !progress.metronome)
                return "song"; // nothing to send at all
            if (progress.endWritten && cardStatus().midiOutEnded)
                return "song";
            if (progress.metronome && static_cast<std::int64_t>(played) > progress.lastEventFrame)
                return "song";
        }
        cardWait();
        played = cardStatus().framesPlayed - playedBefore;
    }
}

// The song (and the metronome) on the card, with silence as the audio: the
// card's MIDI clock runs with the frames it plays.
int midiPlay(const Options& options, Args& args)
{
    std::string path = args.text("FILE.mid");
    const std::int16_t metronome = metronomeOption(args);
    const double seconds = secondsOption(args);
    args.expectEnd();

    SongSettings settings;
    if (int result = loadForCommand(path, settings))
        return failed(result);
    settings.playmetro = metronome;

    useCard(options, "device");
    INSTALL_VORTAN(options.home.c_str());
    installToneRoutines();
    const std::int32_t rate = options.rate;
    const std::int16_t code = frequencyCodeOf(rate);
    LinkParameters parameters;
    parameters.rate = rate;
    DriverLink link(parameters);

    constexpr std::int32_t bufferBytes = 32768;
    constexpr std::uint32_t samples = bufferBytes / 2;
    std::vector<std::int16_t> left(samples), right(samples);
    auto finish = [&] {
        VORTAN_MIDI_EXIT();
        VORTAN_STOP(code);
        toneOff();
        freeMidiSong(settings);
    };
    if (link.guardedSetup(0, left.data(), right.data(), bufferBytes, transferSmall, code) < 0) {
        finish();
        return failed(resultRefused, "the card refused the set-up");
    }
    DriverInfo* info = VORTAN_GET_INFO();
    info->blocksTransferred.store(0, std::memory_order_release);
    if (std::int16_t r = startMidiOutput(0, midiRateIndexOf(rate), settings, settings.hotchan - 1); r < 0) {
        finish();
        return failed(resultRefused,
                      "the card refused MIDI output (VORTAN_MIDI_INIT returned " + std::to_string(r) + ")");
    }
    const std::uint64_t playedBefore = cardStatus().framesPlayed;
    if (std::int16_t r = link.guardedPlay(transferSmall, code, 3, 0); r < 0) {
        finish();
        return failed(r == resultCancelled ? resultCancelled : resultRefused, "the card refused to play");
    }
    userInterface().showStatus("Playing " + path);

    std::uint64_t played = 0;
    const char* ended = sendSong(settings, static_cast<std::uint64_t>(seconds * rate), playedBefore, played);
    MidiOutputProgress progress = midiOutputProgress();
    finish();
    CardStatus status = cardStatus();
    return printObject({
        {"eventsWritten", static_cast<long long>(progress.eventsWritten)}, // into the stream
        {"frames", static_cast<long long>(played)},
        {"rate", rate},
        {"midiOutMessages", static_cast<long long>(status.midiOutMessages)},
        {"speakerCodes", static_cast<long long>(status.speakerCodes)},
        {"ended", ended},
    });
}

int midiKeyname(const Options&, Args& args)
{
    std::int32_t key = args.number("N");
    args.expectEnd();
    if (key < 0 || key > 127)
        throw UsageError("N must be a MIDI key number from 0 to 127");
    return printObject({
        {"name", midiKeyName(key)},
    });
}

std::vector<Command> midiCommands()
{
    return {
        {"midi show",
         "midi show FILE.mid  prints the standard MIDI file as read: header, tempo, meter, events in play order",
         midiShow},
        {"midi play",
         "midi play FILE.mid [--metronome[=midi|speaker]] [--seconds S]  streams the song (and the metronome)\n"
         "      into the card's MIDI output until the song ends",
         midiPlay},
        {"midi keyname", "midi keyname N  the name of MIDI key N", midiKeyname},
    };
}

const CommandGroup group(40, midiCommands);

} // namespace
} // namespace kelvane::tool
