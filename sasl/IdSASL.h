#pragma once

#include <string>
#include <string_view>

#include "platform/IdException.h"

// A server challenge that is not valid Base64.
HONGYAN_DECLARE_EXCEPTION(EIdSASLChallengeError, EIdException);

// The Base64 texts a client sends for the login mechanisms of SMTP AUTH,
// POP3 AUTH and IMAP AUTHENTICATE.

// PLAIN: no authorization identity, the user name and the password, each
// after a NUL.
std::string SASLPlainResponse(std::string_view user, std::string_view password);
// CRAM-MD5: the user name, a blank and the hex HMAC-MD5 of the decoded
// challenge keyed with the password. challenge is the server's Base64 text.
std::string SASLCramMD5Response(std::string_view user, std::string_view password,
                                std::string_view challenge);
// XOAUTH2: the user name and the bearer token.
std::string SASLXOAuth2Response(std::string_view user, std::string_view token);
// OAUTHBEARER (RFC 7628): the GS2 header with the user as authorization
// identity, then the host, the port and the bearer token, each after ^A.
std::string SASLOAuthBearerResponse(std::string_view user, std::string_view token,
                                    std::string_view host, int port);
// Base64 text decoded; raises EIdSASLChallengeError when it is not Base64.
std::string SASLDecodeBase64(std::string_view text);
