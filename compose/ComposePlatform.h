#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compose/ComposeColors.h"
#include "platform/StringList.h"

// The controls whose text the window logic reads or sets.
enum TComposeControl {
  ccEdit1,      // recipients
  ccEdit2,      // sender
  ccEdit3,      // subject
  ccEdit5,      // font size
  ccComboBox1,  // font name
  ccLabel7,     // connection state
};

// The rich edit's default font: what a connect puts back into the
// formatting controls.
struct TRichEditFont {
  std::string Name;
  int Size = 0;  // points, rounded from the font's height
  TColor Color = clWindowText;
};

// Virtual key codes the window logic looks at.
constexpr uint16_t VK_INSERT = 0x2D;
constexpr uint16_t VK_DELETE = 0x2E;

// The desktop operations the window logic needs. Every string is a byte
// string in the process code page; the implementation converts to and from
// the toolkit's own text. Operations are named by their effect; the logic
// relies on nothing else.
class TComposePlatform {
 public:
  virtual ~TComposePlatform() = default;

  // Text of an edit box or combo box, caption of a label.
  virtual std::string Text(TComposeControl control) const = 0;
  virtual void SetText(TComposeControl control, const std::string& text) = 0;

  // The drop-down list of the font box becomes a copy of items, in order.
  virtual void SetFontBoxItems(const TStringList& items) = 0;
  // The families installed for display plus "Default", sorted.
  virtual TStringList DisplayFonts() const = 0;

  virtual TRichEditFont RichEditDefaultFont() const = 0;
  // Each sets one attribute of the rich edit's selection, or of the
  // insertion point when nothing is selected, and leaves the others.
  virtual void SetSelectionFontName(const std::string& name) = 0;
  virtual void SetSelectionColor(TColor color) = 0;
  virtual void SetSelectionSize(int points) = 0;
  virtual void ClearRichEdit() = 0;
  // True once the user has changed the rich edit's text (typed, pasted,
  // deleted); text the program put there does not count.
  virtual bool RichEditEditedByUser() const = 0;
  // One string per display line: a paragraph wider than the box comes as
  // several lines, split where the box wraps it; no line ends; an empty
  // last line is left out.
  virtual TStringList RichEditLines() const = 0;
  virtual void FocusRichEdit() = 0;

  virtual TColor SelectedColor() const = 0;
  virtual void SetSelectedColor(TColor color) = 0;

  // Modal open-file dialog: the chosen file's full path, or nothing when the
  // user cancelled.
  virtual std::optional<std::string> RunOpenDialog() = 0;

  // The attachment list. Indexes count from 0; -1 stands for no selection.
  virtual void AddAttachmentItem(const std::string& caption, int imageIndex) = 0;
  virtual int AttachmentItemCount() const = 0;
  virtual std::string AttachmentItemCaption(int index) const = 0;
  virtual int SelectedAttachmentIndex() const = 0;
  virtual void DeleteAttachmentItem(int index) = 0;
  // The name by which the file system knows the file at path, a path in the
  // process code page such as an item's caption. The two differ where the
  // file system does not name files in the process code page.
  virtual std::string FileSystemPath(const std::string& path) const = 0;

  // Modal confirmation (title "Confirm", question icon, buttons OK and
  // Cancel); true when it was closed with OK.
  virtual bool Confirm(const std::string& text) = 0;
  // Modal information box with one OK button; a detail that is not empty
  // is the box's detailed text, shown on request.
  virtual void ShowInformation(const std::string& text, const std::string& caption,
                               const std::string& detail) = 0;
  // The application's error box, titled with the application's title.
  virtual void ShowErrorReport(const std::string& text) = 0;

  // The send's progress, shown beside the designed controls with a cancel
  // button while a message goes out: bytes written of the expected total.
  virtual void ShowSendProgress(int64_t /*sent*/, int64_t /*total*/) {}
  virtual void HideSendProgress() {}

  // The password of user's login at host (empty: this machine), from the
  // desktop's secret store or asked of the user; nothing when none is
  // given. Unlike every other text it comes in UTF-8, the character set of
  // logins, whatever the process code page.
  virtual std::optional<std::string> LoginPassword(const std::string& /*user*/,
                                                   const std::string& /*host*/) {
    return std::nullopt;
  }
  // The server accepted or refused a login made with the password that
  // LoginPassword gave for user at host.
  virtual void LoginAccepted(const std::string& /*user*/, const std::string& /*host*/) {}
  virtual void LoginRefused(const std::string& /*user*/, const std::string& /*host*/) {}

  // Connect and send buttons usable or not.
  virtual void SetNetworkActionsEnabled(bool enabled) = 0;
  // Closes the window (after a close that had to wait for a network action).
  virtual void CloseWindow() = 0;
};
