// Fault injection of the software card: failing calls, rate detection that
// finds nothing or another rate, and a program held up while the card runs
// on. The text is described in card/card.h. Faults are set and taken on the
// user thread only.

#include "card/card.h"
#include "card/card_core.h"
#include "platform/instance.h"

#include <cstdlib>
#include <string>

namespace kelvane {

namespace {

// One slot per FaultOp. A code of 0 means that no fault is set, which works because setCardFaults
// accepts only negative codes.
struct CodeFault {
    std::int16_t code = 0;
    int remaining = 0; // calls left; -1 = every call
};

// The faults asked for (KELVANE_CARD_FAULTS, setCardFaults), as the
// operations take them.
struct CardFaultState {
    CodeFault ops[5];
    // Here 0 is a real fault (detection finds no signal), so "no fault" needs the separate value
    // -1.
    int detectRate = -1;     // Hz, 0 = nothing; -1 = no fault
    int detectRemaining = 0; // -1 = every call
    // Has no count: takeStallFault clears it, so a stall happens once per setting.
    int stallMs = 0;
};

// The one state behind both the setters and the take functions. It has no lock, hence the
// user-thread rule.
CardFaultState& faults() { return instance<CardFaultState>(); }

// "TEXTxN" -> TEXT and N (N = -1 without a count).
bool splitCount(const std::string& value, std::string& text, int& count)
{
    // Searches from the end, so only the last 'x' can start a count: "-2x1" gives text "-2" and
    // count 1, while "-2" alone gives count -1.
    auto x = value.rfind('x');
    count = -1;
    text = value;
    if (x == std::string::npos)
        return true;
    std::string digits = value.substr(x + 1);
    char* end = nullptr;
    long n = std::strtol(digits.c_str(), &end, 10);
    // A count of 0 is refused, since it would set a fault that never fires. On failure `text`
    // still holds the whole value.
    if (digits.empty() || *end || n < 1 || n > 1000000)
        return false;
    text = value.substr(0, x);
    count = static_cast<int>(n);
    return true;
}

} // namespace

bool setCardFaults(const std::string& setting, std::string* error)
{
    auto fail = [&](const std::string& message) {
        if (error)
            *error = message;
        return false;
    };
    // Everything is parsed into a local copy and stored only at the end, so a bad item leaves the
    // earlier faults in force. A good setting replaces them all, and an empty one clears them.
    CardFaultState parsed;
    std::size_t at = 0;
    while (at < setting.size()) {
        auto comma = setting.find(',', at);
        std::string item = setting.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? setting.size() : comma + 1;
        // Empty items are skipped, so a trailing or doubled comma does no harm.
        if (item.empty())
            continue;
        auto eq = item.find('=');
        if (eq == std::string::npos)
            return fail("Card fault \"" + item + "\" is not NAME=VALUE");
        std::string name = item.substr(0, eq);
        std::string value = item.substr(eq + 1);
        std::string text;
        int count = -1;

        // The order must match FaultOp, because takeFault uses the enum value as the index into
        // `ops`.
        static const char* const opNames[5] = {"setup", "play", "rec", "testsend", "midi"};
        int op = -1;
        for (int k = 0; k < 5; ++k)
            if (name == opNames[k])
                op = k;
        if (op >= 0) {
            char* end = nullptr;
            long code = 0;
            if (splitCount(value, text, count))
                code = std::strtol(text.c_str(), &end, 10);
            // `end` is still null when splitCount refused the count, so this one test covers a bad
            // count, trailing text and a code outside -32768 to -1.
            if (text.empty() || !end || *end || code >= 0 || code < -32768)
                return fail("Card fault \"" + item + "\" needs a negative code, e.g. " + name + "=-2x1");
            parsed.ops[op] = CodeFault{static_cast<std::int16_t>(code), count};
        } else if (name == "connect" || name == "detect") {
            if (!splitCount(value, text, count))
                return fail("Card fault \"" + item + "\" has a bad count");
            if (text == "none") {
                parsed.detectRate = 0;
            } else if (text == "32000" || text == "44100" || text == "48000") {
                parsed.detectRate = std::atoi(text.c_str());
            } else {
                return fail("Card fault \"" + item + "\" needs none, 32000, 44100 or 48000");
            }
            // "connect" and "detect" fill the same slot, so the later of the two wins.
            parsed.detectRemaining = count;
        } else if (name == "stall") {
            double scale = 0;
            std::string number;
            // "ms" has to be tried before "s", because "500ms" ends in 's' as well.
            if (value.size() > 2 && value.compare(value.size() - 2, 2, "ms") == 0) {
                number = value.substr(0, value.size() - 2);
                scale = 1;
            } else if (value.size() > 1 && value.back() == 's') {
                number = value.substr(0, value.size() - 1);
                scale = 1000;
            }
            char* end = nullptr;
            double amount = std::strtod(number.c_str(), &end);
            // Written as !(amount > 0) so that NaN is refused too. The limit is ten minutes, in
            // milliseconds after scaling: "2s" becomes 2000.
            if (scale == 0 || number.empty() || *end || !(amount > 0) || amount * scale > 600000)
                return fail("Card fault \"" + item + "\" needs a time such as 500ms or 2s");
            parsed.stallMs = static_cast<int>(amount * scale + 0.5);
        } else {
            return fail("Unknown card fault \"" + name +
                        "\" (setup, play, rec, testsend, midi, connect, detect, stall)");
        }
    }
    faults() = parsed;
    return true;
}

void clearCardFaults() { faults() = CardFaultState{}; }

// An unset or empty variable leaves the current faults alone, unlike setCardFaults with an empty
// string, which clears them.
bool cardFaultsFromEnvironment(std::string* error)
{
    const char* value = std::getenv("KELVANE_CARD_FAULTS");
    if (!value || !*value)
        return true;
    return setCardFaults(value, error);
}

// With "play=-2x1" the first play call gets -2 and takes `remaining` to 0, and later ones get 0. A
// `remaining` of -1 is not counted down, so that fault lasts until the setting is replaced.
std::int16_t takeFault(FaultOp op)
{
    CodeFault& fault = faults().ops[static_cast<int>(op)];
    if (fault.code == 0 || fault.remaining == 0)
        return 0;
    if (fault.remaining > 0)
        --fault.remaining;
    return fault.code;
}

int takeDetectFault()
{
    CardFaultState& f = faults();
    if (f.detectRate < 0 || f.detectRemaining == 0)
        return -1;
    if (f.detectRemaining > 0)
        --f.detectRemaining;
    return f.detectRate;
}

int takeStallFault()
{
    int ms = faults().stallMs;
    faults().stallMs = 0;
    return ms;
}

} // namespace kelvane
