#pragma once

#include <exception>
#include <string>

// Root of every error the library and its front ends raise: it carries the
// text shown to the user. Platform errors (lists, streams, files, number
// conversion) derive from it directly; the mail and network errors from
// EIdException.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // Whether the same work, tried again later, can succeed (a time-out, a
  // lost connection, a server's "try later"), as a sync's retry and a
  // sendmail caller's status 75 read it. False for what stays wrong until
  // something changes: a refusal, a bad address, a broken account file.
  virtual bool Transient() const noexcept { return false; }

 private:
  std::string message_;
};

// Declares an exception class with a message-taking constructor.
#define HONGYAN_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {                  \
   public:                                    \
    using Base::Base;                         \
  }

// Declares an exception class whose errors are transient: trying again
// later can help.
#define HONGYAN_DECLARE_TRANSIENT_EXCEPTION(Name, Base)                  \
  class Name : public Base {                                            \
   public:                                                              \
    using Base::Base;                                                   \
    bool Transient() const noexcept override { return true; }           \
  }

// Platform errors.
HONGYAN_DECLARE_EXCEPTION(EStringListError, Exception);  // "List index out of bounds (%d)"
HONGYAN_DECLARE_EXCEPTION(EStreamError, Exception);
HONGYAN_DECLARE_EXCEPTION(EReadError, EStreamError);     // "Stream read error"
HONGYAN_DECLARE_EXCEPTION(EWriteError, EStreamError);    // "Stream write error"
HONGYAN_DECLARE_EXCEPTION(EFOpenError, EStreamError);    // "Cannot open file \"path\". reason"
HONGYAN_DECLARE_EXCEPTION(EFCreateError, EStreamError);  // "Cannot create file \"path\". reason"
HONGYAN_DECLARE_EXCEPTION(EConvertError, Exception);     // "'%s' is not a valid integer value"

// The root of the network and mail library's own exceptions.
HONGYAN_DECLARE_EXCEPTION(EIdException, Exception);
