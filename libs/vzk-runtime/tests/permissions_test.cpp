/*
 * Exercises the permission record in two ways: through its queries after building it in memory,
 * and through its encoded bytes. Records are mostly built by one helper that chains the add
 * methods for a list of users under a fixed owner. The encoding tests rely on sorted,
 * duplicate-free output, so equal content gives equal bytes whatever the insertion order, while
 * the reader also accepts unsorted and repeated entries. Truncated or malformed input has to be
 * refused.
 */
#include "vzk_runtime/permissions.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "wire_bytes.h"

namespace permissions_test {

using encoding::ConfigA;
using encoding::ConfigC;
using vzk_runtime::ComputePermission;
using vzk_runtime::DeletePermission;
using vzk_runtime::Permissions;
using vzk_runtime::RetrievePermission;
using vzk_runtime::UpdatePermission;
using user_keypair::UserId;
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;

// "AB" is there to test ordering: it must sort between "A" and "B", by text and not by length.
const UserId kA("A");
const UserId kAB("AB");
const UserId kB("B");
const UserId kC("C");

// Builds the ConfigA form of a short string by hand, so expected bytes do not depend on the
// serializer under test. The length is a single byte and would wrap for 256 characters or more.
Bytes text_a(std::string_view s) {
  Bytes out(1 + s.size());
  out[0] = static_cast<std::uint8_t>(s.size());
  std::copy(s.begin(), s.end(), out.begin() + 1);
  return out;
}

// The owner kA gets no entries unless it is passed in. Programs are given out of order on purpose,
// for the sorting test.
Permissions with_users(std::initializer_list<UserId> users) {
  Permissions p(kA, {}, {}, {}, {});
  for (const auto& u : users) {
    p = std::move(p)
            .add_retrieve_permissions({RetrievePermission{u}})
            .add_update_permissions({UpdatePermission{u}})
            .add_delete_permissions({DeletePermission{u}})
            .add_compute_permission(u, ComputePermission{{"p2", "p1", "p10"}});
  }
  return p;
}

TEST(Permissions, DefaultForUserGrantsTheOwnerEverythingButCompute) {
  const auto p = Permissions::default_for_user(kA);
  EXPECT_EQ(p.owner, kA);
  EXPECT_TRUE(p.is_retrieve_allowed(kA));
  EXPECT_TRUE(p.is_update_allowed(kA));
  EXPECT_TRUE(p.is_delete_allowed(kA));
  EXPECT_TRUE(p.is_retrieve_permissions_allowed(kA));
  EXPECT_TRUE(p.is_update_permissions_allowed(kA));
  EXPECT_FALSE(p.is_compute_allowed(kA, "any"));
  EXPECT_TRUE(p.compute.empty());
  EXPECT_EQ(p.retrieve.size(), 1u);
  EXPECT_EQ(p.update.size(), 1u);
  EXPECT_EQ(p.delete_.size(), 1u);
  EXPECT_FALSE(p.is_retrieve_allowed(kB));
  EXPECT_FALSE(p.is_retrieve_permissions_allowed(kB));
}

// Two separate rules: retrieve, update and delete look only at the lists, while the
// permission-management queries look only at the owner.
TEST(Permissions, QueriesNeverFallBackOnTheOwner) {
  const Permissions bare(kA, {}, {}, {}, {});
  EXPECT_FALSE(bare.is_retrieve_allowed(kA));
  EXPECT_FALSE(bare.is_update_allowed(kA));
  EXPECT_FALSE(bare.is_delete_allowed(kA));
  EXPECT_TRUE(bare.is_retrieve_permissions_allowed(kA));

  // Listed everywhere but not the owner: still refused the owner queries.
  const auto listed = with_users({kB});
  EXPECT_TRUE(listed.is_retrieve_allowed(kB));
  EXPECT_FALSE(listed.is_retrieve_permissions_allowed(kB));
  EXPECT_FALSE(listed.is_update_permissions_allowed(kB));
}

TEST(Permissions, ComputeEntriesReplaceWholeAndAnEmptySetRefusesEverything) {
  // The second call replaces kB's set {"p1"} with {"p2"} instead of merging them, so "p1" is
  // refused afterwards.
  auto p = Permissions(kA, {}, {}, {}, {})
               .add_compute_permissions({{kB, ComputePermission{{"p1"}}}})
               .add_compute_permissions({{kB, ComputePermission{{"p2"}}}, {kC, ComputePermission{}}});
  EXPECT_FALSE(p.is_compute_allowed(kB, "p1"));
  EXPECT_TRUE(p.is_compute_allowed(kB, "p2"));
  EXPECT_FALSE(p.is_compute_allowed(kC, "p2"));
  EXPECT_FALSE(p.is_compute_allowed(kC, ""));
  EXPECT_FALSE(p.is_compute_allowed(kA, "p2"));
}

TEST(Permissions, EntriesFromAnyTextAndAddedTwiceStayOnce) {
  auto p = Permissions::default_for_user(kA).add_retrieve_permissions(
      {RetrievePermission::from_text(""), RetrievePermission::from_text("A")});
  EXPECT_TRUE(p.is_retrieve_allowed(UserId("")));
  // Taken before p is moved from, as the reference for the repeated add; the default entry "A"
  // plus "" gives two entries.
  const auto once = *encoding::serialize<ConfigA>(p);
  p = std::move(p).add_retrieve_permissions({RetrievePermission::from_text("")});
  EXPECT_EQ(p.retrieve.size(), 2u);
  EXPECT_EQ(*encoding::serialize<ConfigA>(p), once);
}

// Five fields, each an empty length or count: one byte apiece in ConfigA, eight in ConfigC, hence
// 5 × 8 = 40.
TEST(Permissions, DefaultRecordIsAnEmptyOwnerAndFourZeroCounts) {
  EXPECT_EQ(*encoding::serialize<ConfigA>(Permissions{}), (Bytes{0, 0, 0, 0, 0}));
  EXPECT_EQ(*encoding::serialize<ConfigC>(Permissions{}), Bytes(40, 0));
}

TEST(Permissions, WrittenSortedWhateverTheInsertionOrder) {
  const auto users = cat({text_a("A"), text_a("AB"), text_a("B")});
  // Text order puts "p10" before "p2", because '1' sorts before '2'; a numeric order would fail
  // here.
  const auto programs = cat({Bytes{3}, text_a("p1"), text_a("p10"), text_a("p2")});
  const auto expected = cat({text_a("A"),                                      // owner
                             Bytes{3}, users, Bytes{3}, users, Bytes{3}, users,  // retrieve, update, delete
                             Bytes{3}, text_a("A"), programs, text_a("AB"), programs, text_a("B"), programs});
  const auto forward = *encoding::serialize<ConfigA>(with_users({kB, kA, kAB}));
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(*encoding::serialize<ConfigA>(with_users({kAB, kA, kB})), expected);
  EXPECT_EQ(*encoding::serialize<ConfigC>(with_users({kB, kA, kAB})),
            *encoding::serialize<ConfigC>(with_users({kAB, kA, kB})));
}

TEST(Permissions, ReadsBackInBothConfigurations) {
  // Leaves the owner out of the lists, so the retrieve check on kA below shows that reading does
  // not add the owner.
  const auto original = with_users({kB, kC});
  for (bool fixed : {false, true}) {
    const auto bytes = fixed ? *encoding::serialize<ConfigC>(original) : *encoding::serialize<ConfigA>(original);
    auto read = fixed ? encoding::deserialize<ConfigC, Permissions>(bytes)
                      : encoding::deserialize<ConfigA, Permissions>(bytes);
    ASSERT_TRUE(read.has_value()) << fixed;
    EXPECT_EQ(read->owner, kA);
    EXPECT_TRUE(read->is_delete_allowed(kC));
    EXPECT_TRUE(read->is_compute_allowed(kB, "p10"));
    EXPECT_FALSE(read->is_retrieve_allowed(kA));
    EXPECT_EQ(fixed ? *encoding::serialize<ConfigC>(*read) : *encoding::serialize<ConfigA>(*read), bytes);
  }
}

// Sorted order is what the writer produces, not something the reader demands. Three retrieve
// entries shrink to two, and kB's later program set replaces "old" with "new".
TEST(Permissions, ReadsUnsortedInputFoldingRepeats) {
  // Retrieve holds B, A, B; compute names B twice, the later entry winning.
  const auto bytes = cat({text_a("A"), Bytes{3}, text_a("B"), text_a("A"), text_a("B"), Bytes{0}, Bytes{0},
                          Bytes{2}, text_a("B"), Bytes{1}, text_a("old"), text_a("B"), Bytes{1}, text_a("new")});
  auto read = encoding::deserialize<ConfigA, Permissions>(bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->retrieve.size(), 2u);
  EXPECT_TRUE(read->is_retrieve_allowed(kA));
  EXPECT_TRUE(read->is_retrieve_allowed(kB));
  EXPECT_EQ(read->compute.size(), 1u);
  EXPECT_TRUE(read->is_compute_allowed(kB, "new"));
  EXPECT_FALSE(read->is_compute_allowed(kB, "old"));
}

TEST(Permissions, RefusesShortOrMalformedInput) {
  const auto full = *encoding::serialize<ConfigA>(with_users({kB}));
  // Stops before the full length, because only strict prefixes must fail. The extra parentheses
  // keep the preprocessor from splitting the macro argument at the template comma.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    EXPECT_FALSE((encoding::deserialize<ConfigA, Permissions>(Bytes(full.begin(), full.begin() + cut))).has_value())
        << cut;
  }
  struct Case {
    const char* what;
    Bytes bytes;
    encoding::DecodeError::Kind kind;
  };
  // Leading zeros stand for an empty owner and empty lists, which places the bad count in the
  // intended field. The 200 is refused for running out of input after one entry, the huge count
  // for its size.
  const Case cases[] = {
      {"owner not UTF-8", {1, 0xff, 0, 0, 0, 0}, encoding::DecodeError::Kind::InvalidUtf8},
      {"retrieve count past the input", {0, 200, 1, 'A'}, encoding::DecodeError::Kind::Io},
      {"huge compute count", {0, 0, 0, 0, 253, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
       encoding::DecodeError::Kind::SizeLimit},
  };
  for (const auto& c : cases) {
    auto read = encoding::deserialize<ConfigA, Permissions>(c.bytes);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(read.error().kind(), c.kind) << c.what << ": " << read.error().to_string();
  }
  // Fixed width: a count of 2^63 is refused before anything is reserved.
  Bytes huge(8, 0);
  // The first eight zero bytes are the empty owner's length; the 0x80 comes last because the count
  // is little-endian.
  huge.insert(huge.end(), {0, 0, 0, 0, 0, 0, 0, 0x80});
  EXPECT_FALSE((encoding::deserialize<ConfigC, Permissions>(huge)).has_value());
}

}  // namespace permissions_test
