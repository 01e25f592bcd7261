// The console page: draws every window the program has, from its template and
// the state the server holds, and sends back what the user does as the
// messages a control sends. The server is the only keeper of state: a page
// shows the latest snapshot it was pushed, so a closed tab loses nothing and
// two pages show the same thing.
"use strict";

(() => {
  // 8-point dialog units in pixels at 100 %.
  const DU_X = 1.5;
  const DU_Y = 1.625;
  const STYLE = {
    manualCheck: 0x01, image: 0x02, sunken: 0x04, number: 0x08,
    middle: 0x10, notify: 0x20, disabled: 0x40, center: 0x80,
  };
  const MOD = { shift: 1, control: 2, alt: 4 };
  const CANCEL = 2;
  const BUTTON_NAMES = { 1: "OK", 2: "Cancel", 3: "Abort", 4: "Retry", 5: "Ignore", 6: "Yes", 7: "No" };
  const ICON_NAMES = { error: "Error", warning: "Warning", question: "Question", information: "Information" };
  const ICON_GLYPHS = { error: "\u00d7", warning: "!", question: "?", information: "i" };

  const $ = (id) => document.getElementById(id);

  // The token comes in the address after '#', which the browser sends to no
  // server, and is kept for this tab alone; every request carries it in a
  // header. No cookie: a browser would hand one to every service on this host.
  const TOKEN_KEY = "vt-console-token";
  const token = (() => {
    const fromHash = /(?:^#|&)token=([0-9a-f]{16,128})(?:&|$)/i.exec(location.hash);
    const fromQuery = /(?:^\?|&)token=([0-9a-f]{16,128})(?:&|$)/i.exec(location.search);
    const given = (fromHash || fromQuery || [])[1];
    try {
      if (given) sessionStorage.setItem(TOKEN_KEY, given);
      if (given) history.replaceState(null, "", "/");
      return given || sessionStorage.getItem(TOKEN_KEY) || "";
    } catch (e) {
      return given || "";
    }
  })();
  // Who this page is to the server: a key from its event stream, sent back
  // with every request, and the number other pages know it by.
  let pageKey = "";
  let pageNumber = 0;
  const authorised = (headers) =>
    Object.assign({ "X-Console-Token": token }, pageKey ? { "X-Console-Page": pageKey } : {}, headers || {});
  // Images, the monitor and help pages load without headers: their addresses
  // carry a key that only shows them.
  let mediaKey = "";
  const media = (url) => url && `${url}${url.includes("?") ? "&" : "?"}k=${encodeURIComponent(mediaKey)}`;
  const desk = { windows: $("windows"), modal: $("modal-root"), monitor: $("monitor"), frame: $("monitor-frame") };

  let scale = 1;
  let snap = null;
  const views = new Map();       // window handle -> view
  const layerViews = new Map();  // layer id -> view
  const wrappers = new Map();    // modal entry key -> backdrop element
  let lastFocus = "";            // what takes input and the focus, as last applied
  let topKey = "";               // the modal thing in front, "" for none
  let applyingFocus = false;
  let focusShown = false;        // the first snapshot's focus is shown
  let closedPanel = null;

  // ---------------------------------------------------------------- helpers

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
    } else {
      const v = value === true ? "" : String(value);
      if (e.getAttribute(name) !== v) e.setAttribute(name, v);
    }
  }

  function setSrc(img, url) {
    if (url) {
      const keyed = media(url);
      if (img.getAttribute("src") !== keyed) img.setAttribute("src", keyed);
      img.hidden = false;
    } else {
      img.removeAttribute("src");
      img.hidden = true;
    }
  }

  function place(e, x, y, cx, cy) {
    const left = `${x * DU_X * scale}px`, top = `${y * DU_Y * scale}px`;
    const width = `${cx * DU_X * scale}px`, height = `${cy * DU_Y * scale}px`;
    if (e.style.left !== left) e.style.left = left;
    if (e.style.top !== top) e.style.top = top;
    if (e.style.width !== width) e.style.width = width;
    if (e.style.height !== height) e.style.height = height;
  }

  function fontSize(w) {
    return `${Math.max(6, w.pointSize || 8) * 1.25 * scale}px`;
  }

  function notice(text, kind, link) {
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

  // ---------------------------------------------------------------- actions

  // One message at a time, in order; a burst of slider moves, mouse moves or
  // typing collapses to the latest.
  const queue = [];
  let sending = false;
  let inFlight = null;
  const ackGeneration = new Map();  // "handle:id" -> generation that took the last typing

  function textBusy(key) {
    const k = `text:${key}`;
    return (inFlight && inFlight.coalesce === k) || queue.some((item) => item.coalesce === k);
  }

  let lastOwnAction = -Infinity;
  let focusGeneration = 0;  // the generation that took this page's last focus move

  // Whether a snapshot may still show the focus where this page had it
  // before its latest move: one sent or taken after that move says otherwise.
  function focusEcho(s) {
    const moving = (item) => item && item.message.type === "focus";
    return moving(inFlight) || queue.some(moving) || s.generation < focusGeneration;
  }

  function send(message, coalesce) {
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
        if (snap) render();  // undo what the control showed ahead of the server
      }
      item.resolve(result);
    }
    sending = false;
  }

  function sendText(handle, id, text) {
    send({ type: "text", window: handle, id, text }, `text:${handle}:${id}`);
  }

  // ---------------------------------------------------------------- the push channel

  let source = null;  // the AbortController of the open stream
  let backoff = 500;
  let stopped = false;

  // The stream is the page's only news of the show: without it the page says
  // so and takes no input, and keeps trying in the background.
  function setConnected(on) {
    if (on === connected) return;
    connected = on;
    if (on) everConnected = true;
    showState();
  }

  function ended() {
    stopped = true;
    if (source) source.abort();
    $("ended").hidden = false;
  }

  function accept(s) {
    if (snap && s.generation < snap.generation) return;  // an older picture
    snap = s;
    render();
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
    mediaKey = r.headers.get("X-Console-Media-Key") || mediaKey;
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
      takePage(JSON.parse(data));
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

  // ---------------------------------------------------------------- windows

  function windowKey(target) {
    const root = target.closest("[data-window]");
    if (!root) return null;
    const ctl = target.closest("[data-id]");
    return { handle: Number(root.dataset.window), id: ctl && root.contains(ctl) ? Number(ctl.dataset.id) : 0 };
  }

  function createWindow(w) {
    const v = { handle: w.handle, controls: [], child: w.child, modal: w.modal, owner: w.owner };
    const captionId = `w-${w.handle}-caption`;
    v.client = el("div", { class: "client", "data-window": w.handle });
    if (w.child) {
      v.root = v.client;
      v.root.classList.add("window", "child");
    } else {
      v.caption = el("span", { id: captionId });
      v.close = el("button", {
        type: "button", class: "close", text: "\u00d7",
        onclick: () => askFirst(w.handle, "close", () => send({ type: "close", window: w.handle })),
      });
      v.root = el("section", { class: "window", "aria-labelledby": captionId },
        el("div", { class: "titlebar" }, v.caption, v.close), v.client);
      if (w.modal) {
        v.root.setAttribute("role", "dialog");
        v.root.setAttribute("aria-modal", "true");
      }
    }
    v.root.dataset.window = w.handle;
    buildControls(v, w);
    return v;
  }

  // Controls inside a group box's rectangle that come after it in the
  // template are its members: drawn in it, and named by its caption.
  function groupOf(controls, i) {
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
  function labelFor(controls, i) {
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
  function placeName(controls, i, group) {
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
  function unnamed(cv, w) {
    return cv.group < 0 && w.caption ? w.caption : null;
  }

  function groupName(v, cv) {
    return cv.group >= 0 ? v.controls[cv.group].legend.textContent || null : null;
  }

  // Pictures that their dialogs leave without text, named for what they show.
  const PICTURE_NAMES = new Map([[1040, "Preview of the next take"], [1061, "Mask colour"]]);

  function buildControls(v, w) {
    const controls = w.controls;
    for (let i = 0; i < controls.length; ++i) {
      const c = controls[i];
      const cv = makeControl(v, w, c);
      cv.index = i;
      cv.group = groupOf(controls, i);
      cv.label = labelFor(controls, i);
      cv.place = placeName(controls, i, cv.group);
      cv.du = { x: c.x, y: c.y, cx: c.cx, cy: c.cy };
      v.controls.push(cv);
    }
    for (const cv of v.controls) {
      const parent = cv.group >= 0 ? v.controls[cv.group].el : v.client;
      parent.append(cv.el);
      if (cv.named && cv.label >= 0) {
        cv.named.setAttribute("aria-labelledby", v.controls[cv.label].el.id);
      } else if (cv.named && cv.group >= 0 && !w.controls[cv.index].caption) {
        cv.named.setAttribute("aria-labelledby", v.controls[cv.group].legend.id);  // named by its group
      }
    }
  }

  function makeControl(v, w, c) {
    const h = w.handle;
    const id = `c-${h}-${c.index}`;
    const cv = { kind: c.kind, id: c.id, style: c.style };
    const common = { id, "data-id": c.id };
    switch (c.kind) {
      case "Button":
      case "DefaultButton": {
        cv.img = el("img", { alt: "", hidden: true });
        cv.text = el("span");
        cv.el = el("button", Object.assign({ type: "button", class: `ctl${c.kind === "DefaultButton" ? " default" : ""}` }, common),
          cv.img, cv.text);
        cv.el.addEventListener("click", () => askFirst(h, c.id, () => send({ type: "click", window: h, id: c.id })));
        cv.update = (s) => {
          const showImage = (s.style & STYLE.image) && s.image;
          setSrc(cv.img, showImage ? s.image : null);
          cv.el.classList.toggle("image", Boolean(showImage));
          // An image button keeps its caption as its name.
          setText(cv.text, showImage ? "" : s.text);
          setAttr(cv.el, "aria-label", showImage ? s.text || s.tooltip || null : null);
          cv.el.disabled = !s.enabled;
        };
        break;
      }
      case "CheckBox":
      case "RadioButton": {
        // Radio buttons next to each other in the template are one group,
        // as the window system has it; arrow keys move within it.
        let first = c.index;
        while (c.kind === "RadioButton" && first > 0 && w.controls[first - 1].kind === "RadioButton") --first;
        cv.input = el("input", {
          type: c.kind === "CheckBox" ? "checkbox" : "radio", "data-id": c.id, id: `${id}-input`,
          name: c.kind === "RadioButton" ? `r-${h}-${first}` : null,
        });
        cv.caption = el("span");
        cv.el = el("label", { class: "ctl check", id, "data-id": c.id }, cv.input, cv.caption);
        // The server decides what is checked: the click is only reported.
        cv.input.addEventListener("click", (e) => {
          e.preventDefault();
          send({ type: "click", window: h, id: c.id });
        });
        cv.focusEl = cv.input;
        cv.update = (s) => {
          setText(cv.caption, s.text);
          setAttr(cv.input, "aria-label", s.text ? null : cv.place || s.tooltip || null);
          if (cv.input.checked !== s.checked) cv.input.checked = s.checked;
          cv.input.disabled = !s.enabled;
          cv.el.classList.toggle("disabled", !s.enabled);
        };
        break;
      }
      case "Edit": {
        const number = (c.style & STYLE.number) !== 0;
        cv.el = el("input", Object.assign({
          type: "text", class: "ctl", spellcheck: "false", autocomplete: "off",
          inputmode: number ? "numeric" : null,
        }, common));
        cv.named = cv.el;
        cv.el.addEventListener("input", () => {
          if (number && /\D/.test(cv.el.value)) {
            const at = cv.el.selectionStart - (cv.el.value.slice(0, cv.el.selectionStart).match(/\D/g) || []).length;
            cv.el.value = cv.el.value.replace(/\D/g, "");
            cv.el.setSelectionRange(at, at);
          }
          sendText(h, c.id, cv.el.value);
        });
        cv.update = (s) => {
          const key = `${h}:${c.id}`;
          // While the user types, the box keeps what they typed until the
          // snapshot that took it arrives.
          const typing = document.activeElement === cv.el &&
            (textBusy(key) || snap.generation <= (ackGeneration.get(key) || 0));
          if (!typing && cv.el.value !== s.text) {
            const focused = document.activeElement === cv.el;
            const at = cv.el.selectionStart;
            cv.el.value = s.text;
            if (focused) cv.el.setSelectionRange(Math.min(at, s.text.length), Math.min(at, s.text.length));
          }
          cv.el.disabled = !s.enabled;
          setAttr(cv.el, "aria-label", !s.caption && cv.label < 0 ? s.tooltip || unnamed(cv, w) : s.caption || null);
        };
        break;
      }
      case "ListBox":
      case "ComboBox": {
        const list = c.kind === "ListBox";
        cv.el = el("select", Object.assign({ class: `ctl${list ? " list" : ""}` }, common));
        if (list) cv.el.size = Math.max(2, Math.floor(c.cy / 9));
        cv.named = cv.el;
        cv.items = [];
        cv.el.addEventListener("change", () => send({ type: "select", window: h, id: c.id, index: cv.el.selectedIndex }));
        cv.update = (s) => {
          if (cv.items.length !== s.items.length || cv.items.some((t, i) => t !== s.items[i])) {
            cv.el.replaceChildren(...s.items.map((t) => el("option", { text: t })));
            cv.items = s.items.slice();
          }
          if (cv.el.selectedIndex !== s.selection) cv.el.selectedIndex = s.selection;
          cv.el.disabled = !s.enabled;
          setAttr(cv.el, "aria-label", s.caption || (cv.label < 0 ? s.tooltip || unnamed(cv, w) : null));
        };
        break;
      }
      case "Slider": {
        cv.el = el("input", Object.assign({ type: "range", class: "ctl", step: "1" }, common));
        cv.named = cv.el;
        cv.el.addEventListener("input", () =>
          send({ type: "slider", window: h, id: c.id, position: Number(cv.el.value) }, `slider:${h}:${c.id}`));
        cv.update = (s) => {
          setAttr(cv.el, "min", s.min);
          setAttr(cv.el, "max", s.max);
          const dragging = document.activeElement === cv.el && (sending || queue.length > 0);
          if (!dragging && Number(cv.el.value) !== s.position) cv.el.value = s.position;
          cv.el.disabled = !s.enabled;
          setAttr(cv.el, "aria-label", s.caption || (cv.label < 0 ? s.tooltip || unnamed(cv, w) : null));
        };
        break;
      }
      case "GroupBox": {
        cv.legend = el("span", { class: "legend", id: `${id}-legend` });
        cv.el = el("div", { class: "ctl group", role: "group", id, "aria-labelledby": `${id}-legend` }, cv.legend);
        cv.update = (s) => {
          setText(cv.legend, s.text);
          cv.legend.hidden = !s.text;
        };
        break;
      }
      case "Icon": {
        cv.img = el("img", { alt: "" });
        cv.el = el("div", Object.assign({ class: "ctl icon" }, common), cv.img);
        cv.img.addEventListener("load", () => sizeImage(cv.img));
        cv.update = (s) => {
          setSrc(cv.img, s.image);
          setAttr(cv.img, "alt", s.text || s.tooltip || "");
          sizeImage(cv.img);
        };
        break;
      }
      case "Frame": {
        cv.img = el("img", { alt: "", draggable: "false" });
        cv.el = el("div", Object.assign({ class: "ctl frame", role: "img" }, common), cv.img);
        const notify = (c.style & STYLE.notify) !== 0;
        if (c.style & STYLE.notify) {
          cv.el.classList.add("notify");
          pointerReports(cv, h, c.id);
        }
        cv.img.addEventListener("load", () => sizeImage(cv.img));
        // Drag feedback over the picture: an outline or a line, in the
        // frame's pixels, worked out from the pixels under it.
        cv.mark = el("canvas", { class: "frame-mark", "aria-hidden": "true" });
        cv.el.append(cv.mark);
        cv.img.addEventListener("load", () => drawMark(cv, cv.markShown, true));
        cv.update = (s) => {
          setSrc(cv.img, s.image);
          sizeImage(cv.img);
          // A picture with nothing to show (the swatch out of mask mode) is
          // not drawn: an empty black box would read as a black colour.
          cv.el.hidden = !s.image && !notify;
          setAttr(cv.el, "aria-label", s.text || s.tooltip || PICTURE_NAMES.get(c.id) || groupName(v, cv) || "Picture");
          cv.el.classList.toggle("cursor-move", s.cursor === "move");
          drawMark(cv, s.mark);
        };
        break;
      }
      case "Tab": {
        // A row of tabs along the top of a bordered panel; the page shown in
        // the panel is a dialog of its own, drawn over it.
        // The page is put inside the panel, so that it is what the tabs
        // control and comes between them and the frame's buttons.
        cv.strip = el("div", { class: "tab-strip", role: "tablist" });
        cv.panel = el("div", { class: "tab-panel", role: "tabpanel", id: `${id}-panel` });
        cv.el = el("div", Object.assign({ class: "ctl tabs" }, common), cv.strip, cv.panel);
        cv.items = null;
        cv.strip.addEventListener("keydown", (e) => {
          const tabs = [...cv.strip.children];
          const at = tabs.indexOf(document.activeElement);
          if (at < 0) return;
          let to = -1;
          if (e.key === "ArrowRight") to = (at + 1) % tabs.length;
          else if (e.key === "ArrowLeft") to = (at - 1 + tabs.length) % tabs.length;
          else if (e.key === "Home") to = 0;
          else if (e.key === "End") to = tabs.length - 1;
          if (to < 0) return;
          e.preventDefault();
          tabs[to].focus();
          send({ type: "select", window: h, id: c.id, index: to });
        });
        cv.update = (s) => {
          if (!cv.items || cv.items.length !== s.items.length || cv.items.some((t, i) => t !== s.items[i])) {
            cv.strip.replaceChildren(...s.items.map((t, i) => el("button", {
              type: "button", role: "tab", "data-id": c.id, text: t, id: `${id}-tab-${i}`, "aria-controls": cv.panel.id,
              onclick: () => send({ type: "select", window: h, id: c.id, index: i }),
            })));
            cv.items = s.items.slice();
          }
          [...cv.strip.children].forEach((tab, i) => {
            setAttr(tab, "aria-selected", i === s.selection ? "true" : "false");
            tab.tabIndex = i === s.selection || (s.selection < 0 && i === 0) ? 0 : -1;
            tab.disabled = !s.enabled;
          });
          const shown = cv.strip.children[s.selection];
          setAttr(cv.panel, "aria-labelledby", shown ? shown.id : null);
          setAttr(cv.strip, "aria-label", s.text || s.tooltip || null);
        };
        cv.focusEl = null;
        break;
      }
      default: {  // Static
        cv.text = el("span");
        cv.img = el("img", { alt: "", hidden: true });
        // A label one line high stays on one line, as its template meant.
        cv.el = el("div", Object.assign({ class: `ctl static${c.cy <= 12 ? " line" : ""}` }, common), cv.img, cv.text);
        if ((c.style & STYLE.sunken) && !c.caption && !(c.style & STYLE.notify)) {
          // A sunken line the program fills in is its status line: read out
          // as it changes.
          cv.el.setAttribute("role", "status");
          cv.el.setAttribute("aria-live", "polite");
        }
        if (c.style & STYLE.notify) {
          cv.el.classList.add("notify");
          cv.el.setAttribute("role", "button");
          cv.el.tabIndex = 0;
          cv.el.addEventListener("click", () => send({ type: "click", window: h, id: c.id }));
          cv.el.addEventListener("keydown", (e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              send({ type: "click", window: h, id: c.id });
            }
          });
        }
        cv.update = (s) => {
          setText(cv.text, s.text);
          setSrc(cv.img, s.image);
          cv.el.classList.toggle("sunken", (s.style & STYLE.sunken) !== 0);
          cv.el.classList.toggle("center", (s.style & STYLE.center) !== 0);
          cv.el.classList.toggle("middle", (s.style & STYLE.middle) !== 0);
          cv.el.classList.toggle("disabled", !s.enabled);
          setAttr(cv.el, "aria-disabled", s.enabled ? null : "true");
        };
      }
    }
    if (cv.focusEl === undefined) cv.focusEl = cv.el;
    cv.el.dataset.id = c.id;
    cv.el.dataset.kind = c.kind;  // for tests that look for a kind of control
    return cv;
  }

  // The desktop draws drag feedback in the not-XOR mode, so that drawing it
  // twice restores the screen: a pixel d under the black pen becomes ~d, under
  // the 0x808080 brush ~(0x808080 ^ d). The outline covers [x0, x1) x [y0, y1)
  // with the pen on its edge; the line runs from (x0, y0) to (x1, y1), its
  // last point left out, after a 4 x 4 square inverted at the press.
  function drawMark(cv, m, again = false) {
    const canvas = cv.mark;
    const inside = cv.el;
    const w = Math.max(1, Math.round(inside.clientWidth / scale));
    const h = Math.max(1, Math.round(inside.clientHeight / scale));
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
    if (cv.img.complete && cv.img.naturalWidth) u.drawImage(cv.img, 0, 0);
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


  function sizeImage(img) {
    if (!img.naturalWidth) return;
    img.style.width = `${img.naturalWidth * scale}px`;
    img.style.height = `${img.naturalHeight * scale}px`;
  }

  // Mouse down, move and up on a control that wants them, in pixels from its
  // top left at 100 %. The control keeps the pointer while the button is
  // down, wherever it goes, and a drag that overshoots the edge is reported
  // at the edge: the page drops a release outside it, and a title flung into
  // a corner is meant to land there. A capture lost some other way ends the
  // drag too, or the server would wait for an up that never comes.
  function pointerReports(cv, h, id) {
    let held = null;  // the pointer being dragged with, and where it was last
    const at = (e) => {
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

  function layoutControl(v, cv, s) {
    if (s.rect) {  // placed by its dialog in pixels
      const r = s.rect;
      const box = { left: r.x, top: r.y, width: r.cx, height: r.cy };
      for (const k of Object.keys(box)) {
        const px = `${box[k] * scale}px`;
        if (cv.el.style[k] !== px) cv.el.style[k] = px;
      }
      return;
    }
    const du = cv.du;
    let x = du.x, y = du.y;
    if (cv.group >= 0) {
      const g = v.controls[cv.group].du;
      x -= g.x;
      y -= g.y;
    }
    // A drop-down list's template height includes its open list.
    const cy = cv.kind === "ComboBox" ? Math.min(du.cy, 13) : du.cy;
    if (cv.kind === "Icon" && (!du.cx || !du.cy)) {  // as large as its picture
      cv.el.style.left = `${x * DU_X * scale}px`;
      cv.el.style.top = `${y * DU_Y * scale}px`;
      return;
    }
    place(cv.el, x, y, du.cx, cy);
  }

  function updateWindow(v, w) {
    if (v.caption) {
      setText(v.caption, w.caption);
      setAttr(v.close, "aria-label", `Close ${w.caption}`.trim());
    } else {
      // A page is named by its tab's panel; another child window is a group.
      const inPanel = Boolean(pageHolder(w));
      setAttr(v.root, "role", inPanel ? null : "group");
      setAttr(v.root, "aria-label", inPanel ? null : w.caption || null);
    }
    const width = `${w.cx * DU_X * scale}px`, height = `${w.cy * DU_Y * scale}px`;
    if (v.client.style.width !== width) v.client.style.width = width;
    if (v.client.style.height !== height) v.client.style.height = height;
    const size = fontSize(w);
    if (v.client.style.fontSize !== size) v.client.style.fontSize = size;
    if (w.child) {
      const tab = pageHolder(w);
      const x = w.x - (tab ? tab.du.x : 0), y = w.y - (tab ? tab.du.y : 0);
      const left = `${x * DU_X * scale}px`, top = `${y * DU_Y * scale}px`;
      if (v.root.style.left !== left) v.root.style.left = left;
      if (v.root.style.top !== top) v.root.style.top = top;
    }
    setAttr(v.root, "aria-disabled", w.blocked ? "true" : null);
    for (const cv of v.controls) {
      const c = w.controls[cv.index];
      if (!c) continue;
      layoutControl(v, cv, c);
      cv.update(c);
      setAttr(cv.el, "title", browserTip(c.tooltip));
    }
  }

  // Browsers keep Ctrl+N, Ctrl+W and Ctrl+T for themselves; a shortcut the
  // page cannot have is named with its Alt+Shift twin, which the page takes too.
  function browserTip(tip) {
    if (!tip) return null;
    return tip.replace(/\(Ctrl\+([NTW])\)/, (_, letter) => `(Ctrl+${letter}; here Alt+Shift+${letter})`);
  }

  // Where a window goes: a page inside its frame, a modal dialog above
  // everything, the others side by side on the desk.
  function parentFor(w, modalWindows) {
    if (w.child) {
      const owner = views.get(w.owner);
      const tab = pageHolder(w);
      return tab ? tab.panel : owner ? owner.client : desk.windows;
    }
    if (modalWindows.has(w.handle)) return backdrop(`w${w.handle}`);
    return desk.windows;
  }

  // The tab control a page is shown in: its owner's, if it has one.
  function pageHolder(w) {
    const owner = w.child ? views.get(w.owner) : null;
    return owner ? owner.controls.find((k) => k.kind === "Tab") || null : null;
  }

  function backdrop(key) {
    let b = wrappers.get(key);
    if (!b) {
      b = el("div", { class: "backdrop" });
      wrappers.set(key, b);
      desk.modal.append(b);
    }
    return b;
  }

  // ---------------------------------------------------------------- layers

  function buttonRow(ids, defaultId, answer) {
    const row = el("div", { class: "buttons" });
    for (const id of ids) {
      row.append(el("button", {
        type: "button", class: id === defaultId ? "default" : "", "data-button": id,
        text: BUTTON_NAMES[id] || String(id), onclick: () => answer(id),
      }));
    }
    return row;
  }

  function createLayer(l) {
    if (l.type === "messagebox") return messageBoxLayer(l);
    if (l.type === "file") return fileLayer(l);
    return colourLayer(l);
  }

  function layerShell(l, role, title) {
    const titleId = `l-${l.id}-title`;
    const root = el("div", {
      class: `layer ${l.type}`, role, "aria-modal": "true", "aria-labelledby": titleId, "data-layer": l.id,
    });
    root.append(el("div", { class: "titlebar" }, el("span", { id: titleId, text: title })));
    return root;
  }

  function messageBoxLayer(l) {
    const textId = `l-${l.id}-text`;
    const root = layerShell(l, "alertdialog", l.caption);
    root.setAttribute("aria-describedby", textId);
    const body = el("div", { class: "layer-body box-body" });
    if (l.icon) {
      body.append(el("span", { class: `box-icon ${l.icon}`, role: "img", "aria-label": ICON_NAMES[l.icon] },
        el("span", { "aria-hidden": "true", text: ICON_GLYPHS[l.icon] })));
    }
    body.append(el("p", { class: "box-text", id: textId, text: l.text }));
    let answered = false;
    const answer = (button) => {
      if (answered) return;
      answered = true;
      send({ type: "answer-messagebox", layer: l.id, button }).then((r) => { answered = r.status === 200; });
    };
    const buttons = buttonRow(l.buttons, l.default, answer);
    root.append(body, buttons);
    // Escape answers Cancel only where Cancel is offered: never OK, Yes or No.
    root.addEventListener("keydown", (e) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      if (l.buttons.includes(CANCEL)) answer(CANCEL);
    });
    const first = buttons.querySelector(`[data-button="${l.default}"]`) || buttons.firstElementChild;
    return { root, focus: () => first.focus() };
  }

  function formatSize(n) {
    if (n < 1024) return `${n} bytes`;
    if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
    return `${(n / (1024 * 1024)).toFixed(1)} MB`;
  }

  function fileLayer(l) {
    const title = l.save ? "Save As" : "Open";
    const root = layerShell(l, "dialog", title);
    const ids = (n) => `l-${l.id}-${n}`;
    const location = el("input", { type: "text", id: ids("where"), spellcheck: "false", autocomplete: "off" });
    const up = el("button", { type: "button", text: "Up" });
    const list = el("select", { class: "file-list", size: "14", "aria-label": "Folders and files" });
    list.multiple = !!l.multiple;
    const note = el("p", { class: "file-note", role: "status" });
    const name = el("input", { type: "text", id: ids("name"), spellcheck: "false", autocomplete: "off", value: l.name || "" });
    const type = el("select", { id: ids("type") });
    l.filters.forEach((f, i) => type.append(el("option", { value: String(i), text: `${f.description} (${f.pattern})` })));
    const hidden = el("input", { type: "checkbox", id: ids("hidden") });
    const error = el("p", { class: "file-error", role: "alert" });
    const confirmText = el("p", { id: ids("confirm") });
    const confirmBox = el("div", {
      class: "confirm", role: "alertdialog", "aria-modal": "true", hidden: true,
      "aria-labelledby": `l-${l.id}-title`, "aria-describedby": ids("confirm"),
    }, confirmText);
    const state = { folder: l.folder, entries: [], busy: false };

    const body = el("div", { class: "layer-body" },
      el("div", { class: "file-row" }, el("label", { for: ids("where"), text: l.save ? "Save in" : "Look in" }), location, up),
      list, note,
      el("div", { class: "file-row" }, el("label", { for: ids("name"), text: "File name" }), name),
      el("div", { class: "file-row" }, el("label", { for: ids("type"), text: l.save ? "Save as type" : "Files of type" }), type,
        el("label", { for: ids("hidden") }, hidden, " Hidden files")),
      error, confirmBox);
    const ok = el("button", { type: "button", class: "default", text: l.save ? "Save" : "Open" });
    const cancel = el("button", { type: "button", text: "Cancel" });
    root.append(body, el("div", { class: "buttons" }, ok, cancel));

    // Only the newest listing asked for is shown: an earlier one that
    // answers late must not take the list back to where the user was.
    let loads = 0;
    async function load(folder) {
      const query = new URLSearchParams({ path: folder, hidden: hidden.checked ? "1" : "0" });
      if (l.filters.length) query.set("filter", type.value);
      const ticket = ++loads;
      // What the user types in the folder box meanwhile is theirs to keep.
      const typed = location.value;
      const showFolder = (path) => {
        if (location.value === typed) location.value = path;
      };
      try {
        const r = await fetch(`/files?${query}`, { headers: authorised(), credentials: "omit", cache: "no-store" });
        const listing = await r.json();
        if (ticket !== loads) return;
        if (!r.ok) {
          setText(error, listing.error || "That folder cannot be shown.");
          showFolder(state.folder);
          return;
        }
        setText(error, "");
        state.folder = listing.path;
        state.parent = listing.parent;
        state.entries = listing.entries;
        showFolder(listing.path);
        up.disabled = !listing.parent;
        list.replaceChildren(...listing.entries.map((e) =>
          el("option", { text: e.folder ? `${e.name}/` : `${e.name}   (${formatSize(e.size)})` })));
        const notes = [];
        if (listing.truncated) notes.push(`Only the first ${listing.entries.length} entries are shown.`);
        if (listing.unnamed) notes.push(`${listing.unnamed} names that are not UTF-8 are left out.`);
        setText(note, notes.join(" "));
      } catch (e) {
        if (ticket === loads) setText(error, "The console cannot be reached.");
      }
    }

    const join = (folder, entry) => (folder === "/" ? `/${entry}` : `${folder}/${entry}`);

    function chosen() {
      const i = list.selectedIndex;
      return i >= 0 ? state.entries[i] : null;
    }

    // Several names in the name box are each in double quotes, as the
    // desktop's chooser writes them; one name may stand bare.
    function typedNames(text) {
      if (!l.multiple || !text.startsWith('"')) return [text];
      const names = [...text.matchAll(/"([^"]*)"/g)].map((m) => m[1].trim()).filter((n) => n);
      return names.length ? names : [text];
    }

    function activate() {
      const e = chosen();
      if (!e) return;
      if (e.folder) load(join(state.folder, e.name));
      else {
        name.value = e.name;
        submit(false);
      }
    }

    async function submit(confirmed) {
      const [typed, ...more] = typedNames(name.value.trim());
      if (!typed || state.busy) return;
      const path = typed.startsWith("/") ? typed : join(state.folder, typed);
      const entry = state.entries.find((e) => e.folder && join(state.folder, e.name) === path);
      if (entry || typed === "..") {
        name.value = "";
        load(typed === ".." ? state.parent || "/" : path);
        return;
      }
      state.busy = true;
      const answer = { type: "answer-file", layer: l.id, path, confirmed };
      if (more.length) answer.also = more;
      const r = await send(answer);
      state.busy = false;
      if (r.status === 200) return;
      if (r.confirm) {
        setText(confirmText, r.error);
        confirmBox.hidden = false;
        confirmBox.querySelector("button").focus();
        return;
      }
      if (/ is a folder$/.test(r.error || "")) {
        name.value = "";
        load(path);
        return;
      }
      setText(error, r.error || "That file cannot be chosen.");
    }

    confirmBox.append(el("div", { class: "buttons" },
      el("button", { type: "button", text: "Yes", onclick: () => { confirmBox.hidden = true; submit(true); } }),
      el("button", { type: "button", text: "No", onclick: () => { confirmBox.hidden = true; name.focus(); } })));
    list.addEventListener("change", () => {
      const files = [...list.selectedOptions].map((o) => state.entries[o.index]).filter((e) => e && !e.folder);
      if (files.length === 1) name.value = files[0].name;
      else if (files.length > 1) name.value = files.map((e) => `"${e.name}"`).join(" ");
    });
    list.addEventListener("dblclick", activate);
    list.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        activate();
      } else if (e.key === "Backspace" && state.parent) {
        e.preventDefault();
        load(state.parent);
      }
    });
    location.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        load(location.value.trim());
      }
    });
    name.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        submit(false);
      }
    });
    up.addEventListener("click", () => state.parent && load(state.parent));
    type.addEventListener("change", () => load(state.folder));
    hidden.addEventListener("change", () => load(state.folder));
    ok.addEventListener("click", () => submit(false));
    cancel.addEventListener("click", () => send({ type: "answer-file", layer: l.id, cancel: true }));
    root.addEventListener("keydown", (e) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      // The Yes/No question over the chooser has no Cancel: it waits.
      if (confirmBox.hidden) send({ type: "answer-file", layer: l.id, cancel: true });
    });
    load(l.folder);
    return { root, focus: () => name.focus() };
  }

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

  function colourLayer(l) {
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

  // ---------------------------------------------------------------- several operators

  const pageLabel = (n) => `browser ${n}`;

  function takePage(p) {
    if (!p || typeof p.key !== "string" || !/^[0-9a-f]{32}$/.test(p.key)) return;
    pageKey = p.key;
    pageNumber = Number(p.page) || 0;
    let me = $("operator");
    if (!me) {
      me = el("span", { id: "operator", class: "operator" });
      $("connection").after(me);
    }
    if (snap) render();
    else setText(me, `You are ${pageLabel(pageNumber)}`);
  }

  // A prompt or modal dialog another browser opened is that operator's to
  // answer: here it is shown read-only, saying so, until the server frees it
  // (the opener gone for a while).
  function holdModal(s) {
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
  let asking = null;

  function propertyFrame(handle) {
    const v = views.get(handle);
    if (!v || v.child || v.modal) return null;
    return v.controls.some((cv) => cv.kind === "Tab") ? v : null;
  }

  function askFirst(handle, what, go) {
    const frame = propertyFrame(handle);
    const closing = frame && (what === "close" || what === 1 || what === 2);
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

  // ---------------------------------------------------------------- drawing a snapshot

  function render() {
    const s = snap;
    const rescaled = fitScale(s);
    const live = new Map();
    for (const w of s.windows) if (!w.ended) live.set(w.handle, w);
    const modalWindows = new Set(s.modal.filter((m) => m.window).map((m) => m.window));

    for (const [h, v] of views) {
      if (!live.has(h)) {
        v.root.remove();
        views.delete(h);
      }
    }
    // Windows come oldest first, so an owner is drawn before its pages.
    for (const w of live.values()) {
      let v = views.get(w.handle);
      if (!v) {
        v = createWindow(w);
        views.set(w.handle, v);
      }
      const parent = parentFor(w, modalWindows);
      if (v.root.parentElement !== parent) parent.append(v.root);
      updateWindow(v, w);
    }

    const layers = new Map(s.layers.map((l) => [l.id, l]));
    for (const [id, lv] of layerViews) {
      if (!layers.has(id)) {
        lv.root.remove();
        layerViews.delete(id);
      }
    }
    for (const l of s.layers) {
      if (layerViews.has(l.id)) continue;
      const lv = createLayer(l);
      layerViews.set(l.id, lv);
      backdrop(`l${l.id}`).append(lv.root);
      lv.fresh = true;
    }
    stackModal(s);
    holdModal(s);
    applyFocus(s);
    closedFrame(s, live);
    monitor(s.monitor);
    showExtras(s);
    fitTexts();
    if (rescaled) for (const img of document.querySelectorAll(".frame img, .icon img")) sizeImage(img);
  }

  // Until the user picks a zoom, the windows take the largest one the
  // screen has room for: half its width, all of the desk's height.
  const ZOOMS = [1, 1.25, 1.5, 2];
  let autoScale = true;

  function fitScale(s) {
    if (!autoScale) return false;
    const tops = s.windows.filter((w) => !w.child && !w.ended && !w.modal);
    if (!tops.length) return false;
    const cx = Math.max(...tops.map((w) => w.cx * DU_X));
    const cy = Math.max(...tops.map((w) => w.cy * DU_Y)) + 30;  // and its title bar
    const room = $("desk");
    const wide = window.innerWidth / 2, high = room.clientHeight - 48;
    const best = ZOOMS.reduce((b, z) => (cx * z <= wide && cy * z <= high ? z : b), 1);
    if (best === scale) return false;
    scale = best;
    $("zoom").value = String(best);
    return true;
  }

  // Templates were laid out for a narrower font than ours: a button caption
  // that would be cut is set smaller, down to seven tenths, rather than lost.
  // (One-line labels simply run on past their box.)
  function fitTexts() {
    for (const t of document.querySelectorAll("#windows button.ctl > span")) {
      t.style.fontSize = "";
      const room = t.parentElement.clientWidth - 6;
      const need = t.scrollWidth;
      if (room > 0 && need > room) t.style.fontSize = `${Math.max(0.7, room / need) * 100}%`;
    }
  }

  // Only the last modal thing takes input; everything under it is inert.
  function stackModal(s) {
    const keys = s.modal.map((m) => (m.window ? `w${m.window}` : `l${m.layer}`));
    for (const [key, b] of wrappers) {
      if (!keys.includes(key)) {
        b.remove();
        wrappers.delete(key);
      }
    }
    keys.forEach((key, i) => {
      const b = wrappers.get(key);
      if (!b) return;
      b.style.zIndex = String(i + 1);
      b.inert = i !== keys.length - 1;
    });
    const blocked = keys.length > 0;
    desk.windows.inert = blocked;
    desk.monitor.inert = blocked;

    const top = s.modal[s.modal.length - 1];
    if (top && top.layer) {
      const lv = layerViews.get(top.layer);
      if (lv && lv.fresh) {
        lv.fresh = false;
        lv.focus();
      }
    }
  }

  function findControl(handle, id) {
    const v = views.get(handle);
    return v ? v.controls.find((cv) => cv.id === id) : null;
  }

  // Follows the window system's focus when it moves in answer to what this
  // page did (a page giving the focus to its list after a command) or when a
  // modal dialog comes or goes; another page moving its own focus does not
  // take this one's away.
  function applyFocus(s) {
    const top = s.modal[s.modal.length - 1];
    const newTop = top ? (top.window ? `w${top.window}` : `l${top.layer}`) : "";
    const w = s.windows.find((x) => x.focus && !x.ended);
    const key = `${newTop}|${w ? `${w.handle}:${w.focus}` : ""}`;
    const topChanged = newTop !== topKey;
    topKey = newTop;
    if (!topChanged && focusEcho(s)) return;
    if (key === lastFocus) return;
    lastFocus = key;
    const loading = !focusShown;
    focusShown = true;
    if (!loading && !topChanged && performance.now() - lastOwnAction > 3000) return;
    if (top && top.layer) {  // a layer takes the focus when it opens, and again when one above it closes
      const lv = layerViews.get(top.layer);
      if (topChanged && lv && !lv.root.contains(document.activeElement)) lv.focus();
      return;
    }
    if (!w || w.blocked) {
      if (top && top.window) focusFirst(top.window);
      return;
    }
    const cv = findControl(w.handle, w.focus);
    const target = cv && (cv.focusEl || (cv.kind === "Tab" ? cv.strip.querySelector('[tabindex="0"]') : null));
    if (target && document.activeElement !== target && !target.closest("[inert]")) {
      applyingFocus = true;
      target.focus({ preventScroll: true });
      applyingFocus = false;
    }
  }

  function focusFirst(handle) {
    const v = views.get(handle);
    if (!v || v.root.contains(document.activeElement)) return;
    // As a dialog's default focus: its first control that takes input.
    const first = v.client.querySelector(
      "input:not(:disabled), select:not(:disabled), button:not(:disabled), [role='button'][tabindex='0']");
    if (first) first.focus({ preventScroll: true });
  }

  function closedFrame(s, live) {
    const open = [...live.values()].some((w) => !w.child);
    if (open) {
      if (closedPanel) {
        closedPanel.remove();
        closedPanel = null;
      }
      return;
    }
    if (!closedPanel) {
      closedPanel = el("div", { class: "closed-frame", role: "region", "aria-label": "Properties" });
      closedPanel.append(el("p", { text: "The properties are closed." }));
      closedPanel.reopen = el("button", { type: "button", text: "Open properties", onclick: () => send({ type: "reopen" }) });
      closedPanel.append(closedPanel.reopen);
      desk.windows.append(closedPanel);
    }
    closedPanel.reopen.hidden = !s.reopen;
  }

  // ---------------------------------------------------------------- the show's own state

  let connected = false;
  let everConnected = false;
  // The server says something at least every two seconds; a stream silent
  // for longer than this has a program that hangs, or a network that lost it.
  const SILENT_MS = 6000;
  let lastHeard = 0;
  setInterval(() => {
    if (connected && source && performance.now() - lastHeard > SILENT_MS) source.abort();
  }, 1000);
  let noticeSeen = -1;  // the newest notice heard of; -1 before the first snapshot

  // Over, or out of reach: a banner says which, the header says
  // "Disconnected", and nothing takes input until the stream is back.
  function showState() {
    const ended = snap && snap.ended ? snap.ended : "";
    const lost = !connected && everConnected;
    const down = Boolean(ended) || lost;
    const c = $("connection");
    if (connected || everConnected) setText(c, down ? "Disconnected" : "Connected");
    c.classList.toggle("offline", down || !connected);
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

  function showExtras(s) {
    showNotices(s);
    previewLabel(s);
    showState();
  }

  // ---------------------------------------------------------------- the program monitor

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

  function frameState() {
    const age = frameUrl && frameTakenAt >= 0 ? performance.now() - frameTakenAt : -1;
    const frozen = Boolean(frameUrl) && (frameFailed || !connected || Boolean(snap && snap.ended) || age > FROZEN_AFTER_MS);
    desk.monitor.classList.toggle("frozen", frozen);
    $("monitor-frozen").hidden = !frozen;
    setText($("monitor-age"), age >= 0 ? `Frame taken ${(age / 1000).toFixed(1)} s ago` : "");
  }
  setInterval(() => { if (monitorOn) frameState(); }, 250);

  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && monitorOn && !monitorTimer) nextFrame();
  });

  function monitor(on) {
    desk.monitor.hidden = !on;
    if (on === monitorOn) return;
    monitorOn = on;
    if (on) nextFrame();
    else if (monitorTimer) {
      clearTimeout(monitorTimer);
      monitorTimer = 0;
    }
  }

  // ---------------------------------------------------------------- keyboard

  const KEYS = { Tab: 9, Enter: 13, Escape: 27, ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40 };
  // Clipboard keys stay the browser's in a text box.
  const EDITING = new Set([67, 86, 88, 89, 90]);

  function virtualKey(e) {
    if (KEYS[e.key] !== undefined) return KEYS[e.key];
    if (!(e.ctrlKey || e.altKey)) return 0;
    const m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(e.code || "");
    if (!m) return 0;
    return (m[1] || m[2]).charCodeAt(0);
  }

  // The controls that Tab stops at, as the window system counts them.
  const TAKES_FOCUS = new Set(["Button", "DefaultButton", "CheckBox", "RadioButton", "Edit", "ListBox", "ComboBox", "Slider"]);

  function stops(v) {
    return v.controls.filter((cv) => TAKES_FOCUS.has(cv.kind) && cv.focusEl && !cv.focusEl.disabled)
      .map((cv) => cv.focusEl);
  }

  // A property frame (a window with tabs) and the page shown in it, for
  // the element that has the key; null when there is none or a dialog is
  // in front.
  function frameFor(target) {
    if (topKey) return null;
    let root = target.closest("#windows section.window[data-window]");
    if (!root && target === document.body) root = desk.windows.querySelector("section.window[data-window]");
    const frame = root && views.get(Number(root.dataset.window));
    const tab = frame && frame.controls.find((cv) => cv.kind === "Tab");
    if (!tab) return null;
    const page = [...views.values()].find((pv) => pv.child && pv.owner === frame.handle && tab.panel.contains(pv.root));
    return { frame, tab, page };
  }

  // The frame's own stops, round which Tab goes: the tab strip, the page,
  // then the frame's buttons.
  function frameCycle(f) {
    const strip = f.tab.strip.querySelector('[tabindex="0"]');
    const own = stops(f.frame).filter((b) => !f.tab.el.contains(b));
    return [...(strip && !strip.disabled ? [strip] : []), ...(f.page ? stops(f.page) : []), ...own];
  }

  // Ctrl+Tab, Ctrl+PageDown and back turn the pages, as in a property
  // sheet; the focus goes to the tab, which stays where the page goes.
  function turnPage(f, step) {
    const tabs = [...f.tab.strip.children];
    if (!tabs.length || tabs[0].disabled) return;
    const at = Math.max(0, tabs.findIndex((t) => t.getAttribute("aria-selected") === "true"));
    const to = (at + step + tabs.length) % tabs.length;
    tabs[to].focus();
    send({ type: "select", window: f.frame.handle, id: f.tab.id, index: to });
  }

  // Tab inside a page follows the page's own rule (the server's); only at
  // the page's edges, and from the tab strip and the frame's buttons, does
  // it go round the frame, so no control keeps the focus for good.
  function frameTab(e, f) {
    const cycle = frameCycle(f);
    const at = cycle.indexOf(e.target);
    if (at < 0) return false;
    const inPage = f.page ? stops(f.page) : [];
    const p = inPage.indexOf(e.target);
    const back = e.shiftKey;
    if (p >= 0 && !(back ? p === 0 : p === inPage.length - 1)) return false;
    e.preventDefault();
    cycle[(at + (back ? -1 : 1) + cycle.length) % cycle.length].focus();
    return true;
  }

  document.addEventListener("keydown", (e) => {
    if (e.metaKey || e.isComposing || e.target.closest(".layer")) return;
    // Escape never closes the frame (nor a dialog of the program's): a key
    // pressed to leave some browser state must not throw the work away.
    if (e.key === "Escape") {
      if (windowKey(e.target)) e.preventDefault();
      return;
    }
    const f = (e.key === "Tab" || e.key === "PageDown" || e.key === "PageUp") && !e.altKey ? frameFor(e.target) : null;
    if (f && e.ctrlKey) {
      e.preventDefault();
      turnPage(f, e.key === "PageUp" || (e.key === "Tab" && e.shiftKey) ? -1 : 1);
      return;
    }
    if (f && e.key === "Tab" && frameTab(e, f)) return;
    const where = windowKey(e.target);
    if (!where) return;
    const key = virtualKey(e);
    if (!key) return;
    const modifiers = (e.shiftKey ? MOD.shift : 0) | (e.ctrlKey ? MOD.control : 0) | (e.altKey ? MOD.alt : 0);
    const t = e.target;
    const activates = t.tagName === "BUTTON" || (t.tagName === "INPUT" && (t.type === "checkbox" || t.type === "radio")) ||
      t.getAttribute("role") === "button";
    if (key === 13 && activates && !modifiers) return;  // the control clicks itself
    // Tab is the dialog's: the window system moves the focus, as the page
    // says (the Main page always forward), and the browser follows.
    if (key === 27 || key === 13 || (key === 9 && !e.ctrlKey && !e.altKey)) e.preventDefault();
    if (key >= 48 && !(t.tagName === "INPUT" && t.type === "text" && e.ctrlKey && !e.altKey && EDITING.has(key))) {
      e.preventDefault();
    }
    send({ type: "key", window: where.handle, id: where.id, key, modifiers });
  });

  // The window system follows the user's focus.
  document.addEventListener("focusin", (e) => {
    if (applyingFocus) return;
    const where = windowKey(e.target);
    if (!where || !where.id) return;
    const cv = findControl(where.handle, where.id);
    if (!cv || cv.kind === "GroupBox" || (cv.kind === "Static" && !(cv.style & STYLE.notify))) return;
    const key = `${topKey}|${where.handle}:${where.id}`;
    if (key === lastFocus) return;
    lastFocus = key;
    send({ type: "focus", window: where.handle, id: where.id }, "focus");
  });

  // ---------------------------------------------------------------- start

  const zoom = $("zoom");
  const saved = Number(localStorage.getItem("vt-console-zoom"));
  if (ZOOMS.includes(saved)) {
    scale = saved;
    autoScale = false;
  }
  zoom.value = String(scale);
  window.addEventListener("resize", () => { if (autoScale && snap) render(); });
  zoom.addEventListener("change", () => {
    autoScale = false;
    scale = Number(zoom.value) || 1;
    localStorage.setItem("vt-console-zoom", String(scale));
    if (snap) render();
    for (const img of document.querySelectorAll(".frame img, .icon img")) sizeImage(img);
  });

  loadState().catch(() => {}).finally(connect);
})();
