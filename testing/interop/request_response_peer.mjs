// A js-libp2p peer (TCP, Noise, Yamux, identify, ping) that speaks "/transport-message/1" as the
// nodes do, used by the C++ tests as an independent partner. It listens on loopback, prints
// "peer <id>", one "listen <multiaddr>" per address and "ready". The mode, the first argument,
// chooses a fault:
//   normal        answers every request with the frame 01 00 and closes its write side
//   na            serves no "/transport-message/1" (negotiation answers "na")
//   silent        reads requests and never answers
//   no-ping-echo  takes ping streams and never echoes
// With "ws" as the second argument it speaks WebSocket instead of TCP (run node with
// --experimental-websocket on Node 20).
// Commands arrive one per line on stdin:
//   request <multiaddr> <hex payload>  sends one request; answers "response <hex>" (the raw
//                                      response bytes, frame included) or "fail <why>"
//   rr-bench <multiaddr> <count> <bytes> [<in flight>]  <count> requests of <bytes> on one
//                                      connection, <in flight> at a time (default 1); answers
//                                      "rr <round trips per second>"
//   identify <multiaddr>               dials the peer and answers "identify <json>" with what its
//                                      identify told
// The process ends when stdin closes.

// libp2p 3.x expects Promise.withResolvers (Node 22); Node 20 lacks it.
if (typeof Promise.withResolvers !== 'function') {
  Promise.withResolvers = function () {
    let resolve, reject
    const promise = new Promise((res, rej) => { resolve = res; reject = rej })
    return { promise, resolve, reject }
  }
}

const { createLibp2p } = await import('libp2p')
const { tcp } = await import('@libp2p/tcp')
const { noise } = await import('@chainsafe/libp2p-noise')
const { yamux } = await import('@chainsafe/libp2p-yamux')
const { identify } = await import('@libp2p/identify')
const { ping } = await import('@libp2p/ping')
const { multiaddr } = await import('@multiformats/multiaddr')
const readline = await import('node:readline')

const PROTOCOL = '/transport-message/1'
const PING = '/ipfs/ping/1.0.0'
const mode = process.argv[2] ?? 'normal'
const overWebSocket = process.argv[3] === 'ws'
const transport = overWebSocket ? (await import('@libp2p/websockets')).webSockets() : tcp()

const services = { identify: identify() }
if (mode !== 'no-ping-echo') services.ping = ping()

const node = await createLibp2p({
  addresses: { listen: [overWebSocket ? '/ip4/127.0.0.1/tcp/0/ws' : '/ip4/127.0.0.1/tcp/0'] },
  transports: [transport],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  services,
  // Our own liveness pings would ask the C++ side for echoes the tests do not expect.
  connectionMonitor: { enabled: false }
})

const identified = new Map()
node.addEventListener('peer:identify', (evt) => identified.set(evt.detail.peerId.toString(), evt.detail))

const bytes = (chunk) => (chunk instanceof Uint8Array ? chunk : chunk.subarray())
const hex = (b) => Buffer.from(b).toString('hex')

async function readAll (stream) {
  const parts = []
  for await (const chunk of stream) parts.push(Buffer.from(bytes(chunk)))
  return Buffer.concat(parts)
}

function varint (n) {
  const out = []
  do {
    let b = n & 0x7f
    n = Math.floor(n / 128)
    if (n > 0) b |= 0x80
    out.push(b)
  } while (n > 0)
  return Uint8Array.from(out)
}

if (mode !== 'na') {
  // The stream limits leave room for the benchmark's concurrent requests (js-libp2p allows 32
  // inbound streams per protocol and connection by default).
  await node.handle(PROTOCOL, async (stream) => {
    try {
      await readAll(stream)
      if (mode === 'silent') return
      stream.send(Uint8Array.from([0x01, 0x00]))
      await stream.close()
    } catch (err) {
      stream.abort(err)
    }
  }, { runOnLimitedConnection: true, maxInboundStreams: 256, maxOutboundStreams: 256 })
}

if (mode === 'no-ping-echo') {
  await node.handle(PING, async (stream) => {
    // Take the payloads, answer nothing, keep the stream.
    try { await readAll(stream) } catch {}
  })
}

async function command (line) {
  const [op, addr, ...rest] = line.trim().split(/\s+/)
  if (!op) return null
  try {
    if (op === 'request') {
      const payload = Buffer.from(rest[0] ?? '', 'hex')
      const connection = await node.dial(multiaddr(addr))
      const stream = await connection.newStream(PROTOCOL)
      stream.send(Buffer.concat([varint(payload.length), payload]))
      await stream.close()
      return `response ${hex(await readAll(stream))}`
    }
    if (op === 'rr-bench') {
      const count = Number(rest[0])
      const payload = Buffer.alloc(Number(rest[1]), 7)
      const inFlight = Math.max(1, Number(rest[2] ?? 1))
      const frame = Buffer.concat([varint(payload.length), payload])
      const connection = await node.dial(multiaddr(addr))
      let next = 0
      let short = false
      const worker = async () => {
        while (next < count && !short) {
          next++
          const stream = await connection.newStream(PROTOCOL)
          stream.send(frame)
          await stream.close()
          const response = await readAll(stream)
          if (response.length !== 2) short = true
        }
      }
      const start = process.hrtime.bigint()
      await Promise.all(Array.from({ length: inFlight }, worker))
      const seconds = Number(process.hrtime.bigint() - start) / 1e9
      if (short) return 'fail short response'
      return `rr ${count / seconds}`
    }
    if (op === 'identify') {
      const connection = await node.dial(multiaddr(addr))
      const peer = connection.remotePeer.toString()
      // identify runs by itself on every new connection; its result is taken from there.
      for (let i = 0; i < 200 && !identified.has(peer); i++) await new Promise((resolve) => setTimeout(resolve, 50))
      const result = identified.get(peer)
      if (!result) return 'fail no identify result'
      return 'identify ' + JSON.stringify({
        protocolVersion: result.protocolVersion,
        agentVersion: result.agentVersion,
        observedAddr: result.observedAddr?.toString(),
        protocols: result.protocols,
        listenAddrs: result.listenAddrs.map((a) => a.toString())
      })
    }
    return `fail unknown command ${op}`
  } catch (err) {
    return `fail ${String(err?.message ?? err).replace(/\s+/g, ' ')}`
  }
}

console.log(`peer ${node.peerId.toString()}`)
for (const a of node.getMultiaddrs()) console.log(`listen ${a.toString()}`)
console.log('ready')

const rl = readline.createInterface({ input: process.stdin })
let queue = Promise.resolve()
rl.on('line', (line) => {
  queue = queue.then(async () => {
    const answer = await command(line)
    if (answer) console.log(answer)
  })
})
rl.on('close', () => {
  queue.then(() => node.stop()).then(() => process.exit(0))
})
