#pragma once

#include <string>

// A server's certificate chain and private key, as PEM files.
struct TServerCertificate {
  std::string CertFile;
  std::string KeyFile;
};

// Throwaway certificates for TLS tests, made with trustme on first use and
// kept in a temporary folder until the test program ends; no key is ever
// part of the sources.
struct TTestCertificates {
  // The test CA that clients are told to trust.
  std::string CAFile;
  // For localhost, 127.0.0.1 and ::1 (common name localhost).
  TServerCertificate Localhost;
  // The same names, expired long ago.
  TServerCertificate Expired;
  // For mail.example.org only.
  TServerCertificate OtherName;
  // For localhost, 127.0.0.1 and ::1, issued by a CA nobody trusts.
  TServerCertificate UnknownCA;
  // A CA that issued none of the above.
  std::string OtherCAFile;
};

// Raises std::runtime_error when the certificates cannot be made.
const TTestCertificates& TestCertificates();
