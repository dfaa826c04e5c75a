/*
 * Keeps an access list made of an owner, three sets of users who may retrieve, update or delete,
 * and a map from user to the programs that user may compute with. The add methods work on a
 * temporary and hand it back, so a list can be built up in one chain starting from
 * default_for_user. The checks are plain lookups that change nothing. The write/read pairs below
 * define the wire form, and a macro exposes them as encode and decode.
 */
#include "vzk_runtime/permissions.h"

#include "basic_types/ordered.h"

namespace vzk_runtime {

// In entries such as owner(std::move(owner)) the outer name is the member and the inner one the
// parameter. The member delete_ has an underscore because delete is a keyword.
Permissions::Permissions(UserId owner, RetrieveSet retrieve, UpdateSet update, DeleteSet delete_set,
                         ComputeMap compute)
    : owner(std::move(owner)),
      retrieve(std::move(retrieve)),
      update(std::move(update)),
      delete_(std::move(delete_set)),
      compute(std::move(compute)) {}

Permissions Permissions::default_for_user(const UserId& user) {
  // The user becomes owner and gets one entry in each of the three sets, but the compute map
  // starts empty, so even the owner may not compute until a permission is added.
  return Permissions(user, {RetrievePermission{user}}, {UpdatePermission{user}}, {DeletePermission{user}}, {});
}

// Callable only on an rvalue: the entries are merged in place and the object is then moved into
// the result, so use the returned value and not the source. Entries already present are left as
// they are.
Permissions Permissions::add_retrieve_permissions(const RetrieveSet& entries) && {
  retrieve.insert(entries.begin(), entries.end());
  return std::move(*this);
}

Permissions Permissions::add_update_permissions(const UpdateSet& entries) && {
  update.insert(entries.begin(), entries.end());
  return std::move(*this);
}

Permissions Permissions::add_delete_permissions(const DeleteSet& entries) && {
  delete_.insert(entries.begin(), entries.end());
  return std::move(*this);
}

Permissions Permissions::add_compute_permissions(ComputeMap entries) && {
  // A user who already has an entry gets it replaced, not merged: with programs {a} before and {b}
  // in entries, only b is allowed afterwards. To extend a user's list, pass the full set of
  // programs.
  for (auto& [user, permission] : entries) compute.insert_or_assign(user, std::move(permission));
  return std::move(*this);
}

Permissions Permissions::add_compute_permission(UserId user, ComputePermission permission) && {
  compute.insert_or_assign(std::move(user), std::move(permission));
  return std::move(*this);
}

// These three checks look only at their own set. Being the owner grants nothing here unless the
// owner is also listed.
bool Permissions::is_retrieve_allowed(const UserId& user) const { return retrieve.contains({user}); }
bool Permissions::is_update_allowed(const UserId& user) const { return update.contains({user}); }
bool Permissions::is_delete_allowed(const UserId& user) const { return delete_.contains({user}); }

bool Permissions::is_compute_allowed(const UserId& user, std::string_view program_id) const {
  // Both conditions must hold: the user has an entry and the program is in it. An unknown user or
  // an empty program set therefore means no.
  auto entry = compute.find(user);
  return entry != compute.end() && entry->second.programs.contains(std::string(program_id));
}

// Reading or changing the permissions themselves is tied to the owner alone; the sets and the
// compute map play no part.
bool Permissions::is_retrieve_permissions_allowed(const UserId& user) const { return user == owner; }
bool Permissions::is_update_permissions_allowed(const UserId& user) const { return user == owner; }

namespace {

// One template serves the retrieve, update and delete entries, which differ only in Tag. The tag
// is not written, so just the position in the stream tells which right an entry belongs to.
template <encoding::WireWriter W, class Tag>
void write(W& w, const UserPermission<Tag>& p) {
  w.put(p.user_id);
}
template <encoding::WireReader R, class Tag>
platform::Result<void, encoding::DecodeError> read(R& r, UserPermission<Tag>& out) {
  return r.get(out.user_id);
}

template <encoding::WireWriter W>
void write(W& w, const ComputePermission& p) {
  basic_types::ordered_set(w, p.programs);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> read(R& r, ComputePermission& out) {
  return r.get(out.programs);
}

template <encoding::WireWriter W>
void write(W& w, const Permissions& p) {
  // The three sets all hold plain user entries, so swapping two of them here or in read would
  // decode cleanly and give users the wrong rights.
  w.put(p.owner);
  basic_types::ordered_set(w, p.retrieve);
  basic_types::ordered_set(w, p.update);
  basic_types::ordered_set(w, p.delete_);
  basic_types::ordered_map(w, p.compute);
}
// Read into a fresh value so that a failure leaves nothing half-read behind.
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> read(R& r, Permissions& out) {
  Permissions p;
  if (auto ok = r.get(p.owner); !ok) return ok;
  if (auto ok = r.get(p.retrieve); !ok) return ok;
  if (auto ok = r.get(p.update); !ok) return ok;
  if (auto ok = r.get(p.delete_); !ok) return ok;
  if (auto ok = r.get(p.compute); !ok) return ok;
  out = std::move(p);
  return {};
}

}  // namespace

// Defines the concrete overloads for both configurations on top of write and read. As those live
// in the unnamed namespace and the generated functions are not templates, the macro may only be
// used after them.
#define TAVRIX_PERMISSIONS_DEFINE_WIRE(Type)                                                                  \
  void encode(encoding::SizeCounter<encoding::ConfigA>& w, const Type& value) { write(w, value); }            \
  void encode(encoding::Writer<encoding::ConfigA>& w, const Type& value) { write(w, value); }                 \
  void encode(encoding::SizeCounter<encoding::ConfigC>& w, const Type& value) { write(w, value); }            \
  void encode(encoding::Writer<encoding::ConfigC>& w, const Type& value) { write(w, value); }                 \
  platform::Result<void, encoding::DecodeError> decode(encoding::Reader<encoding::ConfigA>& r, Type& out) {    \
    return read(r, out);                                                                                      \
  }                                                                                                           \
  platform::Result<void, encoding::DecodeError> decode(encoding::Reader<encoding::ConfigC>& r, Type& out) {    \
    return read(r, out);                                                                                      \
  }

TAVRIX_PERMISSIONS_DEFINE_WIRE(RetrievePermission)
TAVRIX_PERMISSIONS_DEFINE_WIRE(UpdatePermission)
TAVRIX_PERMISSIONS_DEFINE_WIRE(DeletePermission)
TAVRIX_PERMISSIONS_DEFINE_WIRE(ComputePermission)
TAVRIX_PERMISSIONS_DEFINE_WIRE(Permissions)

}  // namespace vzk_runtime
