// Several operators at once: which browser this page is, a prompt or dialog
// another browser opened shown held for that one to answer, and the question
// before closing the properties for everyone.
import { state, views, layerViews, hooks } from "./shared.js";
import { $, el, setText } from "./dom.js";

let pageNumber = 0;  // the number other pages know this one by
let asking = null;   // the open "close for everyone?" question

const pageLabel = (n) => `browser ${n}`;

export function takePage(p) {
  if (!p || typeof p.key !== "string" || !/^[0-9a-f]{32}$/.test(p.key)) return;
  state.pageKey = p.key;
  pageNumber = Number(p.page) || 0;
  let me = $("operator");
  if (!me) {
    me = el("span", { id: "operator", class: "operator" });
    $("connection").after(me);
  }
  if (state.snap) hooks.render();
  else setText(me, `You are ${pageLabel(pageNumber)}`);
}

// A prompt or modal dialog another browser opened is that operator's to
// answer: here it is shown read-only, saying so, until the server frees it
// (the opener gone for a while).
export function holdModal(s) {
  const me = $("operator");
  const pages = Number(s.pages) || 0;
  if (me) setText(me, `You are ${pageLabel(pageNumber)}${pages > 1 ? ` \u00b7 ${pages} browsers connected` : ""}`);
  for (const m of s.modal) {
    const by = m.page && m.page !== pageNumber ? m.page : 0;
    const lv = m.layer ? layerViews.get(m.layer) : null;
    const v = m.window ? views.get(m.window) : null;
    if (lv) hold(lv, lv.root, lv.root.querySelector(".titlebar"), by);
    if (v && v.caption) hold(v, v.client, v.root.querySelector(".titlebar"), by);
  }
}

// Disables what answers in part (a layer's or a dialog's client area) and
// says who answers instead; keys there answer nothing meanwhile.
function hold(view, part, titlebar, by) {
  if (!view.heldLine) {
    view.heldLine = el("p", { class: "held-line", role: "status", hidden: true });
    titlebar.after(view.heldLine);
    part.addEventListener("keydown", (e) => {
      if (!view.heldBy) return;
      e.stopPropagation();
      if (e.key === "Escape" || e.key === "Enter") e.preventDefault();
    }, true);
  }
  const was = view.heldBy || 0;
  view.heldBy = by;
  setText(view.heldLine, by ? `Another operator is answering this (${pageLabel(by)}).` : "");
  view.heldLine.hidden = !by;
  view.root.classList.toggle("held", Boolean(by));
  if (view.close) view.close.disabled = Boolean(by);
  if (view.client) {
    // A dialog's controls are drawn again from each snapshot: held anew each time.
    view.client.inert = Boolean(by);
    if (by) for (const c of view.client.querySelectorAll("button, input, select")) c.disabled = true;
    return;
  }
  if (Boolean(by) === Boolean(was)) return;
  if (by) {
    view.heldDisabled = [...part.querySelectorAll("button, input, select")].filter((c) => !c.disabled);
    for (const c of view.heldDisabled) c.disabled = true;
  } else {
    for (const c of view.heldDisabled || []) c.disabled = false;
    view.heldDisabled = [];
    if (!view.root.contains(document.activeElement)) view.focus();
  }
}

// OK, Cancel and the close box end the properties in every browser: with
// others connected, this page asks first. (Escape closes nothing at all.)
function propertyFrame(handle) {
  const v = views.get(handle);
  if (!v || v.child || v.modal) return null;
  return v.controls.some((cv) => cv.kind === "Tab") ? v : null;
}

export function askFirst(handle, what, go) {
  const frame = propertyFrame(handle);
  const closing = frame && (what === "close" || what === 1 || what === 2);
  const snap = state.snap;
  const others = snap ? Math.max(0, (Number(snap.pages) || 0) - 1) : 0;
  if (!closing || others === 0) return go();
  if (asking) return undefined;
  const ask = el("dialog", { class: "layer ask", "aria-labelledby": "ask-title", "aria-describedby": "ask-text" });
  const finish = (close) => {
    if (ask.open) ask.close();
    ask.remove();
    asking = null;
    if (close && views.has(handle)) go();
  };
  const keep = el("button", { type: "button", text: "Keep open", onclick: () => finish(false) });
  ask.append(
    el("div", { class: "titlebar" }, el("span", { id: "ask-title", text: "Close the properties?" })),
    el("div", { class: "layer-body" }, el("p", {
      id: "ask-text",
      text: `Close the properties for every operator? ${others === 1 ? "1 other browser is" : `${others} other browsers are`} connected.`,
    })),
    el("div", { class: "buttons" }, el("button", { type: "button", text: "Close", onclick: () => finish(true) }), keep));
  // Escape keeps it open, as every key that is not a choice does.
  ask.addEventListener("cancel", (e) => {
    e.preventDefault();
    finish(false);
  });
  document.body.append(ask);
  asking = ask;
  ask.showModal();
  keep.focus();
  return undefined;
}
