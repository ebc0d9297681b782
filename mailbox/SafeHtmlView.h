#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWebEngineView>
#include <memory>

class QWebEngineProfile;
class TMessagePage;
class TMessageRequestFilter;
class TMessageSchemeHandler;

// Registers the schemes a message's HTML is served on and readies the HTML
// engine; called before the QApplication is made. As root, where the
// engine's sandbox cannot start, it is turned off for this process.
void PrepareHtmlEngine();

// A message's HTML drawn by the HTML engine on a page of its own, in a
// profile of its own that keeps nothing: JavaScript, plugins and every
// network request off, but for the message's own image parts named as
// cid:ID and, once let in, its http and https images. The page never
// navigates: a click on a link is told (LinkClicked) and goes nowhere.
class TSafeHtmlView : public QWebEngineView {
  Q_OBJECT
 public:
  explicit TSafeHtmlView(QWidget* parent = nullptr);
  ~TSafeHtmlView() override;

  // html: the message's HTML as text; images: its image parts' bytes by
  // Content-ID as written. Remote images load only with remoteImages.
  void ShowMessageHtml(const QString& html, QHash<QString, QByteArray> images, bool remoteImages);
  // An empty page; nothing of the last message stays loaded.
  void Clear();
  // Lets this message's remote images in: the page is drawn again with
  // them.
  void AllowRemoteImages();

  bool RemoteImagesAllowed() const { return remoteImages_; }
  // The distinct remote images refused since the last Show.
  int RefusedRemoteImages() const { return static_cast<int>(refusedImages_.size()); }
  // The address the message's page is served at.
  const QUrl& MessageUrl() const { return url_; }
  // The page has loaded (Loaded was emitted) and Text holds its text.
  bool IsLoaded() const { return loaded_; }
  const QString& Text() const { return text_; }

 signals:
  void Loaded();
  // A remote image of the message shown was asked for: let in or not.
  void RemoteImageRequested(const QUrl& url, bool allowed);
  void LinkClicked(const QUrl& url);
  // The real target of the link under the pointer; empty when it leaves.
  void LinkHovered(const QString& target);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Load();
  void OnLoadEnded(const QUrl& url);

  // Destroyed in reverse: the page before its profile, the profile before
  // the handler and filter it uses.
  std::unique_ptr<TMessageRequestFilter> filter_;
  std::unique_ptr<TMessageSchemeHandler> handler_;
  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<TMessagePage> page_;
  QString html_;
  QHash<QString, QByteArray> images_;
  bool remoteImages_ = false;
  QSet<QUrl> refusedImages_;
  int serial_ = 0;
  QUrl url_;
  bool loaded_ = false;
  QString text_;
};
