#!/usr/bin/env python3
"""The web app's whole export driven from a real browser through WebDriver:
Safari (safaridriver) or Chrome (chromedriver), as the Mac job runs it.

The bridge's test build serves a sample Freeform folder and writes its
pairing notices to a file (ORVALISE_TEST_NOTICE_FILE); this script serves a
page at the test build's web app origin (http://127.0.0.1:48118) that pairs
(the code handed to it from the notice, as the user would type it), takes a
snapshot, reads the catalog, one board's records as a Blob and an asset, and
deletes the snapshot, writing what it got into the page; the browser is
driven to the page and the result read back. A request the bridge refuses
because its peer lookup did not find the browser's socket among the user's
processes shows here as 403 anotherUser.

  browser_export.py --bin BUILD/bin --browser safari|chrome [--driver PATH] [--headless]
"""

import argparse
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ORIGIN_PORT = 48118
BOARD = "6f1c2b8e-3d4a-4c5b-9e7f-0a1b2c3d4e5f"  # the sample's "Weekly plan", which has assets

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>export</title></head><body>
<pre id="result">running</pre>
<script>
const api = 'http://127.0.0.1:48117/v1';
const board = '@BOARD@';
const out = {};
async function step(name, work) {
  try { out[name] = await work(); } catch (error) { out[name] = {error: String(error)}; }
}
(async () => {
  let token = null;
  const auth = () => (token ? {Authorization: 'Bearer ' + token} : {});
  await step('status', async () => {
    const r = await fetch(api + '/status');
    return {status: r.status, body: await r.text()};
  });
  await step('pairing', async () => {
    const r = await fetch(api + '/pairings', {method: 'POST'});
    return {status: r.status, body: await r.json()};
  });
  const pairing = out.pairing.body && out.pairing.body.id;
  if (pairing) {
    const code = await (await fetch('/code')).text();
    await step('token', async () => {
      const r = await fetch(api + '/pairings/' + pairing + '/token', {
        method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({code})});
      const body = await r.json();
      token = body.token;
      return {status: r.status, code: body.code};
    });
  }
  await step('created', async () => {
    const r = await fetch(api + '/snapshots', {method: 'POST', headers: auth()});
    const body = await r.json();
    return {status: r.status, id: body.id, code: body.code};
  });
  const id = out.created.id;
  if (id) {
    const base = api + '/snapshots/' + id;
    await step('catalog', async () => {
      const r = await fetch(base + '/catalog', {headers: auth()});
      const body = await r.json();
      return {status: r.status, boards: (body.boards || []).length};
    });
    await step('records', async () => {
      const r = await fetch(base + '/boards/' + board + '/records', {headers: auth()});
      const blob = await r.blob();
      return {status: r.status, bytes: blob.size, disposition: r.headers.get('Content-Disposition')};
    });
    await step('assets', async () => {
      const r = await fetch(base + '/boards/' + board + '/assets', {method: 'POST', headers: auth()});
      const report = await r.json();
      const kept = (report.assets || []).find((asset) => asset.file);
      return {status: r.status, file: kept ? kept.file : null};
    });
    if (out.assets.file) {
      await step('file', async () => {
        const r = await fetch(base + '/boards/' + board + '/' + out.assets.file, {headers: auth()});
        return {status: r.status, bytes: (await r.arrayBuffer()).byteLength};
      });
    }
    await step('deleted', async () => ({status: (await fetch(base, {method: 'DELETE', headers: auth()})).status}));
  }
  document.getElementById('result').textContent = JSON.stringify(out);
})();
</script></body></html>
""".replace("@BOARD@", BOARD)

# Each step's expected status.
EXPECTED = {"status": 200, "pairing": 201, "token": 201, "created": 201, "catalog": 200, "records": 200,
            "assets": 200, "file": 200, "deleted": 204}


def newest_code(notices):
    """The newest pairing notice's code, "482 193" read as six digits."""
    if not os.path.exists(notices):
        return ""
    bodies = []
    for line in open(notices, encoding="utf-8"):
        line = line.strip()
        if line:
            event = json.loads(line)
            if event.get("event") == "notify":
                bodies.append(event.get("body", ""))
    return bodies[-1].splitlines()[0].replace(" ", "") if bodies else ""


def serve_page(notices):
    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path == "/code":
                body = newest_code(notices).encode()
                kind = "text/plain"
            else:
                body = PAGE.encode()
                kind = "text/html; charset=utf-8"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", ORIGIN_PORT), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def webdriver(port, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return json.loads(answer.read() or b"{}").get("value")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.2)
    raise SystemExit("timed out waiting for " + what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--browser", choices=["safari", "chrome"], required=True)
    parser.add_argument("--driver")
    parser.add_argument("--headless", action="store_true")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)

    work = tempfile.mkdtemp(prefix="orvalise-browser-")
    processes = []
    try:
        data = os.path.join(work, "Freeform")
        os.mkdir(data)
        subprocess.run([os.path.join(args.bin, "orvalise-make-sample"), data], check=True, stdout=subprocess.DEVNULL)
        notices = os.path.join(work, "notices.jsonl")
        environment = dict(os.environ, ORVALISE_FREEFORM_DATA=data, ORVALISE_CACHE_DIR=work,
                           XDG_CONFIG_HOME=os.path.join(work, "config"), ORVALISE_TEST_NOTICE_FILE=notices,
                           HOME=work)
        bridge_out = open(os.path.join(work, "bridge.out"), "w")
        bridge_err = open(os.path.join(work, "bridge.err"), "w")
        bridge = subprocess.Popen([os.path.join(args.bin, "orvalise-mac-fixture"), "bridge"], cwd=work,
                                  env=environment, stdout=bridge_out, stderr=bridge_err)
        processes.append(bridge)
        wait_for(lambda: "Listening" in open(os.path.join(work, "bridge.out")).read() or bridge.poll() is not None,
                 20, "the bridge")
        if bridge.poll() is not None:
            raise SystemExit("the bridge did not start: " + open(os.path.join(work, "bridge.err")).read())
        page = serve_page(notices)

        port = free_port()
        if args.browser == "safari":
            driver = [args.driver or "safaridriver", "-p", str(port)]
            capabilities = {"browserName": "safari"}
        else:
            driver = [args.driver or shutil.which("chromedriver") or "chromedriver", "--port=%d" % port]
            options = {"args": ["--no-first-run", "--no-default-browser-check"] +
                       (["--headless=new", "--no-sandbox"] if args.headless else [])}
            capabilities = {"browserName": "chrome", "goog:chromeOptions": options}
        processes.append(subprocess.Popen(driver, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def driver_up():
            try:
                webdriver(port, "GET", "/status")
                return True
            except OSError:
                return False

        wait_for(driver_up, 30, "the WebDriver server")
        session = webdriver(port, "POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})["sessionId"]
        try:
            webdriver(port, "POST", "/session/%s/url" % session, {"url": "http://127.0.0.1:%d/" % ORIGIN_PORT})
            result = {}

            def finished():
                text = webdriver(port, "POST", "/session/%s/execute/sync" % session,
                                 {"script": "return document.getElementById('result').textContent;", "args": []})
                if text and text != "running":
                    result.update(json.loads(text))
                    return True
                return False

            wait_for(finished, 60, "the page's export")
        finally:
            webdriver(port, "DELETE", "/session/%s" % session)
        page.shutdown()

        print("%s: %s" % (args.browser, json.dumps(result, indent=2)))
        failures = ["%s: %s, expected %d" % (step, result.get(step), status) for step, status in EXPECTED.items()
                    if not isinstance(result.get(step), dict) or result[step].get("status") != status]
        if isinstance(result.get("records"), dict) and not result["records"].get("bytes"):
            failures.append("records: no bytes")
        if failures:
            print("The export from %s failed:\n  %s" % (args.browser, "\n  ".join(failures)), file=sys.stderr)
            print("The bridge said:\n" + open(os.path.join(work, "bridge.err")).read(), file=sys.stderr)
            return 1
        print("The whole export ran from %s." % args.browser)
        return 0
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
