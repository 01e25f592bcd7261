// The operator desk: the session's titles as a rundown, a preview of the next
// take beside the program, and TAKE, CUT, OUT and NEXT on keys. Everything it
// shows of the show comes from the API (status, the events stream, the desk
// route); a click only asks, and the tally changes when the program says so.

// ------------------------------------------------------------------ identity

// The token comes after '#', which no server sees, and stays with this tab.
const TOKEN_KEY = "vt-desk-token";
const token = (() => {
  const given = (/(?:^#|&)token=([0-9a-f]{16,128})(?:&|$)/i.exec(location.hash) || [])[1];
  try {
    if (given) {
      sessionStorage.setItem(TOKEN_KEY, given);
      history.replaceState(null, "", "/desk");
    }
    return given || sessionStorage.getItem(TOKEN_KEY) || "";
  } catch (e) {
    return given || "";
  }
})();

function stored(store, key, fallback) {
  try {
    return store.getItem(key) ?? fallback;
  } catch (e) {
    return fallback;
  }
}
function store(storage, key, value) {
  try {
    storage.setItem(key, value);
  } catch (e) {
    // Private windows may refuse; the value then lasts as long as the page.
  }
}

// Who this tab is to the desk route: kept across reloads of the tab.
const clientId = (() => {
  let id = stored(sessionStorage, "vt-desk-client", "");
  if (!/^[A-Za-z0-9-]{8,64}$/.test(id)) {
    id = crypto.randomUUID ? crypto.randomUUID()
      : Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
    store(sessionStorage, "vt-desk-client", id);
  }
  return id;
})();

// Up to 40 characters, none a control character.
const cleanName = (s) => String(s).replace(/[\u0000-\u001f\u007f-\u009f]/g, "").trim().slice(0, 40);
let myName = cleanName(stored(localStorage, "vt-desk-name", "")) || `Desk ${clientId.slice(0, 4)}`;

// ------------------------------------------------------------------ DOM

const $ = (id) => document.getElementById(id);

function el(tag, props, ...children) {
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

function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}

function setAttr(e, name, value) {
  if (value === null || value === undefined || value === false) {
    if (e.hasAttribute(name)) e.removeAttribute(name);
  } else if (e.getAttribute(name) !== String(value === true ? "" : value)) {
    e.setAttribute(name, value === true ? "" : String(value));
  }
}

// A field being typed in keeps what is typed: news from the server waits.
function setValue(input, value) {
  if (document.activeElement === input) return;
  if (input.value !== value) input.value = value;
}

const baseName = (p) => String(p || "").replace(/#fill-[0-9a-f]+$/i, "").split("/").pop() || String(p || "");

// ------------------------------------------------------------------ banners

const MAX_BANNERS = 4;

// A failure stays until dismissed, is read out, and takes no focus. A key
// names what it is about: news about the same thing replaces it.
function banner(text, kind = "error", key = "") {
  const box = $("banners");
  for (const b of [...box.children]) {
    if (b.dataset.text === text || (key && b.dataset.key === key)) b.remove();  // the newest last
  }
  const b = el("div", { class: `banner ${kind}`, role: "alert", "data-text": text, "data-key": key || null },
    el("span", { class: "banner-text", text }),
    el("button", { type: "button", class: "banner-close", text: "Dismiss", onclick: () => b.remove() }));
  box.append(b);
  while (box.children.length > MAX_BANNERS) box.firstElementChild.remove();
}

function unbanner(key) {
  for (const b of [...$("banners").children]) if (b.dataset.key === key) b.remove();
}
const hasBanner = (key) => [...$("banners").children].some((b) => b.dataset.key === key);

// ------------------------------------------------------------------ API

class ApiError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

async function api(method, path, body) {
  const headers = { Authorization: `Bearer ${token}` };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  let r;
  try {
    r = await fetch(`/api/v1/${path}`, {
      method, headers, body: body === undefined ? undefined : JSON.stringify(body), credentials: "omit", cache: "no-store",
    });
  } catch (e) {
    throw new ApiError(0, "unreachable", "The show cannot be reached.");
  }
  const data = await r.json().catch(() => null);
  if (!r.ok) {
    const message = data && typeof data.message === "string" ? data.message : `the show answered ${r.status}`;
    throw new ApiError(r.status, data && data.error, message);
  }
  return data;
}

// Failures of what the operator asked for are banners in the show's words.
function failed(what, e, key = "") {
  if (e instanceof ApiError && e.status === 401) return ended();
  const message = e instanceof ApiError ? e.message : String(e && e.message ? e.message : e);
  banner(what ? `${what}: ${message}` : message, "error", key);
}

function ended() {
  stopped = true;
  $("ended").hidden = false;
  document.body.classList.add("show-down");
}

// ------------------------------------------------------------------ state

let stopped = false;
let status = null;         // the newest GET status
let desk = null;           // the newest GET desk, or desk event
let role = "";             // "operator" or "viewer", once the desk route says
let connected = false;
let cue = null;            // index of the next title, this desk's own
let baseline = null;       // the session's own placement and fades, for titles without settings
let autoOff = null;        // {frame, name}: a fade-out this desk scheduled
let fade = null;           // {state, end}: the frame a running fade ends on
let clock = { frame: 0, at: 0 };  // the newest frame heard of, and when
let removed = null;        // the last title removed, for undo
let pendingFocus = null;   // a row to focus once the rundown is drawn again
let deskRouteMissing = false;

const titles = () => (status && status.session && Array.isArray(status.session.titles) ? status.session.titles : []);
const fps = () => {
  const r = status && status.video && status.video.rate;
  const v = Array.isArray(r) && r[1] > 0 ? r[0] / r[1] : 25;
  return v > 0 && v < 1000 ? v : 25;
};
const video = () => ({
  width: (status && status.video && status.video.width) || 1920,
  height: (status && status.video && status.video.height) || 1080,
});

// The frame the show is at about now, from the newest frame heard of.
function frameNow() {
  if (!clock.at) return clock.frame;
  return clock.frame + ((performance.now() - clock.at) / 1000) * fps();
}
function heardFrame(frame) {
  if (Number.isFinite(frame) && frame >= 0) clock = { frame, at: performance.now() };
}

const isOperator = () => role === "operator";
const driver = () => (desk && desk.driver && typeof desk.driver.id === "string" ? desk.driver : null);
const drivenByOther = () => Boolean(driver()) && driver().id !== clientId;

// ------------------------------------------------------------------ settings

const POSITIONS = [
  ["top-left", "Top left"], ["top-right", "Top right"], ["bottom-left", "Bottom left"],
  ["bottom-right", "Bottom right"], ["centre", "Centre"],
];
const CORNERS = { "top-left": 1011, "top-right": 1012, "bottom-left": 1013, "bottom-right": 1014 };
const cornerName = (c) => Object.keys(CORNERS).find((k) => CORNERS[k] === c) || "bottom-right";

function settingsList() {
  const list = desk && Array.isArray(desk.settings) ? desk.settings : [];
  return titles().map((_, i) => (list[i] && typeof list[i] === "object" ? list[i] : null));
}

// What a title without settings of its own is taken with: the session's
// properties as this desk first found them.
function baselineSettings() {
  const b = baseline || {};
  return {
    fade_in: Number.isFinite(b.fade_in) ? b.fade_in : 0.5,
    fade_out: Number.isFinite(b.fade_out) ? b.fade_out : 0.5,
    position: cornerName(b.corner),
    auto_off: 0,
  };
}
const effective = (i) => settingsList()[i] || baselineSettings();

// ------------------------------------------------------------------ pictures

// Each title's picture by path and width: a blob of this page's and its size.
const pictures = new Map();
const THUMB = 160, BIG = 640;

function picture(i, width) {
  const t = titles()[i];
  if (!t) return null;
  const key = `${width}|${t.path}`;
  let p = pictures.get(key);
  if (!p) {
    p = { state: "loading", url: "", img: null, width: 0, height: 0, known: false };
    pictures.set(key, p);
    p.ready = (async () => {
      try {
        const r = await fetch(`/api/v1/titles/${i}/picture?width=${width}`, {
          headers: { Authorization: `Bearer ${token}` }, credentials: "omit", cache: "no-store",
        });
        if (!r.ok) {
          const data = await r.json().catch(() => null);
          throw new Error(data && data.message ? data.message : `the show answered ${r.status}`);
        }
        const blob = await r.blob();
        const url = URL.createObjectURL(blob);
        const img = new Image();
        img.src = url;
        await img.decode();
        // The title's own size: said by the show when it says it, else the
        // picture's, which is the title's own when narrower than asked for.
        const w = Number(r.headers.get("X-Title-Width")), h = Number(r.headers.get("X-Title-Height"));
        Object.assign(p, { state: "ok", url, img });
        if (w > 0 && h > 0) Object.assign(p, { width: w, height: h, known: true });
        else Object.assign(p, { width: img.naturalWidth, height: img.naturalHeight, known: img.naturalWidth < width });
      } catch (e) {
        p.state = "failed";
        p.why = e && e.message ? e.message : String(e);
      }
      drawAll();
      return p;
    })();
  }
  return p;
}

// Pictures of titles the session no longer has are let go.
function prunePictures() {
  const paths = new Set(titles().map((t) => t.path));
  const keep = new Set();
  const onAir = status && status.on_air && status.on_air.path;
  for (const [key, p] of pictures) {
    const path = key.slice(key.indexOf("|") + 1);
    if (paths.has(path) || path === onAir) keep.add(key);
    else {
      if (p.url) URL.revokeObjectURL(p.url);
      pictures.delete(key);
    }
  }
}

// Where a title goes in the video, from a corner and offsets.
function placed(corner, offset, w, h) {
  const { width: W, height: H } = video();
  const [x, y] = Array.isArray(offset) ? offset : [0, 0];
  const left = corner === 1011 || corner === 1013 ? x : W - x - w;
  const top = corner === 1011 || corner === 1012 ? y : H - y - h;
  return { left, top, width: w, height: h };
}

// The corner and offsets a title's settings put it at.
function placementOf(s, size, own) {
  if (!own && baseline) return { corner: baseline.corner, offset: baseline.offset };
  const { width: W, height: H } = video();
  if (s.position === "centre") {
    const w = size ? size.width : 0, h = size ? size.height : 0;
    return { corner: 1011, offset: [Math.max(0, Math.floor((W - w) / 2)), Math.max(0, Math.floor((H - h) / 2))] };
  }
  // Inside the title-safe area: a twentieth of the picture from its edges.
  return { corner: CORNERS[s.position] || 1014, offset: [Math.round(W * 0.05), Math.round(H * 0.05)] };
}

// ------------------------------------------------------------------ monitors

function fitCanvas(canvas) {
  const box = canvas.parentElement.getBoundingClientRect();
  const { width: W, height: H } = video();
  const scale = Math.min(box.width / W, box.height / H) || 0;
  const cssW = Math.max(1, Math.floor(W * scale)), cssH = Math.max(1, Math.floor(H * scale));
  const ratio = window.devicePixelRatio || 1;
  const pxW = Math.round(cssW * ratio), pxH = Math.round(cssH * ratio);
  if (canvas.width !== pxW) canvas.width = pxW;
  if (canvas.height !== pxH) canvas.height = pxH;
  const sw = `${cssW}px`, sh = `${cssH}px`;
  if (canvas.style.width !== sw) canvas.style.width = sw;
  if (canvas.style.height !== sh) canvas.style.height = sh;
}

// A dark picture of the video's shape with its title-safe area, and the
// title at its place.
function drawMonitor(canvas, what) {
  fitCanvas(canvas);
  const g = canvas.getContext("2d");
  const { width: W, height: H } = video();
  const sx = canvas.width / W, sy = canvas.height / H;
  // The program as it goes out, title and all.
  if (what && what.frame) {
    g.drawImage(what.frame, 0, 0, canvas.width, canvas.height);
    return;
  }
  g.fillStyle = "#101418";
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.strokeStyle = "rgba(255, 255, 255, 0.16)";
  g.lineWidth = Math.max(1, canvas.width / 600);
  g.setLineDash([6 * g.lineWidth, 6 * g.lineWidth]);
  g.strokeRect(W * 0.05 * sx, H * 0.05 * sy, W * 0.9 * sx, H * 0.9 * sy);
  g.setLineDash([]);
  if (!what || !what.picture || what.picture.state !== "ok") {
    if (what && what.label) {
      g.fillStyle = "rgba(255, 255, 255, 0.7)";
      g.font = `${Math.max(12, canvas.height / 14)}px sans-serif`;
      g.textAlign = "center";
      g.textBaseline = "middle";
      g.fillText(what.label, canvas.width / 2, canvas.height / 2, canvas.width * 0.9);
    }
    return;
  }
  const p = what.picture;
  const box = placed(what.corner, what.offset, p.width, p.height);
  g.globalAlpha = what.alpha ?? 1;
  g.drawImage(p.img, box.left * sx, box.top * sy, box.width * sx, box.height * sy);
  g.globalAlpha = 1;
}

function previewScene() {
  const t = titles()[cue];
  if (cue === null || !t) return { label: "" };
  const s = effective(cue);
  const own = Boolean(settingsList()[cue]);
  const p = picture(cue, BIG);
  const where = placementOf(s, p && p.state === "ok" ? p : null, own);
  return { picture: p, label: p && p.state === "failed" ? "Cannot read the title" : "", ...where };
}

// The program monitor's latest picture, when the show has one: fetched a few
// times a second while the page is shown.
let monitor = null;  // {bitmap}
let monitorMissing = false;
async function refreshMonitor() {
  if (stopped || monitorMissing || document.hidden) return;
  try {
    const r = await fetch("/api/v1/monitor.jpg", {
      headers: { Authorization: `Bearer ${token}` }, credentials: "omit", cache: "no-store",
    });
    if (r.status === 404) {
      monitorMissing = true;  // a show with no monitor: the program is drawn from its state
      return;
    }
    if (!r.ok) return;
    const bitmap = await createImageBitmap(await r.blob());
    if (monitor) monitor.bitmap.close();
    monitor = { bitmap };
    drawAll();
  } catch (e) {
    // A missed picture: the next one comes.
  }
}

function programScene() {
  if (monitor) return { frame: monitor.bitmap };
  const onAir = status && status.on_air;
  if (!onAir || onAir.state === "off" || !onAir.path) return { label: "" };
  const i = Number.isInteger(onAir.index) && titles()[onAir.index] && titles()[onAir.index].path === onAir.path
    ? onAir.index : -1;
  const props = onAir.properties || {};
  const p = i >= 0 ? picture(i, BIG) : null;
  return {
    picture: p, corner: props.corner, offset: props.offset,
    label: i >= 0 ? (p && p.state === "failed" ? "Cannot read the title" : "") : baseName(onAir.path),
  };
}

let drawQueued = false;
function drawAll() {
  if (drawQueued) return;
  drawQueued = true;
  requestAnimationFrame(() => {
    drawQueued = false;
    drawMonitor($("preview"), previewScene());
    drawMonitor($("program"), programScene());
  });
}

// ------------------------------------------------------------------ tally

const TALLY_WORDS = { off: "Off air", "fading-in": "Fading in", on: "On air", "fading-out": "Fading out" };

function tallyState() {
  const s = status && status.on_air && status.on_air.state;
  return TALLY_WORDS[s] ? s : "off";
}

function secondsLeft(endFrame) {
  return Math.max(0, (endFrame - frameNow()) / fps());
}

function showTally() {
  const state = tallyState();
  const onAir = status && status.on_air;
  const name = onAir && onAir.path
    ? (Number.isInteger(onAir.index) && titles()[onAir.index] ? titles()[onAir.index].text || baseName(onAir.path) : baseName(onAir.path))
    : "";
  const words = TALLY_WORDS[state];
  const tally = $("tally");
  // Read out as it changes; the seconds ticking beside it are not.
  setText(tally, state === "off" ? words : `${words}: ${name}`);
  const fading = (state === "fading-in" || state === "fading-out") && fade && fade.state === state;
  setText($("tally-left"), fading ? `${secondsLeft(fade.end).toFixed(1)} s` : "");
  $("tally-left").hidden = !fading;
  for (const s of Object.keys(TALLY_WORDS)) tally.classList.toggle(s, s === state);
  const program = $("program-monitor");
  for (const s of Object.keys(TALLY_WORDS)) program.classList.toggle(s, s === state);
  setText($("program-name"), state === "off" ? "Off air" : `${TALLY_WORDS[state]}: ${name}`);
  setAttr($("program"), "aria-label", state === "off" ? "Program: off air" : `Program: ${name}, ${TALLY_WORDS[state].toLowerCase()}`);
  let timer = "";
  if ((state === "fading-in" || state === "fading-out") && fade && fade.state === state) {
    timer = `${state === "fading-in" ? "Fade in" : "Fade out"} ends in ${secondsLeft(fade.end).toFixed(1)} s`;
  }
  if (autoOff) {
    const left = secondsLeft(autoOff.frame);
    if (frameNow() >= autoOff.frame + fps()) autoOff = null;
    else timer = `${timer ? `${timer} · ` : ""}Auto-off of ${autoOff.name} in ${left.toFixed(1)} s`;
  }
  setText($("program-timer"), timer);
}

// ------------------------------------------------------------------ header, people, act

function showHeader() {
  const session = status && status.session;
  setText($("session-name"), session && session.name ? `Session: ${session.name}` : "Session: untitled");
  const c = $("connection");
  setText(c, stopped ? "Closed" : connected ? "Connected" : "Disconnected");
  c.classList.toggle("offline", !connected || stopped);
  const roleLine = $("role");
  roleLine.hidden = role !== "viewer";
  setText(roleLine, "Viewer: read only");
  document.body.classList.toggle("viewer", role === "viewer");
  document.body.classList.toggle("show-down", stopped || !connected);
}

function showPeople() {
  const list = $("people");
  const clients = desk && Array.isArray(desk.clients) ? desk.clients : [];
  const d = driver();
  list.replaceChildren(...clients.map((c) => {
    const me = c.id === clientId;
    const li = el("li", { class: `person ${c.driving ? "driving" : ""} ${me ? "me" : ""}` },
      el("span", { class: "person-name", text: `${c.name || "Unnamed"}${me ? " (you)" : ""}` }),
      el("span", { class: "person-role", text: c.role === "viewer" ? "viewer" : "operator" }));
    if (c.driving) li.append(el("span", { class: "person-driving", text: "driving" }));
    return li;
  }));
  setText($("driver"), d ? (d.id === clientId ? "You drive this show" : `${d.name || "Someone"} drives this show`) : "No one drives");
  $("driver").classList.toggle("other", drivenByOther());
  const claim = $("claim");
  claim.hidden = !isOperator();
  setText(claim, !d ? "Drive" : d.id === clientId ? "Release" : `Take over from ${d.name || "the other desk"}`);
  claim.classList.toggle("release", Boolean(d) && d.id === clientId);
}

function showAct() {
  $("act").hidden = !isOperator();
  $("legend").hidden = !isOperator();
  $("add-form").hidden = !isOperator();
  const other = drivenByOther();
  const blocked = other || !connected || stopped;
  const t = titles();
  const onAir = tallyState() !== "off";
  for (const [id, off] of [["act-take", cue === null || !t[cue]], ["act-cut", cue === null || !t[cue]],
    ["act-out", !onAir], ["act-next", t.length === 0]]) {
    $(id).disabled = blocked || off;
  }
  const d = driver();
  let why = "";
  if (other) why = `${d.name || "Another desk"} drives this show; take over to act.`;
  else if (!connected) why = "Not connected to the show.";
  else if (cue !== null && t[cue]) why = `Next: ${cue + 1}. ${t[cue].text || baseName(t[cue].path)}`;
  else why = t.length ? "Nothing is cued." : "Add titles to the rundown.";
  setText($("act-why"), why);
  $("undo").hidden = !isOperator() || !removed;
  if (removed) setText($("undo"), `Undo remove (${removed.entry.text || baseName(removed.entry.path)})`);
}

// ------------------------------------------------------------------ rundown

const rows = [];  // the list's rows by index

function rowParts(i) {
  const li = el("li", { class: "row", tabindex: "0", "data-index": String(i) });
  const num = el("span", { class: "row-num", "aria-hidden": "true" });
  // A click on the picture cues the title too; the keyboard has Cue.
  const thumbBox = el("div", { class: "row-thumb", "data-do": "cue" });
  const thumb = el("img", { alt: "" });
  thumbBox.append(thumb);
  const name = el("input", { type: "text", class: "row-name", maxlength: "200", autocomplete: "off", spellcheck: "false", "data-do": "rename" });
  const nameText = el("span", { class: "row-name-text" });
  const path = el("span", { class: "row-path" });
  const badge = el("span", { class: "row-badge" });
  const fields = el("div", { class: "row-fields" });
  const settings = el("div", { class: "row-settings" });
  const fadeIn = el("input", { type: "number", min: "0", max: "60", step: "0.1", inputmode: "decimal", "data-set": "fade_in" });
  const fadeOut = el("input", { type: "number", min: "0", max: "60", step: "0.1", inputmode: "decimal", "data-set": "fade_out" });
  const position = el("select", { "data-set": "position" },
    ...POSITIONS.map(([v, words]) => el("option", { value: v, text: words })));
  const off = el("input", { type: "number", min: "0", max: "3600", step: "1", inputmode: "decimal", "data-set": "auto_off" });
  settings.append(
    el("label", { class: "set" }, el("span", { text: "In" }), fadeIn),
    el("label", { class: "set" }, el("span", { text: "Out" }), fadeOut),
    el("label", { class: "set" }, position),
    el("label", { class: "set", title: "Auto-off: seconds on air before it fades out by itself; 0 for never" },
      el("span", { text: "Off" }), off, el("span", { class: "unit", text: "s" })));
  const summary = el("span", { class: "row-summary" });
  const cueButton = el("button", { type: "button", class: "tool", "data-do": "cue", text: "Cue" });
  const up = el("button", { type: "button", class: "tool", "data-do": "up", text: "↑" });
  const down = el("button", { type: "button", class: "tool", "data-do": "down", text: "↓" });
  const remove = el("button", { type: "button", "data-do": "remove", class: "tool danger", text: "Remove" });
  const head = el("div", { class: "row-head" }, name, nameText, badge, cueButton);
  const where = el("div", { class: "row-where" }, path, up, down, remove);
  const body = el("div", { class: "row-body" }, head, where, fields, settings, summary);
  li.append(num, thumbBox, body);
  return { li, num, thumbBox, thumb, name, nameText, path, badge, fields, settings, fadeIn, fadeOut, position, off, summary,
    cueButton, up, down, remove, fieldKey: "" };
}

function fillRow(r, t, i, s, own) {
  const n = i + 1;
  const label = t.text || baseName(t.path);
  r.li.dataset.index = String(i);
  setText(r.num, String(n));
  setAttr(r.li, "aria-label", `Title ${n}: ${label}${i === cue ? ", next" : ""}${onAirIndex() === i ? `, ${TALLY_WORDS[tallyState()].toLowerCase()}` : ""}`);
  r.li.classList.toggle("cued", i === cue);
  r.li.classList.toggle("on-air", onAirIndex() === i);
  setText(r.badge, onAirIndex() === i ? TALLY_WORDS[tallyState()] : i === cue ? "Next" : "");
  r.badge.hidden = !r.badge.textContent;
  const editing = isOperator();
  r.name.hidden = !editing;
  for (const input of [r.name, r.fadeIn, r.fadeOut, r.position, r.off]) input.disabled = !editing;
  r.nameText.hidden = editing;
  setValue(r.name, t.text || "");
  setAttr(r.name, "aria-label", `Name of title ${n}`);
  setAttr(r.name, "placeholder", baseName(t.path));
  setText(r.nameText, label);
  // Marked left to right, so that the start of a long path, cut off, keeps
  // its slashes where they are.
  setText(r.path, `\u200e${t.template || String(t.path || "").replace(/#fill-[0-9a-f]+$/i, "")}\u200e`);
  setAttr(r.path, "title", t.path);
  r.thumbBox.classList.toggle("cues", editing);
  const p = picture(i, THUMB);
  if (p && p.state === "ok") {
    if (r.thumb.getAttribute("src") !== p.url) r.thumb.src = p.url;
    r.thumb.hidden = false;
    r.thumbBox.classList.remove("failed");
  } else {
    r.thumb.hidden = true;
    r.thumbBox.classList.toggle("failed", Boolean(p && p.state === "failed"));
    setAttr(r.thumbBox, "title", p && p.state === "failed" ? p.why : null);
  }
  // A template's fields, in its document's order.
  const names = Array.isArray(t.field_names) ? t.field_names.filter((f) => typeof f === "string").slice(0, 32) : [];
  const key = `${n}|${editing}|${names.join("\u0001")}`;
  if (key !== r.fieldKey && !r.fields.contains(document.activeElement)) {
    r.fieldKey = key;
    r.fields.replaceChildren(...names.map((f) => {
      const input = el("input", { type: "text", maxlength: "200", autocomplete: "off", spellcheck: "false",
        "data-field": f, readonly: !editing, "aria-label": `Field ${f} of title ${n}` });
      return el("label", { class: "field" }, el("span", { text: f, "aria-hidden": "true" }), input);
    }));
  }
  const values = t.fields && typeof t.fields === "object" ? t.fields : {};
  for (const input of r.fields.querySelectorAll("input[data-field]")) {
    setValue(input, typeof values[input.dataset.field] === "string" ? values[input.dataset.field] : "");
  }
  r.fields.hidden = names.length === 0;
  // Settings: editable by operators, said in words to viewers.
  r.settings.hidden = !editing;
  setValue(r.fadeIn, String(s.fade_in));
  setValue(r.fadeOut, String(s.fade_out));
  if (document.activeElement !== r.position && r.position.value !== s.position) r.position.value = s.position;
  setValue(r.off, String(s.auto_off));
  setAttr(r.fadeIn, "aria-label", `Fade in seconds, title ${n}`);
  setAttr(r.fadeOut, "aria-label", `Fade out seconds, title ${n}`);
  setAttr(r.position, "aria-label", `Position, title ${n}`);
  setAttr(r.off, "aria-label", `Auto-off after seconds, title ${n} (0: none)`);
  r.settings.classList.toggle("session-own", !own);
  const place = POSITIONS.find(([v]) => v === s.position);
  setText(r.summary, `${own ? "" : "Session's own: "}in ${s.fade_in} s · out ${s.fade_out} s · ${place ? place[1].toLowerCase() : s.position}` +
    (s.auto_off > 0 ? ` · off after ${s.auto_off} s` : ""));
  r.summary.hidden = editing;
  r.li.classList.toggle("session-own", !own);
  for (const b of [r.cueButton, r.up, r.down, r.remove]) b.hidden = !editing;
  setAttr(r.cueButton, "aria-label", `Cue title ${n}`);
  setAttr(r.up, "aria-label", `Move title ${n} up`);
  setAttr(r.down, "aria-label", `Move title ${n} down`);
  setAttr(r.remove, "aria-label", `Remove title ${n}`);
  r.up.disabled = i === 0;
  r.down.disabled = i === titles().length - 1;
}

function onAirIndex() {
  const onAir = status && status.on_air;
  if (!onAir || onAir.state === "off" || !Number.isInteger(onAir.index)) return -1;
  const t = titles()[onAir.index];
  return t && t.path === onAir.path ? onAir.index : -1;
}

function showRundown() {
  const list = $("rundown");
  const t = titles();
  const settings = settingsList();
  while (rows.length < t.length) {
    const r = rowParts(rows.length);
    rows.push(r);
    list.append(r.li);
  }
  while (rows.length > t.length) {
    const r = rows.pop();
    r.li.remove();
  }
  t.forEach((title, i) => fillRow(rows[i], title, i, settings[i] || baselineSettings(), Boolean(settings[i])));
  $("rundown-empty").hidden = t.length > 0;
  if (pendingFocus !== null && rows[pendingFocus.index]) {
    const r = rows[pendingFocus.index];
    const target = pendingFocus.part && r[pendingFocus.part] && !r[pendingFocus.part].disabled ? r[pendingFocus.part] : r.li;
    pendingFocus = null;
    target.focus();
  }
}

// ------------------------------------------------------------------ drawing it all

function render() {
  // A viewer acts on nothing: its preview is the title after the program's.
  if (role === "viewer") cue = titles()[onAirIndex() + 1] ? onAirIndex() + 1 : null;
  if (cue !== null && !titles()[cue]) cue = titles().length ? titles().length - 1 : null;
  // A desk opened on a show starts at the title after the one on air.
  if (cue === null && titles().length && role !== "viewer") cue = titles()[onAirIndex() + 1] ? onAirIndex() + 1 : 0;
  showHeader();
  showPeople();
  showAct();
  showRundown();
  showTally();
  drawAll();
  const t = titles()[cue];
  setText($("preview-name"), t ? `${cue + 1}. ${t.text || baseName(t.path)}` : "Nothing cued");
  setAttr($("preview"), "aria-label", t ? `Preview: title ${cue + 1}, ${t.text || baseName(t.path)}` : "Preview: nothing cued");
}

// ------------------------------------------------------------------ reading the show

let statusLoading = null, statusAgain = false;

// One read at a time; asked again meanwhile, once more after it.
async function refreshStatus() {
  if (statusLoading) {
    statusAgain = true;
    return statusLoading;
  }
  statusLoading = (async () => {
    do {
      statusAgain = false;
      try {
        const s = await api("GET", "status");
        takeStatus(s);
      } catch (e) {
        if (e instanceof ApiError && (e.status === 401 || e.status === 403)) ended();
      }
    } while (statusAgain && !stopped);
  })();
  try {
    await statusLoading;
  } finally {
    statusLoading = null;
  }
}

function takeStatus(s) {
  if (!s || typeof s !== "object") return;
  status = s;
  if (Number.isFinite(s.frames)) heardFrame(s.frames);
  if (!baseline && s.properties) {
    baseline = {
      fade_in: Number(s.properties.fade_in), fade_out: Number(s.properties.fade_out),
      corner: Number(s.properties.corner) || 1014,
      offset: Array.isArray(s.properties.offset) ? s.properties.offset.slice(0, 2) : [0, 0],
    };
  }
  const state = tallyState();
  if (fade && fade.state !== state) fade = null;
  prunePictures();
  render();
}

async function refreshDesk() {
  try {
    const d = await api("GET", `desk?client=${encodeURIComponent(clientId)}&name=${encodeURIComponent(myName)}`);
    if (d && (d.role === "operator" || d.role === "viewer")) role = d.role;
    takeDesk(d);
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) return ended();
    if (e instanceof ApiError && e.status === 403) return ended();
    if (e instanceof ApiError && e.status === 404 && !deskRouteMissing) {
      deskRouteMissing = true;
      banner(`The desk route is missing: ${e.message}`);
    }
  }
}

function takeDesk(d) {
  if (!d || typeof d !== "object") return;
  desk = Object.assign({}, desk || {}, {
    clients: Array.isArray(d.clients) ? d.clients : (desk && desk.clients) || [],
    driver: d.driver && typeof d.driver === "object" ? d.driver : null,
    settings: Array.isArray(d.settings) ? d.settings : (desk && desk.settings) || [],
  });
  render();
}

// ------------------------------------------------------------------ the events stream

let lastEventId = "";

function dispatch(block) {
  let type = "message", data = "", id = "";
  for (const line of block.split("\n")) {
    if (line.startsWith("event:")) type = line.slice(6).trim();
    else if (line.startsWith("data:")) data += line.slice(5).replace(/^ /, "");
    else if (line.startsWith("id:")) id = line.slice(3).trim();
  }
  if (id && /^\d{1,19}$/.test(id)) lastEventId = id;
  if (!data) return;
  let e;
  try {
    e = JSON.parse(data);
  } catch (err) {
    return;
  }
  if (!e || typeof e !== "object") return;
  switch (type) {
    case "tally":
      heardFrame(Number(e.frame));
      if ((e.state === "fading-in" || e.state === "fading-out") && Number.isFinite(e.frames_left)) {
        fade = { state: e.state, end: Number(e.frame) + Number(e.frames_left) };
      } else {
        fade = null;
      }
      if (status && status.on_air) status.on_air.state = TALLY_WORDS[e.state] ? e.state : status.on_air.state;
      render();
      refreshStatus();
      break;
    case "frame":
      heardFrame(Number(e.frame));
      break;
    case "session":
      refreshStatus();
      break;
    case "desk":
      takeDesk(e);
      break;
    case "notice":
      if (typeof e.message === "string") banner(e.message, "warning");
      refreshStatus();
      break;
    case "error":
      // A take of this desk's that failed on the file says so already.
      if (typeof e.message === "string" && !hasBanner(`file:${e.file}`)) {
        banner(`${e.file ? `${baseName(e.file)}: ` : ""}${e.message}`, "error", `file:${e.file}`);
      }
      break;
    case "missed":
    case "dropped":
      if (typeof e.message === "string") banner(e.message);
      break;
    case "reset":
      refreshStatus();
      refreshDesk();
      break;
    default:
      break;
  }
}

function setConnected(on) {
  if (on === connected) return;
  connected = on;
  render();
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The stream says something every two seconds at least.
const SILENT_MS = 6000;
const MAX_BUFFER = 1 << 20;

async function streamEvents() {
  let backoff = 500;
  while (!stopped) {
    const controller = new AbortController();
    let heard = performance.now();
    const watchdog = setInterval(() => {
      if (performance.now() - heard > SILENT_MS) controller.abort();
    }, 1000);
    try {
      const headers = { Authorization: `Bearer ${token}` };
      if (lastEventId) headers["Last-Event-ID"] = lastEventId;
      const r = await fetch("/api/v1/events", { headers, credentials: "omit", cache: "no-store", signal: controller.signal });
      if (r.status === 401 || r.status === 403) {
        ended();
        break;
      }
      if (!r.ok || !r.body) throw new Error(`events ${r.status}`);
      setConnected(true);
      backoff = 500;
      refreshStatus();
      refreshDesk();
      const reader = r.body.getReader();
      const decoder = new TextDecoder();
      let buffer = "";
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        heard = performance.now();
        buffer += decoder.decode(value, { stream: true }).replace(/\r\n?/g, "\n");
        let end;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          dispatch(block);
        }
        if (buffer.length > MAX_BUFFER) throw new Error("an event too large");
      }
    } catch (e) {
      // Said by the connection line; tried again below.
    } finally {
      clearInterval(watchdog);
    }
    setConnected(false);
    if (stopped) break;
    await sleep(backoff);
    backoff = Math.min(backoff * 2, 5000);
  }
}

// ------------------------------------------------------------------ acting

// One act at a time, in the order asked.
let acts = Promise.resolve();
function queueAct(fn) {
  acts = acts.then(fn, fn);
  return acts;
}

function mayAct() {
  if (!isOperator()) return false;
  if (drivenByOther()) {
    setText($("act-why"), `${driver().name || "Another desk"} drives this show; take over to act.`);
    return false;
  }
  return true;
}

// Acting with no one driving makes this desk the driver.
async function ensureDriving() {
  if (driver() && driver().id === clientId) return;
  const d = await api("POST", "desk/claim", { client: clientId });
  if (d && typeof d === "object" && "driver" in d) takeDesk(d);
}

async function titleSize(i) {
  const p = picture(i, BIG);
  if (!p) return null;
  if (p.state === "loading") await p.ready;
  return p.state === "ok" ? p : null;
}

// The properties the take is made with, set on the show before the take:
// the properties it shows are what the next take uses.
async function prepare(i, cut) {
  const own = Boolean(settingsList()[i]);
  const s = effective(i);
  const size = own && s.position === "centre" ? await titleSize(i) : null;
  const where = placementOf(s, size, own);
  const want = { fade_in: cut ? 0 : s.fade_in, fade_out: s.fade_out, corner: where.corner, offset: where.offset };
  const now = (status && status.properties) || {};
  const patch = {};
  for (const [k, v] of Object.entries(want)) {
    if (JSON.stringify(now[k]) !== JSON.stringify(v)) patch[k] = v;
  }
  if (Object.keys(patch).length) takeStatus(await api("PATCH", "properties", patch));
  return s;
}

function take(cut) {
  if (!mayAct()) return;
  const i = cue;
  const t = titles()[i];
  if (i === null || !t) return;
  const name = t.text || baseName(t.path);
  queueAct(async () => {
    try {
      await ensureDriving();
      const s = await prepare(i, cut);
      const answer = await api("POST", "apply", { title: i });
      // An earlier auto-off is moot: the show does it only while its title is on air.
      autoOff = null;
      if (titles()[i + 1]) cue = i + 1;
      if (answer && Number.isFinite(answer.frame)) heardFrame(Number(answer.frame));
      if (s.auto_off > 0) await scheduleOff(answer, s, i, name);
    } catch (e) {
      failed(`${cut ? "Cut" : "Take"} of ${name}`, e, `file:${t.path}`);
    }
    refreshStatus();
    render();
  });
}

// The auto-off as a fade-out on the frame that many seconds after the take's;
// without a frame in the answer, a timer of the page's.
async function scheduleOff(answer, s, i, name) {
  const seconds = Number(s.fade_out);
  const path = titles()[i] && titles()[i].path;
  if (answer && Number.isInteger(answer.frame)) {
    const frame = answer.frame + Math.round(s.auto_off * fps());
    await api("POST", "fadeout", { frame, seconds, late: "run", if_on_air: path });
    autoOff = { frame, name };
    return;
  }
  autoOff = { frame: frameNow() + s.auto_off * fps(), name };
  setTimeout(() => queueAct(async () => {
    await refreshStatus();
    if (!status || !status.on_air || status.on_air.path !== path || status.on_air.state === "off") return;
    try {
      await api("POST", "fadeout", { seconds });
    } catch (e) {
      failed(`Auto-off of ${name}`, e);
    }
  }), s.auto_off * 1000);
}

function out() {
  if (!mayAct()) return;
  queueAct(async () => {
    try {
      await ensureDriving();
      const i = onAirIndex();
      const s = i >= 0 ? settingsList()[i] : null;
      await api("POST", "fadeout", s ? { seconds: Number(s.fade_out) } : {});
    } catch (e) {
      failed("Out", e);
    }
    refreshStatus();
  });
}

function next() {
  if (!isOperator()) return;
  const t = titles();
  if (!t.length) return;
  const from = cue !== null ? cue : onAirIndex();
  cue = Math.min(t.length - 1, from + 1);
  render();
}

function cueTitle(i) {
  if (!isOperator() || !titles()[i]) return;
  cue = i;
  render();
}

async function claimOrRelease() {
  const d = driver();
  try {
    if (d && d.id === clientId) {
      const answer = await api("POST", "desk/release", { client: clientId });
      if (answer && typeof answer === "object" && "driver" in answer) takeDesk(answer);
    } else {
      const answer = await api("POST", "desk/claim", { client: clientId });
      if (answer && typeof answer === "object" && "driver" in answer) takeDesk(answer);
    }
  } catch (e) {
    failed(d && d.id === clientId ? "Release" : "Drive", e);
  }
  refreshDesk();
}

// ------------------------------------------------------------------ editing the rundown

// Edits go one after another, each on the session as the show has it.
let edits = Promise.resolve();

function entryOf(t) {
  return {
    path: t.path, text: typeof t.text === "string" ? t.text : "",
    template: typeof t.template === "string" ? t.template : null,
    fields: t.fields && typeof t.fields === "object" ? Object.assign({}, t.fields) : null,
  };
}

// change(entries, settings) changes both lists in place and may say where
// the focus goes; the session and the settings are then sent whole.
function edit(what, change) {
  if (!isOperator()) return;
  edits = edits.then(async () => {
    try {
      await refreshStatus();
      const entries = titles().map(entryOf);
      const settings = settingsList();
      const before = entries.length;
      if (change(entries, settings) === false) return;
      const body = {
        count: entries.length,
        paths: entries.map((e) => (e.template || e.path)),
        titles: entries.map((e) => e.text),
      };
      if (entries.some((e) => e.template || e.fields)) {
        body.fields = entries.map((e) => (e.template || e.fields ? e.fields || {} : null));
      }
      await api("PUT", "session", body);
      // The settings follow their titles; sent again only when they moved.
      const same = entries.length === before && settings.every((s, k) => s === settingsList()[k]);
      if (!same) await putSettings(settings);
    } catch (e) {
      failed(what, e);
    }
    await refreshStatus();
    await refreshDesk();
  });
  return edits;
}

async function putSettings(list) {
  const answer = await api("PUT", "desk/settings", { settings: list.map((s) => s || null) });
  if (answer && typeof answer === "object" && Array.isArray(answer.settings)) takeDesk(answer);
}

function moveTitle(i, by) {
  const j = i + by;
  if (!titles()[i] || !titles()[j]) return;
  if (cue === i) cue = j;
  else if (cue === j) cue = i;
  pendingFocus = { index: j, part: document.activeElement === rows[i].li ? null : by < 0 ? "up" : "down" };
  edit("Move", (entries, settings) => {
    if (!entries[i] || !entries[j]) return false;
    [entries[i], entries[j]] = [entries[j], entries[i]];
    [settings[i], settings[j]] = [settings[j], settings[i]];
    return true;
  });
}

function removeTitle(i) {
  const t = titles()[i];
  if (!t) return;
  const path = t.path;
  edit(`Remove ${t.text || baseName(path)}`, (entries, settings) => {
    if (!entries[i] || entries[i].path !== path) return false;
    removed = { index: i, entry: entries[i], settings: settings[i] };
    entries.splice(i, 1);
    settings.splice(i, 1);
    if (cue !== null && cue > i) cue -= 1;
    pendingFocus = entries.length ? { index: Math.min(i, entries.length - 1) } : null;
    return true;
  });
}

function undoRemove() {
  if (!removed) return;
  const r = removed;
  edit(`Undo remove of ${r.entry.text || baseName(r.entry.path)}`, (entries, settings) => {
    const at = Math.min(r.index, entries.length);
    entries.splice(at, 0, r.entry);
    settings.splice(at, 0, r.settings || null);
    removed = null;
    pendingFocus = { index: at };
    return true;
  });
}

function renameTitle(i, text) {
  const t = titles()[i];
  if (!t || t.text === text) return;
  const path = t.path;
  edit("Rename", (entries) => {
    if (!entries[i] || entries[i].path !== path) return false;
    entries[i].text = text;
    return true;
  });
}

function setField(i, field, value) {
  const t = titles()[i];
  if (!t) return;
  const old = t.fields && typeof t.fields === "object" ? t.fields[field] : undefined;
  if (old === value) return;
  const path = t.path;
  edit(`Field ${field} of ${t.text || baseName(path)}`, (entries) => {
    if (!entries[i] || entries[i].path !== path) return false;
    entries[i].fields = Object.assign({}, entries[i].fields || {}, { [field]: value });
    return true;
  });
}

function addTitle(path, name) {
  const file = baseName(path);
  edit(`Add ${file}`, (entries, settings) => {
    const svg = /\.svg$/i.test(path);
    entries.push({ path, text: name || file, template: svg ? path : null, fields: svg ? {} : null });
    settings.push(null);
    return true;
  });
}

// A setting typed in: checked here against the ranges the show takes, then
// the whole list sent.
const LIMITS = { fade_in: 60, fade_out: 60, auto_off: 3600 };
function changeSetting(i, key, raw, input) {
  const t = titles()[i];
  if (!t) return;
  let value = raw;
  if (key === "position") {
    if (!POSITIONS.some(([v]) => v === raw)) return;
  } else {
    value = raw.trim() === "" ? NaN : Number(raw);
    const ok = Number.isFinite(value) && value >= 0 && value <= LIMITS[key];
    setAttr(input, "aria-invalid", ok ? null : "true");
    if (!ok) {
      banner(`${key === "auto_off" ? "Auto-off" : key === "fade_in" ? "Fade in" : "Fade out"} of title ${i + 1} is a number of seconds from 0 to ${LIMITS[key]}`,
        "error", `setting:${i}:${key}`);
      return;
    }
    unbanner(`setting:${i}:${key}`);
  }
  // Made on the list as it is when its turn comes, so that changes typed
  // one after another all stay.
  const path = t.path;
  edits = edits.then(async () => {
    if (!titles()[i] || titles()[i].path !== path) return;
    const list = settingsList();
    const s = Object.assign({}, list[i] || baselineSettings(), { [key]: value });
    if (JSON.stringify(s) === JSON.stringify(list[i])) return;
    list[i] = s;
    try {
      await putSettings(list);
    } catch (e) {
      failed(`Settings of title ${i + 1}`, e);
    }
    await refreshDesk();
  });
}

// ------------------------------------------------------------------ input

function rowIndexOf(node) {
  const li = node && node.closest ? node.closest("#rundown > li") : null;
  return li ? Number(li.dataset.index) : -1;
}

$("rundown").addEventListener("click", (e) => {
  const b = e.target.closest("button[data-do], .row-thumb.cues");
  if (!b || b.disabled) return;
  const i = rowIndexOf(b);
  if (i < 0) return;
  if (b.dataset.do === "cue") cueTitle(i);
  else if (b.dataset.do === "up") moveTitle(i, -1);
  else if (b.dataset.do === "down") moveTitle(i, 1);
  else if (b.dataset.do === "remove") removeTitle(i);
});

$("rundown").addEventListener("change", (e) => {
  const t = e.target;
  const i = rowIndexOf(t);
  if (i < 0 || !isOperator()) return;
  if (t.dataset.do === "rename") renameTitle(i, t.value.replace(/[\u0000-\u001f\u007f]/g, "").slice(0, 200));
  else if (t.dataset.field) setField(i, t.dataset.field, t.value.replace(/[\u0000-\u001f\u007f]/g, "").slice(0, 200));
  else if (t.dataset.set) changeSetting(i, t.dataset.set, t.value, t);
});

// Enter in a text box of the rundown sends it, as leaving it does.
$("rundown").addEventListener("keydown", (e) => {
  if (e.key === "Enter" && e.target.matches("input") && !e.isComposing) {
    e.preventDefault();
    e.target.dispatchEvent(new Event("change", { bubbles: true }));
  }
});

$("add-form").addEventListener("submit", (e) => {
  e.preventDefault();
  const path = $("add-path").value.trim();
  if (!path) {
    banner("Type the full path of the title file to add");
    $("add-path").focus();
    return;
  }
  if (/[\u0000-\u001f\u007f]/.test(path)) {
    banner("A title's path cannot hold control characters");
    return;
  }
  const name = $("add-name").value.replace(/[\u0000-\u001f\u007f]/g, "").trim().slice(0, 200);
  addTitle(path, name);
  $("add-path").value = "";
  $("add-name").value = "";
});

// The act buttons take no focus from a click, so that Space after a click
// takes the next title rather than pressing the button again.
for (const id of ["act-take", "act-cut", "act-out", "act-next"]) {
  $(id).addEventListener("mousedown", (e) => e.preventDefault());
}
$("act-take").addEventListener("click", () => take(false));
$("act-cut").addEventListener("click", () => take(true));
$("act-out").addEventListener("click", out);
$("act-next").addEventListener("click", next);
$("claim").addEventListener("click", claimOrRelease);
$("undo").addEventListener("click", undoRemove);

const nameInput = $("my-name");
nameInput.value = myName;
nameInput.addEventListener("change", () => {
  const n = cleanName(nameInput.value);
  if (!n) {
    nameInput.value = myName;
    return;
  }
  myName = n;
  nameInput.value = n;
  store(localStorage, "vt-desk-name", n);
  refreshDesk();
});

// The key that fades the program out, the operator's choice; never Escape.
const OUT_KEYS = ["Backspace", "o", "Delete", "End", "Insert", "."];
let outKey = stored(localStorage, "vt-desk-out-key", "Backspace");
if (!OUT_KEYS.includes(outKey)) outKey = "Backspace";
const outSelect = $("out-key");
outSelect.value = outKey;
const KEY_WORDS = { Backspace: "Backspace", o: "O", Delete: "Delete", End: "End", Insert: "Insert", ".": "." };
setText($("out-key-shown"), KEY_WORDS[outKey]);
outSelect.addEventListener("change", () => {
  if (!OUT_KEYS.includes(outSelect.value)) return;
  outKey = outSelect.value;
  store(localStorage, "vt-desk-out-key", outKey);
  setText($("out-key-shown"), KEY_WORDS[outKey]);
});

// Where typing goes: its keys are the typing's.
function typingIn(node) {
  if (!node || !node.matches) return false;
  if (node.isContentEditable) return true;
  if (node.matches("textarea, select")) return true;
  return node.matches("input") && !["button", "checkbox", "radio", "submit", "reset", "range", "color"].includes(node.type);
}
// Where Space and Enter press what has the focus.
const pressable = (node) => Boolean(node && node.matches && node.matches("button, a[href], summary, input, select, [role='button']"));

document.addEventListener("keydown", (e) => {
  if (e.defaultPrevented || e.isComposing || stopped) return;
  const target = e.target;
  const inRow = rowIndexOf(target);
  // Alt+Up and Alt+Down move the row that has the focus, or one of its buttons.
  if (e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
    if (inRow >= 0 && !typingIn(target) && isOperator()) {
      e.preventDefault();
      moveTitle(inRow, e.key === "ArrowUp" ? -1 : 1);
    }
    return;
  }
  if (typingIn(target)) return;
  if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "z") {
    if (removed && isOperator()) {
      e.preventDefault();
      undoRemove();
    }
    return;
  }
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  // Up and Down go from row to row.
  if (inRow >= 0 && target === rows[inRow].li && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
    const to = rows[inRow + (e.key === "ArrowUp" ? -1 : 1)];
    if (to) {
      e.preventDefault();
      to.li.focus();
    }
    return;
  }
  if (!isOperator()) return;
  if (e.key === " " || e.key === "Enter") {
    if (pressable(target)) return;
    e.preventDefault();
    if (!e.repeat) take(false);
    return;
  }
  if (e.repeat) return;
  if (/^[1-9]$/.test(e.key) && !e.shiftKey) {
    e.preventDefault();
    cueTitle(Number(e.key) - 1);
  } else if (e.key === outKey || (outKey === "o" && e.key === "O")) {
    e.preventDefault();
    out();
  } else if (e.key === "c" || e.key === "C") {
    e.preventDefault();
    take(true);
  } else if (e.key === "n" || e.key === "N") {
    e.preventDefault();
    next();
  }
});

// A driver closing its tab lets go at once, rather than when the desk route
// stops seeing it ten seconds later.
window.addEventListener("pagehide", () => {
  if (!driver() || driver().id !== clientId || !token) return;
  fetch("/api/v1/desk/release", {
    method: "POST", keepalive: true, credentials: "omit",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify({ client: clientId }),
  }).catch(() => {});
});

// ------------------------------------------------------------------ start

new ResizeObserver(() => drawAll()).observe($("desk"));
window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener?.("change", drawAll);

// The countdowns tick while something counts.
setInterval(() => {
  if (fade || autoOff) showTally();
}, 100);

if (!token) {
  ended();
} else {
  render();
  refreshStatus();
  refreshDesk();
  // Presence: the desk route forgets a desk unseen for ten seconds.
  setInterval(() => {
    if (!stopped) refreshDesk();
  }, 2000);
  setInterval(refreshMonitor, 250);
  streamEvents();
}
