// What the page sends the server: one message at a time, in order; a burst
// of slider moves, mouse moves or typing collapses to the latest. Also keeps
// what the other modules ask about the messages still on their way.
import { state, hooks, authorised } from "./shared.js";
import { notice } from "./dom.js";
import { ended } from "./push.js";

const queue = [];
let sending = false;
let inFlight = null;
const ackGeneration = new Map();  // "handle:id" -> generation that took the last typing
let lastOwnAction = -Infinity;
let focusGeneration = 0;  // the generation that took this page's last focus move

function textBusy(key) {
  const k = `text:${key}`;
  return (inFlight && inFlight.coalesce === k) || queue.some((item) => item.coalesce === k);
}

// Whether typing in the box "handle:id" has yet to come back in a snapshot.
export function textPending(key) {
  return textBusy(key) || state.snap.generation <= (ackGeneration.get(key) || 0);
}

// Whether a message is being sent or waits to be.
export function busy() {
  return sending || queue.length > 0;
}

// How long ago this page last did something other than move the focus.
export function sinceOwnAction() {
  return performance.now() - lastOwnAction;
}

// Whether a snapshot may still show the focus where this page had it
// before its latest move: one sent or taken after that move says otherwise.
export function focusEcho(s) {
  const moving = (item) => item && item.message.type === "focus";
  return moving(inFlight) || queue.some(moving) || s.generation < focusGeneration;
}

export function send(message, coalesce) {
  if (message.type !== "focus") lastOwnAction = performance.now();
  if (coalesce && queue.length) {
    const last = queue[queue.length - 1];
    if (last.coalesce === coalesce) {
      last.message = message;
      return last.promise;
    }
  }
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  queue.push({ message, coalesce, resolve, promise });
  pump();
  return promise;
}

async function pump() {
  if (sending) return;
  sending = true;
  while (queue.length) {
    const item = queue.shift();
    inFlight = item;
    let result;
    try {
      const r = await fetch("/action", {
        method: "POST",
        headers: authorised({ "Content-Type": "application/json" }),
        body: JSON.stringify(item.message),
        credentials: "omit",
        cache: "no-store",
      });
      const body = await r.json().catch(() => ({}));
      result = Object.assign({ status: r.status }, body);
      if (r.status === 403) ended();
    } catch (e) {
      result = { status: 0, error: "The console cannot be reached." };
    }
    inFlight = null;
    const m = item.message;
    if (m.type === "text" && result.status === 200) ackGeneration.set(`${m.window}:${m.id}`, result.generation);
    if (m.type === "focus" && result.status === 200) focusGeneration = result.generation;
    if (result.status !== 200 && !result.confirm) {
      // The file chooser says what went wrong in its own words; a focus
      // that did not move needs no word.
      if (m.type !== "answer-file" && m.type !== "focus") notice(result.error || "That did not work.", "error");
      if (state.snap) hooks.render();  // undo what the control showed ahead of the server
    }
    item.resolve(result);
  }
  sending = false;
}

export function sendText(handle, id, text) {
  send({ type: "text", window: handle, id, text }, `text:${handle}:${id}`);
}
