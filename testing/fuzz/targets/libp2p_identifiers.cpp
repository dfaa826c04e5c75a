// The libp2p identifiers a peer sends: varints, multiaddrs (bytes and text), multihashes, public
// and private keys in their protobuf forms, and peer ids (bytes and base58). The first byte picks
// the decoder. What reads must write back to the bytes it came from (all these forms are
// canonical) or at least to bytes that read to the same value.

#include <string_view>

#include "fuzz_support.h"
#include "libp2p/keys.h"
#include "libp2p/multiaddr.h"
#include "libp2p/multihash.h"
#include "libp2p/peer_id.h"
#include "libp2p/varint.h"

namespace tavrix_fuzz {
namespace {

// The values are the selector bytes stored in the seeds, so reordering them would send existing
// corpus files to other decoders. `kCount` must stay last: it is the number of decoders, 8.
enum Selector : std::uint8_t { kVarint, kMultiaddrBytes, kMultiaddrText, kMultihash, kPublicKey, kKeypair, kPeerIdBytes, kPeerIdText, kCount };

// A view over the same bytes, with no copy and no terminator; it is valid only as long as the
// input is.
std::string_view text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  const auto [selector, rest] = select(input);
  // The remainder lets any first byte pick a decoder: 9 becomes 1, `kMultiaddrBytes`. An empty
  // input arrives as selector 0 with nothing after it, so it goes to the varint decoder.
  switch (selector % kCount) {
    case kVarint: {
      if (auto v = libp2p::varint::decode(rest, libp2p::varint::kMaxBytes)) {
        // Must come before the comparison below, which forms an iterator `length` bytes into
        // `rest`.
        FUZZ_CHECK(v->length <= rest.size());
        const auto bytes = libp2p::varint::encode(v->value);
        // This form of `std::equal` compares lengths as well, so a padded encoding that decodes to
        // the same value would fail here. Bytes after the varint are allowed and left out.
        FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), rest.begin(), rest.begin() + v->length));
        libp2p::varint::Decoder incremental(libp2p::varint::kMaxBytes);
        bool done = false;
        // Feeds the decoder one byte at a time; `done` keeps the answer to the last push, so the
        // value must be complete once the final byte is in.
        for (auto b : bytes) done = incremental.push(b).value();
        FUZZ_CHECK(done && incremental.value() == v->value);
      }
      break;
    }
    case kMultiaddrBytes: {
      if (auto a = libp2p::Multiaddr::from_bytes(rest)) {
        const auto bytes = a->to_bytes();
        FUZZ_CHECK(libp2p::Multiaddr::from_bytes(bytes).value() == *a);
        // The text form must carry everything the byte form does, so an address that came in as
        // bytes has to survive the trip through text.
        auto from_text = libp2p::Multiaddr::from_string(a->to_string());
        FUZZ_CHECK(from_text.has_value() && *from_text == *a);
      }
      break;
    }
    case kMultiaddrText: {
      if (auto a = libp2p::Multiaddr::from_string(text_of(rest))) {
        FUZZ_CHECK(libp2p::Multiaddr::from_bytes(a->to_bytes()).value() == *a);
        FUZZ_CHECK(libp2p::Multiaddr::from_string(a->to_string()).value() == *a);
      }
      break;
    }
    case kMultihash: {
      if (auto h = libp2p::Multihash::from_bytes(rest)) {
        const auto bytes = h->to_bytes();
        // Compares against all of `rest`, so a multihash followed by stray bytes must not be
        // accepted.
        FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), rest.begin(), rest.end()));
      }
      break;
    }
    case kPublicKey: {
      if (auto k = libp2p::PublicKey::decode_protobuf(rest)) {
        // Checks the key through two routes: its protobuf form and its raw bytes.
        FUZZ_CHECK(libp2p::PublicKey::decode_protobuf(k->encode_protobuf()).value() == *k);
        FUZZ_CHECK(libp2p::PublicKey::from_bytes(k->bytes()).value() == *k);
      }
      break;
    }
    case kKeypair: {
      if (auto k = libp2p::Keypair::decode_protobuf(rest)) {
        // Derives the public key anew from the secret, so a pair whose halves do not belong
        // together must have been refused by the decoder.
        FUZZ_CHECK(libp2p::Keypair::from_secret(k->secret()).value().public_key() == k->public_key());
      }
      break;
    }
    case kPeerIdBytes: {
      if (auto id = libp2p::PeerId::from_bytes(rest)) {
        FUZZ_CHECK(libp2p::PeerId::from_base58(id->to_base58()).value() == *id);
        // Applies only to ids that a public key can be recovered from; building the id from that
        // key must give the same id.
        if (auto key = id->public_key()) FUZZ_CHECK(libp2p::PeerId::from_public_key(*key) == *id);
      }
      break;
    }
    case kPeerIdText: {
      if (auto id = libp2p::PeerId::from_base58(text_of(rest))) {
        FUZZ_CHECK(libp2p::PeerId::from_bytes(id->to_bytes()).value() == *id);
      }
      break;
    }
    default:
      break;
  }
}

std::vector<Bytes> fuzz_seeds() {
  std::vector<Bytes> seeds;
  // Chosen around the length steps of seven bits a byte: 127 is the largest value in one byte, 128
  // the smallest in two, and 2^63 - 1 fills nine.
  for (std::uint64_t v : {0ull, 127ull, 128ull, 300ull, (1ull << 63) - 1}) {
    seeds.push_back(prefixed(kVarint, libp2p::varint::encode(v)));
  }
  // A fixed secret, so the key and the peer id taken from it do not depend on random draws.
  const auto key = libp2p::Keypair::from_secret(Bytes(32, 7)).value();
  const auto peer = libp2p::PeerId::from_public_key(key.public_key());
  // Each address seeds both the byte decoder and the text decoder.
  for (std::string_view text : {"/ip4/127.0.0.1/tcp/4001", "/ip6/::1/tcp/0/ws", "/dns4/node.example/tcp/443/wss",
                                "/dns/a.b/tcp/1/p2p-circuit"}) {
    const auto a = libp2p::Multiaddr::from_string(text).value();
    seeds.push_back(prefixed(kMultiaddrBytes, a.to_bytes()));
    seeds.push_back(prefixed(kMultiaddrText, Bytes(text.begin(), text.end())));
  }
  auto with_peer = libp2p::Multiaddr::from_string("/ip4/10.0.0.1/tcp/9000").value();
  // Appends the peer id to a parsed address, which gives a component that carries a multihash
  // rather than a number or a name.
  with_peer.push(libp2p::Protocol::p2p(peer));
  seeds.push_back(prefixed(kMultiaddrBytes, with_peer.to_bytes()));
  const auto text = with_peer.to_string();
  seeds.push_back(prefixed(kMultiaddrText, Bytes(text.begin(), text.end())));
  // One digest of fixed size and one identity multihash, which holds the data itself.
  seeds.push_back(prefixed(kMultihash, libp2p::Multihash::sha2_256(Bytes{1, 2, 3}).to_bytes()));
  seeds.push_back(prefixed(kMultihash, libp2p::Multihash::identity(Bytes{4, 5}).value().to_bytes()));
  seeds.push_back(prefixed(kPublicKey, key.public_key().encode_protobuf()));
  seeds.push_back(prefixed(kKeypair, key.encode_protobuf()));
  seeds.push_back(prefixed(kPeerIdBytes, peer.to_bytes()));
  const auto base58 = peer.to_base58();
  seeds.push_back(prefixed(kPeerIdText, Bytes(base58.begin(), base58.end())));
  return seeds;
}

}  // namespace tavrix_fuzz
