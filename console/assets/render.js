// Drawing a snapshot: windows and layers made, moved or dropped to match it,
// then the modal stack, held dialogs, focus, monitor and show state brought
// up to date. Also the zoom: picked by the user, or fitted to the screen.
import { state, views, layerViews, desk } from "./shared.js";
import { $, el, sizeImage, DU_X, DU_Y } from "./dom.js";
import { send } from "./send.js";
import { createWindow, updateWindow, parentFor } from "./windows.js";
import { backdrop, stackModal, messageBoxLayer } from "./layers.js";
import { fileLayer } from "./file_layer.js";
import { colourLayer } from "./colour_layer.js";
import { holdModal } from "./operators.js";
import { applyFocus } from "./keyboard.js";
import { monitor } from "./monitor.js";
import { showExtras } from "./show_state.js";

// Until the user picks a zoom, the windows take the largest one the
// screen has room for: half its width, all of the desk's height.
const ZOOMS = [1, 1.25, 1.5, 2];
let autoScale = true;
let closedPanel = null;

function createLayer(l) {
  if (l.type === "messagebox") return messageBoxLayer(l);
  if (l.type === "file") return fileLayer(l);
  return colourLayer(l);
}

export function render() {
  const s = state.snap;
  const rescaled = fitScale(s);
  const live = new Map();
  for (const w of s.windows) if (!w.ended) live.set(w.handle, w);
  const modalWindows = new Set(s.modal.filter((m) => m.window).map((m) => m.window));

  for (const [h, v] of views) {
    if (!live.has(h)) {
      v.root.remove();
      views.delete(h);
    }
  }
  // Windows come oldest first, so an owner is drawn before its pages.
  for (const w of live.values()) {
    let v = views.get(w.handle);
    if (!v) {
      v = createWindow(w);
      views.set(w.handle, v);
    }
    const parent = parentFor(w, modalWindows);
    if (v.root.parentElement !== parent) parent.append(v.root);
    updateWindow(v, w);
  }

  const layers = new Map(s.layers.map((l) => [l.id, l]));
  for (const [id, lv] of layerViews) {
    if (!layers.has(id)) {
      lv.root.remove();
      layerViews.delete(id);
    }
  }
  for (const l of s.layers) {
    if (layerViews.has(l.id)) continue;
    const lv = createLayer(l);
    layerViews.set(l.id, lv);
    backdrop(`l${l.id}`).append(lv.root);
    lv.fresh = true;
  }
  stackModal(s);
  holdModal(s);
  applyFocus(s);
  closedFrame(s, live);
  monitor(s.monitor);
  showExtras(s);
  fitTexts();
  if (rescaled) for (const img of document.querySelectorAll(".frame img, .icon img")) sizeImage(img);
}

function fitScale(s) {
  if (!autoScale) return false;
  const tops = s.windows.filter((w) => !w.child && !w.ended && !w.modal);
  if (!tops.length) return false;
  const cx = Math.max(...tops.map((w) => w.cx * DU_X));
  const cy = Math.max(...tops.map((w) => w.cy * DU_Y)) + 30;  // and its title bar
  const room = $("desk");
  const wide = window.innerWidth / 2, high = room.clientHeight - 48;
  const best = ZOOMS.reduce((b, z) => (cx * z <= wide && cy * z <= high ? z : b), 1);
  if (best === state.scale) return false;
  state.scale = best;
  $("zoom").value = String(best);
  return true;
}

// Templates were laid out for a narrower font than ours: a button caption
// that would be cut is set smaller, down to seven tenths, rather than lost.
// (One-line labels simply run on past their box.)
function fitTexts() {
  for (const t of document.querySelectorAll("#windows button.ctl > span")) {
    t.style.fontSize = "";
    const room = t.parentElement.clientWidth - 6;
    const need = t.scrollWidth;
    if (room > 0 && need > room) t.style.fontSize = `${Math.max(0.7, room / need) * 100}%`;
  }
}

function closedFrame(s, live) {
  const open = [...live.values()].some((w) => !w.child);
  if (open) {
    if (closedPanel) {
      closedPanel.remove();
      closedPanel = null;
    }
    return;
  }
  if (!closedPanel) {
    closedPanel = el("div", { class: "closed-frame", role: "region", "aria-label": "Properties" });
    closedPanel.append(el("p", { text: "The properties are closed." }));
    closedPanel.reopen = el("button", { type: "button", text: "Open properties", onclick: () => send({ type: "reopen" }) });
    closedPanel.append(closedPanel.reopen);
    desk.windows.append(closedPanel);
  }
  closedPanel.reopen.hidden = !s.reopen;
}

// The zoom the user picked last time, kept; the window fitted again as the
// browser window changes while no zoom is picked.
export function setUpZoom() {
  const zoom = $("zoom");
  const saved = Number(localStorage.getItem("vt-console-zoom"));
  if (ZOOMS.includes(saved)) {
    state.scale = saved;
    autoScale = false;
  }
  zoom.value = String(state.scale);
  window.addEventListener("resize", () => { if (autoScale && state.snap) render(); });
  zoom.addEventListener("change", () => {
    autoScale = false;
    state.scale = Number(zoom.value) || 1;
    localStorage.setItem("vt-console-zoom", String(state.scale));
    if (state.snap) render();
    for (const img of document.querySelectorAll(".frame img, .icon img")) sizeImage(img);
  });
}
