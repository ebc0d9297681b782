/*
 * Turns a captured failure into a process exit status, in one of two numberings. Both public
 * functions rethrow the exception and let the first matching handler choose, so a handler for a
 * derived type must stay above one for its base. Server replies and socket errors are narrowed
 * further by the codes they carry.
 */
#include "tools/ExitStatus.h"

#include "net/IdIOHandler.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdIOHandlerTLS.h"
#include "net/IdRFCReply.h"
#include "net/IdStack.h"
#include "net/IdTCPConnection.h"
#include "smtp/IdSMTP.h"

namespace {

// command: the verb the reply answered; empty when it is not known.
TExitStatus StatusOfReply(int code, const std::string& command) {
  // A server that will not protect the connection will not do so later.
  if (command == "STARTTLS") return esUnavailable;
  // Tested before the verb, so 450 to RCPT gives 75 (try again), while 550 to RCPT gives 67.
  if (code >= 400 && code < 500) return esTempFail;
  if (code >= 500 && code < 600) {
    if (command == "RCPT") return esNoUser;
    if (command == "AUTH") return esNoPermission;
  }
  // Takes 5xx replies to other verbs, and codes outside 400 to 599.
  return esUnavailable;
}

TExitStatus StatusOfSocketError(int errorNumber) {
  if (errorNumber == kIdErrHostNotFound || errorNumber == kIdErrNoRecovery) return esNoHost;
  return esTempFail;
}

}  // namespace

TExitStatus ExitStatusOf(const std::exception_ptr& failure) {
  try {
    // The pointer must not be null: rethrowing a null one is undefined.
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
    return StatusOfReply(error.ReplyCode(), error.Command());
  } catch (const EIdProtocolReplyError& error) {
    // With no verb known, a 5xx reply always ends as 69 and a 4xx one as 75.
    return StatusOfReply(error.ReplyCode(), "");
  } catch (const EIdSMTPBadAddress&) {
    return esDataError;
  } catch (const EIdCommandInjection&) {
    return esDataError;
  } catch (const EIdSMTPError&) {
    // Security policy, login method not offered, message over the limit.
    return esUnavailable;
  } catch (const EIdTLSError&) {
    return esUnavailable;
  } catch (const EIdSocketError& error) {
    return StatusOfSocketError(error.ErrorNumber());
  } catch (const EIdConnectTimeout&) {
    return esTempFail;
  } catch (const EIdConnectException&) {
    return esTempFail;
  } catch (const EIdReadTimeout&) {
    return esTempFail;
  } catch (const EIdConnClosedGracefully&) {
    return esTempFail;
  } catch (const EIdClosedSocket&) {
    return esTempFail;
  } catch (const EIdTCPConnectionError&) {
    return esTempFail;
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
