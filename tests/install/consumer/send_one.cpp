// Sends one plain message: send_one HOST PORT FROM TO SUBJECT.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include <hongyan/coders/IdMessageCoder.h>
#include <hongyan/message/IdMessage.h>
#include <hongyan/platform/SystemLocale.h>
#include <hongyan/smtp/IdSMTP.h>

// Exit status is 0 once the mail is sent, 1 when a std::exception is caught, and 2 when the
// argument count is wrong.
int main(int argc, char* argv[]) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: send_one HOST PORT FROM TO SUBJECT\n");
    return 2;
  }
  // Locale and encoders are set up before the message is created and filled.
  InitSystemLocale();
  RegisterMessageEncoders();
  try {
    TIdMessage message;
    message.SetSubject(argv[5]);
    message.From().SetText(argv[3]);
    message.Recipients().SetAddressListText(argv[4]);
    message.Body().Add("Sent by a program built against the installed library.");
    TIdSMTP smtp;
    smtp.SetHost(argv[1]);
    smtp.SetPort(std::atoi(argv[2]));
    // Host and port must be set by now, and SendMail needs this connection open.
    smtp.OpenConnection();
    smtp.SendMail(message);
    smtp.CloseConnection();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "send_one: %s\n", error.what());
    return 1;
  }
  return 0;
}
