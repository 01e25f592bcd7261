#include "host/run_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/options.h"
#include "host/register_command.h"
#include "host/session_command.h"
#include "host/test_pattern.h"
#include "host/video_io.h"
#include "overlay/overlay_control.h"
#include "overlay/title_image.h"
#include "platform/com/co_create.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/source.h"
#include "platform/dshow/frame_sink.h"
#include "platform/registry/registry.h"
#include "session/session_document.h"
#include "session/session_files.h"

namespace vordic::host {

const char* const kRunUsage =
    "usage: tavrin run [--input FILE|URL|-] [--output FILE|URL|-] [--format FMT]\n"
    "                  [--size WxH] [--rate N/D] [--pixel-format PIXFMT] [--frames N]\n"
    "                  [--title FILE]... [--session FILE.qxs] [--corner N] [--offset X,Y] [--render N] [--overflow N]\n"
    "                  [--mask 0xAARRGGBB] [--opacity 0-255] [--fade-in S] [--fade-out S]\n"
    "                  [--cue FRAME:apply:TITLE] [--cue FRAME:fadeout[:S]] [--cue FRAME:remove[:S]]\n"
    "                  [--image-alpha keep|opaque] [--no-store] [--quiet]";

namespace {

// The class ids the host builds its graph from.
constexpr CLSID kOverlay = MakeGuid("{B916C550-725A-415F-895F-76D94C85DAF1}");
constexpr CLSID kYuvConverter = MakeGuid("{1EA77DB7-4416-4211-B68C-8838565AA87D}");
constexpr CLSID kRgbConverter = MakeGuid("{0D0999F9-DBE0-4B0C-97C5-0B2CD6E1F360}");
constexpr CLSID kHostSource = MakeGuid("{6C1E3D0A-57B2-4F0E-9C1D-2B7A0E5F4A21}");

constexpr int kPatternWidth = 1280, kPatternHeight = 720;
constexpr long kPatternFrames = 300;

std::atomic<bool> g_interrupted{false};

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
  InputOptions raw;
  long frames = -1;
  std::vector<std::string> titles;
  std::string session;
  // Property flags, applied over the session's properties once it is read.
  std::vector<std::pair<std::string, std::string>> properties;
  std::unique_ptr<CSessionRecord> record = std::make_unique<CSessionRecord>();
  std::vector<Cue> cues;
  bool quiet = false;
  bool noStore = false;
  std::int32_t imageAlpha = -1;  // the installed setting
};

[[noreturn]] void Bad(const std::string& message) { throw UsageError{message}; }

Cue ParseCue(std::string_view text) {
  const auto first = text.find(':');
  long long frame = 0;
  if (first == std::string_view::npos || !ParseInt(text.substr(0, first), 0, 1LL << 40, frame)) {
    Bad("--cue takes FRAME:apply:TITLE, FRAME:fadeout[:S] or FRAME:remove[:S], not '" + std::string(text) + "'");
  }
  Cue cue{static_cast<long>(frame), Cue::Apply, {}, false, 0, std::string(text)};
  const std::string_view rest = text.substr(first + 1);
  const auto second = rest.find(':');
  const std::string_view verb = rest.substr(0, second);
  const std::string_view arg = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
  if (verb == "apply") {
    if (arg.empty()) Bad("--cue " + std::string(text) + ": apply needs a title");
    cue.title = arg;
  } else if (verb == "fadeout" || verb == "remove") {
    cue.kind = verb == "fadeout" ? Cue::FadeOut : Cue::Remove;
    if (second != std::string_view::npos) {
      cue.hasSeconds = true;
      cue.seconds = SecondsFlag("--cue " + std::string(text), arg);
    }
  } else {
    Bad("--cue " + std::string(text) + ": the action is apply, fadeout or remove");
  }
  return cue;
}

RunOptions Parse(int argc, char** argv) {
  RunOptions o;
  // Property flags are checked here on a record of their own; they are applied
  // once the session, if any, has been read.
  auto checked = std::make_unique<CSessionRecord>();
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--quiet" || arg == "--no-store") {
      (arg == "--quiet" ? o.quiet : o.noStore) = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) Bad("unexpected argument '" + std::string(arg) + "'");
    if (i + 1 >= argc) Bad(std::string(arg) + " needs a value");
    const std::string_view value = argv[++i];
    if (arg == "--input") {
      o.input = value;
    } else if (arg == "--output") {
      o.output = value;
    } else if (arg == "--format") {
      o.format = o.raw.format = value;
    } else if (arg == "--size") {
      if (!ParseSize(value, o.raw.width, o.raw.height)) Bad("--size takes WxH, not '" + std::string(value) + "'");
    } else if (arg == "--rate") {
      int n = 0, d = 1;
      const auto slash = value.find('/');
      long long nn = 0, dd = 1;
      if (!ParseInt(value.substr(0, slash), 1, 1000000, nn) ||
          (slash != std::string_view::npos && !ParseInt(value.substr(slash + 1), 1, 1000000, dd))) {
        Bad("--rate takes N/D frames per second, not '" + std::string(value) + "'");
      }
      n = static_cast<int>(nn);
      d = static_cast<int>(dd);
      o.raw.rate = {n, d};
    } else if (arg == "--pixel-format") {
      o.raw.pixelFormat = value;
    } else if (arg == "--frames") {
      o.frames = static_cast<long>(IntFlag(arg, value, 1, 1L << 40));
    } else if (arg == "--title") {
      RecordPath("--title", value);
      o.titles.emplace_back(value);
    } else if (arg == "--session") {
      o.session = value;
    } else if (arg == "--image-alpha") {
      ImageAlpha alpha;
      if (!ParseImageAlpha(value, alpha)) Bad("--image-alpha takes keep or opaque, not '" + std::string(value) + "'");
      o.imageAlpha = alpha == ImageAlpha::Keep ? 1 : 0;
    } else if (arg == "--cue") {
      o.cues.push_back(ParseCue(value));
    } else {
      if (arg == "--fade-in" || arg == "--fade-out") {
        SecondsFlag(arg, value);
      } else if (!TitlePropertyFlag(arg, value, *checked)) {
        Bad("unknown option " + std::string(arg));
      }
      o.properties.emplace_back(arg, value);
    }
  }
  // Cues keep the order given among those for the same frame.
  std::stable_sort(o.cues.begin(), o.cues.end(), [](const Cue& a, const Cue& b) { return a.frame < b.frame; });
  return o;
}

// A source over a function that fills frames, with cues played right before
// each frame goes downstream.
class CHostSource : public CSourceFilter {
 public:
  using Producer = std::function<bool(long index, std::uint8_t* out, std::int64_t* start, std::string* why)>;
  CHostSource(const AM_MEDIA_TYPE& mt, REFERENCE_TIME frameTime, long limit, Producer produce,
              std::function<void(long)> beforeFrame)
      : CSourceFilter("host source", kHostSource, mt),
        frameTime_(frameTime),
        limit_(limit),
        produce_(std::move(produce)),
        beforeFrame_(std::move(beforeFrame)) {}
  ~CHostSource() override { StopThread(); }
  const std::string& error() const { return error_; }

 protected:
  bool FillFrame(long index, IMediaSample* sample) override {
    if (g_interrupted || (limit_ >= 0 && index >= limit_)) return false;
    std::uint8_t* p = nullptr;
    sample->GetPointer(&p);
    std::int64_t start = 0;
    if (!produce_(index, p, &start, &error_)) return false;
    beforeFrame_(index);
    const REFERENCE_TIME stop = start + frameTime_;
    sample->SetTime(&start, &stop);
    sample->SetActualDataLength(static_cast<std::int32_t>(MediaType().lSampleSize));
    sample->SetSyncPoint(true);
    return true;
  }

 private:
  REFERENCE_TIME frameTime_;
  long limit_;
  Producer produce_;
  std::function<void(long)> beforeFrame_;
  std::string error_;
};


std::string DefaultOutput() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  return std::string("tavrin-") + stamp + ".mp4";
}

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string HResultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

void ApplyProperties(const RunOptions& o, CSessionRecord& record) {
  for (const auto& [flag, value] : o.properties) {
    if (flag == "--fade-in") record.fade_in = SecondsFlag(flag, value);
    else if (flag == "--fade-out") record.fade_out = SecondsFlag(flag, value);
    else TitlePropertyFlag(flag, value, record);
  }
}

int RunVideo(int argc, char** argv) {
  RunOptions o = Parse(argc, argv);
  if (!o.session.empty()) {
    // The session's titles are the ones cues name by index, and its
    // properties the defaults of the flags.
    pugi::xml_document doc;
    std::string why;
    if (!LoadSessionDocument(o.session, doc, &why)) {
      std::fprintf(stderr, "tavrin: cannot read session '%s': %s\n", o.session.c_str(), why.c_str());
      return 1;
    }
    ReadSessionDocument(doc, *o.record);
    ReportUnknownValues("session '" + o.session + "'", *o.record);
    if (o.titles.empty()) {
      for (int i = 0; i < o.record->count; ++i) o.titles.push_back(ToUtf8(o.record->paths[i]));
    }
  }
  ApplyProperties(o, *o.record);
  if (o.titles.empty()) {
    o.titles.push_back((std::filesystem::path(ProgramDirectory()) / ".." / "share" / "tavrin" / "sample-title.tga")
                           .lexically_normal()
                           .string());
  }
  // A cue may name a title by its place among the --title flags.
  for (Cue& c : o.cues) {
    if (c.kind != Cue::Apply) continue;
    std::error_code ec;
    if (IsDigits(c.title) && !std::filesystem::exists(c.title, ec)) {
      long long i = 0;
      if (!ParseInt(c.title, 0, static_cast<long long>(o.titles.size()) - 1, i)) {
        const std::size_t n = o.titles.size();
        Bad("--cue " + c.text + ": there is no title " + c.title + " (" + std::to_string(n) +
            (n == 1 ? " title)" : " titles)"));
      }
      c.title = o.titles[static_cast<std::size_t>(i)];
    }
    RecordPath("--cue " + c.text + ": title", c.title);
  }
  if (o.cues.empty()) {
    // The session's title on air, else the first.
    const int onAir = o.record->program_file;
    const bool fromSession = !o.session.empty() && onAir >= 0 && onAir < static_cast<int>(o.titles.size());
    o.cues.push_back({0, Cue::Apply, o.titles[fromSession ? onAir : 0], false, 0, "0:apply"});
  }

  // Input.
  VideoReader reader;
  const bool pattern = o.input.empty();
  int width = kPatternWidth, height = kPatternHeight;
  Rational rate{30, 1};
  bool planar = true;
  if (!pattern) {
    std::string why;
    if (!reader.Open(o.input, o.raw, &why)) {
      std::fprintf(stderr, "tavrin: cannot open input '%s': %s\n", o.input.c_str(), why.c_str());
      return 1;
    }
    width = reader.width();
    height = reader.height();
    rate = reader.rate();
    planar = reader.planar420();
  }
  if (width % 8 != 0 || height % 2 != 0) {
    std::fprintf(stderr,
                 "tavrin: the overlay needs a width divisible by 8 and an even height; '%s' is %dx%d.\n"
                 "Scale it first, for example: ffmpeg -i INPUT -vf scale=%d:%d ...\n",
                 o.input.c_str(), width, height, std::max(8, width / 8 * 8), std::max(2, height / 2 * 2));
    return 1;
  }
  const long limit = pattern && o.frames < 0 ? kPatternFrames : o.frames;
  if (limit >= 0 && o.cues.back().frame >= limit) {
    std::fprintf(stderr, "tavrin: cue '%s' is past the end of the video (%ld frames)\n", o.cues.back().text.c_str(),
                 limit);
    return 1;
  }
  const REFERENCE_TIME frameTime = static_cast<REFERENCE_TIME>(10000000LL * rate.den / rate.num);

  // Filters, by class id through the registry.
  HRESULT failure = S_OK;
  std::string failureWhy;
  auto create = [&](const CLSID& clsid) -> ComPtr<IBaseFilter> {
    void* p = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, IID_IBaseFilter, &p);
    if (FAILED(hr) && SUCCEEDED(failure)) {
      failure = hr;
      failureWhy = CoLastError();
    }
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter*>(p));
  };
  ComPtr<IBaseFilter> convertIn = create(planar ? kYuvConverter : kRgbConverter);
  ComPtr<IBaseFilter> overlay = create(kOverlay);
  ComPtr<IBaseFilter> convertOut = create(kYuvConverter);
  if (FAILED(failure)) {
    if (failure == REGDB_E_CLASSNOTREG) {
      std::fprintf(stderr, "tavrin: the filter modules are not registered in %s; run 'tavrin register' first\n",
                   RegistryPath().c_str());
    } else {
      std::fprintf(stderr, "tavrin: cannot create the filters: %s\n",
                   failureWhy.empty() ? HResultText(failure).c_str() : failureWhy.c_str());
    }
    return 1;
  }
  ComPtr<IOverlayControl> control;
  overlay->QueryInterface(IID_IOverlayControl, control.put());
  ComPtr<IOverlayHost> host;
  overlay->QueryInterface(IID_IOverlayHost, host.put());
  if (!control || !host) {
    std::fprintf(stderr, "tavrin: the overlay module registered in %s is not this program's\n", RegistryPath().c_str());
    return 1;
  }
  host->SetImageAlpha(o.imageAlpha);
  if (o.noStore) {
    host->StartWithoutStore();
  } else {
    // The page's way to the filter's own settings: preferences reset to them, then read.
    auto stored = std::make_unique<CSessionRecord>();
    control->ResetPreferences();
    control->GetPreferences(stored.get());
    ReportUnknownValues("the startup store '" + ToUtf8(StorePath()) + "'", *stored);
  }
  // Every title a cue names is read now: a title that cannot be read stops the
  // run before it starts, and no cue waits for a file on the streaming thread.
  for (const Cue& c : o.cues) {
    if (c.kind != Cue::Apply) continue;
    FixedString message{};
    const HRESULT hr = host->PreloadTitle(FromUtf8(c.title).c_str(), message, kMaxPath);
    if (FAILED(hr)) {
      std::fprintf(stderr, "tavrin: cannot read title '%s': %s\n", c.title.c_str(), ToUtf8(message).c_str());
      return 1;
    }
    if (hr == S_FALSE && !o.quiet) {
      std::fprintf(stderr, "tavrin: title '%s' is damaged but readable: %s\n", c.title.c_str(), ToUtf8(message).c_str());
    }
  }

  // Output.
  const std::string output = o.output.empty() ? DefaultOutput() : o.output;
  VideoWriter writer;
  {
    std::string why;
    const std::string outFormat = o.output == "-" && o.format.empty() ? "yuv4mpegpipe" : (o.output == "-" ? o.format : "");
    if (!writer.Open(output, outFormat, width, height, rate, &why)) {
      std::fprintf(stderr, "tavrin: cannot write '%s': %s\n", output.c_str(), why.c_str());
      return 1;
    }
  }
  if (!o.quiet && output != "-") std::fprintf(stderr, "tavrin: writing %s\n", output.c_str());

  // Cues, played on the streaming thread right before their frame.
  std::size_t nextCue = 0;
  auto beforeFrame = [&](long index) {
    for (; nextCue < o.cues.size() && o.cues[nextCue].frame <= index; ++nextCue) {
      const Cue& c = o.cues[nextCue];
      if (c.kind == Cue::Apply) {
        auto record = std::make_unique<CSessionRecord>(*o.record);
        CopyFixed(record->currentPath, FromUtf8(c.title));
        control->ApplyTitle(record.get());
      } else if (c.kind == Cue::FadeOut) {
        control->FadeOutTitle(c.hasSeconds ? c.seconds : o.record->fade_out);
      } else {
        control->RemoveTitle(c.hasSeconds ? c.seconds : 0.0);
      }
    }
  };
  auto produce = [&](long index, std::uint8_t* out, std::int64_t* start, std::string* why) {
    if (pattern) {
      DrawTestPattern(index, width, height, out);
      *start = index * frameTime;
      return true;
    }
    return reader.Next(out, start, why);
  };
  const AM_MEDIA_TYPE inputType =
      MakeVideoType(planar ? MEDIASUBTYPE_I420 : MEDIASUBTYPE_RGB32, width, height, frameTime);
  auto* source = new CHostSource(inputType, frameTime, limit, produce, beforeFrame);
  std::string writeError;
  auto* sink = new CFrameSink(MEDIASUBTYPE_I420, [&](long index, const std::uint8_t* data, std::size_t, IMediaSample* s) {
    REFERENCE_TIME start = 0, stop = 0;
    if (s->GetTime(&start, &stop) != S_OK) start = index * frameTime;
    return writer.Write(data, start, &writeError) ? S_OK : E_FAIL;
  });

  ComPtr<CFilterGraph> graph(new CFilterGraph());
  graph->AddRef();
  graph->AddFilter(source, u"source");
  graph->AddFilter(convertIn.get(), u"convert in");
  graph->AddFilter(overlay.get(), u"overlay");
  graph->AddFilter(convertOut.get(), u"convert out");
  graph->AddFilter(sink, u"sink");
  IBaseFilter* chain[] = {source, convertIn.get(), overlay.get(), convertOut.get(), sink};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    const HRESULT hr = graph->ConnectFilters(chain[i], chain[i + 1]);
    if (FAILED(hr)) {
      std::fprintf(stderr, "tavrin: the filters would not connect (step %zu, 0x%08X)\n", i + 1, static_cast<unsigned>(hr));
      return 1;
    }
  }

  struct sigaction action {};
  action.sa_handler = [](int) { g_interrupted = true; };
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  const bool progress = !o.quiet && isatty(STDERR_FILENO);
  const auto began = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };

  HRESULT hr = graph->Run();
  while (SUCCEEDED(hr)) {
    hr = graph->WaitForCompletion(250);
    if (hr != S_FALSE) break;
    // A source waiting on a stalled pipe would not see the flag by itself.
    if (g_interrupted) reader.Interrupt();
    if (progress) {
      const long n = sink->FramesReceived();
      std::fprintf(stderr, "\rframe %ld  %.1f fps  %.1f s   ", n, n / std::max(seconds(), 1e-9), seconds());
    }
  }
  graph->Stop();
  const long frames = sink->FramesReceived();
  const double elapsed = seconds();
  if (progress) std::fprintf(stderr, "\r%60s\r", "");
  std::string closeError;
  const bool closed = writer.Close(&closeError);
  if (FAILED(hr) || !source->error().empty() || !writeError.empty() || !closed) {
    const std::string& why = !writeError.empty() ? writeError : !closeError.empty() ? closeError : source->error();
    std::fprintf(stderr, "tavrin: stopped after %ld frames: %s\n", frames,
                 why.empty() ? "the pipeline failed" : why.c_str());
    return 1;
  }
  if (!o.quiet) {
    std::fprintf(stderr, "tavrin: %ld frames in %.2f s (%.1f fps)%s, written to %s\n", frames, elapsed,
                 frames / std::max(elapsed, 1e-9), g_interrupted ? ", interrupted" : "",
                 output == "-" ? "standard output" : output.c_str());
  }
  for (const Cue& c : o.cues) {
    if (c.frame >= frames && !g_interrupted) {
      std::fprintf(stderr, "tavrin: cue '%s' is past the end of the video (%ld frames)\n", c.text.c_str(), frames);
      return 1;
    }
  }
  return 0;
}

}  // namespace vordic::host
