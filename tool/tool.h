#pragma once
// kelvane-tool's commands: each is a name of one or more words, a synopsis
// for `help`, and the routine that runs it over the core.

#include "platform/json.h"
#include "platform/user_interface.h"
#include "sampleproc/audio_output.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane {
class Arrangement;
class CutterFile;
} // namespace kelvane

namespace kelvane::tool {

struct Options {
    std::string home;
    std::string card;
    bool answerYes = false;
    std::int32_t rate = 48000;
    std::vector<std::pair<std::string, std::string>> settings; // --set KEY=VALUE
    bool quiet = false;
};

// Exit codes.
constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

class UsageError {
public:
    explicit UsageError(std::string m) : message(std::move(m)) {}
    std::string message;
};

// A command that cannot go on (exit 1 with "result CODE" and the message),
// thrown where the failure is found deep inside the preparations.
class CommandFailure {
public:
    CommandFailure(int c, std::string m) : code(c), message(std::move(m)) {}
    int code;
    std::string message;
};

class Args {
public:
    explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}
    bool empty() const { return pos_ >= args_.size(); }
    std::string text(const char* what);
    std::int32_t number(const char* what);
    std::optional<std::string> option(const std::string& name); // --name=VALUE or --name VALUE
    bool flag(const std::string& name);
    std::optional<std::string> peek() const;
    void expectEnd();

private:
    std::vector<std::string> args_;
    std::size_t pos_ = 0;
};

struct Command {
    const char* name;
    const char* synopsis;
    int (*run)(const Options& options, Args& args);
};

const std::vector<Command>& commands();

// Each group of commands registers itself from its own file
// (tool/<group>_commands.cpp) with a static CommandGroup; `order` places the
// group in the help listing.
struct CommandGroup {
    CommandGroup(int order, std::vector<Command> (*make)());
};

// Chooses the software card for a command: --card (or KELVANE_CARD), else
// `fallback`. A card asked for by name (any setting but the bare "device")
// that cannot be opened ends the command (CommandFailure); the default device
// falls back to null with a note, unless `needsCard` (a command whose only
// work is the card's, as the test tone). Ctrl-C from here on asks the running
// command to stop (stopRequested).
void useCard(const Options& options, const char* fallback, bool needsCard = false);
bool stopRequested();
const std::atomic<bool>& stopFlag();

// Reads the settings of the home (default.kvx), then applies the --set
// overrides of this run; an unknown key is a usage error.
void useSettings(const Options& options);

// Reads a cutter file for a command; a missing or unreadable file is reported
// on standard error and ends the command (CommandFailure, -6).
std::unique_ptr<CutterFile> readCutterForCommand(const std::string& path);

// The form of an audio file a command writes: --format=wave|flac (by
// default FLAC when the name ends in ".flac", else WAVE) and --bits=16|24
// (default 16).
AudioFileKind audioOutputOptions(Args& args, const std::string& path);
// Reads an arrangement for a command; a file that cannot be opened, is not an
// arrangement, or held errors the reader showed ends the command
// (CommandFailure, -2, with the reason on standard error). An entry whose
// cutter file is missing is kept and named on standard error.
void readArrangementForCommand(Arrangement& arrangement, const std::string& path);
// For the commands that mix the samples of tracks 2 to 9: exits 1 naming the
// first placement there whose cutter file or sample data is missing, or 0.
int refuseMissingSamples(const Arrangement& arrangement);

// The --seconds option: 0 when it is not given.
double secondsOption(Args& args);
// A whole-number option (--from F): `fallback` when it is not given.
std::int32_t numberOption(Args& args, const char* name, std::int32_t fallback);

// The program as the windows run it, for as long as a command needs it: the
// settings of the home and the --set overrides, the card (--card, else
// `card`), the home folder, the program's arrangement at --rate (for the
// operations that read its rate), start-up; shut down again at the end.
class Program {
public:
    Program(const Options& options, const char* card);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

// An interface that hands the boxes, the status, the messages, the cursor and
// the overflow question on to another, for a command that changes one of them
// (progress is shown through showStatus, as by default).
class ForwardingInterface : public UserInterface {
public:
    explicit ForwardingInterface(UserInterface& inner) : inner_(inner) {}
    BoxAnswer showBox(const BoxRequest& box) override { return inner_.showBox(box); }
    void showStatus(const std::string& text) override { inner_.showStatus(text); }
    bool dispatchOneMessage() override { return inner_.dispatchOneMessage(); }
    void releaseCursorClip() override { inner_.releaseCursorClip(); }
    void setWaitCursor(bool on) override { inner_.setWaitCursor(on); }
    int askOverflow(const OverflowQuestion& q) override { return inner_.askOverflow(q); }

private:
    UserInterface& inner_;
};

// Prints a JSON document on standard output.
void printJson(const Json& document);
// Prints the members, in their order, as one JSON object; returns exitOk.
int printObject(Json::Object members);

// A JSON array of one value for each of `items`.
template <class Items, class ToJson>
Json jsonArray(const Items& items, ToJson toJson)
{
    Json array = Json::array();
    for (const auto& item : items)
        array.push(toJson(item));
    return array;
}
template <class Items>
Json jsonArray(const Items& items)
{
    return jsonArray(items, [](const auto& item) { return Json(item); });
}
// Reports a failed operation: "result CODE" on standard error; returns exitFailed.
int failed(int code, const std::string& message = {});

} // namespace kelvane::tool
