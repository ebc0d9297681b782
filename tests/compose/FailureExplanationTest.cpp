/*
 * Checks the Chinese sentence that FailureExplanation gives for a failed connection, login or
 * send. Each exception is wrapped in a std::exception_ptr and passed together with a
 * TFailurePlace, and the whole returned text is compared. The rows vary the exception type, the
 * message, the SMTP reply code, the refused command and the connecting flag. An empty expected
 * text stands for a failure that gets no added explanation.
 */
#include "compose/FailureExplanation.h"

#include <gtest/gtest.h>

#include "compose/ComposeLogic.h"
#include "net/IdIOHandler.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdIOHandlerTLS.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "platform/StringList.h"
#include "smtp/IdSMTP.h"

namespace {

// Taken by value with its own type, because std::make_exception_ptr stores a copy of the static
// type: an error handed over as a base class would lose the type that tells the rows apart.
template <typename TError>
std::exception_ptr Failure(TError error) {
  return std::make_exception_ptr(std::move(error));
}

// The library's own exceptions, with the texts it raises them with.
TEST(FailureExplanation, SaysWhatHappenedAndWhatToDo) {
  struct TCase {
    std::exception_ptr failure;
    // Becomes TFailurePlace::Connecting. A 554 with no command, met while connecting, reads as a
    // refused connection; a 554 to DATA reads as a refused message.
    bool connecting;
    std::string explanation;
  };
  const TCase cases[] = {
      {Failure(EIdConnectException("Socket Error # 10061\r\nConnection refused.")), true,
       "無法連線到 localhost:2525：伺服器拒絕連線；請確認伺服器與連接埠。"},
      {Failure(EIdSocketError("Socket Error # 11001\r\nHost not found.", kIdErrHostNotFound)),
       true, "找不到伺服器 localhost：請確認設定中的伺服器名稱與網路連線。"},
      {Failure(EIdConnectTimeout("Connect timed out.")), true,
       "無法連線到 localhost:2525：伺服器在 30 秒內沒有回應；請確認伺服器與連接埠，或稍後再試。"},
      {Failure(EIdConnClosedGracefully("Connection Closed Gracefully.")), true,
       "伺服器 localhost:2525 關閉了連線：這個連接埠上可能不是 SMTP 伺服器；請確認伺服器與連接埠。"},
      {Failure(EIdNotConnected("Not Connected")), false, "尚未連線：請先按「連線」。"},
      {Failure(EIdTLSError("TLS handshake failed: wrong version number")), true,
       "無法與 localhost:2525 建立加密連線（TLS）：請確認設定中的安全性與連接埠（STARTTLS "
       "通常用 587，TLS 用 465）。"},
      {Failure(EIdTLSError("certificate verify failed: unable to get local issuer certificate")),
       true, "伺服器的憑證無法驗證：請在設定中指定 CA 憑證檔。"},
      {Failure(EIdTLSError("certificate verify failed: host name mismatch")), true,
       "伺服器的憑證不屬於 localhost：請確認設定中的伺服器名稱與憑證上的一致。"},
      {Failure(EIdSMTPReplyError("5.7.8 Authentication credentials invalid\r\n", 535, "AUTH")),
       false, "登入失敗：使用者名稱或密碼錯誤。"},
      {Failure(EIdSMTPReplyError("4.7.0 Try again\r\n", 454, "AUTH")), false,
       "登入暫時失敗：伺服器暫時無法處理，請稍後再試。"},
      {Failure(EIdSMTPReplyError("5.1.1 No such user\r\n", 550, "RCPT")), false,
       "伺服器不接受收件人：請確認收件人地址。"},
      {Failure(EIdSMTPReplyError("5.7.1 Spam\r\n", 554, "DATA")), false,
       "伺服器拒收這封信：請參考伺服器的回覆。"},
      {Failure(EIdSMTPReplyError("go away\r\n", 554, "")), true,
       "伺服器 localhost:2525 不接受連線：請確認伺服器與連接埠。"},
      {Failure(EIdReadTimeout("Read Timeout")), true,
       "localhost:2525 在 30 秒內沒有 SMTP 的回應：這個連接埠上可能不是郵件伺服器；請確認伺服器與"
       "連接埠。"},
      {Failure(EFOpenError("Cannot open file \"/gone\". No such file or directory")), false,
       "無法讀取附件：請確認檔案還在，而且可以讀取。"},
      {Failure(EIdComposePasswordError("No password was given for the login.")), true,
       "沒有登入的密碼：請在「設定…」中輸入密碼，或確認密碼指令。"},
      // Mistakes in the window's own fields say enough in their own words.
      {Failure(EIdEmailParseError("@ Outside address")), false, ""},
      {Failure(EConvertError("'abc' is not a valid integer value")), false, ""},
  };
  for (const TCase& test : cases) {
    // Host and time limit keep their defaults here, which is where localhost and 30 秒 in the
    // expected texts come from.
    TFailurePlace place;
    place.Port = 2525;
    place.Connecting = test.connecting;
    EXPECT_EQ(FailureExplanation(test.failure, place), test.explanation);
  }
}

TEST(FailureExplanation, NamesTheServerAsTheSettingsDo) {
  // Host, port, connecting flag and time limit in seconds, in that order; the sentence must follow
  // them with mail.example.org:587 and 5 秒.
  TFailurePlace place{"mail.example.org", 587, true, 5};
  EXPECT_EQ(FailureExplanation(Failure(EIdConnectTimeout("Connect timed out.")), place),
            "無法連線到 mail.example.org:587：伺服器在 5 秒內沒有回應；請確認伺服器與連接埠，或稍後"
            "再試。");
}

}  // namespace
