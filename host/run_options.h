#pragma once
// tavrin run's command line: the flags, and the cues that say which title
// goes on or off the video at which frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/cue_time.h"
#include "host/run_log.h"
#include "host/video_io.h"
#include "session/session_record.h"
#include "session/title_properties.h"

namespace vordic::host {

struct Cue {
  // The output frame it comes right before: its time resolved once the
  // input's rate is known.
  long frame;
  enum Kind { Apply, FadeOut, Remove } kind;
  std::string title;
  bool hasSeconds = false;
  double seconds = 0;
  std::string text;
  MediaTime at;
  // Where it was given: "--cue TEXT", or "FILE:LINE" of a cue list.
  std::string origin;
};

struct RunOptions {
  std::string input, output, format;
  // --output-format: the output's container by name; outputContainer is the
  // one settled from it or from a stream URL's scheme (empty for a file named
  // with its extension, which the writer reads).
  std::string outputFormat, outputContainer;
  // Every --output, in order (output is the first), each with its container
  // as outputContainer is settled; at most kMaxOutputs.
  std::vector<std::string> outputs, outputContainers;
  InputOptions raw;
  // The encoder and what else of the input the output keeps.
  OutputOptions encoding;
  long frames = -1;
  // --start and --duration: where reading starts, and for how long.
  std::optional<MediaTime> start, duration;
  // Shown while a live input is lost; its last frame when empty.
  std::string slate;
  std::vector<std::string> titles;
  // --field: the values template titles are filled with.
  std::map<std::string, std::string> fields;
  std::string session;
  // Property flags, applied over the session's properties once it is read.
  TitleOverrides overrides;
  std::unique_ptr<CSessionRecord> record = std::make_unique<CSessionRecord>();
  std::vector<Cue> cues;
  bool quiet = false;
  // --progress: where blocks of key=value progress go, "-" for standard
  // output; empty for nowhere.
  std::string progress;
  // --loglevel; --quiet lowers it to error unless it is given.
  LogLevel logLevel = LogLevel::Warning;
  bool logLevelGiven = false;
  bool noStore = false;
  // -y 1, -n 0, neither -1: an existing output file is replaced only with -y.
  int overwrite = -1;
  // --console [ADDRESS:]PORT: the operator console on that address; port -1
  // for none, 0 for any free one.
  std::string consoleAddress = "127.0.0.1";
  int consolePort = -1;
  // --api [ADDRESS:]PORT: the remote-control API alone, with no page (the
  // console serves it too). Tokens from files: the operator's, else the
  // console's own; the viewer's, which may only read.
  bool apiOnly = false;
  std::string operatorToken, viewerToken;
  std::string operatorTokenFile, viewerTokenFile;  // where they came from, for messages
  // The folders the API opens and saves sessions in, canonical: the
  // --session-dir folders, else the --session file's folder and the
  // installation folder (see SettleTitlesAndCues).
  std::vector<std::string> sessionDirs;
  // Frames at the input's rate rather than as fast as they come: on with the
  // console unless said otherwise.
  int realtime = -1;
  std::int32_t imageAlpha = -1;  // the installed setting
  // 4:2:0 input goes straight to the overlay and from it to the output; with
  // converters, through the YUV converter on each side as well.
  bool converters = false;
};

// The most --output flags a run takes.
inline constexpr std::size_t kMaxOutputs = 8;

// "tavrin run"'s usage lines, from the flags below.
std::string RunUsage();
// The flags after "tavrin run", cues ordered by frame. Bad flags throw UsageError.
RunOptions ParseRunOptions(int argc, char** argv);
// The table that parses them.
template <class O>
struct Flag;
const std::vector<Flag<RunOptions>>& RunFlags();

// [ADDRESS:]PORT, ADDRESS an IPv4 address, a host name or [IPv6]; anything
// else throws UsageError.
void ParseConsoleAddress(std::string_view text, std::string& address, int& port);

// A token file's one line; false with why when it cannot be read, group or
// others may read or write it, or the token is too short to be a secret.
bool ReadTokenFile(const std::string& path, std::string& token, std::string* why);

// TIME:apply:TITLE, TIME:fadeout[:S] or TIME:remove[:S], TIME any of the
// time forms; anything else throws UsageError naming origin (by default
// "--cue TEXT").
Cue ParseCue(std::string_view text, std::string origin = {});

// Each cue's frame from its time, at the input's rate and against its own
// starting timecode, counted from the frame reading starts at; then ordered
// by frame, those for the same frame in the order given. False with why when
// a time is no frame of the run, or lies at or past knownFrames (-1: not
// known).
bool ResolveCues(std::vector<Cue>& cues, FrameRate rate, const std::string& timecode, long long startFrame,
                 long long knownFrames, std::string* why);

// Reads the session, if any, applies the property flags over its properties
// and settles the titles: a cue naming a title by its index gets its path, and
// with no cues the title on air (or the first, or the sample) is applied at
// frame 0; with no --session-dir, the session's folder and the installation
// folder become the API's session folders. False, with the reason on standard
// error, when the session cannot be read; a cue naming no title throws
// UsageError.
bool SettleTitlesAndCues(RunOptions& o);

}  // namespace vordic::host
