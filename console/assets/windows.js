// The program's windows: a frame or dialog with its title bar and close box,
// or a child page drawn inside its owner's tab panel; its controls built from
// the template, laid out in dialog units at the page's zoom, and updated.
import { state, views, desk } from "./shared.js";
import { el, setText, setAttr, place, fontSize, DU_X, DU_Y } from "./dom.js";
import { send } from "./send.js";
import { askFirst } from "./operators.js";
import { makeControl } from "./controls.js";
import { groupOf, labelFor, placeName } from "./naming.js";
import { backdrop } from "./layers.js";

// The window and control an element belongs to; id 0 for the window itself.
export function windowKey(target) {
  const root = target.closest("[data-window]");
  if (!root) return null;
  const ctl = target.closest("[data-id]");
  return { handle: Number(root.dataset.window), id: ctl && root.contains(ctl) ? Number(ctl.dataset.id) : 0 };
}

export function findControl(handle, id) {
  const v = views.get(handle);
  return v ? v.controls.find((cv) => cv.id === id) : null;
}

export function createWindow(w) {
  const v = { handle: w.handle, controls: [], child: w.child, modal: w.modal, owner: w.owner };
  const captionId = `w-${w.handle}-caption`;
  v.client = el("div", { class: "client", "data-window": w.handle });
  if (w.child) {
    v.root = v.client;
    v.root.classList.add("window", "child");
  } else {
    v.caption = el("span", { id: captionId });
    v.close = el("button", {
      type: "button", class: "close", text: "\u00d7",
      onclick: () => askFirst(w.handle, "close", () => send({ type: "close", window: w.handle })),
    });
    v.root = el("section", { class: "window", "aria-labelledby": captionId },
      el("div", { class: "titlebar" }, v.caption, v.close), v.client);
    if (w.modal) {
      v.root.setAttribute("role", "dialog");
      v.root.setAttribute("aria-modal", "true");
    }
  }
  v.root.dataset.window = w.handle;
  buildControls(v, w);
  return v;
}

function buildControls(v, w) {
  const controls = w.controls;
  for (let i = 0; i < controls.length; ++i) {
    const c = controls[i];
    const cv = makeControl(v, w, c);
    cv.index = i;
    cv.group = groupOf(controls, i);
    cv.label = labelFor(controls, i);
    cv.place = placeName(controls, i, cv.group);
    cv.du = { x: c.x, y: c.y, cx: c.cx, cy: c.cy };
    v.controls.push(cv);
  }
  for (const cv of v.controls) {
    const parent = cv.group >= 0 ? v.controls[cv.group].el : v.client;
    parent.append(cv.el);
    if (cv.named && cv.label >= 0) {
      cv.named.setAttribute("aria-labelledby", v.controls[cv.label].el.id);
    } else if (cv.named && cv.group >= 0 && !w.controls[cv.index].caption) {
      cv.named.setAttribute("aria-labelledby", v.controls[cv.group].legend.id);  // named by its group
    }
  }
}

function layoutControl(v, cv, s) {
  const scale = state.scale;
  if (s.rect) {  // placed by its dialog in pixels
    const r = s.rect;
    const box = { left: r.x, top: r.y, width: r.cx, height: r.cy };
    for (const k of Object.keys(box)) {
      const px = `${box[k] * scale}px`;
      if (cv.el.style[k] !== px) cv.el.style[k] = px;
    }
    return;
  }
  const du = cv.du;
  let x = du.x, y = du.y;
  if (cv.group >= 0) {
    const g = v.controls[cv.group].du;
    x -= g.x;
    y -= g.y;
  }
  // A drop-down list's template height includes its open list.
  const cy = cv.kind === "ComboBox" ? Math.min(du.cy, 13) : du.cy;
  if (cv.kind === "Icon" && (!du.cx || !du.cy)) {  // as large as its picture
    cv.el.style.left = `${x * DU_X * scale}px`;
    cv.el.style.top = `${y * DU_Y * scale}px`;
    return;
  }
  place(cv.el, x, y, du.cx, cy);
}

export function updateWindow(v, w) {
  const scale = state.scale;
  if (v.caption) {
    setText(v.caption, w.caption);
    setAttr(v.close, "aria-label", `Close ${w.caption}`.trim());
  } else {
    // A page is named by its tab's panel; another child window is a group.
    const inPanel = Boolean(pageHolder(w));
    setAttr(v.root, "role", inPanel ? null : "group");
    setAttr(v.root, "aria-label", inPanel ? null : w.caption || null);
  }
  const width = `${w.cx * DU_X * scale}px`, height = `${w.cy * DU_Y * scale}px`;
  if (v.client.style.width !== width) v.client.style.width = width;
  if (v.client.style.height !== height) v.client.style.height = height;
  const size = fontSize(w);
  if (v.client.style.fontSize !== size) v.client.style.fontSize = size;
  if (w.child) {
    const tab = pageHolder(w);
    const x = w.x - (tab ? tab.du.x : 0), y = w.y - (tab ? tab.du.y : 0);
    const left = `${x * DU_X * scale}px`, top = `${y * DU_Y * scale}px`;
    if (v.root.style.left !== left) v.root.style.left = left;
    if (v.root.style.top !== top) v.root.style.top = top;
  }
  setAttr(v.root, "aria-disabled", w.blocked ? "true" : null);
  for (const cv of v.controls) {
    const c = w.controls[cv.index];
    if (!c) continue;
    layoutControl(v, cv, c);
    cv.update(c);
    setAttr(cv.el, "title", browserTip(c.tooltip));
  }
}

// Browsers keep Ctrl+N, Ctrl+W and Ctrl+T for themselves; a shortcut the
// page cannot have is named with its Alt+Shift twin, which the page takes too.
function browserTip(tip) {
  if (!tip) return null;
  return tip.replace(/\(Ctrl\+([NTW])\)/, (_, letter) => `(Ctrl+${letter}; here Alt+Shift+${letter})`);
}

// Where a window goes: a page inside its frame, a modal dialog above
// everything, the others side by side on the desk.
export function parentFor(w, modalWindows) {
  if (w.child) {
    const owner = views.get(w.owner);
    const tab = pageHolder(w);
    return tab ? tab.panel : owner ? owner.client : desk.windows;
  }
  if (modalWindows.has(w.handle)) return backdrop(`w${w.handle}`);
  return desk.windows;
}

// The tab control a page is shown in: its owner's, if it has one.
function pageHolder(w) {
  const owner = w.child ? views.get(w.owner) : null;
  return owner ? owner.controls.find((k) => k.kind === "Tab") || null : null;
}
