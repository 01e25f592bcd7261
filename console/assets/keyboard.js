// The keyboard and the focus: keys sent to the window system as it counts
// them, Tab and Ctrl+Tab round a property frame, the user's focus reported,
// and the window system's focus followed when it moves for this page.
import { views, layerViews, desk } from "./shared.js";
import { STYLE } from "./dom.js";
import { send, focusEcho, sinceOwnAction } from "./send.js";
import { windowKey, findControl } from "./windows.js";

const MOD = { shift: 1, control: 2, alt: 4 };
const KEYS = { Tab: 9, Enter: 13, Escape: 27, ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40 };
// Clipboard keys stay the browser's in a text box.
const EDITING = new Set([67, 86, 88, 89, 90]);
// The controls that Tab stops at, as the window system counts them.
const TAKES_FOCUS = new Set(["Button", "DefaultButton", "CheckBox", "RadioButton", "Edit", "ListBox", "ComboBox", "Slider"]);

let lastFocus = "";            // what takes input and the focus, as last applied
let topKey = "";               // the modal thing in front, "" for none
let applyingFocus = false;
let focusShown = false;        // the first snapshot's focus is shown

// Follows the window system's focus when it moves in answer to what this
// page did (a page giving the focus to its list after a command) or when a
// modal dialog comes or goes; another page moving its own focus does not
// take this one's away.
export function applyFocus(s) {
  const top = s.modal[s.modal.length - 1];
  const newTop = top ? (top.window ? `w${top.window}` : `l${top.layer}`) : "";
  const w = s.windows.find((x) => x.focus && !x.ended);
  const key = `${newTop}|${w ? `${w.handle}:${w.focus}` : ""}`;
  const topChanged = newTop !== topKey;
  topKey = newTop;
  if (!topChanged && focusEcho(s)) return;
  if (key === lastFocus) return;
  lastFocus = key;
  const loading = !focusShown;
  focusShown = true;
  if (!loading && !topChanged && sinceOwnAction() > 3000) return;
  if (top && top.layer) {  // a layer takes the focus when it opens, and again when one above it closes
    const lv = layerViews.get(top.layer);
    if (topChanged && lv && !lv.root.contains(document.activeElement)) lv.focus();
    return;
  }
  if (!w || w.blocked) {
    if (top && top.window) focusFirst(top.window);
    return;
  }
  const cv = findControl(w.handle, w.focus);
  const target = cv && (cv.focusEl || (cv.kind === "Tab" ? cv.strip.querySelector('[tabindex="0"]') : null));
  if (target && document.activeElement !== target && !target.closest("[inert]")) {
    applyingFocus = true;
    target.focus({ preventScroll: true });
    applyingFocus = false;
  }
}

function focusFirst(handle) {
  const v = views.get(handle);
  if (!v || v.root.contains(document.activeElement)) return;
  // As a dialog's default focus: its first control that takes input.
  const first = v.client.querySelector(
    "input:not(:disabled), select:not(:disabled), button:not(:disabled), [role='button'][tabindex='0']");
  if (first) first.focus({ preventScroll: true });
}

function virtualKey(e) {
  if (KEYS[e.key] !== undefined) return KEYS[e.key];
  if (!(e.ctrlKey || e.altKey)) return 0;
  const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code || "");
  if (!m) return 0;
  return (m[1] || m[2]).charCodeAt(0);
}

function stops(v) {
  return v.controls.filter((cv) => TAKES_FOCUS.has(cv.kind) && cv.focusEl && !cv.focusEl.disabled)
    .map((cv) => cv.focusEl);
}

// A property frame (a window with tabs) and the page shown in it, for
// the element that has the key; null when there is none or a dialog is
// in front.
function frameFor(target) {
  if (topKey) return null;
  let root = target.closest("#windows section.window[data-window]");
  if (!root && target === document.body) root = desk.windows.querySelector("section.window[data-window]");
  const frame = root && views.get(Number(root.dataset.window));
  const tab = frame && frame.controls.find((cv) => cv.kind === "Tab");
  if (!tab) return null;
  const page = [...views.values()].find((pv) => pv.child && pv.owner === frame.handle && tab.panel.contains(pv.root));
  return { frame, tab, page };
}

// The frame's own stops, round which Tab goes: the tab strip, the page,
// then the frame's buttons.
function frameCycle(f) {
  const strip = f.tab.strip.querySelector('[tabindex="0"]');
  const own = stops(f.frame).filter((b) => !f.tab.el.contains(b));
  return [...(strip && !strip.disabled ? [strip] : []), ...(f.page ? stops(f.page) : []), ...own];
}

// Ctrl+Tab, Ctrl+PageDown and back turn the pages, as in a property
// sheet; the focus goes to the tab, which stays where the page goes.
function turnPage(f, step) {
  const tabs = [...f.tab.strip.children];
  if (!tabs.length || tabs[0].disabled) return;
  const at = Math.max(0, tabs.findIndex((t) => t.getAttribute("aria-selected") === "true"));
  const to = (at + step + tabs.length) % tabs.length;
  tabs[to].focus();
  send({ type: "select", window: f.frame.handle, id: f.tab.id, index: to });
}

// Tab inside a page follows the page's own rule (the server's); only at
// the page's edges, and from the tab strip and the frame's buttons, does
// it go round the frame, so no control keeps the focus for good.
function frameTab(e, f) {
  const cycle = frameCycle(f);
  const at = cycle.indexOf(e.target);
  if (at < 0) return false;
  const inPage = f.page ? stops(f.page) : [];
  const p = inPage.indexOf(e.target);
  const back = e.shiftKey;
  if (p >= 0 && !(back ? p === 0 : p === inPage.length - 1)) return false;
  e.preventDefault();
  cycle[(at + (back ? -1 : 1) + cycle.length) % cycle.length].focus();
  return true;
}

function onKeyDown(e) {
  if (e.metaKey || e.isComposing || e.target.closest(".layer")) return;
  // Escape never closes the frame (nor a dialog of the program's): a key
  // pressed to leave some browser state must not throw the work away.
  if (e.key === "Escape") {
    if (windowKey(e.target)) e.preventDefault();
    return;
  }
  const f = (e.key === "Tab" || e.key === "PageDown" || e.key === "PageUp") && !e.altKey ? frameFor(e.target) : null;
  if (f && e.ctrlKey) {
    e.preventDefault();
    turnPage(f, e.key === "PageUp" || (e.key === "Tab" && e.shiftKey) ? -1 : 1);
    return;
  }
  if (f && e.key === "Tab" && frameTab(e, f)) return;
  const where = windowKey(e.target);
  if (!where) return;
  const key = virtualKey(e);
  if (!key) return;
  const modifiers = (e.shiftKey ? MOD.shift : 0) | (e.ctrlKey ? MOD.control : 0) | (e.altKey ? MOD.alt : 0);
  const t = e.target;
  const activates = t.tagName === "BUTTON" || (t.tagName === "INPUT" && (t.type === "checkbox" || t.type === "radio")) ||
    t.getAttribute("role") === "button";
  if (key === 13 && activates && !modifiers) return;  // the control clicks itself
  // Tab is the dialog's: the window system moves the focus, as the page
  // says (the Main page always forward), and the browser follows.
  if (key === 27 || key === 13 || (key === 9 && !e.ctrlKey && !e.altKey)) e.preventDefault();
  if (key >= 48 && !(t.tagName === "INPUT" && t.type === "text" && e.ctrlKey && !e.altKey && EDITING.has(key))) {
    e.preventDefault();
  }
  send({ type: "key", window: where.handle, id: where.id, key, modifiers });
}

// The window system follows the user's focus.
function onFocusIn(e) {
  if (applyingFocus) return;
  const where = windowKey(e.target);
  if (!where || !where.id) return;
  const cv = findControl(where.handle, where.id);
  if (!cv || cv.kind === "GroupBox" || (cv.kind === "Static" && !(cv.style & STYLE.notify))) return;
  const key = `${topKey}|${where.handle}:${where.id}`;
  if (key === lastFocus) return;
  lastFocus = key;
  send({ type: "focus", window: where.handle, id: where.id }, "focus");
}

export function listenForKeys() {
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("focusin", onFocusIn);
}
