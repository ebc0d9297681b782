#include "net/IdIOHandlerTLS.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "net/IdStack.h"
#include "net/IdTCPConnection.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the socket BIO needs: the descriptor and the errno of its last
// failed call, for the error text.
struct TBioSocket {
  int fd = -1;
  int lastErrno = 0;
};

// The session's bytes go through send and recv with MSG_NOSIGNAL and
// MSG_DONTWAIT: a peer that has gone away gives an error, never a SIGPIPE,
// and no call blocks, so every wait is one of the handler's sliced waits.
int BioWrite(BIO* bio, const char* data, int length) {
  auto* socket = static_cast<TBioSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t sent =
        ::send(socket->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_write(bio);
    } else {
      socket->lastErrno = errno;
    }
    return -1;
  }
}

int BioRead(BIO* bio, char* data, int length) {
  auto* socket = static_cast<TBioSocket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t received = ::recv(socket->fd, data, static_cast<size_t>(length), MSG_DONTWAIT);
    if (received >= 0) return static_cast<int>(received);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      BIO_set_retry_read(bio);
    } else {
      socket->lastErrno = errno;
    }
    return -1;
  }
}

long BioControl(BIO* /*bio*/, int command, long /*number*/, void* /*pointer*/) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// One method table for the process; it lives as long as the process.
BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                       "hongyan socket");
    BIO_meth_set_write(created, BioWrite);
    BIO_meth_set_read(created, BioRead);
    BIO_meth_set_ctrl(created, BioControl);
    BIO_meth_set_create(created, BioCreate);
    return created;
  }();
  return method;
}

// The first error OpenSSL queued, as its reason text ("wrong version
// number"); empty when none was queued.
std::string QueuedErrorReason() {
  const unsigned long error = ERR_peek_error();
  if (error == 0) return "";
  const char* reason = ERR_reason_error_string(error);
  return reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(error));
}

bool QueuedErrorIsEndOfFile() {
  const unsigned long error = ERR_peek_error();
  return error != 0 && ERR_GET_LIB(error) == ERR_LIB_SSL &&
         ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// Text from a certificate is outside input: control bytes are shown as '?'
// so it cannot break a line of a log or a message.
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

std::string AsnText(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return "";
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return Printable(std::move(text));
}

// "O=Example, CN=mail.example.org", in the certificate's order.
std::string NameText(const X509_NAME* name) {
  std::string text;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : "?";
    if (!text.empty()) text += ", ";
    text += std::string(shortName) + "=" + AsnText(X509_NAME_ENTRY_get_data(entry));
  }
  return text;
}

// The names and addresses a certificate is for: its subject alternative
// names, or its common name when it has none.
std::string CertificateIdentities(X509* certificate) {
  std::string names;
  auto append = [&names](const std::string& name) {
    if (!names.empty()) names += ", ";
    names += name;
  };
  auto* alternatives = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  if (alternatives != nullptr) {
    for (int i = 0; i < sk_GENERAL_NAME_num(alternatives); ++i) {
      const GENERAL_NAME* entry = sk_GENERAL_NAME_value(alternatives, i);
      if (entry->type == GEN_DNS) {
        append(AsnText(entry->d.dNSName));
      } else if (entry->type == GEN_IPADD) {
        const ASN1_OCTET_STRING* ip = entry->d.iPAddress;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = ASN1_STRING_length(ip) == 16 ? AF_INET6 : AF_INET;
        if (ASN1_STRING_length(ip) == 4 || ASN1_STRING_length(ip) == 16) {
          ::inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text);
          append(text);
        }
      }
    }
    GENERAL_NAMES_free(alternatives);
  }
  if (names.empty()) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) append(AsnText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index))));
  }
  return names;
}

int MillisecondsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

int ClampLength(int64_t length) {
  return static_cast<int>(std::min<int64_t>(length, INT_MAX));
}

}  // namespace

struct TIdIOHandlerTLS::TSession {
  // Declared first so it outlives the session's BIO.
  TBioSocket socket;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{nullptr, &SSL_CTX_free};
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, &SSL_free};
  bool established = false;
  // The identities of a certificate refused for its name, for the text.
  std::string mismatchedIdentities;
  // A receive result (0: the peer's close, -1: an error) that a wait met
  // and the next receive hands on.
  bool receiveResultWaiting = false;
  int64_t waitingReceiveResult = 0;
  // The limit of a send's wait for room; negative: none.
  int sendWait = -1;
  bool sendBroken = false;
  int lastError = 0;
};

namespace {

int SessionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Keeps OpenSSL's verdict; a certificate refused for its name leaves its
// identities for the error text.
int RecordVerifyResult(int preverified, X509_STORE_CTX* store) {
  if (preverified) return preverified;
  const int error = X509_STORE_CTX_get_error(store);
  if (error != X509_V_ERR_HOSTNAME_MISMATCH && error != X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return preverified;
  }
  auto* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  X509* certificate = X509_STORE_CTX_get0_cert(store);
  if (ssl == nullptr || certificate == nullptr) return preverified;
  auto* identities = static_cast<std::string*>(SSL_get_ex_data(ssl, SessionIndex()));
  if (identities != nullptr) *identities = CertificateIdentities(certificate);
  return preverified;
}

}  // namespace

TIdIOHandlerTLS::TIdIOHandlerTLS() = default;

TIdIOHandlerTLS::~TIdIOHandlerTLS() {
  // The socket closes with the base; the session goes first, without a
  // goodbye, as the plain transport's destructor sends nothing either.
  session_.reset();
}

bool TIdIOHandlerTLS::TLSActive() const {
  return session_ && session_->established;
}

std::string TIdIOHandlerTLS::TLSDescription() const {
  if (!TLSActive()) return "";
  SSL* ssl = session_->ssl.get();
  std::string text = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
  if (X509* certificate = SSL_get0_peer_certificate(ssl)) {
    text += ", certificate " + NameText(X509_get_subject_name(certificate));
  }
  return text;
}

void TIdIOHandlerTLS::StartTLS(const std::string& host, int milliseconds) {
  if (!TransportConnected()) throw EIdClosedSocket("Disconnected.");
  if (session_) FailSession("TLS handshake failed: TLS is already active");
  session_ = std::make_unique<TSession>();
  TSession& session = *session_;

  session.context.reset(SSL_CTX_new(TLS_client_method()));
  if (!session.context) FailSession("TLS handshake failed: " + QueuedErrorReason());
  SSL_CTX* context = session.context.get();
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A TCP close without the TLS goodbye reads as the peer's close, as it
  // does on a plain connection; the protocol above knows where its replies
  // end.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, RecordVerifyResult);
  const int loaded = caFile_.empty()
                         ? SSL_CTX_set_default_verify_paths(context)
                         : SSL_CTX_load_verify_locations(context, caFile_.c_str(), nullptr);
  if (loaded != 1) {
    FailSession("TLS handshake failed: cannot load the trusted certificates" +
                (caFile_.empty() ? std::string() : " from " + Printable(caFile_)));
  }

  session.ssl.reset(SSL_new(context));
  if (!session.ssl) FailSession("TLS handshake failed: " + QueuedErrorReason());
  SSL* ssl = session.ssl.get();
  SSL_set_ex_data(ssl, SessionIndex(), &session.mismatchedIdentities);
  const std::string name = TIdStack::WithoutBrackets(host);
  if (TIdStack::IsIPText(name)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    if (name.empty() || SSL_set1_host(ssl, name.c_str()) != 1 ||
        SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
      FailSession("TLS handshake failed: no usable host name to check the certificate against");
    }
  }
  session.socket.fd = Binding()->Handle();
  BIO* bio = BIO_new(SocketBioMethod());
  if (bio == nullptr) FailSession("TLS handshake failed: " + QueuedErrorReason());
  BIO_set_data(bio, &session.socket);
  SSL_set_bio(ssl, bio, bio);

  Handshake(milliseconds);
  session.established = true;
}

void TIdIOHandlerTLS::Handshake(int milliseconds) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(0, milliseconds));
  SSL* ssl = session_->ssl.get();
  for (;;) {
    ERR_clear_error();
    const int result = SSL_connect(ssl);
    if (result == 1) return;
    const int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) FailHandshake(result);
    const int wait = milliseconds < 0 ? -2 : MillisecondsLeft(end);
    if (!WaitForSocket(error == SSL_ERROR_WANT_READ, wait)) {
      EndSession(false);
      TIdIOHandlerSocket::CloseTransport();
      throw EIdReadTimeout("Read Timeout");
    }
  }
}

// The plain socket's sliced wait (anti-freeze pumping, cancellation by a
// close from a message handler).
bool TIdIOHandlerTLS::WaitForSocket(bool forReading, int milliseconds) {
  return forReading ? TIdIOHandlerSocket::WaitReadable(milliseconds)
                    : TIdIOHandlerSocket::WaitWritable(milliseconds);
}

void TIdIOHandlerTLS::FailHandshake(int result) {
  SSL* ssl = session_->ssl.get();
  const long verdict = SSL_get_verify_result(ssl);
  std::string why;
  if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    why = std::string("certificate verify failed: ") +
          (verdict == X509_V_ERR_HOSTNAME_MISMATCH ? "host name mismatch" : "IP address mismatch");
    if (!session_->mismatchedIdentities.empty()) {
      why += " (certificate is for " + session_->mismatchedIdentities + ")";
    }
  } else if (verdict != X509_V_OK) {
    why = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verdict);
  } else if (SSL_get_error(ssl, result) == SSL_ERROR_SYSCALL && session_->socket.lastErrno != 0) {
    const int number = TIdStack::TranslateSystemError(session_->socket.lastErrno);
    const std::string text = TIdStack::SocketErrorText(number);
    why = "TLS handshake failed: " + text.substr(text.find('\n') + 1);
  } else if (QueuedErrorIsEndOfFile() || QueuedErrorReason().empty()) {
    why = "TLS handshake failed: the server closed the connection";
  } else {
    why = "TLS handshake failed: " + QueuedErrorReason();
  }
  FailSession(why);
}

// Ends the session without a goodbye and closes the socket: after a failure
// nothing more goes to the peer.
void TIdIOHandlerTLS::FailSession(const std::string& why) {
  EndSession(false);
  TIdIOHandlerSocket::CloseTransport();
  ERR_clear_error();
  throw EIdTLSError(why);
}

void TIdIOHandlerTLS::EndSession(bool sendCloseNotify) {
  if (!session_) return;
  if (sendCloseNotify && session_->established && !session_->sendBroken && session_->ssl) {
    // One try, never waiting: the goodbye goes out when the socket has room.
    ERR_clear_error();
    SSL_shutdown(session_->ssl.get());
  }
  session_.reset();
  ERR_clear_error();
}

void TIdIOHandlerTLS::CloseTransport() {
  EndSession(TransportConnected());
  TIdIOHandlerSocket::CloseTransport();
}

void TIdIOHandlerTLS::ConnectTransport(const std::string& host, int port, int timeOut,
                                       int clientPortMin, int clientPortMax, int boundPort,
                                       const std::string& boundIP) {
  EndSession(false);
  TIdIOHandlerSocket::ConnectTransport(host, port, timeOut, clientPortMin, clientPortMax,
                                       boundPort, boundIP);
}

void TIdIOHandlerTLS::OpenTransport() {
  EndSession(false);
  TIdIOHandlerSocket::OpenTransport();
}

bool TIdIOHandlerTLS::WaitReadable(int milliseconds) {
  if (!session_) return TIdIOHandlerSocket::WaitReadable(milliseconds);
  if (!TransportConnected()) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(0, milliseconds));
  SSL* ssl = session_->ssl.get();
  for (;;) {
    if (session_->receiveResultWaiting || SSL_pending(ssl) > 0) return true;
    ERR_clear_error();
    char ignored = 0;
    const int result = SSL_peek(ssl, &ignored, 1);
    if (result > 0) return true;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (!WaitForSocket(error == SSL_ERROR_WANT_READ, milliseconds < 0 ? -2 : MillisecondsLeft(end))) {
        return false;
      }
      continue;
    }
    session_->waitingReceiveResult = ReadFailure(error);
    session_->receiveResultWaiting = true;
    return true;
  }
}

int64_t TIdIOHandlerTLS::ReceiveBytesRaw(void* buffer, int64_t length) {
  if (!session_) return TIdIOHandlerSocket::ReceiveBytesRaw(buffer, length);
  if (!TransportConnected()) throw EIdClosedSocket("Disconnected.");
  if (session_->receiveResultWaiting) return session_->waitingReceiveResult;
  SSL* ssl = session_->ssl.get();
  for (;;) {
    ERR_clear_error();
    const int result = SSL_read(ssl, buffer, ClampLength(length));
    if (result > 0) return result;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      // Like a blocking receive: called without a wait, it waits for data.
      WaitForSocket(error == SSL_ERROR_WANT_READ, -2);
      continue;
    }
    session_->waitingReceiveResult = ReadFailure(error);
    session_->receiveResultWaiting = true;
    return session_->waitingReceiveResult;
  }
}

// 0 for the peer's close, -1 with LastErrorNumber for a socket error; a
// broken TLS layer closes the transport and raises.
int64_t TIdIOHandlerTLS::ReadFailure(int sslError) {
  if (sslError == SSL_ERROR_ZERO_RETURN) return 0;
  if (sslError == SSL_ERROR_SYSCALL) {
    if (session_->socket.lastErrno == 0) return 0;
    session_->lastError = TIdStack::TranslateSystemError(session_->socket.lastErrno);
    return -1;
  }
  if (QueuedErrorIsEndOfFile()) return 0;
  FailSession("TLS error: " + QueuedErrorReason());
}

bool TIdIOHandlerTLS::WaitWritable(int milliseconds) {
  if (session_) session_->sendWait = milliseconds;
  return TIdIOHandlerSocket::WaitWritable(milliseconds);
}

int64_t TIdIOHandlerTLS::SendBytesRaw(const void* buffer, int64_t length) {
  if (!session_) return TIdIOHandlerSocket::SendBytesRaw(buffer, length);
  if (!TransportConnected()) throw EIdClosedSocket("Disconnected.");
  TSession& session = *session_;
  const int wait = session.sendWait;
  session.sendWait = -1;
  if (session.sendBroken) {
    session.lastError = kIdErrShutdown;
    return -1;
  }
  SSL* ssl = session.ssl.get();
  for (;;) {
    ERR_clear_error();
    const int result = SSL_write(ssl, buffer, ClampLength(length));
    if (result > 0) return result;
    const int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (WaitForSocket(error == SSL_ERROR_WANT_READ, wait < 0 ? -2 : wait)) continue;
      // Part of a record may be on the wire: nothing sent after it could be
      // read in step.
      session.sendBroken = true;
      session.lastError = kIdErrTimedOut;
      return -1;
    }
    if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
      session.sendBroken = true;
      session.lastError = session.socket.lastErrno != 0
                              ? TIdStack::TranslateSystemError(session.socket.lastErrno)
                              : kIdErrShutdown;
      return -1;
    }
    FailSession("TLS error: " + QueuedErrorReason());
  }
}

int TIdIOHandlerTLS::LastErrorNumber() const {
  return session_ ? session_->lastError : TIdIOHandlerSocket::LastErrorNumber();
}
