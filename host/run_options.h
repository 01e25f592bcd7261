#pragma once
// tavrin run's command line: the flags, and the cues that say which title
// goes on or off the video at which frame.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/video_io.h"
#include "session/session_record.h"
#include "session/title_properties.h"

namespace vordic::host {

struct Cue {
  long frame;
  enum Kind { Apply, FadeOut, Remove } kind;
  std::string title;
  bool hasSeconds = false;
  double seconds = 0;
  std::string text;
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
  // Shown while a live input is lost; its last frame when empty.
  std::string slate;
  std::vector<std::string> titles;
  std::string session;
  // Property flags, applied over the session's properties once it is read.
  TitleOverrides overrides;
  std::unique_ptr<CSessionRecord> record = std::make_unique<CSessionRecord>();
  std::vector<Cue> cues;
  bool quiet = false;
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

// FRAME:apply:TITLE, FRAME:fadeout[:S] or FRAME:remove[:S]; anything else throws UsageError.
Cue ParseCue(std::string_view text);

// Reads the session, if any, applies the property flags over its properties
// and settles the titles: a cue naming a title by its index gets its path, and
// with no cues the title on air (or the first, or the sample) is applied at
// frame 0; with no --session-dir, the session's folder and the installation
// folder become the API's session folders. False, with the reason on standard
// error, when the session cannot be read; a cue naming no title throws
// UsageError.
bool SettleTitlesAndCues(RunOptions& o);

}  // namespace vordic::host
