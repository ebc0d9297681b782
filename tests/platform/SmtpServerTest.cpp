// The test SMTP server itself: a plain socket dialogue reaches it and the
// message it keeps is the one sent.
#include "tests/support/SmtpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sends the whole dialogue at once without waiting for replies, then reads until the peer closes
// or an error ends the loop. The dialogue must therefore end with a command that makes the server
// hang up, as QUIT does, or the read would wait on.
std::string Exchange(int port, const std::string& dialogue) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::send(fd, dialogue.data(), dialogue.size(), 0), static_cast<ssize_t>(dialogue.size()));
  std::string replies;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) replies.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return replies;
}

}  // namespace

TEST(TestSmtpServer, KeepsMessagesAndCommands) {
  TTestSmtpServer server;
  const std::string replies = Exchange(server.Port(),
                                       "HELO me\r\nMAIL FROM:<a@example.com>\r\n"
                                       "RCPT TO:<b@example.com>\r\nDATA\r\n"
                                       "Subject: hi\r\n\r\n..dot\r\n.\r\nQUIT\r\n");
  // 221 answers QUIT, so finding it shows that the server got through the dialogue to its last
  // command.
  EXPECT_NE(replies.find("221"), std::string::npos) << replies;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].MailFrom, "a@example.com");
  EXPECT_EQ(messages[0].RcptTos, std::vector<std::string>{"b@example.com"});
  // The client doubled the dot that starts the line, so one dot is taken off again; the line of a
  // single dot ends the message and is not stored.
  EXPECT_EQ(messages[0].Data, "Subject: hi\r\n\r\n.dot\r\n");
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"HELO me", "MAIL FROM:<a@example.com>",
                                                         "RCPT TO:<b@example.com>", "DATA", "QUIT"}));
}
