#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/IdException.h"

// "@ Outside address": an at sign after a closing angle bracket while no
// address is open (two addresses with no comma between them).
HONGYAN_DECLARE_EXCEPTION(EIdEmailParseError, EIdException);

// One e-mail address: the address proper (local part, at sign, domain) and
// an optional display name. Text converts between the pair and one line of
// text in the style of mail headers. An item stands alone (a message's
// From) or belongs to a TIdEMailAddressList.
class TIdEMailAddressItem {
 public:
  // Stored without angle brackets.
  const std::string& Address() const { return address_; }
  void SetAddress(std::string address) { address_ = std::move(address); }

  // Without quotes or escapes; may be empty.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Formats Address and Name, quoting and escaping where a header needs it.
  // Gives the empty text for an address without an at sign and no name.
  std::string Text() const;
  // Parses a typed or received address: display names plain or quoted,
  // addresses in angle brackets, comments in parentheses. Raises
  // EIdEmailParseError "@ Outside address"; Address and Name then keep
  // what was parsed before the error.
  void SetText(std::string_view text);
  // The same for text in codePage rather than the process code page; Name
  // then stays in codePage (NameCodePage), Address too.
  void SetTextInCodePage(std::string_view text, TCodePage codePage);

  // The code page of Name when it is not the process code page (a name that
  // the process code page cannot hold, kept in UTF-8).
  std::optional<TCodePage> NameCodePage() const { return nameCodePage_; }
  void SetNameCodePage(std::optional<TCodePage> codePage) { nameCodePage_ = codePage; }

 private:
  std::string address_;
  std::string name_;
  std::optional<TCodePage> nameCodePage_;
};

// An ordered list of addresses that owns its items.
class TIdEMailAddressList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EStringListError "List index out of bounds (<index>)".
  TIdEMailAddressItem& Items(int index);
  const TIdEMailAddressItem& Items(int index) const;
  TIdEMailAddressItem& operator[](int index) { return Items(index); }
  const TIdEMailAddressItem& operator[](int index) const { return Items(index); }

  // A new empty item at the end.
  TIdEMailAddressItem& Add();
  void Delete(int index);
  void Clear() { items_.clear(); }

  // Replaces all items by the addresses of text, split at commas and
  // semicolons that stand outside quotes and comments; a group's name
  // ("name:") is dropped. Entries that give no address are left out, but a
  // text of a single word becomes one item. Raises EIdEmailParseError as
  // SetText does; the items parsed before the error stay.
  void SetAddressListText(std::string_view text);
  // The same for text in codePage; each item's name stays in codePage.
  void SetAddressListTextInCodePage(std::string_view text, TCodePage codePage);

 private:
  void CheckIndex(int index) const;
  // Adds an item for entry; keeps it only when it reads back as an address.
  void AddEntry(std::string_view entry, std::optional<TCodePage> codePage);
  void ParseList(std::string_view text, std::optional<TCodePage> codePage);

  std::vector<std::unique_ptr<TIdEMailAddressItem>> items_;
};
