// The file chooser layer: a folder listing read from the server, a name box
// (several quoted names where the program allows), the type filter, hidden
// files, and the "replace it?" question the server may ask before a save.
import { authorised } from "./shared.js";
import { el, setText } from "./dom.js";
import { send } from "./send.js";
import { layerShell } from "./layers.js";

function formatSize(n) {
  if (n < 1024) return `${n} bytes`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function fileLayer(l) {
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
