/*
 * Turns the command line of hongyan-send into a TSendOptions and rejects combinations that make no
 * sense together. ParseSendOptions binds each option to a field, so parsing fills the struct
 * directly, and an option that is not given leaves its field as TSendOptions set it. Value ranges
 * and conflicts between options are declared on the parser, while the need for a recipient is
 * checked by hand afterwards. Nothing is printed here: help and version text go back in
 * ShowAndExit, and bad usage is thrown as EIdSendUsageError.
 */
#include "tools/SendOptions.h"

#include <CLI/CLI.hpp>

#include "tools/ExitStatus.h"

namespace {

// The cast to unsigned char is needed because tolower is undefined for the negative values a plain
// char can hold.
std::string Lowered(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value;
}

constexpr const char* kVersion = "hongyan-send 0.1.0";

// Written by hand and not generated from the parser, so an option, default or accepted word
// changed in ParseSendOptions has to be changed here too.
constexpr const char* kUsage =
    "Usage: hongyan-send [options]\n"
    "Sends one message: two text parts with the body's lines and one attachment per file;\n"
    "or, with --message, a message that is ready, as it stands.\n"
    "\n"
    "Server and login (unset ones come from the account file):\n"
    "  --config FILE           account file (default: $XDG_CONFIG_HOME/hongyan/hongyan.conf,\n"
    "                          or ~/.config/hongyan/hongyan.conf)\n"
    "  --account NAME          the file's group [account NAME] instead of [account]\n"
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
    "  --user NAME             log in; the password (or XOAUTH2 token) comes from\n"
    "                          --password-file, --password-command,\n"
    "                          HONGYAN_PASSWORD or the account file, in that order\n"
    "  --auth MECHANISM        auto (the first of CRAM-MD5, PLAIN, LOGIN the server\n"
    "                          offers), plain, login, cram-md5 or xoauth2\n"
    "                          (default auto)\n"
    "  --password-file FILE    file whose first line is the password\n"
    "  --password-command CMD  run by /bin/sh -c; the first line it prints is the\n"
    "                          password\n"
    "  --timeout MS            time-out for each read and send, in milliseconds\n"
    "                          (default 300000; 0: no limit)\n"
    "  --helo NAME             name to greet the server with\n"
    "\n"
    "The message:\n"
    "  --from ADDRESS          sender (default: the account file's from, else the\n"
    "                          login name when it is an address; none is bad usage)\n"
    "  --envelope-from ADDRESS sender given to the server (MAIL FROM), when it\n"
    "                          differs from --from\n"
    "  --to LIST               recipients, separated by commas\n"
    "  --cc LIST               copy recipients\n"
    "  --bcc LIST              blind-copy recipients\n"
    "  --subject TEXT          subject\n"
    "  --body FILE             message text ('-' for standard input)\n"
    "  --attach FILE           attach a file (repeatable)\n"
    "  --attachment-encoding MIME|UUE|XXE\n"
    "  --mailer TEXT           X-Mailer header\n"
    "  --message FILE          send this ready message ('-': standard input) as it\n"
    "                          is; From, Date and Message-ID are added when missing,\n"
    "                          a Bcc header is never sent\n"
    "  -t, --read-recipients   with --message: recipients also from its To, Cc and Bcc\n"
    "\n"
    "  --trace FILE            write the dialogue with time stamps to FILE ('-':\n"
    "                          standard error); logins and message text are hidden\n"
    "  --progress              show bytes sent (default when standard error is a terminal)\n"
    "  --sysexits              exit statuses of sysexits.h, as hongyan-sendmail\n"
    "  --help, --version\n";

}  // namespace

std::string SendUsage() {
  return kUsage;
}

TSendOptions ParseSendOptions(int argc, const char* const* argv) {
  TSendOptions options;
  CLI::App app;
  // CLI11's built-in help flag has to go before --help is added below, since the same name twice
  // is an error. The built-in one would also end parsing with an exception, which the catch below
  // would report as bad usage.
  app.set_help_flag();  // the help text is kUsage, shown by the caller
  // An option given twice takes the last value, as it always has.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Plain flags, looked at only after parsing has succeeded: --help next to a bad --port still
  // raises the usage error.
  bool help = false;
  bool version = false;
  app.add_flag("--help", help);
  app.add_flag("--version", version);
  app.add_option("--config", options.ConfigFile);
  app.add_option("--account", options.Account);
  app.add_option("--host", options.Host);
  // Port 0 is refused here, so it cannot be used to ask for the default.
  app.add_option("--port", options.Port)->check(CLI::Range(1, 65535));
  // The word is lowered before it is checked, so "--tls STARTTLS" is accepted and stored as
  // "starttls". Code that reads the field needs to compare with the lower-case words only.
  app.add_option("--tls", options.TLS)
      ->transform(Lowered)
      ->check(CLI::IsMember({"auto", "starttls", "implicit", "none"}));
  app.add_option("--ca-file", options.CAFile);
  app.add_option("--auth", options.Auth)
      ->transform(Lowered)
      ->check(CLI::IsMember({"auto", "plain", "login", "cram-md5", "xoauth2"}));
  app.add_option("--user", options.User);
  CLI::Option* passwordFile = app.add_option("--password-file", options.PasswordFile);
  // The exclusion works in both directions and whatever the order on the command line: giving both
  // is bad usage, and neither silently wins.
  app.add_option("--password-command", options.PasswordCommand)->excludes(passwordFile);
  // 0 is let through because it means no limit; the upper bound is the largest 32-bit signed int.
  app.add_option("--timeout", options.Timeout)->check(CLI::Range(0, 2147483647));
  app.add_option("--helo", options.Helo);
  app.add_option("--from", options.From);
  app.add_option("--envelope-from", options.EnvelopeFrom);
  app.add_option("--to", options.To);
  app.add_option("--cc", options.Cc);
  app.add_option("--bcc", options.Bcc);
  CLI::Option* message = app.add_option("--message", options.MessageFile);
  // Without --message there are no headers to read recipients from, so -t alone is a parse error.
  app.add_flag("-t,--read-recipients", options.ReadRecipients)->needs(message);
  // These options build a message, and --message brings a finished one, so each is barred beside
  // it. A new option that shapes the composed message belongs in this list. --attach departs from
  // the take-last rule and keeps every value, but takes one per use: in "--attach a.txt b.txt" the
  // second name is a stray argument and fails, so two files need --attach twice.
  for (CLI::Option* composed :
       {app.add_option("--subject", options.Subject), app.add_option("--body", options.BodyFile),
        app.add_option("--attach", options.Attachments)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->allow_extra_args(false),
        app.add_option("--attachment-encoding", options.AttachmentEncoding)
            ->transform([](std::string value) {
              // Upper case here, unlike --tls and --auth: "uue" is stored as "UUE", the form the
              // check knows.
              for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return value;
            })
            ->check(CLI::IsMember({"MIME", "UUE", "XXE"})),
        app.add_option("--mailer", options.Mailer)}) {
    composed->excludes(message);
  }
  app.add_flag("--progress", options.Progress);
  app.add_option("--trace", options.TraceFile);
  app.add_flag("--sysexits", options.Sysexits);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Every parser failure, from an unknown option to a value out of range, leaves as one
    // exception type, so callers need not know CLI11.
    throw EIdSendUsageError(error.what());
  }
  // Tested before the recipient rule, so that --help and --version work on their own. With both
  // given, help wins.
  if (help) {
    options.ShowAndExit = kUsage;
  } else if (version) {
    options.ShowAndExit = std::string(kVersion) + "\n";
  } else if (options.To.empty() && options.Cc.empty() && options.Bcc.empty() &&
             !options.ReadRecipients) {
    // With -t the recipients come from the message, which has not been read yet, so a message that
    // names none is not noticed at this point.
    throw EIdSendUsageError("no recipient: give --to, --cc or --bcc");
  }
  return options;
}
