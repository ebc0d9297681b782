/*
 * Shows a message in a text browser that loads no resource by itself. HTML goes through
 * SafeMessageHtml and then setHtml; whatever the document asks for arrives at loadResource, which
 * answers from the message's own image parts or from images handed in through AddRemoteImage, and
 * otherwise refuses and counts. Each Show call starts with Reset, so images and refusals belong to
 * one message.
 */
#include "mailbox/SafeTextBrowser.h"

#include <QRegularExpression>
#include <QScrollBar>

QString SafeMessageHtml(const QString& html) {
  // Runs before the single-tag pattern: were the tags removed first, a script's source would
  // remain as visible text. The back-reference pairs an element with its own closing tag.
  static const QRegularExpression withContent(
      QStringLiteral("<(script|iframe|frame|frameset|object|embed|applet|form|noscript|template)"
                     "\\b[^>]*>.*?</\\1\\s*>"),
      QRegularExpression::CaseInsensitiveOption |
          QRegularExpression::DotMatchesEverythingOption);
  // Takes tags that have no content to drop, and those left without a partner; text around them
  // stays.
  static const QRegularExpression single(
      QStringLiteral("</?(script|iframe|frame|frameset|object|embed|applet|form|meta|link|base|"
                     "input|button|select|textarea)\\b[^>]*>"),
      QRegularExpression::CaseInsensitiveOption);
  QString safe = html;
  safe.remove(withContent);
  safe.remove(single);
  return safe;
}

TSafeTextBrowser::TSafeTextBrowser(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setReadOnly(true);
  setUndoRedoEnabled(false);
}

void TSafeTextBrowser::Reset() {
  refusedRemote_.clear();
  refusedCount_ = 0;
  remoteImages_.clear();
  messageImages_.clear();
  document()->clear();
}

void TSafeTextBrowser::ShowMessageHtml(const QString& html,
                                       const QHash<QString, QByteArray>& images) {
  // Reset empties the image map, so the new images are stored after it, and before setHtml, which
  // can already ask for them.
  Reset();
  messageImages_ = images;
  html_ = SafeMessageHtml(html);
  setHtml(html_);
}

void TSafeTextBrowser::ShowMessageText(const QString& text) {
  Reset();
  html_.clear();
  setPlainText(text);
}

void TSafeTextBrowser::AddRemoteImage(const QUrl& url, const QImage& image) {
  remoteImages_.insert(url, image);
  document()->addResource(QTextDocument::ImageResource, url, image);
  // Laid out again with the image in place.
  const int scroll = verticalScrollBar()->value();
  // The document asks for its images again, and loadResource now finds this one in remoteImages_.
  // The scroll position is put back so the reader keeps their place.
  setHtml(html_);
  verticalScrollBar()->setValue(scroll);
}

QVariant TSafeTextBrowser::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource) {
    const auto found = remoteImages_.constFind(name);
    if (found != remoteImages_.constEnd()) return *found;
    if (name.scheme().compare(QLatin1String("cid"), Qt::CaseInsensitive) == 0) {
      // The ID as written: everything after "cid:", percent-decoded.
      const QString id = QUrl::fromPercentEncoding(
          name.toString(QUrl::RemoveScheme | QUrl::FullyEncoded).toUtf8());
      const auto part = messageImages_.constFind(id);
      if (part != messageImages_.constEnd()) {
        const QImage image = QImage::fromData(*part);
        if (!image.isNull()) return image;
      }
    }
  }
  // Reached by everything not answered above, including a cid: image that is absent or cannot be
  // decoded. The count rises per request, while refusedRemote_ lists each http or https image
  // once.
  ++refusedCount_;
  const QString scheme = name.scheme().toLower();
  if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
      type == QTextDocument::ImageResource && !refusedRemote_.contains(name)) {
    refusedRemote_ << name;
  }
  return {};
}
