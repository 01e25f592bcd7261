// A field typed into a template title, to the title ready to take: the
// template filled and drawn, then fitted, placed, converted and
// premultiplied at 1080p by the title engine. Each of 20 trials types a new
// value, so nothing comes from the picture cache, after one that warms the
// process up as a running show is. Median and worst.
// usage: template_bench [templates-folder]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "overlay/title_engine.h"
#include "platform/com/fixed_string.h"
#include "session/session_record.h"
#include "session/template_titles.h"

using namespace vordic;

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "resources/templates";
  struct Case {
    const char* file;
    const char* field;
  } cases[] = {{"lower-third.svg", "name"}, {"slate.svg", "heading"}, {"corner-bug.svg", "channel"}};
  const std::string typed = "Anna Kowalska-Wisniewska";
  for (const Case& c : cases) {
    CTitleEngine engine;
    if (!engine.SetVideoFormat(1920, 1080, ChromaOrder::YV12)) return 1;
    auto record = std::make_unique<CSessionRecord>();
    record->render = RenderAlphaBlend;
    record->fade_in = 0;
    std::vector<double> ms, drawn;
    // Trial -1 warms the process as a running show is: fonts found, caches set.
    for (int trial = -1; trial < 20; ++trial) {
      // As typed: one more letter each time, and a trial number so no two match.
      const std::string value = typed.substr(0, 4 + (trial + 20) % 20) + " " + std::to_string(trial);
      const auto start = std::chrono::steady_clock::now();
      const std::u16string path = TemplateFillPath(FromUtf8(folder + "/" + c.file), {{c.field, value}});
      CopyFixed(record->currentPath, path);
      std::string why;
      if (path.empty() || !engine.PreloadTitle(record->currentPath, &why, nullptr)) {
        std::fprintf(stderr, "template_bench: %s: %s\n", c.file, why.c_str());
        return 1;
      }
      const auto rendered = std::chrono::steady_clock::now();
      engine.ApplyTitle(*record, &why);
      if (trial >= 0) {
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        drawn.push_back(std::chrono::duration<double, std::milli>(rendered - start).count());
      }
    }
    std::sort(ms.begin(), ms.end());
    std::sort(drawn.begin(), drawn.end());
    std::printf("%-16s field typed to ready at 1080p: median %.1f ms, worst %.1f ms (drawing alone: median %.1f ms) "
                "(20 trials)\n",
                c.file, (ms[9] + ms[10]) / 2, ms.back(), (drawn[9] + drawn[10]) / 2);
  }
  return 0;
}
