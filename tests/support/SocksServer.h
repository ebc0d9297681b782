#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TestSupport.h"

// A real SOCKS proxy on 127.0.0.1, started as a private instance for the
// life of the object and stopped with it. Microsocks speaks SOCKS 5 only,
// with or without a user name and password; Dante speaks SOCKS 4 and 5
// without login (its SOCKS 4 takes no names, so no 4a). Both connect out
// from 127.0.0.1.
class TTestSocksServer {
 public:
  enum class TKind { Microsocks, Dante };
  struct Options {
    TKind Kind = TKind::Microsocks;
    // Microsocks only: both set, the proxy wants this login.
    std::string Username{};
    std::string Password{};
  };

  explicit TTestSocksServer(const Options& options);
  ~TTestSocksServer();
  TTestSocksServer(const TTestSocksServer&) = delete;
  TTestSocksServer& operator=(const TTestSocksServer&) = delete;

  int Port() const { return port_; }
  // What the proxy wrote to its log or standard error, for failure reports.
  std::string Log() const;

 private:
  bool StartOnFreePort(const Options& options);
  void Stop();

  TTempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};
