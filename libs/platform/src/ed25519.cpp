/*
 * Signs and verifies with Ed25519 on top of libsodium's point and scalar functions, in plain,
 * context and prehashed forms. The public methods choose a domain and the data, and sign_core and
 * verify_core do the work for all three forms, so both sides must hash the same fields in the same
 * order. A signing key hashes its secret once into a scalar and a nonce prefix, keeps both, and
 * wipes them when destroyed. The SigningKey constructor and VerifyingKey::from_bytes initialise
 * libsodium before they use it.
 */
#include "platform/ed25519.h"

#include <cstring>
#include <mutex>

#include <sodium.h>

namespace platform::ed25519 {
namespace {

// Concurrent first callers wait here until one of them has finished. sodium_init returns 1 when
// the library was already set up, so only a negative result is a failure.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no random source: nothing here can work safely
  });
}

// Keeps context and prehashed signatures apart from plain ones; it is hashed as 32 bytes, without
// the terminating zero.
constexpr char kDom2Tag[] = "SigEd25519 no Ed25519 collisions";

// The group order L, little-endian.
constexpr std::array<std::uint8_t, 32> kOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// The encodings of the points of small order, sign bit cleared: y = 0 (order 4), y = 1 (the
// identity), the two order-8 values of y, and y = -1 (order 2).
constexpr std::uint8_t kSmallOrder[5][32] = {
    {0},
    {1},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

// y below p = 2^255 - 19, the sign bit aside.
bool canonical_y(const std::uint8_t* p) {
  // Little-endian p is ed, thirty ff bytes, 7f. A value reaches p only if the upper 31 bytes match
  // these and the lowest is at least 0xed, so a lowest byte of 0xec still passes.
  if ((p[31] & 0x7f) != 0x7f) return true;
  for (int i = 30; i > 0; --i) {
    if (p[i] != 0xff) return true;
  }
  return p[0] < 0xed;
}

}  // namespace

bool detail::has_small_order(const std::uint8_t* p) {
  for (const auto& bad : kSmallOrder) {
    // The sign bit is masked off in the last byte, so one table entry covers both points that
    // share a y.
    if (std::memcmp(p, bad, 31) == 0 && (p[31] & 0x7f) == bad[31]) return true;
  }
  return false;
}

namespace {

// Compares from the most significant byte down, which is the last one. S + L would satisfy the
// same equation as S, so without this check a signature could be changed into a second valid one.
bool below_order(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] < kOrder[i]) return true;
    if (s[i] > kOrder[i]) return false;
  }
  return false;  // equal to L
}

// Incremental hash with chained calls. final_scalar finishes the state, so an object serves for
// one digest. The state is wiped at the end because signing feeds the secret prefix through it.
class Sha512 {
 public:
  Sha512() { crypto_hash_sha512_init(&state_); }
  ~Sha512() { sodium_memzero(&state_, sizeof state_); }
  Sha512& update(const void* data, std::size_t n) {
    crypto_hash_sha512_update(&state_, static_cast<const unsigned char*>(data), n);
    return *this;
  }
  Sha512& update(std::span<const std::uint8_t> data) { return update(data.data(), data.size()); }
  // A null domain adds nothing, which gives plain Ed25519; an empty context still adds the tag and
  // two flag bytes, so the two hash differently. The context size is narrowed to one byte here, so
  // the callers check it against kMaxContextSize first.
  Sha512& domain(const Domain* d) {
    if (d == nullptr) return *this;
    const std::uint8_t flags[2] = {d->phflag, static_cast<std::uint8_t>(d->context.size())};
    update(kDom2Tag, sizeof kDom2Tag - 1);
    update(flags, 2);
    return update(d->context);
  }
  // The digest reduced modulo L.
  std::array<std::uint8_t, 32> final_scalar() {
    unsigned char digest[64];
    crypto_hash_sha512_final(&state_, digest);
    std::array<std::uint8_t, 32> out;
    // Reducing 64 bytes rather than 32 leaves the result almost uniform below L.
    crypto_core_ed25519_scalar_reduce(out.data(), digest);
    sodium_memzero(digest, sizeof digest);
    return out;
  }

 private:
  crypto_hash_sha512_state state_;
};

std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> out;
  crypto_hash_sha512(out.data(), data.data(), data.size());
  return out;
}

}  // namespace

std::string SignatureError::to_string() const {
  switch (kind_) {
    case Kind::InvalidPublicKey:
      return "signature error: invalid public key";
    case Kind::KeyMismatch:
      return "signature error: public key does not match the secret key";
    case Kind::ContextTooLong:
      return "signature error: context longer than 255 bytes";
    case Kind::InvalidSignature:
      return "signature error: verification failed";
  }
  return "signature error";
}

// ---------------------------------------------------------------------------------------------

Result<VerifyingKey, SignatureError> VerifyingKey::from_bytes(const PublicKeyBytes& bytes) {
  ensure_sodium();
  // Canonical, on the curve, in the main subgroup, not of small order.
  if (crypto_core_ed25519_is_valid_point(bytes.data()) != 1) {
    return fail(SignatureError(SignatureError::Kind::InvalidPublicKey));
  }
  return VerifyingKey(bytes);
}

Result<void, SignatureError> VerifyingKey::verify(const Signature& signature,
                                                  std::span<const std::uint8_t> message) const {
  return verify_core(signature, nullptr, message);
}

Result<void, SignatureError> VerifyingKey::verify_ctx(const Signature& signature, std::span<const std::uint8_t> message,
                                                      std::span<const std::uint8_t> context) const {
  const Domain domain{0, context};
  return verify_core(signature, &domain, message);
}

// Takes the full message and hashes it here; passing a digest would hash it twice. The flag 1 in
// the domain separates this form from verify_ctx with the same context.
Result<void, SignatureError> VerifyingKey::verify_prehashed(const Signature& signature,
                                                            std::span<const std::uint8_t> message,
                                                            std::span<const std::uint8_t> context) const {
  const auto digest = sha512(message);
  const Domain domain{1, context};
  return verify_core(signature, &domain, digest);
}

Result<void, SignatureError> VerifyingKey::verify_core(const Signature& signature, const Domain* domain,
                                                       std::span<const std::uint8_t> data) const {
  if (domain != nullptr && domain->context.size() > kMaxContextSize) {
    return fail(SignatureError(SignatureError::Kind::ContextTooLong));
  }
  // The first 32 bytes are the point R, the last 32 the scalar S, little-endian.
  const std::uint8_t* r = signature.data();
  const std::uint8_t* s = signature.data() + 32;
  const auto invalid = [] { return fail(SignatureError(SignatureError::Kind::InvalidSignature)); };
  if (!below_order(s)) return invalid();
  // R needs no full point check: it is compared with [S]B - [k]A, a point of the main subgroup,
  // so a non-point or mixed-order R never matches.
  if (!canonical_y(r) || detail::has_small_order(r)) return invalid();

  // k is the hash of domain, R, public key and data, modulo L. R goes in exactly as received, and
  // the order must match the second hash in sign_core.
  const auto k = Sha512().domain(domain).update(r, 32).update(bytes_).update(data).final_scalar();

  // [S]B - [k]A must equal R. Both products fail only on the identity, which no valid
  // signature gives.
  unsigned char sb[32];
  unsigned char ka[32];
  unsigned char check[32];
  // The noclamp forms are needed because S and k are plain scalars; clamping would change their
  // bits and break the equation.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return invalid();
  if (crypto_scalarmult_ed25519_noclamp(ka, k.data(), bytes_.data()) != 0) return invalid();
  if (crypto_core_ed25519_sub(check, sb, ka) != 0) return invalid();
  // The difference comes out in canonical encoding, and R was checked to be canonical, so
  // comparing bytes compares points.
  if (sodium_memcmp(check, r, 32) != 0) return invalid();
  return {};
}

// ---------------------------------------------------------------------------------------------

SigningKey::SigningKey(const SecretKey& secret) : secret_(secret) {
  ensure_sodium();
  // The lower half of the hash becomes the scalar, the upper half the nonce prefix.
  auto h = sha512(secret_);
  // Clamping clears the three lowest bits and the top bit and sets bit 254: a last byte of 0x00
  // becomes 0x40, and 0xff becomes 0x7f.
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  // The reduction reads 64 bytes, so the scalar is extended with zeros. Reducing it modulo L
  // leaves [s]B unchanged because B has order L, and sign_core then works with a reduced scalar.
  unsigned char wide[64] = {};
  std::memcpy(wide, h.data(), 32);
  crypto_core_ed25519_scalar_reduce(scalar_.data(), wide);
  std::memcpy(prefix_.data(), h.data() + 32, 32);
  // The clamped scalar is a multiple of 8 and below 2^255, so [s]B never is the identity.
  crypto_scalarmult_ed25519_base_noclamp(public_key_.data(), h.data());
  // Both buffers hold the private scalar, and `h` the prefix as well, so neither may stay on the
  // stack.
  sodium_memzero(wide, sizeof wide);
  sodium_memzero(h.data(), h.size());
}

SigningKey::~SigningKey() {
  sodium_memzero(secret_.data(), secret_.size());
  sodium_memzero(scalar_.data(), scalar_.size());
  sodium_memzero(prefix_.data(), prefix_.size());
}

Signature SigningKey::sign(std::span<const std::uint8_t> message) const {
  // Without a domain nothing can fail.
  return *sign_core(nullptr, message);
}

Result<Signature, SignatureError> SigningKey::sign_ctx(std::span<const std::uint8_t> message,
                                                       std::span<const std::uint8_t> context) const {
  const Domain domain{0, context};
  return sign_core(&domain, message);
}

Result<Signature, SignatureError> SigningKey::sign_prehashed(std::span<const std::uint8_t> message,
                                                             std::span<const std::uint8_t> context) const {
  // sign_core would refuse the context too, but checking here avoids hashing a long message for
  // nothing.
  if (context.size() > kMaxContextSize) return fail(SignatureError(SignatureError::Kind::ContextTooLong));
  const auto digest = sha512(message);
  const Domain domain{1, context};
  return sign_core(&domain, digest);
}

Result<Signature, SignatureError> SigningKey::sign_core(const Domain* domain,
                                                        std::span<const std::uint8_t> data) const {
  if (domain != nullptr && domain->context.size() > kMaxContextSize) {
    return fail(SignatureError(SignatureError::Kind::ContextTooLong));
  }
  Signature signature;
  // The nonce comes from the secret prefix and the data, so the same key, domain and data give the
  // same signature and no random source is needed. It must stay secret: whoever knows r can solve
  // S = r + k * s for the private scalar.
  auto r = Sha512().domain(domain).update(prefix_).update(data).final_scalar();
  // libsodium refuses the product when it is the identity, that is when r is zero (probability
  // 2^-252); R is then the identity's encoding.
  if (crypto_scalarmult_ed25519_base_noclamp(signature.data(), r.data()) != 0) {
    signature.fill(0);
    signature[0] = 1;
  }
  // R must already be in the signature here, since k covers it.
  const auto k = Sha512().domain(domain).update(signature.data(), 32).update(public_key_).update(data).final_scalar();
  unsigned char ks[32];
  crypto_core_ed25519_scalar_mul(ks, k.data(), scalar_.data());
  // S = k * s + r modulo L, already reduced, so it passes below_order when verified.
  crypto_core_ed25519_scalar_add(signature.data() + 32, ks, r.data());
  // Either value would reveal the private scalar together with the public S and k.
  sodium_memzero(ks, sizeof ks);
  sodium_memzero(r.data(), r.size());
  return signature;
}

}  // namespace platform::ed25519
