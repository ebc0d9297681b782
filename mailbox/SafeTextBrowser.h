#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QTextBrowser>
#include <QUrl>

// A text browser that loads nothing the message names: every resource
// (image, style sheet, frame) is refused and recorded, except the
// message's own images named as cid:ID, and, once the user has let this
// message's remote images in, images already fetched (AddRemoteImage).
// Links never follow by themselves.
class TSafeTextBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TSafeTextBrowser(QWidget* parent = nullptr);

  // The HTML of a message, with scripts, frames, forms, objects and <meta>,
  // <link> and <base> elements taken out; what remains is drawn without
  // loading anything. images: the message's image parts' bytes by
  // Content-ID, drawn where the HTML names cid:ID.
  void ShowMessageHtml(const QString& html, const QHash<QString, QByteArray>& images = {});
  void ShowMessageText(const QString& text);

  // The remote (http, https) resources refused since the last Show.
  const QList<QUrl>& RefusedRemote() const { return refusedRemote_; }
  int RefusedCount() const { return refusedCount_; }
  // After the user asked for them: an image fetched for url, drawn from
  // now on.
  void AddRemoteImage(const QUrl& url, const QImage& image);

  QVariant loadResource(int type, const QUrl& name) override;

 private:
  void Reset();

  QString html_;
  QList<QUrl> refusedRemote_;
  int refusedCount_ = 0;
  QHash<QUrl, QImage> remoteImages_;
  QHash<QString, QByteArray> messageImages_;
};

// The HTML with the elements that could run or fetch something taken out.
QString SafeMessageHtml(const QString& html);
