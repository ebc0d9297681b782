/*
 * Issues the TLS test certificates by running a Python script once per test program and hands out
 * the paths of the PEM files it wrote. The first call to TestCertificates() creates the folder,
 * runs the script and fills the struct; later calls return the same object.
 */
#include "tests/support/TestCertificates.h"

#include <memory>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace {

// Writes every file into the folder given as the first extra argument.
constexpr const char* kMakeCertificates = R"(
import datetime, sys, trustme
folder = sys.argv[2]
ca = trustme.CA()
ca.cert_pem.write_to_path(folder + "/ca.pem")
def save(name, leaf):
    leaf.private_key_pem.write_to_path(folder + "/" + name + ".key")
    with open(folder + "/" + name + ".pem", "wb") as chain:
        for blob in leaf.cert_chain_pems:
            chain.write(blob.bytes())
names = ("localhost", "127.0.0.1", "::1")
save("localhost", ca.issue_cert(*names, common_name="localhost"))
save("expired", ca.issue_cert(*names, common_name="localhost",
                              not_after=datetime.datetime(2001, 1, 1)))
save("other", ca.issue_cert("mail.example.org", common_name="mail.example.org"))
save("unknown", trustme.CA().issue_cert(*names, common_name="localhost"))
trustme.CA().cert_pem.write_to_path(folder + "/other-ca.pem")
)";

TTestCertificates MakeCertificates(const TTempDir& folder) {
  // RunPython puts its input file in sys.argv[1], so the folder arrives as sys.argv[2].
  const TPythonResult made = RunPython(kMakeCertificates, "", {folder.Path()});
  if (made.ExitCode != 0) {
    throw std::runtime_error("cannot make the test certificates: " + made.Errors);
  }
  // The names must match those the script passes to save(): "expired" gives expired.pem and
  // expired.key.
  auto server = [&folder](const std::string& name) {
    return TServerCertificate{folder.File(name + ".pem"), folder.File(name + ".key")};
  };
  return {folder.File("ca.pem"), server("localhost"), server("expired"), server("other"),
          server("unknown"), folder.File("other-ca.pem")};
}

}  // namespace

// The folder is declared first because the certificates are written into it; statics go in reverse
// order, so it also outlives the paths. If the script fails, the exception leaves certificates
// unset and the next call tries again.
const TTestCertificates& TestCertificates() {
  static const TTempDir folder;
  static const TTestCertificates certificates = MakeCertificates(folder);
  return certificates;
}
