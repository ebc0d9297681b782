#pragma once

#include <string>

#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"

// What Python's email package reads in a reply the window sent: its
// In-Reply-To, References and Subject, one a line, then what the Python
// lines of check print; they find the text of the reply in body, and in
// flat the same without its line breaks.
inline TPythonResult CheckSentReply(const std::string& check, const std::string& message) {
  return RunEmailCheck(
      "import sys, email, email.policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print(m['In-Reply-To']); print(m['References']); print(m['Subject'])\n"
      "body = m.get_body(('plain', 'html')).get_content()\n"
      "flat = body.replace('\\n', '')\n" + check,
      message);
}
