// The push channel: the server-sent events that bring every snapshot, read
// from a fetch so they carry the token; reconnecting with a growing wait, a
// watchdog for a silent stream, and the end of a console that shut us out.
import { state, token, hooks, authorised, media } from "./shared.js";
import { $, notice } from "./dom.js";
import { showState } from "./show_state.js";

let source = null;  // the AbortController of the open stream
let backoff = 500;
let stopped = false;
let lastHeard = 0;
let onPage = () => {};  // what a "page" event (who this page is) goes to
// The server says something at least every two seconds; a stream silent
// for longer than this has a program that hangs, or a network that lost it.
const SILENT_MS = 6000;

// The stream is the page's only news of the show: without it the page says
// so and takes no input, and keeps trying in the background.
function setConnected(on) {
  if (on === state.connected) return;
  state.connected = on;
  if (on) state.everConnected = true;
  showState();
}

export function ended() {
  stopped = true;
  if (source) source.abort();
  $("ended").hidden = false;
}

function accept(s) {
  if (state.snap && s.generation < state.snap.generation) return;  // an older picture
  state.snap = s;
  hooks.render();
}

async function loadState() {
  if (!token) {
    ended();
    return false;
  }
  const r = await fetch("/state", { headers: authorised(), credentials: "omit", cache: "no-store" });
  if (r.status === 403) {
    ended();
    return false;
  }
  state.mediaKey = r.headers.get("X-Console-Media-Key") || state.mediaKey;
  if (r.ok) accept(await r.json());
  return r.ok;
}

function dispatch(block) {
  let type = "message";
  let data = "";
  for (const line of block.split("\n")) {
    if (line.startsWith("event:")) type = line.slice(6).trim();
    else if (line.startsWith("data:")) data += line.slice(5).replace(/^ /, "");
  }
  if (!data) return;
  if (type === "state") {
    backoff = 500;
    setConnected(true);
    accept(JSON.parse(data));
  } else if (type === "navigate") {
    openElsewhere(JSON.parse(data).url);
  } else if (type === "page") {
    onPage(JSON.parse(data));
  }
}

// Server-sent events read from a fetch, which can carry the token header.
async function stream() {
  const controller = new AbortController();
  source = controller;
  const r = await fetch("/events", {
    headers: authorised(), credentials: "omit", cache: "no-store", signal: controller.signal,
  });
  if (r.status === 403) {
    ended();
    return;
  }
  if (!r.ok || !r.body) throw new Error(`status ${r.status}`);
  const reader = r.body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = "";
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    lastHeard = performance.now();
    buffer += value.replace(/\r\n?/g, "\n");
    let end;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      dispatch(buffer.slice(0, end));
      buffer = buffer.slice(end + 2);
    }
  }
}

function connect() {
  if (stopped) return;
  stream().catch(() => {}).finally(() => {
    if (stopped) return;
    setConnected(false);
    const wait = backoff + Math.random() * backoff;
    backoff = Math.min(backoff * 2, 15000);
    setTimeout(() => {
      loadState().catch(() => {}).finally(connect);
    }, wait);
  });
}

function openElsewhere(url) {
  if (typeof url !== "string") return;
  const ours = url.startsWith("/help/");
  if (!ours && !/^https?:\/\/[^\s]+$/i.test(url)) return;
  const hash = url.indexOf("#");
  const target = ours ? media(hash < 0 ? url : url.slice(0, hash)) + (hash < 0 ? "" : url.slice(hash)) : url;
  window.open(target, "_blank", "noopener,noreferrer");
  // A page the browser would not open without a click is one click away.
  notice(ours ? "The help opened in a new tab." : `Opened ${url} in a new tab.`, "", target);
}

// Loads the state, then keeps the stream open; page events go to pageEvent.
export function startPush(pageEvent) {
  onPage = pageEvent;
  setInterval(() => {
    if (state.connected && source && performance.now() - lastHeard > SILENT_MS) source.abort();
  }, 1000);
  loadState().catch(() => {}).finally(connect);
}
