#pragma once
// The Midi Information dialog (MIDIINFO): the standard MIDI file that plays
// along with the audio, the metronome (off, PC speaker or MIDI notes, with
// its channel and the instrument, note and volume of the first and of the
// other beats of a bar) and the MIDI hot keys. Ok writes the settings back
// and gives the arrangement the song's meter and tempo; Cancel changes
// nothing. An imported file is read when it is chosen but replaces the
// loaded song only with Ok, so a file that fails to read, or a Cancel,
// leaves the song as it was. Every value typed is brought into its range
// before it becomes a MIDI byte.

#include "midi/song_settings.h"
#include "platform/qt/dialog_template.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvane {

class Arrangement;

const DialogTemplate& midiInfoTemplate();

class MidiInfoDialog final : public TemplateDialog {
    Q_OBJECT
public:
    enum Id {
        fileText = 5700,
        importButton = 5701,
        playAlong = 5702,
        hotKeys = 5703,
        hotDown = 5705,
        hotChannel = 5706,
        hotUp = 5707,
        cancelButton = 5708,
        okButton = 5709,
        metroOff = 5710,
        highInstrDown = 5711,
        highInstrument = 5712,
        highInstrUp = 5713,
        lowInstrDown = 5714,
        lowInstrument = 5715,
        lowInstrUp = 5716,
        highNoteDown = 5717,
        highNote = 5718,
        highNoteUp = 5719,
        lowNoteDown = 5720,
        lowNote = 5721,
        lowNoteUp = 5722,
        highVolDown = 5723,
        highVolume = 5724,
        highVolUp = 5725,
        lowVolDown = 5726,
        lowVolume = 5727,
        lowVolUp = 5728,
        metroChanDown = 5729,
        metroChannel = 5730,
        metroChanUp = 5731,
        metroSpeaker = 5732,
        metroMidi = 5733,
        deleteButton = 5734,
        helpButton = 5735,
    };

    MidiInfoDialog(SongSettings& settings, Arrangement& arrangement, QWidget* parent = nullptr);

    // Where Import asks for a .mid file (empty: not confirmed); the file
    // dialog unless a test replaces it.
    static std::function<QString(QWidget* parent)>& importDialog();

    const std::string& songPath() const { return songPath_; }

protected:
    void onCommand(int id) override;
    bool event(QEvent* event) override;

private:
    void importSong();
    // No song: the file is forgotten and not played along.
    void forgetSong();
    void accept() override;
    int numberIn(int id) const;
    void setNumber(int id, int value);
    int noteIn(int id) const;
    void step(int field, int delta, int low, int high);
    void stepNote(int field, int delta);

    SongSettings& settings_;
    Arrangement& arrangement_;
    std::string songPath_;
    SongSettings copy_;
    // An imported file's bytes, read into the song only by Ok.
    std::vector<std::uint8_t> imported_;
    bool hasImport_ = false;
};

} // namespace kelvane
