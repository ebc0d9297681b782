/*
 * Builds the Base64 texts with which a client answers a login exchange, and decodes a server's
 * challenge. Each response function lays out the raw message first, separators included, and
 * encodes it once as its last step. CRAM-MD5 alone needs input from the server: it decodes the
 * challenge, runs an HMAC-MD5 keyed with the password over it and appends the digest in hex. No
 * state is kept between calls.
 */
#include "sasl/IdSASL.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

// One Base64 line without line breaks, as every SASL exchange carries it.
std::string Base64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator.
  std::string text((bytes.size() + 2) / 3 * 4, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return text;
}

std::string Hex(const unsigned char* bytes, unsigned int count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// A name in a GS2 header: "," and "=" would end or escape the field, so
// they are written =2C and =3D.
std::string GS2Name(std::string_view name) {
  std::string text;
  for (const char c : name) {
    if (c == ',') {
      text += "=2C";
    } else if (c == '=') {
      text += "=3D";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

std::string SASLPlainResponse(std::string_view user, std::string_view password) {
  // The NUL is added by count, since a "\0" literal would be taken as an empty C string.
  std::string message(1, '\0');
  message.append(user).append(1, '\0').append(password);
  return Base64(message);
}

std::string SASLCramMD5Response(std::string_view user, std::string_view password,
                                std::string_view challenge) {
  const std::string decoded = SASLDecodeBase64(challenge);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
           reinterpret_cast<const unsigned char*>(decoded.data()), decoded.size(), digest,
           &length) == nullptr) {
    throw EIdException("CRAM-MD5 is not available in this system's OpenSSL");
  }
  std::string response(user);
  response.append(1, ' ').append(Hex(digest, length));
  return Base64(response);
}

std::string SASLXOAuth2Response(std::string_view user, std::string_view token) {
  std::string message = "user=";
  // The literals are split after \x01 because a hex escape takes in every hex digit that follows:
  // in "\x01auth" it would swallow the "a".
  message.append(user).append("\x01" "auth=Bearer ").append(token).append("\x01\x01");
  return Base64(message);
}

std::string SASLOAuthBearerResponse(std::string_view user, std::string_view token,
                                    std::string_view host, int port) {
  std::string message = "n,a=";
  message.append(GS2Name(user)).append(",\x01" "host=").append(host);
  message.append("\x01" "port=").append(std::to_string(port));
  message.append("\x01" "auth=Bearer ").append(token).append("\x01\x01");
  return Base64(message);
}

std::string SASLDecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) throw EIdSASLChallengeError("The server's challenge is not Base64.");
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  if (length < 0) throw EIdSASLChallengeError("The server's challenge is not Base64.");
  // EVP_DecodeBlock counts the padding as decoded zero bytes.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // For "TWE=" the length is 3 and the padding 1, which leaves the two bytes "Ma".
  decoded.resize(static_cast<size_t>(length) - padding);
  return decoded;
}
