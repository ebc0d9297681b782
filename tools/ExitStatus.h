#pragma once

#include <exception>
#include <string>

#include "account/IdAccountFile.h"
#include "account/IdPassword.h"
#include "platform/IdException.h"

// Errors of the command-line sender that come before any network work. The
// exit status says which.
HONGYAN_DECLARE_EXCEPTION(EIdSendUsageError, EIdException);        // bad command line
HONGYAN_DECLARE_EXCEPTION(EIdSendMessageError, EIdException);      // the message itself
HONGYAN_DECLARE_EXCEPTION(EIdSendInputError, EIdException);        // input unreadable
using EIdSendConfigError = EIdAccountError;      // account file
using EIdSendPasswordError = EIdPasswordError;   // password command failed

// The exit statuses of sysexits.h, as the callers of a sendmail program
// read them: 75 asks the caller to try again later.
enum TExitStatus : int {
  esOk = 0,
  esUsage = 64,
  esDataError = 65,
  esNoUser = 67,
  esNoHost = 68,
  esUnavailable = 69,
  esSoftware = 70,
  esIOError = 74,
  esTempFail = 75,
  esNoPermission = 77,
  esConfig = 78,
};

// The sysexits status for the failure being handled. A server's refusal
// means something else at RCPT than at AUTH: the command it answered
// decides.
TExitStatus ExitStatusOf(const std::exception_ptr& failure);

// hongyan-send under its own name, for the failure being handled: 2 bad
// usage, 78 a broken account file, 1 any other failure.
int PlainExitStatusOf(const std::exception_ptr& failure);
