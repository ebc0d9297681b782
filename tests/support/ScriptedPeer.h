#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP peer for tests: it listens on a free port of 127.0.0.1 (or ::1) and, once
// started, plays a script on its own thread against the first client that
// connects. Every byte it receives is recorded. When the script ends with
// the connection still open, the peer goes on reading (and recording) until
// the client closes, and answers a QUIT line there (or a QUIT that the
// script's last step read) with "221 bye". The destructor stops the thread wherever it is and
// joins it.
//
//   TScriptedPeer peer;
//   peer.Send("220 ready\r\n").ExpectLine().Send("250 OK\r\n").Start();
//   client.SetPort(peer.Port());
//   ...
//   EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"HELO x\r\n"}));
class TScriptedPeer {
 public:
  // family: AF_INET listens on 127.0.0.1, AF_INET6 on ::1.
  explicit TScriptedPeer(int family = AF_INET);
  ~TScriptedPeer();
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;

  int Port() const { return port_; }

  // Script steps, played in the order given.
  TScriptedPeer& Send(std::string bytes);
  // Sends one byte at a time, each in its own segment, pausing between.
  TScriptedPeer& Trickle(std::string bytes, int pauseMs = 1);
  // Reads up to and including the next LF; the bytes read go to Lines().
  TScriptedPeer& ExpectLine() { return ExpectUntil("\n"); }
  // Reads up to and including terminator; the bytes read go to Lines().
  TScriptedPeer& ExpectUntil(std::string terminator);
  TScriptedPeer& Sleep(int ms);
  // Closes the connection normally (FIN).
  TScriptedPeer& Close();
  // Aborts the connection (RST).
  TScriptedPeer& Reset();
  // Closes the current connection, if any, and waits for the next client.
  TScriptedPeer& Accept();
  // Hand-shakes as a TLS server with the certificate chain and key (PEM
  // files); the steps after it send and read through TLS, and Received and
  // Lines record the decrypted bytes. A failed hand-shake stops the script
  // with an Error starting "TLS handshake failed".
  TScriptedPeer& StartTLS(std::string certFile, std::string keyFile);

  // Starts playing: waits for a client, then runs the steps.
  void Start();

  // Waits until the script has run to its end; false when ms passed first.
  bool WaitDone(int ms = 5000);
  // Waits until the client has closed the connection (after the script).
  bool WaitClientClosed(int ms = 5000);

  // Every byte received, over all connections.
  std::string Received() const;
  // The bytes each Expect step read, terminators included.
  std::vector<std::string> Lines() const;
  // Why the script stopped early (the client closed while a step expected
  // bytes, a send failed); empty when it ran through.
  std::string Error() const;
  int Connections() const;

 private:
  enum class TStepKind { Send, Trickle, Expect, Sleep, Close, Reset, Accept, StartTLS };
  struct TStep {
    TStepKind kind;
    std::string bytes;
    int ms = 0;
    std::string more{};
  };

  TScriptedPeer& Add(TStep step);
  void Run();
  bool RunStep(const TStep& step);
  bool AcceptClient();
  bool WaitFor(int fd, short events, int ms);
  bool Pause(int ms);
  bool SendAll(const std::string& bytes);
  bool ReadInto(std::string& sink);
  bool Expect(const std::string& terminator);
  void CloseConnection(bool reset);
  void Drain(const std::string& lastLine);
  void Fail(const std::string& why);
  bool Handshake(const std::string& certFile, const std::string& keyFile);
  void EndTLS();

  int listenFd_ = -1;
  int port_ = 0;
  int stopPipe_[2] = {-1, -1};
  int connection_ = -1;
  std::vector<TStep> steps_;
  std::string pending_;  // received but not yet taken by an Expect step
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tlsContext_{nullptr, &SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> tls_{nullptr, &SSL_free};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::vector<std::string> lines_;
  std::string error_;
  int connections_ = 0;
  bool done_ = false;
  bool clientClosed_ = false;

  std::thread thread_;
};
