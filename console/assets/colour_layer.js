// The colour chooser layer: the basic colours, the dialog's custom colours
// (sent back with either answer), a picker and a hex box.
import { el, setAttr } from "./dom.js";
import { send } from "./send.js";
import { layerShell } from "./layers.js";

const BASIC_COLOURS = [
  "#000000", "#808080", "#800000", "#808000", "#008000", "#008080", "#000080", "#800080",
  "#ffffff", "#c0c0c0", "#ff0000", "#ffff00", "#00ff00", "#00ffff", "#0000ff", "#ff00ff",
];

const toHex = (colorref) => {
  const r = colorref & 0xff, g = (colorref >> 8) & 0xff, b = (colorref >> 16) & 0xff;
  return `#${[r, g, b].map((n) => n.toString(16).padStart(2, "0")).join("")}`;
};
const toColorref = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return ((n >> 16) & 0xff) | (n & 0xff00) | ((n & 0xff) << 16);
};

export function colourLayer(l) {
  const root = layerShell(l, "dialog", "Color");
  const ids = (n) => `l-${l.id}-${n}`;
  const picker = el("input", { type: "color", id: ids("pick"), value: toHex(l.color) });
  const hex = el("input", { type: "text", id: ids("hex"), maxlength: "7", spellcheck: "false", value: toHex(l.color) });
  const preview = el("div", { class: "colour-preview", "aria-hidden": "true" });
  const grid = el("div", { class: "colour-grid", role: "group", "aria-label": "Basic colors" });
  const set = (value) => {
    picker.value = value;
    hex.value = value;
    preview.style.background = value;
    for (const b of grid.children) setAttr(b, "aria-pressed", b.dataset.value === value ? "true" : "false");
  };
  for (const value of BASIC_COLOURS) {
    const b = el("button", { type: "button", class: "swatch", "aria-label": value, "data-value": value, onclick: () => set(value) });
    b.style.background = value;
    grid.append(b);
  }
  // The custom colours: a slot clicked shows its colour and takes the next
  // one added; otherwise they fill in turn.
  const custom = Array.isArray(l.custom) ? l.custom.map(toHex) : null;
  const customGrid = el("div", { class: "colour-grid", role: "group", "aria-label": "Custom colors" });
  let slot = -1, nextSlot = 0;
  const showCustom = () => customGrid.replaceChildren(...custom.map((value, i) => {
    const b = el("button", {
      type: "button", class: "swatch", "aria-label": `Custom color ${i + 1}: ${value}`,
      "aria-pressed": i === slot ? "true" : "false",
      onclick: () => { slot = i; set(value); showCustom(); },
    });
    b.style.background = value;
    return b;
  }));
  const addCustom = el("button", { type: "button", text: "Add to Custom Colors" });
  addCustom.addEventListener("click", () => {
    const i = slot >= 0 ? slot : nextSlot;
    custom[i] = picker.value;
    nextSlot = (i + 1) % custom.length;
    slot = -1;
    showCustom();
  });
  if (custom) showCustom();
  picker.addEventListener("input", () => set(picker.value));
  hex.addEventListener("input", () => {
    if (/^#[0-9a-fA-F]{6}$/.test(hex.value)) set(hex.value.toLowerCase());
  });
  const body = el("div", { class: "layer-body" }, el("p", { class: "colour-caption", text: "Basic colors" }), grid,
    ...(custom ? [el("p", { class: "colour-caption", text: "Custom colors" }), customGrid] : []),
    el("div", { class: "colour-row" }, el("label", { for: ids("pick"), text: "Color" }), picker, preview),
    el("div", { class: "colour-row" }, el("label", { for: ids("hex"), text: "Hex" }), hex,
      ...(custom ? [addCustom] : [])));
  const ok = el("button", { type: "button", class: "default", text: "OK" });
  const cancel = el("button", { type: "button", text: "Cancel" });
  // The custom colours go back with either answer, as the dialog keeps them.
  const withCustom = (answer) => (custom ? Object.assign(answer, { custom: custom.map(toColorref) }) : answer);
  ok.addEventListener("click", () => send(withCustom({ type: "answer-colour", layer: l.id, color: toColorref(picker.value) })));
  cancel.addEventListener("click", () => send(withCustom({ type: "answer-colour", layer: l.id, cancel: true })));
  root.addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      cancel.click();
    }
  });
  root.append(body, el("div", { class: "buttons" }, ok, cancel));
  set(toHex(l.color));
  return { root, focus: () => picker.focus() };
}
