/*
 * Turns the exception from a failed connect or send into one Traditional Chinese sentence or two
 * that say what happened and what to check. FailureExplanation rethrows the stored exception and
 * picks the text by its type. SMTP refusals, TLS failures and socket failures go on to a helper,
 * which decides by reply code, message text or error number. The server's name, the timeout and
 * the stage come from the TFailurePlace of the caller; nothing is kept between calls.
 */
#include "compose/FailureExplanation.h"

#include <cstdlib>

#include "compose/ComposeLogic.h"
#include "net/IdIOHandler.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdIOHandlerTLS.h"
#include "net/IdSocks.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "net/IdTCPConnection.h"
#include "platform/SysUtils.h"
#include "smtp/IdSMTP.h"

namespace {

// An empty host is shown as "localhost", so the defaults of TFailurePlace give "localhost:25".
std::string ServerName(const TFailurePlace& place) {
  return (place.Host.empty() ? std::string("localhost") : place.Host) + ":" +
         IntToStr(place.Port);
}

// The number of a socket error: EIdSocketError carries it; a failure on the
// connect thread has only its text, "Socket Error # 10061" and the reason.
int SocketErrorNumber(const std::exception& error) {
  // The typed number is preferred, since the text has to be parsed by its wording.
  if (const auto* socket = dynamic_cast<const EIdSocketError*>(&error)) {
    return socket->ErrorNumber();
  }
  // In "Socket Error # 10061" the number starts two characters after the mark, and atoi stops at
  // the first character that is no digit, giving 10061. Without a mark the result is 0, which
  // SocketFailure answers with its general network text.
  const std::string text = error.what();
  const size_t mark = text.find("# ");
  if (mark == std::string::npos) return 0;
  return std::atoi(text.c_str() + mark + 2);
}

// Most cases open with the shared "cannot connect" words. A name that was not found is reported
// without the port, which plays no part in the lookup, and a broken connection is reported as
// interrupted, because it had existed.
std::string SocketFailure(int number, const TFailurePlace& place) {
  const std::string cannot = "無法連線到 " + ServerName(place) + "：";
  switch (number) {
    case 10061:
      return cannot + "伺服器拒絕連線；請確認伺服器與連接埠。";
    case kIdErrTimedOut:
      return cannot + "伺服器沒有回應；請確認伺服器與連接埠，或稍後再試。";
    case kIdErrHostNotFound:
    case kIdErrTryAgain:
    case kIdErrNoRecovery:
      return "找不到伺服器 " + (place.Host.empty() ? std::string("localhost") : place.Host) +
             "：請確認設定中的伺服器名稱與網路連線。";
    case 10050:
    case 10051:
    case 10065:
      return cannot + "網路無法到達；請確認網路連線。";
    case kIdErrConnectionReset:
    case kIdErrConnectionAborted:
    case kIdErrShutdown:
      return "與伺服器 " + ServerName(place) + " 的連線中斷了：請再試一次。";
    default:
      return cannot + "網路錯誤；請確認伺服器、連接埠與網路連線。";
  }
}

// The exception brings no code here, so the cause is read from the TLS library's English wording.
// These searches depend on that wording: a changed message falls through to the more general texts
// below.
std::string TLSFailure(const std::string& text, const TFailurePlace& place) {
  if (text.find("certificate verify failed") != std::string::npos) {
    if (text.find("mismatch") != std::string::npos) {
      return "伺服器的憑證不屬於 " +
             (place.Host.empty() ? std::string("localhost") : place.Host) +
             "：請確認設定中的伺服器名稱與憑證上的一致。";
    }
    if (text.find("expired") != std::string::npos) {
      return "伺服器的憑證已過期：請聯絡伺服器的管理者。";
    }
    return "伺服器的憑證無法驗證：請在設定中指定 CA 憑證檔。";
  }
  return "無法與 " + ServerName(place) +
         " 建立加密連線（TLS）：請確認設定中的安全性與連接埠（STARTTLS 通常用 587，TLS 用 465）。";
}

// Codes 400 to 499 are SMTP's temporary refusals and lead to "try again later"; other codes ask
// the user to correct something. AUTH refused with 454 is thus a login that failed for now, with
// 535 a wrong user name or password.
std::string ReplyFailure(const EIdSMTPReplyError& refusal, const TFailurePlace& place) {
  const std::string& command = refusal.Command();
  const bool later = refusal.ReplyCode() >= 400 && refusal.ReplyCode() < 500;
  const std::string retry = later ? "伺服器暫時無法處理，請稍後再試。" : "";
  // A reply to no command is the server's greeting. A code outside 200 to 599 means that the peer
  // does not speak SMTP; 421 asks for a later try, 554 for a check of server and port.
  if (command.empty()) {
    if (refusal.ReplyCode() < 200 || refusal.ReplyCode() > 599) {
      return ServerName(place) + " 上的伺服器不是 SMTP 郵件伺服器：請確認伺服器與連接埠。";
    }
    return "伺服器 " + ServerName(place) + " 不接受連線：" +
           (later ? retry : "請確認伺服器與連接埠。");
  }
  if (command == "AUTH") {
    return later ? "登入暫時失敗：" + retry : "登入失敗：使用者名稱或密碼錯誤。";
  }
  if (command == "MAIL") return "伺服器不接受寄件人：" + (later ? retry : "請確認寄件人地址。");
  if (command == "RCPT") return "伺服器不接受收件人：" + (later ? retry : "請確認收件人地址。");
  if (command == "DATA") return "伺服器拒收這封信：" + (later ? retry : "請參考伺服器的回覆。");
  if (command == "STARTTLS") return "伺服器拒絕加密連線（STARTTLS）：請確認設定中的安全性。";
  if (command == "EHLO" || command == "HELO") {
    return "伺服器 " + ServerName(place) + " 不接受問候：請確認伺服器與連接埠。";
  }
  return "伺服器拒絕了要求：" + (later ? retry : "請參考伺服器的回覆。");
}

}  // namespace

// The failure must hold an exception, as rethrowing a null pointer is undefined. The first handler
// that matches wins, so a handler for a base class has to stay below those of its derived classes;
// std::exception therefore comes near the end.
std::string FailureExplanation(std::exception_ptr failure, const TFailurePlace& place) {
  try {
    std::rethrow_exception(failure);
  } catch (const EIdSMTPReplyError& refusal) {
    return ReplyFailure(refusal, place);
  } catch (const EIdSMTPSecurityError& error) {
    if (error.Command() == "STARTTLS") {
      return "無法保護與伺服器的連線（STARTTLS）：請在設定中選擇其他安全性，或確認伺服器的設定。";
    }
    return "無法保護與伺服器的連線：請確認設定中的安全性。";
  } catch (const EIdSMTPLoginError&) {
    return "伺服器不提供可用的登入方式：請確認設定中的登入方式與安全性。";
  } catch (const EIdSMTPMessageTooLarge&) {
    return "這封信超過伺服器接受的大小：請減少或縮小附件。";
  } catch (const EIdSMTPBadAddress&) {
    return "地址中有不能用的字元：請確認收件人與寄件人地址。";
  } catch (const EIdComposeSettingsError&) {
    return "伺服器設定無法使用：請在「設定…」中修正。";
  } catch (const EIdComposePasswordError&) {
    return "沒有登入的密碼：請在「設定…」中輸入密碼，或確認密碼指令。";
  } catch (const EIdAlreadyConnected&) {
    return "已經連線了：可以直接傳送。";
  } catch (const EIdConnectTimeout&) {
    return "無法連線到 " + ServerName(place) + "：伺服器在 " + IntToStr(place.TimeoutSeconds) +
           " 秒內沒有回應；請確認伺服器與連接埠，或稍後再試。";
  } catch (const EIdReadTimeout&) {
    // The same silence means two things: while connecting, the port may belong to some other
    // service; during a send, the server has merely stopped answering.
    if (place.Connecting) {
      return ServerName(place) + " 在 " + IntToStr(place.TimeoutSeconds) +
             " 秒內沒有 SMTP 的回應：這個連接埠上可能不是郵件伺服器；請確認伺服器與連接埠。";
    }
    return "伺服器沒有回應：請稍後再試。";
  } catch (const EIdTLSError& error) {
    return TLSFailure(error.what(), place);
  } catch (const EIdConnClosedGracefully&) {
    if (place.Connecting) {
      return "伺服器 " + ServerName(place) +
             " 關閉了連線：這個連接埠上可能不是 SMTP 伺服器；請確認伺服器與連接埠。";
    }
    return "伺服器關閉了連線：請再試一次。";
  } catch (const EIdNotConnected&) {
    return "尚未連線：請先按「連線」。";
  } catch (const EIdSocksError&) {
    return "無法經由代理伺服器連線：請確認代理伺服器的設定。";
  } catch (const EFOpenError&) {
    return "無法讀取附件：請確認檔案還在，而且可以讀取。";
  } catch (const EReadError&) {
    return "無法讀取附件：請確認檔案還在，而且可以讀取。";
  } catch (const EIdConnectException& error) {
    return SocketFailure(SocketErrorNumber(error), place);
  } catch (const EIdSocketError& error) {
    return SocketFailure(error.ErrorNumber(), place);
  } catch (const EIdEmailParseError&) {
    // Empty tells the caller that the exception's own text is enough.
    return {};
  } catch (const EConvertError&) {
    return {};
  } catch (const std::exception&) {
    return place.Connecting ? "無法連線到 " + ServerName(place) + "。" : "傳送時發生錯誤。";
  } catch (...) {
    return place.Connecting ? "無法連線到 " + ServerName(place) + "。" : "傳送時發生錯誤。";
  }
}
