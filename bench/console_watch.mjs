// Holds the console open in headless Chromium for a while, as an operator's
// browser would: the frame and the program monitor. usage: URL SECONDS
import { join, resolve } from "node:path";
import { createRequire } from "node:module";

const require = createRequire(join(resolve("tests/browser"), "package.json"));
const { chromium } = require("playwright-core");
const [url, seconds] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium", headless: true,
  args: process.getuid() === 0 ? ["--no-sandbox"] : [],
});
const page = await browser.newPage();
try {
  await page.goto(url);
  await page.waitForTimeout(Number(seconds) * 1000);
} catch (e) {
  // The run may end first.
}
await browser.close();
