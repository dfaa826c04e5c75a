#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "basic_types/unimplemented_error.h"
#include "ludra_value/ludra_type.h"
#include "platform/result.h"

namespace ludra_value {

enum class LudraTypeShape : std::uint8_t { PublicVariable, Secret, ShamirShare, ShamirParticle };
enum class LudraPrimitiveType : std::uint8_t { Integer, UnsignedInteger, Boolean, Blob };

// A type seen as primitive leaves, each a shape and a primitive kind, inside the array and tuple
// structure of the type. The non-zero property of secrets is not kept.
class LudraTypeMetadata {
 public:
  struct Primitive {
    LudraTypeShape shape;
    LudraPrimitiveType primitive_type;
    friend bool operator==(const Primitive&, const Primitive&) = default;
  };
  struct Array {
    std::uint64_t size;
    std::unique_ptr<LudraTypeMetadata> inner_type;
  };
  struct Tuple {
    std::unique_ptr<LudraTypeMetadata> left_type;
    std::unique_ptr<LudraTypeMetadata> right_type;
  };
  using Node = std::variant<Primitive, Array, Tuple>;

  explicit LudraTypeMetadata(Node node) : node_(std::move(node)) {}
  LudraTypeMetadata(const LudraTypeMetadata& other);
  LudraTypeMetadata(LudraTypeMetadata&&) noexcept = default;
  LudraTypeMetadata& operator=(const LudraTypeMetadata& other);
  LudraTypeMetadata& operator=(LudraTypeMetadata&&) noexcept = default;
  ~LudraTypeMetadata() = default;

  static LudraTypeMetadata from_type(const LudraType& type);
  // Fails at the leftmost leaf that has no variant for its shape ("shamir share blob", ...).
  [[nodiscard]] platform::Result<LudraType, basic_types::UnimplementedError> to_type() const;

  [[nodiscard]] LudraTypeMetadata with_shape(LudraTypeShape shape) &&;
  // Sets the shape of exactly the leaves for which `predicate` answers true; asked once per leaf
  // node (an array's inner node once, not once per element).
  [[nodiscard]] LudraTypeMetadata with_shape_if(LudraTypeShape shape,
                                                const std::function<bool(const Primitive&)>& predicate) &&;

  [[nodiscard]] std::optional<LudraTypeShape> shape() const;
  [[nodiscard]] std::optional<LudraPrimitiveType> ludra_primitive_type() const;
  // For a primitive: true unless public; nothing for compounds.
  [[nodiscard]] std::optional<bool> is_private() const;

  [[nodiscard]] const Node& node() const { return node_; }

  friend bool operator==(const LudraTypeMetadata& a, const LudraTypeMetadata& b);

 private:
  Node node_;
};

// Shape conversions of a type: every primitive leaf moved to the given shape.
platform::Result<LudraType, basic_types::UnimplementedError> as_public(const LudraType& type);
platform::Result<LudraType, basic_types::UnimplementedError> as_shamir_share(const LudraType& type);
platform::Result<LudraType, basic_types::UnimplementedError> as_shamir_particle(const LudraType& type);
inline platform::Result<LudraType, basic_types::UnimplementedError> to_public(const LudraType& type) {
  return as_public(type);
}
inline platform::Result<LudraType, basic_types::UnimplementedError> to_secret_shamir(const LudraType& type) {
  return as_shamir_share(type);
}

}  // namespace ludra_value
