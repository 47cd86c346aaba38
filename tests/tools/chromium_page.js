#!/usr/bin/env node
// Runs a page in headless Chromium driven over the DevTools protocol (on a
// pipe: nothing listens on the network), after granting the page's origin the
// permissions named, and prints one JSON line: which grants the browser took
// and what the page wrote into its element #result once that no longer says
// "running".
//
//   chromium_page.js --url URL --profile DIR [--grant NAME]... [--timeout-ms N] -- [chromium flags...]
//
// Each --grant is tried alone with Browser.setPermission (a permission
// descriptor name, e.g. "loopback-network"), so that a name this Chromium
// does not know is reported rather than failing the others.

"use strict";
const { spawn } = require("node:child_process");

function parse(argv) {
  const options = { grants: [], flags: [], timeoutMs: 60000 };
  for (let i = 0; i < argv.length; i++) {
    const argument = argv[i];
    if (argument === "--") {
      options.flags = argv.slice(i + 1);
      break;
    }
    const value = argv[++i];
    if (argument === "--url") options.url = value;
    else if (argument === "--profile") options.profile = value;
    else if (argument === "--grant") options.grants.push(value);
    else if (argument === "--timeout-ms") options.timeoutMs = Number(value);
    else throw new Error("unknown argument " + argument);
  }
  if (!options.url || !options.profile) throw new Error("--url and --profile are required");
  return options;
}

async function main() {
  const options = parse(process.argv.slice(2));
  const browser = spawn(
    "chromium",
    ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
     "--disable-sync", "--no-first-run", "--remote-debugging-pipe", "--user-data-dir=" + options.profile,
     ...options.flags, "about:blank"],
    { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
  let log = "";
  browser.stderr.on("data", (chunk) => { log += chunk; });
  const toBrowser = browser.stdio[3];
  const fromBrowser = browser.stdio[4];

  let nextId = 1;
  const waiting = new Map();
  let buffer = "";
  fromBrowser.on("data", (chunk) => {
    buffer += chunk.toString("utf8");
    for (let end = buffer.indexOf("\0"); end >= 0; end = buffer.indexOf("\0")) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      if (message.id && waiting.has(message.id)) {
        waiting.get(message.id)(message);
        waiting.delete(message.id);
      }
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
  });
  const must = async (method, params, sessionId) => {
    const answer = await send(method, params, sessionId);
    if (answer.error) throw new Error(method + ": " + JSON.stringify(answer.error));
    return answer.result;
  };

  const timer = setTimeout(() => {
    process.stdout.write(JSON.stringify({ error: "timed out", log: log.slice(-4000) }) + "\n");
    browser.kill("SIGKILL");
    process.exit(1);
  }, options.timeoutMs);

  try {
    const origin = new URL(options.url).origin;
    const granted = {};
    for (const name of options.grants) {
      const answer = await send("Browser.setPermission",
                                { permission: { name }, setting: "granted", origin });
      granted[name] = answer.error ? answer.error.message : "granted";
    }
    const { targetId } = await must("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await must("Target.attachToTarget", { targetId, flatten: true });
    await must("Page.navigate", { url: options.url }, sessionId);
    let text = "running";
    while (text === "running" || text === null) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      const evaluated = await must(
        "Runtime.evaluate",
        { expression: "(document.getElementById('result') || {}).textContent ?? null", returnByValue: true },
        sessionId);
      text = evaluated.result.value;
    }
    process.stdout.write(JSON.stringify({ granted, result: JSON.parse(text) }) + "\n");
    clearTimeout(timer);
    await send("Browser.close");
  } catch (error) {
    clearTimeout(timer);
    process.stdout.write(JSON.stringify({ error: String(error), log: log.slice(-4000) }) + "\n");
    browser.kill("SIGKILL");
    process.exit(1);
  }
  browser.on("exit", () => process.exit(0));
  setTimeout(() => { browser.kill("SIGKILL"); process.exit(0); }, 5000).unref();
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ error: String(error) }) + "\n");
  process.exit(1);
});
