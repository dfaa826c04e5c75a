/*
 * Exercises the metadata form of a type, which splits a leaf into a shape (public, secret, share
 * or particle) and an underlying primitive. The usual path is from_type, then a shape change with
 * with_shape or with_shape_if, then to_type. Converting back can fail, because some pairs of shape
 * and primitive have no matching type. The free conversion functions are tested at the end against
 * the same rules, over both leaves and nested compounds.
 */
#include "ludra_value/ludra_type_metadata.h"

#include <gtest/gtest.h>

namespace ludra_value {
namespace ludra_type_metadata_test {

// Unwraps the result, so the nesting must stay within the depth limit that new_array enforces.
LudraType arr(LudraType inner, std::uint64_t size) { return LudraType::new_array(std::move(inner), size).value(); }
LudraType tup(LudraType l, LudraType r) { return LudraType::new_tuple(std::move(l), std::move(r)).value(); }

using Shape = LudraTypeShape;
using Prim = LudraPrimitiveType;

TEST(LudraTypeMetadata, EveryPrimitiveRoundTripsExceptNonZero) {
  struct Case {
    LudraTypeKind kind;
    Shape shape;
    Prim prim;
    // The kind expected after going through the metadata and back, which differs from the starting
    // kind for the non-zero secrets.
    LudraTypeKind back;
  };
  // Metadata has no place for the non-zero property. SecretNonZeroInteger becomes Secret plus
  // Integer, which reads back as SecretInteger.
  const Case cases[] = {
      {LudraTypeKind::Integer, Shape::PublicVariable, Prim::Integer, LudraTypeKind::Integer},
      {LudraTypeKind::UnsignedInteger, Shape::PublicVariable, Prim::UnsignedInteger, LudraTypeKind::UnsignedInteger},
      {LudraTypeKind::Boolean, Shape::PublicVariable, Prim::Boolean, LudraTypeKind::Boolean},
      {LudraTypeKind::SecretInteger, Shape::Secret, Prim::Integer, LudraTypeKind::SecretInteger},
      {LudraTypeKind::SecretUnsignedInteger, Shape::Secret, Prim::UnsignedInteger, LudraTypeKind::SecretUnsignedInteger},
      {LudraTypeKind::SecretNonZeroInteger, Shape::Secret, Prim::Integer, LudraTypeKind::SecretInteger},
      {LudraTypeKind::SecretNonZeroUnsignedInteger, Shape::Secret, Prim::UnsignedInteger,
       LudraTypeKind::SecretUnsignedInteger},
      {LudraTypeKind::SecretBoolean, Shape::Secret, Prim::Boolean, LudraTypeKind::SecretBoolean},
      {LudraTypeKind::SecretBlob, Shape::Secret, Prim::Blob, LudraTypeKind::SecretBlob},
      {LudraTypeKind::ShamirShareInteger, Shape::ShamirShare, Prim::Integer, LudraTypeKind::ShamirShareInteger},
      {LudraTypeKind::ShamirShareUnsignedInteger, Shape::ShamirShare, Prim::UnsignedInteger,
       LudraTypeKind::ShamirShareUnsignedInteger},
      {LudraTypeKind::ShamirShareBoolean, Shape::ShamirShare, Prim::Boolean, LudraTypeKind::ShamirShareBoolean},
      {LudraTypeKind::ShamirParticleInteger, Shape::ShamirParticle, Prim::Integer,
       LudraTypeKind::ShamirParticleInteger},
      {LudraTypeKind::ShamirParticleUnsignedInteger, Shape::ShamirParticle, Prim::UnsignedInteger,
       LudraTypeKind::ShamirParticleUnsignedInteger},
  };
  for (const auto& c : cases) {
    auto m = LudraTypeMetadata::from_type(*LudraType::new_primitive(c.kind));
    EXPECT_EQ(m.shape(), c.shape) << to_string(c.kind);
    EXPECT_EQ(m.ludra_primitive_type(), c.prim) << to_string(c.kind);
    // Anything other than a public variable counts as private, including shares and particles.
    EXPECT_EQ(m.is_private(), c.shape != Shape::PublicVariable);
    auto back = m.to_type();
    ASSERT_TRUE(back) << to_string(c.kind);
    EXPECT_EQ(back->kind(), c.back);
  }
  // The two are equal already as metadata, so the non-zero property is lost in from_type and not
  // in to_type.
  EXPECT_EQ(LudraTypeMetadata::from_type(LudraType::new_secret_non_zero_integer()),
            LudraTypeMetadata::from_type(LudraType::new_secret_integer()));
}

TEST(LudraTypeMetadata, ShapeChangesAndFailures) {
  auto particle = LudraTypeMetadata::from_type(LudraType::new_shamir_particle_unsigned_integer());
  // The shape change is applied to a copy, which leaves particle available for the next check.
  EXPECT_EQ(LudraTypeMetadata(particle).with_shape(Shape::Secret).to_type().value(),
            LudraType::new_secret_unsigned_integer());
  EXPECT_EQ(LudraTypeMetadata(particle).with_shape(Shape::PublicVariable).to_type().value(),
            LudraType::new_unsigned_integer());

  auto blobs = LudraTypeMetadata::from_type(arr(LudraType::new_secret_blob(), 5));
  auto share = LudraTypeMetadata(blobs).with_shape(Shape::ShamirShare).to_type();
  // Changing the shape is accepted even where no such type exists; the error appears only when
  // to_type meets the blob inside the array.
  ASSERT_FALSE(share);
  EXPECT_EQ(to_string(share.error()), "shamir share blob is unimplemented");
  // The same metadata converts without trouble once the shape is one that blobs support.
  EXPECT_EQ(LudraTypeMetadata(blobs).with_shape(Shape::Secret).to_type().value(), arr(LudraType::new_secret_blob(), 5));

  auto pair = LudraTypeMetadata::from_type(tup(LudraType::new_secret_integer(), LudraType::new_secret_boolean()));
  int asked = 0;
  // The predicate sees a leaf's primitive and decides whether that leaf takes the new shape;
  // leaves it rejects keep their old one.
  auto changed = std::move(pair).with_shape_if(Shape::PublicVariable, [&](const LudraTypeMetadata::Primitive& p) {
    ++asked;
    return p.primitive_type == Prim::Boolean;
  });
  // One call for each of the two leaves and none for the tuple itself.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(changed.to_type().value(), tup(LudraType::new_secret_integer(), LudraType::new_boolean()));

  // An array's inner node is asked once, whatever the size.
  asked = 0;
  (void)LudraTypeMetadata::from_type(arr(LudraType::new_integer(), 1000))
      .with_shape_if(Shape::Secret, [&](const auto&) { return ++asked, true; });
  EXPECT_EQ(asked, 1);
}

TEST(LudraTypeMetadata, CompoundsHaveNoShape) {
  auto m = LudraTypeMetadata::from_type(arr(LudraType::new_secret_integer(), 2));
  EXPECT_FALSE(m.shape());
  EXPECT_FALSE(m.ludra_primitive_type());
  // The element is secret, but the array node doesn't pass that on. Code that needs to know
  // whether a whole type holds secrets has to ask LudraType::is_secret instead.
  EXPECT_FALSE(m.is_private());
  EXPECT_EQ(LudraTypeMetadata::from_type(LudraType::new_shamir_share_boolean()).is_private(), true);
  EXPECT_EQ(LudraTypeMetadata::from_type(LudraType::new_boolean()).is_private(), false);
}

TEST(ShapeConversions, ToEachShape) {
  struct Case {
    LudraType input;
    std::string as_public, as_share, as_particle;  // type text, or the error text
  };
  std::vector<Case> cases;
  // The non-zero property disappears here too: the results are the same as for the ordinary secret
  // type.
  cases.push_back({LudraType::new_secret_non_zero_unsigned_integer(), "UnsignedInteger", "ShamirShareUnsignedInteger",
                   "ShamirParticleUnsignedInteger"});
  cases.push_back({LudraType::new_secret_non_zero_integer(), "Integer", "ShamirShareInteger", "ShamirParticleInteger"});
  cases.push_back({LudraType::new_secret_integer(), "Integer", "ShamirShareInteger", "ShamirParticleInteger"});
  // Booleans have a share form but no particle form, so only the last column is an error.
  cases.push_back({LudraType::new_boolean(), "Boolean", "ShamirShareBoolean",
                   "shamir particle boolean is unimplemented"});
  // The integer leaf would convert, but one unsupported leaf makes the whole conversion fail, with
  // that leaf's message.
  cases.push_back({tup(LudraType::new_secret_integer(), LudraType::new_secret_blob()),
                   "public variable blob is unimplemented", "shamir share blob is unimplemented",
                   "shamir particle blob is unimplemented"});
  // The left leaf is met first.
  cases.push_back({tup(LudraType::new_secret_boolean(), LudraType::new_secret_blob()),
                   "public variable blob is unimplemented", "shamir share blob is unimplemented",
                   "shamir particle boolean is unimplemented"});
  // Only the leaves change; the nesting and the array size are carried over.
  cases.push_back({arr(tup(LudraType::new_integer(), LudraType::new_unsigned_integer()), 3),
                   "Array [Tuple (Integer, UnsignedInteger):3]",
                   "Array [Tuple (ShamirShareInteger, ShamirShareUnsignedInteger):3]",
                   "Array [Tuple (ShamirParticleInteger, ShamirParticleUnsignedInteger):3]"});
  // Folds success and failure into one string, so a table column can expect either a type or an
  // error message.
  auto text = [](const platform::Result<LudraType, basic_types::UnimplementedError>& r) {
    return r ? r->to_string() : to_string(r.error());
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(as_public(c.input)), c.as_public) << c.input.to_string();
    // The to_ and as_ spellings have to agree for each input, errors included.
    EXPECT_EQ(text(to_public(c.input)), c.as_public) << c.input.to_string();
    EXPECT_EQ(text(as_shamir_share(c.input)), c.as_share) << c.input.to_string();
    EXPECT_EQ(text(to_secret_shamir(c.input)), c.as_share) << c.input.to_string();
    EXPECT_EQ(text(as_shamir_particle(c.input)), c.as_particle) << c.input.to_string();
  }
}

}  // namespace ludra_type_metadata_test
}  // namespace ludra_value
