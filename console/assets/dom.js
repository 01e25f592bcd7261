// Building and updating the page's elements: dialog units, control styles,
// element helpers that touch the DOM only when something changed, and the
// notices in the corner.
import { state, media } from "./shared.js";

// 8-point dialog units in pixels at 100 %.
export const DU_X = 1.5;
export const DU_Y = 1.625;
export const STYLE = {
  manualCheck: 0x01, image: 0x02, sunken: 0x04, number: 0x08,
  middle: 0x10, notify: 0x20, disabled: 0x40, center: 0x80,
};

export const $ = (id) => document.getElementById(id);

export function el(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? "" : String(v));
  }
  for (const c of children) if (c) e.append(c);
  return e;
}

export function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}

export function setAttr(e, name, value) {
  if (value === null || value === undefined || value === false) {
    if (e.hasAttribute(name)) e.removeAttribute(name);
  } else {
    const v = value === true ? "" : String(value);
    if (e.getAttribute(name) !== v) e.setAttribute(name, v);
  }
}

export function setSrc(img, url) {
  if (url) {
    const keyed = media(url);
    if (img.getAttribute("src") !== keyed) img.setAttribute("src", keyed);
    img.hidden = false;
  } else {
    img.removeAttribute("src");
    img.hidden = true;
  }
}

export function place(e, x, y, cx, cy) {
  const scale = state.scale;
  const left = `${x * DU_X * scale}px`, top = `${y * DU_Y * scale}px`;
  const width = `${cx * DU_X * scale}px`, height = `${cy * DU_Y * scale}px`;
  if (e.style.left !== left) e.style.left = left;
  if (e.style.top !== top) e.style.top = top;
  if (e.style.width !== width) e.style.width = width;
  if (e.style.height !== height) e.style.height = height;
}

export function fontSize(w) {
  return `${Math.max(6, w.pointSize || 8) * 1.25 * state.scale}px`;
}

export function sizeImage(img) {
  if (!img.naturalWidth) return;
  img.style.width = `${img.naturalWidth * state.scale}px`;
  img.style.height = `${img.naturalHeight * state.scale}px`;
}

export function notice(text, kind, link) {
  const box = el("div", { class: `notice ${kind || ""}` });
  const p = el("span", { text });
  if (link) {
    p.append(" ");
    p.append(el("a", { href: link, target: "_blank", rel: "noopener noreferrer", text: "Open it here" }));
  }
  const close = el("button", { type: "button", text: "Dismiss", onclick: () => box.remove() });
  box.append(p, close);
  $("notices").append(box);
  while ($("notices").children.length > 4) $("notices").firstElementChild.remove();
  if (!link) setTimeout(() => box.remove(), 8000);
}
