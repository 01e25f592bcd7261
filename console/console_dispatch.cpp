// Actions from the pages: the request that carries one hands it to the
// user-interface thread and waits until it has been checked; there it is
// checked against the window as it is now and run as the desktop would run
// it. Also the modal dialogs the console runs in a nested loop.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_state.h"
#include "platform/ui/ui_thread.h"

namespace vordic {

using namespace console;
using nlohmann::json;

namespace {

// How long a request waits for the interface thread to claim its action; once claimed, it waits
// until the check is done, however long that takes.
constexpr auto kUiWait = std::chrono::seconds(10);

}  // namespace

// ---------------------------------------------------------------------------
// The request that carries an action, on a server thread

void ConsoleState::ServeAction(const HttpRequest& req, HttpResponse& res) {
  // A form on another site cannot send JSON without asking first.
  const std::string* type = req.Field("content-type");
  // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" passes too.
  if (!type || type->rfind("application/json", 0) != 0) {
    return Reply(res, 415, "send the message as application/json");
  }
  std::string error;
  std::optional<Action> action = ParseAction(req.body, &error);
  if (!action) return Reply(res, 400, error);
  // The page is set only after parsing, so a message cannot name its own page.
  action->page = PageOf(req);
  auto replyCheck = [&res](const ActionCheck& v) {
    json body = {{"error", v.error}};
    if (!v.confirm.empty()) body["confirm"] = v.confirm;
    res.status = v.status;
    SetContent(res, Dump(body), "application/json");
  };
  // The layer is copied under modalMutex, so CheckFile runs without holding the lock.
  if (action->type == ActionType::AnswerFile && !action->cancel) {
    // The file system is asked here, where a slow disk holds up no window.
    std::optional<Layer> layer;
    {
      std::lock_guard lock(modalMutex);
      for (const Layer& l : layers) {
        if (l.id == action->layer && l.kind == LayerKind::File) layer = l;
      }
    }
    if (!layer) return Reply(res, 409, "that dialog is no longer open");
    if (auto why = HeldElsewhere(action->layer, action->page)) return Reply(res, 409, *why);
    const ActionCheck v = CheckFile(*layer, *action);
    if (v.status != 200) return replyCheck(v);
    // The path and names CheckFile returns replace the ones sent; CheckAnswer later passes them on
    // as already checked.
    action->path = v.path;
    action->also = v.also;
  }
  // The request thread and the queued task share pending; the shared pointer keeps it alive
  // whichever of them finishes first.
  auto pending = std::make_shared<PendingAction>();
  // A weak pointer, so a task that runs after the state is destroyed does nothing. The action is
  // copied into the task.
  PostUiTask([weak = weak_from_this(), pending, a = *action] {
    if (auto self = weak.lock()) self->RunAction(*pending, a);
  });
  const auto deadline = std::chrono::steady_clock::now() + kUiWait;
  std::unique_lock lock(pending->mutex);
  // The wait wakes every 100 ms to re-test stopping and the deadline. The deadline counts only
  // until the interface thread claims the action.
  while (!pending->checked) {
    if (stopping || (!pending->claimed && std::chrono::steady_clock::now() >= deadline)) {
      // abandoned is set under the same mutex RunAction takes before it claims, so either the
      // action runs or this 503 is sent, never both.
      pending->abandoned = true;
      lock.unlock();
      return Reply(res, 503, "the interface is busy; nothing was done");
    }
    pending->checkedWake.wait_for(lock, std::chrono::milliseconds(100));
  }
  const ActionCheck v = pending->check;
  const std::uint64_t generation = pending->generation;
  lock.unlock();
  if (v.status != 200) return replyCheck(v);
  // generation is the value of changes when the action was checked.
  SetContent(res, Dump({{"ok", true}, {"generation", generation}}), "application/json");
}

// ---------------------------------------------------------------------------
// Actions, on the user-interface thread

void ConsoleState::RunAction(PendingAction& pending, const Action& action) {
  {
    std::lock_guard lock(pending.mutex);
    // A request that already gave up and answered 503 is left undone.
    if (pending.abandoned) return;
    pending.claimed = true;
  }
  // While stopping, the action gets a 503 without being checked against any window.
  const ActionCheck check = stopping ? ActionCheck{503, "the console is closing", {}, {}, {}} : Check(action);
  {
    std::lock_guard lock(pending.mutex);
    pending.check = check;
    pending.generation = changes.load(std::memory_order_relaxed);
    pending.checked = true;
  }
  // Notified after the lock is released. The waiting request replies from the check alone and
  // never waits on Perform.
  pending.checkedWake.notify_all();
  if (check.status == 200) {
    // What the action opens is its page's to answer.
    const std::uint64_t outer = std::exchange(actingPage, action.page);
    Perform(action, check);
    actingPage = outer;
  }
}

ActionCheck ConsoleState::Check(const Action& a) {
  // Refusals are 409; an empty ActionCheck is the pass that RunAction tests as status 200.
  auto refuse = [](std::string why) { return ActionCheck{409, std::move(why), {}, {}, {}}; };
  switch (a.type) {
    case ActionType::AnswerMessageBox:
    case ActionType::AnswerFile:
    case ActionType::AnswerColour:
      return CheckAnswer(a);
    case ActionType::Reopen: {
      if (!hasReopen) return refuse("there is nothing to open");
      for (const HWND h : Windows()) {
        WindowInfo info{};
        // Reopen is refused while any top-level window that is not ending still exists.
        if (GetWindowInfo(h, &info) && !info.child && !info.ended) return refuse("the properties are open");
      }
      return {};
    }
    default:
      break;
  }
  const HWND window{static_cast<std::uintptr_t>(a.window)};
  const DialogTemplate* tmpl = WindowTemplate(window);
  WindowInfo info{};
  if (!tmpl || !GetWindowInfo(window, &info)) return refuse("the window is gone");
  if (info.ended) return refuse("the window is closing");
  {
    std::lock_guard lock(modalMutex);
    // The modal stack is read under modalMutex, since request threads also lock it.
    if (!AcceptsInput(window, stack)) return refuse("another dialog is open in front of this window");
  }
  if (auto why = HeldElsewhere(0, a.page)) return refuse(*why);
  if (a.type == ActionType::Close) {
    if (info.child) return refuse("a page closes with its frame");
    return {};
  }
  const ControlTemplate* t = nullptr;
  // If ids repeat in the template, the last match wins.
  for (const ControlTemplate& ct : tmpl->controls) {
    if (ct.id == a.id) t = &ct;
  }
  // A key with id 0 goes to the dialog itself and needs no control.
  if (a.type == ActionType::Key && a.id == 0) return {};
  const ControlState* c = t ? Control(window, a.id) : nullptr;
  if (!c) return refuse("the window has no control " + std::to_string(a.id));
  // Keys to a control skip the enabled test below.
  if (a.type == ActionType::Key) return {};
  if (!c->enabled) return refuse("the control is disabled");
  const bool notify = (t->style & kStyleNotify) != 0;
  switch (a.type) {
    case ActionType::Click:
      // Buttons, check boxes and radio buttons always take clicks. Other kinds take them only with
      // the notify style, and group boxes never do.
      if (c->kind == ControlKind::Button || c->kind == ControlKind::DefaultButton || c->kind == ControlKind::CheckBox ||
          c->kind == ControlKind::RadioButton || (notify && c->kind != ControlKind::GroupBox)) {
        return {};
      }
      return refuse("the control does not take clicks");
    case ActionType::Select:
      if (c->kind != ControlKind::ListBox && c->kind != ControlKind::ComboBox && c->kind != ControlKind::Tab) {
        return refuse("the control has no items to choose");
      }
      // With 3 items, index 3 is refused and 2 passes; -1 also passes.
      if (a.index >= static_cast<int>(c->items.size()))
        return refuse("the control has no item " + std::to_string(a.index));
      return {};
    case ActionType::Text:
      if (c->kind != ControlKind::Edit) return refuse("the control takes no text");
      // Number boxes take ASCII digits only; empty text passes.
      if ((t->style & kStyleNumber) &&
          !std::all_of(a.text.begin(), a.text.end(), [](char16_t ch) { return ch >= u'0' && ch <= u'9'; })) {
        return refuse("the box takes digits only");
      }
      return {};
    case ActionType::Slider:
      if (c->kind != ControlKind::Slider) return refuse("the control is not a slider");
      if (a.position < c->rangeMin || a.position > c->rangeMax)
        return refuse("the slider reaches from " + std::to_string(c->rangeMin) + " to " + std::to_string(c->rangeMax));
      return {};
    case ActionType::Mouse:
      if (!notify) return refuse("the control does not take the mouse");
      return {};
    case ActionType::Focus:
      if (c->kind == ControlKind::GroupBox ||
          ((c->kind == ControlKind::Static || c->kind == ControlKind::Icon) && !notify)) {
        return refuse("the control does not take the focus");
      }
      return {};
    default:
      return {};
  }
}

ActionCheck ConsoleState::CheckAnswer(const Action& a) {
  // The layer's holder is checked before the layer list is searched.
  if (auto why = HeldElsewhere(a.layer, a.page)) return {409, *why, {}, {}, {}};
  Layer layer;
  {
    std::lock_guard lock(modalMutex);
    auto it = std::find_if(layers.begin(), layers.end(), [&](const Layer& l) { return l.id == a.layer; });
    if (it == layers.end() || it->answered) return {409, "that dialog is no longer open", {}, {}, {}};
    // Only the top of the modal stack may be answered.
    if (stack.empty() || stack.back().layer != a.layer)
      return {409, "another dialog is open in front of it", {}, {}, {}};
    layer = *it;
  }
  const LayerKind expected = a.type == ActionType::AnswerMessageBox ? LayerKind::MessageBox
                             : a.type == ActionType::AnswerFile     ? LayerKind::File
                                                                    : LayerKind::Colour;
  if (layer.kind != expected) return {409, "that answer is for another kind of dialog", {}, {}, {}};
  if (layer.kind == LayerKind::MessageBox) {
    const std::vector<int> buttons = MessageBoxButtons(layer.flags);
    if (std::find(buttons.begin(), buttons.end(), a.button) == buttons.end())
      return {409, "the box has no such button", {}, {}, {}};
    return {};
  }
  // For file and colour answers, the path and names pass through unchanged; the file path was
  // checked in ServeAction.
  ActionCheck v;
  v.path = a.path;  // checked against the file system before it came here
  v.also = a.also;
  return v;
}

void ConsoleState::Perform(const Action& a, const ActionCheck& check) {
  const HWND window{static_cast<std::uintptr_t>(a.window)};
  switch (a.type) {
    case ActionType::Click:
      Click(window, a.id);
      return;
    case ActionType::Select:
      SelectItem(window, a.id, a.index);
      return;
    case ActionType::Text:
      TypeText(window, a.id, a.text);
      return;
    case ActionType::Slider:
      MoveSlider(window, a.id, a.position);
      return;
    case ActionType::Mouse:
      MouseAction(window, a.id, a.mouseMessage, a.x, a.y);
      return;
    case ActionType::Focus:
      SetFocus(GetDlgItem(window, a.id));
      return;
    case ActionType::Key: {
      bool runByConsole = false;
      {
        std::lock_guard lock(modalMutex);
        // Looked up under modalMutex: the stack is shared with request threads.
        runByConsole = std::any_of(stack.begin(), stack.end(), [&](const ModalEntry& e) { return e.window == window; });
      }
      // Dialogs whose loop the console runs get the dialog keys; any other window gets the raw
      // key.
      if (runByConsole) return DialogKey(window, a);
      return PressKey(a.id ? GetDlgItem(window, a.id) : window, a.key, a.modifiers);
    }
    case ActionType::Close:
      // As the close box does: WM_CLOSE, which a dialog that leaves it
      // unhandled takes as Cancel.
      if (!SendMessage(window, WM_CLOSE, 0, 0)) SendMessage(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return;
    case ActionType::AnswerMessageBox:
    case ActionType::AnswerFile:
    case ActionType::AnswerColour: {
      {
        std::lock_guard lock(modalMutex);
        for (Layer& l : layers) {
          if (l.id != a.layer) continue;
          l.answered = true;
          // A message box records its button. File and colour answers record 0 when cancelled and
          // kIdOk otherwise.
          l.button = a.type == ActionType::AnswerMessageBox ? a.button : (a.cancel ? 0 : kIdOk);
          l.path = check.path;
          l.also = check.also;
          if (a.type == ActionType::AnswerColour && !a.cancel) l.color = a.color;
          // Custom colours are kept only when the layer had custom colours to begin with.
          if (a.type == ActionType::AnswerColour && a.customColors && l.customColors) {
            l.customColors = a.customColors;
            l.customAnswered = true;
          }
        }
      }
      // Wakes whatever waits on modalWake for this answer.
      modalWake.notify_all();
      return;
    }
    case ActionType::Reopen: {
      std::function<void()> handler;
      {
        std::lock_guard lock(reopenMutex);
        // The handler is copied under the lock and called after it is released, so it does not run
        // while holding reopenMutex.
        handler = reopen;
      }
      if (handler) handler();
      return;
    }
  }
}

// The modal dialogs the console runs get the desktop's dialog keys: Escape
// cancels, Enter presses the focused push button or the default one.
void ConsoleState::DialogKey(HWND dialog, const Action& a) {
  // Tab and Shift+Tab move the focus; Tab with other modifiers falls through to PressKey.
  if (a.key == VK_TAB && (a.modifiers & ~kModShift) == 0) return MoveFocus(dialog, (a.modifiers & kModShift) != 0);
  const DialogTemplate* tmpl = WindowTemplate(dialog);
  if (tmpl && a.modifiers == 0 && (a.key == VK_ESCAPE || a.key == VK_RETURN)) {
    auto kindOf = [&](int id) {
      for (const ControlTemplate& t : tmpl->controls) {
        if (t.id == id) return t.kind;
      }
      // An id missing from the template counts as a static control, so Enter does not press it.
      return ControlKind::Static;
    };
    if (a.key == VK_ESCAPE) {
      const HWND cancel = GetDlgItem(dialog, IDCANCEL);
      // Escape sends Cancel unless a Cancel control exists and is disabled.
      if (cancel.IsNull() || IsWindowEnabled(cancel)) {
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), static_cast<LPARAM>(cancel.value));
      }
      return;
    }
    // a.id is the control the page reports as focused.
    const int focused = a.id;
    if (focused && (kindOf(focused) == ControlKind::Button || kindOf(focused) == ControlKind::DefaultButton)) {
      return Click(dialog, focused);
    }
    // The last default button in the template wins; without one, Enter aims at IDOK.
    int target = IDOK;
    for (const ControlTemplate& t : tmpl->controls) {
      if (t.kind == ControlKind::DefaultButton) target = t.id;
    }
    const HWND button = GetDlgItem(dialog, target);
    if (button.IsNull()) {
      // With no such control, the command is still sent to the dialog.
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<UINT>(target), BN_CLICKED), 0);
    } else {
      Click(dialog, target);  // nothing when disabled
    }
    return;
  }
  PressKey(a.id ? GetDlgItem(dialog, a.id) : dialog, a.key, a.modifiers);
}

// ---------------------------------------------------------------------------
// Modal dialogs, run in a nested loop until they end

void ConsoleState::RunModal(HWND dialog) {
  // Windows belong to the user-interface thread; a modal loop anywhere else
  // would run its tasks on the wrong thread.
  if (!IsUiThread()) return;
  {
    std::lock_guard lock(modalMutex);
    if (stopping) return;
    // The entry records actingPage, so the dialog belongs to the page whose action opened it;
    // waiting counts the open loops.
    stack.push_back({dialog, 0, actingPage});
    ++waiting;
  }
  MarkChanged();
  // What else runs while it waits is no page's doing, unless it says so.
  const std::uint64_t opener = std::exchange(actingPage, 0);
  // Runs interface tasks until stopping, or until the dialog is gone or has ended.
  RunUiLoop([&] {
    WindowInfo info{};
    return stopping || !GetWindowInfo(dialog, &info) || info.ended;
  });
  actingPage = opener;
  {
    std::lock_guard lock(modalMutex);
    // Removed by window rather than by popping the back of the stack.
    auto it = std::find_if(stack.begin(), stack.end(), [&](const ModalEntry& e) { return e.window == dialog; });
    if (it != stack.end()) stack.erase(it);
    --waiting;
  }
  // Waiters are woken and pages told of the change once the entry is gone.
  modalWake.notify_all();
  MarkChanged();
}

}  // namespace vordic
