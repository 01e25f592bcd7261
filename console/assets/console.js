// The console page: draws every window the program has, from its template and
// the state the server holds, and sends back what the user does as the
// messages a control sends. The server is the only keeper of state: a page
// shows the latest snapshot it was pushed, so a closed tab loses nothing and
// two pages show the same thing.
//
// This entry module only wires the others together and starts the page.
import { hooks } from "./shared.js";
import { render, setUpZoom } from "./render.js";
import { listenForKeys } from "./keyboard.js";
import { startMonitor } from "./monitor.js";
import { takePage } from "./operators.js";
import { startPush } from "./push.js";

hooks.render = render;
startMonitor();
listenForKeys();
setUpZoom();
startPush(takePage);
