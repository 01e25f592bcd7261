// The controls of a dialog, one small factory per kind in a table. A factory
// builds the control's elements into cv (cv.el, and cv.focusEl where the focus
// goes elsewhere), wires what the user does to the messages that control
// sends, and gives cv.update, which shows the control as a snapshot has it.
import { el, setText, setAttr, setSrc, sizeImage, STYLE } from "./dom.js";
import { send, sendText, textPending, busy } from "./send.js";
import { unnamed, groupName, PICTURE_NAMES } from "./naming.js";
import { drawMark, pointerReports } from "./picture.js";
import { askFirst } from "./operators.js";

// Each factory gets the view being built (cv) and { v, w, c, h, id, common }:
// the window's view and snapshot, the control's template, the window's
// handle, the element id and the attributes every control carries.

function button(cv, { c, h, common }) {
  cv.img = el("img", { alt: "", hidden: true });
  cv.text = el("span");
  cv.el = el("button", Object.assign({ type: "button", class: `ctl${c.kind === "DefaultButton" ? " default" : ""}` }, common),
    cv.img, cv.text);
  cv.el.addEventListener("click", () => askFirst(h, c.id, () => send({ type: "click", window: h, id: c.id })));
  cv.update = (s) => {
    const showImage = (s.style & STYLE.image) && s.image;
    setSrc(cv.img, showImage ? s.image : null);
    cv.el.classList.toggle("image", Boolean(showImage));
    // An image button keeps its caption as its name.
    setText(cv.text, showImage ? "" : s.text);
    setAttr(cv.el, "aria-label", showImage ? s.text || s.tooltip || null : null);
    cv.el.disabled = !s.enabled;
  };
}

function check(cv, { w, c, h, id }) {
  // Radio buttons next to each other in the template are one group,
  // as the window system has it; arrow keys move within it.
  let first = c.index;
  while (c.kind === "RadioButton" && first > 0 && w.controls[first - 1].kind === "RadioButton") --first;
  cv.input = el("input", {
    type: c.kind === "CheckBox" ? "checkbox" : "radio", "data-id": c.id, id: `${id}-input`,
    name: c.kind === "RadioButton" ? `r-${h}-${first}` : null,
  });
  cv.caption = el("span");
  cv.el = el("label", { class: "ctl check", id, "data-id": c.id }, cv.input, cv.caption);
  // The server decides what is checked: the click is only reported.
  cv.input.addEventListener("click", (e) => {
    e.preventDefault();
    send({ type: "click", window: h, id: c.id });
  });
  cv.focusEl = cv.input;
  cv.update = (s) => {
    setText(cv.caption, s.text);
    setAttr(cv.input, "aria-label", s.text ? null : cv.place || s.tooltip || null);
    if (cv.input.checked !== s.checked) cv.input.checked = s.checked;
    cv.input.disabled = !s.enabled;
    cv.el.classList.toggle("disabled", !s.enabled);
  };
}

function edit(cv, { w, c, h, common }) {
  const number = (c.style & STYLE.number) !== 0;
  cv.el = el("input", Object.assign({
    type: "text", class: "ctl", spellcheck: "false", autocomplete: "off",
    inputmode: number ? "numeric" : null,
  }, common));
  cv.named = cv.el;
  cv.el.addEventListener("input", () => {
    if (number && /\D/.test(cv.el.value)) {
      const at = cv.el.selectionStart - (cv.el.value.slice(0, cv.el.selectionStart).match(/\D/g) || []).length;
      cv.el.value = cv.el.value.replace(/\D/g, "");
      cv.el.setSelectionRange(at, at);
    }
    sendText(h, c.id, cv.el.value);
  });
  cv.update = (s) => {
    const key = `${h}:${c.id}`;
    // While the user types, the box keeps what they typed until the
    // snapshot that took it arrives.
    const typing = document.activeElement === cv.el && textPending(key);
    if (!typing && cv.el.value !== s.text) {
      const focused = document.activeElement === cv.el;
      const at = cv.el.selectionStart;
      cv.el.value = s.text;
      if (focused) cv.el.setSelectionRange(Math.min(at, s.text.length), Math.min(at, s.text.length));
    }
    cv.el.disabled = !s.enabled;
    setAttr(cv.el, "aria-label", !s.caption && cv.label < 0 ? s.tooltip || unnamed(cv, w) : s.caption || null);
  };
}

function list(cv, { w, c, h, common }) {
  const isList = c.kind === "ListBox";
  cv.el = el("select", Object.assign({ class: `ctl${isList ? " list" : ""}` }, common));
  if (isList) cv.el.size = Math.max(2, Math.floor(c.cy / 9));
  cv.named = cv.el;
  cv.items = [];
  cv.el.addEventListener("change", () => send({ type: "select", window: h, id: c.id, index: cv.el.selectedIndex }));
  cv.update = (s) => {
    if (cv.items.length !== s.items.length || cv.items.some((t, i) => t !== s.items[i])) {
      cv.el.replaceChildren(...s.items.map((t) => el("option", { text: t })));
      cv.items = s.items.slice();
    }
    if (cv.el.selectedIndex !== s.selection) cv.el.selectedIndex = s.selection;
    cv.el.disabled = !s.enabled;
    setAttr(cv.el, "aria-label", s.caption || (cv.label < 0 ? s.tooltip || unnamed(cv, w) : null));
  };
}

function slider(cv, { w, c, h, common }) {
  cv.el = el("input", Object.assign({ type: "range", class: "ctl", step: "1" }, common));
  cv.named = cv.el;
  cv.el.addEventListener("input", () =>
    send({ type: "slider", window: h, id: c.id, position: Number(cv.el.value) }, `slider:${h}:${c.id}`));
  cv.update = (s) => {
    setAttr(cv.el, "min", s.min);
    setAttr(cv.el, "max", s.max);
    const dragging = document.activeElement === cv.el && busy();
    if (!dragging && Number(cv.el.value) !== s.position) cv.el.value = s.position;
    cv.el.disabled = !s.enabled;
    setAttr(cv.el, "aria-label", s.caption || (cv.label < 0 ? s.tooltip || unnamed(cv, w) : null));
  };
}

function groupBox(cv, { id }) {
  cv.legend = el("span", { class: "legend", id: `${id}-legend` });
  cv.el = el("div", { class: "ctl group", role: "group", id, "aria-labelledby": `${id}-legend` }, cv.legend);
  cv.update = (s) => {
    setText(cv.legend, s.text);
    cv.legend.hidden = !s.text;
  };
}

function icon(cv, { common }) {
  cv.img = el("img", { alt: "" });
  cv.el = el("div", Object.assign({ class: "ctl icon" }, common), cv.img);
  cv.img.addEventListener("load", () => sizeImage(cv.img));
  cv.update = (s) => {
    setSrc(cv.img, s.image);
    setAttr(cv.img, "alt", s.text || s.tooltip || "");
    sizeImage(cv.img);
  };
}

function frame(cv, { v, c, h, common }) {
  cv.img = el("img", { alt: "", draggable: "false" });
  cv.el = el("div", Object.assign({ class: "ctl frame", role: "img" }, common), cv.img);
  const notify = (c.style & STYLE.notify) !== 0;
  if (c.style & STYLE.notify) {
    cv.el.classList.add("notify");
    pointerReports(cv, h, c.id);
  }
  cv.img.addEventListener("load", () => sizeImage(cv.img));
  // Drag feedback over the picture: an outline or a line, in the
  // frame's pixels, worked out from the pixels under it.
  cv.mark = el("canvas", { class: "frame-mark", "aria-hidden": "true" });
  cv.el.append(cv.mark);
  cv.img.addEventListener("load", () => drawMark(cv, cv.markShown, true));
  cv.update = (s) => {
    setSrc(cv.img, s.image);
    sizeImage(cv.img);
    // A picture with nothing to show (the swatch out of mask mode) is
    // not drawn: an empty black box would read as a black colour.
    cv.el.hidden = !s.image && !notify;
    setAttr(cv.el, "aria-label", s.text || s.tooltip || PICTURE_NAMES.get(c.id) || groupName(v, cv) || "Picture");
    cv.el.classList.toggle("cursor-move", s.cursor === "move");
    drawMark(cv, s.mark);
  };
}

function tabs(cv, { c, h, id, common }) {
  // A row of tabs along the top of a bordered panel; the page shown in
  // the panel is a dialog of its own, drawn over it.
  // The page is put inside the panel, so that it is what the tabs
  // control and comes between them and the frame's buttons.
  cv.strip = el("div", { class: "tab-strip", role: "tablist" });
  cv.panel = el("div", { class: "tab-panel", role: "tabpanel", id: `${id}-panel` });
  cv.el = el("div", Object.assign({ class: "ctl tabs" }, common), cv.strip, cv.panel);
  cv.items = null;
  cv.strip.addEventListener("keydown", (e) => {
    const tabList = [...cv.strip.children];
    const at = tabList.indexOf(document.activeElement);
    if (at < 0) return;
    let to = -1;
    if (e.key === "ArrowRight") to = (at + 1) % tabList.length;
    else if (e.key === "ArrowLeft") to = (at - 1 + tabList.length) % tabList.length;
    else if (e.key === "Home") to = 0;
    else if (e.key === "End") to = tabList.length - 1;
    if (to < 0) return;
    e.preventDefault();
    tabList[to].focus();
    send({ type: "select", window: h, id: c.id, index: to });
  });
  cv.update = (s) => {
    if (!cv.items || cv.items.length !== s.items.length || cv.items.some((t, i) => t !== s.items[i])) {
      cv.strip.replaceChildren(...s.items.map((t, i) => el("button", {
        type: "button", role: "tab", "data-id": c.id, text: t, id: `${id}-tab-${i}`, "aria-controls": cv.panel.id,
        onclick: () => send({ type: "select", window: h, id: c.id, index: i }),
      })));
      cv.items = s.items.slice();
    }
    [...cv.strip.children].forEach((tab, i) => {
      setAttr(tab, "aria-selected", i === s.selection ? "true" : "false");
      tab.tabIndex = i === s.selection || (s.selection < 0 && i === 0) ? 0 : -1;
      tab.disabled = !s.enabled;
    });
    const shown = cv.strip.children[s.selection];
    setAttr(cv.panel, "aria-labelledby", shown ? shown.id : null);
    setAttr(cv.strip, "aria-label", s.text || s.tooltip || null);
  };
  cv.focusEl = null;
}

function staticText(cv, { c, h, common }) {
  cv.text = el("span");
  cv.img = el("img", { alt: "", hidden: true });
  // A label one line high stays on one line, as its template meant.
  cv.el = el("div", Object.assign({ class: `ctl static${c.cy <= 12 ? " line" : ""}` }, common), cv.img, cv.text);
  if ((c.style & STYLE.sunken) && !c.caption && !(c.style & STYLE.notify)) {
    // A sunken line the program fills in is its status line: read out
    // as it changes.
    cv.el.setAttribute("role", "status");
    cv.el.setAttribute("aria-live", "polite");
  }
  if (c.style & STYLE.notify) {
    cv.el.classList.add("notify");
    cv.el.setAttribute("role", "button");
    cv.el.tabIndex = 0;
    cv.el.addEventListener("click", () => send({ type: "click", window: h, id: c.id }));
    cv.el.addEventListener("keydown", (e) => {
      if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        send({ type: "click", window: h, id: c.id });
      }
    });
  }
  cv.update = (s) => {
    setText(cv.text, s.text);
    setSrc(cv.img, s.image);
    cv.el.classList.toggle("sunken", (s.style & STYLE.sunken) !== 0);
    cv.el.classList.toggle("center", (s.style & STYLE.center) !== 0);
    cv.el.classList.toggle("middle", (s.style & STYLE.middle) !== 0);
    cv.el.classList.toggle("disabled", !s.enabled);
    setAttr(cv.el, "aria-disabled", s.enabled ? null : "true");
  };
}

// A kind the page does not know is drawn as a label.
const FACTORIES = new Map([
  ["Button", button], ["DefaultButton", button],
  ["CheckBox", check], ["RadioButton", check],
  ["Edit", edit],
  ["ListBox", list], ["ComboBox", list],
  ["Slider", slider],
  ["GroupBox", groupBox],
  ["Icon", icon],
  ["Frame", frame],
  ["Tab", tabs],
  ["Static", staticText],
]);

export function makeControl(v, w, c) {
  const h = w.handle;
  const id = `c-${h}-${c.index}`;
  const cv = { kind: c.kind, id: c.id, style: c.style };
  const common = { id, "data-id": c.id };
  (FACTORIES.get(c.kind) || staticText)(cv, { v, w, c, h, id, common });
  if (cv.focusEl === undefined) cv.focusEl = cv.el;
  cv.el.dataset.id = c.id;
  cv.el.dataset.kind = c.kind;  // for tests that look for a kind of control
  return cv;
}
