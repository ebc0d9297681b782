/*
 * Settles whether TLS starts with the first byte and maps exact, case-sensitive policy words to
 * enum values; other words give nullopt.
 */
#include "net/IdTLSPolicy.h"

bool UsesImplicitTLS(TIdTLSPolicy policy, int port, int implicitPort) {
  return policy == tpImplicit || (policy == tpAuto && port == implicitPort);
}

std::optional<TIdTLSPolicy> TLSPolicyFromName(std::string_view name) {
  if (name == "auto") return tpAuto;
  if (name == "starttls") return tpStartTLS;
  if (name == "implicit") return tpImplicit;
  if (name == "none") return tpNone;
  return std::nullopt;
}
