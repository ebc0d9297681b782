// hongyan-send: the command-line sender. It builds the same message as the
// compose window (subject, sender, recipients, two text parts with the
// body's lines, one attachment per file), or takes a message that is ready
// (--message), and delivers it with the SMTP client. Server and login come
// from the command line, else from the account file.
//
// Called as hongyan-sendmail (any name ending in "sendmail") it takes the
// sendmail command line of mail readers, git and cron, reads the message
// from standard input and exits with the statuses of sysexits.h. Under its
// own name the status is 0 once the server accepted the message, 1 when
// sending failed, 2 for bad usage and 78 for a broken account file, unless
// --sysexits asks for sysexits.h's.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/IdAccountFile.h"
#include "account/IdPassword.h"
#include "coders/IdMessageCoder.h"
#include "coders/IdMessageCoderMIME.h"
#include "composer/ComposeMessage.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerTLS.h"
#include "platform/CodePageConversion.h"
#include "platform/LocaleCodePage.h"
#include "platform/IdException.h"
#include "platform/MainThread.h"
#include "platform/Stream.h"
#include "platform/SysUtils.h"
#include "tools/SecretStorePassword.h"
#include "tools/TerminalPassword.h"
#include "platform/SystemLocale.h"
#include "smtp/IdSMTP.h"
#include "smtp/IdSMTPAccount.h"
#include "tools/ExitStatus.h"
#include "tools/ReadyMessage.h"
#include "tools/SendOptions.h"
#include "tools/SendmailCommandLine.h"
#include "maildir/IdStoreRoot.h"
#include "sync/IdSentCopy.h"

namespace {

constexpr int kDefaultTimeout = 300000;

// Text from the command line and files is in the locale's character set;
// the library works in the process code page.
TCodePage InputCodePage() {
  return LocaleCodePage();
}

std::string ToProcessCodePage(const std::string& text) {
  return ConvertCodePage(text, InputCodePage(), ProcessCodePage());
}

// Composed text goes into the message in UTF-8, which holds every
// character; the message then sends what the process code page cannot hold
// in UTF-8.
std::string ToUtf8(const std::string& text) {
  return ConvertCodePage(text, InputCodePage(), TCodePage::cpUtf8);
}

std::string ReadWhole(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TStringList ReadBody(const std::optional<std::string>& path) {
  TStringList lines;
  if (!path) return lines;
  std::string text;
  if (*path == "-") {
    text = ReadWhole(std::cin);
  } else {
    TFileStream file(*path, TFileMode::fmOpenReadShared);
    text.resize(static_cast<size_t>(file.Size()));
    file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
  lines.SetText(ToUtf8(text));
  return lines;
}


// What the sendmail command line adds to the options.
struct TSendmailExtras {
  bool Active = false;
  std::string FullName;
};

// The send as asked for: the command line with the account file's values
// where the command line left them unset.
struct TSendJob {
  TSendOptions Options;
  TIdAccount Account;
  TSendmailExtras Sendmail;
  // --from as given: the From header of a ready message that has none.
  std::optional<std::string> FromGiven;
};

bool CalledAsSendmail(const char* argv0) {
  const std::string name = std::filesystem::path(argv0 == nullptr ? "" : argv0).filename();
  return name.size() >= 8 && name.compare(name.size() - 8, 8, "sendmail") == 0;
}

std::string JoinedAddresses(const std::vector<std::string>& addresses) {
  std::string list;
  for (const std::string& address : addresses) {
    if (!list.empty()) list += ", ";
    list += address;
  }
  return list;
}

TSendJob SendmailJob(int argc, char** argv) {
  const TSendmailRequest request =
      ParseSendmailCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  TSendJob job;
  job.Options.MessageFile = std::string("-");
  job.Options.ReadRecipients = request.ReadRecipients;
  job.Options.EnvelopeFrom = request.EnvelopeFrom.value_or("");
  job.Options.To = JoinedAddresses(request.Recipients);
  job.Options.Sysexits = true;
  job.Sendmail.Active = true;
  job.Sendmail.FullName = request.FullName.value_or("");
  return job;
}

// A login name that is an address ("me@example.org") is the sender where
// none is given.
bool IsAddress(const std::string& text) {
  const size_t at = text.find('@');
  return at != std::string::npos && at > 0 && at + 1 < text.size() &&
         text.find('@', at + 1) == std::string::npos &&
         text.find_first_of(" \t<>,;\"()") == std::string::npos;
}

void ApplyAccountFile(TSendJob& job) {
  TSendOptions& options = job.Options;
  const std::string path = options.ConfigFile.value_or(DefaultAccountFilePath());
  if (path.empty()) return;
  const std::optional<TIdAccount> account =
      ReadAccountFile(path, options.Account, options.ConfigFile.has_value());
  if (!account) return;
  job.Account = *account;
  if (!options.Host) options.Host = account->Host;
  if (!options.Port) options.Port = account->Port;
  if (!options.TLS) options.TLS = account->TLS;
  if (!options.Auth) options.Auth = account->Auth;
  if (!options.User) options.User = account->User;
  if (!options.From) options.From = account->From;
  if (!options.CAFile) options.CAFile = account->CAFile;
  if (!options.Timeout) options.Timeout = account->Timeout;
}

void ApplyAccount(TSendJob& job) {
  TSendOptions& options = job.Options;
  job.FromGiven = options.From;
  ApplyAccountFile(job);
  if (!options.From && options.User && IsAddress(*options.User)) options.From = options.User;
}

// An option names the password's source and wins over the environment,
// which wins over the window's secret store, then the account file; on a
// terminal the user is asked last.
std::string ReadPassword(const TSendJob& job) {
  const std::string user = ToUtf8(job.Options.User.value_or(""));
  const std::string host = ToUtf8(job.Options.Host.value_or(""));
  TIdPasswordSources sources;
  sources.File = job.Options.PasswordFile;
  sources.Command = job.Options.PasswordCommand;
  sources.SecretStore = [&] { return SecretStoreSmtpPassword(user, host); };
  sources.AccountCommand = job.Account.PasswordCommand;
  sources.AccountPassword = job.Account.Password;
  if (std::optional<std::string> password = ReadPassword(sources)) return *password;
  const std::string prompt =
      "Password for " + user + " at " + (host.empty() ? "this machine" : host) + ": ";
  const std::optional<std::string> typed =
      AskTerminalPassword(ConvertCodePage(prompt, TCodePage::cpUtf8, InputCodePage()));
  if (typed) return ToUtf8(*typed);
  throw EIdSendUsageError(
      "--user needs a password in HONGYAN_PASSWORD, --password-file, --password-command, the "
      "account file or the secret store (where the window keeps it); standard input is no "
      "terminal to ask on");
}

// Writes each line of the dialogue with the local time to the millisecond.
class TTraceWriter {
 public:
  explicit TTraceWriter(const std::string& path) {
    if (path != "-") {
      file_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
      if (!file_) throw EIdSendInputError("cannot write the trace file \"" + path + "\"");
    }
  }
  void Write(const std::string& line) {
    std::ostream& out = file_.is_open() ? static_cast<std::ostream&>(file_) : std::cerr;
    out << TimeStamp() << " " << (file_.is_open() ? line : ForLocale(line)) << "\n";
    out.flush();
  }

 private:
  static std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
  }

  std::ofstream file_;
};

// What the message text will roughly come to, for the progress line: the
// attachments' encoded size dominates and is known from the file sizes
// (Base64: 57 bytes a line of 78; UUE and XXE: 45 bytes a line of 64); the
// header block and quoted-printable text are estimated.
int64_t ExpectedBytes(const TSendOptions& options, const TStringList& body) {
  const bool mime = options.AttachmentEncoding == "MIME";
  const int64_t lineBytes = mime ? 57 : 45;
  const int64_t lineLength = mime ? 78 : 64;
  int64_t total = 1024 + 2 * static_cast<int64_t>(body.Text().size()) * 5 / 4;
  for (const std::string& path : options.Attachments) {
    std::error_code error;
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path, error));
    if (!error) total += 320 + (size + lineBytes - 1) / lineBytes * lineLength;
  }
  return total;
}

// Shows bytes sent of the expected total on standard error, at most ten
// times a second, from the client's write work events.
class TProgressLine {
 public:
  TProgressLine(TIdSMTP& client, int64_t expected) : expected_(expected) {
    client.SetOnWorkBegin([this](TIdComponent&, TWorkMode mode, int64_t) {
      if (mode == wmWrite) lastCount_ = 0;
    });
    client.SetOnWork([this](TIdComponent&, TWorkMode mode, int64_t count) {
      if (mode != wmWrite) return;
      sent_ += count - lastCount_;
      lastCount_ = count;
      Show(false);
    });
  }
  ~TProgressLine() {
    if (shown_) std::fputc('\n', stderr);
  }
  // The message is through: what was sent is the total.
  void Finish() {
    expected_ = sent_;
    Show(true);
  }

 private:
  void Show(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastShown_ < std::chrono::milliseconds(100)) return;
    lastShown_ = now;
    shown_ = true;
    const int64_t total = std::max(expected_, sent_);
    std::fprintf(stderr, "\rsent %lld of %lld bytes (%d%%)", static_cast<long long>(sent_),
                 static_cast<long long>(total), static_cast<int>(sent_ * 100 / total));
    std::fflush(stderr);
  }

  int64_t expected_;
  int64_t sent_ = 0;
  int64_t lastCount_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point lastShown_{};
};

// Only the MIME entry gives the message its multipart type, and the writer
// labels every attachment part "base64" by default. With UUE or XXE the
// message would go out as "text/html" around a multipart body, its
// attachments labelled Base64 but holding uuencoded lines, and no reader
// could take it apart; so the labels are set here to what is sent.
void LabelUuencodedParts(TIdMessage& message, const std::string& encoding) {
  TIdMessageParts& parts = message.Parts();
  int attachments = 0;
  for (int i = 0; i < parts.Count(); ++i) {
    if (auto* attachment = dynamic_cast<TIdAttachment*>(&parts[i])) {
      attachment->SetContentType("application/octet-stream");
      attachment->SetContentTransfer(encoding == "UUE" ? "x-uuencode" : "x-xxencode");
      ++attachments;
    }
  }
  if (auto contentType = MultipartContentType(0, attachments, 2)) {
    message.SetContentType(std::move(*contentType));
  }
}

// The --trace file, open for as long as the dialogue runs.
struct TDialogueWatch {
  std::unique_ptr<TTraceWriter> trace;
};

int TimeoutOf(const TSendOptions& options) {
  return options.Timeout.value_or(kDefaultTimeout);
}

void Configure(TIdSMTP& client, TIdIOHandlerTLS& transport, const TSendJob& job,
               TDialogueWatch& watch) {
  const TSendOptions& options = job.Options;
  // Every write is a whole command line or a block of message text, so
  // Nagle's algorithm has nothing to join; it would only hold the
  // end-of-data line back until the server's delayed ACK of the last block.
  transport.SetUseNagle(false);
  client.SetIOHandler(&transport);
  client.SetLookupLocalhost(true);
  TIdSMTPAccount account;
  account.Host = ToProcessCodePage(options.Host.value_or(""));
  account.Port = options.Port;
  account.TLSPolicy = TLSPolicyFromName(options.TLS.value_or("auto")).value_or(tpAuto);
  account.CAFile = options.CAFile.value_or("");
  account.Username = ToProcessCodePage(options.User.value_or(""));
  account.AuthMechanism = AuthMechanismFromName(options.Auth.value_or("auto")).value_or(amAuto);
  ApplySMTPAccount(client, account, [&job] { return ReadPassword(job); });
  client.SetReadTimeout(TimeoutOf(options));
  client.SetHeloName(ToProcessCodePage(options.Helo));
  client.SetMailAgent(ToProcessCodePage(options.Mailer));
  if (options.TraceFile) {
    watch.trace = std::make_unique<TTraceWriter>(*options.TraceFile);
    client.SetOnTrace([&watch](const std::string& line) { watch.trace->Write(line); });
  }
}

void Deliver(TIdSMTP& client, const TSendOptions& options, const std::function<void()>& send) {
  // A read time-out of 0 waits without limit; the connect then keeps its
  // default limit.
  const int timeout = TimeoutOf(options);
  client.OpenConnection(timeout > 0 ? timeout : -1);
  try {
    send();
  } catch (...) {
    // A refused command leaves the dialogue in step: it still ends with
    // QUIT. The refusal is what the user needs to hear.
    try {
      client.CloseConnection();
    } catch (const std::exception&) {
    }
    throw;
  }
  try {
    client.CloseConnection();
  } catch (const std::exception&) {
    // The server has accepted the message; a failed QUIT changes nothing.
  }
}

// A file that cannot be read is reported before the server is contacted,
// with the path as it was given; found only while the message text is
// written, it would cost a half-sent message and a dropped connection.
void CheckAttachmentsReadable(const TSendOptions& options) {
  for (const std::string& path : options.Attachments) {
    TFileStream probe(path, TFileMode::fmOpenReadShared);
  }
}

const char* ProgramName(const TSendJob& job) {
  return job.Sendmail.Active ? "hongyan-sendmail" : "hongyan-send";
}

// The copy for the Sent folder, taken from what goes out; none when the
// account keeps none. A store that cannot take it costs the copy, never
// the send.
std::unique_ptr<TIdSentCopy> StartSentCopy(const TSendJob& job, TIdSMTP& client) {
  try {
    const std::string folder =
        SentCopyFolder(DefaultStoreRoot(), job.Options.Account, job.Account.SaveSent);
    if (folder.empty()) return nullptr;
    auto copy = std::make_unique<TIdSentCopy>(folder);
    client.SetIntercept(copy.get());
    return copy;
  } catch (const std::exception& error) {
    std::cerr << ProgramName(job) << ": no copy in the Sent folder: " << error.what() << "\n";
    return nullptr;
  }
}

// After the server's 250: the message is sent whatever happens here.
void KeepSentCopy(const TSendJob& job, TIdSentCopy* copy) {
  if (copy == nullptr) return;
  try {
    copy->Keep();
  } catch (const std::exception& error) {
    std::cerr << ProgramName(job) << ": the message was sent, but its copy was not kept: "
              << error.what() << "\n";
  }
}

void SendComposed(const TSendJob& job, TDialogueWatch& watch) {
  const TSendOptions& options = job.Options;
  // Without a sender the server would get MAIL FROM:<> and the message no
  // From header: a bounce's envelope, which many servers refuse or file away.
  if (Trim(options.From.value_or("")).empty()) {
    throw EIdSendUsageError(
        "no sender: give --from ADDRESS, or from in the account file (a login name that is an "
        "address counts too)");
  }
  TComposedFields fields;
  fields.From = ToUtf8(options.From.value_or(""));
  fields.To = ToUtf8(options.To);
  fields.Cc = ToUtf8(options.Cc);
  fields.Bcc = ToUtf8(options.Bcc);
  fields.Subject = ToUtf8(options.Subject);
  fields.Attachments = options.Attachments;
  for (const std::string& path : options.Attachments) {
    fields.AttachmentNames.push_back(ToUtf8(std::filesystem::path(path).filename()));
  }
  const TStringList body = ReadBody(options.BodyFile);
  TIdMessage message;
  message.SetAttachmentEncoding(options.AttachmentEncoding);
  FillComposedMessage(message, fields, [&] { return body; });
  if (options.AttachmentEncoding != "MIME")
    LabelUuencodedParts(message, options.AttachmentEncoding);

  TIdIOHandlerTLS transport;
  std::unique_ptr<TIdSentCopy> copy;
  TIdSMTP client;
  Configure(client, transport, job, watch);
  copy = StartSentCopy(job, client);
  client.SetEnvelopeFrom(ToProcessCodePage(options.EnvelopeFrom));
  CheckAttachmentsReadable(options);
  std::unique_ptr<TProgressLine> progress;
  if (options.Progress || ::isatty(STDERR_FILENO) != 0)
    progress = std::make_unique<TProgressLine>(client, ExpectedBytes(options, body));
  Deliver(client, options, [&] {
    client.SendMail(message);
    if (progress) progress->Finish();
  });
  KeepSentCopy(job, copy.get());
}

std::string ReadMessageText(const std::string& path) {
  if (path != "-") {
    TFileStream file(path, TFileMode::fmOpenReadShared);
    std::string text(static_cast<size_t>(file.Size()), '\0');
    file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
  }
  std::string text = ReadWhole(std::cin);
  if (std::cin.bad() || std::ferror(stdin) != 0) throw EIdSendInputError("standard input cannot be read; nothing was sent");
  return text;
}

std::string FirstAddress(const std::string& list) {
  const std::vector<std::string> addresses = AddressesOfList(list);
  return addresses.empty() ? std::string() : addresses.front();
}

// Each address once, in the order first given.
std::vector<std::string> ReadyRecipients(const TSendOptions& options,
                                         const TReadyMessage& message) {
  std::vector<std::string> recipients;
  const auto add = [&recipients](const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
      if (std::find(recipients.begin(), recipients.end(), address) == recipients.end())
        recipients.push_back(address);
    }
  };
  for (const std::string* list : {&options.To, &options.Cc, &options.Bcc})
    add(AddressesOfList(*list));
  if (options.ReadRecipients) add(message.Recipients());
  return recipients;
}

// Envelope sender: --envelope-from or -f, else --from or the account's
// from, else the message's From.
std::string ReadyEnvelopeSender(const TSendOptions& options, const TReadyMessage& message) {
  if (!options.EnvelopeFrom.empty()) return options.EnvelopeFrom;
  if (options.From) {
    std::string address = FirstAddress(*options.From);
    if (!address.empty()) return address;
  }
  std::string address = message.FromAddress();
  if (address.empty()) {
    throw EIdSendUsageError(
        "no envelope sender: give -f (--envelope-from), from in the account file, or a From "
        "header");
  }
  return address;
}

void SendReady(const TSendJob& job, TDialogueWatch& watch) {
  const TSendOptions& options = job.Options;
  // A line of one dot does not end the input, -i or not: cutting the
  // message there would lose the rest of it without a word.
  TReadyMessage message(ReadMessageText(*options.MessageFile));
  const std::vector<std::string> recipients = ReadyRecipients(options, message);
  if (recipients.empty()) {
    throw EIdSendUsageError(options.ReadRecipients
                                ? "no recipient: the message has no To, Cc or Bcc address"
                                : "no recipient: give recipients, or -t to take them from the "
                                  "message");
  }
  const std::string sender = ReadyEnvelopeSender(options, message);
  message.RemoveHeaders("Bcc");
  if (job.FromGiven && !message.HasHeader("From"))
    message.AddFrom(ToUtf8(*job.FromGiven));
  message.AddMissingHeaders(sender, ToUtf8(job.Sendmail.FullName));
  const std::string ready = message.Text();

  TIdIOHandlerTLS transport;
  std::unique_ptr<TIdSentCopy> copy;
  TIdSMTP client;
  Configure(client, transport, job, watch);
  copy = StartSentCopy(job, client);
  std::unique_ptr<TProgressLine> progress;
  if (!job.Sendmail.Active && (options.Progress || ::isatty(STDERR_FILENO) != 0))
    progress = std::make_unique<TProgressLine>(client, static_cast<int64_t>(ready.size()));
  Deliver(client, options, [&] {
    client.SendMessageText(sender, recipients, ready);
    if (progress) progress->Finish();
  });
  KeepSentCopy(job, copy.get());
}

void Report(const char* program, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EFOpenError& error) {
    // Names a path, which is in the locale's character set already.
    std::cerr << program << ": " << error.what() << "\n";
  } catch (const std::exception& error) {
    std::cerr << program << ": " << ForLocale(error.what()) << "\n";
  } catch (...) {
    std::cerr << program << ": unknown failure\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitSystemLocale();
  MarkMainThread();
  RegisterMessageEncoders();
  const bool sendmail = CalledAsSendmail(argc > 0 ? argv[0] : nullptr);
  const char* program = sendmail ? "hongyan-sendmail" : "hongyan-send";
  TSendJob job;
  try {
    if (sendmail) {
      job = SendmailJob(argc, argv);
    } else {
      job.Options = ParseSendOptions(argc, argv);
    }
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << "\n";
    if (!sendmail) std::cerr << SendUsage();
    return sendmail ? esUsage : 2;
  }
  if (job.Options.ShowAndExit) {
    std::cout << *job.Options.ShowAndExit;
    return 0;
  }
  TDialogueWatch watch;
  try {
    ApplyAccount(job);
    if (job.Options.MessageFile) {
      SendReady(job, watch);
    } else {
      SendComposed(job, watch);
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    Report(program, failure);
    return job.Options.Sysexits ? ExitStatusOf(failure) : PlainExitStatusOf(failure);
  }
  return 0;
}
