// The message codec and the serialiser beneath it: a message that uses every reader form (strings,
// lists, maps, sets, optionals, tuples, arrays, variants, uuids, nested lists), read through the
// codec envelope and directly in configurations A and C. Whatever reads must write back to bytes
// that read to the same message.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "encoding/codec.h"
#include "encoding/serialize.h"
#include "fuzz_support.h"

namespace fuzzmsg {

// The enumerators' order is part of the encoded form, since their values are written as the
// variant index: Store is 0, Retrieve 1, Delete 2.
enum class Kind { Store, Retrieve, Delete };

template <encoding::WireWriter W>
void encode(W& w, Kind k) {
  w.put_variant(static_cast<std::uint32_t>(k));
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Kind& out) {
  // The argument is the number of enumerators in Kind; it has to change with the enum, because the
  // cast below does no check of its own.
  auto index = r.variant(3);
  if (!index) return platform::fail(index.error());
  out = static_cast<Kind>(*index);
  return {};
}

// Each field stands for one form the serialiser handles. A new field must be added to both
// `encode` and `decode`, at the same place in each.
struct Message {
  Kind kind{};
  boost::uuids::uuid id{};
  std::string name;
  std::vector<std::uint8_t> blob;
  std::map<std::string, std::vector<std::uint64_t>> lists;
  std::set<std::uint32_t> parties;
  std::optional<std::tuple<bool, std::int64_t, std::string>> extra;
  std::array<std::uint16_t, 3> triple{};
  std::vector<std::vector<std::string>> nested;
  std::variant<std::monostate, std::uint8_t, std::string> choice;

  // The round-trip checks rest on this comparison; being defaulted, it takes in every field, new
  // ones included.
  friend bool operator==(const Message&, const Message&) = default;
};

// Writes the fields in declaration order with no names or tags of its own, so `decode` must read
// them in exactly this order.
template <encoding::WireWriter W>
void encode(W& w, const Message& m) {
  w.put(m.kind);
  w.put(m.id);
  w.put(m.name);
  w.put(m.blob);
  w.put(m.lists);
  w.put(m.parties);
  w.put(m.extra);
  w.put(m.triple);
  w.put(m.nested);
  // `choice` is written by hand as its index followed by its payload. Index 0 (monostate) has no
  // payload, so neither line below writes anything for it.
  w.put_variant(static_cast<std::uint32_t>(m.choice.index()));
  // `get_if` gives null unless that alternative is the active one, so at most one of these two
  // lines writes.
  if (const auto* b = std::get_if<std::uint8_t>(&m.choice)) w.put(*b);
  if (const auto* s = std::get_if<std::string>(&m.choice)) w.put(*s);
}

// Stops at the first field that fails and passes its error up; the fields read before it stay
// filled in `m`.
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Message& m) {
  if (auto ok = r.get(m.kind); !ok) return ok;
  if (auto ok = r.get(m.id); !ok) return ok;
  if (auto ok = r.get(m.name); !ok) return ok;
  if (auto ok = r.get(m.blob); !ok) return ok;
  if (auto ok = r.get(m.lists); !ok) return ok;
  if (auto ok = r.get(m.parties); !ok) return ok;
  if (auto ok = r.get(m.extra); !ok) return ok;
  if (auto ok = r.get(m.triple); !ok) return ok;
  if (auto ok = r.get(m.nested); !ok) return ok;
  // Index 0 falls through both branches and leaves `choice` untouched, which is monostate in a
  // default-constructed message.
  auto index = r.variant(3);
  if (!index) return platform::fail(index.error());
  if (*index == 1) {
    std::uint8_t b = 0;
    if (auto ok = r.get(b); !ok) return ok;
    m.choice = b;
  } else if (*index == 2) {
    std::string s;
    if (auto ok = r.get(s); !ok) return ok;
    m.choice = std::move(s);
  }
  return {};
}

}  // namespace fuzzmsg

namespace tavrix_fuzz {
namespace {

// Input that does not read is simply dropped. The bytes written are not compared with the input,
// only the messages are, so two encodings of one message would both pass.
template <class Config>
void round_trip(std::span<const std::uint8_t> input) {
  auto message = encoding::deserialize<Config, fuzzmsg::Message>(input);
  if (!message) return;
  auto bytes = encoding::serialize<Config>(*message);
  FUZZ_CHECK(bytes.has_value());
  // The size computed ahead of writing must agree with the bytes really produced.
  FUZZ_CHECK(encoding::encoded_size<Config>(*message).value() == bytes->size());
  auto again = encoding::deserialize<Config, fuzzmsg::Message>(*bytes);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *message);
}

// Varies the message by `variant`, 0 to 2. With 1, the kind is Retrieve, the blob has 7 bytes,
// `extra` is set and `choice` holds a byte; with 2, the kind is Delete, the blob has 14 bytes,
// `extra` is absent and `choice` holds a string.
fuzzmsg::Message sample(int variant) {
  fuzzmsg::Message m;
  m.kind = static_cast<fuzzmsg::Kind>(variant % 3);
  m.id.data[0] = static_cast<std::uint8_t>(variant);
  m.name = variant == 0 ? "" : "store-values";
  m.blob = std::vector<std::uint8_t>(static_cast<std::size_t>(variant * 7), 0xab);
  // One value that fits a byte, one that needs two and one that needs more than four.
  m.lists["a"] = {1, 300, 1ull << 40};
  if (variant > 0) m.lists["empty"] = {};
  m.parties = {1, 2, static_cast<std::uint32_t>(1000 + variant)};
  if (variant % 2) m.extra = std::tuple{true, std::int64_t{-5}, std::string("x")};
  m.triple = {1, 65535, static_cast<std::uint16_t>(variant)};
  m.nested = {{}, {"p", "q"}};
  if (variant == 1) m.choice = std::uint8_t{9};
  if (variant == 2) m.choice = std::string("choice");
  return m;
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  // The codec envelope, as the nodes' messages arrive.
  auto message = encoding::MessageCodec{}.decode<fuzzmsg::Message>(input);
  if (message) {
    auto bytes = encoding::MessageCodec{}.encode(*message);
    FUZZ_CHECK(bytes.has_value());
    FUZZ_CHECK(encoding::MessageCodec{}.decode<fuzzmsg::Message>(*bytes).value() == *message);
  }
  // Tried whether or not the envelope read succeeded, so every input exercises all three paths.
  round_trip<encoding::ConfigA>(input);
  round_trip<encoding::ConfigC>(input);
}

std::vector<Bytes> fuzz_seeds() {
  std::vector<Bytes> seeds;
  // Three variants cover each Kind and each alternative of `choice`; with two encodings apiece
  // they make six seeds.
  for (int v = 0; v < 3; ++v) {
    seeds.push_back(encoding::MessageCodec{}.encode(sample(v)).value());
    seeds.push_back(encoding::serialize<encoding::ConfigC>(sample(v)).value());
  }
  return seeds;
}

}  // namespace tavrix_fuzz
