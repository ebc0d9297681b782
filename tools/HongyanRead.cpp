// hongyan-read: reads one received message and prints its header fields,
// its text and its attachments, as text in the locale's character set or
// as one UTF-8 JSON object; optionally saves the attachments into a folder.

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "platform/CodePageConversion.h"
#include "platform/IdException.h"
#include "platform/SystemLocale.h"
#include "reader/IdAttachmentName.h"
#include "reader/IdMessageReader.h"

namespace {

// Reads a message block by block through a TIdMessageReader, which hands attachments to a
// TAttachmentSaver as they are decoded, and prints the result once the input has ended. The saver
// hashes each attachment and, when a folder was given, writes it to a file there. The printing
// functions then pair the reader's attachments with the saver's records by position, so both lists
// must keep the same order. Failures travel as exceptions up to main, which turns them into the
// exit status: TUsageError gives 2, other standard exceptions from the run give 1.
constexpr const char* kUsage =
    "usage: hongyan-read [--json] [--save-attachments DIR] FILE|-\n"
    "  Reads one message (CR LF or LF line ends) from FILE, or from standard\n"
    "  input for \"-\", and prints its subject, addresses, date, text and\n"
    "  attachments.\n"
    "  --json                   one UTF-8 JSON object instead of text\n"
    "  --save-attachments DIR   save each attachment into the folder DIR\n"
    "Exit status: 0 read (defects or not), 1 input not readable, 2 bad usage.\n";

// Exit status 2. Thrown by ParseOptions for a bad command line, and by Run when the folder for
// attachments cannot be used.
HONGYAN_DECLARE_EXCEPTION(TUsageError, EIdException);
// The input or the output failed: exit status 1.
HONGYAN_DECLARE_EXCEPTION(TReadError, EIdException);

struct TOptions {
  bool Json = false;
  // Unset means that attachments are only hashed; an empty name is refused by ParseOptions.
  std::optional<std::string> SaveFolder;
  std::string Input;
  bool Help = false;
};

// Walks the arguments once from left to right. After "--" every argument counts as the input, so a
// file named "--json" is read with "-- --json". A repeated --save-attachments replaces the earlier
// folder, whereas a second input is an error.
TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  bool haveInput = false;
  bool optionsEnded = false;
  for (int index = 1; index < argc; ++index) {
    const std::string argument = argv[index];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument == "--json") {
      options.Json = true;
    } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
      options.Help = true;
    } else if (!optionsEnded && argument == "--save-attachments") {
      if (index + 1 >= argc) throw TUsageError("--save-attachments needs a folder");
      // The next argument is taken whatever it looks like: "--save-attachments --json x" saves
      // into a folder named "--json" and leaves JSON output off.
      options.SaveFolder = argv[++index];
    } else if (!optionsEnded && argument.rfind("--save-attachments=", 0) == 0) {
      options.SaveFolder = argument.substr(std::strlen("--save-attachments="));
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      throw TUsageError("unknown option " + argument);
    } else if (haveInput) {
      throw TUsageError("only one message can be read");
    } else {
      options.Input = argument;
      haveInput = true;
    }
  }
  // Help needs no message, so it returns before the checks below; an unknown option has already
  // thrown by now, even beside --help.
  if (options.Help) return options;
  if (!haveInput) throw TUsageError("no message given (FILE or -)");
  if (options.SaveFolder && options.SaveFolder->empty()) {
    throw TUsageError("--save-attachments needs a folder");
  }
  return options;
}

// Writes two lowercase digits per byte, high half first: 0xA7 gives 10 and 7, so "a7". A SHA-256
// hash of 32 bytes becomes 64 characters.
std::string HexText(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// One write may take only part of the bytes, so the loop drops what was written and goes on with
// the rest. A call interrupted by a signal is repeated; another error throws with the path in its
// text.
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw TReadError("cannot write \"" + path + "\": " + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Hashes every attachment and, with a folder, saves it there.
class TAttachmentSaver : public TIdAttachmentSink {
 public:
  struct TSaved {
    std::string Sha256;
    std::optional<std::string> SavedAs;
  };

  // The folder is borrowed and must outlive the saver; null means hash without saving. The digest
  // context is owned here and used again for each attachment.
  explicit TAttachmentSaver(TIdAttachmentFolder* folder)
      : folder_(folder), digest_(EVP_MD_CTX_new()) {
    if (!digest_) throw TReadError("cannot make a SHA-256 context");
  }
  ~TAttachmentSaver() override {
    CloseFile();
    EVP_MD_CTX_free(digest_);
  }

  // Starts a fresh hash and adds the record that EndAttachment completes. The calls for one
  // attachment must not overlap those for another, since hash, descriptor and path are shared.
  void BeginAttachment(const TIdReadAttachment& attachment) override {
    EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr);
    saved_.push_back({});
    if (!folder_) return;
    std::string name;
    // The record was added above, so the number passed counts from 1: the first attachment gets 1.
    // CreateFile reports the name it used through the last argument, and that one goes into the
    // path.
    fd_ = folder_->CreateFile(attachment.Name, static_cast<int>(saved_.size()), name);
    path_ = folder_->Path() + "/" + name;
    saved_.back().SavedAs = path_;
  }
  void WriteAttachment(std::string_view bytes) override {
    EVP_DigestUpdate(digest_, bytes.data(), bytes.size());
    // Without a folder no descriptor is open, and the bytes only reach the hash.
    if (fd_ >= 0) WriteAll(fd_, bytes, path_);
  }
  void EndAttachment(const TIdReadAttachment&) override {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(digest_, hash, &length);
    saved_.back().Sha256 = HexText(hash, length);
    CloseFile();
  }

  const std::vector<TSaved>& Saved() const { return saved_; }

 private:
  // Does nothing when no file is open, so it may be called repeatedly. The descriptor is forgotten
  // before the result is checked, so a failed close is not tried again on a number that may since
  // belong to another file. A close can report a write error that came late, hence the exception.
  void CloseFile() {
    if (fd_ < 0) return;
    const int result = close(fd_);
    fd_ = -1;
    if (result != 0) throw TReadError("cannot write \"" + path_ + "\": " + std::strerror(errno));
  }

  TIdAttachmentFolder* folder_;
  EVP_MD_CTX* digest_;
  std::vector<TSaved> saved_;
  int fd_ = -1;
  std::string path_;
};

// Feeds the reader blocks of up to 64 KiB, cut without regard to lines, then calls Finish, which
// must come before the result is used. Standard input is left open, as it was not opened here.
void ReadInput(const std::string& input, TIdMessageReader& reader) {
  const bool standardInput = input == "-";
  const int fd = standardInput ? STDIN_FILENO : open(input.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TReadError("cannot open \"" + input + "\": " + std::strerror(errno));
  std::vector<char> block(64 * 1024);
  while (true) {
    const ssize_t count = read(fd, block.data(), block.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // The close below may overwrite errno, so the cause of the failed read is kept first.
      const int error = errno;
      if (!standardInput) close(fd);
      throw TReadError("cannot read \"" + input + "\": " + std::strerror(error));
    }
    if (count == 0) break;
    reader.Feed(std::string_view(block.data(), static_cast<size_t>(count)));
  }
  if (!standardInput) close(fd);
  reader.Finish();
}

nlohmann::ordered_json AddressesJson(const std::vector<TIdReadAddress>& addresses) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const TIdReadAddress& address : addresses) {
    list.push_back({{"name", address.Name}, {"address", address.Address}});
  }
  return list;
}

// The keys keep the order in which they are set here. A missing date, message ID or saved path
// becomes null rather than an empty string, while empty lists stay as [].
std::string ResultJson(const TIdReadResult& result, const TAttachmentSaver& saver) {
  nlohmann::ordered_json json;
  json["subject"] = result.Subject;
  json["from"] = AddressesJson(result.From);
  json["to"] = AddressesJson(result.To);
  json["cc"] = AddressesJson(result.Cc);
  json["reply_to"] = AddressesJson(result.ReplyTo);
  json["date"] = result.Date.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(result.Date);
  json["message_id"] = result.HasMessageId ? nlohmann::ordered_json(result.MessageId)
                                           : nlohmann::ordered_json();
  json["text"] = nlohmann::ordered_json::array();
  for (const TIdReadText& text : result.Texts) {
    json["text"].push_back(
        {{"content_type", text.ContentType}, {"charset", text.CharSet}, {"text", text.Text}});
  }
  json["attachments"] = nlohmann::ordered_json::array();
  for (size_t index = 0; index < result.Attachments.size(); ++index) {
    const TIdReadAttachment& attachment = result.Attachments[index];
    // The saver added one record per BeginAttachment, so equal positions mean the same attachment;
    // at() throws if a record is absent.
    const TAttachmentSaver::TSaved& saved = saver.Saved().at(index);
    json["attachments"].push_back(
        {{"name", attachment.Name},
         {"content_type", attachment.ContentType},
         {"size", attachment.Size},
         {"sha256", saved.Sha256},
         {"saved_as", saved.SavedAs ? nlohmann::ordered_json(*saved.SavedAs)
                                    : nlohmann::ordered_json()}});
  }
  json["defects"] = result.Defects;
  // The reader gives valid UTF-8; replace keeps a stray byte from
  // stopping the output all the same.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Text for a terminal: control characters other than tab and line feed
// could move the cursor or retitle the window, so they are shown as "?".
std::string ForTerminal(std::string_view utf8, bool keepLineBreaks) {
  std::string text;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 characters whole for the
    // conversion below. An escape byte, 0x1B, turns into "?", so ESC followed by "[2J" shows as
    // "?[2J". With keepLineBreaks false a line feed is replaced too, which holds a header field to
    // one line.
    if ((byte < 0x20 && byte != '\t' && !(keepLineBreaks && byte == '\n')) || byte == 0x7F) {
      text += '?';
    } else {
      text += c;
    }
  }
  return Utf8ToCodePage(text);
}

std::string AddressLine(const std::vector<TIdReadAddress>& addresses) {
  std::string line;
  for (const TIdReadAddress& address : addresses) {
    if (!line.empty()) line += ", ";
    line += address.Name.empty() ? address.Address
                                 : address.Name + " <" + address.Address + ">";
  }
  return line;
}

void PrintText(const TIdReadResult& result, const TAttachmentSaver& saver) {
  std::cout << "Subject: " << ForTerminal(result.Subject, false) << "\n"
            << "From: " << ForTerminal(AddressLine(result.From), false) << "\n"
            << "To: " << ForTerminal(AddressLine(result.To), false) << "\n";
  if (!result.Cc.empty()) std::cout << "Cc: " << ForTerminal(AddressLine(result.Cc), false) << "\n";
  std::cout << "Date: " << (result.Date.empty() ? "" : result.Date) << "\n";
  for (const TIdReadText& text : result.Texts) {
    std::cout << "\n" << ForTerminal(text.Text, true);
    // Adds the missing line end so that what follows starts on a new line; an empty text gets
    // none.
    if (!text.Text.empty() && text.Text.back() != '\n') std::cout << "\n";
  }
  if (!result.Attachments.empty()) std::cout << "\n";
  for (size_t index = 0; index < result.Attachments.size(); ++index) {
    const TIdReadAttachment& attachment = result.Attachments[index];
    std::cout << "Attachment: " << ForTerminal(attachment.Name, false) << " ("
              << attachment.ContentType << ", " << attachment.Size << " bytes)";
    const auto& savedAs = saver.Saved().at(index).SavedAs;
    if (savedAs) std::cout << " saved as " << ForTerminal(*savedAs, false);
    std::cout << "\n";
  }
  for (const std::string& defect : result.Defects) {
    // Defects go to standard error, apart from the message, and leave the exit status at 0.
    std::cerr << "hongyan-read: defect: " << ForTerminal(defect, false) << "\n";
  }
}

// The reader points to the saver and the saver to the folder, so they are declared in the reverse
// order of use and destroyed reader first.
void Run(const TOptions& options) {
  std::unique_ptr<TIdAttachmentFolder> folder;
  if (options.SaveFolder) {
    try {
      folder = std::make_unique<TIdAttachmentFolder>(*options.SaveFolder);
    } catch (const EIdAttachmentSaveError& error) {
      // The folder is opened before any input is read, and a failure counts as bad usage, status 2
      // instead of 1.
      throw TUsageError(error.what());
    }
  }
  TAttachmentSaver saver(folder.get());
  TIdMessage message;
  TIdMessageReader reader(message, &saver);
  ReadInput(options.Input, reader);
  if (options.Json) {
    std::cout << ResultJson(reader.Result(), saver);
  } else {
    PrintText(reader.Result(), saver);
  }
  // Output may still sit in the buffer; flushing first lets the check notice a full disk or closed
  // pipe while the exit status can still report it.
  std::cout.flush();
  if (!std::cout) throw TReadError("cannot write the output");
}

}  // namespace

int main(int argc, char** argv) {
  InitSystemLocale();
  RegisterMessageEncoders();
  TOptions options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const TUsageError& error) {
    std::cerr << "hongyan-read: " << error.what() << "\n" << kUsage;
    return 2;
  }
  if (options.Help) {
    std::cout << kUsage;
    return 0;
  }
  try {
    Run(options);
  } catch (const TUsageError& error) {
    // The command line itself was well formed here, so the usage text is not repeated as it is
    // above.
    std::cerr << "hongyan-read: " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "hongyan-read: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
