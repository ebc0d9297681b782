/*
 * Tests how an HTML message is shown without letting it reach the network or leave its page. The
 * policy functions are called directly with URLs and resource kinds, while the view tests put a
 * message into a store, select it and let the web engine load it. Their fixture returns from
 * showing a message once the page has loaded, so a test can inspect text, status line and buttons
 * at once. A loopback HTTP server counts connections and request paths, so "nothing was fetched"
 * is measured at the socket and not taken from the view's own count.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <set>

#include "coders/IdMessageCoder.h"
#include "compose/QtMessagePump.h"
#include "mailbox/HtmlContentPolicy.h"
#include "mailbox/MessageView.h"
#include "platform/SystemLocale.h"
#include "tests/compose/DialogAnswers.h"
#include "tests/mailbox/HtmlEngineTesting.h"
#include "tests/mailbox/MailboxTestStore.h"

namespace {

using Info = QWebEngineUrlRequestInfo;

// Keeps the event loop running while it polls done, because page loads, the test server's sockets
// and the view all need that loop to make progress. It returns as soon as done holds, or false
// after ms milliseconds, so the 20 seconds are a limit and not a cost.
bool WaitFor(const std::function<bool()>& done, int ms = 20000) {
  return QTest::qWaitFor(done, ms);
}

TEST(HtmlContentPolicy, OnlyTheMessagesOwnPartsAndLetInImagesLoad) {
  using V = THtmlRequestVerdict;
  // One row is a URL, the kind of resource, whether remote images are let in, and the verdict
  // expected. The same http picture gives RemoteImageRefused with false and RemoteImageAllowed
  // with true, while a stylesheet from that host is Refused even with true. The separate refusal
  // for images tells what the user could still let in from what stays shut.
  const struct {
    const char* url;
    Info::ResourceType type;
    bool remoteImages;
    V verdict;
  } cases[] = {
      {"hongyan-message:3", Info::ResourceTypeMainFrame, false, V::Allowed},
      {"hongyan-message:3", Info::ResourceTypeSubFrame, false, V::Refused},
      {"hongyan-message:3", Info::ResourceTypeImage, false, V::Refused},
      {"cid:logo@example.com", Info::ResourceTypeImage, false, V::Allowed},
      {"CID:logo@example.com", Info::ResourceTypeImage, false, V::Allowed},
      {"cid:style@example.com", Info::ResourceTypeStylesheet, true, V::Refused},
      {"cid:frame@example.com", Info::ResourceTypeSubFrame, true, V::Refused},
      {"http://example.com/a.png", Info::ResourceTypeImage, false, V::RemoteImageRefused},
      {"https://example.com/a.png", Info::ResourceTypeImage, false, V::RemoteImageRefused},
      {"http://example.com/a.png", Info::ResourceTypeImage, true, V::RemoteImageAllowed},
      {"HTTPS://example.com/a.png", Info::ResourceTypeImage, true, V::RemoteImageAllowed},
      // Let in or not, nothing but images comes from elsewhere.
      {"http://example.com/a.css", Info::ResourceTypeStylesheet, true, V::Refused},
      {"http://example.com/a.woff", Info::ResourceTypeFontResource, true, V::Refused},
      {"http://example.com/frame", Info::ResourceTypeSubFrame, true, V::Refused},
      {"http://example.com/", Info::ResourceTypeMainFrame, true, V::Refused},
      {"http://example.com/a.js", Info::ResourceTypeScript, true, V::Refused},
      {"http://example.com/obj", Info::ResourceTypeObject, true, V::Refused},
      {"http://example.com/a.mp4", Info::ResourceTypeMedia, true, V::Refused},
      {"http://example.com/p", Info::ResourceTypePrefetch, true, V::Refused},
      {"http://example.com/p", Info::ResourceTypePing, true, V::Refused},
      {"http://example.com/favicon.ico", Info::ResourceTypeFavicon, true, V::Refused},
      {"http://example.com/x", Info::ResourceTypeXhr, true, V::Refused},
      {"ws://example.com/", Info::ResourceTypeWebSocket, true, V::Refused},
      {"ftp://example.com/a.png", Info::ResourceTypeImage, true, V::Refused},
      {"file:///etc/passwd", Info::ResourceTypeImage, true, V::Refused},
      {"data:image/png;base64,AA==", Info::ResourceTypeImage, true, V::Refused},
  };
  for (const auto& c : cases) {
    // EXPECT and not ASSERT, so that one wrong row does not hide the ones after it; the row is
    // printed because the line number is the same for all of them.
    EXPECT_EQ(JudgeHtmlRequest(QUrl(c.url), c.type, c.remoteImages), c.verdict)
        << c.url << " type " << c.type << " remote " << c.remoteImages;
  }
}

TEST(HtmlContentPolicy, ThePolicyComesFirstButAfterTheDoctype) {
  // Without a doctype the policy goes at the very start, ahead of markup that could already ask
  // for something.
  const QString page = QString::fromUtf8(PolicedMessageHtml("<p>x</p>"));
  EXPECT_TRUE(page.startsWith("<meta http-equiv=\"Content-Security-Policy\"")) << page.toStdString();
  EXPECT_TRUE(page.contains("default-src 'none'"));
  EXPECT_TRUE(page.endsWith("<p>x</p>"));
  // A doctype counts only before other markup; with the meta element in front of it the browser
  // would ignore it and lay the page out in quirks mode. The newline before it is kept too.
  const QString doctype =
      QString::fromUtf8(PolicedMessageHtml("\n<!DOCTYPE html PUBLIC \"-//W3C//DTD\">\n<p>中</p>"));
  // The meta element follows the doctype's closing bracket directly, and the newline that stood
  // there comes after the element, so the message's own bytes stay in order.
  EXPECT_TRUE(doctype.startsWith("\n<!DOCTYPE html PUBLIC \"-//W3C//DTD\"><meta")) << doctype.toStdString();
  EXPECT_TRUE(doctype.endsWith("\n<p>中</p>"));
}

TEST(HtmlContentPolicy, ContentIdAsWritten) {
  // Percent escapes are decoded, %2E to a dot and %40 to an at sign, but the case of the letters
  // is kept, although a URL's host part would normally be lowered. An ID that is missing
  // altogether gives an empty string.
  EXPECT_EQ(ContentIdOf(QUrl("cid:Logo%2E1@Example.com")), "Logo.1@Example.com");
  EXPECT_EQ(ContentIdOf(QUrl("CID:Logo%2e1%40Example.com")), "Logo.1@Example.com");
  EXPECT_EQ(ContentIdOf(QUrl("cid:")), "");
}

// An HTTP server on a loopback port that records every connection and
// request; images are answered with a small picture.
class TRecordingHttpServer {
 public:
  TRecordingHttpServer() {
    // No port is named, so the system picks a free one and test programs running side by side do
    // not collide.
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied. Counting
      // happens here, before any bytes arrive, so that a preconnect that never sends a request is
      // noticed as well.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        ++connections_;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { Answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }

  std::string Host() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()); }
  int Connections() const { return connections_; }
  // A multiset, so that a path fetched twice counts twice; the test of an allowed sender waits for
  // the second fetch of the same picture.
  const std::multiset<std::string>& Requests() const { return requests_; }

 private:
  // A request may arrive in several pieces, so bytes are gathered for each socket until the blank
  // line that ends the headers. "GET /open.gif?u=42 HTTP/1.1" is then split at its spaces and
  // "/open.gif?u=42" recorded, query included. A first line without a space is recorded with
  // everything received, so that odd traffic shows up too.
  void Answer(QTcpSocket* socket) {
    QByteArray& got = pending_[socket];
    got += socket->readAll();
    if (!got.contains("\r\n\r\n")) return;
    const QList<QByteArray> line = got.left(got.indexOf("\r\n")).split(' ');
    requests_.insert(line.size() > 1 ? line[1].toStdString() : got.toStdString());
    // got refers to the entry removed here and must not be used afterwards; line holds copies of
    // its own.
    pending_.remove(socket);
    // A path with .gif also gets the PNG picture, and the content type names what is really sent.
    const bool image = line.size() > 1 && (line[1].contains(".png") || line[1].contains(".gif"));
    QByteArray body = image ? Picture() : QByteArray("x");
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " +
                  QByteArray(image ? "image/png" : "text/plain") +
                  "\r\nConnection: close\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\n\r\n" + body);
    // Qt closes the socket after the written bytes have gone out, so the body is not cut short;
    // the disconnected signal then deletes the socket.
    socket->disconnectFromHost();
  }
  static QByteArray Picture() {
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
  }

  QTcpServer server_;
  int connections_ = 0;
  std::multiset<std::string> requests_;
  QHash<QTcpSocket*, QByteArray> pending_;
};

// Used for failure messages, where a set of paths would otherwise not be readable.
std::string Joined(const std::set<std::string>& paths) {
  std::string all;
  for (const std::string& path : paths) all += path + " ";
  return all;
}

// Everything a message may try to fetch, run or go to by itself.
std::string HostileHtml(const std::string& host) {
  // HOST stands for the server's address. The script's document.write would leave RUN in the page
  // text, and relative.png would be asked for under HOST/base/ if the base element took effect. Of
  // the many addresses, the tests expect three to count as remote images: background.png,
  // pixel.png and open.gif.
  std::string html =
      "<!DOCTYPE html><html><head>"
      "<link rel=stylesheet href=\"HOST/style.css\">"
      "<style>@import url(HOST/import.css); .sale { background: url(HOST/background.png) }</style>"
      "<link rel=preconnect href=\"HOST/\"><link rel=dns-prefetch href=\"HOST/\">"
      "<link rel=prefetch href=\"HOST/prefetch\"><link rel=icon href=\"HOST/icon.png\">"
      "<meta http-equiv=refresh content=\"0;url=HOST/refresh\">"
      "<base href=\"HOST/base/\">"
      "<script src=\"HOST/script.js\"></script>"
      "<script>new Image().src = 'HOST/script-image.png'; fetch('HOST/fetch');"
      "document.write('RUN');</script>"
      "</head><body onload=\"document.forms[0].submit()\">"
      "<p class=sale>大特價</p>"
      "<img src=\"HOST/pixel.png\" alt=商品>"
      "<img src=\"HOST/open.gif?u=42\" width=1 height=1>"
      "<img src=\"file:///etc/passwd\"><img src=\"relative.png\">"
      "<iframe src=\"HOST/frame\"></iframe><object data=\"HOST/object\"></object>"
      "<embed src=\"HOST/embed\"><video src=\"HOST/video.mp4\" autoplay></video>"
      "<audio src=\"HOST/audio.mp3\" autoplay></audio>"
      "<form action=\"HOST/form\" method=post><input name=q value=1>"
      "<input type=submit autofocus></form>"
      "<a href=\"HOST/target\" ping=\"HOST/ping\">連結</a>"
      "</body></html>\n";
  // The search goes on from the start of the inserted text, so host must not itself contain HOST
  // in capitals, or the loop would not end.
  for (size_t at = html.find("HOST"); at != std::string::npos; at = html.find("HOST", at)) {
    html.replace(at, 4, host);
  }
  return html;
}

// The charset is merely a label: the bytes of html are put in unconverted, which lets a test
// declare a wrong one.
std::string HtmlMail(const std::string& from, const std::string& subject, const std::string& html,
                     const std::string& charset = "utf-8") {
  return "From: " + from + "\nTo: me@example.org\nSubject: " + subject +
         "\nDate: Fri, 02 Jan 2026 09:00:00 +0000\nMIME-Version: 1.0\n"
         "Content-Type: text/html; charset=" + charset + "\n\n" + html;
}

// A message view over a store the test fills; the HTML engine started once
// for the whole program.
class SafeHtmlViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view has to be on show, since a child widget counts as visible, and takes part in
    // painting and mouse events, when its window is shown.
    view.resize(900, 700);
    view.show();
  }

  // Shows the message just put into the store and waits for its page.
  void Show(const std::string& name, const std::string& bytes) {
    // The ":2,S" suffix in cur marks the message as already seen. The name is looked up below as a
    // part of the path, so names used within one test must not contain each other.
    fixture.Put("Local/INBOX", "cur", name + ":2,S", bytes);
    fixture.Store()->Update();
    for (const TMailSummary& summary : fixture.Store()->List("Local/INBOX")) {
      if (summary.Path.find(name) != std::string::npos) view.ShowMessage(summary);
    }
    // A failed ASSERT leaves this helper but not the test that called it, which then carries on
    // with its next line.
    ASSERT_TRUE(WaitFor([&] { return view.Content().has_value(); }));
    WaitForPage();
  }
  void WaitForPage() {
    // The null check comes first because this is polled, possibly before there is an HTML view to
    // ask.
    ASSERT_TRUE(WaitFor([&] { return Html() != nullptr && Html()->IsLoaded(); }));
  }
  TSafeHtmlView* Html() const { return view.HtmlView(); }
  // The page is still the message's own.
  void ExpectOurPage() {
    // The fragment is dropped, so a jump within the page still counts as the same page.
    const QUrl url = Html()->page()->url().adjusted(QUrl::RemoveFragment);
    EXPECT_EQ(url, Html()->MessageUrl()) << url.toString().toStdString();
  }

  // Declared before the view, which is built from its store; members are destroyed in reverse
  // order, so the view goes first.
  TMailboxTestStore fixture;
  TMessageView view{fixture.Store()};
};

TEST_F(SafeHtmlViewTest, NothingLoadsUntilAskedAndThenOnlyImages) {
  TRecordingHttpServer server;
  const std::string from = "Shop <shop@example.com>";
  Show("hostile", HtmlMail(from, "sale", HostileHtml(server.Host())));
  // Time for a refresh, a frame or a prefetch that would come.
  QTest::qWait(700);
  // Connections are checked as well as requests, since a preconnect would open one without asking
  // for anything.
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_TRUE(server.Requests().empty());
  ExpectOurPage();
  // Shows that the page really was drawn, so the zero above does not come from an empty view.
  EXPECT_TRUE(view.ShownText().contains("大特價"));
  EXPECT_FALSE(view.ShownText().contains("RUN"));
  ASSERT_TRUE(WaitFor([&] { return view.RemoteImagesButton()->isVisibleTo(&view); }));
  // The three are /background.png, /pixel.png and /open.gif?u=42. The file: picture, the icon and
  // the image a script would make are not among them.
  EXPECT_EQ(Html()->RefusedRemoteImages(), 3);
  EXPECT_EQ(view.StatusLabel()->text().toStdString(), "已封鎖 3 個遠端圖片，以保護你的隱私。");

  // Asked for: the images come, and nothing else does.
  {
    // The answer is set up before the click, since the question appears as a result of it. No lets
    // the images in for this message without remembering the sender, as the end of this test
    // shows.
    TDialogAnswers answers;
    answers.Expect<QMessageBox>([](QMessageBox* box) {
      EXPECT_TRUE(box->text().contains("shop@example.com"));
      box->button(QMessageBox::No)->click();
    });
    view.RemoteImagesButton()->click();
  }
  const std::set<std::string> images = {"/pixel.png", "/open.gif?u=42", "/background.png"};
  // Turned into a set, so that fetching one picture twice does not matter while any further path
  // does.
  const auto requested = [&] {
    return std::set<std::string>(server.Requests().begin(), server.Requests().end());
  };
  ASSERT_TRUE(WaitFor([&] { return requested() == images; })) << Joined(requested());
  WaitForPage();
  // The sets were equal a moment ago; this leaves time for a stylesheet, frame or refresh of the
  // reloaded page to spoil that.
  QTest::qWait(700);
  EXPECT_EQ(requested(), images) << Joined(requested());
  ExpectOurPage();
  EXPECT_FALSE(view.RemoteImagesButton()->isVisibleTo(&view));

  // Only for this message: shown again, its images are refused again.
  const int before = server.Connections();
  view.Clear();
  Show("hostile", HtmlMail(from, "sale", HostileHtml(server.Host())));
  QTest::qWait(300);
  EXPECT_EQ(server.Connections(), before);
  EXPECT_TRUE(view.RemoteImagesButton()->isVisibleTo(&view));
}

TEST_F(SafeHtmlViewTest, ASenderAlwaysAllowedHasItsImagesAtOnce) {
  TRecordingHttpServer server;
  // The stylesheet is there to show that allowing a sender lets in images and nothing more.
  const std::string html = "<p>週報</p><img src=\"" + server.Host() + "/chart.png\">"
                           "<link rel=stylesheet href=\"" + server.Host() + "/style.css\">";
  Show("first", HtmlMail("Lee <Lee@example.org>", "chart", html));
  EXPECT_TRUE(view.RemoteImagesButton()->isVisibleTo(&view));
  {
    TDialogAnswers answers;
    answers.Expect<QMessageBox>([](QMessageBox* box) {
      EXPECT_TRUE(box->text().contains("lee@example.org"));
      box->button(QMessageBox::Yes)->click();
    });
    view.RemoteImagesButton()->click();
  }
  ASSERT_TRUE(WaitFor([&] { return server.Requests().count("/chart.png") == 1; }));

  Show("second", HtmlMail("lee@example.org", "chart 2", html));
  // No button is clicked for this message. The count reaches 2 only when the picture is fetched
  // again; a copy reused from the first message would leave it at 1.
  ASSERT_TRUE(WaitFor([&] { return server.Requests().count("/chart.png") == 2; }));
  EXPECT_FALSE(view.RemoteImagesButton()->isVisibleTo(&view));
  EXPECT_EQ(view.StatusLabel()->text().toStdString(), "已顯示遠端圖片（你允許這位寄件人）。");
  QTest::qWait(300);
  EXPECT_EQ(server.Requests().count("/style.css"), 0u);
}

// The message's own image part, named as cid:ID, is drawn; a cid: naming
// no image part draws nothing.
TEST_F(SafeHtmlViewTest, TheMessagesOwnCidImageIsDrawn) {
  // PNG loses nothing, so pixels of the drawn picture can be compared with pure red exactly.
  QImage picture(60, 40, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(picture.save(&buffer, "PNG"));
  const std::string base64 = png.toBase64().toStdString();
  // Both parts carry the same picture, so an octet stream drawn by mistake would add a second red
  // area.
  const std::string part = "Content-Transfer-Encoding: base64\n\n" + base64 + "\n";
  // The page writes the ID with %2E where the Content-ID header has a dot, so the two match only
  // after decoding.
  Show("related",
       "From: Shop <shop@example.com>\nTo: me@example.org\nSubject: logo\n"
       "Date: Thu, 01 Jan 2026 09:00:00 +0000\nMIME-Version: 1.0\n"
       "Content-Type: multipart/related; boundary=r; type=text/html\n\n"
       "--r\nContent-Type: text/html; charset=utf-8\n\n"
       "<body style=\"margin:0\"><img src=\"cid:Logo%2E1@Example.com\">"
       "<img src=\"cid:missing@example.com\"><img src=\"cid:blob@example.com\"><p>標誌</p></body>\n"
       "--r\nContent-Type: image/png\nContent-ID: <Logo.1@Example.com>\n" + part +
       "--r\nContent-Type: application/octet-stream\nContent-ID: <blob@example.com>\n" + part +
       "--r--\n");
  EXPECT_TRUE(view.ShownText().contains("標誌"));
  // Counts red pixels in a grab of the widget, which proves drawing and not merely loading.
  const auto redPixels = [&] {
    const QImage shown = Html()->grab().toImage();
    int red = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) red += shown.pixelColor(x, y) == QColor(Qt::red);
    }
    return red;
  };
  // Drawn once, and once only: the octet stream with its Content-ID is no
  // image part of the message.
  ASSERT_TRUE(WaitFor([&] { return redPixels() >= 60 * 40; })) << redPixels();
  EXPECT_LT(redPixels(), 2 * 60 * 40);
  // The message's own parts are not remote images, so there is nothing to offer.
  EXPECT_FALSE(view.RemoteImagesButton()->isVisibleTo(&view));
}

// Served whole however large: no data: URL and its 2 MB limit between the
// message and the page.
TEST_F(SafeHtmlViewTest, ALargeHtmlMessageIsShownWhole) {
  // The filler of 3 * 1024 * 1024 bytes sits inside a comment, so it adds size but no visible
  // text. The closing paragraph lies behind it and appears only if the page arrived to its end.
  std::string html = "<p>開頭</p><!--";
  html.append(3 * 1024 * 1024, 'x');
  html += "--><p>結尾</p>\n";
  Show("large", HtmlMail("x@example.org", "large", html));
  EXPECT_TRUE(view.ShownText().contains("開頭"));
  EXPECT_TRUE(view.ShownText().contains("結尾")) << view.ShownText().right(40).toStdString();
  ExpectOurPage();
}

// Stands for the desktop's browser: records what it is asked to open.
class TOpener : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> Opened;
 public slots:
  // Qt calls this by its name, so it has to be a slot taking one QUrl, and renaming it means
  // changing the "Open" given to setUrlHandler.
  void Open(const QUrl& url) { Opened.push_back(url); }
};

// A link shows its real target; a click opens http and https links in the
// desktop's browser and mailto: in the program's compose window, and
// nothing else; the page itself goes nowhere.
TEST_F(SafeHtmlViewTest, LinksOpenOnlyOnAClickAndOnlyWebAndMail) {
  TRecordingHttpServer server;
  const std::string web = server.Host() + "/real";
  // The index is the link's place on the page: 0 to 3 must open nothing, 4 and 6 go to the web
  // address, known only at run time and so null here, and 5 is mail. The last one also gets
  // target=_blank.
  const char* targets[] = {"javascript:document.write('RUN')", "file:///etc/passwd",
                           "data:text/html,RUN", "x-unknown:thing", nullptr /* web */,
                           "mailto:shop@example.com?subject=%E5%95%8F%E9%A1%8C", nullptr /* new window */};
  std::string html = "<body>";
  // Links are placed at fixed spots so that they can be hit by coordinates. Link 4 covers 160 to
  // 190 pixels from the top, and at(4) gives (20, 175), its middle. The visible text names another
  // address, so a status line showing the real one must have read the href.
  for (size_t i = 0; i < std::size(targets); ++i) {
    const std::string href = targets[i] != nullptr ? targets[i] : web;
    html += "<a href=\"" + href + "\"" + (i + 1 == std::size(targets) ? " target=_blank" : "") +
            " style=\"position:absolute; left:0; top:" + std::to_string(i * 40) +
            "px; width:300px; height:30px; display:block\">http://looks.like.elsewhere/</a>";
  }
  html += "</body>";
  TOpener opener;
  // The schemes that must not open are handled too, so that a mistake is recorded here and does
  // not start a program on the desktop.
  for (const char* scheme : {"http", "https", "file", "data", "javascript", "x-unknown"}) {
    QDesktopServices::setUrlHandler(scheme, &opener, "Open");
  }
  std::vector<QUrl> mailto;
  QObject::connect(&view, &TMessageView::MailtoClicked, [&](const QUrl& url) { mailto.push_back(url); });
  Show("links", HtmlMail("shop@example.com", "links", html));
  // The web engine takes its input in an inner widget, the focus proxy; mouse events sent to the
  // outer view would not reach the page.
  QWidget* surface = Html()->focusProxy();
  ASSERT_NE(surface, nullptr);
  const auto at = [](int link) { return QPoint(20, 15 + 40 * link); };

  // Pointed at: the real target shows, nothing opens.
  QTest::mouseMove(surface, at(4));
  ASSERT_TRUE(WaitFor([&] { return view.StatusLabel()->text() == QString::fromStdString("連結：" + web); }))
      << view.StatusLabel()->text().toStdString();
  QTest::qWait(200);
  EXPECT_TRUE(opener.Opened.empty());

  for (int link = 0; link < 4; ++link) {
    QTest::mouseClick(surface, Qt::LeftButton, {}, at(link));
  }
  QTest::qWait(500);
  // The text after << is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(opener.Opened.empty()) << opener.Opened.front().toString().toStdString();
  EXPECT_TRUE(mailto.empty());
  EXPECT_FALSE(view.ShownText().contains("RUN"));
  ExpectOurPage();

  QTest::mouseClick(surface, Qt::LeftButton, {}, at(4));
  ASSERT_TRUE(WaitFor([&] { return opener.Opened.size() == 1; }));
  EXPECT_EQ(opener.Opened[0], QUrl(QString::fromStdString(web)));
  QTest::mouseClick(surface, Qt::LeftButton, {}, at(5));
  ASSERT_TRUE(WaitFor([&] { return mailto.size() == 1; }));
  EXPECT_EQ(mailto[0], QUrl("mailto:shop@example.com?subject=%E5%95%8F%E9%A1%8C"))
      << mailto[0].toString().toStdString();
  // This link asks for a new window, and its address must reach the desktop's browser just as that
  // of a plain link does.
  QTest::mouseClick(surface, Qt::LeftButton, {}, at(6));
  ASSERT_TRUE(WaitFor([&] { return opener.Opened.size() == 2; }));
  EXPECT_EQ(opener.Opened[1], QUrl(QString::fromStdString(web)));
  QTest::qWait(300);
  ExpectOurPage();
  // The browser was asked; the page fetched nothing itself.
  EXPECT_EQ(server.Connections(), 0);
  // The handlers belong to the whole program and point at the local opener, so they are taken away
  // before it is destroyed.
  for (const char* scheme : {"http", "https", "file", "data", "javascript", "x-unknown"}) {
    QDesktopServices::unsetUrlHandler(scheme);
  }
}

// 純文字 and the charset menu work on an HTML message as on any other.
TEST_F(SafeHtmlViewTest, PlainTextAndTheCharsetMenuReadHtmlAgain) {
  // Big5 bytes labelled Latin-1.
  Show("mislabelled",
       HtmlMail("x@example.org", "mislabelled", "<p><b>\xa4\xa4\xa4\xe5</b>\xb6\x6c\xa5\xf3</p>\n",
                "iso-8859-1"));
  // The declared charset is believed at first. The bold element splits the words, so finding them
  // unbroken later also shows that the tags are gone.
  EXPECT_FALSE(view.ShownText().contains("中文郵件"));
  view.SetChosenCharset("big5");
  // Both conditions are needed: right after the change the old page may still count as loaded, so
  // the text has to be the new one as well.
  ASSERT_TRUE(WaitFor([&] { return Html()->IsLoaded() && view.ShownText().contains("中文郵件"); }))
      << view.ShownText().toStdString();
  EXPECT_EQ(view.CharsetBox()->currentData().toString(), "big5");

  ASSERT_TRUE(view.PlainTextBox()->isEnabled());
  view.PlainTextBox()->setChecked(true);
  EXPECT_NE(view.ShownText().indexOf("中文郵件"), -1);
  EXPECT_FALSE(view.ShownText().contains("<b>"));
  // Plain text hides the HTML view and does not remove it, so Html() can still be asked.
  EXPECT_FALSE(Html()->isVisible());
  view.PlainTextBox()->setChecked(false);
  WaitForPage();
  EXPECT_TRUE(Html()->isVisible());
  // The chosen charset outlasts the switch to plain text and back.
  EXPECT_TRUE(view.ShownText().contains("中文郵件"));
}

}  // namespace

int main(int argc, char* argv[]) {
  ::testing::InitGoogleTest(&argc, argv);
  RegisterMessageEncoders();
  SetSystemLocale(kTaiwan);
  // The senders let in for remote images are kept in a folder of the test's.
  TTempDir config;
  ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  // Lets the tests run without a display unless the caller has chosen a platform. QApplication
  // reads this when it is constructed, so it has to be set before.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Has to come before QApplication: Qt WebEngine wants custom URL schemes registered before the
  // application object exists.
  PrepareHtmlEngine();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hongyan"));
  InstallQtMessagePump();
  // The application is destroyed before config, so the settings folder is still there while Qt
  // shuts down.
  return RUN_ALL_TESTS();
}

#include "SafeHtmlViewTest.moc"
