// A foreign practice client on the npm "ws" package, for the server tests.
// Usage: node ws_client.js <node_modules dir> <ws url> <scenario>
// Prints one JSON line per check: {"check": name, "ok": true|false, "got": …}, then {"done": true}.
//   guest   practice as a guest, then bad frames of every kind, then a frame that is too big
//   start   (with ?token= in the url) start a round and answer the first question correctly;
//           prints {"question": card} for the next step
//   resume  (with ?token=) expect "restored" and answer the question given as the 4th argument
'use strict';
const path = require('path');
const WebSocket = require(path.join(process.argv[2], 'ws'));
const url = process.argv[3];
const scenario = process.argv[4];

function report(check, ok, got) {
  process.stdout.write(JSON.stringify({ check, ok: !!ok, got }) + '\n');
}

function answerFor(card) {
  return card.direction === 'zh2en' ? card.en : card.zh[0];
}

function open(u) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(u);
    const queue = [];
    const waiters = [];
    ws.on('message', (data, isBinary) => {
      let m;
      try { m = JSON.parse(data.toString()); } catch (e) { m = { unparsable: data.toString() }; }
      if (waiters.length) waiters.shift()(m); else queue.push(m);
    });
    ws.next = () => new Promise((res) => { if (queue.length) res(queue.shift()); else waiters.push(res); });
    ws.closed = new Promise((res) => ws.on('close', (code, reason) => res({ code, reason: reason.toString() })));
    ws.on('open', () => resolve(ws));
    ws.on('error', reject);
  });
}

const card = (m, type) => (m.cards || []).find((c) => c.type === type);

async function guest() {
  const ws = await open(url);
  const session = await ws.next();
  report('session new', session.type === 'session' && session.session.status === 'new', session);
  ws.send(JSON.stringify({ type: 'start' }));
  const start = await ws.next();
  const q = card(start, 'question');
  report('start has a question', start.type === 'agent_text' && q && typeof q.id === 'number', start);
  report('start has mastery', !!card(start, 'mastery') && card(start, 'mastery').total > 0, card(start, 'mastery'));
  ws.send(JSON.stringify({ type: 'practice', user_text: answerFor(q) }));
  const reply = await ws.next();
  report('right answer rated 1', card(reply, 'proximity') && card(reply, 'proximity').proximity === 1, reply);
  report('usage figures', reply.usage && Number.isInteger(reply.usage['累计令牌']), reply.usage);
  const bad = [
    ['not json', 'hello'],
    ['type is a number', '{"type":7}'],
    ['user_text is a list', '{"type":"practice","user_text":[]}'],
    ['unknown type', '{"type":"zzz"}'],
    ['null', 'null'],
  ];
  for (const [name, frame] of bad) {
    ws.send(frame);
    const m = await ws.next();
    report('error for ' + name, m.type === 'error' && typeof m.detail === 'string' && m.detail.length > 0, m);
  }
  ws.send(Buffer.from([1, 2, 3]), { binary: true });
  const bin = await ws.next();
  report('error for a binary frame', bin.type === 'error', bin);
  ws.send(JSON.stringify({ type: 'ping' }));
  const pong = await ws.next();
  report('pong after errors', pong.type === 'pong', pong);
  ws.send('x'.repeat(1024 * 1024));
  const closed = await ws.closed;
  report('too big closes with 1009', closed.code === 1009, closed);
  const again = await open(url);
  const s2 = await again.next();
  report('server still serves', s2.type === 'session', s2);
  again.close(1000);
  await again.closed;
}

async function start() {
  const ws = await open(url);
  const session = await ws.next();
  report('session', session.type === 'session', session);
  ws.send(JSON.stringify({ type: 'start' }));
  const first = await ws.next();
  ws.send(JSON.stringify({ type: 'practice', user_text: answerFor(card(first, 'question')) }));
  const reply = await ws.next();
  report('answered', card(reply, 'proximity') && card(reply, 'proximity').proximity === 1, reply);
  process.stdout.write(JSON.stringify({ question: card(reply, 'question') }) + '\n');
  ws.close(1000);
  await ws.closed;
}

async function resume() {
  const q = JSON.parse(process.argv[5]);
  const ws = await open(url);
  const session = await ws.next();
  report('session restored', session.type === 'session' && session.session.status === 'restored', session);
  ws.send(JSON.stringify({ type: 'practice', user_text: answerFor(q) }));
  const reply = await ws.next();
  report('the question from before is rated', card(reply, 'proximity') && card(reply, 'proximity').proximity === 1, reply);
  const mastery = card(reply, 'mastery');
  // Two different words answered, one before the restart and one after: both are kept.
  report('both answers counted', mastery && mastery.new_count === mastery.total - 2, mastery);
  ws.close(1000);
  await ws.closed;
}

const run = { guest, start, resume }[scenario];
run().then(() => {
  process.stdout.write(JSON.stringify({ done: true }) + '\n');
  process.exit(0);
}, (e) => {
  report('exception', false, String(e && e.stack || e));
  process.exit(1);
});
