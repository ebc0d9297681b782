#pragma once

#include <string>
#include <string_view>
#include <vector>

// A message that is ready to go (RFC 5322 text from a file or a pipe), sent
// as it stands: the lines of the header block are kept byte for byte,
// unfolded only to be read. Line ends are left as they came; the message
// text stream of the SMTP client makes them CR LF.
class TReadyMessage {
 public:
  // Splits text into header block and body. A first line that is no header
  // line means there is no header block: all of it is body. After a first
  // header line, every line before the first empty line must be a header
  // ("Name: value") or a continuation line (starting with a space or tab);
  // any other raises EIdSendMessageError naming the line.
  explicit TReadyMessage(std::string text);

  // The unfolded values of every header named name (any case), in order.
  std::vector<std::string> HeaderValues(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Removes every header named name, continuation lines included.
  void RemoveHeaders(std::string_view name);
  // Adds a header line at the end of the header block.
  void AddHeader(std::string_view name, std::string_view value);

  // The addresses of the To, Cc and Bcc headers.
  std::vector<std::string> Recipients() const;
  // The address of the first From header; empty when there is none.
  std::string FromAddress() const;

  // Adds From (from fromAddress and fullName), Date and Message-ID where
  // they are missing, as mail(1) and cron leave them out. fullName is in
  // UTF-8; holding 8-bit bytes, it goes out as encoded words, in the header
  // charset when that holds it, else in UTF-8.
  void AddMissingHeaders(const std::string& fromAddress, const std::string& fullName);
  // Adds a From header of addresses as typed ("Name <a@x>", in UTF-8):
  // ASCII as it stands, else with the display names as encoded words, in
  // the header charset when that holds them, else in UTF-8.
  void AddFrom(const std::string& addresses);

  // The whole message text.
  std::string Text() const;

 private:
  struct THeader {
    std::string name;
    std::string lines;  // as read: "Name: value\n\tmore\n"
  };

  std::string lineEnd_ = "\n";
  std::vector<THeader> headers_;
  bool hasHeaderBlock_ = false;
  std::string separatorAndBody_;  // the empty line and what follows
};

// The addresses of an address list ("A <a@x>, \"B, C\" <b@x>, c@x"):
// quoted strings, comments and groups are understood, display names
// dropped.
std::vector<std::string> AddressesOfList(std::string_view list);
