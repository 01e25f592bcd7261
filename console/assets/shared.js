// What the page's modules share: who this page is to the server, the latest
// snapshot and the zoom it is drawn at, the views drawn from it, and the desk
// they are drawn on. Everything else stays inside the module that uses it.

// The token comes in the address after '#', which the browser sends to no
// server, and is kept for this tab alone; every request carries it in a
// header. No cookie: a browser would hand one to every service on this host.
const TOKEN_KEY = "vt-console-token";
export const token = (() => {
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

export const state = {
  // Who this page is to the server: a key from its event stream, sent back
  // with every request.
  pageKey: "",
  // Images, the monitor and help pages load without headers: their addresses
  // carry a key that only shows them.
  mediaKey: "",
  scale: 1,              // the zoom
  snap: null,            // the newest snapshot the server pushed
  connected: false,      // the push channel is open
  everConnected: false,  // it has been, at least once
};

export const views = new Map();       // window handle -> view
export const layerViews = new Map();  // layer id -> view

export const desk = {
  windows: document.getElementById("windows"),
  modal: document.getElementById("modal-root"),
  monitor: document.getElementById("monitor"),
  frame: document.getElementById("monitor-frame"),
};

// Set by the entry module: drawing the snapshot needs nearly every module,
// and those that ask for a redraw are among them.
export const hooks = { render: () => {} };

export const authorised = (headers) =>
  Object.assign({ "X-Console-Token": token }, state.pageKey ? { "X-Console-Page": state.pageKey } : {}, headers || {});

export const media = (url) => url && `${url}${url.includes("?") ? "&" : "?"}k=${encodeURIComponent(state.mediaKey)}`;
