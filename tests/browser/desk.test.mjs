// The operator desk in Chromium on a real show: tavrin run --console reads a
// Y4M stream the test writes and writes one the test reads back, so every
// take made on the desk, by key or by click, is checked on the frames that
// come out. A second desk takes over the driving, and a viewer's desk can
// only watch.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  accessibilityFaults, changedBox, feedY4m, launchChromium, readY4m, registeredFolder, screenshots, startConsole,
  stopConsole, until, writeSolidPng,
} from "./helpers.mjs";

const W = 320, H = 180, RATE = 30, BACKGROUND = 60;
// The desk places a title a twentieth of the picture from its corner.
const MARGIN = [16, 9];
// BT.601 limited range: each title's chroma where it is fully on; a fade's
// blend with the grey background falls outside these.
const near = (a, b) => Math.abs(a - b) <= 8;
const TITLES = [
  { file: "a-red.png", width: 64, height: 32, rgb: [255, 0, 0], is: (u, v) => near(u, 90) && near(v, 240) },
  { file: "b-blue.png", width: 48, height: 32, rgb: [0, 0, 255], is: (u, v) => near(u, 240) && near(v, 110) },
  { file: "c-green.png", width: 40, height: 24, rgb: [0, 160, 0], is: (u, v) => near(u, 81) && near(v, 69) },
  { file: "d-lower.svg", width: 120, height: 40, is: (u, v) => near(u, 16) && near(v, 146) },
];
// The template: a yellow band whose text, the field "name", sits at its left,
// clear of the band's centre.
const TEMPLATE = `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40" viewBox="0 0 120 40">
  <rect x="0" y="0" width="120" height="40" fill="#ffff00"/>
  <text id="name" x="3" y="36" font-family="DejaVu Sans" font-size="9" fill="#000000">A</text>
</svg>
`;
// Where each goes, by the settings the test gives them on the desk.
const PLACES = [
  { position: "bottom-left", box: { x: MARGIN[0], y: H - MARGIN[1] - 32, width: 64, height: 32 } },
  { position: "top-right", box: { x: W - MARGIN[0] - 48, y: MARGIN[1], width: 48, height: 32 } },
  { position: "centre", box: { x: (W - 40) / 2, y: (H - 24) / 2, width: 40, height: 24 } },
  { position: "bottom-right", box: { x: W - MARGIN[0] - 120, y: H - MARGIN[1] - 40, width: 120, height: 40 } },
];

// What a frame shows: the box that is not background, the title whose
// colour is at its centre (or "mixed" in a blend), and how wide the dark
// text in it runs.
function look(f) {
  const box = changedBox(f, BACKGROUND);
  if (!box) return { state: "none" };
  const cx = box.x + ((box.width - 1) >> 1), cy = box.y + ((box.height - 1) >> 1);
  const c = (cy >> 1) * (f.width >> 1) + (cx >> 1);
  const which = TITLES.findIndex((t) => t.is(f.u[c], f.v[c]));
  let x0 = Infinity, x1 = -1;
  for (let y = box.y; y < box.y + box.height; y++) {
    for (let x = box.x; x < box.x + box.width; x++) {
      if (f.y[y * f.width + x] < 40) {
        x0 = Math.min(x0, x);
        x1 = Math.max(x1, x);
      }
    }
  }
  return { state: which >= 0 ? `title ${which}` : "mixed", box, text: x1 < 0 ? 0 : x1 - x0 + 1 };
}

const sameBox = (a, b) => Boolean(a) && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

test("a show run from the desk: rundown built and edited, titles taken by key and click, auto-off, a second desk and a viewer", async (t) => {
  const { dir, env } = registeredFolder({ ownInstall: true });
  TITLES.slice(0, 3).forEach((ti) => writeSolidPng(join(dir, ti.file), ti.width, ti.height, ti.rgb));
  writeFileSync(join(dir, TITLES[3].file), TEMPLATE);
  const viewerToken = "0123456789abcdef0123456789abcdef";
  const viewerFile = join(dir, "viewer.token");
  writeFileSync(viewerFile, `${viewerToken}\n`);
  chmodSync(viewerFile, 0o600);

  const frames = [];
  let feed = null;
  const run = await startConsole(
    env, ["--input", "-", "--output", "-", "--format", "yuv4mpegpipe", "--viewer-token-file", viewerFile],
    ["pipe", "pipe", "pipe"], (c) => {
      feed = feedY4m(c.stdin, W, H, RATE, BACKGROUND);
      readY4m(c.stdout, (i, f) => { frames[i] = look(f); });
    });
  const deskUrl = (await until("the desk's address", () => /desk at (http:\/\/\S+)/.exec(run.stderr())))[1];
  const base = deskUrl.slice(0, deskUrl.indexOf("/desk"));
  const apiToken = new URL(deskUrl).hash.replace("#token=", "");
  const call = async (method, path, body, tokenUsed = apiToken) => {
    const r = await fetch(`${base}/api/v1/${path}`, {
      method, headers: { Authorization: `Bearer ${tokenUsed}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, body: await r.json().catch(() => null) };
  };
  const status = async () => (await call("GET", "status")).body;
  const last = () => frames[frames.length - 1] || { state: "none" };
  const outputShows = (what, test) => until(() => `the output shows ${what}; it shows ${JSON.stringify(last())}`,
    () => (frames.length && test(last()) ? last() : null), 20000);

  const browser = await launchChromium();
  run.browser = browser;
  run.dir = dir;
  const cspFaults = [];
  const open = async (url, viewport, options = {}) => {
    const context = await browser.newContext({ viewport, ...options });
    const page = await context.newPage();
    page.on("console", (m) => { if (/Content Security Policy/i.test(m.text())) cspFaults.push(m.text()); });
    await page.goto(url);
    return page;
  };
  let shot = 0;
  const screenshot = (page, name) => page.screenshot({ path: join(screenshots, `desk-${String(++shot).padStart(2, "0")}-${name}.png`) });
  const row = (page, n) => page.locator("#rundown > li").nth(n);
  const thumbnails = (page) => until("every thumbnail", () => page.evaluate(() =>
    [...document.querySelectorAll("#rundown img")].every((img) => !img.hidden && img.complete && img.naturalWidth > 0)));
  const driverSays = (page, text) => until(`the desk to say "${text}"`, async () => (await page.locator("#driver").textContent()) === text);

  try {
    const a = await open(deskUrl, { width: 1280, height: 720 });
    const take = a.getByRole("button", { name: "TAKE", exact: true });
    await a.locator("#connection", { hasText: "Connected" }).waitFor();
    await take.waitFor();
    await a.getByLabel("Your name").fill("Anna");
    await a.getByLabel("Your name").press("Enter");

    await t.test("the desk page is served with the page's policy, and its address loses the token", async () => {
      const r = await fetch(`${base}/desk`);
      assert.equal(r.status, 200);
      assert.match(r.headers.get("content-security-policy"), /default-src 'self'/);
      assert.equal(new URL(a.url()).hash, "");
    });

    await t.test("titles typed in are added to the rundown, with their pictures", async () => {
      // Out of order, to be put right on the desk.
      for (const i of [1, 0, 2, 3]) {
        await a.getByLabel("Title file").fill(join(dir, TITLES[i].file));
        await a.getByLabel("Title file").press("Enter");
        await until(`title ${TITLES[i].file} in the session`, async () =>
          (await status()).session.titles.some((ti) => ti.path.startsWith(join(dir, TITLES[i].file))));
      }
      await until("four rows", async () => (await a.locator("#rundown > li").count()) === 4);
      await thumbnails(a);
      const s = await status();
      assert.deepEqual(s.session.titles.map((ti) => ti.text), ["b-blue.png", "a-red.png", "c-green.png", "d-lower.svg"]);
      assert.deepEqual(s.session.titles[3].field_names, ["name"]);
    });

    await t.test("settings typed on a row are kept by the show, and follow the title when it moves", async () => {
      // Row 2 is the red title for now.
      await row(a, 1).getByLabel("Position, title 2").selectOption(PLACES[0].position);
      await row(a, 1).getByLabel("Fade in seconds, title 2").fill("0.2");
      await row(a, 1).getByLabel("Fade in seconds, title 2").press("Enter");
      await row(a, 1).getByLabel("Fade out seconds, title 2").fill("0.2");
      await row(a, 1).getByLabel("Fade out seconds, title 2").press("Enter");
      await until("the red title's settings", async () => {
        const d = (await call("GET", `desk?client=test-reader-1&name=test`)).body;
        const s = d.settings[1];
        return s && s.position === "bottom-left" && s.fade_in === 0.2 && s.fade_out === 0.2;
      });
      // Alt+Up on the focused row puts red first.
      await row(a, 1).focus();
      await a.keyboard.press("Alt+ArrowUp");
      await until("red first", async () => (await status()).session.titles[0].text === "a-red.png");
      await until("its settings first", async () => {
        const d = (await call("GET", `desk?client=test-reader-1&name=test`)).body;
        return d.settings[0] && d.settings[0].position === "bottom-left" && d.settings[1] === null;
      });
      assert.equal(await a.evaluate(() => document.activeElement.dataset.index), "0", "the focus follows the moved row");
      for (const [n, place, extra] of [[2, PLACES[1], { off: "2" }], [3, PLACES[2], {}], [4, PLACES[3], {}]]) {
        const r = row(a, n - 1);
        await r.getByLabel(`Position, title ${n}`).selectOption(place.position);
        for (const [label, value] of [["Fade in seconds", "0.2"], ["Fade out seconds", "0.2"]]) {
          await r.getByLabel(`${label}, title ${n}`).fill(value);
          await r.getByLabel(`${label}, title ${n}`).press("Enter");
        }
        if (extra.off) {
          await r.getByLabel(`Auto-off after seconds, title ${n} (0: none)`).fill(extra.off);
          await r.getByLabel(`Auto-off after seconds, title ${n} (0: none)`).press("Enter");
        }
      }
      await until("every title's settings", async () => {
        const d = (await call("GET", `desk?client=test-reader-1&name=test`)).body;
        return d.settings.length === 4 && d.settings.every((s, i) => s && s.position === PLACES[i].position && s.fade_out === 0.2) &&
          d.settings[1].auto_off === 2;
      });
      // A value out of range is refused on the page, in a banner.
      await row(a, 0).getByLabel("Fade in seconds, title 1").fill("99");
      await row(a, 0).getByLabel("Fade in seconds, title 1").press("Enter");
      await a.locator("#banners [role='alert']", { hasText: "from 0 to 60" }).waitFor();
      // A fade long enough to be caught halfway, below.
      await row(a, 0).getByLabel("Fade in seconds, title 1").fill("1");
      await row(a, 0).getByLabel("Fade in seconds, title 1").press("Enter");
      await until("the red title's fade in", async () =>
        (await call("GET", `desk?client=test-reader-1&name=test`)).body.settings[0]?.fade_in === 1);
      assert.equal(await a.locator("#banners [role='alert']", { hasText: "from 0 to 60" }).count(), 0,
        "the banner stays once the value is put right");
    });

    await t.test("a title removed comes back with Ctrl+Z, settings and all; a title renamed keeps its place", async () => {
      await row(a, 2).getByRole("button", { name: "Remove title 3" }).click();
      await until("three titles", async () => (await status()).session.titles.length === 3);
      await a.getByRole("button", { name: /^Undo remove/ }).waitFor();
      await a.evaluate(() => document.activeElement && document.activeElement.blur());
      await a.keyboard.press("Control+z");
      await until("green back third", async () => (await status()).session.titles[2]?.text === "c-green.png");
      await until("its settings back", async () => {
        const d = (await call("GET", `desk?client=test-reader-1&name=test`)).body;
        return d.settings[2] && d.settings[2].position === "centre";
      });
      await row(a, 0).getByLabel("Name of title 1").fill("Red box");
      await row(a, 0).getByLabel("Name of title 1").press("Enter");
      await until("the new name", async () => (await status()).session.titles[0].text === "Red box");
    });

    await t.test("the template's field typed on the desk fills the title", async () => {
      const field = row(a, 3).getByLabel("Field name of title 4");
      await field.fill("WWWWWW");
      await field.press("Enter");
      await until("the field in the session", async () => (await status()).session.titles[3].fields?.name === "WWWWWW");
      await screenshot(a, "rundown-1280x720");
    });

    await t.test("1 cues the first title and Space takes it, placed as its settings say", async () => {
      await a.evaluate(() => document.activeElement && document.activeElement.blur());
      assert.equal(last().state, "none");
      await a.keyboard.press("1");
      await until("the first title cued", async () => (await a.locator("#preview-name").textContent()) === "1. Red box");
      const from = frames.length;
      await a.keyboard.press("Space");
      // Mid-fade, with the show's time held, the desk says so and how long is left.
      await outputShows("the red title fading in", (f) => f.state === "mixed");
      feed.hold();
      try {
        await a.locator("#tally.fading-in", { hasText: "Fading in: Red box" }).waitFor();
        await a.locator("#program-timer", { hasText: /^Fade in ends in \d\.\d s$/ }).waitFor();
        await a.locator("#tally-left", { hasText: / s$/ }).waitFor();
      } finally {
        feed.go();
      }
      const on = await outputShows("the red title", (f) => f.state === "title 0");
      assert.ok(sameBox(on.box, PLACES[0].box), `the red title is at ${JSON.stringify(on.box)}`);
      assert.ok(frames.slice(0, from).every((f) => f.state === "none"), "a title was on air before the take");
      await a.locator("#tally.on", { hasText: "On air: Red box" }).waitFor();
      await a.locator("#preview-name", { hasText: "2. b-blue.png" }).waitFor();
      // The digits and N move the cue; the take moved it on already.
      await a.keyboard.press("3");
      await a.locator("#preview-name", { hasText: "3. c-green.png" }).waitFor();
      await a.keyboard.press("n");
      await a.locator("#preview-name", { hasText: "4. d-lower.svg" }).waitFor();
      await a.keyboard.press("2");
      await a.locator("#preview-name", { hasText: "2. b-blue.png" }).waitFor();
      await screenshot(a, "on-air-1280x720");
    });

    await t.test("TAKE clicked takes the second title, which goes off by itself two seconds of frames later", async () => {
      const applied = a.waitForResponse((r) => r.url().endsWith("/api/v1/apply"));
      const scheduled = a.waitForResponse((r) => r.url().endsWith("/api/v1/fadeout"));
      // The show's time stands still until the auto-off is in, however slow
      // the machine: it can never be late for its frame.
      feed.hold();
      try {
        await take.click();
        assert.equal((await scheduled).status(), 200);
      } finally {
        feed.go();
      }
      const frame = (await (await applied).json()).frame;
      const off = JSON.parse((await scheduled).request().postData());
      assert.equal((await (await scheduled).json()).late, false);
      assert.equal(off.frame, frame + 2 * RATE, `the auto-off is 2 s of frames after the take at ${frame}`);
      const on = await outputShows("the blue title", (f) => f.state === "title 1");
      assert.ok(sameBox(on.box, PLACES[1].box), `the blue title is at ${JSON.stringify(on.box)}`);
      await a.locator("#program-timer", { hasText: "Auto-off of b-blue.png" }).waitFor();
      await outputShows("nothing after the auto-off", (f) => f.state === "none");
      // On air until the auto-off's frame, and off once its 0.2 s fade has run.
      assert.equal(frames[off.frame - 2].state, "title 1", `frame ${off.frame - 2}: ${JSON.stringify(frames[off.frame - 2])}`);
      const gone = off.frame + 0.2 * RATE + 2;
      await until(`frame ${gone}`, () => frames.length > gone);
      assert.equal(frames[gone].state, "none", `frame ${gone}: ${JSON.stringify(frames[gone])}`);
      await a.locator("#tally.off").waitFor();
    });

    await t.test("C cuts the third title on with no blend, and the out key fades it off", async () => {
      await a.locator("#preview-name", { hasText: "3. c-green.png" }).waitFor();
      const from = frames.length;
      await a.keyboard.press("c");
      const on = await outputShows("the green title", (f) => f.state === "title 2");
      assert.ok(sameBox(on.box, PLACES[2].box), `the green title is at ${JSON.stringify(on.box)}`);
      const before = frames.slice(from).map((f) => f.state);
      const first = before.indexOf("title 2");
      assert.ok(before.slice(0, first).every((s) => s === "none"), `blends before the cut: ${before.slice(0, first + 1)}`);
      // The out key is the operator's choice.
      await a.getByLabel("Out key").selectOption("o");
      await a.locator("#out-key-shown", { hasText: "O" }).waitFor();
      await a.evaluate(() => document.activeElement && document.activeElement.blur());
      await a.keyboard.press("o");
      await outputShows("nothing after Out", (f) => f.state === "none");
    });

    await t.test("the template title goes on with the field typed on the desk", async () => {
      await a.locator("#preview-name", { hasText: "4. d-lower.svg" }).waitFor();
      await take.click();
      const on = await outputShows("the template", (f) => f.state === "title 3");
      assert.ok(sameBox(on.box, PLACES[3].box), `the template is at ${JSON.stringify(on.box)}`);
      assert.ok(on.text > 30, `the text "WWWWWW" runs ${on.text} pixels`);
      await a.locator("#tally.on", { hasText: "d-lower.svg" }).waitFor();
      await screenshot(a, "template-1280x720");
    });

    await t.test("a title that cannot be read: its picture says so, its take is a banner in the show's words", async () => {
      await a.getByLabel("Title file").fill(join(dir, "missing.png"));
      await a.getByLabel("Title file").press("Enter");
      await until("five rows", async () => (await a.locator("#rundown > li").count()) === 5);
      await row(a, 4).locator(".row-thumb.failed").waitFor();
      await a.evaluate(() => document.activeElement && document.activeElement.blur());
      await a.keyboard.press("5");
      await a.locator("#preview-name", { hasText: "5. missing.png" }).waitFor();
      const answered = a.waitForResponse((r) => r.url().endsWith("/api/v1/apply"));
      await a.keyboard.press("Enter");
      const answer = await answered;
      assert.equal(answer.status(), 404);
      const { message } = await answer.json();
      await a.locator("#banners [role='alert']", { hasText: message }).waitFor();
      await screenshot(a, "unreadable-1280x720");
      // The program is as it was, and says so.
      const from = frames.length;
      await until("more output", () => frames.length > from + 5);
      assert.ok(frames.slice(from).every((f) => f.state === "title 3"), "the program changed");
      await a.locator("#tally.on", { hasText: "d-lower.svg" }).waitFor();
      await row(a, 4).getByRole("button", { name: "Remove title 5" }).click();
      await until("four rows again", async () => (await a.locator("#rundown > li").count()) === 4);
    });

    let b;
    await t.test("a second desk takes over the driving; the first sees it and cannot act", async () => {
      b = await open(deskUrl, { width: 1280, height: 720 });
      await b.locator("#connection", { hasText: "Connected" }).waitFor();
      await b.getByLabel("Your name").fill("Ben");
      await b.getByLabel("Your name").press("Enter");
      await driverSays(a, "You drive this show");
      await driverSays(b, "Anna drives this show");
      await b.getByRole("button", { name: "Take over from Anna" }).click();
      await driverSays(a, "Ben drives this show");
      await driverSays(b, "You drive this show");
      assert.ok(await take.isDisabled(), "TAKE is still offered to the desk that no longer drives");
      assert.match(await a.locator("#act-why").textContent(), /Ben drives this show/);
      await a.locator("#people li", { hasText: "Ben" }).filter({ hasText: "driving" }).waitFor();
      // Its keys do nothing.
      let asked = 0;
      a.on("request", (r) => { if (/\/api\/v1\/(apply|fadeout|remove|properties)$/.test(r.url())) asked++; });
      await a.evaluate(() => document.activeElement && document.activeElement.blur());
      await a.keyboard.press("o");
      await a.keyboard.press("Space");
      await a.keyboard.press("c");
      // The second desk's Out goes through, and both desks see it from the program.
      await b.evaluate(() => document.activeElement && document.activeElement.blur());
      await b.keyboard.press("Backspace");
      await outputShows("nothing after the second desk's Out", (f) => f.state === "none");
      await a.locator("#tally.off").waitFor();
      assert.equal(asked, 0, "the desk that does not drive sent an action");
      await screenshot(a, "driven-elsewhere-1280x720");
    });

    await t.test("a viewer's desk shows the tally and the rundown, with nothing to act or edit", async () => {
      const v = await open(`${base}/desk#token=${viewerToken}`, { width: 2560, height: 1440 }, { bypassCSP: true });
      await v.locator("#role", { hasText: "Viewer" }).waitFor();
      await until("the viewer's rundown", async () => (await v.locator("#rundown > li").count()) === 4);
      assert.equal(await v.getByRole("button", { name: "TAKE" }).count(), 0);
      // Whatever it holds for an operator's desk is out of reach: hidden, and
      // shut should it show.
      assert.equal(await v.locator("#rundown input:not([readonly]):not([disabled]), #rundown select:not([disabled])").count(), 0);
      assert.equal(await v.locator("#rundown :is(input, select, button):visible").count(), 1, "only the field of the template shows");
      assert.equal(await v.locator("#add-form:visible, #claim:visible, #undo:visible").count(), 0);
      let asked = 0;
      v.on("request", (r) => { if (r.method() !== "GET") asked++; });
      await v.keyboard.press("1");
      await v.keyboard.press("Space");
      assert.equal(asked, 0, "the viewer's desk sent an action");
      assert.equal((await call("POST", "apply", { title: 0 }, viewerToken)).status, 403);
      await a.locator("#people li", { hasText: "viewer" }).waitFor();
      // The viewer sees the program's tally: Ben takes the first title.
      await b.keyboard.press("1");
      await b.keyboard.press("Enter");
      await outputShows("the red title from the second desk", (f) => f.state === "title 0");
      await v.locator("#tally.on", { hasText: "Red box" }).waitFor();
      await thumbnails(v);
      const faults = await accessibilityFaults(v);
      assert.equal(faults.length, 0, `the viewer's desk:\n${faults.join("\n")}`);
      await screenshot(v, "viewer-2560x1440");
    });

    await t.test("the operator's desk passes axe-core, at 1280x720, at 200 % and at 2560x1440", async () => {
      // At 200 % the page is laid out in half the CSS pixels, drawn at two device pixels each.
      for (const [width, height, zoom] of [[1280, 720, 1], [1280, 720, 2], [2560, 1440, 1]]) {
        const d = await open(deskUrl, { width: width / zoom, height: height / zoom }, { bypassCSP: true, deviceScaleFactor: zoom });
        await d.locator("#connection", { hasText: "Connected" }).waitFor();
        await until("the rundown", async () => (await d.locator("#rundown > li").count()) === 4);
        await d.locator("#tally.on").waitFor();
        await thumbnails(d);
        const faults = await accessibilityFaults(d);
        assert.equal(faults.length, 0, `the operator's desk at ${width}x${height}, zoom ${zoom}:\n${faults.join("\n")}`);
        // Every act within reach, if need be by scrolling.
        await d.getByRole("button", { name: "TAKE", exact: true }).scrollIntoViewIfNeeded();
        assert.ok(await d.getByRole("button", { name: "TAKE", exact: true }).isVisible());
        await screenshot(d, `operator-${width}x${height}${zoom > 1 ? `-at-${zoom * 100}` : ""}`);
        await d.context().close();
      }
      assert.deepEqual(cspFaults, []);
    });
  } finally {
    await stopConsole(run, assert);
    feed.stop();
  }
});
