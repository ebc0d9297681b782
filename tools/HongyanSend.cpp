// hongyan-send: the command-line sender. It builds the same message as the
// compose window (subject, sender, recipients, two text parts with the
// body's lines, one attachment per file) and delivers it with the SMTP
// client. Exit status: 0 once the server accepted the message, 1 when
// sending failed, 2 for bad usage.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "coders/IdMessageCoderMIME.h"
#include "compose/ComposeMessage.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerTLS.h"
#include "platform/CodePageConversion.h"
#include "platform/IdException.h"
#include "platform/MainThread.h"
#include "platform/Stream.h"
#include "platform/SysUtils.h"
#include "platform/SystemLocale.h"
#include "smtp/IdSMTP.h"

namespace {

constexpr const char* kVersion = "hongyan-send 0.1.0";

constexpr const char* kUsage =
    "Usage: hongyan-send [options]\n"
    "Sends one message: two text parts with the body's lines and one attachment per file.\n"
    "\n"
    "  --host NAME             SMTP server: a name, an IPv4 address or an IPv6\n"
    "                          address such as ::1 (default: this machine)\n"
    "  --port N                port (default 25; 465 with --tls implicit)\n"
    "  --tls MODE              auto: TLS from the first byte on port 465, else\n"
    "                          STARTTLS whenever the server offers it, and a login\n"
    "                          never in clear text; starttls: STARTTLS or fail;\n"
    "                          implicit: TLS from the first byte; none: never TLS,\n"
    "                          a login then goes out in clear text (default auto)\n"
    "  --ca-file FILE          trust only the CA certificates of this PEM file\n"
    "                          (default: the system's, or SSL_CERT_FILE/SSL_CERT_DIR)\n"
    "  --from ADDRESS          sender\n"
    "  --envelope-from ADDRESS sender given to the server (MAIL FROM), when it\n"
    "                          differs from --from\n"
    "  --to LIST               recipients, separated by commas\n"
    "  --cc LIST               copy recipients\n"
    "  --bcc LIST              blind-copy recipients\n"
    "  --subject TEXT          subject\n"
    "  --body FILE             message text ('-' for standard input)\n"
    "  --attach FILE           attach a file (repeatable)\n"
    "  --helo NAME             name to greet the server with\n"
    "  --mailer TEXT           X-Mailer header\n"
    "  --timeout MS            time-out for each read and send, in milliseconds\n"
    "                          (default 300000; 0: no limit)\n"
    "  --user NAME             log in; the password (or XOAUTH2 token) comes from\n"
    "                          --password-file, --password-command or\n"
    "                          HONGYAN_PASSWORD, in that order\n"
    "  --auth MECHANISM        auto (the first of CRAM-MD5, PLAIN, LOGIN the server\n"
    "                          offers), plain, login, cram-md5 or xoauth2\n"
    "                          (default auto)\n"
    "  --password-file FILE    file whose first line is the password\n"
    "  --password-command CMD  run by /bin/sh -c; the first line it prints is the\n"
    "                          password\n"
    "  --trace FILE            write the dialogue with time stamps to FILE ('-':\n"
    "                          standard error); logins and message text are hidden\n"
    "  --attachment-encoding MIME|UUE|XXE\n"
    "  --progress              show bytes sent (default when standard error is a terminal)\n"
    "  --help, --version\n";

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TOptions {
  std::string Host;
  std::optional<int> Port;
  TIdSMTPTLSPolicy TLS = tpAuto;
  std::string CAFile;
  TIdSMTPAuthMechanism Auth = amAuto;
  std::optional<std::string> PasswordCommand;
  std::string EnvelopeFrom;
  std::optional<std::string> TraceFile;
  TComposedFields Fields;
  std::optional<std::string> BodyFile;
  std::string Helo;
  std::string Mailer;
  int Timeout = 300000;
  std::string User;
  std::optional<std::string> PasswordFile;
  std::string AttachmentEncoding = "MIME";
  bool Progress = false;
};

TIdSMTPTLSPolicy ParseTLSPolicy(const std::string& value) {
  const std::string text = LowerCase(value);
  if (text == "auto") return tpAuto;
  if (text == "starttls") return tpStartTLS;
  if (text == "implicit") return tpImplicit;
  if (text == "none") return tpNone;
  throw TUsageError("--tls takes auto, starttls, implicit or none, not '" + value + "'");
}

TIdSMTPAuthMechanism ParseMechanism(const std::string& value) {
  const std::string text = LowerCase(value);
  if (text == "auto") return amAuto;
  if (text == "plain") return amPlain;
  if (text == "login") return amLogin;
  if (text == "cram-md5") return amCramMD5;
  if (text == "xoauth2") return amXOAuth2;
  throw TUsageError("--auth takes auto, plain, login, cram-md5 or xoauth2, not '" + value + "'");
}

int ParseNumber(const std::string& option, const std::string& text, int low, int high) {
  try {
    const int value = StrToInt(text);
    if (value >= low && value <= high) return value;
  } catch (const EConvertError&) {
  }
  throw TUsageError(option + " needs a number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + text + "'");
}

// Text from the command line and files is in the locale's character set;
// the library works in the process code page.
TCodePage InputCodePage() {
  static const TCodePage input = LocaleInputCodePage(EnvironmentLocaleName());
  return input;
}

std::string ToProcessCodePage(const std::string& text) {
  return ConvertCodePage(text, InputCodePage(), ProcessCodePage());
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  options.Progress = ::isatty(STDERR_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
    if (option == "--version") {
      std::cout << kVersion << "\n";
      std::exit(0);
    }
    if (option == "--progress") {
      options.Progress = true;
      continue;
    }
    if (i + 1 >= argc) throw TUsageError("unknown option or missing value: " + option);
    const std::string value = argv[++i];
    if (option == "--host") {
      options.Host = value;
    } else if (option == "--port") {
      options.Port = ParseNumber(option, value, 1, 65535);
    } else if (option == "--tls") {
      options.TLS = ParseTLSPolicy(value);
    } else if (option == "--ca-file") {
      options.CAFile = value;
    } else if (option == "--auth") {
      options.Auth = ParseMechanism(value);
    } else if (option == "--password-command") {
      options.PasswordCommand = value;
    } else if (option == "--envelope-from") {
      options.EnvelopeFrom = ToProcessCodePage(value);
    } else if (option == "--trace") {
      options.TraceFile = value;
    } else if (option == "--from") {
      options.Fields.From = ToProcessCodePage(value);
    } else if (option == "--to") {
      options.Fields.To = ToProcessCodePage(value);
    } else if (option == "--cc") {
      options.Fields.Cc = ToProcessCodePage(value);
    } else if (option == "--bcc") {
      options.Fields.Bcc = ToProcessCodePage(value);
    } else if (option == "--subject") {
      options.Fields.Subject = ToProcessCodePage(value);
    } else if (option == "--body") {
      options.BodyFile = value;
    } else if (option == "--attach") {
      options.Fields.Attachments.push_back(value);
    } else if (option == "--helo") {
      options.Helo = ToProcessCodePage(value);
    } else if (option == "--mailer") {
      options.Mailer = ToProcessCodePage(value);
    } else if (option == "--timeout") {
      options.Timeout = ParseNumber(option, value, 0, 2147483647);
    } else if (option == "--user") {
      options.User = ToProcessCodePage(value);
    } else if (option == "--password-file") {
      options.PasswordFile = value;
    } else if (option == "--attachment-encoding") {
      options.AttachmentEncoding = UpperCase(value);
      if (options.AttachmentEncoding != "MIME" && options.AttachmentEncoding != "UUE" &&
          options.AttachmentEncoding != "XXE") {
        throw TUsageError("--attachment-encoding takes MIME, UUE or XXE, not '" + value + "'");
      }
    } else {
      throw TUsageError("unknown option: " + option);
    }
  }
  if (options.Fields.To.empty() && options.Fields.Cc.empty() && options.Fields.Bcc.empty()) {
    throw TUsageError("no recipient: give --to, --cc or --bcc");
  }
  if (options.PasswordFile && options.PasswordCommand) {
    throw TUsageError("give --password-file or --password-command, not both");
  }
  return options;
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
  lines.SetText(ToProcessCodePage(text));
  return lines;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find_first_of("\r\n"));
}

// The command's standard error stays the user's; its standard output is
// read whole, so that it never blocks on a full pipe.
std::string RunPasswordCommand(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run the password command");
  std::string output;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how = status != -1 && WIFEXITED(status)
                                ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : std::string("an abnormal end");
    throw std::runtime_error("the password command failed (" + how + "); nothing was sent");
  }
  return FirstLine(output);
}

// An option names the password's source and wins over the environment.
std::string ReadPassword(const TOptions& options) {
  if (options.PasswordFile) {
    TFileStream file(*options.PasswordFile, TFileMode::fmOpenReadShared);
    std::string text(static_cast<size_t>(file.Size()), '\0');
    file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return FirstLine(text);
  }
  if (options.PasswordCommand) return RunPasswordCommand(*options.PasswordCommand);
  const char* password = std::getenv("HONGYAN_PASSWORD");
  if (password == nullptr) {
    throw TUsageError(
        "--user needs a password in HONGYAN_PASSWORD, --password-file or --password-command");
  }
  return password;
}

// Writes each line of the dialogue with the local time to the millisecond.
class TTraceWriter {
 public:
  explicit TTraceWriter(const std::string& path) {
    if (path != "-") {
      file_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
      if (!file_) throw std::runtime_error("cannot write the trace file \"" + path + "\"");
    }
  }
  void Write(const std::string& line) {
    std::ostream& out = file_.is_open() ? static_cast<std::ostream&>(file_) : std::cerr;
    out << TimeStamp() << " " << line << "\n";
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
int64_t ExpectedBytes(const TOptions& options, const TStringList& body) {
  const bool mime = options.AttachmentEncoding == "MIME";
  const int64_t lineBytes = mime ? 57 : 45;
  const int64_t lineLength = mime ? 78 : 64;
  int64_t total = 1024 + 2 * static_cast<int64_t>(body.Text().size()) * 5 / 4;
  for (const std::string& path : options.Fields.Attachments) {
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

// The file names that the part headers announce are text like any other:
// the paths themselves stay as given, so that the files open.
void ConvertAttachmentNames(TIdMessage& message) {
  TIdMessageParts& parts = message.Parts();
  for (int i = 0; i < parts.Count(); ++i) {
    if (auto* attachment = dynamic_cast<TIdAttachment*>(&parts[i])) {
      attachment->SetAttachmentName(ToProcessCodePage(attachment->AttachmentName()));
    }
  }
}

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

// A file that cannot be read is reported before the server is contacted,
// with the path as it was given; found only while the message text is
// written, it would cost a half-sent message and a dropped connection.
void CheckAttachmentsReadable(const TOptions& options) {
  for (const std::string& path : options.Fields.Attachments) {
    TFileStream probe(path, TFileMode::fmOpenReadShared);
  }
}

void Send(const TOptions& options) {
  const TStringList body = ReadBody(options.BodyFile);
  TIdMessage message;
  message.SetAttachmentEncoding(options.AttachmentEncoding);
  FillComposedMessage(message, options.Fields, [&] { return body; });
  ConvertAttachmentNames(message);
  if (options.AttachmentEncoding != "MIME")
    LabelUuencodedParts(message, options.AttachmentEncoding);

  // Every write is a whole command line or a block of message text, so
  // Nagle's algorithm has nothing to join; it would only hold the
  // end-of-data line back until the server's delayed ACK of the last block.
  TIdIOHandlerTLS transport;
  transport.SetUseNagle(false);
  TIdSMTP client;
  client.SetIOHandler(&transport);
  client.SetHost(options.Host);
  client.SetLookupLocalhost(true);
  client.SetPort(options.Port.value_or(options.TLS == tpImplicit ? 465 : 25));
  client.SetTLSPolicy(options.TLS);
  client.SetCAFile(options.CAFile);
  client.SetReadTimeout(options.Timeout);
  client.SetHeloName(options.Helo);
  client.SetMailAgent(options.Mailer);
  client.SetEnvelopeFrom(options.EnvelopeFrom);
  if (!options.User.empty()) {
    client.SetAuthenticationType(atMechanism);
    client.SetAuthMechanism(options.Auth);
    client.SetUsername(options.User);
    client.SetPassword(ReadPassword(options));
  }
  std::unique_ptr<TTraceWriter> trace;
  if (options.TraceFile) {
    trace = std::make_unique<TTraceWriter>(*options.TraceFile);
    client.SetOnTrace([&trace](const std::string& line) { trace->Write(line); });
  }
  CheckAttachmentsReadable(options);
  std::unique_ptr<TProgressLine> progress;
  if (options.Progress)
    progress = std::make_unique<TProgressLine>(client, ExpectedBytes(options, body));
  // A read time-out of 0 waits without limit; the connect then keeps its
  // default limit.
  client.OpenConnection(options.Timeout > 0 ? options.Timeout : -1);
  client.SendMail(message);
  if (progress) progress->Finish();
  try {
    client.CloseConnection();
  } catch (const std::exception&) {
    // The server has accepted the message; a failed QUIT changes nothing.
  }
}

}  // namespace

int main(int argc, char** argv) {
  InitSystemLocale();
  MarkMainThread();
  RegisterMessageEncoders();
  TOptions options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "hongyan-send: " << error.what() << "\n" << kUsage;
    return 2;
  }
  try {
    Send(options);
  } catch (const TUsageError& error) {
    std::cerr << "hongyan-send: " << error.what() << "\n";
    return 2;
  } catch (const EFOpenError& error) {
    // Names a path, which is in the locale's character set already.
    std::cerr << "hongyan-send: " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "hongyan-send: "
              << ConvertCodePage(error.what(), ProcessCodePage(), InputCodePage()) << "\n";
    return 1;
  }
  return 0;
}
