// kelvane-tool: the program's work from a shell.

#include "tool/tool.h"

#include "arrangement/settings.h"
#include "card/card.h"
#include "platform/console_ui.h"
#include "platform/file_io.h"
#include "platform/home.h"
#include "platform/instance.h"
#include "platform/results.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvane::tool {

// Takes the next positional word and steps past it. A word that begins with "--" counts as
// missing, so an option standing where a positional is due must be taken out with option() or
// flag() first. A single dash passes, so "-5" reaches number() and range checks stay with the
// command, as keyExport does for A and B.
std::string Args::text(const char* what)
{
    if (empty() || args_[pos_].rfind("--", 0) == 0)
        throw UsageError(std::string("missing ") + what);
    return args_[pos_++];
}

std::int32_t Args::number(const char* what)
{
    // A missing word throws in text() before any parsing.
    std::string s = text(what);
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Both tests are needed: "3000000000" fails with a range error in ec, while "12x" parses as 12
    // and is caught only because end stops before the "x".
    if (ec != std::errc() || end != s.data() + s.size())
        throw UsageError(std::string(what) + " must be a whole number: " + s);
    return v;
}

// Finds NAME VALUE or NAME=VALUE among the words not yet consumed and removes it, so that later
// text() calls and expectEnd() see only what is left. Only the first occurrence is taken; a
// repeated one stays behind and expectEnd() reports it.
std::optional<std::string> Args::option(const std::string& name)
{
    for (std::size_t i = pos_; i < args_.size(); ++i) {
        const std::string& a = args_[i];
        if (a == name) {
            if (i + 1 >= args_.size())
                throw UsageError(name + " needs a value");
            // The next word is taken as the value whatever it looks like, even if it begins with
            // "--".
            std::string v = args_[i + 1];
            args_.erase(args_.begin() + static_cast<long>(i), args_.begin() + static_cast<long>(i) + 2);
            return v;
        }
        if (a.rfind(name + "=", 0) == 0) {
            // Copied before the erase, because `a` refers to the very element that is removed.
            std::string v = a.substr(name.size() + 1);
            args_.erase(args_.begin() + static_cast<long>(i));
            return v;
        }
    }
    return std::nullopt;
}

// Matches the bare word only and leaves "--metronome=midi" for option(). A command that accepts
// both forms must call flag() first, as metronomeOption does, or option() would take the word
// after a bare "--metronome" as its value.
bool Args::flag(const std::string& name)
{
    for (std::size_t i = pos_; i < args_.size(); ++i) {
        if (args_[i] == name) {
            args_.erase(args_.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

// Returns a copy of the next word without consuming it; unlike text(), it also hands back words
// that begin with "--".
std::optional<std::string> Args::peek() const
{
    if (empty())
        return std::nullopt;
    return args_[pos_];
}

// Belongs after the command has taken its positionals and options: whatever remains then is a
// misspelt or surplus word, and the command stops before doing any work.
void Args::expectEnd()
{
    if (!empty())
        throw UsageError("unexpected argument: " + args_[pos_]);
}

namespace {
std::atomic<bool> interrupted{false}; // lock-free, so a signal handler may set it
// Nothing clears the flag again, so one Ctrl-C counts for the rest of the process.
void onInterrupt(int) { interrupted.store(true); }
} // namespace

// Picks the card, applies the faults and then takes over Ctrl-C. `fallback` counts only when
// neither --card nor KELVANE_CARD named a card.
void useCard(const Options& options, const char* fallback, bool needsCard)
{
    const std::string setting = options.card.empty() ? std::string(fallback) : options.card;
    std::string note;
    // Only the plain "device" setting may fall back to the silent card, and only if the command
    // can do without a real one. A named device such as "device:NAME", a file card or needsCard
    // makes a failed opening end the command.
    if (setting != "device" || needsCard) {
        std::string error;
        if (!selectCard(setting, &error))
            throw CommandFailure(resultRefused, "the card " + setting + " cannot be opened: " + error);
    } else {
        selectCardOrNull(setting, &note);
    }
    // One line, even with --quiet: the command runs, but on the silent card.
    if (!note.empty())
        std::fprintf(stderr, "kelvane-tool: %s\n", note.c_str());
    // Faults from the environment, then from --set "card.faults=...".
    std::string error;
    if (!cardFaultsFromEnvironment(&error))
        throw UsageError("KELVANE_CARD_FAULTS: " + error);
    for (const auto& [key, value] : options.settings)
        if (key == "card.faults=" && !setCardFaults(value, &error))
            throw UsageError("card.faults: " + error);
    // Until here Ctrl-C ends the process at once; from here on it only sets the flag, so a long
    // loop has to poll stopRequested() or it can't be interrupted.
    std::signal(SIGINT, onInterrupt);
}

void useSettings(const Options& options)
{
    // The stored settings come first, so that the --set values below override them.
    readSettings(options.home);
    for (const auto& [key, value] : options.settings) {
        if (key == "card.faults=")
            continue; // the card's, applied by useCard
        if (!setSettingByKey(key, static_cast<std::int16_t>(std::atoi(value.c_str())) != 0))
            throw UsageError("unknown settings key: " + key);
    }
}

bool stopRequested() { return interrupted.load(); }
// The same flag as stopRequested(), for code that takes an atomic to watch instead of a function
// to call.
const std::atomic<bool>& stopFlag() { return interrupted; }

void printJson(const Json& document) { std::printf("%s\n", document.dump(2).c_str()); }

// Returns exitOk so that a command can end with `return printObject(...)`.
int printObject(Json::Object members)
{
    printJson(Json(std::move(members)));
    return exitOk;
}

// Everything goes to stderr, which keeps stdout for the JSON. The result code appears only in the
// text; the process exits with exitFailed whatever the code is.
int failed(int code, const std::string& message)
{
    if (!message.empty())
        std::fprintf(stderr, "kelvane-tool: %s\n", message.c_str());
    std::fprintf(stderr, "result %d\n", code);
    return exitFailed;
}

namespace {

// Declared ahead because allCommands() lists it, while its body needs commands(), which is built
// from that list.
int runHelp(const Options&, Args& args);

struct Group {
    int order;
    // Kept as a function and called only when the table is built, so registering a group runs none
    // of its code.
    std::vector<Command> (*make)();
};

// The groups of commands, as their files registered them (CommandGroup).
struct CommandGroups {
    std::vector<Group> list;
};

// The groups register from static objects in several files, whose initialization order is not
// fixed, so the list is reached through a call and not as a plain global of this file.
std::vector<Group>& groups() { return instance<CommandGroups>().list; }

std::vector<Command> allCommands()
{
    std::vector<Command> list;
    list.push_back({"help", "help [COMMAND]  lists the commands, or explains one", runHelp});
    auto sorted = groups();
    // Stable, so groups with equal order, such as the key and MIDI commands at 40, keep the order
    // in which they registered.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Group& a, const Group& b) { return a.order < b.order; });
    for (const auto& g : sorted)
        for (auto& c : g.make())
            list.push_back(c);
    return list;
}

const char* const globalUsage =
    "usage: kelvane-tool [GLOBAL OPTIONS] COMMAND [ARGS]\n"
    "\n"
    "global options:\n"
    "  --home=DIR          one folder for the program's files (default.kvx, dbhash.tab, the demo)\n"
    "  --card=BACKEND      device[:NAME], file:DIR[,speed=N|clock=step] or null\n"
    "  --answer=yes|no     how boxes with No or Cancel are answered (default no)\n"
    "  --rate=HZ           arrangement rate where none is given (default 48000)\n"
    "  --set \"KEY=VALUE\"   overrides one settings key for this run (repeatable)\n"
    "  --quiet             no status lines\n"
    "  --version           the program's version\n"
    "  -h, --help          this text\n"
    "\n"
    "Times, ranges and positions (T, A B, F, --from, --to, --frames, --loop) are in frames at the\n"
    "arrangement's rate (--rate where there is no arrangement). The commands that play or record\n"
    "use the sound device unless --card says otherwise, and the silent card when none opens.\n"
    "\n"
    "files: without --home or KELVANE_HOME the settings (default.kvx) are in $XDG_CONFIG_HOME/kelvane\n"
    "(~/.config/kelvane), the demo and other audio the program makes in $XDG_DATA_HOME/kelvane\n"
    "(~/.local/share/kelvane), dbhash.tab in $XDG_CACHE_HOME/kelvane (~/.cache/kelvane).\n"
    "environment: KELVANE_HOME (as --home), KELVANE_CARD (as --card), KELVANE_CARD_FAULTS.\n";

int runHelp(const Options&, Args& args)
{
    std::string wanted;
    // Joins the words with single spaces, so `help key show` looks for "key show".
    while (!args.empty())
        wanted += (wanted.empty() ? "" : " ") + args.text("command");
    if (wanted.empty()) {
        std::printf("%s\ncommands:\n", globalUsage);
        for (const auto& c : commands())
            std::printf("  %s\n", c.synopsis);
        return exitOk;
    }
    bool found = false;
    for (const auto& c : commands()) {
        std::string name = c.name;
        // A match needs the full name or whole leading words: "key" explains "key show", "key
        // export" and "key compact", but "key sh" finds nothing.
        if (name == wanted || name.rfind(wanted + " ", 0) == 0) {
            std::printf("%s\n", c.synopsis);
            found = true;
        }
    }
    if (!found)
        throw UsageError("no such command: " + wanted);
    return exitOk;
}

// The command whose words begin the arguments (the longest match).
const Command* findCommand(std::vector<std::string>& words)
{
    // Points into the static list of commands(), so it stays valid after the return. Null means no
    // match, and `words` is then unchanged.
    const Command* best = nullptr;
    std::size_t bestWords = 0;
    for (const auto& c : commands()) {
        std::vector<std::string> parts;
        for (const char* p = c.name; *p;) {
            const char* space = std::strchr(p, ' ');
            std::size_t n = space ? static_cast<std::size_t>(space - p) : std::strlen(p);
            parts.emplace_back(p, n);
            p += n;
            while (*p == ' ')
                ++p;
        }
        // Skipping names no longer than the best so far makes the longest match win and the
        // earlier of two equals stay. The first test also keeps words[i] below within range.
        if (parts.size() > words.size() || parts.size() <= bestWords)
            continue;
        bool match = true;
        for (std::size_t i = 0; i < parts.size(); ++i)
            match = match && parts[i] == words[i];
        if (match) {
            best = &c;
            bestWords = parts.size();
        }
    }
    // Removes the command's own words: "key show a.key" leaves just "a.key" for Args.
    if (best)
        words.erase(words.begin(), words.begin() + static_cast<long>(bestWords));
    return best;
}

} // namespace

CommandGroup::CommandGroup(int order, std::vector<Command> (*make)()) { groups().push_back({order, make}); }

const std::vector<Command>& commands()
{
    // Built once, on the first call; a group registered after that would not appear, so nothing
    // should call this during static initialization.
    static const std::vector<Command> list = allCommands();
    return list;
}

namespace {

// Reads the options before the command into `options` and the command's
// words after them into `words` (help when there are none); true when the
// run is over already (--version).
bool readGlobalOptions(int argc, char** argv, Options& options, std::vector<std::string>& words)
{
    int i = 1;
    // Stops at the first word without "--"; options after the command are left in `words` for the
    // command itself to read.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0)
            break;
        // Returns the value if `a` is the named option in either form, otherwise nothing, so the
        // chain below can try one name after another. In the two-word form it advances the loop's
        // own `i`, which keeps the value from being read as the next option.
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (a.rfind(name + "=", 0) == 0)
                return a.substr(name.size() + 1);
            if (a == name) {
                if (i + 1 >= argc)
                    throw UsageError(name + " needs a value");
                return std::string(argv[++i]);
            }
            return std::nullopt;
        };
        if (auto v = value("--home")) {
            options.home = *v;
        } else if (auto v = value("--card")) {
            options.card = *v;
        } else if (auto v = value("--answer")) {
            if (*v != "yes" && *v != "no")
                throw UsageError("--answer takes yes or no");
            options.answerYes = *v == "yes";
        } else if (auto v = value("--rate")) {
            if (*v != "32000" && *v != "44100" && *v != "48000")
                throw UsageError("--rate takes 32000, 44100 or 48000");
            options.rate = std::atoi(v->c_str());
        } else if (auto v = value("--set")) {
            // Splits at the first "=", so the value may contain more of them: "card.faults=a=b"
            // gives the key "card.faults=" and the value "a=b".
            auto eq = v->find('=');
            if (eq == std::string::npos)
                throw UsageError("--set takes \"KEY=VALUE\"");
            // Settings keys end with their "=": keep it with the key.
            const std::string key = v->substr(0, eq + 1);
            if (key != "card.faults=" && !kelvane::isSettingKey(key))
                throw UsageError("unknown settings key: " + key);
            options.settings.emplace_back(key, v->substr(eq + 1));
        } else if (a == "--quiet") {
            options.quiet = true;
        } else if (a == "--version") {
            std::printf("kelvane-tool %s\n", KELVANE_VERSION);
            return true;
        } else if (a == "--help") {
            words = {"help"};
            // Leaves nothing for the copy loop below, so a command typed after --help is ignored.
            i = argc;
            break;
        } else {
            throw UsageError("unknown option: " + a);
        }
    }
    // "-h" has a single dash and so ends the loop above; it is recognised only here, ahead of any
    // command.
    if (i < argc && std::strcmp(argv[i], "-h") == 0) {
        words = {"help"};
        i = argc;
    }
    for (; i < argc; ++i)
        words.emplace_back(argv[i]);
    if (words.empty())
        words = {"help"};
    return false;
}

} // namespace

} // namespace kelvane::tool

int main(int argc, char** argv)
{
    using namespace kelvane::tool;
    Options options;
    options.home = kelvane::defaultProgramDirectory();
    // Set before the options are read, so that --card replaces it; an empty variable counts as
    // unset.
    if (const char* card = std::getenv("KELVANE_CARD"); card && *card)
        options.card = card;
    std::vector<std::string> words;
    try {
        if (readGlobalOptions(argc, argv, options, words))
            return exitOk;

        // Needs the parsed --answer and --quiet, and must be in place before a command runs, since
        // commands show their boxes and status through it. It is declared before `installed` and
        // so outlives it.
        kelvane::ConsoleUserInterface ui(options.answerYes, options.quiet);
        kelvane::ScopedUserInterface installed(ui);
        // The tests' file faults (platform/file_io.h), for the whole run.
        if (std::string error; !kelvane::fileFaultsFromEnvironment(&error))
            throw UsageError("KELVANE_FILE_FAULTS: " + error);
        // `words` holds at least "help" by now, and a failed search leaves it alone, so words[0]
        // in the message is the word as typed.
        const Command* command = findCommand(words);
        if (!command)
            throw UsageError("unknown command: " + words[0] + " (try kelvane-tool help)");
        Args args(words);
        return command->run(options, args);
    } catch (const UsageError& e) {
        // Wrong usage has its own exit code, so a script can tell it from a command that ran and
        // failed.
        std::fprintf(stderr, "kelvane-tool: %s\n", e.message.c_str());
        return exitUsage;
    } catch (const CommandFailure& e) {
        return failed(e.code, e.message);
    }
}
