/*
 * Checks how type names become the text used in logs and metrics. Written-out names go straight
 * through the short and long helpers first, so those rules are tested apart from whatever spelling
 * a compiler gives. Then real types go through the templated helpers, which must give the same
 * forms, and live objects through the identity text that joins a short name to an address. The
 * empty types in nested namespaces exist only to supply names.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "actask/type_name.h"
#include "watchdog_stand_in.h"

namespace a {
template <class... Ts>
struct B {};
}  // namespace a
namespace c {
struct D {};
}  // namespace c
namespace e {
template <class T>
struct F {};
}  // namespace e
namespace g {
struct H {};
}  // namespace g
namespace tavrix_client::managers::dealer::manager {
struct DealerManager {};
}  // namespace tavrix_client::managers::dealer::manager
namespace tavrix_client::managers::dealer::actions::store_value::action {
struct StoreValueDealer {};
}  // namespace tavrix_client::managers::dealer::actions::store_value::action
struct Plain {};

namespace type_name_test {

using actask::util::long_name_of;
using actask::util::short_name_of;
using actask::util::type_name_full;
using actask::util::type_name_long;
using actask::util::type_name_short;

TEST(TypeName, ShortAndLongNamesOfFullNames) {
  struct Case {
    std::string_view full;
    std::string_view short_name;
    std::string_view long_name;
  };
  // The short name keeps no qualifier, namespace or argument; the long one keeps qualifiers and
  // arguments but drops the namespace at every depth. So "a::B<c::D, e::F<g::H>>" gives "B" and
  // "B<D, F<H>>", and "const a::B<c::D>" gives "B" and "const B<D>". Incomplete names such as
  // "a::" or an empty text give empty results, not errors.
  const Case cases[] = {
      {"tavrix_client::managers::dealer::manager::DealerManager", "DealerManager", "DealerManager"},
      {"actask::TaskHandler<tavrix_client::managers::dealer::actions::store_value::action::StoreValueDealer>",
       "TaskHandler", "TaskHandler<StoreValueDealer>"},
      {"basic_types::party::PartyMessage<vzk_runtime::managers::dealer::messages::StoreValueDealerMessage>",
       "PartyMessage", "PartyMessage<StoreValueDealerMessage>"},
      {"a::B<c::D, e::F<g::H>>", "B", "B<D, F<H>>"},
      {"Plain", "Plain", "Plain"},
      {"", "", ""},
      {"const a::B<c::D>", "B", "const B<D>"},
      {"<c::D>", "", "<D>"},
      {"a::", "", ""},
      {"ns::Ünïcode<x::Ω>", "Ünïcode", "Ünïcode<Ω>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_name_of(c.full), c.short_name) << c.full;
    EXPECT_EQ(long_name_of(c.full), c.long_name) << c.full;
  }
}

TEST(TypeName, CompilerNamesAreBroughtToTheCommonForm) {
  // The extra parentheses keep the commas between template arguments from splitting the macro's
  // own arguments.
  EXPECT_EQ((type_name_full<a::B<c::D, e::F<g::H>>>()), "a::B<c::D, e::F<g::H>>");
  EXPECT_EQ((type_name_short<a::B<c::D, e::F<g::H>>>()), "B");
  EXPECT_EQ((type_name_long<a::B<c::D, e::F<g::H>>>()), "B<D, F<H>>");
  EXPECT_EQ(type_name_full<tavrix_client::managers::dealer::manager::DealerManager>(),
            "tavrix_client::managers::dealer::manager::DealerManager");
  using StoreHandler = e::F<tavrix_client::managers::dealer::actions::store_value::action::StoreValueDealer>;
  EXPECT_EQ(type_name_short<StoreHandler>(), "F");
  EXPECT_EQ(type_name_long<StoreHandler>(), "F<StoreValueDealer>");
  // One watchdog type for every watched actor: its long name, the label of its task metrics, is its short name.
  EXPECT_EQ(type_name_full<actask::watchdog::Watchdog>(), "actask::watchdog::Watchdog");
  EXPECT_EQ(type_name_short<actask::watchdog::Watchdog>(), "Watchdog");
  EXPECT_EQ(type_name_long<actask::watchdog::Watchdog>(), "Watchdog");
  EXPECT_EQ(type_name_full<Plain>(), "Plain");
  // The same constant text every time.
  EXPECT_EQ(type_name_full<Plain>().data(), type_name_full<Plain>().data());
}

TEST(Identity, ShortNameAndAddressInAngleBrackets) {
  // The pointers are only printed, never followed. Digits come out in lower case and without
  // padding.
  EXPECT_EQ(actask::util::address_text(reinterpret_cast<const void*>(0xa10)), "0xa10");
  EXPECT_EQ(actask::util::address_text(reinterpret_cast<const void*>(0x7)), "0x7");
  EXPECT_EQ(actask::util::address_text(reinterpret_cast<const void*>(0xABCDEF)), "0xabcdef");

  // Both objects are alive together, so their addresses differ even though the type is empty.
  tavrix_client::managers::dealer::manager::DealerManager one, two;
  const std::string id_one = actask::id(one);
  EXPECT_EQ(id_one, "DealerManager<" + actask::util::address_text(&one) + ">");
  EXPECT_EQ(actask::id(one), id_one);  // not moved: same text
  EXPECT_NE(actask::id(two), id_one);
  // Fourteen characters are the 13 of "DealerManager" and the opening bracket.
  EXPECT_EQ(actask::id(two).substr(0, 14), "DealerManager<");

  actask::watchdog::Watchdog w;
  // The address changes from run to run, so only the text before its digits is fixed.
  EXPECT_TRUE(actask::id(w).starts_with("Watchdog<0x"));
}

}  // namespace type_name_test
