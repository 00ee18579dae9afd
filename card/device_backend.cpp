// The device card: the card's audio through RtAudio (JACK, then PulseAudio,
// then ALSA), 16-bit stereo at the card's rate, resampled with libsoxr where
// the device runs at another rate; its MIDI through RtMidi with the virtual
// ports "Kelvane MIDI In" and "Kelvane MIDI Out" (JACK, then ALSA). The
// device's input is the card's digital input.
//
// The audio callback is the card thread: it runs CardCore::process for the
// device's period. It allocates nothing of its own; libsoxr keeps its buffers
// from the first periods on. RtMidi's input thread is the one producer of the
// MIDI-in ring. libjack's and ALSA's own messages are silenced, so that
// standard error stays the program's, and the card never starts a JACK server.

#include "card/card.h"
#include "card/card_core.h"
#include "platform/instance.h"

#include <RtAudio.h>
#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvane {

namespace {

constexpr unsigned sliceFrames = 1024;     // the most the callback hands to the core at once
constexpr unsigned inputFifoFrames = 8192; // resampled input waiting for the card
constexpr unsigned wantedPeriod = 256;     // frames per callback asked of the device

// The rate a device runs at for the card's `rate`: that rate when the device
// has it (or says nothing of its rates), else its preferred rate, else 48 kHz,
// else its last one.
unsigned deviceRateFor(const std::vector<unsigned>& rates, unsigned preferred, int rate)
{
    const auto has = [&](unsigned r) { return std::find(rates.begin(), rates.end(), r) != rates.end(); };
    const auto wanted = static_cast<unsigned>(rate);
    if (rates.empty() || has(wanted))
        return wanted;
    if (has(preferred))
        return preferred;
    return has(48000u) ? 48000u : rates.back();
}

void quietJack(const char*) {}
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The audio and MIDI libraries are quieted once per run.
struct LibraryQuieting {
    std::once_flag once;
};

void quietLibraries()
{
    std::call_once(instance<LibraryQuieting>().once, [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
        snd_lib_error_set_handler(quietAlsa);
        ::setenv("JACK_NO_START_SERVER", "1", 0);
    });
}

struct ApiChoice {
    RtAudio::Api audio;
    RtMidi::Api midi;
    const char* name;
};
const ApiChoice audioApis[] = {
    {RtAudio::UNIX_JACK, RtMidi::UNIX_JACK, "jack"},
    {RtAudio::LINUX_PULSE, RtMidi::UNSPECIFIED, "pulse"},
    {RtAudio::LINUX_ALSA, RtMidi::LINUX_ALSA, "alsa"},
};
const ApiChoice midiApis[] = {
    {RtAudio::UNIX_JACK, RtMidi::UNIX_JACK, "jack"},
    {RtAudio::LINUX_ALSA, RtMidi::LINUX_ALSA, "alsa"},
};

bool isCompiled(RtAudio::Api api)
{
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

bool isCompiled(RtMidi::Api api)
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Errors RtAudio and RtMidi report while the user thread opens something;
// reports from their own threads are only counted (no lock, no allocation
// there). A record of the run (platform/instance.h); the libraries' threads
// only compare with opener and count into lateErrors.
struct ErrorSink {
    std::thread::id opener;
    std::string text;
    std::atomic<std::uint64_t> lateErrors{0};
};
ErrorSink& errorSink() { return instance<ErrorSink>(); }

void audioError(RtAudioError::Type type, const std::string& text)
{
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING)
        return;
    auto& sink = errorSink();
    if (std::this_thread::get_id() == sink.opener && sink.text.empty())
        sink.text = text;
    else
        sink.lateErrors.fetch_add(1, std::memory_order_relaxed);
}

void midiError(RtMidiError::Type type, const std::string& text, void*)
{
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING)
        return;
    auto& sink = errorSink();
    if (std::this_thread::get_id() == sink.opener && sink.text.empty())
        sink.text = text;
    else
        sink.lateErrors.fetch_add(1, std::memory_order_relaxed);
}

// RtAudio and RtMidi print some failures of their constructors to standard
// error before they throw; the card reports them itself. User thread only.
class QuietStandardError {
public:
    QuietStandardError() : saved_(std::cerr.rdbuf(nullptr)) {}
    ~QuietStandardError() { std::cerr.rdbuf(saved_); }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    std::streambuf* saved_;
};

// Whether a JACK server answers, even where opening a client of it just
// failed: a server busy on a loaded machine (or busy opening a client of
// another server, with which it shares its registry) refuses an opening now
// and then with a communication error, and takes the next one.
bool jackServerAnswers()
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open("Kelvane probe", JackNoStartServer, &status);
    if (client) {
        jack_client_close(client);
        return true;
    }
    return (status & JackServerError) != 0;
}

// How often an opening is tried on a JACK server that answers, and the pause between.
constexpr int jackAttempts = 4;
constexpr auto jackRetryPause = std::chrono::milliseconds(20);

// Tries `open` once, and again while it fails on a JACK server that answers.
template <typename Open>
bool openRetryingOnJack(bool jack, Open open)
{
    for (int attempt = 1;; ++attempt) {
        if (open())
            return true;
        if (!jack || attempt == jackAttempts || !jackServerAnswers())
            return false;
        std::this_thread::sleep_for(jackRetryPause);
    }
}

void beginErrors()
{
    errorSink().opener = std::this_thread::get_id();
    errorSink().text.clear();
}

// The audio library on `api` and the devices it offers; null (and why) when
// it cannot be made or offers none.
std::unique_ptr<RtAudio> openLibrary(const ApiChoice& api, std::vector<RtAudio::DeviceInfo>& infos, std::string* why)
{
    std::unique_ptr<RtAudio> audio;
    try {
        audio = std::make_unique<RtAudio>(api.audio);
    } catch (const RtAudioError& e) {
        *why = e.what();
        return nullptr;
    }
    audio->showWarnings(false);
    unsigned count = audio->getDeviceCount();
    if (count == 0) {
        *why = api.audio == RtAudio::UNIX_JACK  ? "no JACK server"
            : api.audio == RtAudio::LINUX_PULSE ? "no PulseAudio server"
                                                : "no devices";
        return nullptr;
    }
    for (unsigned k = 0; k < count; ++k)
        infos.push_back(audio->getDeviceInfo(k));
    return audio;
}

// The output: the device named `wanted` (exactly, else the first whose name
// contains it), or the default output; -1 (and why) when there is none.
int chooseOutput(RtAudio& audio, const std::vector<RtAudio::DeviceInfo>& infos, const std::string& wanted,
                 std::string* why)
{
    const auto count = static_cast<unsigned>(infos.size());
    int out = -1;
    if (!wanted.empty()) {
        for (unsigned k = 0; k < count && out < 0; ++k)
            if (infos[k].probed && infos[k].outputChannels >= 1 && infos[k].name == wanted)
                out = static_cast<int>(k);
        for (unsigned k = 0; k < count && out < 0; ++k)
            if (infos[k].probed && infos[k].outputChannels >= 1 &&
                lower(infos[k].name).find(lower(wanted)) != std::string::npos)
                out = static_cast<int>(k);
        if (out < 0)
            *why = "no device named \"" + wanted + "\"";
        return out;
    }
    unsigned d = audio.getDefaultOutputDevice();
    if (d < count && infos[d].outputChannels >= 1)
        out = static_cast<int>(d);
    for (unsigned k = 0; k < count && out < 0; ++k)
        if (infos[k].probed && infos[k].outputChannels >= 1)
            out = static_cast<int>(k);
    if (out < 0)
        *why = "no output device";
    return out;
}

// The input: the output device when it has inputs, else the default input;
// -1 when there is none, or when a separate input cannot run at `deviceRate`.
int chooseInput(RtAudio& audio, const std::vector<RtAudio::DeviceInfo>& infos, int out, unsigned deviceRate)
{
    const auto count = static_cast<unsigned>(infos.size());
    if (infos[static_cast<unsigned>(out)].inputChannels >= 1)
        return out;
    unsigned d = audio.getDefaultInputDevice();
    if (d >= count || infos[d].inputChannels < 1)
        return -1;
    const auto& inRates = infos[d].sampleRates;
    if (!inRates.empty() && std::find(inRates.begin(), inRates.end(), deviceRate) == inRates.end())
        return -1;
    return static_cast<int>(d);
}

class DeviceBackend final : public CardBackend {
public:
    explicit DeviceBackend(const std::string& wanted) : wanted_(wanted) { quietLibraries(); }
    ~DeviceBackend() override { close(); }

    const char* name() const override { return "device"; }

    bool open(std::string* error) override
    {
        std::string notes;
        int rate = CardCore::instance().rate();
        for (const ApiChoice& api : audioApis) {
            if (!isCompiled(api.audio))
                continue;
            std::string why;
            if (openAudio(api, rate, &why))
                break;
            notes += std::string(notes.empty() ? "" : "; ") + api.name + ": " + why;
        }
        if (!audio_) {
            if (error)
                *error = (wanted_.empty() ? std::string("no audio device answered")
                                          : "no audio device \"" + wanted_ + "\"") +
                    " (" + notes + ")";
            return false;
        }
        openMidi();
        return true;
    }

    void start() override
    {
        if (audio_ && !audio_->isStreamRunning()) {
            beginErrors();
            audio_->startStream();
        }
    }

    void close() override
    {
        closeAudio();
        midiIn_.reset();
        midiOut_.reset();
    }

    void rateChanged(int hz) override
    {
        // Where the device goes on at its rate (a JACK server runs at one
        // rate), the stream stays open and only the resamplers change: a
        // client opened again would lose the connections made to it.
        // Otherwise the stream is reopened for the new rate, on the same API
        // and device; where the device cannot run at it, the card resamples.
        if (!audio_)
            return;
        if (static_cast<int>(deviceRateFor(deviceRates_, preferredRate_, hz)) == deviceRate_) {
            if (retune(hz))
                return;
        }
        ApiChoice api = api_;
        bool wasRunning = audio_->isStreamRunning();
        closeAudio();
        std::string why;
        if (openAudio(api, hz, &why) && wasRunning)
            start();
    }

    int inputRate() override { return hasInput_ ? deviceRate_ : 0; }

    void sendMidi(std::int64_t, const std::uint8_t* bytes, int count) override
    {
        if (midiOut_)
            midiOut_->sendMessage(bytes, static_cast<std::size_t>(count));
    }

    void addStatus(CardStatus& s) const override
    {
        s.deviceRate = deviceRate_;
        s.resampling = resampling_;
        s.audioDevice = outName_;
        s.audioInputDevice = hasInput_ ? inName_ : "";
        s.audioApi = api_.name;
        s.midiApi = midiApi_;
        s.midiNote = midiNote_;
        s.deviceXruns = xruns_.load(std::memory_order_relaxed);
        s.devicePeriodFrames = period_;
        s.deviceLatencyFrames = latency_;
    }

private:
    bool openAudio(const ApiChoice& api, int rate, std::string* why)
    {
        return openRetryingOnJack(api.audio == RtAudio::UNIX_JACK, [&] { return openAudioOnce(api, rate, why); });
    }

    // The devices an opening chose, the rate the device runs at and the
    // frames per callback it agreed to.
    struct StreamChoice {
        int out = -1;
        int in = -1; // -1: no input
        unsigned inChannels = 0;
        unsigned deviceRate = 0;
        unsigned frames = wantedPeriod;
    };

    bool openAudioOnce(const ApiChoice& api, int rate, std::string* why)
    {
        beginErrors();
        QuietStandardError quiet;
        std::vector<RtAudio::DeviceInfo> infos;
        std::unique_ptr<RtAudio> audio = openLibrary(api, infos, why);
        if (!audio)
            return false;
        StreamChoice c;
        c.out = chooseOutput(*audio, infos, wanted_, why);
        if (c.out < 0)
            return false;
        // The card's rate when the device has it; else the device's own rate and libsoxr between.
        const RtAudio::DeviceInfo& output = infos[static_cast<unsigned>(c.out)];
        c.deviceRate = deviceRateFor(output.sampleRates, output.preferredSampleRate, rate);
        c.in = chooseInput(*audio, infos, c.out, c.deviceRate);
        if (!openStream(*audio, infos, c, why))
            return false;
        return adoptStream(api, rate, std::move(audio), infos, c, why);
    }

    // Opens the stream on the chosen devices. A device without inputs at
    // that rate may still play: it is tried once without the input.
    bool openStream(RtAudio& audio, const std::vector<RtAudio::DeviceInfo>& infos, StreamChoice& c, std::string* why)
    {
        RtAudio::StreamParameters outParams;
        outParams.deviceId = static_cast<unsigned>(c.out);
        outParams.nChannels = 2;
        RtAudio::StreamParameters inParams;
        if (c.in >= 0) {
            inParams.deviceId = static_cast<unsigned>(c.in);
            inParams.nChannels = std::min(2u, infos[static_cast<unsigned>(c.in)].inputChannels);
            c.inChannels = inParams.nChannels;
        }
        RtAudio::StreamOptions options;
        options.streamName = "Kelvane";
        try {
            audio.openStream(&outParams, c.in >= 0 ? &inParams : nullptr, RTAUDIO_SINT16, c.deviceRate, &c.frames,
                             &DeviceBackend::audioCallback, this, &options, audioError);
        } catch (const RtAudioError& e) {
            *why = e.what();
            return false;
        }
        if (audio.isStreamOpen())
            return true;
        if (c.in >= 0) {
            c.in = -1;
            c.frames = wantedPeriod;
            beginErrors();
            try {
                audio.openStream(&outParams, nullptr, RTAUDIO_SINT16, c.deviceRate, &c.frames,
                                 &DeviceBackend::audioCallback, this, &options, audioError);
            } catch (const RtAudioError& e) {
                *why = e.what();
                return false;
            }
        }
        if (!audio.isStreamOpen()) {
            *why = errorSink().text.empty() ? "the stream did not open" : errorSink().text;
            return false;
        }
        return true;
    }

    // The open stream becomes the backend's, with the resamplers between the
    // card's rate and the device's.
    bool adoptStream(const ApiChoice& api, int rate, std::unique_ptr<RtAudio> audio,
                     const std::vector<RtAudio::DeviceInfo>& infos, const StreamChoice& c, std::string* why)
    {
        const RtAudio::DeviceInfo& output = infos[static_cast<unsigned>(c.out)];
        api_ = api;
        outName_ = output.name;
        inName_ = c.in >= 0 ? infos[static_cast<unsigned>(c.in)].name : "";
        hasInput_ = c.in >= 0;
        inChannels_ = c.in >= 0 ? c.inChannels : 0;
        deviceRate_ = static_cast<int>(c.deviceRate);
        deviceRates_ = output.sampleRates;
        preferredRate_ = output.preferredSampleRate;
        period_ = c.frames;
        fifoFrames_ = 0;
        Resamplers made;
        if (!makeResamplers(rate, made)) {
            audio->closeStream();
            *why = "the resampler could not be made";
            return false;
        }
        resampling_ = made.on;
        outSoxr_ = made.out;
        inSoxr_ = made.in;
        try {
            latency_ = audio->getStreamLatency();
        } catch (const RtAudioError&) {
            latency_ = 0;
        }
        audio_ = std::move(audio);
        return true;
    }

    // What the card thread resamples with; none where the device runs at the card's rate.
    struct Resamplers {
        bool on = false;
        soxr_t out = nullptr;
        soxr_t in = nullptr;
    };

    static void deleteResamplers(Resamplers& r)
    {
        if (r.out)
            soxr_delete(r.out);
        if (r.in)
            soxr_delete(r.in);
        r = {};
    }

    bool makeResamplers(int cardRate, Resamplers& made)
    {
        made = {};
        made.on = deviceRate_ != cardRate;
        if (!made.on)
            return true;
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
        soxr_error_t error = nullptr;
        made.out = soxr_create(cardRate, deviceRate_, 2, &error, &io, &quality, nullptr);
        if (!error && made.out)
            soxr_set_input_fn(made.out, &DeviceBackend::cardFrames, this, sliceFrames);
        if (!error && made.out && hasInput_)
            made.in = soxr_create(deviceRate_, cardRate, 2, &error, &io, &quality, nullptr);
        if (error || !made.out || (hasInput_ && !made.in)) {
            deleteResamplers(made);
            return false;
        }
        return true;
    }

    // User thread: the card's new rate on the open stream. A running card
    // thread takes the new resamplers at the start of its next period and
    // hands back the old ones, which are deleted here; false when it did not
    // take them in time (the stream is then reopened).
    bool retune(int cardRate)
    {
        Resamplers made;
        if (!makeResamplers(cardRate, made))
            return false;
        if (!audio_->isStreamRunning()) {
            Resamplers old{resampling_, outSoxr_, inSoxr_};
            deleteResamplers(old);
            resampling_ = made.on;
            outSoxr_ = made.out;
            inSoxr_ = made.in;
            fifoFrames_ = 0;
            return true;
        }
        next_ = made;
        handed_.store(false, std::memory_order_relaxed);
        pending_.store(true, std::memory_order_release);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!handed_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bool expected = true;
        if (pending_.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) {
            // The card thread never came: it will not take them now.
            deleteResamplers(next_);
            return false;
        }
        while (!handed_.load(std::memory_order_acquire))
            std::this_thread::yield();
        deleteResamplers(retired_);
        return true;
    }

    // Card thread: takes the resamplers the user thread left, if any.
    void takeNewResamplers()
    {
        bool expected = true;
        if (!pending_.load(std::memory_order_acquire) ||
            !pending_.compare_exchange_strong(expected, false, std::memory_order_acq_rel))
            return;
        retired_ = {resampling_, outSoxr_, inSoxr_};
        resampling_ = next_.on;
        outSoxr_ = next_.out;
        inSoxr_ = next_.in;
        next_ = {};
        fifoFrames_ = 0;
        handed_.store(true, std::memory_order_release);
    }

    void closeAudio()
    {
        if (audio_) {
            if (audio_->isStreamRunning())
                audio_->stopStream();
            if (audio_->isStreamOpen())
                audio_->closeStream();
            audio_.reset();
        }
        if (outSoxr_)
            soxr_delete(outSoxr_);
        if (inSoxr_)
            soxr_delete(inSoxr_);
        outSoxr_ = nullptr;
        inSoxr_ = nullptr;
    }

    void openMidi()
    {
        midiApi_.clear();
        std::string notes;
        QuietStandardError quiet;
        for (const ApiChoice& api : midiApis) {
            if (!isCompiled(api.midi))
                continue;
            std::string why;
            if (openRetryingOnJack(api.midi == RtMidi::UNIX_JACK, [&] { return openMidiOnce(api, &why); })) {
                midiApi_ = api.name;
                midiNote_.clear();
                return;
            }
            notes += std::string(notes.empty() ? "" : "; ") + api.name + ": " + why;
        }
        midiNote_ = "No MIDI: neither JACK nor the ALSA sequencer answered (" + notes + ")";
    }

    bool openMidiOnce(const ApiChoice& api, std::string* why)
    {
        beginErrors();
        try {
            auto in = std::make_unique<RtMidiIn>(api.midi, "Kelvane MIDI In", 1024);
            in->setErrorCallback(midiError, nullptr);
            in->ignoreTypes(true, true, true);
            in->setCallback(&DeviceBackend::midiCallback, this);
            in->openVirtualPort("Kelvane MIDI In");
            auto out = std::make_unique<RtMidiOut>(api.midi, "Kelvane MIDI Out");
            out->setErrorCallback(midiError, nullptr);
            if (errorSink().text.empty())
                out->openVirtualPort("Kelvane MIDI Out");
            if (errorSink().text.empty()) {
                midiIn_ = std::move(in);
                midiOut_ = std::move(out);
                return true;
            }
            *why = errorSink().text;
        } catch (const RtMidiError& e) {
            *why = e.getMessage();
        }
        return false;
    }

    // --- the card thread --------------------------------------------------------

    static int audioCallback(void* out, void* in, unsigned frames, double, RtAudioStreamStatus status, void* user)
    {
        auto* self = static_cast<DeviceBackend*>(user);
        if (status)
            self->xruns_.fetch_add(1, std::memory_order_relaxed);
        self->run(static_cast<std::int16_t*>(out), static_cast<const std::int16_t*>(in), frames);
        return 0;
    }

    void run(std::int16_t* out, const std::int16_t* in, unsigned frames)
    {
        takeNewResamplers();
        auto& core = CardCore::instance();
        unsigned done = 0;
        while (done < frames) {
            unsigned n = std::min(frames - done, sliceFrames);
            const std::int16_t* stereoIn = nullptr;
            if (in) {
                if (inChannels_ == 2) {
                    stereoIn = in + 2 * done;
                } else {
                    for (unsigned k = 0; k < n; ++k)
                        inStereo_[2 * k] = inStereo_[2 * k + 1] = in[done + k];
                    stereoIn = inStereo_;
                }
            }
            if (!resampling_) {
                core.process(out + 2 * done, stereoIn, n);
            } else {
                if (stereoIn && inSoxr_) {
                    std::size_t used = 0;
                    std::size_t made = 0;
                    soxr_process(inSoxr_, stereoIn, n, &used, fifo_ + 2 * fifoFrames_, inputFifoFrames - fifoFrames_,
                                 &made);
                    fifoFrames_ += static_cast<unsigned>(made);
                }
                std::size_t got = soxr_output(outSoxr_, out + 2 * done, n);
                if (got < n)
                    std::memset(out + 2 * (done + got), 0, sizeof(std::int16_t) * 2 * (n - got));
            }
            done += n;
        }
    }

    // libsoxr asks for card frames: the card runs for them.
    static std::size_t cardFrames(void* user, soxr_cbuf_t* data, std::size_t requested)
    {
        auto* self = static_cast<DeviceBackend*>(user);
        auto n = static_cast<unsigned>(std::min<std::size_t>(requested, sliceFrames));
        const std::int16_t* in = nullptr;
        if (self->hasInput_) {
            unsigned have = std::min(n, self->fifoFrames_);
            std::memcpy(self->inCard_, self->fifo_, sizeof(std::int16_t) * 2 * have);
            std::memset(self->inCard_ + 2 * have, 0, sizeof(std::int16_t) * 2 * (n - have));
            std::memmove(self->fifo_, self->fifo_ + 2 * have, sizeof(std::int16_t) * 2 * (self->fifoFrames_ - have));
            self->fifoFrames_ -= have;
            in = self->inCard_;
        }
        CardCore::instance().process(self->outCard_, in, n);
        *data = self->outCard_;
        return n;
    }

    static void midiCallback(double, std::vector<unsigned char>* message, void*)
    {
        if (message && !message->empty())
            CardCore::instance().midiInput(message->data(), message->size());
    }

    std::string wanted_;
    std::unique_ptr<RtAudio> audio_;
    ApiChoice api_{RtAudio::UNSPECIFIED, RtMidi::UNSPECIFIED, ""};
    std::string outName_;
    std::string inName_;
    bool hasInput_ = false;
    unsigned inChannels_ = 0;
    int deviceRate_ = 0;
    std::vector<unsigned> deviceRates_; // the rates the device offers (none: any)
    unsigned preferredRate_ = 0;
    unsigned period_ = 0;
    long latency_ = 0;
    bool resampling_ = false;
    soxr_t outSoxr_ = nullptr;
    soxr_t inSoxr_ = nullptr;
    // A change of resamplers on the running stream (retune).
    Resamplers next_;
    Resamplers retired_;
    std::atomic<bool> pending_{false};
    std::atomic<bool> handed_{false};
    std::unique_ptr<RtMidiIn> midiIn_;
    std::unique_ptr<RtMidiOut> midiOut_;
    std::string midiApi_;
    std::string midiNote_;
    std::atomic<std::uint64_t> xruns_{0};
    // Card thread buffers.
    std::int16_t inStereo_[2 * sliceFrames] = {};
    std::int16_t outCard_[2 * sliceFrames] = {};
    std::int16_t inCard_[2 * sliceFrames] = {};
    std::int16_t fifo_[2 * inputFifoFrames] = {};
    unsigned fifoFrames_ = 0;
};

} // namespace

CardBackend* makeDeviceBackend(const std::string& deviceName) { return new DeviceBackend(deviceName); }

CardDeviceList listDevices()
{
    quietLibraries();
    QuietStandardError quiet;
    CardDeviceList list;
    for (const ApiChoice& api : audioApis) {
        if (!isCompiled(api.audio))
            continue;
        try {
            RtAudio audio(api.audio);
            audio.showWarnings(false);
            unsigned count = audio.getDeviceCount();
            if (count == 0)
                list.notes.push_back(std::string(api.name) + ": no devices (is its server running?)");
            for (unsigned k = 0; k < count; ++k) {
                RtAudio::DeviceInfo info = audio.getDeviceInfo(k);
                if (!info.probed)
                    continue;
                CardDevice device;
                device.api = api.name;
                device.name = info.name;
                device.outputChannels = static_cast<int>(info.outputChannels);
                device.inputChannels = static_cast<int>(info.inputChannels);
                for (unsigned r : info.sampleRates)
                    device.rates.push_back(static_cast<int>(r));
                device.isDefaultOutput = info.isDefaultOutput;
                device.isDefaultInput = info.isDefaultInput;
                list.devices.push_back(std::move(device));
            }
        } catch (const RtAudioError& e) {
            list.notes.push_back(std::string(api.name) + ": " + e.what());
        }
    }
    for (const ApiChoice& api : midiApis) {
        if (!isCompiled(api.midi))
            continue;
        beginErrors();
        try {
            RtMidiIn in(api.midi, "Kelvane devices");
            in.setErrorCallback(midiError, nullptr);
            unsigned inputs = in.getPortCount();
            for (unsigned k = 0; errorSink().text.empty() && k < inputs; ++k)
                list.midiPorts.push_back(CardMidiPort{api.name, in.getPortName(k), true});
            RtMidiOut out(api.midi, "Kelvane devices");
            out.setErrorCallback(midiError, nullptr);
            unsigned outputs = out.getPortCount();
            for (unsigned k = 0; errorSink().text.empty() && k < outputs; ++k)
                list.midiPorts.push_back(CardMidiPort{api.name, out.getPortName(k), false});
            if (!errorSink().text.empty())
                list.notes.push_back(std::string(api.name) + " MIDI: " + errorSink().text);
        } catch (const RtMidiError& e) {
            list.notes.push_back(std::string(api.name) + " MIDI: " + e.getMessage());
        }
    }
    return list;
}

} // namespace kelvane
