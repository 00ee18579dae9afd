#pragma once
// The Assign To Event dialog (ASSIGNSAM): the key samples of one key sample
// file with their names, PC keys, MIDI keys, volumes, disabled and mono or
// poly modes, and the MIDI channel the sampler listens to. START runs the
// MIDI sampler on the set (PC keys pressed meanwhile go to the sampler, not
// to the windows) until STOP; DELETE removes the disabled key samples and
// compacts the data; OK writes the .key file. Every edit goes into the key
// sample of the selected line at once. A MIDI key typed as a name or a
// number outside 1..127 is no key; a channel is kept within 1..16.

#include "platform/qt/dialog_template.h"

#include <memory>
#include <string>
#include <vector>

class QListWidget;

namespace kelvane {

struct KeySample;
struct KeySampleSet;

const DialogTemplate& assignEventTemplate();

class AssignEventDialog final : public TemplateDialog {
    Q_OBJECT
public:
    enum Id {
        list = 701,
        allChannels = 704,
        nameEdit = 703,
        channelField = 708,
        channelDown = 709,
        channelUp = 710,
        midiKeyField = 712,
        midiKeyDown = 713,
        midiKeyUp = 714,
        pcKeyEdit = 715,
        pcKeyDown = 716,
        pcKeyUp = 717,
        disabledBox = 718,
        deleteButton = 719,
        cancelButton = 720,
        okButton = 721,
        startButton = 723,
        activeText = 724,
        freeText = 725,
        timeRadio = 726,
        kbytesRadio = 727,
        stopButton = 729,
        monoRadio = 730,
        polyRadio = 731,
        volumeValue = 733,
        volumeDown = 734,
        volumeUp = 735,
        helpButton = 736,
    };
    enum class State { idle = 2, running = 1, closedOk = 3, closedCancel = 4 };

    // Opens the set in `keyPath`; check isReady() (false after a box when the
    // file is not there or cannot be read).
    AssignEventDialog(const std::string& keyPath, QWidget* parent = nullptr);
    ~AssignEventDialog() override;

    bool isReady() const { return set_ != nullptr; }
    State state() const { return state_; }
    const KeySampleSet* set() const { return set_.get(); }
    // The bytes that must be disabled before the enabled key samples fit the RAM block.
    std::int32_t missingBytes();
    QStringList lines() const;

protected:
    void onCommand(int id) override;
    void reject() override;
    void done(int result) override;

private:
    KeySample* current();
    void fillList();
    void showLine();
    void enableLine(bool enabled);
    void storeEdits();
    void spaceTexts();
    void start();
    void stop();
    bool mayClose();
    void refresh();

    // The commands.
    void stepPcKey(int id);
    void stepMidiKey(int id);
    void stepChannel(int id);
    void switchAllChannels();
    void stepVolume(int id);
    void switchDisabled();
    void chooseMode(int id);
    void deleteDisabled();
    void closeWith(bool save);

    // The frames of the enabled key samples, and what the RAM block has left beside them.
    struct Space {
        std::int64_t active = 0;
        std::int64_t free = 0;
    };
    Space space() const;

    std::string keyPath_;
    std::unique_ptr<KeySampleSet> set_;
    State state_ = State::idle;
    std::vector<int> listMap_; // the slot each list line shows
    int currentLine_ = 0;
    bool filling_ = false;
};

// Runs the dialog for `keyPath` modally; false when it could not open.
bool runAssignEvent(QWidget* parent, const std::string& keyPath);

} // namespace kelvane
