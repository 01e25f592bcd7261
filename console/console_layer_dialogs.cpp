// The layers the console draws over the windows while a call waits for the
// user: message boxes, the file chooser and the colour picker. Here are the
// calls that wait, the chooser's folder listings, and the check of a chosen
// file against the file system and what the dialog asked for.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_files.h"
#include "console/console_state.h"
#include "platform/com/fixed_string.h"
#include "platform/ui/ui_thread.h"

namespace vordic {

using namespace console;
using nlohmann::json;

namespace console {

// Everything after the last '/': "/a/b.txt" gives "b.txt", "/a/" gives "", and text with no slash
// comes back whole.
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace console

// ---------------------------------------------------------------------------
// The file chooser's listings and the check of a chosen file, on a server thread

void ConsoleState::ServeFiles(const HttpRequest& req, HttpResponse& res) {
  // The newest file layer is copied under modalMutex, so the listing runs without the lock. An
  // answer given meanwhile does not change this copy.
  Layer layer;
  {
    std::lock_guard lock(modalMutex);
    // The search runs from the back, so the most recently opened file chooser is served.
    auto it = std::find_if(layers.rbegin(), layers.rend(), [](const Layer& l) { return l.kind == LayerKind::File; });
    if (it == layers.rend()) return Reply(res, 409, "no file dialog is open");
    layer = *it;
  }
  std::string asked;
  // With no path given, the listing shows the folder the chooser opened in.
  if (!req.Param("path", &asked)) asked = layer.folder;
  const std::string folder = NormalPath(asked);
  if (folder.empty()) return Reply(res, 400, "the folder must be a full path, from /");
  ListOptions options;
  std::string hidden;
  // Only the value "1" shows hidden names.
  options.hidden = req.Param("hidden", &hidden) && hidden == "1";
  if (std::string f; req.Param("filter", &f)) {
    // filter is an index into the dialog's filters. It must be one to four digits, so stoul cannot
    // throw, and "2" picks the third filter. Anything else, or an index past the end, is a 400
    // that echoes at most eight characters.
    const bool digits =
        !f.empty() && f.size() <= 4 && std::all_of(f.begin(), f.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!digits || std::stoul(f) >= layer.filters.size())
      return Reply(res, 400, "the dialog has no filter " + f.substr(0, 8));
    // The second part of each filter pair holds the patterns, such as "*.qxs;*.xml".
    options.patterns = ToUtf8(layer.filters[std::stoul(f)].second);
  }
  FolderListing listing;
  std::string why;
  // With fileRoots set, the folder passes the root check and is listed by its resolved path.
  // Without fileRoots, any absolute folder can be listed.
  const bool listed = api.fileRoots ? ListFolderWithin(FolderRoots{*api.fileRoots}, folder, options, &listing, &why)
                                    : ListFolder(folder, options, &listing, &why);
  if (!listed) return Reply(res, 404, why);
  json entries = json::array();
  for (const FolderEntry& e : listing.entries) {
    entries.push_back({{"name", e.name}, {"folder", e.folder}, {"hidden", e.hidden}, {"size", e.size}});
  }
  SetContent(res,
             Dump({{"path", listing.path},
                   {"parent", listing.parent},
                   {"entries", std::move(entries)},
                   {"truncated", listing.truncated},
                   {"unnamed", listing.unnamed}}),
             "application/json");
}

// Checks happen in this order: path form, roots, folder, default extension, roots and length
// again, existence flags, the confirmation questions, and then the extra names. Every refusal is a
// 409. A non-empty confirm ("overwrite" or "create") turns the refusal into a question, and
// a.confirmed skips the questions.
ActionCheck ConsoleState::CheckFile(const Layer& layer, const Action& a) {
  auto refuse = [](std::string why, std::string confirm = {}) {
    return ActionCheck{409, std::move(why), std::move(confirm), {}, {}};
  };
  std::string path = NormalPath(a.path);
  if (path.empty()) return refuse("choose a file by its full path");
  std::string name = BaseName(path);
  // After NormalPath only "/" ends in a slash, so both tests catch the root.
  if (name.empty() || path == "/") return refuse("choose a file, not a folder");
  // In the chooser a name with * or ? acts as a filter, so it is never taken as a file.
  if (name.find_first_of("*?") != std::string::npos) return refuse("a file name cannot hold * or ?");
  // Outside the show's folders nothing is looked at, so the answer cannot
  // tell what is there.
  const auto within = [this](const std::string& p, std::string* why) {
    return !api.fileRoots || WithinRoots(FolderRoots{*api.fileRoots}, p, why);
  };
  // The roots are checked before anything is looked at, so nothing outside them is ever stat'ed.
  if (std::string why; !within(path, &why)) return refuse(why);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refuse(path + " is a folder");
  const std::string extension = ToUtf8(layer.defaultExtension);
  // As the dialog returns it: a saved name without an extension gets the default one.
  if (layer.save && !extension.empty() && name.find('.') == std::string::npos) path += "." + extension;
  // The appended name can be a different entry, for example a link, so the roots are checked
  // again.
  if (std::string why; !within(path, &why)) return refuse(why);
  // Length is measured in UTF-16 units, so at most kMaxPath - 1 units pass.
  if (FromUtf8(path).size() >= kMaxPath)
    return refuse("the path is longer than " + std::to_string(kMaxPath - 1) + " characters");
  // stat follows links, so a link to a regular file counts as that file.
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return refuse(path + " is a folder");
  if (exists && !S_ISREG(st.st_mode)) return refuse(path + " is not a file");
  const std::string parent = std::filesystem::path(path).parent_path().string();
  struct stat ps {};
  const bool parentIsFolder = stat(parent.c_str(), &ps) == 0 && S_ISDIR(ps.st_mode);
  // The parent folder is checked only when the dialog asked for OFN_PATHMUSTEXIST.
  if ((layer.flags & OFN_PATHMUSTEXIST) && !parentIsFolder) return refuse("the folder " + parent + " does not exist");
  // A missing file is refused only for an open dialog that asked for OFN_FILEMUSTEXIST.
  if (!layer.save && (layer.flags & OFN_FILEMUSTEXIST) && !exists) return refuse(path + " does not exist");
  // The questions are asked only until the page confirms. "create" applies to both dialog kinds
  // when the name is missing.
  if (!a.confirmed) {
    if (layer.save && exists && (layer.flags & OFN_OVERWRITEPROMPT)) {
      return refuse(BaseName(path) + " already exists. Do you want to replace it?", "overwrite");
    }
    if (!exists && (layer.flags & OFN_CREATEPROMPT)) {
      return refuse(BaseName(path) + " does not exist. Do you want to create it?", "create");
    }
  }
  ActionCheck v;
  v.path = path;
  if (a.also.empty()) return v;
  // Extra names are refused unless the layer was opened for several files.
  if (!layer.multiple) return refuse("only one file can be chosen here");
  const std::string folder = std::filesystem::path(path).parent_path().string();
  for (const std::string& more : a.also) {
    // Extra names are taken from the first file's folder, so "/srv" and "b.qxs" give "/srv/b.qxs".
    const std::string full = folder == "/" ? "/" + more : folder + "/" + more;
    if (more.find_first_of("*?") != std::string::npos) return refuse("a file name cannot hold * or ?");
    if (std::string why; !within(full, &why)) return refuse(why);
    if (FromUtf8(full).size() >= kMaxPath)
      return refuse("the path is longer than " + std::to_string(kMaxPath - 1) + " characters");
    // A missing extra file is accepted unless the dialog asked for OFN_FILEMUSTEXIST.
    if (stat(full.c_str(), &st) != 0) {
      if (layer.flags & OFN_FILEMUSTEXIST) return refuse(full + " does not exist");
    } else if (!S_ISREG(st.st_mode)) {
      return refuse(full + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a file"));
    }
    // Repeats of the first path or of an earlier extra are dropped silently instead of refused.
    if (full == path || std::find(v.also.begin(), v.also.end(), full) != v.also.end()) continue;
    v.also.push_back(full);
  }
  // The folder, then each name, each ended by a NUL, and one more NUL.
  std::size_t units = FromUtf8(folder).size() + 2 + FromUtf8(name).size() + 1;
  for (const std::string& full : v.also) units += FromUtf8(BaseName(full)).size() + 1;
  // Folder "/srv" (4 units) with "a.qxs" and one extra "b.qxs" gives 4 + 2 + 5 + 1 + 5 + 1 = 18
  // units, which must fit the caller's buffer.
  if (units > layer.capacity) return refuse("too many files are chosen at once; choose fewer");
  return v;
}

// ---------------------------------------------------------------------------
// The calls that wait for an answer

// Shows layer to every page and waits until one answers it or the console
// stops; the layer as answered.
Layer ConsoleState::Wait(Layer layer) {
  {
    std::lock_guard lock(modalMutex);
    // A stopping console returns the layer unanswered, so each caller falls back to its unanswered
    // result.
    if (stopping) return layer;
    layer.id = nextLayer++;
    layers.push_back(layer);
    // The opening page is recorded only on the UI thread, where one of its actions is running.
    // From other threads the entry holds 0, and any page may answer.
    stack.push_back({{}, layer.id, IsUiThread() ? actingPage : 0});
    ++waiting;
  }
  // Pages are told to redraw, so the new layer appears.
  MarkChanged();
  const std::uint64_t id = layer.id;
  // The wait ends when the console stops, the layer has gone, or it has been answered.
  auto done = [this, id] {  // with modalMutex held
    auto it = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.id == id; });
    return stopping || it == layers.end() || it->answered;
  };
  if (IsUiThread()) {
    // The UI thread cannot block, so it runs a nested UI loop until done. actingPage is cleared
    // meanwhile so that nested actions do not inherit this opener, and it is restored afterwards.
    const std::uint64_t opener = std::exchange(actingPage, 0);
    RunUiLoop([&] {
      std::lock_guard lock(modalMutex);
      return done();
    });
    actingPage = opener;
  } else {
    std::unique_lock lock(modalMutex);
    // Other threads sleep until modalWake is signalled and done holds.
    modalWake.wait(lock, done);
  }
  {
    std::lock_guard lock(modalMutex);
    // The answered copy is taken and the layer and its stack entry are removed. If the layer has
    // already gone, the layer as sent is returned.
    auto it = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.id == id; });
    if (it != layers.end()) {
      layer = *it;
      layers.erase(it);
    }
    auto entry = std::find_if(stack.begin(), stack.end(), [&](const ModalEntry& e) { return e.layer == id; });
    if (entry != stack.end()) stack.erase(entry);
    --waiting;
  }
  // Other waiters are woken to re-check their conditions now that the stack has changed.
  modalWake.notify_all();
  MarkChanged();
  return layer;
}

std::u16string CConsoleServer::ChooseFile(bool save, const OPENFILENAME& ofn) {
  const std::vector<std::u16string> chosen = Choose(save, false, ofn);
  // An empty string means nothing was chosen.
  return chosen.empty() ? std::u16string() : chosen.front();
}

std::vector<std::u16string> CConsoleServer::ChooseFiles(const OPENFILENAME& ofn) { return Choose(false, true, ofn); }

std::vector<std::u16string> CConsoleServer::Choose(bool save, bool multiple, const OPENFILENAME& ofn) {
  const auto state = Current();
  if (!state) return {};
  Layer layer;
  layer.multiple = multiple;
  // capacity later bounds the combined length of a multiple choice.
  layer.capacity = ofn.fileCapacity;
  layer.kind = LayerKind::File;
  layer.owner = ofn.owner;
  layer.save = save;
  layer.flags = ofn.flags;
  layer.filters = ofn.filters;
  layer.defaultExtension = ofn.defaultExtension;
  // The name box starts with the caller's name; a pattern there ("*.qxs")
  // only filters, and a folder there is where the chooser opens.
  const std::string initial = ofn.file ? ToUtf8(ofn.file) : std::string();
  std::string folder;
  std::string name = initial;
  if (const auto slash = initial.find_last_of('/'); slash != std::string::npos) {
    folder = NormalPath(slash == 0 ? "/" : initial.substr(0, slash));
    name = initial.substr(slash + 1);
  }
  if (name.find_first_of("*?") != std::string::npos) name.clear();
  if (folder.empty()) {
    std::lock_guard lock(state->modalMutex);
    // The start folder falls back, in turn, to the last folder chosen from, then HOME, then the
    // current directory, and finally "/".
    folder = state->lastFolder;
  }
  if (folder.empty()) {
    const char* home = std::getenv("HOME");
    folder = NormalPath(home ? home : "");
  }
  if (folder.empty()) {
    std::error_code ec;
    folder = NormalPath(std::filesystem::current_path(ec).string());
  }
  layer.folder = folder.empty() ? "/" : folder;
  // With roots set, the start is moved into them, or to the first root.
  if (state->api.fileRoots) layer.folder = StartFolderWithin(FolderRoots{*state->api.fileRoots}, layer.folder);
  layer.name = name;
  const Layer answered = state->Wait(std::move(layer));
  // Only OK with a path counts as a choice; anything else returns no files.
  if (!answered.answered || answered.button != kIdOk || answered.path.empty()) return {};
  {
    std::lock_guard lock(state->modalMutex);
    // The chosen file's folder becomes the start of the next chooser.
    state->lastFolder = std::filesystem::path(answered.path).parent_path().string();
  }
  std::vector<std::u16string> chosen{FromUtf8(answered.path)};
  for (const std::string& more : answered.also) chosen.push_back(FromUtf8(more));
  return chosen;
}

bool CConsoleServer::PickColor(std::uint32_t& color, CustomColors* custom) {
  const auto state = Current();
  if (!state) return false;
  Layer layer;
  layer.kind = LayerKind::Colour;
  // Only the low 24 bits are kept, so 0x12345678 is shown as 0x345678.
  layer.color = color & 0xFFFFFF;
  if (custom) {
    layer.customColors = *custom;
    for (std::uint32_t& c : *layer.customColors) c &= 0xFFFFFF;
  }
  const Layer answered = state->Wait(std::move(layer));
  // The dialog keeps what was added to its custom colours, whatever the answer.
  if (custom && answered.answered && answered.customAnswered) *custom = *answered.customColors;
  // The colour changes only on OK.
  if (!answered.answered || answered.button != kIdOk) return false;
  color = answered.color;
  return true;
}

int CConsoleServer::Show(HWND owner, const std::u16string& text, const std::u16string& caption, std::uint32_t flags) {
  const auto state = Current();
  // With no console running, the box gives its unanswered result at once.
  if (!state) return MessageBoxUnanswered(flags);
  Layer layer;
  layer.kind = LayerKind::MessageBox;
  layer.owner = owner;
  layer.text = text;
  layer.caption = caption;
  layer.flags = flags;
  const Layer answered = state->Wait(std::move(layer));
  return answered.answered ? answered.button : MessageBoxUnanswered(flags);
}

}  // namespace vordic
