// The picture frame control's own behaviour: the drag feedback drawn over
// its picture, and the mouse reports a frame that wants them sends.
import { state } from "./shared.js";
import { send } from "./send.js";

// The desktop draws drag feedback in the not-XOR mode, so that drawing it
// twice restores the screen: a pixel d under the black pen becomes ~d, under
// the 0x808080 brush ~(0x808080 ^ d). The outline covers [x0, x1) x [y0, y1)
// with the pen on its edge; the line runs from (x0, y0) to (x1, y1), its
// last point left out, after a 4 x 4 square inverted at the press.
export function drawMark(cv, m, again = false) {
  const canvas = cv.mark;
  const inside = cv.el;
  const w = Math.max(1, Math.round(inside.clientWidth / state.scale));
  const h = Math.max(1, Math.round(inside.clientHeight / state.scale));
  const key = m ? `${m.kind}:${m.x0},${m.y0},${m.x1},${m.y1}:${w}x${h}` : "";
  if (!again && canvas.dataset.key === key) return;
  canvas.dataset.key = key;
  cv.markShown = m;
  canvas.hidden = !m;
  if (!m) return;
  canvas.width = w;
  canvas.height = h;
  // What lies under the mark: the picture at the inside's top left, which
  // is the frame's pixel 1, 1, over the frame's own colour.
  const under = document.createElement("canvas");
  under.width = w;
  under.height = h;
  const u = under.getContext("2d", { willReadFrequently: true });
  u.fillStyle = getComputedStyle(inside).backgroundColor;
  u.fillRect(0, 0, w, h);
  const loaded = cv.img.complete && cv.img.naturalWidth;
  if (loaded) u.drawImage(cv.img, 0, 0);
  // Which picture the mark was worked out over: a new one that has loaded
  // but whose load event is still queued has the mark redrawn over it then.
  canvas.dataset.over = loaded ? cv.img.currentSrc : "";
  // Drawn in turn over what is there, so a line crossing the press square
  // turns its pixels back, as on the desktop.
  const cur = u.getImageData(0, 0, w, h).data;
  const touched = new Uint8Array(w * h);
  const put = (fx, fy, brush) => {
    const x = fx - 1, y = fy - 1;
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    const i = (y * w + x) * 4;
    for (let k = 0; k < 3; k++) cur[i + k] = ~(brush ^ cur[i + k]) & 255;
    touched[y * w + x] = 1;
  };
  if (m.kind === "outline") {
    for (let y = m.y0; y < m.y1; y++) {
      for (let x = m.x0; x < m.x1; x++) {
        const edge = x === m.x0 || y === m.y0 || x === m.x1 - 1 || y === m.y1 - 1;
        put(x, y, edge ? 0 : 0x80);
      }
    }
  } else {
    for (let y = m.y0; y < m.y0 + 4; y++) for (let x = m.x0; x < m.x0 + 4; x++) put(x, y, 0);
    // Bresenham, as a line is drawn on the desktop, without its end point.
    let x = m.x0, y = m.y0;
    const dx = Math.abs(m.x1 - x), dy = -Math.abs(m.y1 - y);
    const sx = x < m.x1 ? 1 : -1, sy = y < m.y1 ? 1 : -1;
    let err = dx + dy;
    while (x !== m.x1 || y !== m.y1) {
      put(x, y, 0);
      const e2 = 2 * err;
      if (e2 >= dy) { err += dy; x += sx; }
      if (e2 <= dx) { err += dx; y += sy; }
    }
  }
  const g = canvas.getContext("2d");
  const out = g.createImageData(w, h);
  for (let p = 0; p < w * h; p++) {
    if (!touched[p]) continue;
    out.data.set(cur.subarray(p * 4, p * 4 + 3), p * 4);
    out.data[p * 4 + 3] = 255;
  }
  g.putImageData(out, 0, 0);
}

// Mouse down, move and up on a control that wants them, in pixels from its
// top left at 100 %. The control keeps the pointer while the button is
// down, wherever it goes, and a drag that overshoots the edge is reported
// at the edge: the page drops a release outside it, and a title flung into
// a corner is meant to land there. A capture lost some other way ends the
// drag too, or the server would wait for an up that never comes.
export function pointerReports(cv, h, id) {
  let held = null;  // the pointer being dragged with, and where it was last
  const at = (e) => {
    const scale = state.scale;
    const r = cv.el.getBoundingClientRect();
    let x = Math.round((e.clientX - r.left) / scale), y = Math.round((e.clientY - r.top) / scale);
    if (held) {
      x = Math.min(Math.max(x, 0), Math.round(r.width / scale) - 1);
      y = Math.min(Math.max(y, 0), Math.round(r.height / scale) - 1);
    }
    return { x, y };
  };
  cv.el.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || held) return;
    e.preventDefault();
    cv.el.setPointerCapture(e.pointerId);
    held = { pointer: e.pointerId, last: at(e) };
    send(Object.assign({ type: "mouse", window: h, id, event: "down" }, held.last));
  });
  cv.el.addEventListener("pointermove", (e) => {
    if (held && e.pointerId !== held.pointer) return;
    const p = at(e);
    if (held) held.last = p;
    send(Object.assign({ type: "mouse", window: h, id, event: "move" }, p), `move:${h}:${id}`);
  });
  const up = (e) => {
    if (!held || e.pointerId !== held.pointer) return;
    const last = e.type === "lostpointercapture" ? held.last : at(e);
    held = null;
    if (cv.el.hasPointerCapture(e.pointerId)) cv.el.releasePointerCapture(e.pointerId);
    send(Object.assign({ type: "mouse", window: h, id, event: "up" }, last));
  };
  cv.el.addEventListener("pointerup", up);
  cv.el.addEventListener("pointercancel", up);
  cv.el.addEventListener("lostpointercapture", up);
}
