#pragma once
// Where a run's video goes: one output or up to eight, each a file, standard
// output or a stream. A file is written under a name of its own beside the
// one asked for and takes its name once finished; a live stream goes through
// an OutputLink that reconnects it. With several outputs one that fails is
// said at once and left behind while the others go on.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/output_link.h"
#include "host/run_options.h"
#include "host/video_io.h"

namespace vordic::host {

class OutputSet : public OutputHooks {
 public:
  OutputSet();
  ~OutputSet() override;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;

  // Settles each output, fallback when none is given, before anything is
  // read or written. A file is refused when it is a folder, a file the run
  // reads, or exists and o.overwrite is not set; false then, with the reason
  // on standard error.
  bool Prepare(const RunOptions& o, const std::string& fallback);
  // What the writer opens: each file under its partial name. hooks is null
  // for a single output that needs none. One output that cannot be begun
  // stops the run; of several, it is said and left out. 0, or the exit status.
  int Begin(const RunOptions& o, const std::atomic<bool>* stop, std::vector<MuxTarget>* targets, OutputHooks** hooks);
  // Once the writer has opened the outputs: the live ones' headers are kept,
  // an output option that no output takes is refused (2), and what is
  // written is said. 0, or the exit status.
  int Opened(const RunOptions& o);
  // The reason to give when the writer could not open: an output's own,
  // when it is known, else why.
  std::string Reason(const std::string& why) const;
  // From here on an output closed has come to its end, not failed.
  void Finishing();
  // Once the writer has closed (closed: it finished): files put in place.
  // False with why when any output failed; a file that could not be finished
  // is left under its own name, and why says where, unless wrote is false.
  bool Finish(bool closed, bool wrote, std::string* why);
  // Removes what was begun and never finished.
  void Abandon();

  // The outputs' names for messages: "a.mp4", "a.mp4 and rtmp://...".
  const std::string& names() const { return names_; }
  // Of several outputs, those finished whole; empty for one output.
  std::string CompleteNames() const;
  // Any thread.
  std::vector<OutputState> States() const;
  // Told each change said on standard error (lost, back, failed); any thread.
  void OnEvent(std::function<void(const std::string&)> event);

  // OutputHooks, on the writer's thread.
  int Open(const char* url, int flags, AVIOContext** pb, AVDictionary** options) override;
  int Close(AVIOContext* pb) override;
  void Boundary() override;

 private:
  struct Destination;
  bool PrepareOne(const RunOptions& o, Destination& d);
  void Fail(Destination& d, const std::string& reason);
  void Say(const std::string& text);
  bool PutInPlace(Destination& d, std::string* why);

  std::vector<std::unique_ptr<Destination>> outputs_;
  std::vector<std::pair<std::string, std::string>> options_;  // --output-option
  bool hooked_ = false;
  bool opened_ = false, finishing_ = false, abandoned_ = false;
  const std::atomic<bool>* stop_ = nullptr;
  std::string names_;
  mutable std::mutex mutex_;  // what States reads
  std::mutex eventMutex_;  // held while event_ is called
  std::function<void(const std::string&)> event_;
};

}  // namespace vordic::host
