#pragma once

// The rights attached to one stored set of values: its owner, who may retrieve, update or delete
// it, and with which programs each user may compute on it. Travels inside signed schedule requests
// (configuration C) and in the nodes' answers (configuration A).

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "encoding/serialize.h"
#include "platform/result.h"
#include "user_keypair/user_id.h"

namespace vzk_runtime {

using user_keypair::UserId;

// One user's entry in the retrieve, update or delete set; compares, orders and hashes as its user
// id does. The tag keeps the three kinds apart.
template <class Tag>
struct UserPermission {
  UserId user_id;

  // Any text is taken as it stands, the empty text included.
  static UserPermission from_text(std::string text) { return UserPermission{UserId(std::move(text))}; }

  friend auto operator<=>(const UserPermission&, const UserPermission&) = default;
  friend bool operator==(const UserPermission&, const UserPermission&) = default;
};

using RetrievePermission = UserPermission<struct RetrieveTag>;
using UpdatePermission = UserPermission<struct UpdateTag>;
using DeletePermission = UserPermission<struct DeleteTag>;

}  // namespace vzk_runtime

template <class Tag>
struct std::hash<vzk_runtime::UserPermission<Tag>> {
  std::size_t operator()(const vzk_runtime::UserPermission<Tag>& p) const noexcept {
    return std::hash<user_keypair::UserId>{}(p.user_id);
  }
};

namespace vzk_runtime {

// The programs with which one user may compute on the values.
struct ComputePermission {
  std::unordered_set<std::string> programs;
  friend bool operator==(const ComputePermission&, const ComputePermission&) = default;
};

class Permissions {
 public:
  using RetrieveSet = std::unordered_set<RetrievePermission>;
  using UpdateSet = std::unordered_set<UpdatePermission>;
  using DeleteSet = std::unordered_set<DeletePermission>;
  using ComputeMap = std::unordered_map<UserId, ComputePermission>;

  // The placeholder: empty owner, nothing granted.
  Permissions() = default;
  // Takes the parts as they are; the owner is not added to any set.
  Permissions(UserId owner, RetrieveSet retrieve, UpdateSet update, DeleteSet delete_set, ComputeMap compute);

  // The owner may retrieve, update and delete; nobody may compute.
  static Permissions default_for_user(const UserId& user);

  // Entries already present stay once; nothing is removed.
  Permissions add_retrieve_permissions(const RetrieveSet& entries) &&;
  Permissions add_update_permissions(const UpdateSet& entries) &&;
  Permissions add_delete_permissions(const DeleteSet& entries) &&;
  // A user's new entry replaces the old one whole: program sets are not merged.
  Permissions add_compute_permissions(ComputeMap entries) &&;
  Permissions add_compute_permission(UserId user, ComputePermission permission) &&;

  // None of the queries falls back on the owner.
  [[nodiscard]] bool is_retrieve_allowed(const UserId& user) const;
  [[nodiscard]] bool is_update_allowed(const UserId& user) const;
  [[nodiscard]] bool is_delete_allowed(const UserId& user) const;
  [[nodiscard]] bool is_compute_allowed(const UserId& user, std::string_view program_id) const;
  // Only the owner may read or change the permissions themselves.
  [[nodiscard]] bool is_retrieve_permissions_allowed(const UserId& user) const;
  [[nodiscard]] bool is_update_permissions_allowed(const UserId& user) const;

  UserId owner;
  RetrieveSet retrieve;
  UpdateSet update;
  DeleteSet delete_;
  ComputeMap compute;

  // Equal rights, whatever order the sets were filled in.
  friend bool operator==(const Permissions&, const Permissions&) = default;
};

// Written with every set and map in ascending order, so equal contents give equal bytes; read in
// any order, a repeated entry kept once and a repeated compute user keeping the entry read last.
// Defined once in the library for configurations A and C.
#define TAVRIX_PERMISSIONS_DECLARE_WIRE(Type)                                                          \
  void encode(::encoding::SizeCounter<::encoding::ConfigA>& w, const Type& value);                     \
  void encode(::encoding::Writer<::encoding::ConfigA>& w, const Type& value);                          \
  void encode(::encoding::SizeCounter<::encoding::ConfigC>& w, const Type& value);                     \
  void encode(::encoding::Writer<::encoding::ConfigC>& w, const Type& value);                          \
  ::platform::Result<void, ::encoding::DecodeError> decode(::encoding::Reader<::encoding::ConfigA>& r, \
                                                           Type& out);                                 \
  ::platform::Result<void, ::encoding::DecodeError> decode(::encoding::Reader<::encoding::ConfigC>& r, Type& out);

TAVRIX_PERMISSIONS_DECLARE_WIRE(RetrievePermission)
TAVRIX_PERMISSIONS_DECLARE_WIRE(UpdatePermission)
TAVRIX_PERMISSIONS_DECLARE_WIRE(DeletePermission)
TAVRIX_PERMISSIONS_DECLARE_WIRE(ComputePermission)
TAVRIX_PERMISSIONS_DECLARE_WIRE(Permissions)

#undef TAVRIX_PERMISSIONS_DECLARE_WIRE

}  // namespace vzk_runtime
