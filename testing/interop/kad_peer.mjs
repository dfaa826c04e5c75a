// Three js-libp2p Kademlia server nodes (A, B, C) in one process, on "/vzk/kad/0.1.0" with identify
// and ping, used as independent Kademlia partners by the C++ tests. B and C are connected to A
// before "ready", so A's routing table holds both. It prints one line per node,
// "node <name> <peer id> <multiaddr>", then "ready". Commands arrive one per line on stdin:
//   provide <name> <hex multihash>         node <name> provides the CIDv0 of the multihash;
//                                          answers "ok" or "fail <why>"
//   find-providers <name> <hex multihash>  answers "providers <peer id>..." (possibly none)
//   routing <name>                         answers "routing <peer id>..." of <name>'s routing table
//   closest-via <multiaddr> <hex key>      a fresh node that knows only <multiaddr> (with /p2p)
//                                          dials it, waits until identify has put it into its
//                                          routing table and asks for the peers closest to the
//                                          key; answers "closest <peer id>..." (possibly none)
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
const { multiaddr } = await import('@multiformats/multiaddr')
const { CID } = await import('multiformats/cid')
const Digest = await import('multiformats/hashes/digest')
const readline = await import('node:readline')

const PROTOCOL = '/vzk/kad/0.1.0'

async function makeNode (listen = true) {
  return createLibp2p({
    addresses: { listen: listen ? ['/ip4/127.0.0.1/tcp/0'] : [] },
    transports: [tcp()],
    connectionEncrypters: [noise()],
    streamMuxers: [yamux()],
    services: {
      identify: identify(),
      ping: ping(),
      dht: kadDHT({ protocol: PROTOCOL, clientMode: false, peerInfoMapper: passthroughMapper })
    }
  })
}

const nodes = { A: await makeNode(), B: await makeNode(), C: await makeNode() }
for (const n of Object.values(nodes)) await n.services.dht.setMode('server')

const addressOf = (n) => n.getMultiaddrs()[0]
// A loaded machine may reset a first dial; try again before giving up.
async function dial (from, to) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await from.dial(addressOf(to))
    } catch (err) {
      if (attempt === 3) throw err
    }
  }
}
await dial(nodes.B, nodes.A)
await dial(nodes.C, nodes.A)

// Identify tells A that B and C speak the protocol; wait until they are in its table.
const routingIds = (n) => [...n.services.dht.routingTable.kb.toIterable()].map((p) => p.peerId.toString())
const deadline = Date.now() + 10000
while (routingIds(nodes.A).length < 2 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20))

for (const [name, n] of Object.entries(nodes)) console.log(`node ${name} ${n.peerId.toString()} ${addressOf(n).toString()}`)
console.log('ready')

const cidOf = (hex) => CID.createV0(Digest.decode(Uint8Array.from(Buffer.from(hex, 'hex'))))

// A node that knows nobody else learns of peers only from the one it dials.
async function closestVia (address, hexKey) {
  const target = multiaddr(address)
  const fresh = await makeNode(false)
  try {
    await fresh.services.dht.setMode('client')
    const id = (await fresh.dial(target)).remotePeer.toString()
    const deadline = Date.now() + 10000
    while (!routingIds(fresh).includes(id)) {
      if (Date.now() > deadline) return 'fail never added to the routing table'
      await new Promise((resolve) => setTimeout(resolve, 20))
    }
    const found = []
    const key = Uint8Array.from(Buffer.from(hexKey, 'hex'))
    for await (const event of fresh.services.dht.getClosestPeers(key, { signal: AbortSignal.timeout(20000) })) {
      if (event.name === 'FINAL_PEER') found.push(event.peer.id.toString())
    }
    return ['closest', ...new Set(found)].join(' ')
  } finally {
    await fresh.stop()
  }
}

async function handle (line) {
  const [command, name, arg] = line.trim().split(/\s+/)
  if (command === 'closest-via') return closestVia(name, arg)
  const node = nodes[name]
  if (node == null) return `fail unknown node ${name}`
  if (command === 'provide') {
    await node.contentRouting.provide(cidOf(arg), { signal: AbortSignal.timeout(20000) })
    return 'ok'
  }
  if (command === 'find-providers') {
    const found = []
    for await (const p of node.contentRouting.findProviders(cidOf(arg), { signal: AbortSignal.timeout(20000) })) {
      found.push(p.id.toString())
    }
    return ['providers', ...new Set(found)].join(' ')
  }
  if (command === 'routing') return ['routing', ...routingIds(node)].join(' ')
  return `fail unknown command ${command}`
}

const rl = readline.createInterface({ input: process.stdin })
for await (const line of rl) {
  let answer
  try {
    answer = await handle(line)
  } catch (err) {
    answer = `fail ${String(err?.message ?? err).replace(/\n/g, ' ')}`
  }
  console.log(answer)
}
for (const n of Object.values(nodes)) await n.stop()
process.exit(0)
