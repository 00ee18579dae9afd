// Sample processing: display data and the peak search.

#include "tool/tool.h"

#include "platform/file_io.h"
#include "platform/results.h"
#include "sampleproc/display_data.h"
#include "script/cutter_file.h"

#include <sys/stat.h>

namespace kelvane::tool {
namespace {

// Reports on a sample without changing its cut list: both commands read the cutter file, load its
// display data and print a few values as JSON, and the group object at the end registers them.
int displayCommand(const Options&, Args& args)
{
    std::string path = args.text("FILE.cut");
    args.expectEnd();
    auto cutter = readCutterForCommand(path);
    // Display data is derived from frames, so an empty sample is refused before loading is tried.
    if (cutter->frames() <= 0)
        return failed(resultCancelled, "the sample has no data, so it has no display data");
    DisplayData data;
    if (!loadDisplayData(data, cutter->sampleInfo, false))
        return failed(resultFileError);
    return printObject({
        {"framesPerValue", data.framesPerValue},
        {"valueCount", data.valueCount},
        {"maxval", cutter->sampleInfo.maxval},
    });
}

int peakCommand(const Options&, Args& args)
{
    std::string path = args.text("FILE.cut");
    args.expectEnd();
    auto cutter = readCutterForCommand(path);
    DisplayData data;
    // An empty sample is no error here: loading is skipped and findPeak gets the display data as
    // constructed.
    if (cutter->frames() > 0 && !loadDisplayData(data, cutter->sampleInfo, false))
        return failed(resultFileError);
    auto [peak, position] = findPeak(*cutter, data);
    return printObject({
        {"peak", peak},
        {"position", position},
    });
}

std::vector<Command> sampleCommands()
{
    return {
        {"display", "display FILE.cut  loads or builds the display data file: framesPerValue, valueCount, maxval",
         displayCommand},
        {"peak", "peak FILE.cut  the loudest point of the played sample at unity: peak, position", peakCommand},
    };
}

// Shares its order value with the processing commands, so both groups have the same rank in the
// help listing.
const CommandGroup group(30, sampleCommands);

} // namespace
} // namespace kelvane::tool
