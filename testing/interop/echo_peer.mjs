// A js-libp2p peer (TCP, Noise, Yamux) used as an independent interop partner by the C++ tests and
// benchmarks. With the argument "ws" it speaks WebSocket instead of TCP (run node with
// --experimental-websocket on Node 20). It listens on loopback, prints "peer <id>", one "listen <multiaddr>" per address and
// "ready", and echoes every stream on the echo protocol. Commands arrive one per line on stdin:
//   echo <multiaddr> <bytes> [streams]  dial, send <bytes> on each of [streams] (default 1) echo
//                                        streams at once, check the echo; answers "ok" or "fail <why>"
//   fail-dial <multiaddr>               dial and expect the connection to fail; answers "ok" or "fail"
//   rtt <multiaddr> <count> <bytes>     round trips of <bytes> on one stream; answers "rtt <microseconds>"
//   throughput <multiaddr> <bytes>      one-way transfer, echoed back; answers "throughput <bytes per s>"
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
const { multiaddr } = await import('@multiformats/multiaddr')
const readline = await import('node:readline')

const PROTOCOL = '/tavrix/echo/1.0.0'

const overWebSocket = process.argv[2] === 'ws'
const transport = overWebSocket ? (await import('@libp2p/websockets')).webSockets() : tcp()

const node = await createLibp2p({
  addresses: { listen: [overWebSocket ? '/ip4/127.0.0.1/tcp/0/ws' : '/ip4/127.0.0.1/tcp/0'] },
  transports: [transport],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()]
})

const bytes = (chunk) => (chunk instanceof Uint8Array ? chunk : chunk.subarray())

async function send (stream, data) {
  if (!stream.send(data)) await stream.onDrain()
}

await node.handle(PROTOCOL, async (stream) => {
  try {
    for await (const chunk of stream) await send(stream, bytes(chunk))
    await stream.close()
  } catch (err) {
    stream.abort(err)
  }
}, { maxInboundStreams: 1024 })

function pattern (size, seed) {
  const out = new Uint8Array(size)
  for (let i = 0; i < size; i++) out[i] = (i * 7 + seed) & 0xff
  return out
}

// Sends `data` on a fresh echo stream and resolves with the echoed bytes.
async function echoOnce (connection, data) {
  const stream = await connection.newStream(PROTOCOL, { maxOutboundStreams: 1024 })
  const received = []
  let length = 0
  const reading = (async () => {
    for await (const chunk of stream) {
      const b = bytes(chunk)
      received.push(b)
      length += b.length
    }
  })()
  for (let offset = 0; offset < data.length; offset += 65536) {
    await send(stream, data.subarray(offset, Math.min(data.length, offset + 65536)))
  }
  await stream.close()
  await reading
  const all = new Uint8Array(length)
  let at = 0
  for (const b of received) { all.set(b, at); at += b.length }
  return all
}

function same (a, b) {
  if (a.length !== b.length) return false
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false
  return true
}

async function command (line) {
  const [op, addr, ...rest] = line.trim().split(/\s+/)
  if (!op) return null
  try {
    if (op === 'echo') {
      const size = Number(rest[0])
      const streams = Number(rest[1] ?? 1)
      const connection = await node.dial(multiaddr(addr))
      const results = await Promise.all(Array.from({ length: streams }, (_, i) => {
        const data = pattern(size, i)
        return echoOnce(connection, data).then((back) => same(back, data))
      }))
      return results.every(Boolean) ? 'ok' : 'fail echo differs'
    }
    if (op === 'fail-dial') {
      try {
        await node.dial(multiaddr(addr))
        return 'fail dial succeeded'
      } catch {
        return 'ok'
      }
    }
    if (op === 'rtt') {
      const count = Number(rest[0])
      const size = Number(rest[1])
      const connection = await node.dial(multiaddr(addr))
      const stream = await connection.newStream(PROTOCOL)
      const iterator = stream[Symbol.asyncIterator]()
      const data = pattern(size, 1)
      const start = process.hrtime.bigint()
      for (let i = 0; i < count; i++) {
        await send(stream, data)
        let got = 0
        while (got < size) {
          const { value, done } = await iterator.next()
          if (done) throw new Error('stream ended')
          got += bytes(value).length
        }
      }
      const elapsed = Number(process.hrtime.bigint() - start) / 1000
      await stream.close()
      return `rtt ${elapsed / count}`
    }
    if (op === 'throughput') {
      const size = Number(rest[0])
      const connection = await node.dial(multiaddr(addr))
      const data = pattern(size, 2)
      const start = process.hrtime.bigint()
      const back = await echoOnce(connection, data)
      const seconds = Number(process.hrtime.bigint() - start) / 1e9
      if (back.length !== data.length) return 'fail short echo'
      return `throughput ${size / seconds}`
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
