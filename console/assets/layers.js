// The modal layers: the backdrops that modal dialogs and layers sit on and
// their stacking order (only the top one takes input), the shell every layer
// is drawn in, and the message box layer. The file and colour layers have
// modules of their own.
import { layerViews, desk } from "./shared.js";
import { el } from "./dom.js";
import { send } from "./send.js";

const CANCEL = 2;
const BUTTON_NAMES = { 1: "OK", 2: "Cancel", 3: "Abort", 4: "Retry", 5: "Ignore", 6: "Yes", 7: "No" };
const ICON_NAMES = { error: "Error", warning: "Warning", question: "Question", information: "Information" };
const ICON_GLYPHS = { error: "\u00d7", warning: "!", question: "?", information: "i" };

const wrappers = new Map();  // modal entry key -> backdrop element

export function backdrop(key) {
  let b = wrappers.get(key);
  if (!b) {
    b = el("div", { class: "backdrop" });
    wrappers.set(key, b);
    desk.modal.append(b);
  }
  return b;
}

// Only the last modal thing takes input; everything under it is inert.
export function stackModal(s) {
  const keys = s.modal.map((m) => (m.window ? `w${m.window}` : `l${m.layer}`));
  for (const [key, b] of wrappers) {
    if (!keys.includes(key)) {
      b.remove();
      wrappers.delete(key);
    }
  }
  keys.forEach((key, i) => {
    const b = wrappers.get(key);
    if (!b) return;
    b.style.zIndex = String(i + 1);
    b.inert = i !== keys.length - 1;
  });
  const blocked = keys.length > 0;
  desk.windows.inert = blocked;
  desk.monitor.inert = blocked;

  const top = s.modal[s.modal.length - 1];
  if (top && top.layer) {
    const lv = layerViews.get(top.layer);
    if (lv && lv.fresh) {
      lv.fresh = false;
      lv.focus();
    }
  }
}

export function layerShell(l, role, title) {
  const titleId = `l-${l.id}-title`;
  const root = el("div", {
    class: `layer ${l.type}`, role, "aria-modal": "true", "aria-labelledby": titleId, "data-layer": l.id,
  });
  root.append(el("div", { class: "titlebar" }, el("span", { id: titleId, text: title })));
  return root;
}

function buttonRow(ids, defaultId, answer) {
  const row = el("div", { class: "buttons" });
  for (const id of ids) {
    row.append(el("button", {
      type: "button", class: id === defaultId ? "default" : "", "data-button": id,
      text: BUTTON_NAMES[id] || String(id), onclick: () => answer(id),
    }));
  }
  return row;
}

export function messageBoxLayer(l) {
  const textId = `l-${l.id}-text`;
  const root = layerShell(l, "alertdialog", l.caption);
  root.setAttribute("aria-describedby", textId);
  const body = el("div", { class: "layer-body box-body" });
  if (l.icon) {
    body.append(el("span", { class: `box-icon ${l.icon}`, role: "img", "aria-label": ICON_NAMES[l.icon] },
      el("span", { "aria-hidden": "true", text: ICON_GLYPHS[l.icon] })));
  }
  body.append(el("p", { class: "box-text", id: textId, text: l.text }));
  let answered = false;
  const answer = (button) => {
    if (answered) return;
    answered = true;
    send({ type: "answer-messagebox", layer: l.id, button }).then((r) => { answered = r.status === 200; });
  };
  const buttons = buttonRow(l.buttons, l.default, answer);
  root.append(body, buttons);
  // Escape answers Cancel only where Cancel is offered: never OK, Yes or No.
  root.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    if (l.buttons.includes(CANCEL)) answer(CANCEL);
  });
  const first = buttons.querySelector(`[data-button="${l.default}"]`) || buttons.firstElementChild;
  return { root, focus: () => first.focus() };
}
