#pragma once

#include <optional>
#include <string_view>

// How a client protects its connection; every protocol client takes it.
// tpNone: never TLS. tpStartTLS: the protocol's upgrade command (STARTTLS,
// STLS) or fail. tpImplicit: TLS from the first byte. tpAuto: implicit TLS
// on the protocol's TLS port, elsewhere the upgrade; what auto does when
// the server does not offer the upgrade is the protocol's rule (see
// ARCHITECTURE.md: SMTP goes on in clear text only without a login, POP3
// fails).
enum TIdTLSPolicy { tpNone, tpAuto, tpStartTLS, tpImplicit };

// Whether the connection starts with TLS: by policy, or for tpAuto on
// implicitPort (465 for SMTP, 995 for POP3, 993 for IMAP).
bool UsesImplicitTLS(TIdTLSPolicy policy, int port, int implicitPort);

// The words the account file, the options and the settings use: auto,
// starttls, implicit, none; nothing for any other word.
std::optional<TIdTLSPolicy> TLSPolicyFromName(std::string_view name);
