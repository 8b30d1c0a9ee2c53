// A foreign practice server for the socket tests, on the npm "ws" package.
// Usage: node ws_peer.js <node_modules dir>
// Prints one JSON event per line on stdout ({"ev":"listening","port":N}, "connection", "ping",
// "message", "close", "ok") and takes one JSON command per line on stdin:
//   {"cmd":"send","text":"…"}            text frame to the newest client
//   {"cmd":"sendBinary","text":"…"}      binary frame
//   {"cmd":"garbage"}                    bytes that are not a WebSocket frame, on the raw socket
//   {"cmd":"close","code":4000,"reason":"…"}   close handshake (code omitted: no code)
//   {"cmd":"terminate"}                  drop the TCP connection without a close frame
//   {"cmd":"pongs","on":false}           stop (or resume) answering {"type":"ping"}
//   {"cmd":"reject","on":true}           refuse handshakes with 401
'use strict';
const path = require('path');
const readline = require('readline');
const { WebSocketServer } = require(path.join(process.argv[2], 'ws'));

let answerPings = true;
let reject = false;
let current = null;

const out = (event) => process.stdout.write(JSON.stringify(event) + '\n');

const server = new WebSocketServer({
  host: '127.0.0.1',
  port: 0,
  verifyClient: (info, done) => (reject ? done(false, 401, 'Unauthorized') : done(true)),
});
server.on('listening', () => out({ ev: 'listening', port: server.address().port }));
server.on('connection', (ws, request) => {
  current = ws;
  out({ ev: 'connection', url: request.url });
  ws.on('message', (data, isBinary) => {
    const text = data.toString();
    if (!isBinary && text === '{"type":"ping"}') {
      out({ ev: 'ping' });
      if (answerPings) ws.send('{"type":"pong"}');
      return;
    }
    out({ ev: 'message', text, binary: isBinary });
  });
  ws.on('close', (code, reason) => out({ ev: 'close', code, reason: reason.toString() }));
  ws.on('error', (error) => out({ ev: 'error', message: String(error) }));
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const c = JSON.parse(line);
  switch (c.cmd) {
    case 'send': current.send(c.text); break;
    case 'sendBinary': current.send(Buffer.from(c.text), { binary: true }); break;
    case 'garbage': current._socket.write(Buffer.from([0x8f, 0xff, 0x00, 0x01, 0x02, 0x03])); break;
    case 'close': (c.code === undefined ? current.close() : current.close(c.code, c.reason || '')); break;
    case 'terminate': current.terminate(); break;
    case 'pongs': answerPings = c.on; break;
    case 'reject': reject = c.on; break;
    default: out({ ev: 'unknown', cmd: c.cmd }); return;
  }
  out({ ev: 'ok', cmd: c.cmd });
});
process.stdin.on('end', () => process.exit(0));
