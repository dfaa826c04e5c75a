// Twenty js-libp2p Kademlia servers on "/vzk/kad/0.1.0" in one process, as the reference of the
// Kademlia benchmark. Every node dials the first one and then looks up its own id, so that the
// routing tables fill. Prints "ready", then answers commands, one per line on stdin:
//   lookups <count>   getClosestPeers of <count> random keys, each from a node in turn; answers
//                     "lookups <mean requests sent> <mean microseconds> <lookups that failed>",
//                     the means over the lookups that finished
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
const { kadDHT, passthroughMapper } = await import('@libp2p/kad-dht')
const { randomBytes } = await import('node:crypto')
const readline = await import('node:readline')

const PROTOCOL = '/vzk/kad/0.1.0'
const COUNT = 20

const nodes = []
for (let i = 0; i < COUNT; i++) {
  const node = await createLibp2p({
    addresses: { listen: ['/ip4/127.0.0.1/tcp/0'] },
    transports: [tcp()],
    connectionEncrypters: [noise()],
    streamMuxers: [yamux()],
    services: {
      identify: identify(),
      ping: ping(),
      dht: kadDHT({ protocol: PROTOCOL, clientMode: false, peerInfoMapper: passthroughMapper })
    }
  })
  await node.services.dht.setMode('server')
  nodes.push(node)
}
// A loaded machine may reset a first dial; try again before giving up.
for (const n of nodes.slice(1)) {
  for (let attempt = 1; ; attempt++) {
    try {
      await n.dial(nodes[0].getMultiaddrs()[0])
      break
    } catch (err) {
      if (attempt === 3) throw err
    }
  }
}
const deadline = Date.now() + 10000
while (nodes[0].services.dht.routingTable.size < COUNT - 1 && Date.now() < deadline) {
  await new Promise((resolve) => setTimeout(resolve, 20))
}
for (const n of nodes) {
  try {
    for await (const _ of n.services.dht.getClosestPeers(n.peerId.toMultihash().bytes, { signal: AbortSignal.timeout(5000) })) { /* fills the table */ }
  } catch { /* a slow self lookup still leaves what it found */ }
}
console.log('ready')

let turn = 0
async function lookups (count) {
  let requests = 0
  let micros = 0
  let done = 0
  let failed = 0
  for (let i = 0; i < count; i++) {
    const node = nodes[turn++ % COUNT]
    const start = process.hrtime.bigint()
    let sent = 0
    try {
      for await (const event of node.services.dht.getClosestPeers(randomBytes(32), { signal: AbortSignal.timeout(20000) })) {
        if (event.name === 'SEND_QUERY') sent++
      }
    } catch {
      failed++
      continue
    }
    requests += sent
    micros += Number(process.hrtime.bigint() - start) / 1000
    done++
  }
  return `lookups ${done ? requests / done : 0} ${done ? micros / done : 0} ${failed}`
}

const rl = readline.createInterface({ input: process.stdin })
for await (const line of rl) {
  const [command, arg] = line.trim().split(/\s+/)
  let answer
  try {
    answer = command === 'lookups' ? await lookups(Number(arg)) : `fail unknown command ${command}`
  } catch (err) {
    answer = `fail ${String(err?.message ?? err).replace(/\n/g, ' ')}`
  }
  console.log(answer)
}
for (const n of nodes) await n.stop()
process.exit(0)
