#pragma once

// The compact binary serialisation: values laid out field after field, no names, no
// self-description, integers little endian, every enumeration as its variant index followed by the
// variant's content. One serialiser, parameterised by configuration (see ConfigA/B/C below).
//
// Adding a wire type. Put two function templates beside the type, in its own namespace, so that
// argument-dependent lookup finds them:
//
//   namespace mylib {
//   struct Point { std::uint32_t x; std::optional<std::string> label; };
//
//   // Records: every field in declaration order, nothing between them.
//   template <encoding::WireWriter W>
//   void encode(W& w, const Point& p) {
//     w.put(p.x);
//     w.put(p.label);
//   }
//   template <encoding::WireReader R>
//   platform::Result<void, encoding::DecodeError> decode(R& r, Point& out) {
//     if (auto ok = r.get(out.x); !ok) return ok;
//     return r.get(out.label);
//   }
//
//   // Enumerations: the variant index (in wire-declaration order), then the variant's content.
//   enum class Colour { Red, Green, Blue };
//   template <encoding::WireWriter W>
//   void encode(W& w, Colour c) { w.put_variant(static_cast<std::uint32_t>(c)); }
//   template <encoding::WireReader R>
//   platform::Result<void, encoding::DecodeError> decode(R& r, Colour& out) {
//     auto index = r.variant(3);
//     if (!index) return platform::fail(index.error());
//     out = static_cast<Colour>(*index);
//     return {};
//   }
//   }  // namespace mylib
//
// A variant with content writes put_variant(i) and then its value or fields in order; the decoder
// reads variant(n) and then the content of the variant it names. A newtype (record with one field)
// is its field alone. Recursive types take a depth guard in decode:
//   auto guard = r.enter(); if (!guard) return platform::fail(encoding::DecodeError::depth_limit());
//
// The same two functions serve both passes of encoding (counting, then writing) and every
// configuration. Encoding never fails inside `encode`; a writer notes failures (see
// `Writer::set_error`) and the entry points report them. Decoding reads into a default-constructed
// value. Readers never trust a declared length or count: `Reader::len` checks it against the
// remaining input and the remaining size allowance before the caller reserves anything. Lists and
// maps bound their counts by `MinEncodedSize<Config, T>` (one byte unless specialised); a type
// that always takes at least k bytes may specialise it to tighten that bound. Elements are never
// taken to be smaller than one byte, so a list of empty values cannot be longer than the input.

#include <algorithm>
#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "platform/result.h"

namespace encoding {

// ---------------------------------------------------------------------------------------------
// Configurations

// Variable-length integers, 16 MiB limit: the body of every codec message.
struct ConfigA {
  static constexpr bool variable_length = true;
  static constexpr bool has_limit = true;
  static constexpr std::size_t limit = 16 * 1024 * 1024;
};

// Variable-length integers, 128 KiB limit: small records read from outside services.
struct ConfigB {
  static constexpr bool variable_length = true;
  static constexpr bool has_limit = true;
  static constexpr std::size_t limit = 128 * 1024;
};

// Fixed-width integers (lengths in 8 bytes), no size limit: signed bytes and files.
struct ConfigC {
  static constexpr bool variable_length = false;
  static constexpr bool has_limit = false;
  static constexpr std::size_t limit = std::numeric_limits<std::size_t>::max();
};

template <class C>
concept Configuration = requires {
  { C::variable_length } -> std::convertible_to<bool>;
  { C::has_limit } -> std::convertible_to<bool>;
  { C::limit } -> std::convertible_to<std::size_t>;
};

// Nesting depth a reader allows by default before `enter()` refuses.
inline constexpr std::size_t kDefaultMaxDepth = 128;

// Memory a decoded value of a peer's may take at most (`Reader::bound_memory`): this many times its
// input, plus the slack. Containers
// charge the reader for what they set aside (a list's elements, the heap bytes of a byte string or
// a text, a map's nodes); a value that would take more is refused, so that a list of empty or
// one-byte elements cannot turn a message into many times its size.
inline constexpr std::size_t kDecodedMemoryFactor = 8;
inline constexpr std::size_t kDecodedMemorySlack = 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// Errors

class DecodeError {
 public:
  enum class Kind : std::uint8_t {
    Io,                // input ended before the value was complete
    SizeLimit,         // the configuration's size limit would be exceeded
    InvalidBool,       // boolean byte other than 0 or 1
    InvalidTag,        // optional-value tag other than 0 or 1
    InvalidUtf8,       // text string not valid UTF-8
    InvalidValue,      // e.g. a variant index out of range
    U128Marker,        // variable-length marker 254
    ReservedMarker,    // variable-length marker 255
    InvalidU32,        // variable-length value too large for 32 bits
    InvalidU16,        // variable-length value too large for 16 bits
    DepthLimit,        // nesting deeper than the reader allows
    Custom,            // a free text chosen by the decoder of a type (or by the codec)
  };

  static DecodeError unexpected_end();
  static DecodeError io(std::string_view text);
  static DecodeError size_limit();
  static DecodeError invalid_bool(std::uint8_t found);
  static DecodeError invalid_tag(std::uint8_t found);
  static DecodeError invalid_utf8(std::string_view details);
  static DecodeError invalid_value(std::string_view unexpected, std::string_view expected);
  static DecodeError invalid_variant(std::uint64_t index, std::uint32_t variant_count);
  static DecodeError u128_marker();
  static DecodeError reserved_marker();
  static DecodeError invalid_u32(std::uint64_t value);
  static DecodeError invalid_u16(std::uint64_t value);
  static DecodeError depth_limit();
  static DecodeError custom(std::string text);
  static DecodeError memory_limit() {
    return custom("decoded value would take more than 8 times its input in memory");
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& to_string() const { return text_; }

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  DecodeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

inline const std::string& to_string(const DecodeError& e) { return e.to_string(); }

class EncodeError {
 public:
  enum class Kind : std::uint8_t {
    SizeLimit,      // the serialised size exceeds the configuration's limit
    UnknownLength,  // a sequence or map whose length is not known before writing
  };

  static EncodeError size_limit() { return EncodeError(Kind::SizeLimit); }
  static EncodeError unknown_length() { return EncodeError(Kind::UnknownLength); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const EncodeError&, const EncodeError&) = default;

 private:
  explicit EncodeError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

inline std::string to_string(const EncodeError& e) { return e.to_string(); }

namespace detail {
// Checks UTF-8; on failure gives the position details ("invalid utf-8 sequence of 1 bytes from
// index 3", "incomplete utf-8 byte sequence from index 5").
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);

// Texts this short live inside the string object (libstdc++ and libc++ alike keep 15 bytes).
inline constexpr std::size_t kInlineText = 15;
// The heap takes at least 32 bytes per block, with 8 bytes of its own and 16-byte steps.
constexpr std::size_t heap_bytes(std::size_t n) { return n == 0 ? 0 : std::max<std::size_t>(32, (n + 8 + 15) & ~std::size_t{15}); }

// Charges a reader that keeps count (the library's Reader does); other readers take anything.
template <class R>
platform::Result<void, DecodeError> charge(R& r, std::size_t n) {
  if constexpr (requires { r.charge(n); }) {
    return r.charge(n);
  } else {
    return {};
  }
}
// Moves a list to room for `capacity` elements, charging the new room before it is taken (the old
// room is given back once the elements have moved), so that the reader's bound holds at its peak.
template <class R, class V>
platform::Result<void, DecodeError> grow(R& r, V& out, std::size_t capacity) {
  using T = typename V::value_type;
  const std::size_t before = out.capacity();
  if (capacity <= before) return {};
  if constexpr (requires { r.charge(std::size_t{}); r.refund(std::size_t{}); }) {
    if (auto ok = r.charge(heap_bytes(capacity * sizeof(T))); !ok) return ok;
    out.reserve(capacity);
    r.refund(heap_bytes(before * sizeof(T)));
  } else {
    out.reserve(capacity);
  }
  return {};
}
template <class R>
std::size_t memory_left(const R& r) {
  if constexpr (requires { r.memory_left(); }) {
    return r.memory_left();
  } else {
    return std::numeric_limits<std::size_t>::max();
  }
}
// Whether a list of `n` elements may take its room at once: only a reader whose memory is bounded
// says so; others grow with the elements read, so a count alone never reserves much.
template <class T, class R>
bool fits_at_once(const R& r, std::size_t n) {
  const std::size_t left = memory_left(r);
  return left != std::numeric_limits<std::size_t>::max() && n <= left / sizeof(T);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Writers

// Common surface of the counting and the writing pass.
template <class Config, class Derived>
class WriterBase {
 public:
  using config = Config;

  void put_u8(std::uint8_t v) { self().raw(&v, 1); }
  void put_u16(std::uint16_t v) { put_uint(v); }
  void put_u32(std::uint32_t v) { put_uint(v); }
  void put_u64(std::uint64_t v) { put_uint(v); }
  // Signed integers: two's complement in fixed width; zigzag then variable-length otherwise.
  void put_i64(std::int64_t v) {
    if constexpr (Config::variable_length) {
      put_varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    } else {
      put_fixed(static_cast<std::uint64_t>(v), 8);
    }
  }
  void put_bool(bool v) { put_u8(v ? 1 : 0); }
  void put_len(std::size_t n) { put_u64(static_cast<std::uint64_t>(n)); }
  void put_bytes(std::span<const std::uint8_t> bytes) {
    put_len(bytes.size());
    self().raw(bytes.data(), bytes.size());
  }
  void put_str(std::string_view s) {
    put_len(s.size());
    self().raw(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  void put_variant(std::uint32_t index) { put_u32(index); }
  void put_option_tag(bool present) { put_u8(present ? 1 : 0); }
  // Bytes with no length in front (fixed-size arrays).
  void put_raw(std::span<const std::uint8_t> bytes) { self().raw(bytes.data(), bytes.size()); }

  // Any value with an `encode` overload.
  template <class T>
  void put(const T& value);

  // Records a failure; the entry points report the first one and return no output.
  void set_error(EncodeError e) {
    if (!error_) error_ = e;
  }
  [[nodiscard]] const std::optional<EncodeError>& error() const { return error_; }

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  template <class U>
  void put_uint(U v) {
    if constexpr (Config::variable_length) {
      put_varint(v);
    } else {
      put_fixed(v, sizeof(U));
    }
  }
  void put_fixed(std::uint64_t v, std::size_t width) {
    std::uint8_t buf[8];
    for (std::size_t i = 0; i < width; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * i));
    self().raw(buf, width);
  }
  void put_varint(std::uint64_t v) {
    if (v <= 250) {
      auto b = static_cast<std::uint8_t>(v);
      self().raw(&b, 1);
    } else if (v <= 0xFFFF) {
      std::uint8_t buf[3] = {251, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
      self().raw(buf, 3);
    } else if (v <= 0xFFFFFFFFULL) {
      std::uint8_t buf[5] = {252};
      for (int i = 0; i < 4; ++i) buf[1 + i] = static_cast<std::uint8_t>(v >> (8 * i));
      self().raw(buf, 5);
    } else {
      std::uint8_t buf[9] = {253};
      for (int i = 0; i < 8; ++i) buf[1 + i] = static_cast<std::uint8_t>(v >> (8 * i));
      self().raw(buf, 9);
    }
  }

  std::optional<EncodeError> error_;
};

// First pass: adds up the serialised size.
template <Configuration Config>
class SizeCounter : public WriterBase<Config, SizeCounter<Config>> {
 public:
  void raw(const std::uint8_t*, std::size_t n) { size_ += n; }
  [[nodiscard]] std::size_t size() const { return size_; }

  // A list's unsigned integers after its count.
  template <class U>
  void put_integers(std::span<const U> values) {
    if constexpr (Config::variable_length) {
      std::size_t total = 0;
      for (const U x : values) {
        const auto v = static_cast<std::uint64_t>(x);
        total += 1 + 2 * (v > 250) + 2 * (v > 0xFFFF) + 4 * (v > 0xFFFFFFFFULL);
      }
      size_ += total;
    } else {
      size_ += values.size() * sizeof(U);
    }
  }

 private:
  std::size_t size_ = 0;
};

// Second pass: appends the bytes to a buffer. Small writes are gathered first and appended in
// blocks; the buffer is complete after `flush()` or when the writer is destroyed.
template <Configuration Config>
class Writer : public WriterBase<Config, Writer<Config>> {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(&out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  void raw(const std::uint8_t* p, std::size_t n) {
    if (n == 0) return;  // p may be null then
    if (n > kSmall) {
      flush();
      out_->insert(out_->end(), p, p + n);
      return;
    }
    if (used_ + n > sizeof(pending_)) flush();
    std::memcpy(pending_ + used_, p, n);
    used_ += n;
  }
  void flush() {
    if (used_ != 0) out_->insert(out_->end(), pending_, pending_ + used_);
    used_ = 0;
  }

  // A list's unsigned integers after its count.
  template <class U>
  void put_integers(std::span<const U> values) {
    if constexpr (std::endian::native != std::endian::little) {
      for (const U x : values) this->put(x);
    } else if constexpr (!Config::variable_length) {
      this->put_raw(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(values.data()),
                                                  values.size() * sizeof(U)));
    } else {
      for (const U x : values) {
        if (used_ + 9 > sizeof(pending_)) flush();
        std::uint8_t* d = pending_ + used_;
        const auto v = static_cast<std::uint64_t>(x);
        if (v <= 250) {
          d[0] = static_cast<std::uint8_t>(v);
          used_ += 1;
        } else if (v <= 0xFFFF) {
          d[0] = 251;
          std::memcpy(d + 1, &v, 2);
          used_ += 3;
        } else if (v <= 0xFFFFFFFFULL) {
          d[0] = 252;
          std::memcpy(d + 1, &v, 4);
          used_ += 5;
        } else {
          d[0] = 253;
          std::memcpy(d + 1, &v, 8);
          used_ += 9;
        }
      }
    }
  }

 private:
  static constexpr std::size_t kSmall = 64;
  std::vector<std::uint8_t>* out_;
  std::size_t used_ = 0;
  std::uint8_t pending_[1024];
};

template <class W>
concept WireWriter = requires(W& w, std::uint8_t b) {
  typename W::config;
  w.put_u8(b);
  w.put_variant(std::uint32_t{});
};

// ---------------------------------------------------------------------------------------------
// Reader

// Lowers a reader's nesting depth again when it goes out of scope. False when the reader refused
// to go deeper.
class [[nodiscard]] DepthGuard {
 public:
  explicit DepthGuard(std::size_t* depth) : depth_(depth) {}
  DepthGuard(DepthGuard&& other) noexcept : depth_(std::exchange(other.depth_, nullptr)) {}
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  DepthGuard& operator=(DepthGuard&&) = delete;
  ~DepthGuard() {
    if (depth_) --*depth_;
  }
  explicit operator bool() const { return depth_ != nullptr; }

 private:
  std::size_t* depth_;
};

template <Configuration Config>
class Reader {
 public:
  using config = Config;
  template <class T>
  using Result = platform::Result<T, DecodeError>;

  explicit Reader(std::span<const std::uint8_t> input, std::size_t max_depth = kDefaultMaxDepth)
      : data_(input.data()), remaining_(input.size()), max_depth_(max_depth) {}

  // From now on the decoded value may take at most kDecodedMemoryFactor times the input left plus
  // kDecodedMemorySlack; readers of what peers send set it.
  void bound_memory() {
    memory_left_ = remaining_ > (std::numeric_limits<std::size_t>::max() - kDecodedMemorySlack) / kDecodedMemoryFactor
                       ? std::numeric_limits<std::size_t>::max()
                       : remaining_ * kDecodedMemoryFactor + kDecodedMemorySlack;
  }

  // Takes `n` bytes of memory from what the decoded value may still use.
  Result<void> charge(std::size_t n) {
    if (n > memory_left_) [[unlikely]] return platform::fail(DecodeError::memory_limit());
    memory_left_ -= n;
    return {};
  }
  // Gives back memory charged before (a list's old room once it has moved to larger room).
  void refund(std::size_t n) { memory_left_ = n > std::numeric_limits<std::size_t>::max() - memory_left_ ? std::numeric_limits<std::size_t>::max() : memory_left_ + n; }
  // What the decoded value may still use; for tests.
  [[nodiscard]] std::size_t memory_left() const { return memory_left_; }

  Result<std::uint8_t> u8() {
    auto p = take(1);
    if (!p) return platform::fail(std::move(p.error()));
    return **p;
  }
  Result<std::uint16_t> u16() {
    if constexpr (Config::variable_length) {
      auto v = varint();
      if (!v) return platform::fail(std::move(v.error()));
      if (*v > 0xFFFF) return platform::fail(DecodeError::invalid_u16(*v));
      return static_cast<std::uint16_t>(*v);
    } else {
      return fixed<std::uint16_t>();
    }
  }
  Result<std::uint32_t> u32() {
    if constexpr (Config::variable_length) {
      auto v = varint();
      if (!v) return platform::fail(std::move(v.error()));
      if (*v > 0xFFFFFFFFULL) return platform::fail(DecodeError::invalid_u32(*v));
      return static_cast<std::uint32_t>(*v);
    } else {
      return fixed<std::uint32_t>();
    }
  }
  Result<std::uint64_t> u64() {
    if constexpr (Config::variable_length) {
      return varint();
    } else {
      return fixed<std::uint64_t>();
    }
  }
  Result<std::int64_t> i64() {
    auto v = u64();
    if (!v) return platform::fail(std::move(v.error()));
    if constexpr (Config::variable_length) {
      return static_cast<std::int64_t>((*v >> 1) ^ (~(*v & 1) + 1));
    } else {
      return static_cast<std::int64_t>(*v);
    }
  }
  Result<bool> boolean() {
    auto b = u8();
    if (!b) return platform::fail(std::move(b.error()));
    if (*b > 1) return platform::fail(DecodeError::invalid_bool(*b));
    return *b == 1;
  }
  // The tag of an optional value: true when a value follows.
  Result<bool> option_tag() {
    auto b = u8();
    if (!b) return platform::fail(std::move(b.error()));
    if (*b > 1) return platform::fail(DecodeError::invalid_tag(*b));
    return *b == 1;
  }
  // A count or length, checked before anyone reserves memory for it: `n * min_element_size` bytes
  // must fit in the remaining size allowance (else the size-limit failure) and in the remaining
  // input (else an input error). Elements are taken to need at least one byte each.
  Result<std::size_t> len(std::size_t min_element_size = 1) {
    auto v = u64();
    if (!v) return platform::fail(std::move(v.error()));
    const std::size_t k = min_element_size == 0 ? 1 : min_element_size;
    if constexpr (Config::has_limit) {
      if (*v > allowance() / k) return platform::fail(DecodeError::size_limit());
    }
    if (*v > remaining_ / k) return platform::fail(DecodeError::unexpected_end());
    return static_cast<std::size_t>(*v);
  }
  // The next n bytes, without a length in front; they count towards the size limit.
  Result<std::span<const std::uint8_t>> bytes(std::size_t n) {
    auto p = take(n);
    if (!p) return platform::fail(std::move(p.error()));
    return std::span<const std::uint8_t>(*p, n);
  }
  // A byte string: its length, then its bytes.
  Result<std::span<const std::uint8_t>> byte_string() {
    auto n = len();
    if (!n) return platform::fail(std::move(n.error()));
    return bytes(*n);
  }
  Result<std::vector<std::uint8_t>> byte_vector() {
    auto b = byte_string();
    if (!b) return platform::fail(std::move(b.error()));
    if (auto ok = charge(detail::heap_bytes(b->size())); !ok) return platform::fail(std::move(ok.error()));
    return std::vector<std::uint8_t>(b->begin(), b->end());
  }
  Result<std::string> str() {
    auto b = byte_string();
    if (!b) return platform::fail(std::move(b.error()));
    if (auto details = detail::utf8_error(*b)) return platform::fail(DecodeError::invalid_utf8(*details));
    if (b->size() > detail::kInlineText) {
      if (auto ok = charge(detail::heap_bytes(b->size() + 1)); !ok) return platform::fail(std::move(ok.error()));
    }
    return std::string(reinterpret_cast<const char*>(b->data()), b->size());
  }
  // An enumeration's variant index, checked against the number of variants.
  Result<std::uint32_t> variant(std::uint32_t variant_count) {
    auto v = u32();
    if (!v) return platform::fail(std::move(v.error()));
    if (*v >= variant_count) return platform::fail(DecodeError::invalid_variant(*v, variant_count));
    return *v;
  }

  // Fills `out` with consecutive unsigned integers (a list's elements after its count), with the
  // same checks and failures as reading them one by one.
  template <class U>
    requires(std::same_as<U, std::uint16_t> || std::same_as<U, std::uint32_t> || std::same_as<U, std::uint64_t>)
  Result<void> integers(std::span<U> out) {
    if constexpr (!Config::variable_length && std::endian::native == std::endian::little) {
      auto b = bytes(out.size() * sizeof(U));
      if (!b) return platform::fail(std::move(b.error()));
      if (!out.empty()) std::memcpy(out.data(), b->data(), b->size());
      return {};
    } else {
      // The common forms are read from local copies of the position; anything unusual (a short or
      // exhausted input, the limit, a reserved marker, an out-of-range value) goes through the
      // one-by-one path, which reports it.
      const std::uint8_t* p = data_;
      std::size_t rem = remaining_;
      std::size_t used = consumed_;
      auto sync = [&] {
        data_ = p;
        remaining_ = rem;
        consumed_ = used;
      };
      for (auto& e : out) {
        std::size_t width = 0;
        if (rem != 0) {
          const std::uint8_t m = *p;
          width = m <= 250 ? 1 : m == 251 ? 3 : m == 252 ? 5 : m == 253 ? 9 : 0;
        }
        std::uint64_t v = 0;
        bool fast = width != 0 && width <= rem;
        if constexpr (Config::has_limit) fast = fast && width <= Config::limit - used;
        if (fast) {
          if (width == 1) {
            v = *p;
          } else if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&v, p + 1, width - 1);
          } else {
            for (std::size_t i = 1; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * (i - 1));
          }
          fast = v <= std::numeric_limits<U>::max();
        }
        if (fast) [[likely]] {
          e = static_cast<U>(v);
          p += width;
          rem -= width;
          used += width;
          continue;
        }
        sync();
        auto slow = [&] {
          if constexpr (std::same_as<U, std::uint16_t>) return u16();
          else if constexpr (std::same_as<U, std::uint32_t>) return u32();
          else return u64();
        }();
        if (!slow) return platform::fail(std::move(slow.error()));
        e = *slow;
        p = data_;
        rem = remaining_;
        used = consumed_;
      }
      sync();
      return {};
    }
  }

  // Any value with a `decode` overload, read into `out` / returned.
  template <class T>
  Result<void> get(T& out);
  template <class T>
  Result<T> read();

  // One level deeper in a recursive type; false (and no change) at the reader's depth limit.
  DepthGuard enter() {
    if (depth_ >= max_depth_) return DepthGuard(nullptr);
    ++depth_;
    return DepthGuard(&depth_);
  }

  // Input bytes not yet consumed.
  [[nodiscard]] std::size_t remaining() const { return remaining_; }
  // Bytes consumed so far.
  [[nodiscard]] std::size_t consumed() const { return consumed_; }

 private:
  std::size_t allowance() const {
    if constexpr (Config::has_limit) {
      return Config::limit - consumed_;
    } else {
      return std::numeric_limits<std::size_t>::max();
    }
  }
  Result<const std::uint8_t*> take(std::size_t n) {
    if constexpr (Config::has_limit) {
      if (n > allowance()) [[unlikely]] return platform::fail(DecodeError::size_limit());
    }
    if (n > remaining_) [[unlikely]] return platform::fail(DecodeError::unexpected_end());
    const std::uint8_t* p = data_;
    data_ += n;
    remaining_ -= n;
    consumed_ += n;
    return p;
  }
  template <class U>
  Result<U> fixed() {
    auto p = take(sizeof(U));
    if (!p) return platform::fail(std::move(p.error()));
    U v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, *p, sizeof(U));
    } else {
      for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>((*p)[i]) << (8 * i));
    }
    return v;
  }
  Result<std::uint64_t> varint() {
    auto marker = u8();
    if (!marker) return platform::fail(std::move(marker.error()));
    switch (*marker) {
      case 251: {
        auto v = fixed<std::uint16_t>();
        if (!v) return platform::fail(std::move(v.error()));
        return *v;
      }
      case 252: {
        auto v = fixed<std::uint32_t>();
        if (!v) return platform::fail(std::move(v.error()));
        return *v;
      }
      case 253:
        return fixed<std::uint64_t>();
      case 254:
        return platform::fail(DecodeError::u128_marker());
      case 255:
        return platform::fail(DecodeError::reserved_marker());
      default:
        return *marker;
    }
  }

  const std::uint8_t* data_;
  std::size_t remaining_;
  std::size_t consumed_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  std::size_t memory_left_ = std::numeric_limits<std::size_t>::max();
};

template <class R>
concept WireReader = requires(R& r) {
  typename R::config;
  r.u8();
  r.variant(std::uint32_t{});
};

// ---------------------------------------------------------------------------------------------
// Least number of bytes one encoded T takes in a configuration; bounds counts before reserving.
// Types not listed here are assumed to take at least one byte.

template <class Config, class T>
struct MinEncodedSize : std::integral_constant<std::size_t, 1> {};

template <class Config, class T>
  requires(std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t> ||
           std::same_as<T, std::uint64_t> || std::same_as<T, std::int64_t>)
struct MinEncodedSize<Config, T> : std::integral_constant<std::size_t, Config::variable_length ? 1 : sizeof(T)> {};

template <class Config, class A, class B>
struct MinEncodedSize<Config, std::pair<A, B>>
    : std::integral_constant<std::size_t, MinEncodedSize<Config, A>::value + MinEncodedSize<Config, B>::value> {};

template <class Config, class T, class A>
struct MinEncodedSize<Config, std::vector<T, A>> : std::integral_constant<std::size_t, Config::variable_length ? 1 : 8> {};

template <class Config>
struct MinEncodedSize<Config, std::string> : std::integral_constant<std::size_t, Config::variable_length ? 1 : 8> {};

template <class Config, std::size_t N>
struct MinEncodedSize<Config, std::array<std::uint8_t, N>> : std::integral_constant<std::size_t, N> {};

template <class Config, class T>
inline constexpr std::size_t min_encoded_size_v = MinEncodedSize<Config, T>::value;

// ---------------------------------------------------------------------------------------------
// encode / decode of the built-in kinds

template <class T>
concept WireInteger = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
                      std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
                      std::same_as<T, std::int64_t> || std::same_as<T, bool>;

template <WireWriter W, WireInteger T>
void encode(W& w, const T& v) {
  if constexpr (std::same_as<T, bool>) w.put_bool(v);
  else if constexpr (std::same_as<T, std::uint8_t>) w.put_u8(v);
  else if constexpr (std::same_as<T, std::uint16_t>) w.put_u16(v);
  else if constexpr (std::same_as<T, std::uint32_t>) w.put_u32(v);
  else if constexpr (std::same_as<T, std::uint64_t>) w.put_u64(v);
  else w.put_i64(v);
}

template <WireReader R, WireInteger T>
platform::Result<void, DecodeError> decode(R& r, T& out) {
  auto v = [&] {
    if constexpr (std::same_as<T, bool>) return r.boolean();
    else if constexpr (std::same_as<T, std::uint8_t>) return r.u8();
    else if constexpr (std::same_as<T, std::uint16_t>) return r.u16();
    else if constexpr (std::same_as<T, std::uint32_t>) return r.u32();
    else if constexpr (std::same_as<T, std::uint64_t>) return r.u64();
    else return r.i64();
  }();
  if (!v) return platform::fail(std::move(v.error()));
  out = *v;
  return {};
}

// Unit
template <WireWriter W>
void encode(W&, const std::monostate&) {}
template <WireReader R>
platform::Result<void, DecodeError> decode(R&, std::monostate&) {
  return {};
}

// Text
template <WireWriter W>
void encode(W& w, const std::string& s) {
  w.put_str(s);
}
template <WireReader R>
platform::Result<void, DecodeError> decode(R& r, std::string& out) {
  auto s = r.str();
  if (!s) return platform::fail(std::move(s.error()));
  out = std::move(*s);
  return {};
}

namespace detail {
// Bytes a list reader sets aside before it has read any element.
inline constexpr std::size_t kListFirstStep = 4096;
}  // namespace detail

// Byte strings: one length, then the bytes. Other lists: count, then each element.
template <WireWriter W, class T, class A>
void encode(W& w, const std::vector<T, A>& v) {
  if constexpr (std::same_as<T, std::uint8_t>) {
    w.put_bytes(std::span<const std::uint8_t>(v.data(), v.size()));
  } else if constexpr (std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t> ||
                       std::same_as<T, std::uint64_t>) {
    w.put_len(v.size());
    w.put_integers(std::span<const T>(v.data(), v.size()));
  } else {
    w.put_len(v.size());
    for (const auto& e : v) encode(w, e);
  }
}
template <WireReader R, class T, class A>
platform::Result<void, DecodeError> decode(R& r, std::vector<T, A>& out) {
  if constexpr (std::same_as<T, std::uint8_t>) {
    auto b = r.byte_string();
    if (!b) return platform::fail(std::move(b.error()));
    if (auto ok = detail::charge(r, detail::heap_bytes(b->size())); !ok) return ok;
    out.assign(b->begin(), b->end());
    return {};
  } else if constexpr (std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t> ||
                       std::same_as<T, std::uint64_t>) {
    auto n = r.len(min_encoded_size_v<typename R::config, T>);
    if (!n) return platform::fail(std::move(n.error()));
    // A one-byte varint becomes up to eight bytes in memory: read in growing runs, so that a count
    // the input does not back costs no more than what was read.
    out.clear();
    // The count is backed by the input (a byte at least per element): all at once when that fits
    // what a bounded value may take, which spares the copies of growing.
    if (detail::fits_at_once<T>(r, *n)) {
      if (auto ok = detail::grow(r, out, *n); !ok) return ok;
    }
    std::size_t done = 0;
    while (done < *n) {
      const std::size_t step = std::min(*n - done, std::max(detail::kListFirstStep / sizeof(T), done));
      if (auto ok = detail::grow(r, out, done + step); !ok) return ok;
      out.resize(done + step);
      if (auto ok = r.integers(std::span<T>(out.data() + done, step)); !ok) return ok;
      done += step;
    }
    return {};
  } else {
    auto n = r.len(min_encoded_size_v<typename R::config, T>);
    if (!n) return platform::fail(std::move(n.error()));
    // The count only says the input could hold that many shortest forms; an element in memory can be
    // far larger, so room grows with the elements actually read, never past the count.
    out.clear();
    // Every element at once when the count fits what a bounded value may still take (it is already
    // bounded by the input); otherwise room grows with the elements read, and is charged as it does.
    if (detail::fits_at_once<T>(r, *n)) {
      if (auto ok = detail::grow(r, out, *n); !ok) return ok;
    }
    for (std::size_t i = 0; i < *n; ++i) {
      if (out.size() == out.capacity()) {
        const std::size_t next = std::min(*n, std::max(detail::kListFirstStep / sizeof(T) + 1, out.capacity() * 2));
        if (auto ok = detail::grow(r, out, next); !ok) return ok;
      }
      out.emplace_back();
      if (auto ok = decode(r, out.back()); !ok) [[unlikely]] return ok;
    }
    return {};
  }
}

// Fixed-size arrays: the elements only, no length.
template <WireWriter W, class T, std::size_t N>
void encode(W& w, const std::array<T, N>& a) {
  if constexpr (std::same_as<T, std::uint8_t>) {
    w.put_raw(a);
  } else {
    for (const auto& e : a) encode(w, e);
  }
}
template <WireReader R, class T, std::size_t N>
platform::Result<void, DecodeError> decode(R& r, std::array<T, N>& out) {
  if constexpr (std::same_as<T, std::uint8_t>) {
    auto b = r.bytes(N);
    if (!b) return platform::fail(std::move(b.error()));
    std::memcpy(out.data(), b->data(), N);
  } else {
    for (auto& e : out) {
      if (auto ok = decode(r, e); !ok) return ok;
    }
  }
  return {};
}

// Optional values: 0 when absent; 1 then the value when present.
template <WireWriter W, class T>
void encode(W& w, const std::optional<T>& v) {
  w.put_option_tag(v.has_value());
  if (v) encode(w, *v);
}
template <WireReader R, class T>
platform::Result<void, DecodeError> decode(R& r, std::optional<T>& out) {
  auto present = r.option_tag();
  if (!present) return platform::fail(std::move(present.error()));
  if (!*present) {
    out.reset();
    return {};
  }
  T v{};
  if (auto ok = decode(r, v); !ok) return ok;
  out = std::move(v);
  return {};
}

// Pairs and tuples: each element in order.
template <WireWriter W, class A, class B>
void encode(W& w, const std::pair<A, B>& p) {
  encode(w, p.first);
  encode(w, p.second);
}
template <WireReader R, class A, class B>
platform::Result<void, DecodeError> decode(R& r, std::pair<A, B>& out) {
  if (auto ok = decode(r, out.first); !ok) return ok;
  return decode(r, out.second);
}
template <WireWriter W, class... Ts>
void encode(W& w, const std::tuple<Ts...>& t) {
  std::apply([&](const auto&... e) { (encode(w, e), ...); }, t);
}
template <WireReader R, class... Ts>
platform::Result<void, DecodeError> decode(R& r, std::tuple<Ts...>& out) {
  platform::Result<void, DecodeError> result;
  std::apply([&](auto&... e) { static_cast<void>(((result = decode(r, e), result.has_value()) && ...)); }, out);
  return result;
}

namespace detail {
template <WireWriter W, class M>
void encode_map(W& w, const M& m) {
  w.put_len(m.size());
  for (const auto& [k, v] : m) {
    encode(w, k);
    encode(w, v);
  }
}
template <WireWriter W, class S>
void encode_set(W& w, const S& s) {
  w.put_len(s.size());
  for (const auto& e : s) encode(w, e);
}
// A key that appears twice keeps its last value.
template <WireReader R, class M>
platform::Result<void, DecodeError> decode_map(R& r, M& out) {
  using K = typename M::key_type;
  using V = typename M::mapped_type;
  auto n = r.len(min_encoded_size_v<typename R::config, K> + min_encoded_size_v<typename R::config, V>);
  if (!n) return platform::fail(std::move(n.error()));
  out.clear();
  for (std::size_t i = 0; i < *n; ++i) {
    K k{};
    V v{};
    if (auto ok = charge(r, heap_bytes(sizeof(typename M::value_type) + 3 * sizeof(void*))); !ok) return ok;
    if (auto ok = decode(r, k); !ok) return ok;
    if (auto ok = decode(r, v); !ok) return ok;
    out.insert_or_assign(std::move(k), std::move(v));
  }
  return {};
}
template <WireReader R, class S>
platform::Result<void, DecodeError> decode_set(R& r, S& out) {
  using K = typename S::key_type;
  auto n = r.len(min_encoded_size_v<typename R::config, K>);
  if (!n) return platform::fail(std::move(n.error()));
  out.clear();
  for (std::size_t i = 0; i < *n; ++i) {
    K k{};
    if (auto ok = charge(r, heap_bytes(sizeof(K) + 3 * sizeof(void*))); !ok) return ok;
    if (auto ok = decode(r, k); !ok) return ok;
    out.insert(std::move(k));
  }
  return {};
}
}  // namespace detail

// Maps and sets: count, then the entries in the container's iteration order.
template <WireWriter W, class K, class V, class C, class A>
void encode(W& w, const std::map<K, V, C, A>& m) {
  detail::encode_map(w, m);
}
template <WireReader R, class K, class V, class C, class A>
platform::Result<void, DecodeError> decode(R& r, std::map<K, V, C, A>& out) {
  return detail::decode_map(r, out);
}
template <WireWriter W, class K, class V, class H, class E, class A>
void encode(W& w, const std::unordered_map<K, V, H, E, A>& m) {
  detail::encode_map(w, m);
}
template <WireReader R, class K, class V, class H, class E, class A>
platform::Result<void, DecodeError> decode(R& r, std::unordered_map<K, V, H, E, A>& out) {
  return detail::decode_map(r, out);
}
template <WireWriter W, class K, class C, class A>
void encode(W& w, const std::set<K, C, A>& s) {
  detail::encode_set(w, s);
}
template <WireReader R, class K, class C, class A>
platform::Result<void, DecodeError> decode(R& r, std::set<K, C, A>& out) {
  return detail::decode_set(r, out);
}
template <WireWriter W, class K, class H, class E, class A>
void encode(W& w, const std::unordered_set<K, H, E, A>& s) {
  detail::encode_set(w, s);
}
template <WireReader R, class K, class H, class E, class A>
platform::Result<void, DecodeError> decode(R& r, std::unordered_set<K, H, E, A>& out) {
  return detail::decode_set(r, out);
}

}  // namespace encoding

// UUIDs are found through their own namespace: a byte string of the 16 bytes in RFC 4122 order.
namespace boost::uuids {
template <::encoding::WireWriter W>
void encode(W& w, const uuid& id) {
  w.put_bytes(std::span<const std::uint8_t>(id.data, 16));
}
template <::encoding::WireReader R>
platform::Result<void, ::encoding::DecodeError> decode(R& r, uuid& out) {
  auto b = r.byte_string();
  if (!b) return platform::fail(std::move(b.error()));
  if (b->size() != 16) {
    return platform::fail(::encoding::DecodeError::invalid_value(
        "byte string of length " + std::to_string(b->size()), "16 bytes"));
  }
  std::memcpy(out.data, b->data(), 16);
  return {};
}
}  // namespace boost::uuids

namespace encoding {

template <class Config, class Derived>
template <class T>
void WriterBase<Config, Derived>::put(const T& value) {
  encode(static_cast<Derived&>(*this), value);
}

template <Configuration Config>
template <class T>
platform::Result<void, DecodeError> Reader<Config>::get(T& out) {
  return decode(*this, out);
}

template <Configuration Config>
template <class T>
platform::Result<T, DecodeError> Reader<Config>::read() {
  T value{};
  if (auto ok = decode(*this, value); !ok) return platform::fail(std::move(ok.error()));
  return value;
}

// ---------------------------------------------------------------------------------------------
// Entry points

// The serialised size of a value; fails when it exceeds the configuration's limit.
template <Configuration Config, class T>
platform::Result<std::size_t, EncodeError> encoded_size(const T& value) {
  SizeCounter<Config> counter;
  encode(counter, value);
  if (counter.error()) return platform::fail(*counter.error());
  if constexpr (Config::has_limit) {
    if (counter.size() > Config::limit) return platform::fail(EncodeError::size_limit());
  }
  return counter.size();
}

// Appends the serialised value to `out`; on failure nothing is appended.
template <Configuration Config, class T>
platform::Result<void, EncodeError> serialize_into(std::vector<std::uint8_t>& out, const T& value) {
  auto size = encoded_size<Config>(value);
  if (!size) return platform::fail(size.error());
  const std::size_t start = out.size();
  out.reserve(start + *size);
  Writer<Config> writer(out);
  encode(writer, value);
  writer.flush();
  if (writer.error()) {
    out.resize(start);
    return platform::fail(*writer.error());
  }
  return {};
}

template <Configuration Config, class T>
platform::Result<std::vector<std::uint8_t>, EncodeError> serialize(const T& value) {
  std::vector<std::uint8_t> out;
  if (auto ok = serialize_into<Config>(out, value); !ok) return platform::fail(ok.error());
  return out;
}

// Reads one value from the front of `input`; bytes after it are ignored.
template <Configuration Config, class T>
platform::Result<T, DecodeError> deserialize(std::span<const std::uint8_t> input) {
  Reader<Config> reader(input);
  return reader.template read<T>();
}

// The same for what a peer sent: the value is refused when it would take more than
// kDecodedMemoryFactor times the input plus kDecodedMemorySlack in memory.
template <Configuration Config, class T>
platform::Result<T, DecodeError> deserialize_bounded(std::span<const std::uint8_t> input) {
  Reader<Config> reader(input);
  reader.bound_memory();
  return reader.template read<T>();
}

}  // namespace encoding
