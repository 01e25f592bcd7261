// How a control is placed and named from its dialog's template alone: the
// group box it sits in, the label beside or above it, or where it sits among
// unnamed neighbours, as a screen reader on the desktop would name it.
import { STYLE } from "./dom.js";

// Pictures that their dialogs leave without text, named for what they show.
export const PICTURE_NAMES = new Map([[1040, "Preview of the next take"], [1061, "Mask colour"]]);

// Controls inside a group box's rectangle that come after it in the
// template are its members: drawn in it, and named by its caption.
export function groupOf(controls, i) {
  const c = controls[i];
  let best = -1;
  let bestArea = Infinity;
  for (let g = 0; g < i; ++g) {
    const k = controls[g];
    if (k.kind !== "GroupBox") continue;
    const inside = c.x >= k.x && c.y >= k.y && c.x + c.cx <= k.x + k.cx && c.y + c.cy <= k.y + k.cy;
    if (inside && k.cx * k.cy < bestArea) {
      best = g;
      bestArea = k.cx * k.cy;
    }
  }
  return best;
}

// A control without a caption is named by its label: the nearest one on
// its own row, else the label before it in the template, as a screen
// reader does on the desktop, if that one sits above it or to its left.
// (Templates list "In:" and "Out:" before both of their boxes.)
export function labelFor(controls, i) {
  const c = controls[i];
  const isLabel = (k) => k.kind === "Static" && k.text && k.text.trim() && !(k.style & STYLE.notify);
  const onRow = (k) => k.y + k.cy / 2 >= c.y && k.y + k.cy / 2 <= c.y + c.cy;
  const gap = (k) => (k.x + k.cx <= c.x ? c.x - (k.x + k.cx) : k.x >= c.x + c.cx ? k.x - (c.x + c.cx) : -1);
  let best = -1;
  for (let k = 0; k < controls.length; ++k) {
    const g = isLabel(controls[k]) && onRow(controls[k]) ? gap(controls[k]) : -1;
    if (g >= 0 && g <= 6 && (best < 0 || g < gap(controls[best]))) best = k;
  }
  if (best >= 0) return best;
  for (let k = i - 1; k >= 0; --k) {
    const l = controls[k];
    if (isLabel(l)) {
      const above = l.y + l.cy <= c.y + 1 && l.x < c.x + c.cx && l.x + l.cx > c.x;
      return above || (onRow(l) && l.x + l.cx <= c.x) ? k : -1;
    }
    if (l.kind !== "Static" && l.kind !== "GroupBox") return -1;
  }
  return -1;
}

// A check box or radio button without a caption (a grid of corners) is
// named by where it sits among its captionless neighbours in its group.
export function placeName(controls, i, group) {
  const c = controls[i];
  if (group < 0 || c.caption) return null;
  const g = controls[group];
  const half = (k) => ({ right: k.x + k.cx / 2 > g.x + g.cx / 2, bottom: k.y + k.cy / 2 > g.y + g.cy / 2 });
  const mates = controls.filter((k, n) => n !== i && k.kind === c.kind && !k.caption && groupOf(controls, n) === group);
  if (!mates.length) return null;
  const me = half(c);
  const words = [];
  if (mates.some((k) => half(k).bottom !== me.bottom)) words.push(me.bottom ? "bottom" : "top");
  if (mates.some((k) => half(k).right !== me.right)) words.push(me.right ? "right" : "left");
  const name = words.join(" ");
  return name ? name[0].toUpperCase() + name.slice(1) : null;
}

// The last resort for a control's name: its dialog's caption, when nothing
// in the dialog names it (the list of a one-list dialog).
export function unnamed(cv, w) {
  return cv.group < 0 && w.caption ? w.caption : null;
}

export function groupName(v, cv) {
  return cv.group >= 0 ? v.controls[cv.group].legend.textContent || null : null;
}
