#include "libp2p/multiaddr.h"

#include <arpa/inet.h>

#include <charconv>

#include "libp2p/varint.h"
#include "platform/base58.h"
#include "utf8.h"

namespace libp2p {

namespace {

// Settles the value's size in binary form: None 0 bytes, Ip4 4, Ip6 16, Port 2; Name and PeerId
// vary and carry a varint length in front.
enum class ValueKind { None, Ip4, Ip6, Port, Name, PeerId };

struct ProtocolInfo {
  ProtocolCode code;
  std::string_view name;
  ValueKind kind;
};

// A new protocol needs a row here before it can be parsed or printed.
constexpr ProtocolInfo kProtocols[] = {
    {ProtocolCode::Ip4, "ip4", ValueKind::Ip4},
    {ProtocolCode::Tcp, "tcp", ValueKind::Port},
    {ProtocolCode::Ip6, "ip6", ValueKind::Ip6},
    {ProtocolCode::Dns, "dns", ValueKind::Name},
    {ProtocolCode::Dns4, "dns4", ValueKind::Name},
    {ProtocolCode::Dns6, "dns6", ValueKind::Name},
    {ProtocolCode::P2pCircuit, "p2p-circuit", ValueKind::None},
    {ProtocolCode::P2p, "p2p", ValueKind::PeerId},
    {ProtocolCode::Ws, "ws", ValueKind::None},
    {ProtocolCode::Wss, "wss", ValueKind::None},
};

// Takes the raw number, as a code read from bytes may match no ProtocolCode; null then means
// unknown.
const ProtocolInfo* find_by_code(std::uint64_t code) {
  for (const auto& info : kProtocols) {
    if (static_cast<std::uint64_t>(info.code) == code) return &info;
  }
  return nullptr;
}

const ProtocolInfo* find_by_name(std::string_view name) {
  for (const auto& info : kProtocols) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// Dereferences the result unchecked, so each code held by a Protocol must have a row in
// kProtocols.
const ProtocolInfo& info_of(ProtocolCode code) { return *find_by_code(static_cast<std::uint64_t>(code)); }

MultiaddrError invalid_value(const ProtocolInfo& info, std::string_view value) {
  return {MultiaddrError::Kind::InvalidValue, fmt::format("/{}/{}", info.name, value)};
}

// A host name as it may stand in an address: non-empty UTF-8 without "/" (which would end the
// component in text form).
bool valid_name(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && detail::is_valid_utf8(name);
}

platform::Result<std::vector<std::uint8_t>, MultiaddrError> value_from_text(const ProtocolInfo& info,
                                                                           std::string_view text) {
  switch (info.kind) {
    case ValueKind::None:
      return std::vector<std::uint8_t>{};
    case ValueKind::Ip4: {
      // inet_pton needs a terminated string, which a view into the address does not give.
      std::string copy(text);
      std::vector<std::uint8_t> out(4);
      if (inet_pton(AF_INET, copy.c_str(), out.data()) != 1) return platform::fail(invalid_value(info, text));
      return out;
    }
    case ValueKind::Ip6: {
      std::string copy(text);
      std::vector<std::uint8_t> out(16);
      if (inet_pton(AF_INET6, copy.c_str(), out.data()) != 1) return platform::fail(invalid_value(info, text));
      return out;
    }
    case ValueKind::Port: {
      std::uint16_t port = 0;
      const char* end = text.data() + text.size();
      // Rejects more than non-digits: 65536 is out of range for the type, and in 80x the parse
      // stops before the end.
      auto [ptr, ec] = std::from_chars(text.data(), end, port);
      if (text.empty() || ec != std::errc() || ptr != end) return platform::fail(invalid_value(info, text));
      // Big-endian: 4001 is 0x0FA1 and becomes the bytes 0F A1.
      return std::vector<std::uint8_t>{static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    }
    case ValueKind::Name:
      if (!valid_name(text)) return platform::fail(invalid_value(info, text));
      return std::vector<std::uint8_t>(text.begin(), text.end());
    case ValueKind::PeerId: {
      auto peer = PeerId::from_base58(text);
      if (!peer) return platform::fail(invalid_value(info, text));
      return peer->to_bytes();
    }
  }
  return platform::fail(invalid_value(info, text));
}

}  // namespace

std::string MultiaddrError::to_string() const {
  switch (kind) {
    case Kind::InvalidMultiaddr: return "invalid multiaddr";
    case Kind::UnknownProtocolName: return fmt::format("unknown protocol string: {}", detail);
    case Kind::UnknownProtocolCode: return fmt::format("unknown protocol id: {}", detail);
    case Kind::InvalidValue: return fmt::format("invalid protocol value: {}", detail);
    case Kind::Truncated: return "data less than expected";
    case Kind::InvalidVarint: return "invalid varint";
  }
  return "invalid multiaddr";
}

Protocol Protocol::ip4(const std::array<std::uint8_t, 4>& address) {
  return Protocol(ProtocolCode::Ip4, {address.begin(), address.end()});
}
Protocol Protocol::ip6(const std::array<std::uint8_t, 16>& address) {
  return Protocol(ProtocolCode::Ip6, {address.begin(), address.end()});
}
Protocol Protocol::tcp(std::uint16_t port) {
  return Protocol(ProtocolCode::Tcp, {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)});
}
// The name is stored as given; the valid_name test runs in the parsers, not here. The caller must
// pass a non-empty name without a slash if the address is to be read back.
Protocol Protocol::dns(std::string_view name) { return Protocol(ProtocolCode::Dns, {name.begin(), name.end()}); }
Protocol Protocol::dns4(std::string_view name) { return Protocol(ProtocolCode::Dns4, {name.begin(), name.end()}); }
Protocol Protocol::dns6(std::string_view name) { return Protocol(ProtocolCode::Dns6, {name.begin(), name.end()}); }
Protocol Protocol::p2p(const PeerId& peer) { return Protocol(ProtocolCode::P2p, peer.to_bytes()); }
Protocol Protocol::p2p_circuit() { return Protocol(ProtocolCode::P2pCircuit, {}); }
Protocol Protocol::ws() { return Protocol(ProtocolCode::Ws, {}); }
Protocol Protocol::wss() { return Protocol(ProtocolCode::Wss, {}); }

std::string_view Protocol::name() const { return info_of(code_).name; }

std::string Protocol::value_text() const {
  switch (info_of(code_).kind) {
    case ValueKind::None:
      return {};
    case ValueKind::Ip4:
    case ValueKind::Ip6: {
      char buffer[INET6_ADDRSTRLEN] = {};
      const int family = code_ == ProtocolCode::Ip4 ? AF_INET : AF_INET6;
      if (inet_ntop(family, value_.data(), buffer, sizeof buffer) == nullptr) return {};
      return buffer;
    }
    case ValueKind::Port:
      // Dereferencing relies on tcp being the one Port row and on its value having 2 bytes;
      // another Port protocol would need port() widened as well.
      return std::to_string(*port());
    case ValueKind::Name:
      return std::string(value_.begin(), value_.end());
    case ValueKind::PeerId:
      return platform::base58::encode(value_);
  }
  return {};
}

std::optional<std::uint16_t> Protocol::port() const {
  if (code_ != ProtocolCode::Tcp || value_.size() != 2) return std::nullopt;
  // Undoes the split in tcp(): 0x0F << 8 gives 3840, and 0xA1, which is 161, makes it 4001.
  return static_cast<std::uint16_t>((value_[0] << 8) | value_[1]);
}

std::optional<PeerId> Protocol::peer_id() const {
  if (code_ != ProtocolCode::P2p) return std::nullopt;
  auto peer = PeerId::from_bytes(value_);
  if (!peer) return std::nullopt;
  return *peer;
}

platform::Result<Multiaddr, MultiaddrError> Multiaddr::from_string(std::string_view text) {
  Multiaddr result;
  // Empty text is a valid address with no parts, and prints as empty text again.
  if (text.empty()) return result;
  if (text.front() != '/') return platform::fail(MultiaddrError{MultiaddrError::Kind::InvalidMultiaddr, {}});
  std::size_t pos = 1;
  // Returns the text up to the next slash and moves pos past that slash. After the last part pos
  // is size + 1, which marks the end, whereas a trailing slash leaves pos equal to size and yields
  // one more, empty part: after the name, /ws has pos 4 over size 3, and /ws/ has pos 4 equal to
  // size 4.
  auto next_part = [&]() -> std::optional<std::string_view> {
    if (pos > text.size()) return std::nullopt;
    std::size_t end = text.find('/', pos);
    if (end == std::string_view::npos) end = text.size();
    auto part = text.substr(pos, end - pos);
    pos = end + 1;
    return part;
  };
  while (auto name = next_part()) {
    // One trailing "/" is tolerated.
    if (name->empty() && pos > text.size()) break;
    const ProtocolInfo* info = find_by_name(*name);
    if (info == nullptr) {
      return platform::fail(MultiaddrError{MultiaddrError::Kind::UnknownProtocolName, std::string(*name)});
    }
    std::vector<std::uint8_t> value;
    if (info->kind != ValueKind::None) {
      auto value_text = next_part();
      // Missing and empty values differ: /tcp fails here, while /tcp/ passes an empty text on to
      // value_from_text, which refuses it.
      if (!value_text) return platform::fail(MultiaddrError{MultiaddrError::Kind::InvalidMultiaddr, {}});
      auto parsed = value_from_text(*info, *value_text);
      if (!parsed) return platform::fail(parsed.error());
      value = std::move(*parsed);
    }
    result.protocols_.push_back(Protocol(info->code, std::move(value)));
  }
  return result;
}

platform::Result<Multiaddr, MultiaddrError> Multiaddr::from_bytes(std::span<const std::uint8_t> bytes) {
  Multiaddr result;
  auto varint_error = [](varint::VarintError e) {
    return e == varint::VarintError::Truncated ? MultiaddrError{MultiaddrError::Kind::Truncated, {}}
                                               : MultiaddrError{MultiaddrError::Kind::InvalidVarint, {}};
  };
  while (!bytes.empty()) {
    auto code = varint::decode(bytes);
    if (!code) return platform::fail(varint_error(code.error()));
    bytes = bytes.subspan(code->length);
    const ProtocolInfo* info = find_by_code(code->value);
    if (info == nullptr) {
      return platform::fail(MultiaddrError{MultiaddrError::Kind::UnknownProtocolCode, std::to_string(code->value)});
    }
    std::size_t size = 0;
    switch (info->kind) {
      case ValueKind::None: size = 0; break;
      case ValueKind::Ip4: size = 4; break;
      case ValueKind::Ip6: size = 16; break;
      case ValueKind::Port: size = 2; break;
      case ValueKind::Name:
      case ValueKind::PeerId: {
        auto length = varint::decode(bytes);
        if (!length) return platform::fail(varint_error(length.error()));
        bytes = bytes.subspan(length->length);
        // Compared before the cast, so a huge length cannot shrink to a small one where size_t is
        // narrower.
        if (length->value > bytes.size()) return platform::fail(MultiaddrError{MultiaddrError::Kind::Truncated, {}});
        size = static_cast<std::size_t>(length->value);
        break;
      }
    }
    // Needed for the fixed sizes, which have not been compared with the remaining bytes yet.
    if (size > bytes.size()) return platform::fail(MultiaddrError{MultiaddrError::Kind::Truncated, {}});
    std::vector<std::uint8_t> value(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    bytes = bytes.subspan(size);
    if (info->kind == ValueKind::Name) {
      std::string_view name(reinterpret_cast<const char*>(value.data()), value.size());
      // The bytes may not be valid UTF-8, so the message carries a placeholder instead.
      if (!valid_name(name)) return platform::fail(invalid_value(*info, "<invalid name>"));
    } else if (info->kind == ValueKind::PeerId) {
      if (!PeerId::from_bytes(value)) return platform::fail(invalid_value(*info, platform::base58::encode(value)));
    }
    result.protocols_.push_back(Protocol(info->code, std::move(value)));
  }
  return result;
}

std::string Multiaddr::to_string() const {
  std::string out;
  for (const auto& protocol : protocols_) {
    out += '/';
    out += protocol.name();
    // A kind without a value gets no second slash, so ws prints as /ws and reads back the same
    // way.
    if (info_of(protocol.code()).kind != ValueKind::None) {
      out += '/';
      out += protocol.value_text();
    }
  }
  return out;
}

std::vector<std::uint8_t> Multiaddr::to_bytes() const {
  std::vector<std::uint8_t> out;
  for (const auto& protocol : protocols_) {
    varint::encode(static_cast<std::uint64_t>(protocol.code()), out);
    const auto kind = info_of(protocol.code()).kind;
    // Must agree with from_bytes, where only these two kinds have a length in front. A prefix on a
    // fixed-size value would be read as part of it.
    if (kind == ValueKind::Name || kind == ValueKind::PeerId) varint::encode(protocol.value().size(), out);
    out.insert(out.end(), protocol.value().begin(), protocol.value().end());
  }
  return out;
}

// Removes the last part and hands it over; an empty address gives nullopt and stays as it is.
std::optional<Protocol> Multiaddr::pop() {
  if (protocols_.empty()) return std::nullopt;
  Protocol last = std::move(protocols_.back());
  protocols_.pop_back();
  return last;
}

}  // namespace libp2p
