// Independent answers for the C++ keys, peer ids and multiaddr tests, computed with the
// js-libp2p and multiformats packages. Reads a JSON array of requests on stdin and writes a JSON
// array of answers (same order) on stdout.
import { createHash } from 'node:crypto'
import { readFileSync } from 'node:fs'

import { generateKeyPairFromSeed, privateKeyToProtobuf, publicKeyFromProtobuf } from '@libp2p/crypto/keys'
import { peerIdFromPrivateKey, peerIdFromPublicKey } from '@libp2p/peer-id'
import { multiaddr } from '@multiformats/multiaddr'

const hex = (bytes) => Buffer.from(bytes).toString('hex')
const unhex = (text) => new Uint8Array(Buffer.from(text, 'hex'))

async function answer (request) {
  try {
    switch (request.op) {
      case 'seed': {
        // The node key's secret is the SHA-256 digest of the seed bytes.
        const secret = createHash('sha256').update(Buffer.from(request.seed_hex, 'hex')).digest()
        const key = await generateKeyPairFromSeed('Ed25519', new Uint8Array(secret))
        return {
          private_protobuf: hex(privateKeyToProtobuf(key)),
          public_key: hex(key.publicKey.raw),
          peer_id: peerIdFromPrivateKey(key).toString()
        }
      }
      case 'peer_from_public_protobuf':
        return { peer_id: peerIdFromPublicKey(publicKeyFromProtobuf(unhex(request.hex))).toString() }
      case 'multiaddr_text': {
        const address = multiaddr(request.text)
        return { text: address.toString(), hex: hex(address.bytes) }
      }
      case 'multiaddr_bytes': {
        const address = multiaddr(unhex(request.hex))
        return { text: address.toString(), hex: hex(address.bytes) }
      }
      default:
        return { error: `unknown op ${request.op}` }
    }
  } catch (e) {
    return { error: String(e && e.message ? e.message : e) }
  }
}

const requests = JSON.parse(readFileSync(0, 'utf8'))
const answers = []
for (const request of requests) answers.push(await answer(request))
process.stdout.write(JSON.stringify(answers))
