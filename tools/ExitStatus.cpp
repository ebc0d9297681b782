#include "tools/ExitStatus.h"

#include "net/IdIOHandlerTLS.h"
#include "net/IdRFCReply.h"
#include "net/IdStack.h"
#include "smtp/IdSMTP.h"

namespace {

// A permanent refusal; command: the verb the reply answered, empty when it
// is not known.
TExitStatus StatusOfRefusal(int code, const std::string& command) {
  if (code >= 500 && code < 600) {
    if (command == "RCPT") return esNoUser;
    if (command == "AUTH") return esNoPermission;
  }
  return esUnavailable;
}

}  // namespace

TExitStatus ExitStatusOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& error) {
    // A time-out, a lost connection, a 4xx reply: the caller tries again.
    if (error.Transient()) return esTempFail;
  } catch (...) {
    return esSoftware;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const EIdSendUsageError&) {
    return esUsage;
  } catch (const EIdSendConfigError&) {
    return esConfig;
  } catch (const EIdSendMessageError&) {
    return esDataError;
  } catch (const EIdSendInputError&) {
    return esIOError;
  } catch (const EIdSendPasswordError&) {
    return esConfig;
  } catch (const EIdSMTPReplyError& error) {
    return StatusOfRefusal(error.ReplyCode(), error.Command());
  } catch (const EIdProtocolReplyError& error) {
    return StatusOfRefusal(error.ReplyCode(), "");
  } catch (const EIdSMTPBadAddress&) {
    return esDataError;
  } catch (const EIdCommandInjection&) {
    return esDataError;
  } catch (const EIdSMTPError&) {
    // Security policy, login method not offered, message over the limit.
    return esUnavailable;
  } catch (const EIdTLSError&) {
    return esUnavailable;
  } catch (const EIdSocketError&) {
    // Not transient: the name does not exist.
    return esNoHost;
  } catch (const EStreamError&) {
    return esIOError;
  } catch (...) {
    return esSoftware;
  }
}

int PlainExitStatusOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EIdSendUsageError&) {
    return 2;
  } catch (const EIdSendConfigError&) {
    return esConfig;
  } catch (...) {
    // A failed password command lands here as 1, though ExitStatusOf gives it 78.
    return 1;
  }
}
