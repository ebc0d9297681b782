#pragma once

#include <memory>
#include <string>

#include "maildir/IdMaildir.h"
#include "store/IdMailStore.h"
#include "tests/support/TestSupport.h"

// A store the test prepares: Local/INBOX with a Big5 message (unread, an
// attachment, Reply-To), an HTML message naming remote content, and a
// flagged one; Local/Sent with one sent message.
class TMailboxTestStore {
 public:
  TMailboxTestStore() {
    Put("Local/INBOX", "new", "1.big5", Big5Message());
    Put("Local/INBOX", "cur", "2.html:2,S", HtmlMessage(0));
    Put("Local/INBOX", "cur", "3.flagged:2,FS",
        "From: Lee <lee@example.org>\nTo: me@example.org\nSubject: old news\n"
        "Date: Mon, 01 Dec 2025 08:00:00 +0000\nMessage-ID: <old@example.org>\n\nOld.\n");
    Put("Local/Sent", "cur", "4.sent:2,S",
        "From: me@example.org\nTo: Chan <chan@example.org>\nSubject: sent one\n"
        "Date: Tue, 02 Dec 2025 08:00:00 +0000\nMessage-ID: <sent@example.org>\n\nBye.\n");
    MakeMaildir(dir_.Path() + "/Local/Trash");
    store_ = std::make_shared<TMailStore>(dir_.Path());
    store_->Update();
  }

  // 陳大文 writes in Big5, labelled as such, with a reply address.
  static std::string Big5Message() {
    return "From: =?big5?B?s6+kaqTl?= <tai@example.com.tw>\n"
           "Reply-To: list@example.com.tw\n"
           "To: me@example.org, Mei <mei@example.net>\n"
           "Subject: =?big5?B?tmez+A==?=\n"
           "Date: Tue, 30 Dec 2025 12:00:00 +0000\n"
           "Message-ID: <big5@example.com.tw>\n"
           "References: <root@example.com.tw>\n"
           "MIME-Version: 1.0\n"
           "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
           "--b\nContent-Type: text/plain; charset=big5\nContent-Transfer-Encoding: 8bit\n\n"
           "\xa4\xa4\xa4\xe5\xb6\x6c\xa5\xf3\n"
           "--b\nContent-Type: application/pdf\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\n"
           "Content-Transfer-Encoding: base64\n\nJVBERi0=\n--b--\n";
  }

  // An HTML message with a remote image, a remote style sheet, a script
  // and links; port is where the remote content would come from.
  static std::string HtmlMessage(int port) {
    const std::string host = "http://127.0.0.1:" + std::to_string(port);
    return "From: Shop <shop@example.com>\nTo: me@example.org\nSubject: sale\n"
           "Date: Wed, 31 Dec 2025 09:00:00 +0000\nMessage-ID: <html@example.com>\n"
           "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n\n"
           "<html><head><link rel=stylesheet href=\"" + host + "/style.css\">"
           "<meta http-equiv=refresh content=\"0; url=" + host + "/refresh\">"
           "<script>document.write('RUN')</script></head><body>"
           "<p>大特價</p><img src=\"" + host + "/pixel.png\">"
           "<a href=\"javascript:alert(1)\">js</a> <a href=\"file:///etc/passwd\">file</a>"
           "<iframe src=\"" + host + "/frame\"></iframe></body></html>\n";
  }

  std::string Put(const std::string& folder, const std::string& subdir, const std::string& name,
                  const std::string& bytes) {
    MakeMaildir(dir_.Path() + "/" + folder);
    const std::string path = dir_.Path() + "/" + folder + "/" + subdir + "/" + name;
    WriteFileBytes(path, bytes);
    return path;
  }

  const std::shared_ptr<TMailStore>& Store() const { return store_; }
  const std::string& Root() const { return dir_.Path(); }

 private:
  TTempDir dir_;
  std::shared_ptr<TMailStore> store_;
};
