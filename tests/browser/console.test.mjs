// The operator console in a real browser: tavrin run --console on the test
// pattern, Debian's Chromium driven by Playwright. Screenshots of each page go
// to $VT_SCREENSHOTS.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import http from "node:http";
import { launchChromium, registeredFolder, screenshots, site, startConsole, stopConsole } from "./helpers.mjs";

// A raw request, so that Host and Origin can be whatever an attacker sends.
function request(base, method, path, headers = {}, body = null) {
  const u = new URL(base);
  if (body !== null) headers = { ...headers, "Content-Length": Buffer.byteLength(body) };
  return new Promise((resolve, reject) => {
    const req = http.request({ host: u.hostname, port: u.port, method, path, headers }, (res) => {
      let data = "";
      res.on("data", (d) => (data += d));
      res.on("end", () => resolve({ status: res.statusCode, body: data, headers: res.headers }));
    });
    req.on("error", reject);
    if (body !== null) req.write(body);
    req.end();
  });
}

test("the console shows the overlay's frame, the About page works, and strangers are refused", async (t) => {
  const { dir, env } = registeredFolder();
  const { child, url, stderr, exit } = await startConsole(env, ["--frames", "18000", "--output", "-"]);
  const origin = new URL(url).origin;
  const token = new URL(url).hash.replace("#token=", "");
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 760 } });
    // The maker's site is never reached: its pages are answered here.
    const visited = [];
    await context.route(`${site}/**`, (route) => {
      visited.push(route.request().url());
      route.fulfill({ status: 200, contentType: "text/html", body: "<title>feedback</title><p>thank you</p>" });
    });
    const page = await context.newPage();
    await page.goto(url);

    await t.test("the address's token stays in the tab, leaves the address bar and is no cookie", async () => {
      await page.getByRole("tab", { name: "Main" }).waitFor();
      assert.equal(new URL(page.url()).search, "");
      assert.equal(new URL(page.url()).hash, "");
      assert.equal((await context.cookies(origin)).length, 0);
      assert.equal(await page.evaluate(() => sessionStorage.getItem("vt-console-token")), token);
      // A reload keeps the tab's token.
      await page.reload();
      await page.getByRole("tab", { name: "Main" }).waitFor();
    });

    await t.test("another service on this host receives nothing the console would take", async () => {
      const seen = [];
      const other = http.createServer((req, res) => {
        seen.push(JSON.stringify(req.headers) + req.url);
        res.writeHead(200, { "Content-Type": "text/html" });
        res.end("<p>another service</p>");
      });
      await new Promise((r) => other.listen(0, "127.0.0.1", r));
      try {
        const elsewhere = await context.newPage();
        const port = other.address().port;
        for (const path of ["/", "/state", "/api/v1/status"]) await elsewhere.goto(`http://127.0.0.1:${port}${path}`);
        await elsewhere.close();
      } finally {
        other.close();
      }
      assert.ok(seen.length >= 3);
      for (const request of seen) {
        assert.ok(!request.includes(token), `another port received the token: ${request}`);
        assert.ok(!/cookie/i.test(request), `another port received a cookie: ${request}`);
      }
    });

    await t.test("three page tabs, each page shown in turn", async () => {
      assert.deepEqual(await page.getByRole("tab").allTextContents(), ["Main", "Preferences", "About/Help"]);
      for (const [name, file, control] of [
        ["Main", "console-main.png", "Fade In"],
        ["Preferences", "console-preferences.png", "Auto Center"],
        ["About/Help", "console-about.png", "Launch Help File"],
      ]) {
        await page.getByRole("tab", { name }).click();
        await page.getByRole("tab", { name, selected: true }).waitFor();
        await page.getByText(control, { exact: true }).first().waitFor();
        await page.screenshot({ path: join(screenshots, file) });
      }
    });

    await t.test("the About page's labels", async () => {
      const frame = page.locator("[data-window]").first();
      const text = await frame.textContent();
      for (const label of ["Vordic Tavrin", "Version 1.0.091", site, "Please provide feedback on Tavrin  ----->"]) {
        assert.ok(text.includes(label), `no "${label}" in the page`);
      }
      await page.getByRole("button", { name: `Launch ${site}` }).waitFor();
    });

    const apply = page.getByRole("button", { name: "Apply" });
    await t.test("Launch Help File opens the help at its contents, and Apply becomes enabled", async () => {
      assert.equal(await apply.isEnabled(), false);
      const opened = context.waitForEvent("page");
      await page.getByRole("button", { name: "Launch Help File" }).click();
      const help = await opened;
      await help.waitForLoadState();
      const u = new URL(help.url());
      assert.equal(u.pathname, "/help/QXhelp.html");
      assert.equal(u.hash, "#contents");
      await help.locator("#contents").waitFor();
      await help.close();
      await page.waitForFunction(() => {
        const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "Apply");
        return b && !b.disabled;
      });
    });

    await t.test("Launch URL opens the feedback address in a new tab", async () => {
      const opened = context.waitForEvent("page");
      await page.getByRole("button", { name: "Launch URL" }).click();
      const feedback = await opened;
      await feedback.waitForLoadState();
      assert.equal(feedback.url(), `${site}/qx/feedback.aspx?version=1.0.091`);
      assert.ok(visited.includes(`${site}/qx/feedback.aspx?version=1.0.091`));
      await feedback.close();
    });

    await t.test("Apply succeeds and is offered no more", async () => {
      await apply.click();
      await page.waitForFunction(() => {
        const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "Apply");
        return b && b.disabled;
      });
      await page.getByRole("tab", { name: "About/Help", selected: true }).waitFor();
    });

    await t.test("requests without the token, from another site or malformed change nothing", async () => {
      const jar = token;  // the page's header
      const host = new URL(url).host;
      const state = async () => {
        const r = await request(url, "GET", "/state", { Host: host, "X-Console-Token": jar });
        assert.equal(r.status, 200);
        return JSON.parse(r.body);
      };
      const before = await state();
      const tab = before.windows.flatMap((w) => w.controls.filter((c) => c.kind === "Tab").map((c) => [w.handle, c]))[0];
      assert.ok(tab, "the frame has its tabs");
      const click = JSON.stringify({ type: "select", window: tab[0], id: tab[1].id, index: 0 });
      const json = { Host: host, "Content-Type": "application/json" };
      const cases = [
        ["no token", "GET", "/state", { Host: host }, null, 403],
        ["no token, an action", "POST", "/action", json, click, 403],
        ["a wrong token", "GET", "/state", { Host: host, "X-Console-Token": "00112233445566778899aabbccddeeff" }, null, 403],
        ["the token as a cookie", "GET", "/state", { Host: host, Cookie: `vt_console=${token}` }, null, 403],
        ["the token in the address", "GET", `/state?token=${token}`, { Host: host }, null, 403],
        ["another site's page", "POST", "/action", { ...json, "X-Console-Token": jar, Origin: "http://evil.example" }, click, 403],
        ["a rebound name", "POST", "/action", { ...json, "X-Console-Token": jar, Host: `evil.example:${new URL(url).port}` }, click, 403],
        ["a malformed body", "POST", "/action", { ...json, "X-Console-Token": jar, Origin: origin }, '{"type": "select", "window":', 400],
        ["a message of no kind", "POST", "/action", { ...json, "X-Console-Token": jar, Origin: origin }, '{"type": "explode"}', 400],
        ["a wrong type", "POST", "/action", { ...json, "X-Console-Token": jar, Origin: origin },
          JSON.stringify({ type: "select", window: tab[0], id: tab[1].id, index: "first" }), 400],
      ];
      for (const [what, method, path, headers, body, status] of cases) {
        const r = await request(url, method, path, headers, body);
        assert.equal(r.status, status, `${what}: ${r.status} ${r.body}`);
      }
      // The windows and the prompts are as they were. (The generation may
      // move on meanwhile: the show itself tells the pages of its pace and
      // of the other browsers.)
      const after = await state();
      assert.deepEqual(after.windows, before.windows, "a refused request changed the windows");
      assert.deepEqual([after.modal, after.layers], [before.modal, before.layers], "a refused request opened something");
    });

    await t.test("the program monitor shows the output", async () => {
      const img = page.locator("#monitor-frame");
      await img.waitFor();
      await page.waitForFunction(() => {
        const i = document.getElementById("monitor-frame");
        return i && i.complete && i.naturalWidth > 0;
      });
    });
  } finally {
    await stopConsole({ browser, child, exit, dir, stderr }, assert);
  }
});
