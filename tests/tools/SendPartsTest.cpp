// The parts of hongyan-send that need no server: the account file, the
// sendmail command line, ready messages, the option parser and the exit
// statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/IdIOHandlerSocket.h"
#include "net/IdIOHandlerTLS.h"
#include "net/IdRFCReply.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "smtp/IdSMTP.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"
#include "tools/ExitStatus.h"
#include "tools/ReadyMessage.h"
#include "tools/SendOptions.h"
#include "tools/SendmailCommandLine.h"

namespace {

using TLines = std::vector<std::string>;

TSendmailRequest ParseSendmail(const TLines& arguments) {
  return ParseSendmailCommandLine(arguments);
}

// The cases give option values both joined to the letter (-fme@x, -FCronDaemon) and as the next
// argument (-f root@host, -F "Full Name"). A detached value has to be consumed with its option: if
// -B left 7BIT behind, it would turn up as a recipient in the last case.
TEST(SendmailCommandLine, TakesWhatMailersAndCronPass) {
  struct TCase {
    TLines arguments;
    bool readRecipients;
    // An unset optional means the option was not given, so a case written with {} also checks that
    // the parser invents no sender or name.
    std::optional<std::string> from;
    std::optional<std::string> name;
    // Addresses in command line order. After -- a leading dash loses its meaning, so the mutt case
    // must keep -b@x as an address and not read it as a -b mode.
    TLines recipients;
  } cases[] = {
      // cron
      {{"-FCronDaemon", "-i", "-B8BITMIME", "-oem", "-oi", "-t", "-f", "root@host"},
       true, "root@host", "CronDaemon", {}},
      // mutt with a sendmail of its own
      {{"-oem", "-oi", "--", "a@x", "-b@x"}, false, {}, {}, {"a@x", "-b@x"}},
      // git send-email
      {{"-i", "-fme@x", "a@x", "b@x"}, false, "me@x", {}, {"a@x", "b@x"}},
      {{"-F", "Full Name", "-B", "7BIT", "-odi", "-bm", "a@x"}, false, {}, "Full Name",
       {"a@x"}},
  };
  for (const TCase& c : cases) {
    const TSendmailRequest request = ParseSendmail(c.arguments);
    EXPECT_EQ(request.ReadRecipients, c.readRecipients) << c.arguments[0];
    EXPECT_EQ(request.EnvelopeFrom, c.from) << c.arguments[0];
    EXPECT_EQ(request.FullName, c.name) << c.arguments[0];
    EXPECT_EQ(request.Recipients, c.recipients) << c.arguments[0];
  }
  // -f and -F stand last here and so lack their value, -x is no known option, and -bs asks for a
  // mode other than the -bm accepted above. The request is refused as a whole, even where a
  // recipient follows as in -x a@x.
  for (const TLines& bad : {TLines{"-f"}, TLines{"-x", "a@x"}, TLines{"-bs"}, TLines{"-F"}}) {
    EXPECT_THROW(ParseSendmail(bad), EIdSendUsageError) << bad[0];
  }
}

TEST(ReadyMessage, KeepsTheTextAndReadsRecipientsFromFoldedQuotedHeaders) {
  const std::string text =
      "From: \"Doe, Jane\" <jane@example.org>\r\n"
      "To: \"Smith, Bob\" <bob@example.org>, carol@example.org (Carol, C.),\r\n"
      "\tDan <dan@example.org>\r\n"
      "cc: team: erin@example.org, frank@example.org;, <@relay:gus@example.org>\r\n"
      "Bcc: hidden@example.org,\r\n"
      " \"odd\\\"quote, here\"@example.org\r\n"
      "Subject: Bcc: is not a header here\r\n"
      "\r\n"
      "Bcc: nor here\r\n"
      ".leading dot\r\n";
  TReadyMessage message(text);
  // Parsing must not rewrite anything: the text is compared before a header is removed, folds and
  // line ends included.
  EXPECT_EQ(message.Text(), text);
  EXPECT_EQ(message.Recipients(),
            (TLines{"bob@example.org", "carol@example.org", "dan@example.org", "erin@example.org",
                    "frank@example.org", "gus@example.org", "hidden@example.org",
                    "\"odd\\\"quote, here\"@example.org"}));
  EXPECT_EQ(message.FromAddress(), "jane@example.org");
  // The name matches without regard to case. The folded second line of Bcc has to go with it, or
  // it would become a continuation of the header before. The Subject whose value starts with Bcc:
  // and the body line must both stay, as the expected text shows.
  message.RemoveHeaders("bcc");
  const std::string expected =
      "From: \"Doe, Jane\" <jane@example.org>\r\n"
      "To: \"Smith, Bob\" <bob@example.org>, carol@example.org (Carol, C.),\r\n"
      "\tDan <dan@example.org>\r\n"
      "cc: team: erin@example.org, frank@example.org;, <@relay:gus@example.org>\r\n"
      "Subject: Bcc: is not a header here\r\n"
      "\r\n"
      "Bcc: nor here\r\n"
      ".leading dot\r\n";
  EXPECT_EQ(message.Text(), expected);
}

TEST(ReadyMessage, AddsMissingHeadersInTheMessagesOwnLineEnds) {
  struct TCase {
    std::string text;
    std::string start;  // of the text after the headers were added
    // The tail of the whole text, so it pins how the added headers meet the body: one empty line
    // between them, in the message's own style.
    std::string end;
  } cases[] = {
      {"Subject: hi\n\nbody\n", "Subject: hi\nFrom: \"Cron Daemon.\" <root@host.example>\nDate: ",
       "\n\nbody\n"},
      {"Subject: hi\r\n\r\nbody\r\n", "Subject: hi\r\nFrom: \"Cron Daemon.\" <root@host.example>\r\n",
       "@host.example>\r\n\r\nbody\r\n"},
      // No header block: the added headers and an empty line come before it.
      {"just text\n", "From: \"Cron Daemon.\" <root@host.example>\nDate: ", ">\n\njust text\n"},
      // A header block that ends the text without a line end.
      {"Subject: hi", "Subject: hi\nFrom: ", "@host.example>\n"},
  };
  for (const TCase& c : cases) {
    TReadyMessage message(c.text);
    message.AddMissingHeaders("root@host.example", "Cron Daemon.");
    const std::string text = message.Text();
    // Searching backwards from position 0 can match only there, which makes this a test for a
    // prefix. The text goes into the failure output because Date and Message-ID differ from run to
    // run and cannot be compared in full.
    EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - c.end.size()), c.end) << text;
    EXPECT_NE(text.find("Message-ID: <"), std::string::npos) << text;
  }
  // Header names in odd case still count as present, so nothing is added and the new sender b@y is
  // ignored.
  TReadyMessage complete(
      "from: a@x\nDATE: Tue, 1 Dec 2026 10:00:00 +0000\nmessage-id: <1@x>\n\nbody\n");
  const std::string before = complete.Text();
  complete.AddMissingHeaders("b@y", "");
  EXPECT_EQ(complete.Text(), before);
  // A name given on the command line cannot add a header line.
  TReadyMessage injected("Subject: s\n\n");
  injected.AddMissingHeaders("a@x", "Name\r\nBcc: evil@x");
  EXPECT_EQ(injected.Text().find("\nBcc"), std::string::npos) << injected.Text();
}

// The first line decides. If it is a header, a later line of the block that is not one is an error
// that names its line; if it is not, there is no header block and the whole text is body.
TEST(ReadyMessage, AMalformedHeaderBlockIsRefusedAndAnyFirstNonHeaderMeansAllBody) {
  const std::string malformed[] = {
      "Subject: hi\nthis is no header\n\nbody\n",
      "To: a@x\nSubject : spaced name\n\n",
      "To: a@x\n: no name\n\n",
  };
  for (const std::string& text : malformed) {
    // A try block is used because the wording is checked too, not just the type. ADD_FAILURE is
    // reached when the constructor accepts the text.
    try {
      TReadyMessage message(text);
      ADD_FAILURE() << text;
    } catch (const EIdSendMessageError& error) {
      EXPECT_NE(std::string(error.what()).find("line 2 of the message"), std::string::npos)
          << error.what();
    }
  }
  // Three first lines that are no header: one without a colon, one starting with a space and so
  // continuing nothing, and an mbox separator. The To: on the second line must then yield no
  // recipient.
  for (const std::string body : {"Dear all,\nTo: whom it may concern\n", " indented\nTo: x\n",
                                  "From mbox-line\nTo: x\n"}) {
    TReadyMessage message(body);
    EXPECT_EQ(message.Text(), body);
    EXPECT_EQ(message.Recipients(), TLines{});
  }
  // A leading empty line closes a header block with nothing in it, so the To: below it is body
  // text.
  TReadyMessage emptyHeaders("\nTo: in the body\n");
  EXPECT_EQ(emptyHeaders.Recipients(), TLines{});
}

TSendOptions Parse(TLines arguments) {
  // The program name goes in before the pointers are collected. argv points into these strings,
  // and a later insert could move them and leave the pointers dangling.
  arguments.insert(arguments.begin(), "hongyan-send");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return ParseSendOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(SendOptions, ParsesEveryOptionAndRefusesWhatDoesNotFit) {
  const TSendOptions options =
      Parse({"--config", "c.conf", "--account", "work", "--host", "::1", "--port", "587", "--tls",
             "STARTTLS", "--ca-file", "ca.pem", "--auth", "plain", "--user", "me",
             "--password-command", "pass", "--timeout", "0", "--from", "Me <me@x>",
             "--envelope-from", "bounce@x", "--to", "a@x", "--to", "b@x", "--attach", "f1",
             "--attach", "f2", "--attachment-encoding", "uue", "--trace", "-", "--sysexits"});
  EXPECT_EQ(options.ConfigFile, "c.conf");
  EXPECT_EQ(options.Account, "work");
  EXPECT_EQ(options.Host, "::1");
  EXPECT_EQ(options.Port, 587);
  // Keyword values are brought to one spelling whatever the user typed: STARTTLS is stored in
  // lower case here, and uue in upper case further down. Code that compares these fields can rely
  // on that.
  EXPECT_EQ(options.TLS, "starttls");
  EXPECT_EQ(options.CAFile, "ca.pem");
  EXPECT_EQ(options.Auth, "plain");
  EXPECT_EQ(options.PasswordCommand, "pass");
  EXPECT_EQ(options.Timeout, 0);
  EXPECT_EQ(options.EnvelopeFrom, "bounce@x");
  EXPECT_EQ(options.To, "b@x");  // the last one given, as always
  EXPECT_EQ(options.Attachments, (TLines{"f1", "f2"}));
  EXPECT_EQ(options.AttachmentEncoding, "UUE");
  EXPECT_EQ(options.TraceFile, "-");
  EXPECT_TRUE(options.Sysexits);
  // --message was not given, so MessageFile must be unset; with Host set, this is false only in
  // that case.
  EXPECT_FALSE(options.Host && options.MessageFile);

  const TSendOptions ready = Parse({"--message", "-", "-t"});
  EXPECT_EQ(ready.MessageFile, "-");
  EXPECT_TRUE(ready.ReadRecipients);
  EXPECT_TRUE(Parse({"--help"}).ShowAndExit);

  // Refused are unknown keywords for --tls and --auth, two sources for the password, --subject or
  // --attach beside a ready message, -t without --message, a stray word, and a ready message with
  // neither --to nor -t to say who gets it.
  const TLines bad[] = {
      {"--to", "a@x", "--tls", "sometimes"},
      {"--to", "a@x", "--auth", "ntlm"},
      {"--to", "a@x", "--password-file", "f", "--password-command", "c"},
      {"--to", "a@x", "--message", "m", "--subject", "s"},
      {"--to", "a@x", "--message", "m", "--attach", "f"},
      {"--to", "a@x", "-t"},
      {"--to", "a@x", "stray"},
      {"--message", "m"},
  };
  for (const TLines& arguments : bad) {
    EXPECT_THROW(Parse(arguments), EIdSendUsageError) << arguments[2];
  }
}

TEST(ExitStatus, MapsEachFailureToItsSysexitsStatus) {
  // The auto parameter keeps the concrete class, and make_exception_ptr stores a copy of it.
  // ExitStatusOf therefore sees the error as if it had been caught from a throw, without slicing
  // to a base class.
  const auto statusOf = [](auto error) { return ExitStatusOf(std::make_exception_ptr(error)); };
  EXPECT_EQ(statusOf(EIdSendUsageError("u")), esUsage);
  EXPECT_EQ(statusOf(EIdSendConfigError("c")), esConfig);
  EXPECT_EQ(statusOf(EIdSendMessageError("m")), esDataError);
  EXPECT_EQ(statusOf(EIdSendInputError("i")), esIOError);
  // A server's refusal: what it means depends on the command it answered.
  const struct {
    // The same code can mean different things: 454 to AUTH is worth a retry, while 454 to STARTTLS
    // counts as unavailable. An empty command stands for a reply tied to no command, where 421 is
    // temporary and 554 is not.
    int code;
    std::string command;
    TExitStatus status;
  } refusals[] = {
      {550, "RCPT", esNoUser},          {451, "RCPT", esTempFail},
      {535, "AUTH", esNoPermission},    {454, "AUTH", esTempFail},
      {554, "DATA", esUnavailable},     {553, "MAIL", esUnavailable},
      {554, "", esUnavailable},         {421, "", esTempFail},
      {502, "STARTTLS", esUnavailable}, {454, "STARTTLS", esUnavailable},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(statusOf(EIdSMTPReplyError("r", r.code, r.command)), r.status)
        << r.code << " " << r.command;
  }
  // This error carries no command, so its 550 cannot be taken for an unknown user and maps to
  // esUnavailable, unlike 550 to RCPT above.
  EXPECT_EQ(statusOf(EIdProtocolReplyError("r", 550)), esUnavailable);
  EXPECT_EQ(statusOf(EIdSMTPSecurityError("s", "STARTTLS")), esUnavailable);
  EXPECT_EQ(statusOf(EIdSMTPBadAddress("b", "RCPT")), esDataError);
  EXPECT_EQ(statusOf(EIdTLSError("certificate verify failed")), esUnavailable);
  // The socket error's code matters: a host that cannot be found gets esNoHost, whereas a refused
  // connection, with another code, is temporary.
  EXPECT_EQ(statusOf(EIdSocketError("host", kIdErrHostNotFound)), esNoHost);
  EXPECT_EQ(statusOf(EIdSocketError("refused", 10061)), esTempFail);
  EXPECT_EQ(statusOf(EIdConnectException("refused")), esTempFail);
  EXPECT_EQ(statusOf(EIdReadTimeout("Read Timeout")), esTempFail);
  EXPECT_EQ(statusOf(EFOpenError("Cannot open file")), esIOError);

  EXPECT_EQ(statusOf(EIdSendPasswordError("p")), esConfig);

  // Under its own name hongyan-send keeps 2 for bad usage and 1 for the rest;
  // only a broken account file says so by its status.
  const auto plainOf = [](auto error) { return PlainExitStatusOf(std::make_exception_ptr(error)); };
  EXPECT_EQ(plainOf(EIdSendUsageError("u")), 2);
  EXPECT_EQ(plainOf(EIdSendConfigError("c")), 78);
  EXPECT_EQ(plainOf(EIdSendPasswordError("p")), 1);
  EXPECT_EQ(plainOf(EIdProtocolReplyError("r", 550)), 1);
}

TEST(SendMessageText, SendsTheTextAsItStandsWithTheDotRuleAndItsSize) {
  TScriptedPeer peer;
  peer.Send("220 ready\r\n").ExpectLine().Send("250-hi\r\n250 SIZE 1000\r\n");
  // These answer RSET, MAIL, two RCPT and DATA in that order. The 251 is there because a recipient
  // the server will forward to counts as accepted.
  for (const char* reply : {"250 reset\r\n", "250 sender\r\n", "250 a\r\n", "251 b\r\n",
                            "354 go\r\n"}) {
    peer.ExpectLine().Send(reply);
  }
  peer.ExpectUntil("\r\n.\r\n").Send("250 queued\r\n");
  peer.Start();
  TIdSMTP client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetHeloName("client.test");
  client.SetReadTimeout(5000);
  client.OpenConnection();
  // Lone LF and CR LF mixed, a dot line, no line end at the end.
  const std::string text = "Subject: s\n\n.\nline\r\nlast";
  client.SendMessageText("me@example.org", {"a@example.org", "b@example.org"}, text);
  ASSERT_TRUE(peer.WaitDone());
  const TLines lines = peer.Lines();
  // One entry for each scripted read: the greeting command, RSET, MAIL, two RCPT, DATA, and the
  // message up to its closing dot as a single entry. ASSERT is needed because the indexes below go
  // up to 6.
  ASSERT_EQ(lines.size(), 7u);
  // 24 bytes, three of the line ends made CR LF, and the closing line end.
  EXPECT_EQ(lines[2], "MAIL FROM:<me@example.org> SIZE=29\r\n");
  EXPECT_EQ(lines[3], "RCPT TO:<a@example.org>\r\n");
  EXPECT_EQ(lines[4], "RCPT TO:<b@example.org>\r\n");
  // The line of one dot goes out as two, or the server would take it for the end of the message.
  // That extra dot is not part of SIZE=29: 24 + 3 + 2 leaves it out, and the closing dot line as
  // well.
  EXPECT_EQ(lines[6], "Subject: s\r\n\r\n..\r\nline\r\nlast\r\n.\r\n");

  // An angle bracket in an address would reshape the command: nothing is sent.
  TScriptedPeer quiet;
  // The script stops after the reply to the greeting command, so a refusal has to come from the
  // client's own check, for a bad recipient and a bad sender alike.
  quiet.Send("220 ready\r\n").ExpectLine().Send("250 hi\r\n");
  quiet.Start();
  TIdSMTP refusing;
  refusing.SetHost("127.0.0.1");
  refusing.SetPort(quiet.Port());
  refusing.OpenConnection();
  EXPECT_THROW(refusing.SendMessageText("me@x", {"a@x> NOTIFY=NEVER"}, "x\n"), EIdSMTPBadAddress);
  EXPECT_THROW(refusing.SendMessageText("me@x>", {"a@x"}, "x\n"), EIdSMTPBadAddress);
  ASSERT_TRUE(quiet.WaitDone());
  EXPECT_EQ(quiet.Lines().size(), 1u);
}

}  // namespace
