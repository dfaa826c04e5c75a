/*
 * Pairs outgoing contents with an address, as plain values that compare by content. An address is
 * built through the `single` or `multiple` factory and read back through a pointer that is null
 * for the other case. Both parts are moved in, stay readable by const reference, and leave
 * together through `into_parts`, which consumes the message.
 */
#pragma once

#include <utility>
#include <variant>
#include <vector>

namespace state_machine {

// Who receives a message: one party, or a list of parties that each get the same contents.
template <class I>
class Recipient {
 public:
  struct Single {
    I party;
    friend bool operator==(const Single&, const Single&) = default;
  };
  struct Multiple {
    std::vector<I> parties;
    friend bool operator==(const Multiple&, const Multiple&) = default;
  };

  static Recipient single(I party) { return Recipient(Single{std::move(party)}); }
  // The list is kept as given: order and duplicates stay, and an empty list is accepted. A list of
  // one party does not equal a `Single` of that party.
  static Recipient multiple(std::vector<I> parties) { return Recipient(Multiple{std::move(parties)}); }

  [[nodiscard]] const Single* as_single() const { return std::get_if<Single>(&value_); }
  [[nodiscard]] const Multiple* as_multiple() const { return std::get_if<Multiple>(&value_); }
  [[nodiscard]] const std::variant<Single, Multiple>& cases() const { return value_; }

  friend bool operator==(const Recipient&, const Recipient&) = default;

 private:
  explicit Recipient(std::variant<Single, Multiple> value) : value_(std::move(value)) {}
  std::variant<Single, Multiple> value_;
};

// Contents addressed to a recipient; owned whole by whoever sends it.
template <class I, class O>
class RecipientMessage {
 public:
  RecipientMessage(Recipient<I> recipient, O contents)
      : recipient_(std::move(recipient)), contents_(std::move(contents)) {}

  [[nodiscard]] const Recipient<I>& recipient() const { return recipient_; }
  [[nodiscard]] const O& contents() const { return contents_; }
  // Needs an rvalue, so a named message must be passed through `std::move` first.
  [[nodiscard]] std::pair<Recipient<I>, O> into_parts() && { return {std::move(recipient_), std::move(contents_)}; }

  friend bool operator==(const RecipientMessage&, const RecipientMessage&) = default;

 private:
  Recipient<I> recipient_;
  O contents_;
};

}  // namespace state_machine
