// What the console says about the show itself, in Chromium: takes that did
// not go on air told on every page, the program monitor's age, the preview
// marked as the next take, and a console that goes grey and says
// "Disconnected" when the show ends or the program cannot be reached.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  addTitles, feedY4m, launchChromium, readY4m, registeredFolder, screenshots, startConsole, until, writeSolidPng,
} from "./helpers.mjs";

const W = 320, H = 240, RATE = 30;

// tavrin run --console on a Y4M stream the test writes and ends. Each
// output frame's colour at the bottom-right corner, where every title of
// these tests sits: "red" or "blue" where a title's chroma shows, "-" where
// none does.
async function startShow(dir, env) {
  let feed = null;
  const program = [];
  const at = (H / 2 - 2) * (W / 2) + (W / 2 - 2);
  const run = await startConsole(
    env, ["--input", "-", "--output", "-", "--format", "yuv4mpegpipe", "--session-dir", dir], ["pipe", "pipe", "pipe"],
    (c) => {
      feed = feedY4m(c.stdin, W, H, RATE);
      readY4m(c.stdout, (i, f) => program.push(f.v[at] > f.u[at] + 8 ? "red" : f.u[at] > f.v[at] + 8 ? "blue" : "-"));
    });
  return Object.assign(run, { feed, program });
}

async function openPage(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  await page.goto(url);
  await page.locator('[data-window] [data-id="1033"]').first().waitFor();
  return page;
}

const control = (page, id) => page.locator(`[data-window] [data-id="${id}"]`).first();
const noticeSaying = (page, text) => page.locator("#notices [role='alert']").filter({ hasText: text });
const shoot = (page, name) => page.screenshot({ path: join(screenshots, `show-state-${name}.png`) });

test("takes that do not go on air are told on every page, and the program stays as it was", async (t) => {
  const { dir, env } = registeredFolder({ ownInstall: true });
  writeSolidPng(join(dir, "a-red.png"), 64, 48, [255, 0, 0]);
  writeSolidPng(join(dir, "b-blue.png"), 48, 32, [0, 0, 255]);
  // Named as a picture, but none: it cannot be read when it is taken.
  writeFileSync(join(dir, "c-broken.png"), "this is no picture\n");
  const show = await startShow(dir, env);
  const apiBase = show.url.slice(0, show.url.indexOf("/#token="));
  const apiToken = (await until("the API token", () => /API token (\S+)/.exec(show.stderr())))[1];
  const status = async () => {
    const r = await fetch(`${apiBase}/api/v1/status`, { headers: { Authorization: `Bearer ${apiToken}` } });
    assert.equal(r.status, 200);
    return r.json();
  };
  const browser = await launchChromium();
  try {
    const [one, two] = [await openPage(browser, show.url), await openPage(browser, show.url)];
    const list = control(one, 1033);
    await addTitles(one, dir, ["a-red.png", "b-blue.png", "c-broken.png"]);
    await until("three titles", async () => (await list.locator("option").count()) === 3);
    await control(one, 1026).fill("2");

    await t.test("a second take while the first fades in is dropped, and both pages hear of it", async () => {
      await list.selectOption({ index: 0 });
      await control(one, 1030).click();
      await until("the first title fading in", async () => (await status()).on_air.state === "fading-in");
      // The fade stands still while the second take is made, however slow
      // the machine is.
      show.feed.hold();
      await list.selectOption({ index: 1 });
      await control(one, 1030).click();
      for (const page of [one, two]) {
        const n = noticeSaying(page, "b-blue.png");
        await n.waitFor();
        assert.match(await n.textContent(), /did not go on air/);
      }
      const s = await status();
      assert.ok(s.on_air.path.endsWith("a-red.png"), `on air: ${JSON.stringify(s.on_air)}`);
      show.feed.go();
      // The output frames say the same: the first title, never the second.
      await until("the first title in the output", () => show.program.includes("red"));
      assert.ok(!show.program.includes("blue"), "an output frame carries the dropped take");
      for (const page of [one, two]) {
        assert.equal(await control(page, 1060).textContent(), "Title (a-red.png) is on.");
      }
      // The preview shows the second title, the program still the first.
      await one.locator('[data-id="1040"] .next-take .differs').waitFor();
      // A notice takes no focus from the operator.
      assert.equal(await one.evaluate(() => Boolean(document.activeElement?.closest("#notices"))), false);
      await shoot(one, "dropped-take");
      await shoot(two, "dropped-take-second-page");
    });

    await t.test("a title that cannot be read is not taken, and both pages hear why", async () => {
      await until("the first title on air", async () => (await status()).on_air.state === "on");
      await list.selectOption({ index: 2 });
      // The preview may say itself that it cannot read the title.
      const box = one.locator(".layer").last();
      if (await box.waitFor({ timeout: 2000 }).then(() => true, () => false)) {
        await box.getByRole("button", { name: "OK" }).click();
      }
      await control(one, 1030).click();
      for (const page of [one, two]) await noticeSaying(page, "c-broken.png").waitFor();
      const s = await status();
      assert.equal(s.on_air.state, "on");
      assert.ok(s.on_air.path.endsWith("a-red.png"), `on air: ${JSON.stringify(s.on_air)}`);
      const from = show.program.length;
      await until("more output", () => show.program.length > from + 5);
      assert.deepEqual([...new Set(show.program.slice(from))], ["red"], "the program is not the first title alone");
      for (const page of [one, two]) {
        assert.equal(await control(page, 1060).textContent(), "Title (a-red.png) is on.");
      }
      await shoot(two, "missing-title");
    });

    await t.test("a notice stays until dismissed", async () => {
      const n = noticeSaying(two, "b-blue.png");
      await n.getByRole("button", { name: "Dismiss" }).click();
      await n.waitFor({ state: "detached" });
      await noticeSaying(one, "b-blue.png").waitFor();
    });

    await t.test("the status says whether the output keeps up", async () => {
      const { pace } = await status();
      assert.equal(pace.rate, RATE);
      assert.equal(typeof pace.behind, "boolean");
      assert.equal(typeof pace.fps, "number");
      assert.ok(Number.isInteger(pace.late_frames) && pace.late_frames >= 0, JSON.stringify(pace));
    });

    await t.test("the preview is the next take, marked when the program shows something else", async () => {
      const tag = one.locator('[data-id="1040"] .next-take');
      await tag.waitFor();
      assert.match(await tag.textContent(), /Next take/);
      const differs = tag.locator(".differs");
      // The first title back, as on air: the same. Cleared: the program shows none.
      await list.selectOption({ index: 0 });
      await control(one, 1030).click();
      await until("the preview the same as the program", async () => !(await differs.isVisible()));
      await control(one, 1043).click();
      await differs.waitFor();
      await shoot(one, "preview-differs");
    });
  } finally {
    await browser.close();
    show.child.kill("SIGINT");
    await show.exit;
    rmSync(dir, { recursive: true, force: true });
  }
});

// A Y4M stream of grey frames, slow (every ms) until fast() lets it run.
function feedSlowly(stream, ms) {
  const frame = Buffer.alloc(6 + W * H * 3 / 2, 128);
  frame.write("FRAME\n", 0, "latin1");
  stream.on("error", () => {});
  stream.write(`YUV4MPEG2 W${W} H${H} F${RATE}:1 Ip A1:1 C420jpeg\n`);
  let timer = setInterval(() => stream.write(frame), ms);
  let running = true;
  const pump = () => {
    while (running) if (!stream.write(frame)) return stream.once("drain", pump);
  };
  return {
    fast: () => { clearInterval(timer); pump(); },
    stop: () => { clearInterval(timer); running = false; stream.end(); },
  };
}

test("an output that falls behind the input's rate is said in the header and the status", async () => {
  const { dir, env } = registeredFolder();
  let feed = null;
  const show = await startConsole(env, ["--input", "-", "--output", "-", "--format", "yuv4mpegpipe"],
    ["pipe", "ignore", "pipe"], (c) => { feed = feedSlowly(c.stdin, 100); });
  const apiBase = show.url.slice(0, show.url.indexOf("/#token="));
  const apiToken = (await until("the API token", () => /API token (\S+)/.exec(show.stderr())))[1];
  const pace = async () => (await (await fetch(`${apiBase}/api/v1/status`, {
    headers: { Authorization: `Bearer ${apiToken}` },
  })).json()).pace;
  const browser = await launchChromium();
  try {
    const page = await openPage(browser, show.url);
    const warning = page.locator("#pace");
    await warning.waitFor({ timeout: 20000 });
    assert.match(await warning.textContent(), /^Behind real time: \d+\.\d of 30 fps$/);
    const behind = await pace();
    assert.equal(behind.behind, true, JSON.stringify(behind));
    assert.ok(behind.fps < RATE, JSON.stringify(behind));
    await shoot(page, "behind");
    feed.fast();
    await warning.waitFor({ state: "hidden", timeout: 20000 });
    assert.equal((await pace()).behind, false);
  } finally {
    await browser.close();
    feed.stop();
    show.child.kill("SIGINT");
    await show.exit;
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the monitor shows its frame's age, and the console goes grey when the show ends or cannot be reached", async (t) => {
  const { dir, env } = registeredFolder();
  const show = await startShow(dir, env);
  const browser = await launchChromium();
  try {
    const page = await openPage(browser, show.url);
    const header = page.locator("#connection");
    const banner = page.locator("#show-state");
    const inert = () => page.evaluate(() => document.getElementById("windows").inert);

    await t.test("the monitor says how old its frame is", async () => {
      await until("the frame's age", async () => /^Frame taken \d+\.\d s ago$/.test(await page.locator("#monitor-age").textContent()));
      assert.equal(await page.locator("#monitor-frozen").isVisible(), false);
      assert.equal(await header.textContent(), "Connected");
      await shoot(page, "monitor-age");
    });

    await t.test("a program that stops answering is shown disconnected, and all comes back with it", async () => {
      show.child.kill("SIGSTOP");
      try {
        await until("Disconnected", async () => (await header.textContent()) === "Disconnected");
        await banner.waitFor();
        assert.equal(await inert(), true);
        await page.locator("#monitor-frozen").waitFor();
        await shoot(page, "unreachable");
      } finally {
        show.child.kill("SIGCONT");
      }
      await until("Connected again", async () => (await header.textContent()) === "Connected", 30000);
      await banner.waitFor({ state: "hidden" });
      assert.equal(await inert(), false);
      await until("a moving monitor", async () => !(await page.locator("#monitor-frozen").isVisible()));
    });

    await t.test("the end of the input ends the show: said, inert, disconnected", async () => {
      show.feed.stop();
      await until("the show's end", async () => (await banner.textContent()) === "The show has ended");
      assert.equal(await header.textContent(), "Disconnected");
      assert.equal(await inert(), true);
      const { code } = await show.exit;
      assert.equal(code, 0, show.stderr());
      // The program is gone: the page still says what happened, frozen.
      await page.locator("#monitor-frozen").waitFor();
      assert.equal(await banner.textContent(), "The show has ended");
      assert.equal(await header.textContent(), "Disconnected");
      const fadeIn = control(page, 1030);
      await fadeIn.evaluate((b) => b.focus());
      assert.equal(await fadeIn.evaluate((b) => document.activeElement === b), false, "an inert control took the focus");
      await shoot(page, "ended");
    });
  } finally {
    await browser.close();
    show.child.kill("SIGKILL");
    rmSync(dir, { recursive: true, force: true });
  }
});
