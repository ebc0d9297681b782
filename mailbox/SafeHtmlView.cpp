#include "mailbox/SafeHtmlView.h"

#include <unistd.h>

#include <QAuthenticator>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMimeDatabase>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <utility>

#include "mailbox/HtmlContentPolicy.h"

namespace {

QUrl WithoutFragment(const QUrl& url) { return url.adjusted(QUrl::RemoveFragment); }

}  // namespace

void PrepareHtmlEngine() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  for (const char* name : {kMessageScheme, kCidScheme}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Each page an opaque origin: it reaches no other page's data.
    scheme.setFlags(QWebEngineUrlScheme::NoAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // The engine's sandbox refuses to start as root, and the engine with it;
  // for anyone else it stays on.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
}

// Serves the message's page and its image parts, and nothing else.
class TMessageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  void Serve(const QUrl& page, QByteArray html, QHash<QString, QByteArray> images) {
    page_ = page;
    html_ = std::move(html);
    images_ = std::move(images);
  }

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QUrl url = job->requestUrl();
    if (url.scheme() == QLatin1String(kMessageScheme)) {
      if (WithoutFragment(url) != page_) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return Reply(job, "text/html;charset=utf-8", html_);
    }
    const auto image = images_.constFind(ContentIdOf(url));
    if (image == images_.constEnd()) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    // The part's bytes tell their type; only images are kept.
    const QString type = QMimeDatabase().mimeTypeForData(*image).name();
    Reply(job, type.startsWith(QLatin1String("image/")) ? type.toLatin1() : "application/octet-stream",
          *image);
  }

 private:
  // The engine reads the buffer on a thread of its own: each job gets its
  // own, over a shared copy that nobody changes.
  static void Reply(QWebEngineUrlRequestJob* job, const QByteArray& type, const QByteArray& bytes) {
    auto* buffer = new QBuffer(job);
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    job->reply(type, buffer);
  }

  QUrl page_;
  QByteArray html_;
  QHash<QString, QByteArray> images_;
};

// Refuses every request but those the content policy lets in; remote
// images are told to the view. Called on the GUI thread.
class TMessageRequestFilter : public QWebEngineUrlRequestInterceptor {
 public:
  using TRemoteImageSeen = std::function<void(const QUrl& url, bool allowed)>;

  explicit TMessageRequestFilter(TRemoteImageSeen seen) : seen_(std::move(seen)) {}

  void Watch(const QUrl& page, bool remoteImages) {
    page_ = page;
    remoteImages_ = remoteImages;
  }

  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    // A page that is no longer the message shown lets nothing in.
    const bool current = WithoutFragment(info.firstPartyUrl()) == page_;
    const THtmlRequestVerdict verdict =
        JudgeHtmlRequest(info.requestUrl(), info.resourceType(), current && remoteImages_);
    info.block(verdict != THtmlRequestVerdict::Allowed &&
               verdict != THtmlRequestVerdict::RemoteImageAllowed);
    if (current && (verdict == THtmlRequestVerdict::RemoteImageAllowed ||
                    verdict == THtmlRequestVerdict::RemoteImageRefused)) {
      seen_(info.requestUrl(), verdict == THtmlRequestVerdict::RemoteImageAllowed);
    }
  }

 private:
  TRemoteImageSeen seen_;
  QUrl page_;
  bool remoteImages_ = false;
};

// A page that goes only where the view sends it, once; a click on a link
// is told instead of followed.
class TMessagePage : public QWebEnginePage {
 public:
  TMessagePage(QWebEngineProfile* profile, std::function<void(const QUrl&)> linkClicked)
      : QWebEnginePage(profile), linkClicked_(std::move(linkClicked)) {
    using S = QWebEngineSettings;
    QWebEngineSettings* s = settings();
    for (const S::WebAttribute off :
         {S::JavascriptEnabled, S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard,
          S::JavascriptCanPaste, S::PluginsEnabled, S::PdfViewerEnabled,
          S::HyperlinkAuditingEnabled, S::LocalContentCanAccessRemoteUrls,
          S::LocalContentCanAccessFileUrls, S::LocalStorageEnabled, S::DnsPrefetchEnabled,
          S::AllowRunningInsecureContent, S::AllowGeolocationOnInsecureOrigins,
          S::AllowWindowActivationFromJavaScript, S::FullScreenSupportEnabled,
          S::ScreenCaptureEnabled, S::WebGLEnabled, S::Accelerated2dCanvasEnabled,
          S::AutoLoadIconsForPage, S::TouchIconsEnabled, S::ErrorPageEnabled,
          S::FocusOnNavigationEnabled, S::NavigateOnDropEnabled}) {
      s->setAttribute(off, false);
    }
    for (const S::WebAttribute on :
         {S::AutoLoadImages, S::PlaybackRequiresUserGesture, S::WebRTCPublicInterfacesOnly}) {
      s->setAttribute(on, true);
    }
    // A mailto: or other link of a scheme the engine does not know reaches
    // acceptNavigationRequest only on a click, as here, and is refused there.
    s->setUnknownUrlSchemePolicy(S::AllowUnknownUrlSchemesFromUserInteraction);
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) {
              // A link meant for a new window: clicked, it is told; no
              // window opens.
              if (request.isUserInitiated()) linkClicked_(request.requestedUrl());
            });
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
              setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::authenticationRequired, this,
            [](const QUrl&, QAuthenticator* authenticator) { *authenticator = QAuthenticator(); });
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [](const QUrl&, QAuthenticator* authenticator, const QString&) {
              *authenticator = QAuthenticator();
            });
  }

  // The one load the page lets itself make next.
  void Expect(const QUrl& url) { expected_ = url; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    if (isMainFrame && type != NavigationTypeLinkClicked && !expected_.isEmpty() &&
        url == expected_) {
      expected_.clear();
      return true;
    }
    // Refresh, redirects, form posts, history, frames: refused.
    if (isMainFrame && type == NavigationTypeLinkClicked) linkClicked_(url);
    return false;
  }

  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
  QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override {
    return {};
  }
  // The message's own words; not for the program's log.
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int,
                                const QString&) override {}

 private:
  std::function<void(const QUrl&)> linkClicked_;
  QUrl expected_;
};

TSafeHtmlView::TSafeHtmlView(QWidget* parent) : QWebEngineView(parent) {
  filter_ = std::make_unique<TMessageRequestFilter>(
      [this](const QUrl& url, bool allowed) {
        if (!allowed) refusedImages_.insert(url);
        emit RemoteImageRequested(url, allowed);
      });
  handler_ = std::make_unique<TMessageSchemeHandler>();
  // Without a storage name: off the record, nothing written to disk.
  profile_ = std::make_unique<QWebEngineProfile>();
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  // A remote image let in sets and gets no cookie to follow the reader by.
  profile_->cookieStore()->setCookieFilter([](const QWebEngineCookieStore::FilterRequest&) {
    return false;
  });
  profile_->setSpellCheckEnabled(false);
  profile_->setUrlRequestInterceptor(filter_.get());
  profile_->installUrlSchemeHandler(kMessageScheme, handler_.get());
  profile_->installUrlSchemeHandler(kCidScheme, handler_.get());
  connect(profile_.get(), &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });

  page_ = std::make_unique<TMessagePage>(profile_.get(),
                                         [this](const QUrl& url) { emit LinkClicked(url); });
  setPage(page_.get());
  setAcceptDrops(false);
  connect(page_.get(), &QWebEnginePage::linkHovered, this,
          [this](const QString& url) { emit LinkHovered(url); });
  connect(page_.get(), &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) {
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
                info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
              OnLoadEnded(info.url());
            }
          });
}

TSafeHtmlView::~TSafeHtmlView() {
  // Text still asked for is dropped: its answer may come as the page goes.
  ++serial_;
  page_.reset();
}

void TSafeHtmlView::ShowMessageHtml(const QString& html, QHash<QString, QByteArray> images,
                                    bool remoteImages) {
  html_ = html;
  images_ = std::move(images);
  remoteImages_ = remoteImages;
  refusedImages_.clear();
  Load();
}

void TSafeHtmlView::Clear() {
  if (serial_ > 0 && html_.isEmpty() && images_.isEmpty()) return;
  ShowMessageHtml({}, {}, false);
}

void TSafeHtmlView::AllowRemoteImages() {
  if (remoteImages_) return;
  remoteImages_ = true;
  Load();
}

// Each load has an address of its own, so what a page still asks for once
// another has replaced it is told apart.
void TSafeHtmlView::Load() {
  ++serial_;
  url_ = QUrl(QStringLiteral("%1:%2").arg(QLatin1String(kMessageScheme)).arg(serial_));
  loaded_ = false;
  text_.clear();
  handler_->Serve(url_, PolicedMessageHtml(html_), images_);
  filter_->Watch(url_, remoteImages_);
  page_->Expect(url_);
  page_->load(url_);
}

void TSafeHtmlView::OnLoadEnded(const QUrl& url) {
  if (WithoutFragment(url) != url_ || loaded_) return;
  const int serial = serial_;
  page_->toPlainText([this, serial](const QString& text) {
    if (serial != serial_) return;
    text_ = text;
    loaded_ = true;
    emit Loaded();
  });
}

// Copying only: no menu entry saves, opens or loads anything.
void TSafeHtmlView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("複製"), this, [this] { triggerPageAction(QWebEnginePage::Copy); });
  menu.addAction(QStringLiteral("全選"), this,
                 [this] { triggerPageAction(QWebEnginePage::SelectAll); });
  const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  if (request != nullptr && request->linkUrl().isValid()) {
    menu.addAction(QStringLiteral("複製連結位址"), this,
                   [this] { triggerPageAction(QWebEnginePage::CopyLinkToClipboard); });
  }
  menu.exec(event->globalPos());
}
