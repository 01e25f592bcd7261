// The program monitor: the output picture fetched frame by frame while it is
// shown and the tab is visible, with its age, marked frozen when it stops.
import { state, desk, media } from "./shared.js";
import { $, setText } from "./dom.js";

let monitorOn = false;
let monitorTimer = 0;
let frameNumber = 0;
let fetchingFrame = false;
let frameUrl = "";       // the picture shown, a blob of this page's
let frameTakenAt = -1;   // when it was taken, on this page's clock; -1 unknown
let frameFailed = false; // the last frame asked for did not come
// Older than this, the picture is a still of a show that has stopped moving.
const FROZEN_AFTER_MS = 2000;

// Read with its age, and shown only once it decodes: a frame that does not
// come leaves the last one up, frozen, never a broken picture.
async function nextFrame() {
  monitorTimer = 0;
  if (!monitorOn || document.hidden || fetchingFrame) return;
  fetchingFrame = true;
  let wait = 100;
  try {
    const r = await fetch(media(`/monitor.jpg?n=${++frameNumber}`), { credentials: "omit", cache: "no-store" });
    if (!r.ok) throw new Error(`status ${r.status}`);
    const age = Number(r.headers.get("X-Frame-Age-Ms"));
    const url = URL.createObjectURL(await r.blob());
    const probe = new Image();
    probe.src = url;
    try {
      await probe.decode();
    } catch (e) {
      URL.revokeObjectURL(url);
      throw e;
    }
    desk.frame.src = url;
    if (frameUrl) URL.revokeObjectURL(frameUrl);
    frameUrl = url;
    frameTakenAt = r.headers.has("X-Frame-Age-Ms") && age >= 0 ? performance.now() - age : -1;
    frameFailed = false;
  } catch (e) {
    frameFailed = true;
    wait = 1000;
  } finally {
    fetchingFrame = false;
  }
  frameState();
  if (monitorOn && !monitorTimer && !document.hidden) monitorTimer = setTimeout(nextFrame, wait);
}

export function frameState() {
  const age = frameUrl && frameTakenAt >= 0 ? performance.now() - frameTakenAt : -1;
  const frozen = Boolean(frameUrl) &&
    (frameFailed || !state.connected || Boolean(state.snap && state.snap.ended) || age > FROZEN_AFTER_MS);
  desk.monitor.classList.toggle("frozen", frozen);
  $("monitor-frozen").hidden = !frozen;
  setText($("monitor-age"), age >= 0 ? `Frame taken ${(age / 1000).toFixed(1)} s ago` : "");
}

export function monitor(on) {
  desk.monitor.hidden = !on;
  if (on === monitorOn) return;
  monitorOn = on;
  if (on) nextFrame();
  else if (monitorTimer) {
    clearTimeout(monitorTimer);
    monitorTimer = 0;
  }
}

// The age ticks on while shown; a tab brought back asks for a frame at once.
export function startMonitor() {
  setInterval(() => { if (monitorOn) frameState(); }, 250);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && monitorOn && !monitorTimer) nextFrame();
  });
}
