// The remote console's web page, served on GET / of the RCon port. It speaks the console's
// WebSocket messages itself. For unattended checks, a fragment "#password=...&run=...&run=..."
// logs in and runs the lines without typing (the fragment never leaves the browser).
#include "RConServer.h"

// The whole console page as one raw string, served unchanged. Its script frames each message it
// sends as a leading byte, then the magic and the message id as little-endian 32-bit values, then
// the UTF-8 text's length in 7-bit groups (low group first, high bit set while more follow), then
// the text; a 200-byte line gets length bytes C8 01. Replies carry no leading byte: magic at 0, id
// at 4, then at 8 the log level (id 1, styled as log-N) or the login result (id 2), and for id 1
// the text from 9.
static const char s_szPage[] = R"RCONPAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Remote console</title>
<style>
body { font-family: monospace; background: #111; color: #ddd; margin: 0; display: flex; flex-direction: column; height: 100vh; }
#log { flex: 1; overflow-y: auto; padding: 8px; white-space: pre-wrap; }
#bar { display: flex; padding: 8px; gap: 8px; background: #222; }
#line { flex: 1; background: #000; color: #ddd; border: 1px solid #555; padding: 4px; font-family: monospace; }
.log-1, .log-2 { color: #888; }
.log-3 { color: #ddd; }
.log-4 { color: #e5c07b; }
.log-5, .log-6 { color: #e06c75; }
.status { color: #61afef; }
</style>
</head>
<body>
<div id="log"></div>
<form id="bar"><input id="line" autocomplete="off" placeholder="Password" type="password"><button>Send</button></form>
<script>
"use strict";
const MAGIC = 0x54523402;
const logView = document.getElementById("log");
const input = document.getElementById("line");
const history = [];
let historyPos = 0;
let socket = null;
let authenticated = false;
let pendingRun = [];

function show(text, cls) {
  const div = document.createElement("div");
  div.className = cls;
  div.textContent = text;
  logView.appendChild(div);
  logView.scrollTop = logView.scrollHeight;
}

function encodeMessage(id, text) {
  const bytes = new TextEncoder().encode(text);
  const len = [];
  let n = bytes.length;
  do { let b = n & 0x7f; n >>>= 7; if (n) b |= 0x80; len.push(b); } while (n);
  const out = new Uint8Array(9 + len.length + bytes.length);
  const view = new DataView(out.buffer);
  out[0] = 0x86;
  view.setUint32(1, MAGIC, true);
  view.setUint32(5, id, true);
  out.set(len, 9);
  out.set(bytes, 9 + len.length);
  return out;
}

function readString(bytes, pos) {
  let n = 0, shift = 0, b;
  do { b = bytes[pos++]; n |= (b & 0x7f) << shift; shift += 7; } while (b & 0x80 && shift < 35);
  return new TextDecoder().decode(bytes.subarray(pos, pos + n));
}

function onMessage(event) {
  const bytes = new Uint8Array(event.data);
  if (bytes.length < 9) return;
  const view = new DataView(event.data);
  if (view.getUint32(0, true) !== MAGIC) return;
  const id = view.getUint32(4, true);
  if (id === 1) {
    show(readString(bytes, 9), "log-" + bytes[8]);
  } else if (id === 2) {
    authenticated = bytes[8] === 1;
    show(authenticated ? "Logged in." : "Wrong password.", "status");
    if (authenticated) {
      input.type = "text";
      input.placeholder = "Command (/help, say ...)";
      pendingRun.forEach(send);
      pendingRun = [];
    }
  }
}

function connect() {
  socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/");
  socket.binaryType = "arraybuffer";
  socket.onopen = () => { show("Connected. Enter the password.", "status"); autoLogin(); };
  socket.onclose = () => { authenticated = false; show("Disconnected.", "status"); input.type = "password"; };
  socket.onmessage = onMessage;
}

function send(line) {
  if (!socket || socket.readyState !== WebSocket.OPEN) { show("Not connected.", "status"); return; }
  if (!authenticated) { socket.send(encodeMessage(2, line)); return; }
  history.push(line);
  historyPos = history.length;
  show("> " + line, "status");
  socket.send(encodeMessage(1, line));
}

function autoLogin() {
  const params = new URLSearchParams(location.hash.slice(1));
  if (!params.has("password")) return;
  pendingRun = params.getAll("run");
  socket.send(encodeMessage(2, params.get("password")));
}

document.getElementById("bar").addEventListener("submit", (event) => {
  event.preventDefault();
  const line = input.value;
  input.value = "";
  if (line.length) send(line);
});

input.addEventListener("keydown", (event) => {
  if (!authenticated || !history.length) return;
  if (event.key === "ArrowUp") historyPos = Math.max(0, historyPos - 1);
  else if (event.key === "ArrowDown") historyPos = Math.min(history.length, historyPos + 1);
  else return;
  input.value = history[historyPos] || "";
  event.preventDefault();
});

connect();
</script>
</body>
</html>
)RCONPAGE";

// Returns a pointer to static storage that lasts as long as the program, so callers need not copy
// it; AnswerHttp sends it for a request path of "/" or an empty one. Until a login result of 1
// arrives, the page sends every typed line as message 2, a password attempt. Only after that
// result does it send lines as message 1 and keep them in history. A wrong password leaves the
// fragment's run lines waiting, and later lines still go out as password attempts.
const char* CRConServer::GetPageHtml()
{
    return s_szPage;
}
