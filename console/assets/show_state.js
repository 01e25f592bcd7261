// The show's own state around the windows: connected or not, a show that is
// over, the pace warning, notices of takes that did not happen, and the
// "next take" label on the Main page's preview.
import { state, views, desk } from "./shared.js";
import { $, el, setText } from "./dom.js";
import { frameState } from "./monitor.js";

let noticeSeen = -1;  // the newest notice heard of; -1 before the first snapshot

// Over, or out of reach: a banner says which, the header says
// "Disconnected", and nothing takes input until the stream is back.
export function showState() {
  const snap = state.snap;
  const ended = snap && snap.ended ? snap.ended : "";
  const lost = !state.connected && state.everConnected;
  const down = Boolean(ended) || lost;
  const c = $("connection");
  if (state.connected || state.everConnected) setText(c, down ? "Disconnected" : "Connected");
  c.classList.toggle("offline", down || !state.connected);
  const banner = $("show-state");
  const say = ended || (lost ? "The program cannot be reached. Trying again…" : "");
  setText(banner, say);
  banner.hidden = !say;
  banner.classList.toggle("over", Boolean(ended));
  document.body.classList.toggle("show-down", down);
  if (down) desk.windows.inert = true;  // the modal stack sets it back when the show is up
  desk.modal.inert = down;
  const pace = $("pace");
  const warning = !down && snap && snap.warning ? snap.warning : "";
  setText(pace, warning);
  pace.hidden = !warning;
  frameState();
}

// A take that did not happen, told to every page: it stays until dismissed,
// is read out, and takes no focus.
function showNotices(s) {
  const list = Array.isArray(s.notices) ? s.notices : [];
  const newest = list.reduce((m, n) => Math.max(m, Number(n.id) || 0), 0);
  if (noticeSeen >= 0) {
    for (const n of list) {
      if (!(Number(n.id) > noticeSeen) || typeof n.text !== "string") continue;
      const box = el("div", { class: "notice warning", role: "alert" });
      box.append(el("span", { text: n.text }),
        el("button", { type: "button", text: "Dismiss", onclick: () => box.remove() }));
      $("notices").append(box);
    }
    while ($("notices").children.length > 4) $("notices").firstElementChild.remove();
  }
  noticeSeen = Math.max(noticeSeen, newest);
}

// The Main page's preview shows the next take: said on it, and marked
// when the program shows something else.
function previewLabel(s) {
  const p = s.preview;
  for (const v of views.values()) {
    for (const cv of v.controls) {
      if (cv.kind !== "Frame") continue;
      let tag = cv.el.querySelector(":scope > .next-take");
      if (!p || cv.id !== p.id) {
        if (tag) tag.remove();
        if (tag) cv.el.removeAttribute("aria-describedby");
        continue;
      }
      if (!tag) {
        tag = el("span", { class: "next-take", id: `next-take-${v.handle}` },
          el("span", { text: "Next take" }), el("span", { class: "differs", text: "Differs from program" }));
        cv.el.append(tag);
        cv.el.setAttribute("aria-describedby", tag.id);
      }
      tag.querySelector(".differs").hidden = !p.differs;
    }
  }
}

export function showExtras(s) {
  showNotices(s);
  previewLabel(s);
  showState();
}
