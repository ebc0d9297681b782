#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>

// What a message's HTML may load. The page itself is served on a scheme of
// the program's own and the message's image parts on cid:, by Content-ID;
// nothing else comes in, but for http and https images once the user has
// let this message's remote images in. Style sheets, fonts, frames,
// scripts, objects and media from elsewhere never load.

inline constexpr char kMessageScheme[] = "hongyan-message";
inline constexpr char kCidScheme[] = "cid";

enum class THtmlRequestVerdict {
  Allowed,             // the message's own page or one of its image parts
  Refused,             // anything else
  RemoteImageRefused,  // an http or https image, not let in
  RemoteImageAllowed,  // an http or https image, let in
};

THtmlRequestVerdict JudgeHtmlRequest(const QUrl& url,
                                     QWebEngineUrlRequestInfo::ResourceType type,
                                     bool remoteImages);

// The page served for html (UTF-8): its own content security policy and
// referrer policy in front, so the engine itself refuses all but images
// before any request is made, and an image let in names no page it came
// from; frames and plugins, which never load, are not drawn.
QByteArray PolicedMessageHtml(const QString& html);

// The Content-ID a cid: URL names, as written: everything after "cid:",
// percent-decoded.
QString ContentIdOf(const QUrl& url);
